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
#include <vector>

#include "tests/support/loopback_listener.h"

namespace halyard::test {

class HttpTestProxy {
public:
    explicit HttpTestProxy(std::chrono::seconds lifetime = std::chrono::seconds(120));
    ~HttpTestProxy();
    HttpTestProxy(const HttpTestProxy&) = delete;
    HttpTestProxy& operator=(const HttpTestProxy&) = delete;

    bool listening() const { return listener_.listening(); }
    // "http://127.0.0.1:PORT"
    std::string address() const;
    // The request lines carried so far ("CONNECT 127.0.0.1:443 HTTP/1.1",
    // "GET http://127.0.0.1:80/a.mp3 HTTP/1.1").
    std::vector<std::string> requests() const;

private:
    void serve(int fd);
    bool stopping() const { return listener_.stopping(); }

    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    LoopbackListener listener_;  // last: its threads are joined before the rest goes
};

}  // namespace halyard::test
