/*
 * Runs a real icecast2 on a loopback port, with one ffmpeg process feeding a generated MP3 stream
 * to each mount. Construction makes a private folder, tries random ports until startServer
 * succeeds, then runs startFeeds and waits in mountsAnswer until listeners get sound. stop ends
 * the processes but keeps the folder and the port, so that start can bring the same addresses
 * back. The source and admin passwords are derived from the folder's name, which is how the
 * config, the feeds and updateSong agree on them without storing them.
 */
#include "tests/support/icecast_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "tests/support/child_process.h"

namespace halyard::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Ports below the kernel's ephemeral range (32768 and up on Linux): no
// outgoing connection is given one of them.
constexpr int kFirstPort = 20000;
constexpr int kLastPort = 32767;
constexpr int kPortTries = 8;
constexpr auto kStartTimeout = 20s;

const char* const kAdminUser = "admin";

// The caller owns the returned socket and must close it; -1 means that nothing accepted the
// connection.
int connectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Tests the port by binding it and letting go again, so another process can still take it before
// icecast2 does; startServer notices that case when the server exits.
bool portFree(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    // Without this, old connections lingering in TIME_WAIT would make a usable port look taken.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Appends what `fd` has to `buf`, waiting until `deadline`; false at the end
// of the stream, on an error or when the deadline passed with nothing read.
bool readMore(int fd, std::string& buf, Clock::time_point deadline) {
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of at most 100 ms; an empty slice goes round again and works out the
        // time left anew.
        const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (r < 0) return false;
        if (r == 0) continue;
        char chunk[8192];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

// One request on a connection of its own; what came back until the server
// closed, `enough` bytes came or the timeout passed.
std::string exchange(int port, const std::string& request, std::chrono::milliseconds timeout,
                     std::size_t enough = 1 << 20) {
    const int fd = connectLoopback(port);
    if (fd < 0) return {};
    std::string reply;
    // A request that could not be sent whole gives an empty reply, which callers see as no answer.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto deadline = Clock::now() + timeout;
        // The size is checked between reads, so the reply can be longer than `enough` by up to one
        // chunk less a byte.
        while (reply.size() < enough && readMore(fd, reply, deadline)) {
        }
    }
    close(fd);
    return reply;
}

// Three bytes become four characters of 6 bits each; a rest of one or two bytes is filled up with
// '='. "Man" gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==".
std::string base64(const std::string& in) {
    static const char* const table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts through uint8_t keep a byte of 0x80 or more from being sign-extended over its
        // neighbours.
        const auto v = (std::uint32_t(std::uint8_t(in[i])) << 16) | (std::uint32_t(std::uint8_t(in[i + 1])) << 8) |
                       std::uint8_t(in[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i < in.size()) {
        std::uint32_t v = std::uint32_t(std::uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) v |= std::uint32_t(std::uint8_t(in[i + 1])) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Every byte but the unreserved ones of RFC 3986 as %XX.
std::string urlEncode(const std::string& in) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : in) {
        // As a plain char, a byte of 0x80 or more could be negative, which isalnum does not allow
        // and which would index outside hex. Byte 0xC3 gives 12 and 3, so "%C3".
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Decimal digits only, so the token can go into the XML config without escaping.
std::string randomToken() {
    std::random_device rd;
    std::mt19937_64 gen((std::uint64_t(rd()) << 32) ^ rd() ^ std::uint64_t(getpid()));
    return std::to_string(gen());
}

// Icecast started as root drops to nobody: its folders must be passable.
void letNobodyIn(const std::string& dir) {
    // mkdtemp makes the folder with mode 0700, which would shut nobody out.
    chmod(dir.c_str(), 0755);
    // Walks up to the root, as a path can be opened only if every folder on it is passable. Just
    // the execute bit for others is added, and only where it is missing: the parents become
    // passable, not readable.
    for (auto p = std::filesystem::path(dir).parent_path(); p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        if (stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) chmod(p.c_str(), st.st_mode | S_IXOTH);
    }
}

// Called for both the config and the feeds' addresses; the two must give the same password or the
// server refuses the feeds.
std::string sourcePassword(const std::string& dir) { return "source-" + std::filesystem::path(dir).filename().string(); }

}  // namespace

IcecastServer::IcecastServer() : IcecastServer(Options{}) {}

IcecastServer::IcecastServer(Options options) : options_(std::move(options)) {
    // mountName takes the first mount as the default, so the list must not be empty.
    if (options_.mounts.empty()) options_.mounts.push_back(Mount{});
    std::string tmpl = (std::filesystem::temp_directory_path() / "halyard-icecast-XXXXXX").string();
    // mkdtemp replaces the X's in place. dir_ is set only after it succeeds, so that the
    // destructor does not try to remove a folder that was not made.
    if (mkdtemp(tmpl.data()) == nullptr) {
        reason_ = "no temporary folder";
        return;
    }
    dir_ = tmpl;
    letNobodyIn(dir_);
    std::mt19937 gen(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(kFirstPort, kLastPort);
    std::string why;
    // A port that is taken uses up an attempt as well. Resetting server_ after a failed start is
    // what keeps the loop going, since startServer can leave a dead or silent process in it.
    for (int attempt = 0; attempt < kPortTries && !server_; ++attempt) {
        port_ = pick(gen);
        if (!portFree(port_)) continue;
        if (!startServer(&why)) server_.reset();
    }
    if (!server_) {
        reason_ = "icecast2 did not start: " + why;
        return;
    }
    ready_ = startFeeds() && mountsAnswer(kStartTimeout);
    if (!ready_) reason_ = "a mount of icecast2 on port " + std::to_string(port_) + " did not answer";
}

IcecastServer::~IcecastServer() {
    // The processes must end before their folder is removed, as icecast2 writes its logs there.
    // The error_code overload reports a failed removal without throwing out of the destructor.
    stop(Stop::Terminate);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string IcecastServer::url(const std::string& mount) const {
    return "http://127.0.0.1:" + std::to_string(port_) + mountName(mount);
}

// Returns a reference, to the argument itself when that is not empty, so a result made from a
// temporary string must be used within the same expression.
const std::string& IcecastServer::mountName(const std::string& mount) const {
    return mount.empty() ? options_.mounts.front().name : mount;
}

// Writes the config for the present port_, starts icecast2 and waits until it answers. On failure
// `why` is set and server_ may still hold the process; both callers reset it.
bool IcecastServer::startServer(std::string* why) {
    const bool root = geteuid() == 0;
    const std::string logDir = dir_ + "/log";
    std::filesystem::create_directories(logDir);
    // Started as root, icecast2 changes to nobody (changeowner below) and must still be able to
    // write its logs.
    if (root && chown(logDir.c_str(), 65534, 65534) != 0) {
        *why = "cannot give the log folder to nobody";
        return false;
    }
    // updateSong builds this password by the same expression; the two must stay alike.
    const std::string admin = "admin-" + std::filesystem::path(dir_).filename().string();
    {
        // The block closes the file, and so writes out what is buffered, before icecast2 is
        // started to read it.
        std::ofstream conf(dir_ + "/icecast.xml");
        conf << "<icecast><location>loopback</location><admin>test@localhost</admin>"
             << "<limits><clients>64</clients><sources>" << options_.mounts.size() + 2 << "</sources>"
             << "<queue-size>524288</queue-size><client-timeout>30</client-timeout>"
             << "<header-timeout>15</header-timeout><source-timeout>10</source-timeout>"
             << "<burst-on-connect>" << (options_.burstSize > 0 ? 1 : 0) << "</burst-on-connect>"
             << "<burst-size>" << options_.burstSize << "</burst-size></limits>"
             << "<authentication><source-password>" << sourcePassword(dir_) << "</source-password>"
             << "<relay-password>relay-" << randomToken() << "</relay-password>"
             << "<admin-user>" << kAdminUser << "</admin-user><admin-password>" << admin
             << "</admin-password></authentication>"
             << "<hostname>127.0.0.1</hostname><listen-socket><port>" << port_
             << "</port><bind-address>127.0.0.1</bind-address></listen-socket><fileserve>0</fileserve>";
        for (const auto& m : options_.mounts) {
            // Only a mount with a charset needs a section of its own; the others come into being
            // when their feed connects.
            if (m.charset.empty()) continue;
            conf << "<mount><mount-name>" << m.name << "</mount-name><charset>" << m.charset << "</charset></mount>";
        }
        conf << "<paths><basedir>/usr/share/icecast2</basedir><logdir>" << logDir << "</logdir>"
             << "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
             << "</paths><logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
             << "<loglevel>2</loglevel></logging><security><chroot>0</chroot>"
             << (root ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "")
             << "</security></icecast>\n";
        if (!conf) {
            *why = "cannot write its config";
            return false;
        }
    }
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{"icecast2", "-c", dir_ + "/icecast.xml"});
    if (!server_->started()) {
        *why = "cannot run icecast2";
        return false;
    }
    // Up once our own admin password is taken on the port (another server
    // there would refuse it); a port taken by then makes it exit.
    const std::string stats = "GET /admin/stats HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                              base64(std::string(kAdminUser) + ":" + admin) + "\r\n\r\n";
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        // Looked at in every round, so that a server that gave up is reported at once and not
        // after the whole deadline.
        if (!server_->running()) {
            *why = "it exited (port " + std::to_string(port_) + " taken?)";
            return false;
        }
        // 12 is the length of "HTTP/1.0 200", all that is compared here. A refusal such as 401
        // does not match and is asked again until the deadline.
        if (exchange(port_, stats, 1s, 12).rfind("HTTP/1.0 200", 0) == 0) return true;
        std::this_thread::sleep_for(50ms);
    }
    *why = "it did not answer on port " + std::to_string(port_);
    return false;
}

bool IcecastServer::startFeeds() {
    feeds_.clear();
    for (const auto& m : options_.mounts) {
        // Music-like: a chord with vibrato, a bass line and pink noise, never
        // silent, so that the first sound a listener gets is heard at once.
        std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re",
                                      "-f", "lavfi", "-i", "sine=f=220:r=44100",
                                      "-f", "lavfi", "-i", "sine=f=277.18:r=44100",
                                      "-f", "lavfi", "-i", "sine=f=329.63:r=44100",
                                      "-f", "lavfi", "-i", "sine=f=55:r=44100",
                                      "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.05:r=44100",
                                      "-filter_complex",
                                      "[0][1][2][3][4]amix=inputs=5,vibrato=f=5:d=0.3,aformat=channel_layouts=stereo",
                                      "-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg"};
        if (!m.stationName.empty()) {
            argv.push_back("-ice_name");
            argv.push_back(m.stationName);
        }
        // ffmpeg applies options to the output that follows them, so the address goes last. The
        // mount's name comes right after the port and must therefore start with '/'.
        argv.insert(argv.end(), {"-f", "mp3",
                                 "icecast://source:" + sourcePassword(dir_) + "@127.0.0.1:" + std::to_string(port_) +
                                     m.name});
        feeds_.push_back(std::make_unique<ChildProcess>(argv));
        // Feeds started before the failing one keep running until stop ends them.
        if (!feeds_.back()->started()) return false;
    }
    return true;
}

// One deadline serves all mounts together, but it is checked after a try, so each mount reached is
// asked at least once.
bool IcecastServer::mountsAnswer(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (const auto& m : options_.mounts) {
        const std::string request = "GET " + m.name + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        while (true) {
            // The stream has no end, so the exchange stops at 8192 bytes or after a second; at 128
            // kbit/s, 16000 bytes a second, that much takes about half a second even without a
            // burst.
            const std::string reply = exchange(port_, request, 1s, 8192);
            const auto body = reply.find("\r\n\r\n");
            // A 200 alone does not show that sound flows, so more than 1024 bytes must follow the
            // headers. With the blank line found at 200, the reply must be longer than 200 + 4 +
            // 1024 = 1228 bytes.
            if (reply.rfind("HTTP/1.0 200", 0) == 0 && body != std::string::npos && reply.size() > body + 4 + 1024)
                break;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
    }
    return true;
}

// All are signalled before any is waited for, so that they wind down side by side. A process that
// outstays its wait gets SIGKILL, which it cannot ignore. With nothing left running, another call
// finds no process to act on.
void IcecastServer::stop(Stop how) {
    for (auto& feed : feeds_) feed->signal(SIGTERM);
    if (server_) {
        server_->signal(how == Stop::Kill ? SIGKILL : SIGTERM);
        if (!server_->wait(5s)) {
            server_->signal(SIGKILL);
            server_->wait(5s);
        }
    }
    for (auto& feed : feeds_) {
        if (!feed->wait(3s)) feed->signal(SIGKILL);
    }
    feeds_.clear();
    server_.reset();
    ready_ = false;
}

// port_ and dir_ stay as they were, so addresses given out before the stop are good again and the
// passwords stay the same.
bool IcecastServer::start() {
    stop();
    std::string why;
    // The port was ours a moment ago; a listener's connection may still
    // linger on it, so binding is tried for a while.
    const auto deadline = Clock::now() + 10s;
    bool up = false;
    // The deadline is checked between tries: there is at least one, and the last may run past it
    // by its own wait.
    while (!(up = startServer(&why)) && Clock::now() < deadline) {
        server_.reset();
        std::this_thread::sleep_for(100ms);
    }
    if (!up) {
        server_.reset();
        reason_ = "icecast2 did not start again: " + why;
        return false;
    }
    ready_ = startFeeds() && mountsAnswer(kStartTimeout);
    reason_ = ready_ ? "" : "a mount of icecast2 on port " + std::to_string(port_) + " did not answer again";
    return ready_;
}

bool IcecastServer::updateSong(const std::string& song, const std::string& charset, const std::string& mount) {
    // Encoding keeps a '&' or '=' in the song from splitting the query: "A&B" is sent as "A%26B".
    // The song's bytes are not converted; charset tells the server how to read them.
    std::string query = "mount=" + urlEncode(mountName(mount)) + "&mode=updinfo&song=" + urlEncode(song);
    if (!charset.empty()) query += "&charset=" + urlEncode(charset);
    const std::string admin = "admin-" + std::filesystem::path(dir_).filename().string();
    const std::string request = "GET /admin/metadata?" + query + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                base64(std::string(kAdminUser) + ":" + admin) + "\r\n\r\n";
    // Success is read from the reply's text, so a refused login, a timeout or no connection all
    // give false.
    return exchange(port_, request, 5s).find("<return>1</return>") != std::string::npos;
}

// Listens as a player would and collects the titles in the order heard, until `until` comes. On a
// timeout, a closed connection or a missing header it returns what it has so far, so callers must
// look at the last title to know whether `until` was heard.
std::vector<std::string> IcecastServer::streamTitlesHeard(const std::string& until, const std::string& mount,
                                                         std::chrono::milliseconds timeout) const {
    std::vector<std::string> titles;
    const int fd = connectLoopback(port_);
    if (fd < 0) return titles;
    // Closes the socket on every one of the returns below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    const std::string request =
        "GET " + mountName(mount) + " HTTP/1.0\r\nHost: 127.0.0.1\r\nIcy-MetaData: 1\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return titles;
    const auto deadline = Clock::now() + timeout;
    std::string buf;
    std::size_t headerEnd;
    while ((headerEnd = buf.find("\r\n\r\n")) == std::string::npos) {
        // The size limit ends the wait on a reply whose headers do not finish.
        if (buf.size() > 65536 || !readMore(fd, buf, deadline)) return titles;
    }
    const std::string headers = lower(buf.substr(0, headerEnd));
    // Names were lowered because header names ignore case, and the leading line break ties the
    // match to the start of a line. The 14 below is the length of this text; strtol skips a space
    // after it.
    const auto at = headers.find("\r\nicy-metaint:");
    if (at == std::string::npos) return titles;
    const long metaint = std::strtol(headers.c_str() + at + 14, nullptr, 10);
    if (metaint <= 0) return titles;
    // Sound that arrived along with the headers stays in buf: the count to the first length byte
    // starts right after the blank line.
    buf.erase(0, headerEnd + 4);
    while (titles.empty() || titles.back() != until) {
        // Audio, the length byte, then that many 16-byte units of text.
        const auto lengthAt = static_cast<std::size_t>(metaint);
        // The length byte is at index metaint, so metaint + 1 bytes are needed. With 16000 and a
        // length byte of 3, the text is 48 bytes and 16049 are dropped before the next round.
        while (buf.size() <= lengthAt) {
            if (!readMore(fd, buf, deadline)) return titles;
        }
        const std::size_t length = static_cast<unsigned char>(buf[lengthAt]) * 16u;
        while (buf.size() < lengthAt + 1 + length) {
            if (!readMore(fd, buf, deadline)) return titles;
        }
        const std::string block = buf.substr(lengthAt + 1, length);
        buf.erase(0, lengthAt + 1 + length);
        const std::string key = "StreamTitle='";
        const auto start = block.find(key);
        // A length byte of 0, which means that nothing changed, gives an empty block and ends up
        // here.
        if (start == std::string::npos) continue;
        // Looks for the quote and semicolon together, so that an apostrophe in a title such as
        // "Don't Stop" does not cut it short.
        const auto end = block.find("';", start + key.size());
        if (end == std::string::npos) continue;
        std::string title = block.substr(start + key.size(), end - start - key.size());
        // Repeats in a row count once: A, A, B gives A, B, while A, B, A stays three. Empty titles
        // are left out, so an empty `until` listens for the whole timeout.
        if (!title.empty() && (titles.empty() || titles.back() != title)) titles.push_back(std::move(title));
    }
    return titles;
}

}  // namespace halyard::test
