#include "tests/support/http_test_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace halyard::test {
namespace {

constexpr int kPollMs = 20;
constexpr std::size_t kMaxRequestBytes = 16 * 1024;

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 410: return "Gone";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

HttpTestServer::HttpTestServer(std::chrono::seconds lifetime) : listener_(lifetime, [this](int fd) { serve(fd); }) {}

HttpTestServer::~HttpTestServer() = default;

void HttpTestServer::route(const std::string& path, Route r) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(r);
}

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
}

int HttpTestServer::closedByClient(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = closedByClient_.find(path);
    return it == closedByClient_.end() ? 0 : it->second;
}

int HttpTestServer::requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

bool HttpTestServer::sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (stopping()) return false;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool HttpTestServer::sendBody(int fd, const std::string& data, std::size_t bytesPerSecond) {
    if (bytesPerSecond == 0) return sendAll(fd, data);
    // A hundredth of a second's worth at a time.
    const std::size_t chunk = std::max<std::size_t>(1, bytesPerSecond / 100);
    auto next = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        if (stopping() || !sendAll(fd, data.substr(at, chunk))) return false;
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    return true;
}

void HttpTestServer::serve(int fd) {
    std::string request;
    if (!listener_.readHead(fd, kMaxRequestBytes, request)) return;
    char buf[4096];
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, path;
    line >> method >> path;
    Route r;
    bool found = false;
    bool down = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int asked = ++requests_[path];
        auto it = routes_.find(path);
        if (it != routes_.end()) {
            r = it->second;
            found = true;
            down = r.answers > 0 && asked > r.answers;
        }
    }
    if (down) {
        r = Route{};
        r.status = 503;
        r.contentType = "text/plain";
        r.body = "down";
    }
    if (!found) {
        r.status = 404;
        r.contentType = "text/plain";
        r.body = "not here";
    }
    if (r.behaviour == Behaviour::Stall) {
        while (!stopping()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kPollMs) > 0 && recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
        return;
    }
    if (r.behaviour == Behaviour::EndlessHeaders) {
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + r.contentType + "\r\n")) return;
        const std::string value(1000, 'v');
        for (unsigned long i = 0; !stopping(); ++i) {
            if (!sendAll(fd, "Set-Cookie: c" + std::to_string(i) + "=" + value + "\r\n")) return;
        }
        return;
    }
    if (r.ranges && r.behaviour == Behaviour::Serve && r.status == 200 &&
        request.find("\r\nRange: bytes=") != std::string::npos) {
        serveRange(fd, request, method, r);
        return;
    }

    std::ostringstream head;
    head << "HTTP/1.1 " << r.status << ' ' << reason(r.status) << "\r\n";
    if (!r.contentType.empty()) head << "Content-Type: " << r.contentType << "\r\n";
    head << "Connection: close\r\n" << r.headers;
    if (!r.location.empty()) head << "Location: " << r.location << "\r\n";
    if (r.behaviour == Behaviour::Serve) head << "Content-Length: " << r.body.size() << "\r\n";
    head << "\r\n";
    if (!sendAll(fd, head.str())) return;
    if (method == "HEAD") return;
    if (r.behaviour == Behaviour::StallAfterHeaders || r.behaviour == Behaviour::StallMidway) {
        if (r.behaviour == Behaviour::StallMidway && !sendAll(fd, r.body.substr(0, r.closeAfter))) return;
        while (!stopping()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kPollMs) > 0 && recv(fd, buf, sizeof buf, 0) <= 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++closedByClient_[path];
                return;
            }
        }
        return;
    }
    if (r.behaviour == Behaviour::CloseMidway)
        sendBody(fd, r.body.substr(0, r.closeAfter), r.bytesPerSecond);
    else
        sendBody(fd, r.body, r.bytesPerSecond);
    shutdown(fd, SHUT_WR);
}

void HttpTestServer::serveRange(int fd, const std::string& request, const std::string& method, const Route& r) {
    const std::size_t at = request.find("\r\nRange: bytes=") + std::strlen("\r\nRange: bytes=");
    const std::size_t start = std::strtoull(request.c_str() + at, nullptr, 10);
    if (start >= r.body.size()) {
        sendAll(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(r.body.size()) +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    if (start > 0) {
        const auto until = std::chrono::steady_clock::now() + r.rangeDelay;
        while (std::chrono::steady_clock::now() < until) {
            if (stopping()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
    }
    std::ostringstream head;
    head << "HTTP/1.1 206 Partial Content\r\n"
         << "Content-Type: " << r.contentType << "\r\n"
         << "Connection: close\r\nAccept-Ranges: bytes\r\n"
         << "Content-Range: bytes " << start << '-' << r.body.size() - 1 << '/' << r.body.size() << "\r\n"
         << "Content-Length: " << r.body.size() - start << "\r\n\r\n";
    if (!sendAll(fd, head.str()) || method == "HEAD") return;
    sendBody(fd, r.body.substr(start), r.bytesPerSecond);
    shutdown(fd, SHUT_WR);
}

}  // namespace halyard::test
