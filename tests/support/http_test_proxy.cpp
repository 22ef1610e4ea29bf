#include "tests/support/http_test_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace halyard::test {
namespace {

constexpr int kPollMs = 20;
constexpr std::size_t kMaxHeadBytes = 16 * 1024;

bool sendAll(int fd, const char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool sendAll(int fd, const std::string& data) {
    return sendAll(fd, data.data(), data.size());
}

// A connection to host:port when host is a loopback name or address.
int connectLoopback(const std::string& host, int port) {
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]" && host != "::1") return -1;
    const bool v6 = host.find(':') != std::string::npos;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    if (v6) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        addr.sin6_port = htons(static_cast<std::uint16_t>(port));
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// "host:port" (host may be "[v6]"); false when it does not parse.
bool splitHostPort(const std::string& text, std::string* host, int* port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size()) return false;
    *host = text.substr(0, colon);
    *port = std::atoi(text.c_str() + colon + 1);
    return *port > 0 && *port < 65536;
}

}  // namespace

HttpTestProxy::HttpTestProxy(std::chrono::seconds lifetime) : listener_(lifetime, [this](int fd) { serve(fd); }) {}

HttpTestProxy::~HttpTestProxy() = default;

std::string HttpTestProxy::address() const {
    return "http://127.0.0.1:" + std::to_string(listener_.port());
}

std::vector<std::string> HttpTestProxy::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void HttpTestProxy::serve(int client) {
    std::string head;
    if (!listener_.readHead(client, kMaxHeadBytes, head)) return;
    char buf[16384];
    const auto lineEnd = head.find("\r\n");
    if (lineEnd == std::string::npos) return;
    const std::string line = head.substr(0, lineEnd);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(line);
    }
    std::istringstream words(line);
    std::string method, target, version;
    words >> method >> target >> version;
    std::string host;
    int port = 0;
    int upstream = -1;
    std::string forward;  // what goes to the target before the relay
    if (method == "CONNECT") {
        if (splitHostPort(target, &host, &port)) upstream = connectLoopback(host, port);
        if (upstream < 0) {
            sendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (!sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
            close(upstream);
            return;
        }
        forward = head.substr(head.find("\r\n\r\n") + 4);  // bytes the client sent early
    } else if (target.rfind("http://", 0) == 0) {
        const auto pathStart = target.find('/', 7);
        const std::string authority =
            target.substr(7, pathStart == std::string::npos ? std::string::npos : pathStart - 7);
        if (!splitHostPort(authority, &host, &port)) {
            host = authority;
            port = 80;
        }
        upstream = connectLoopback(host, port);
        if (upstream < 0) {
            sendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // Origin form towards the server; the rest of the request as it came.
        forward = method + " " + (pathStart == std::string::npos ? "/" : target.substr(pathStart)) + " " +
                  version + head.substr(lineEnd);
    } else {
        sendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    if (!forward.empty() && !sendAll(upstream, forward)) {
        close(upstream);
        return;
    }
    // Relay both ways until one side closes.
    bool open = true;
    while (open && !stopping()) {
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (poll(fds, 2, kPollMs) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || !sendAll(i == 0 ? upstream : client, buf, static_cast<std::size_t>(n)))
                open = false;
        }
    }
    close(upstream);
}

}  // namespace halyard::test
