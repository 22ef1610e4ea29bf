// Internet streams against a scripted HTTP server on 127.0.0.1: a stream
// that plays, servers that never answer, one that closes mid-stream, error
// statuses, pages that are not audio, and redirects to other protocols.
#include "audio_api/audio_library.h"
#include "tests/audio/UrlStreamTest.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_test_proxy.h"
#include "tests/support/http_test_server.h"
#include "tests/support/thread_count.h"
#include "tests/support/https_test_server.h"
#include "tests/support/slow_resolver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace halyard::test;
using halyard::test::ChildProcess;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
// FFmpeg's libraries are built without frame pointers: the fast unwinder
// stops inside them, and a leak of theirs that scripts/lsan.supp names by
// our frame that called FFmpeg would show no such frame. These tests make
// few allocations; they can afford the full unwinder.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace {

// Counts the calls of a sync, and keeps the data of the last.
struct EndLog {
    std::mutex m;
    std::condition_variable cv;
    int ends = 0;
    DWORD data = 0;
    static void proc(HSYNC, DWORD, DWORD d, void* user) {
        auto* self = static_cast<EndLog*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        ++self->ends;
        self->data = d;
        self->cv.notify_all();
    }
    int count() {
        std::lock_guard<std::mutex> lock(m);
        return ends;
    }
    DWORD lastData() {
        std::lock_guard<std::mutex> lock(m);
        return data;
    }
};

// Decode threads of this process (the library names them).
int decodeThreads() {
    return threadsNamed("halyard-decode");
}

class InternetStreamTest : public UrlStreamTest {
protected:
    InternetStreamTest() : UrlStreamTest("stream.mp3", 1.0) {}

    // Waits until the channel reports `state` (bounded).
    bool waitForState(HSTREAM h, DWORD state, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (BASS_ChannelIsActive(h) == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::size_t framesInSink() {
        return readFile(wav).size() > 58 ? (readFile(wav).size() - 58) / 8 : 0;
    }

};

TEST_F(InternetStreamTest, AServedMp3PlaysToItsEnd) {
    HttpTestServer::Route r;
    r.body = mp3Bytes;
    server.route("/tone.mp3", r);
    const auto start = Clock::now();
    HSTREAM h = BASS_StreamCreateURL(server.url("/tone.mp3").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
    EndLog end;
    BASS_ChannelSetSync(h, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &EndLog::proc, &end);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(waitForState(h, BASS_ACTIVE_STOPPED));
    // Its end sync runs on the callback thread once the end was heard.
    EXPECT_TRUE(eventually([&] { return end.count() > 0; }));
    EXPECT_EQ(end.count(), 1);
    EXPECT_EQ(server.requests("/tone.mp3"), 1);
    ASSERT_TRUE(BASS_Free());
    const std::vector<float> played = decodeWithFfmpeg(wav);
    const std::vector<float> reference = decodeWithFfmpeg(scratchPath("stream.mp3"));
    ASSERT_GE(played.size(), reference.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) bad += played[i] != reference[i];
    EXPECT_EQ(bad, 0u);
}

// The texts the served file carries (its ID3v2 tag) are the channel's once
// it has connected, in UTF-8, each cut at a character within the bound; a
// file's and an untagged address's are not the library's to give.
TEST_F(InternetStreamTest, AnAddressGivesTheTagsItsSourceCarries) {
    std::string longTitle;
    for (int i = 0; i < 500; ++i) longTitle += "€";  // three bytes each
    const struct {
        const char* name;
        std::string title, artist, album;
        std::string expectedTitle;
    } cases[] = {
        {"tagged", "Nuit étoilée — 星空", "Zoë", "Ångström", "Nuit étoilée — 星空"},
        {"no_album", "Plain", "Someone", "", "Plain"},
        {"long_title", longTitle, "A", "B", longTitle.substr(0, 341 * 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratchPath(std::string("tags ") + c.name + ".mp3");
        ASSERT_TRUE(makeTone(path, 1.0));
        ASSERT_TRUE(tagFile(path, c.title, c.artist, c.album));
        HttpTestServer::Route r;
        r.body = readFile(path);
        const std::string route = std::string("/") + c.name;
        server.route(route, r);
        HSTREAM h = BASS_StreamCreateURL(server.url(route).c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(h, 0u);
        HALYARD_TAGS tags;
        EXPECT_TRUE(eventually([&] { return HALYARD_ChannelGetTags(h, &tags) != 0; }, std::chrono::seconds(10)));
        EXPECT_EQ(std::string(tags.title), c.expectedTitle);
        EXPECT_EQ(std::string(tags.artist), c.artist);
        EXPECT_EQ(std::string(tags.album), c.album);
        BASS_StreamFree(h);
    }

    // Untagged: it plays, and has none.
    HttpTestServer::Route plain;
    plain.body = mp3Bytes;
    server.route("/untagged", plain);
    HSTREAM h = BASS_StreamCreateURL(server.url("/untagged").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(eventually([&] { return BASS_ChannelGetPosition(h, BASS_POS_BYTE) > 0; }, std::chrono::seconds(10)));
    HALYARD_TAGS tags;
    EXPECT_FALSE(HALYARD_ChannelGetTags(h, &tags));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    EXPECT_FALSE(HALYARD_ChannelGetTags(h, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    BASS_StreamFree(h);
    EXPECT_FALSE(HALYARD_ChannelGetTags(h, &tags));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);

    // A file: its tags are TagLib's, read when it is added.
    const HSTREAM file = BASS_StreamCreateFile(0, scratchPath("tags tagged.mp3").c_str(), 0, 0, 0);
    ASSERT_NE(file, 0u);
    EXPECT_FALSE(HALYARD_ChannelGetTags(file, &tags));
    BASS_StreamFree(file);
}

TEST_F(InternetStreamTest, AStallingServerLeavesTheStreamStalledAndFreeReturnsPromptly) {
    HttpTestServer::Route r;
    r.behaviour = HttpTestServer::Behaviour::Stall;
    server.route("/stall", r);
    auto start = Clock::now();
    HSTREAM h = BASS_StreamCreateURL(server.url("/stall").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    EXPECT_TRUE(eventually([&] { return server.requests("/stall") > 0; }));
    EXPECT_EQ(server.requests("/stall"), 1);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STALLED);
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), static_cast<QWORD>(-1));
    start = Clock::now();
    ASSERT_TRUE(BASS_StreamFree(h));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(InternetStreamTest, AServerThatClosesMidStreamEndsTheStream) {
    HttpTestServer::Route r;
    r.behaviour = HttpTestServer::Behaviour::CloseMidway;
    r.body = mp3Bytes;
    r.closeAfter = mp3Bytes.size() / 2;
    server.route("/half", r);
    HSTREAM h = BASS_StreamCreateURL(server.url("/half").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    EndLog end;
    BASS_ChannelSetSync(h, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &EndLog::proc, &end);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(waitForState(h, BASS_ACTIVE_STOPPED));
    // Its end sync runs on the callback thread once the end was heard.
    EXPECT_TRUE(eventually([&] { return end.count() > 0; }));
    EXPECT_EQ(end.count(), 1);
    EXPECT_EQ(server.requests("/half"), 1);
    // About half of the second was played.
    const double seconds = static_cast<double>(BASS_ChannelGetPosition(h, BASS_POS_BYTE)) / 8 / 44100;
    EXPECT_GT(seconds, 0.3);
    EXPECT_LT(seconds, 0.7);
}

// A port on 127.0.0.1 where nothing listens: bound, never listening, so a
// connection to it is refused for as long as the object lives.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~RefusingPort() {
        if (fd_ >= 0) close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    bool valid() const { return port_ != 0; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Every way an address can fail to play: the channel keeps the reason, is
// stopped as soon as the reason is known, never fires its end sync and
// plays nothing.
TEST_F(InternetStreamTest, AnAddressThatCannotPlayStopsAtOnceAndKeepsItsReason) {
    RefusingPort refusing;
    ASSERT_TRUE(refusing.valid());
    struct FailCase {
        const char* path;
        int status;
        std::string location;
        std::string contentType;
        std::string body;
        DWORD failure;
        int requests = 1;  // content said to be audio that is not is asked for again, and probed
    };
    const std::vector<FailCase> cases = {
        {"/missing", 404, "", "text/plain", "", HALYARD_FAILURE_NOT_FOUND},
        {"/gone", 410, "", "text/plain", "", HALYARD_FAILURE_NOT_FOUND},
        {"/forbidden", 403, "", "text/plain", "", HALYARD_FAILURE_HTTP_ERROR},
        {"/error", 500, "", "text/plain", "", HALYARD_FAILURE_HTTP_ERROR},
        {"/page", 200, "", "text/html", "<!doctype html><html><body>Radio</body></html>\n",
         HALYARD_FAILURE_NOT_AUDIO},
        {"/page-as-mp3", 200, "", "audio/mpeg", std::string(20000, 'x'), HALYARD_FAILURE_NOT_AUDIO, 2},
        {"/empty", 200, "", "audio/mpeg", "", HALYARD_FAILURE_NOT_AUDIO, 2},
        {"/to-file", 302, "file:///etc/passwd", "text/plain", "", HALYARD_FAILURE_PROTOCOL},
        {"/to-ftp", 302, "ftp://127.0.0.1:21/tone.mp3", "text/plain", "", HALYARD_FAILURE_PROTOCOL},
        {"/to-concat", 301, "concat:/etc/passwd|/etc/hosts", "text/plain", "", HALYARD_FAILURE_PROTOCOL},
        {"/to-refused", 302, refusing.url("/tone.mp3"), "text/plain", "", HALYARD_FAILURE_REFUSED},
    };
    std::vector<std::pair<std::string, DWORD>> addresses;
    for (const auto& c : cases) {
        HttpTestServer::Route r;
        r.status = c.status;
        r.location = c.location;
        r.contentType = c.contentType;
        r.body = c.body;
        server.route(c.path, r);
        addresses.emplace_back(server.url(c.path), c.failure);
    }
    addresses.emplace_back(refusing.url("/stream.mp3"), HALYARD_FAILURE_REFUSED);
    for (const auto& [address, failure] : addresses) {
        SCOPED_TRACE(address);
        HSTREAM h = BASS_StreamCreateURL(address.c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(h, 0u);
        EndLog end;
        BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, &end);
        EndLog failed;
        ASSERT_NE(BASS_ChannelSetSync(h, HALYARD_SYNC_FAILURE, 0, &EndLog::proc, &failed), 0u);
        BASS_ChannelPlay(h, 0);
        DWORD seen = HALYARD_FAILURE_NONE;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            // The state first: a channel seen stopped must have its reason
            // by then (read the other way round, the stream could fail and
            // stop between the two reads).
            const DWORD active = BASS_ChannelIsActive(h);
            if ((seen = HALYARD_ChannelGetFailure(h)) != HALYARD_FAILURE_NONE) break;
            EXPECT_NE(active, BASS_ACTIVE_STOPPED);  // not before its reason is known
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(seen, failure);
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        EXPECT_EQ(BASS_ChannelPlay(h, 0), 0);  // it stays stopped
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(HALYARD_ChannelGetFailure(h), failure);  // kept
        EXPECT_EQ(end.count(), 0);                         // it never played
        EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 0u);
        // The failure sync fired once, with the reason; one set now fires at once.
        EXPECT_TRUE(eventually([&] { return failed.count() > 0; }));
        EXPECT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.lastData(), failure);
        EndLog late;
        ASSERT_NE(BASS_ChannelSetSync(h, HALYARD_SYNC_FAILURE | BASS_SYNC_ONETIME, 0, &EndLog::proc, &late), 0u);
        EXPECT_TRUE(eventually([&] { return late.count() > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(late.count(), 1);
        EXPECT_EQ(late.lastData(), failure);
        EXPECT_EQ(failed.count(), 1);
        EXPECT_TRUE(BASS_StreamFree(h));
        EXPECT_EQ(HALYARD_ChannelGetFailure(h), HALYARD_FAILURE_NONE);  // freed: an unknown handle
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    }
    for (const auto& c : cases) EXPECT_EQ(server.requests(c.path), c.requests) << c.path;
    EXPECT_EQ(framesInSink(), 0u);
}

// Servers that stall, before their headers or after them, or that talk
// without end, are given up after the budget: timed out. Until then the
// stream may still start.
TEST_F(InternetStreamTest, ServersThatSendNoAudioWithinTheBudgetTimeOut) {
    HttpTestServer::Route stall;
    stall.behaviour = HttpTestServer::Behaviour::Stall;
    server.route("/stall", stall);
    HttpTestServer::Route headers;
    headers.behaviour = HttpTestServer::Behaviour::EndlessHeaders;
    server.route("/headers", headers);
    HttpTestServer::Route silent;
    silent.behaviour = HttpTestServer::Behaviour::StallAfterHeaders;
    server.route("/quiet", silent);
    std::vector<HSTREAM> handles;
    for (const char* path : {"/stall", "/headers", "/quiet"}) {
        handles.push_back(BASS_StreamCreateURL(server.url(path).c_str(), 0, 0, nullptr, nullptr));
        ASSERT_NE(handles.back(), 0u);
        BASS_ChannelPlay(handles.back(), 0);
    }
    // Each server has the request, and the budget (15 s) is far from spent:
    // the streams still wait.
    for (const char* path : {"/stall", "/headers", "/quiet"})
        EXPECT_TRUE(eventually([&] { return server.requests(path) > 0; })) << path;
    for (HSTREAM h : handles) {
        EXPECT_EQ(HALYARD_ChannelGetFailure(h), HALYARD_FAILURE_NONE);
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STALLED);
    }
    for (HSTREAM h : handles) {
        EXPECT_TRUE(waitForState(h, BASS_ACTIVE_STOPPED, std::chrono::seconds(40)));
        EXPECT_EQ(HALYARD_ChannelGetFailure(h), HALYARD_FAILURE_TIMED_OUT);
    }
    EXPECT_EQ(framesInSink(), 0u);
}

// A creation refused at once leaves its reason for handle 0, on the thread
// that asked only.
TEST_F(InternetStreamTest, ACreationRefusedAtOnceKeepsItsReasonOnItsThread) {
    EXPECT_EQ(BASS_StreamCreateURL("ftp://127.0.0.1/a.mp3", 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(HALYARD_ChannelGetFailure(0), HALYARD_FAILURE_PROTOCOL);
    DWORD other = 99;
    std::thread([&] { other = HALYARD_ChannelGetFailure(0); }).join();
    EXPECT_EQ(other, HALYARD_FAILURE_NONE);
    std::thread([] { BASS_StreamCreateFile(0, "/nonexistent/a.mp3", 0, 0, BASS_ASYNCFILE); }).join();
    EXPECT_EQ(HALYARD_ChannelGetFailure(0), HALYARD_FAILURE_PROTOCOL);
}

// What the server says it sends picks the demuxer; a stream still plays
// when the server names no type, a vague one, or the wrong one.
TEST_F(InternetStreamTest, EachContentTypePlaysWhatTheServerSends) {
    struct Served {
        const char* file;
        std::vector<std::string> codec;  // empty: by the extension
        const char* contentType;
        const char* headers;
        int requests;  // a wrong type costs a second request, which probes
    };
    const std::vector<Served> cases = {
        {"ct.mp3", {}, "audio/mpeg", "", 1},
        {"ct.mp3", {}, "audio/mpeg; charset=binary", "", 1},
        {"ct.mp3", {}, "application/octet-stream", "", 1},
        {"ct.mp3", {}, "", "icy-name: Test Radio\r\nicy-br: 192\r\n", 1},
        {"ct.ogg", {}, "application/ogg", "", 1},
        {"ct.ogg", {}, "AUDIO/OGG", "", 1},
        {"ct.aac", {"-c:a", "aac", "-f", "adts"}, "audio/aacp", "icy-name: Test Radio\r\n", 1},
        {"ct.aac", {"-c:a", "aac", "-f", "adts"}, "audio/mpeg", "", 2},  // a server that says MP3 for AAC
        {"ct.flac", {}, "audio/mpeg", "", 2},
    };
    // A station whose server closes would be connected again: here its
    // close is its end, as with reconnecting off.
    ASSERT_TRUE(BASS_SetConfig(HALYARD_CONFIG_RECONNECT, 0));
    int n = 0;
    for (const Served& c : cases) {
        const std::string path = scratchPath(c.file);
        SCOPED_TRACE(std::string(c.file) + " as " + c.contentType);
        if (readFile(path).empty()) {
            ASSERT_TRUE(makeTone(path, 0.5, 440.0, 44100, 2, c.codec));
        }
        HttpTestServer::Route r;
        r.behaviour = HttpTestServer::Behaviour::CloseMidway;  // streamed: no length, then closed
        r.body = readFile(path);
        r.closeAfter = r.body.size();
        r.contentType = c.contentType;
        r.headers = c.headers;
        const std::string route = "/ct" + std::to_string(n++);
        server.route(route, r);
        HSTREAM h = BASS_StreamCreateURL(server.url(route).c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(h, 0u);
        EndLog end;
        BASS_ChannelSetSync(h, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &EndLog::proc, &end);
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        EXPECT_TRUE(waitForState(h, BASS_ACTIVE_STOPPED));
        EXPECT_EQ(HALYARD_ChannelGetFailure(h), HALYARD_FAILURE_NONE);
        const double seconds = static_cast<double>(BASS_ChannelGetPosition(h, BASS_POS_BYTE)) / 8 / 44100;
        EXPECT_NEAR(seconds, 0.5, 0.06);
        EXPECT_TRUE(eventually([&] { return end.count() > 0; }));
        EXPECT_EQ(end.count(), 1);
        EXPECT_EQ(server.requests(route), c.requests);
        EXPECT_TRUE(BASS_StreamFree(h));
    }
}

// A radio stream joined between two frames, from a server that has sent
// only its first 24 KiB so far: it starts from those, without waiting for
// the 128 KiB FFmpeg's probe would want of it.
TEST_F(InternetStreamTest, AStreamJoinedMidFrameStartsFromLittleOfIt) {
    const std::string path = scratchPath("radio.mp3");
    ASSERT_TRUE(makeTone(path, 10.0, 330.0));
    HttpTestServer::Route r;
    r.behaviour = HttpTestServer::Behaviour::StallMidway;
    r.body = readFile(path).substr(1001);  // from the middle of a frame, as a server's burst begins
    r.closeAfter = 24 * 1024;
    r.headers = "icy-name: Test Radio\r\nicy-metaint: 0\r\n";
    server.route("/live", r);
    HSTREAM h = BASS_StreamCreateURL(server.url("/live").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    const auto deadline = Clock::now() + std::chrono::seconds(8);
    while (BASS_ChannelGetPosition(h, BASS_POS_BYTE) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 0u);
    EXPECT_EQ(HALYARD_ChannelGetFailure(h), HALYARD_FAILURE_NONE);
    EXPECT_TRUE(BASS_StreamFree(h));
}

TEST_F(InternetStreamTest, ARedirectToAnotherHttpAddressIsFollowed) {
    HttpTestServer::Route tone;
    tone.body = mp3Bytes;
    server.route("/real.mp3", tone);
    HttpTestServer::Route moved;
    moved.status = 302;
    moved.location = server.url("/real.mp3");
    server.route("/moved", moved);
    HSTREAM h = BASS_StreamCreateURL(server.url("/moved").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(waitForState(h, BASS_ACTIVE_STOPPED));
    EXPECT_EQ(server.requests("/real.mp3"), 1);
    EXPECT_GT(BASS_ChannelGetPosition(h, BASS_POS_BYTE), static_cast<QWORD>(0.9 * 44100) * 8);
}

// Next, previous and closing the player free streams; none of them waits
// for a host name that is still being resolved (the resolver cannot be
// interrupted). The decode threads end by themselves once it answers, and
// do not connect for streams that are gone.
TEST_F(InternetStreamTest, FreeAndCloseReturnAtOnceWhileTheHostNameIsBeingResolved) {
    namespace resolver = halyard::test::slow_resolver;
    resolver::reset();
    ASSERT_TRUE(eventually([] { return decodeThreads() == 0; }));
    HttpTestServer::Route r;
    r.body = mp3Bytes;
    server.route("/resolved.mp3", r);
    const std::string port = server.url("").substr(std::string("http://127.0.0.1:").size());
    const std::string address = std::string("http://") + resolver::kHost + ":" + port + "/resolved.mp3";
    EndLog end;
    HSTREAM freed = BASS_StreamCreateURL(address.c_str(), 0, 0, nullptr, nullptr);
    HSTREAM open = BASS_StreamCreateURL(address.c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(freed, 0u);
    ASSERT_NE(open, 0u);
    for (HSTREAM h : {freed, open}) {
        BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, &end);
        BASS_ChannelPlay(h, 0);
    }
    ASSERT_TRUE(eventually([] { return resolver::waiting() == 2; }));
    EXPECT_EQ(BASS_ChannelIsActive(freed), BASS_ACTIVE_STALLED);
    EXPECT_EQ(HALYARD_ChannelGetFailure(freed), HALYARD_FAILURE_NONE);

    auto start = Clock::now();
    EXPECT_TRUE(BASS_StreamFree(freed));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(250));  // the resolver holds on for 30 s
    start = Clock::now();
    EXPECT_TRUE(BASS_Free());  // frees `open` as well
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(decodeThreads(), 2);  // still inside the resolver

    resolver::answer();
    EXPECT_TRUE(eventually([] { return decodeThreads() == 0; }));
    EXPECT_EQ(resolver::waiting(), 0);
    EXPECT_EQ(server.requests("/resolved.mp3"), 0);
    EXPECT_EQ(end.count(), 0);
    resolver::reset();
}

// https: the server's certificate is verified against the trust store
// (SSL_CERT_FILE, else the system's) and must name the address's host; one
// that does not verify fails with its own reason, and no audio is heard.
// Verification switched off takes any certificate. The same through an http
// proxy's CONNECT tunnel; http through the proxy, no_proxy going directly,
// and a kind of proxy that cannot be used refused. Servers and proxy all on
// 127.0.0.1, each TLS server with a self-signed certificate of its own.
class SecureStreamTest : public InternetStreamTest {
protected:
    static constexpr const char* kVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                                 "ALL_PROXY",  "no_proxy",    "NO_PROXY",    "SSL_CERT_FILE"};
    void SetUp() override {
        for (const char* name : kVariables) unsetenv(name);
        InternetStreamTest::SetUp();
        folder = scratchPath("https");
        ASSERT_EQ(runProgram({"mkdir", "-p", folder}), 0);
        ASSERT_TRUE(writeFile(folder + "/tone.mp3", mp3Bytes));
    }
    void TearDown() override {
        InternetStreamTest::TearDown();
        HALYARD_SetCertificateVerification(1);
        // FFmpeg reads no_proxy on the decode threads: they end before the
        // environment changes.
        EXPECT_TRUE(eventually([] { return decodeThreads() == 0; }));
        for (const char* name : kVariables) unsetenv(name);
    }

    // Plays `address` to its end: the seconds it played and why it failed.
    struct Outcome {
        double seconds = -1;
        DWORD failure = HALYARD_FAILURE_NONE;
        std::size_t framesHeard = 0;
    };
    Outcome play(const std::string& address) {
        Outcome outcome;
        const std::size_t before = framesInSink();
        HSTREAM h = BASS_StreamCreateURL(address.c_str(), 0, 0, nullptr, nullptr);
        if (h == 0) {
            outcome.failure = HALYARD_ChannelGetFailure(0);
            return outcome;
        }
        BASS_ChannelPlay(h, 0);
        if (waitForState(h, BASS_ACTIVE_STOPPED))
            outcome.seconds = static_cast<double>(BASS_ChannelGetPosition(h, BASS_POS_BYTE)) / 8 / 44100;
        outcome.failure = HALYARD_ChannelGetFailure(h);
        BASS_StreamFree(h);
        outcome.framesHeard = framesInSink() - before;
        return outcome;
    }
    // Played to its end, verified or not.
    void expectPlays(const std::string& address) {
        const Outcome o = play(address);
        EXPECT_EQ(o.failure, HALYARD_FAILURE_NONE);
        EXPECT_NEAR(o.seconds, 1.0, 0.05);
    }
    void expectRefused(const std::string& address) {
        const Outcome o = play(address);
        EXPECT_EQ(o.failure, HALYARD_FAILURE_UNTRUSTED);
        EXPECT_EQ(o.framesHeard, 0u);
    }

    std::string folder;
};

TEST_F(SecureStreamTest, AServerIsPlayedOnlyWhenItsCertificateVerifies) {
    // As in every program of ours: GnuTLS does not initialise itself as it
    // loads, and FFmpeg's TLS code initialises it for the handshakes below.
    ASSERT_STREQ(std::getenv("GNUTLS_NO_IMPLICIT_INIT"), "1");
    HttpsTestServer tls(folder);
    ASSERT_TRUE(tls.listening()) << "the TLS server did not start";
    // A certificate that names another host than the address's.
    HttpsTestServer elsewhere(folder, "127.0.0.2");
    ASSERT_TRUE(elsewhere.listening());
    const std::string missing = scratchPath("no-such-store.pem");

    struct Case {
        const char* name;
        std::string trustStore;  // SSL_CERT_FILE; empty: unset (the system's store)
        bool verify;
        std::string address;
        bool plays;
    };
    const Case cases[] = {
        {"self-signed, the system's store", "", true, tls.url("tone.mp3"), false},
        {"its certificate trusted", tls.certificate(), true, tls.url("tone.mp3"), true},
        {"another server's certificate trusted", elsewhere.certificate(), true, tls.url("tone.mp3"), false},
        {"trusted, but naming another host", elsewhere.certificate(), true, elsewhere.url("tone.mp3"), false},
        {"a trust store that does not exist", missing, true, tls.url("tone.mp3"), false},
        {"verification off", "", false, tls.url("tone.mp3"), true},
        {"verification off, another host", "", false, elsewhere.url("tone.mp3"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.trustStore.empty())
            unsetenv("SSL_CERT_FILE");
        else
            setenv("SSL_CERT_FILE", c.trustStore.c_str(), 1);
        HALYARD_SetCertificateVerification(c.verify ? 1 : 0);
        if (c.plays)
            expectPlays(c.address);
        else
            expectRefused(c.address);
    }
}

TEST_F(SecureStreamTest, StreamsGoThroughTheProxiesTheEnvironmentNames) {
    HttpsTestServer tls(folder);
    ASSERT_TRUE(tls.listening()) << "the TLS server did not start";
    const std::string secure = tls.url("tone.mp3");
    HttpTestServer::Route r;
    r.body = mp3Bytes;
    server.route("/tone.mp3", r);
    const std::string plain = server.url("/tone.mp3");

    HttpTestProxy proxy;
    ASSERT_TRUE(proxy.listening());
    setenv("https_proxy", proxy.address().c_str(), 1);
    setenv("http_proxy", proxy.address().c_str(), 1);
    // Through the tunnel the certificate is the server's, verified as it is
    // without a proxy: refused while untrusted, played once trusted.
    expectRefused(secure);
    setenv("SSL_CERT_FILE", tls.certificate().c_str(), 1);
    expectPlays(secure);
    expectPlays(plain);
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(tls.port()) + " HTTP/1.1";
    const std::vector<std::string> carried = proxy.requests();
    EXPECT_EQ(carried, (std::vector<std::string>{connect, connect, "GET " + plain + " HTTP/1.1"}));
    EXPECT_EQ(server.requests("/tone.mp3"), 1);
    // Switched off, any certificate goes through the tunnel too.
    unsetenv("SSL_CERT_FILE");
    HALYARD_SetCertificateVerification(0);
    expectPlays(secure);
    HALYARD_SetCertificateVerification(1);
    EXPECT_EQ(proxy.requests().size(), carried.size() + 1);

    // no_proxy: straight to the server.
    setenv("SSL_CERT_FILE", tls.certificate().c_str(), 1);
    setenv("no_proxy", "localhost,127.0.0.1", 1);
    expectPlays(secure);
    expectPlays(plain);
    EXPECT_EQ(proxy.requests().size(), carried.size() + 1);
    EXPECT_EQ(server.requests("/tone.mp3"), 2);
    unsetenv("no_proxy");

    // A proxy of a kind FFmpeg cannot go through is not silently skipped.
    setenv("https_proxy", "socks5://127.0.0.1:1080", 1);
    EXPECT_EQ(BASS_StreamCreateURL(secure.c_str(), 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(HALYARD_ChannelGetFailure(0), HALYARD_FAILURE_PROTOCOL);
    EXPECT_EQ(proxy.requests().size(), carried.size() + 1);
}

// A stream the server lets seek: the seek returns at once while the decode
// thread waits for the server's answer to its ranged request, and once that
// comes what plays is the file from the target on, sample for sample.
TEST_F(InternetStreamTest, ASeekDoesNotWaitForTheServer) {
    const std::string path = scratchPath("seekable.wav");
    ASSERT_TRUE(makeTone(path, 10.0, 440.0));
    HttpTestServer::Route r;
    r.contentType = "audio/wav";
    r.body = readFile(path);
    r.ranges = true;
    r.rangeDelay = std::chrono::milliseconds(1500);
    // Paced: with the whole file in its socket at once, FFmpeg may take a
    // seek within its TCP receive window (which grows to megabytes on a
    // busy machine) as a short one and read on instead of asking again.
    // At 800 kB/s the stream holds well under 7 s of it (1.2 MB) when it
    // seeks.
    r.bytesPerSecond = 800000;
    server.route("/seekable.wav", r);
    HSTREAM h = BASS_StreamCreateURL(server.url("/seekable.wav").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    // Connected: the length is known.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (BASS_ChannelGetLength(h, BASS_POS_BYTE) == static_cast<QWORD>(-1) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), 10u * 44100 * 8);

    // Far beyond what the stream has read: FFmpeg asks the server again.
    const QWORD target = BASS_ChannelSeconds2Bytes(h, 7.0);
    const auto start = Clock::now();
    ASSERT_TRUE(BASS_ChannelSetPosition(h, target, BASS_POS_BYTE));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(250)) << "the seek waited for the server";
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), target);
    EndLog end;
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, &end);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(waitForState(h, BASS_ACTIVE_STOPPED));
    {
        // The channel reads as stopped once its end was heard; its end sync
        // runs on the callback thread right after.
        std::unique_lock<std::mutex> lock(end.m);
        EXPECT_TRUE(end.cv.wait_for(lock, std::chrono::seconds(5), [&] { return end.ends == 1; }));
    }
    EXPECT_GE(server.requests("/seekable.wav"), 2);
    ASSERT_TRUE(BASS_Free());
    const std::vector<float> played = decodeWithFfmpeg(wav);
    const std::vector<float> reference = decodeWithFfmpeg(path);
    const std::size_t from = static_cast<std::size_t>(target / sizeof(float));
    ASSERT_EQ(reference.size(), 10u * 44100 * 2);
    ASSERT_GE(played.size(), reference.size() - from);
    std::size_t bad = 0;
    for (std::size_t i = from; i < reference.size(); ++i) bad += played[i - from] != reference[i];
    EXPECT_EQ(bad, 0u);
}

}  // namespace
