// PulseOutput against a real PulseAudio server: what it plays is recorded
// from the null sink's monitor and measured.
#include "audio/output/PulseOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "tests/audio/output/recording.h"
#include "tests/support/eventually.h"
#include "tests/support/fixtures.h"

namespace halyard::audio {
namespace {

// Recordings hold only what this process plays.
::testing::Environment* const kSink = ::testing::AddGlobalTestEnvironment(new test::PrivateSinkEnvironment);

using namespace std::chrono_literals;
using test::eventually;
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

// The server dies mid-play and another starts on its socket a second later.
TEST_F(PulseOutputTest, FollowsTheServerThroughARestart) {
    test::expectFollowsServerRestart("restarts", makePulseOutput, 0.5);
}

// No server when the output opens: it opens all the same and keeps time as
// the null output does (the source is consumed at real time), and plays
// through a server that comes later from the frame reached then.
TEST_F(PulseOutputTest, OpensAwaitingAServerAndPlaysThroughOneThatComes) {
    test::PrivatePulseServer server;
    const std::string address = "unix:" + test::scratchPath("pulse-comes-late") + "/native";
    ScopedEnv env("PULSE_SERVER", address.c_str());
    ScopedEnv sink("PULSE_SINK", "nullsink");
    test::SweepSource src;
    auto out = makePulseOutput();
    EXPECT_FALSE(out->open({test::SweepSource::kRate, 2}, &src)) << "no server: open fails";
    const auto opened = test::Clock::now();
    ASSERT_TRUE(out->openAwaitingDevice({test::SweepSource::kRate, 2}, &src));
    EXPECT_LT(test::secondsSince(opened), 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const double paced = static_cast<double>(out->framesPlayed()) / test::SweepSource::kRate;
    EXPECT_NEAR(paced, test::secondsSince(opened), 0.15) << "keeps time without a server";
    EXPECT_LE(out->framesPlayed(), src.next() + 4096);
    // Nothing plays: the clock stops (within a pacing slice), as the null
    // output's does, and runs again once something plays.
    src.setIdle(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::uint64_t idleAt = out->framesPlayed();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(out->framesPlayed(), idleAt) << "paced on while nothing played";
    src.setIdle(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(out->framesPlayed(), idleAt + 4410);

    ASSERT_TRUE(server.start("comes-late"));
    ASSERT_EQ(server.address(), address);
    const auto cameAt = test::Clock::now();
    const double clockAtCome = static_cast<double>(out->framesPlayed()) / test::SweepSource::kRate;
    const test::Heard heard = test::recordUntilSound(cameAt, 2.0, 1.0);
    ASSERT_GT(heard.loud.size(), 0u) << "no sound from the server that came";
    EXPECT_LT(heard.soundAt, 2.0);
    // From the frame the clock had reached, not from the start.
    const double resumedAt = test::heardAt(heard.recorded, heard.loud.begin);
    EXPECT_GE(resumedAt, clockAtCome - 0.1);
    EXPECT_LE(resumedAt, clockAtCome + heard.soundAt + 0.1);
    out->close();
}

// A source that waits (a channel connecting or opening) until go(), then
// gives a sine from its first frame; it follows the output's rewinds, so
// that the sine is rendered again from the frame an output drops back to.
class WaitThenSine : public RenderSource {
public:
    static constexpr int kRate = 44100;
    static constexpr double kFreq = 440.0;

    void go() {
        go_.store(true, std::memory_order_release);
        signal().raise();
    }
    Demand demand() override { return go_.load(std::memory_order_acquire) ? Demand::Play : Demand::Waiting; }
    void render(float* out, std::size_t frames) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool playing = go_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < frames; ++i) {
            float v = 0.0f;
            if (playing) {
                if (!firstSine_) firstSine_ = rendered_ + i;
                const auto n = static_cast<double>(rendered_ + i - *firstSine_);
                v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * kFreq * n / kRate));
            }
            out[2 * i] = v;
            out[2 * i + 1] = v;
        }
        rendered_ += frames;
    }
    void rewind(std::uint64_t frame) override {
        std::lock_guard<std::mutex> lock(mutex_);
        rendered_ = std::min(rendered_, frame);
        if (firstSine_ && *firstSine_ >= rendered_) firstSine_.reset();
    }
    // The output frame the sine starts at, once rendered.
    std::optional<std::uint64_t> firstSine() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return firstSine_;
    }
    std::uint64_t rendered() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return rendered_;
    }

private:
    std::atomic<bool> go_{false};
    mutable std::mutex mutex_;
    std::uint64_t rendered_ = 0;
    std::optional<std::uint64_t> firstSine_;
};

// The silence written while a start waited for its first frames is not
// heard before them: they are queued behind no more than what the server
// had already taken (far less than the three 60 ms pieces of silence kept
// ahead while waiting), and the sine then plays whole, at its pitch, its
// first frame after the silence.
TEST_F(PulseOutputTest, TheFirstFramesOfAStartAreNotQueuedBehindItsSilence) {
    test::Recorder recorder;
    ASSERT_TRUE(recorder.start());
    auto out = makePulseOutput();
    WaitThenSine src;
    ASSERT_TRUE(out->open({WaitThenSine::kRate, 2}, &src));
    // Waiting, the output keeps silence ahead of its clock.
    ASSERT_TRUE(eventually([&] { return out->framesPlayed() > 4410; }, 5s)) << "the clock does not run";
    const std::uint64_t silenceAhead = src.rendered() - out->framesPlayed();
    const std::uint64_t playedAtGo = out->framesPlayed();
    src.go();
    ASSERT_TRUE(eventually([&] { return src.firstSine().has_value(); }, 5s));
    const std::uint64_t queuedBehind = *src.firstSine() - std::min(*src.firstSine(), playedAtGo);
    std::printf("silence ahead while waiting %.1f ms; first frames queued behind %.1f ms\n",
                1000.0 * static_cast<double>(silenceAhead) / WaitThenSine::kRate,
                1000.0 * static_cast<double>(queuedBehind) / WaitThenSine::kRate);
    EXPECT_GE(silenceAhead, 2646u) << "no silence was kept ahead: nothing to drop";
    EXPECT_LT(queuedBehind, silenceAhead);
    EXPECT_LT(queuedBehind, 2646u) << "behind a 60 ms piece of silence or more";
    std::this_thread::sleep_for(500ms);
    out->close();

    const std::vector<float> recorded = recorder.stop();
    const test::Span loud = test::loudSpan(recorded);
    ASSERT_GT(loud.size(), 0.3 * WaitThenSine::kRate) << "the sine was not heard";
    const std::vector<float> left = test::channel(recorded, 0);
    EXPECT_NEAR(test::medianFrequency(left, loud.begin, loud.end), WaitThenSine::kFreq, 2.0);
    EXPECT_NEAR(test::medianAmplitude(left, loud.begin, loud.end), 0.5, 0.05);
}

}  // namespace
}  // namespace halyard::audio
