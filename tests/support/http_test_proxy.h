// A small HTTP proxy on 127.0.0.1 for tests: CONNECT tunnels (https through
// a proxy) and absolute-form requests (http through a proxy), to loopback
// targets only (anything else is answered 403). It records each request it
// was asked to carry, and stops when destroyed or, at the latest, after its
// lifetime.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halyard::test {

class HttpTestProxy {
public:
    explicit HttpTestProxy(std::chrono::seconds lifetime = std::chrono::seconds(120));
    ~HttpTestProxy();
    HttpTestProxy(const HttpTestProxy&) = delete;
    HttpTestProxy& operator=(const HttpTestProxy&) = delete;

    bool listening() const { return listenFd_ >= 0; }
    // "http://127.0.0.1:PORT"
    std::string address() const;
    // The request lines carried so far ("CONNECT 127.0.0.1:443 HTTP/1.1",
    // "GET http://127.0.0.1:80/a.mp3 HTTP/1.1").
    std::vector<std::string> requests() const;

private:
    void acceptLoop();
    void serve(int fd);
    bool stopping() const;

    int listenFd_ = -1;
    int port_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;  // accept thread only
    std::thread acceptThread_;
};

}  // namespace halyard::test
