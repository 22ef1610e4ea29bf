// A real Icecast 2 server (Debian's icecast2) on 127.0.0.1 for tests and
// benchmarks of internet radio: its own port, config and log folder in a
// temporary folder, each mount fed by an `ffmpeg -re` source with
// music-like content in MP3 at 128 kbit/s, the song title changed through
// the server's admin interface as a station's playout does, and the server
// stopped and started again on the same port as a station's server that
// restarts. Everything it started is ended when the object goes.
//
// The port is taken from below the kernel's range of ephemeral ports, so no
// outgoing connection of another process takes it while the server is
// stopped; two copies of a test each find a port of their own (a port in use
// makes the server fail, and another is tried).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace halyard::test {

class ChildProcess;

class IcecastServer {
public:
    struct Mount {
        std::string name = "/live.mp3";
        // The mount's <charset>: what the server writes its ICY titles in
        // (an admin update that names another charset is converted to it).
        // Empty: Icecast's own default for MP3 mounts, ISO8859-1.
        std::string charset;
        // The source's icy-name (ffmpeg's ice_name); empty: none.
        std::string stationName;
    };
    struct Options {
        std::vector<Mount> mounts{Mount{}};
        // Icecast's burst-on-connect: what a new listener gets at once.
        int burstSize = 65535;
    };
    enum class Stop {
        Kill,       // SIGKILL, as a crash: listeners' connections are reset
        Terminate,  // SIGTERM, the server's own shutdown
    };

    // Writes the config, starts the server and every mount's feed, and
    // waits (at most 20 s) until each mount answers a listener with audio.
    IcecastServer();  // one mount, /live.mp3, of the default charset
    explicit IcecastServer(Options options);
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    // Every mount answers; else why not, in reason().
    bool ready() const { return ready_; }
    const std::string& reason() const { return reason_; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + mount (the first mount when empty).
    std::string url(const std::string& mount = {}) const;

    // Ends the feeds and the server; the port and the config are kept.
    void stop(Stop how = Stop::Kill);
    // Starts the server again on the same port with its feeds; true once
    // every mount answers (at most 20 s).
    bool start();

    // The admin metadata update (/admin/metadata?mode=updinfo) of `mount`
    // (the first when empty): `song` URL-encoded byte for byte, with
    // charset=`charset` unless that is empty (the bytes are then taken as
    // they are). true when the server said it was done.
    bool updateSong(const std::string& song, const std::string& charset = "UTF-8",
                    const std::string& mount = {});

    // The StreamTitles a new listener that asks for ICY metadata reads, byte
    // for byte as the server sends them, each once in a row, until one is
    // `until` or `timeout` has passed. The first may be older than the last
    // update: burst-on-connect starts a listener that far back.
    std::vector<std::string> streamTitlesHeard(const std::string& until, const std::string& mount = {},
                                               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    bool startServer(std::string* why);
    bool startFeeds();
    bool mountsAnswer(std::chrono::milliseconds timeout) const;
    const std::string& mountName(const std::string& mount) const;

    Options options_;
    std::string dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> server_;
    std::vector<std::unique_ptr<ChildProcess>> feeds_;
    bool ready_ = false;
    std::string reason_;
};

}  // namespace halyard::test
