// PulseOutput against a real PulseAudio server: what it plays is recorded
// from the null sink's monitor and measured.
#include "audio/output/PulseOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "tests/audio/output/recording.h"
#include "tests/support/fixtures.h"

namespace halyard::audio {
namespace {

// Recordings hold only what this process plays.
::testing::Environment* const kSink = ::testing::AddGlobalTestEnvironment(new test::PrivateSinkEnvironment);

using test::ScopedEnv;
using test::SineSource;

class PulseOutputTest : public test::PulseServerTest {};

class PulseOutputFormatTest : public PulseOutputTest, public ::testing::WithParamInterface<test::ToneFormat> {};

// Mean of rendered - played from `fromSeconds` on, in seconds at `rate`:
// the latency framesPlayed subtracts.
double meanLatency(const std::vector<test::ClockSample>& samples, int rate, double fromSeconds) {
    double sum = 0.0;
    int count = 0;
    for (const test::ClockSample& s : samples)
        if (s.t >= fromSeconds) {
            sum += static_cast<double>(s.rendered - s.played) / rate;
            ++count;
        }
    return count > 0 ? sum / count : 0.0;
}

// The tone comes out at its own pitch and level on both channels (the server
// converts the rate and up-mixes mono), framesPlayed follows the real-time
// clock, and the frames heard match what was recorded.
TEST_P(PulseOutputFormatTest, PlaysToneAtRequestedFormat) {
    const test::ToneFormat fc = GetParam();
    auto out = makePulseOutput();
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->name(), "pulse");
    test::TonePlayback played;
    ASSERT_NO_FATAL_FAILURE(test::playTone(*out, fc, &played));

    test::expectClockRate(played.samples, fc.rate, 0.3);
    // Latency is subtracted, and modest.
    double latency = meanLatency(played.samples, fc.rate, 0.3);
    EXPECT_GT(latency, 0.005) << "framesPlayed counts frames still in the server's buffer";
    EXPECT_LT(latency, 0.4);

    test::expectToneRecorded(played, fc, 0.08);
}

INSTANTIATE_TEST_SUITE_P(Formats, PulseOutputFormatTest, ::testing::ValuesIn(test::kToneFormats));

struct OpenFailure {
    const char* what;
    const char* server;  // PULSE_SERVER for the attempt; null: the test server
    int rate;
    int channels;
};

class PulseOutputOpenFailureTest : public PulseOutputTest, public ::testing::WithParamInterface<OpenFailure> {};

// open fails at once, starts nothing and never calls render; close after it
// is harmless.
TEST_P(PulseOutputOpenFailureTest, FailsPromptly) {
    const OpenFailure c = GetParam();
    std::unique_ptr<ScopedEnv> env;
    if (c.server != nullptr) env = std::make_unique<ScopedEnv>("PULSE_SERVER", c.server);
    auto out = makePulseOutput();
    test::expectOpenFailsPromptly(*out, {c.rate, c.channels}, c.what);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseOutputOpenFailureTest,
    ::testing::Values(OpenFailure{"no server at the socket", "unix:/nonexistent/halyard/pulse/native", 44100, 2},
                      OpenFailure{"nothing listens on the port", "tcp:127.0.0.1:1", 44100, 2},
                      OpenFailure{"rate 0", nullptr, 0, 2}, OpenFailure{"no channels", nullptr, 44100, 0},
                      OpenFailure{"too many channels", nullptr, 44100, 1000}));

// Open, close, open again on the same object; a second open while open is
// refused; close is idempotent.
TEST_F(PulseOutputTest, ReopensAfterClose) {
    auto out = makePulseOutput();
    out->close();  // never opened
    for (int round = 0; round < 2; ++round) {
        SineSource src(440.0, 0.5f, 44100);
        ASSERT_TRUE(out->open({44100, 2}, &src)) << "round " << round;
        SineSource other(220.0, 0.5f, 44100);
        EXPECT_FALSE(out->open({44100, 2}, &other));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_GT(out->framesPlayed(), 4410u) << "round " << round;
        EXPECT_LE(out->framesPlayed(), src.rendered());
        out->close();
        out->close();
        EXPECT_EQ(other.rendered(), 0u);
    }
}

// The output thread wakes once per request of the server (tens of
// milliseconds apart); a position read between two of them is still the
// one heard then: framesPlayed never goes back and never leaps ahead of the
// time that passed between two readings.
TEST_F(PulseOutputTest, FramesPlayedRunsBetweenTheServersRequests) {
    constexpr int kRate = 44100;
    auto out = makePulseOutput();
    SineSource src(440.0, 0.5f, kRate);
    ASSERT_TRUE(out->open({kRate, 2}, &src));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    using Clock = std::chrono::steady_clock;
    std::uint64_t before = out->framesPlayed();
    Clock::time_point at = Clock::now();
    const std::uint64_t first = before;
    const Clock::time_point start = at;
    int moved = 0;
    for (int i = 0; i < 300; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::uint64_t now = out->framesPlayed();
        const Clock::time_point t = Clock::now();
        ASSERT_GE(now, before) << "went back";
        // Allowing 10 ms for the server's corrections of its clock.
        const double passed = std::chrono::duration<double>(t - at).count();
        EXPECT_LE(static_cast<double>(now - before) / kRate, passed + 0.010) << "leapt at reading " << i;
        if (now > before) ++moved;
        before = now;
        at = t;
    }
    const double passed = std::chrono::duration<double>(at - start).count();
    EXPECT_NEAR(static_cast<double>(before - first) / kRate, passed, 0.05);
    EXPECT_GT(moved, 150) << "it moves at most once per request";
    out->close();
}

// A rising sweep whose pitch tells the frame it was rendered for, 300 Hz
// at frame 0 and 200 Hz higher every second, rendered from the frame
// rewind() names (as a channel goes back to the frames the device dropped):
// the pitch heard says which frame of the source was heard.
class SweepSource : public RenderSource {
public:
    static constexpr int kRate = 44100;
    void render(float* out, std::size_t frames) override {
        std::uint64_t n = next_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < frames; ++i, ++n) {
            const double t = static_cast<double>(n) / kRate;
            const double phase = 2.0 * std::numbers::pi * (300.0 * t + 100.0 * t * t);
            out[2 * i] = out[2 * i + 1] = static_cast<float>(0.5 * std::sin(phase));
        }
        next_.store(n, std::memory_order_release);
    }
    void rewind(std::uint64_t frame) override { next_.store(frame, std::memory_order_release); }
    std::uint64_t next() const { return next_.load(std::memory_order_acquire); }
    // The source time (s) of a recorded pitch.
    static double secondsAtPitch(double hz) { return (hz - 300.0) / 200.0; }

private:
    std::atomic<std::uint64_t> next_{0};
};

// The source time heard at `frame` of `stereo`, from the pitch of the 40 ms
// that follow it (`after`) or precede it.
double heardAt(const std::vector<float>& stereo, std::size_t frame, bool after = true) {
    constexpr std::size_t kWindow = 1764;
    const std::vector<float> mono = test::channel(stereo, 0);
    const std::size_t begin = after ? frame : frame - std::min(frame, kWindow);
    const std::size_t end = std::min(mono.size(), begin + kWindow);
    // The pitch is the mean over the window, that of its middle.
    const double middle = SweepSource::secondsAtPitch(test::toneFrequency(mono, begin, end));
    return middle + (after ? -0.5 : 0.5) * static_cast<double>(end - begin) / SweepSource::kRate;
}

// Waits up to `seconds` for `done`, polling every 10 ms.
template <typename Done>
bool waitFor(double seconds, Done done) {
    const auto until = test::Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (test::Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Records the server at PULSE_SERVER from now until sound has been there
// for `playSeconds` (or `deadline` passed without sound). `soundAt`: seconds
// from `since` to the first sound (an upper bound: the recorder's first
// frame is taken as the moment it was connected).
struct Heard {
    std::vector<float> recorded;
    test::Span loud;
    double soundAt = 1e9;
};
Heard recordUntilSound(test::Clock::time_point since, double deadline, double playSeconds) {
    Heard heard;
    test::Recorder recorder;
    if (!recorder.start()) return heard;
    const double connectedAt = test::secondsSince(since);
    waitFor(deadline + playSeconds, [&] { return static_cast<double>(recorder.framesSoFar()) > (deadline + playSeconds) * 44100; });
    heard.recorded = recorder.stop();
    heard.loud = test::loudSpan(heard.recorded, 0.1f);
    if (heard.loud.size() > 0) heard.soundAt = connectedAt + static_cast<double>(heard.loud.begin) / 44100.0;
    return heard;
}

// The server dies mid-play and another starts on its socket a second later:
// meanwhile the clock holds where the sink stopped, close would not wait, and
// once the server is back (within 2 s of its start) the sound goes on from
// the frame the sink stopped at: not from the start, not skipped ahead by
// the time the server was away, not a burst of what was queued.
TEST_F(PulseOutputTest, FollowsTheServerThroughARestart) {
    test::PrivatePulseServer server;
    ASSERT_TRUE(server.start("restarts"));
    ScopedEnv env("PULSE_SERVER", server.address().c_str());
    ScopedEnv sink("PULSE_SINK", "nullsink");
    SweepSource src;
    auto out = makePulseOutput();
    ASSERT_TRUE(out->open({SweepSource::kRate, 2}, &src));
    test::Recorder before;
    ASSERT_TRUE(before.start());
    ASSERT_TRUE(waitFor(5.0, [&] { return out->framesPlayed() > 3u * SweepSource::kRate / 2; }));
    server.kill();
    const std::vector<float> first = before.stop();
    const test::Span firstLoud = test::loudSpan(first, 0.1f);
    ASSERT_GT(firstLoud.size(), 44100u);
    const double stoppedAt = heardAt(first, firstLoud.end, false);
    ASSERT_GT(stoppedAt, 1.0);

    // Away: the clock holds (once the output has seen the loss).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t held = out->framesPlayed();
    EXPECT_NEAR(static_cast<double>(held) / SweepSource::kRate, stoppedAt, 0.15);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(out->framesPlayed(), held) << "the clock ran on without a server";

    ASSERT_TRUE(server.start("restarts"));
    const auto backAt = test::Clock::now();
    const Heard after = recordUntilSound(backAt, 2.0, 1.0);
    ASSERT_GT(after.loud.size(), 0u) << "no sound from the new server";
    EXPECT_LT(after.soundAt, 2.0) << "sound came back late";
    const double resumedAt = heardAt(after.recorded, after.loud.begin);
    EXPECT_NEAR(resumedAt, stoppedAt, 0.08) << "went on from " << resumedAt << " s, stopped at " << stoppedAt;
    // At real time from there: 0.5 s of sound later, 0.5 s further on.
    ASSERT_GT(after.loud.size(), 30000u);
    EXPECT_NEAR(heardAt(after.recorded, after.loud.begin + 22050) - resumedAt, 0.5, 0.04);
    EXPECT_GT(out->framesPlayed(), held);

    const auto closing = test::Clock::now();
    out->close();
    EXPECT_LT(test::secondsSince(closing), 1.0);
}

// No server when the output opens: it opens all the same and keeps time as
// the null output does (the source is consumed at real time), and plays
// through a server that comes later from the frame reached then.
TEST_F(PulseOutputTest, OpensAwaitingAServerAndPlaysThroughOneThatComes) {
    test::PrivatePulseServer server;
    const std::string address = "unix:" + test::scratchPath("pulse-comes-late") + "/native";
    ScopedEnv env("PULSE_SERVER", address.c_str());
    ScopedEnv sink("PULSE_SINK", "nullsink");
    SweepSource src;
    auto out = makePulseOutput();
    EXPECT_FALSE(out->open({SweepSource::kRate, 2}, &src)) << "no server: open fails";
    const auto opened = test::Clock::now();
    ASSERT_TRUE(out->openAwaitingDevice({SweepSource::kRate, 2}, &src));
    EXPECT_LT(test::secondsSince(opened), 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const double paced = static_cast<double>(out->framesPlayed()) / SweepSource::kRate;
    EXPECT_NEAR(paced, test::secondsSince(opened), 0.15) << "keeps time without a server";
    EXPECT_LE(out->framesPlayed(), src.next() + 4096);

    ASSERT_TRUE(server.start("comes-late"));
    ASSERT_EQ(server.address(), address);
    const auto cameAt = test::Clock::now();
    const double clockAtCome = static_cast<double>(out->framesPlayed()) / SweepSource::kRate;
    const Heard heard = recordUntilSound(cameAt, 2.0, 1.0);
    ASSERT_GT(heard.loud.size(), 0u) << "no sound from the server that came";
    EXPECT_LT(heard.soundAt, 2.0);
    // From the frame the clock had reached, not from the start.
    const double resumedAt = heardAt(heard.recorded, heard.loud.begin);
    EXPECT_GE(resumedAt, clockAtCome - 0.1);
    EXPECT_LE(resumedAt, clockAtCome + heard.soundAt + 0.1);
    out->close();
}

}  // namespace
}  // namespace halyard::audio
