// The accept loop of the test servers: listens on a free port of 127.0.0.1
// and hands each connection to a thread of its own (at most 64; the rest are
// closed at once), which runs the handler and then closes the socket. It
// stops when stop() is called or destroyed, or, at the latest, after its
// lifetime, so that a test that forgets a server cannot hang; stopping()
// tells the handlers to give up. The destructor joins every thread.
//
// A server holds it as its last member, so that it is destroyed (and its
// threads joined) before anything the handler uses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace halyard::test {

class LoopbackListener {
public:
    using Handler = std::function<void(int fd)>;

    LoopbackListener(std::chrono::seconds lifetime, Handler handler);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool listening() const { return listenFd_ >= 0; }
    int port() const { return port_; }
    // Whether the handlers should end: stopped, or past the lifetime.
    bool stopping() const;
    // Reads from `fd` until a request's head has come whole (up to its
    // blank line; what came after it stays in `head` too) or `maxBytes` have
    // come; false when the peer closed first or the listener stops.
    bool readHead(int fd, std::size_t maxBytes, std::string& head) const;
    // Stops accepting and joins every thread (the handlers end as they see
    // stopping()).
    void stop();

private:
    void acceptLoop();

    const Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    const std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> connections_;  // the accept thread only, joined at its end
    std::thread acceptThread_;
};

}  // namespace halyard::test
