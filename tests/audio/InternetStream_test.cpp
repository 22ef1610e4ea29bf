// Internet streams against a scripted HTTP server on 127.0.0.1: a stream
// that plays, a server that never answers, one that closes mid-stream, a
// 404, and redirects to other protocols.
#include "core/audio_library.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

using namespace halyard::test;
using Clock = std::chrono::steady_clock;

namespace {

struct EndLog {
    std::mutex m;
    std::condition_variable cv;
    int ends = 0;
    static void proc(HSYNC, DWORD, DWORD, void* user) {
        auto* self = static_cast<EndLog*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        ++self->ends;
        self->cv.notify_all();
    }
    int count() {
        std::lock_guard<std::mutex> lock(m);
        return ends;
    }
};

class InternetStreamTest : public testing::Test {
protected:
    void SetUp() override {
        wav = scratchPath(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".wav");
        setenv("HALYARD_AUDIO_OUTPUT", ("wav:" + wav).c_str(), 1);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        ASSERT_TRUE(server.listening());
        static const std::string mp3 = [] {
            const std::string path = scratchPath("stream.mp3");
            EXPECT_TRUE(makeTone(path, 1.0));
            return readFile(path);
        }();
        mp3Bytes = mp3;
    }
    void TearDown() override { BASS_Free(); }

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

    HttpTestServer server;
    std::string wav;
    std::string mp3Bytes;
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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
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

TEST_F(InternetStreamTest, AStallingServerLeavesTheStreamStalledAndFreeReturnsPromptly) {
    HttpTestServer::Route r;
    r.behaviour = HttpTestServer::Behaviour::Stall;
    server.route("/stall", r);
    auto start = Clock::now();
    HSTREAM h = BASS_StreamCreateURL(server.url("/stall").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    for (int i = 0; i < 20 && server.requests("/stall") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.requests("/stall"), 1);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STALLED);
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), static_cast<QWORD>(-1));
    start = Clock::now();
    ASSERT_TRUE(BASS_StreamFree(h));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

// Headers without end keep the connection busy, so no timeout of silence
// ends it, and FFmpeg keeps every cookie: the stream must give up by itself.
TEST_F(InternetStreamTest, AServerThatNeverEndsItsHeadersIsGivenUp) {
    HttpTestServer::Route r;
    r.behaviour = HttpTestServer::Behaviour::EndlessHeaders;
    server.route("/headers", r);
    HSTREAM h = BASS_StreamCreateURL(server.url("/headers").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    EndLog end;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, &end), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STALLED);
    EXPECT_TRUE(waitForState(h, BASS_ACTIVE_STOPPED, std::chrono::seconds(40)));
    EXPECT_EQ(end.count(), 0);  // it never played
    const auto start = Clock::now();
    EXPECT_TRUE(BASS_StreamFree(h));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(end.count(), 1);
    EXPECT_EQ(server.requests("/half"), 1);
    // About half of the second was played.
    const double seconds = static_cast<double>(BASS_ChannelGetPosition(h, BASS_POS_BYTE)) / 8 / 44100;
    EXPECT_GT(seconds, 0.3);
    EXPECT_LT(seconds, 0.7);
}

TEST_F(InternetStreamTest, FailedAndRedirectedRequestsPlayNothing) {
    struct FailCase {
        const char* path;
        int status;
        std::string location;
    };
    const std::vector<FailCase> cases = {
        {"/missing", 404, ""},
        {"/error", 500, ""},
        {"/to-file", 302, "file:///etc/passwd"},
        {"/to-ftp", 302, "ftp://127.0.0.1:21/tone.mp3"},
        {"/to-concat", 301, "concat:/etc/passwd|/etc/hosts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpTestServer::Route r;
        r.status = c.status;
        r.location = c.location;
        r.contentType = "text/plain";
        if (c.status != 404) server.route(c.path, r);
        HSTREAM h = BASS_StreamCreateURL(server.url(c.path).c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(h, 0u);
        EndLog end;
        BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, &end);
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        EXPECT_TRUE(waitForState(h, BASS_ACTIVE_STOPPED));
        EXPECT_EQ(server.requests(c.path), 1);
        EXPECT_EQ(end.count(), 0);  // it never played
        EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 0u);
        EXPECT_TRUE(BASS_StreamFree(h));
    }
    EXPECT_EQ(framesInSink(), 0u);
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
