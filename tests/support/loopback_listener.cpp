#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace halyard::test {
namespace {

constexpr int kPollMs = 20;
constexpr std::size_t kMaxConnections = 64;

}  // namespace

LoopbackListener::LoopbackListener(std::chrono::seconds lifetime, Handler handler)
    : handler_(std::move(handler)), deadline_(std::chrono::steady_clock::now() + lifetime) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return;
    }
    listenFd_ = fd;
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
    stop();
    if (listenFd_ >= 0) close(listenFd_);
}

void LoopbackListener::stop() {
    stop_.store(true);
    if (acceptThread_.joinable()) acceptThread_.join();
}

bool LoopbackListener::stopping() const {
    return stop_.load() || std::chrono::steady_clock::now() > deadline_;
}

bool LoopbackListener::readHead(int fd, std::size_t maxBytes, std::string& head) const {
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < maxBytes) {
        if (stopping()) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

void LoopbackListener::acceptLoop() {
    while (!stopping()) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (connections_.size() >= kMaxConnections) {
            close(fd);
            continue;
        }
        connections_.emplace_back([this, fd] {
            handler_(fd);
            close(fd);
        });
    }
    for (auto& t : connections_) t.join();
}

}  // namespace halyard::test
