// A small scriptable HTTP/1.1 server on 127.0.0.1 for tests of internet
// streams. It listens on a free port, answers each connection on a thread of
// its own by the route of the requested path, and stops when destroyed or,
// at the latest, after its lifetime, so a test that forgets it cannot hang.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "tests/support/loopback_listener.h"

namespace halyard::test {

class HttpTestServer {
public:
    enum class Behaviour {
        Serve,        // status, headers and the whole body, then close
        Stall,        // read the request, never answer
        CloseMidway,  // 200 without a length, the first closeAfter bytes, then close
        EndlessHeaders,  // 200, then a new Set-Cookie header line after another, never a body
        StallAfterHeaders,  // status and headers without a length, then never a byte more
        StallMidway,        // 200 without a length, the first closeAfter bytes, then never a byte more
    };
    struct Route {
        Behaviour behaviour = Behaviour::Serve;
        int status = 200;
        std::string contentType = "audio/mpeg";
        std::string body;
        std::string location;  // sent as Location when not empty
        std::string headers;   // more header lines, each ending in \r\n
        std::size_t closeAfter = 0;
        // Serve only: answers a request with a Range header (FFmpeg asks
        // for "bytes=0-" at first) with 206 and that part of the body, and
        // says Accept-Ranges, so that the stream can seek; a range that does
        // not start at 0 is answered after rangeDelay.
        bool ranges = false;
        std::chrono::milliseconds rangeDelay{0};
        // Serve and CloseMidway: the body goes out at about this many bytes a second
        // (0: as fast as the socket takes it), so that a client cannot
        // have much more of it than that rate allows.
        std::size_t bytesPerSecond = 0;
        // When above 0: only the first `answers` requests for the path are
        // answered as above; later ones get 503 (a server that went down).
        int answers = 0;
    };

    explicit HttpTestServer(std::chrono::seconds lifetime = std::chrono::seconds(120));
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool listening() const { return listener_.listening(); }
    void route(const std::string& path, Route route);
    // "http://127.0.0.1:PORT" + path
    std::string url(const std::string& path) const;
    // Requests received for `path` so far.
    int requests(const std::string& path) const;
    // Connections to `path` that the client closed while a StallAfterHeaders
    // or StallMidway answer held them open.
    int closedByClient(const std::string& path) const;

private:
    void serve(int fd);
    bool stopping() const { return listener_.stopping(); }
    bool sendAll(int fd, const std::string& data);
    bool sendBody(int fd, const std::string& data, std::size_t bytesPerSecond);
    void serveRange(int fd, const std::string& request, const std::string& method, const Route& r);

    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> requests_;
    std::map<std::string, int> closedByClient_;
    LoopbackListener listener_;  // last: its threads are joined before the rest goes
};

}  // namespace halyard::test
