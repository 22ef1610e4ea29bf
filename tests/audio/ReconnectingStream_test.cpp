// Internet streams that drop after they played, against a scripted HTTP
// server on 127.0.0.1: a radio station whose connection closes and that
// answers again (the stream goes on, faded across the seam), one that never
// answers again (given up after the configured time with its reason), one
// that stops sending (a stall: given up as "stopped sending"), a stream that
// never played (not tried again), a file served without a length (its
// end), and a free during the back-off (the decode thread ends at once).
#include "audio_api/audio_library.h"
#include "tests/audio/UrlStreamTest.h"
#include "tests/support/eventually.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_test_server.h"
#include "tests/support/thread_count.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using namespace halyard::test;
using Clock = std::chrono::steady_clock;

namespace {

// The calls of the reconnect and failure syncs of one channel, in order:
// 'R' for a drop (data 1), 'B' for sound back (data 0), 'F' for a failure.
struct SyncLog {
    std::mutex m;
    std::string events;
    DWORD failure = HALYARD_FAILURE_NONE;
    static void reconnect(HSYNC, DWORD, DWORD data, void* user) {
        auto* self = static_cast<SyncLog*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        self->events += data != 0 ? 'R' : 'B';
    }
    static void failed(HSYNC, DWORD, DWORD data, void* user) {
        auto* self = static_cast<SyncLog*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        self->events += 'F';
        self->failure = data;
    }
    std::string seen() {
        std::lock_guard<std::mutex> lock(m);
        return events;
    }
    void watch(HSTREAM h) {
        BASS_ChannelSetSync(h, HALYARD_SYNC_RECONNECT, 0, &SyncLog::reconnect, this);
        BASS_ChannelSetSync(h, HALYARD_SYNC_FAILURE, 0, &SyncLog::failed, this);
    }
};

// Decode threads of this process (the library names them).
int decodeThreads() {
    return threadsNamed("halyard-decode");
}

double seconds(HSTREAM h) {
    return static_cast<double>(BASS_ChannelGetPosition(h, BASS_POS_BYTE)) / 8 / 44100;
}

// The largest step between two neighbouring samples of either side.
float peakStep(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (std::size_t i = 2; i < samples.size(); ++i) peak = std::max(peak, std::fabs(samples[i] - samples[i - 2]));
    return peak;
}

constexpr const char* kIcyHeaders = "icy-name: Loopback Radio\r\nicy-genre: Test\r\n";

class ReconnectingStreamTest : public UrlStreamTest {
protected:
    ReconnectingStreamTest() : UrlStreamTest("reconnect-tone.mp3", 3.0) {}
    // A radio station's answer: ICY headers, no length, the first `bytes` of
    // the tone, then the connection closes (or, `stall`, holds silent); the
    // requests after the first `answers` are answered 503 (the server went
    // down; 0: never).
    HttpTestServer::Route station(std::size_t bytes, bool stall = false, int answers = 1) const {
        HttpTestServer::Route r;
        r.behaviour = stall ? HttpTestServer::Behaviour::StallMidway : HttpTestServer::Behaviour::CloseMidway;
        r.body = mp3Bytes;
        r.closeAfter = bytes;
        r.headers = kIcyHeaders;
        r.answers = answers;
        return r;
    }

    // Routes `path` to `route` and plays it, its syncs watched by `log`.
    HSTREAM play(const std::string& path, const HttpTestServer::Route& route, SyncLog& log) {
        server.route(path, route);
        const HSTREAM h = BASS_StreamCreateURL(server.url(path).c_str(), 0, 0, nullptr, nullptr);
        if (h == 0) return 0;
        log.watch(h);
        return BASS_ChannelPlay(h, 0) ? h : 0;
    }

};

// The connection closes after a second of sound; the server answers 503
// once, then the station again: the same channel goes on (its position
// runs on past the drop), "reconnecting" while it is away, and the seam
// has no step larger than the tone's own.
TEST_F(ReconnectingStreamTest, AStationThatComesBackPlaysOnFromTheSameChannel) {
    // Played in real time, as a device plays: the decoder is ahead of what
    // is heard, so the frames of the drop are still in the ring to fade
    // (an untimed output may have taken them all before the drop is known).
    BASS_Free();
    setenv("HALYARD_AUDIO_OUTPUT", ("wav-realtime:" + wav).c_str(), 1);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    ASSERT_TRUE(BASS_SetConfig(HALYARD_CONFIG_RECONNECT, 30000));
    EXPECT_EQ(BASS_GetConfig(HALYARD_CONFIG_RECONNECT), 30000u);
    SyncLog log;
    const HSTREAM h = play("/radio", station(mp3Bytes.size() / 3), log);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(eventually([&] { return log.seen() == "R"; }));
    EXPECT_TRUE(HALYARD_ChannelIsReconnecting(h));
    EXPECT_EQ(HALYARD_ChannelGetFailure(h), HALYARD_FAILURE_NONE);
    // The output plays what the first connection gave, then the channel
    // stalls.
    ASSERT_TRUE(eventually([&] { return BASS_ChannelIsActive(h) == BASS_ACTIVE_STALLED; }));
    const double atDrop = seconds(h);
    EXPECT_GT(atDrop, 0.5);
    EXPECT_LT(atDrop, 1.5);
    ASSERT_TRUE(eventually([&] { return server.requests("/radio") >= 2; }));
    server.route("/radio", station(mp3Bytes.size(), false, 0));
    ASSERT_TRUE(eventually([&] { return log.seen().size() >= 2; }));
    EXPECT_EQ(log.seen().substr(0, 2), "RB");
    EXPECT_GE(server.requests("/radio"), 3);
    // The second connection's sound follows the first's on the same
    // position line.
    ASSERT_TRUE(eventually([&] { return seconds(h) > atDrop + 1.0; }));
    HALYARD_TAGS tags;
    ASSERT_TRUE(HALYARD_ChannelGetTags(h, &tags));
    EXPECT_STREQ(tags.album, "Loopback Radio");
    ASSERT_TRUE(BASS_StreamFree(h));
    ASSERT_TRUE(BASS_Free());

    const std::vector<float> played = decodeWithFfmpeg(wav);
    const std::vector<float> tone = decodeWithFfmpeg(scratchPath("reconnect-tone.mp3"));
    ASSERT_GT(played.size(), static_cast<std::size_t>(2 * 44100 * (atDrop + 1.0)));
    ASSERT_FALSE(tone.empty());
    // The cut of the first connection falls mid-wave: unfaded, it would be a
    // step of up to the tone's amplitude, sixteen times its own steps.
    EXPECT_LE(peakStep(played), 1.25f * peakStep(tone));
    // Sound on both sides of the seam: before the drop, and the new
    // connection's at the end.
    const auto rms = [&](std::size_t from, std::size_t frames) {
        double sum = 0;
        for (std::size_t i = 2 * from; i < 2 * (from + frames); ++i) sum += played[i] * played[i];
        return std::sqrt(sum / (2.0 * static_cast<double>(frames)));
    };
    const auto dropFrame = static_cast<std::size_t>(atDrop * 44100);
    EXPECT_GT(rms(dropFrame - 8820, 4410), 0.02);
    EXPECT_GT(rms(played.size() / 2 - 22050, 11025), 0.02);
}

// Attempts that never succeed give up after the configured time with the
// reason of the last one; a stall gives up as "stopped sending" whatever
// the attempts answered. The attempts are spaced 0.5, 1, 2 s apart.
TEST_F(ReconnectingStreamTest, AServerThatDoesNotComeBackIsGivenUpWithItsReason) {
    struct Case {
        const char* name;
        bool stall;
        DWORD reconnectMs;
        int attempts;  // requests after the first
        DWORD reason;
    };
    const Case cases[] = {
        {"closed, then 503", false, 2000, 2, HALYARD_FAILURE_HTTP_ERROR},
        {"closed, then 503, longer", false, 4000, 3, HALYARD_FAILURE_HTTP_ERROR},
        {"stalled, then 503", true, 1000, 1, HALYARD_FAILURE_STALLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(BASS_SetConfig(HALYARD_CONFIG_RECONNECT, c.reconnectMs));
        const std::string path = std::string("/gone") + (c.stall ? "-stall" : "") + std::to_string(c.reconnectMs);
        SyncLog log;
        const HSTREAM h = play(path, station(mp3Bytes.size() / 4, c.stall), log);
        ASSERT_NE(h, 0u);
        // A stall is found once a read has waited out its timeout (10 s).
        ASSERT_TRUE(eventually([&] { return log.seen() == "R"; }, std::chrono::seconds(25)));
        const auto dropped = Clock::now();
        ASSERT_TRUE(eventually([&] { return log.seen() == "RF"; }, std::chrono::seconds(20)));
        const auto gaveUp = Clock::now() - dropped;
        EXPECT_EQ(log.failure, c.reason);
        EXPECT_EQ(HALYARD_ChannelGetFailure(h), c.reason);
        EXPECT_FALSE(HALYARD_ChannelIsReconnecting(h));
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        EXPECT_EQ(server.requests(path), 1 + c.attempts);
        // Not before the time (less the wait of the attempt that was due
        // at it), and within an attempt of it.
        EXPECT_GE(gaveUp, std::chrono::milliseconds(c.reconnectMs) / 2 - std::chrono::milliseconds(100));
        BASS_StreamFree(h);
    }
}

// What never played, and the end of what is not a station, are not tried
// again: one request, and the decode thread ends.
TEST_F(ReconnectingStreamTest, WhatNeverPlayedOrEndedIsNotTriedAgain) {
    const int before = decodeThreads();
    HttpTestServer::Route empty = station(0, false, 0);
    HttpTestServer::Route noise = station(0, false, 0);
    noise.body = std::string(20000, '\x5a');
    noise.closeAfter = noise.body.size();
    HttpTestServer::Route file;  // a file served without a length, no ICY
    file.behaviour = HttpTestServer::Behaviour::CloseMidway;
    file.body = mp3Bytes;
    file.closeAfter = mp3Bytes.size();
    const struct {
        const char* path;
        HttpTestServer::Route route;
        bool fails;
    } cases[] = {{"/empty", empty, true}, {"/noise", noise, true}, {"/file", file, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SyncLog log;
        const HSTREAM h = play(c.path, c.route, log);
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(eventually([&] { return BASS_ChannelIsActive(h) == BASS_ACTIVE_STOPPED; }, std::chrono::seconds(20)));
        EXPECT_EQ(HALYARD_ChannelGetFailure(h) != HALYARD_FAILURE_NONE, c.fails);
        if (!c.fails) {
            EXPECT_GT(seconds(h), 2.5);  // the whole file
        }
        // A failed one's thread ended; an attempt would have kept it
        // waiting. (An ended one's waits for a seek, as a file's does.)
        if (c.fails) {
            EXPECT_TRUE(eventually([&] { return decodeThreads() <= before; }, std::chrono::seconds(5)));
        }
        // One request (an answer whose content is not the type it names is
        // asked for once more, as part of its opening).
        EXPECT_EQ(server.requests(c.path), c.fails ? 2 : 1);
        EXPECT_EQ(log.seen().find('R'), std::string::npos);
        BASS_StreamFree(h);
    }
}

// With reconnecting off, a closed station ends as before, and a stall
// fails with its reason at once.
TEST_F(ReconnectingStreamTest, WithReconnectingOffADropEndsOrFailsAtOnce) {
    ASSERT_TRUE(BASS_SetConfig(HALYARD_CONFIG_RECONNECT, 0));
    for (const bool stall : {false, true}) {
        SCOPED_TRACE(stall ? "stall" : "closed");
        const std::string path = stall ? "/off-stall" : "/off-closed";
        SyncLog log;
        const HSTREAM h = play(path, station(mp3Bytes.size() / 4, stall), log);
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(eventually([&] { return BASS_ChannelIsActive(h) == BASS_ACTIVE_STOPPED; }, std::chrono::seconds(25)));
        EXPECT_EQ(HALYARD_ChannelGetFailure(h), stall ? HALYARD_FAILURE_STALLED : HALYARD_FAILURE_NONE);
        EXPECT_EQ(server.requests(path), 1);
        EXPECT_EQ(log.seen().find('R'), std::string::npos);
        BASS_StreamFree(h);
    }
}

// A free while the attempts wait (4 s before the fourth) ends the decode
// thread at once, and no attempt follows.
TEST_F(ReconnectingStreamTest, AFreeDuringTheBackOffEndsTheAttemptsAtOnce) {
    ASSERT_TRUE(BASS_SetConfig(HALYARD_CONFIG_RECONNECT, 60000));
    const int before = decodeThreads();
    SyncLog log;
    const HSTREAM h = play("/away", station(mp3Bytes.size() / 4), log);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(eventually([&] { return log.seen() == "R"; }));
    // Three attempts (0.5, 1 and 2 s apart) have failed: the next waits 4 s.
    ASSERT_TRUE(eventually([&] { return server.requests("/away") >= 4; }));
    EXPECT_GE(decodeThreads(), 1);
    const auto freed = Clock::now();
    ASSERT_TRUE(BASS_StreamFree(h));
    EXPECT_TRUE(eventually([&] { return decodeThreads() <= before; }, std::chrono::seconds(2)));
    EXPECT_LT(Clock::now() - freed, std::chrono::seconds(3));
    EXPECT_EQ(server.requests("/away"), 4);
    EXPECT_EQ(log.seen(), "R");  // no failure: it was freed
}

}  // namespace
