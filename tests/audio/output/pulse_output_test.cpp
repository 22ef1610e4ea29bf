// PulseOutput against a real PulseAudio server: what it plays is recorded
// from the null sink's monitor and measured.
#include "audio/output/PulseOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/audio/output/recording.h"

namespace halyard::audio {
namespace {

// Recordings hold only what this process plays.
::testing::Environment* const kSink = ::testing::AddGlobalTestEnvironment(new test::PrivateSinkEnvironment);

using Clock = std::chrono::steady_clock;
using test::Recorder;
using test::ScopedEnv;
using test::SineSource;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Sample {
    double t;
    std::uint64_t played;
    std::uint64_t rendered;
};

// Polls framesPlayed (then the source's count, so played <= rendered must
// hold for each pair) every 20 ms for `seconds`.
std::vector<Sample> poll(const Output& out, const SineSource& src, double seconds) {
    std::vector<Sample> samples;
    auto start = Clock::now();
    while (secondsSince(start) < seconds) {
        Sample s;
        s.played = out.framesPlayed();
        s.rendered = src.rendered();
        s.t = secondsSince(start);
        samples.push_back(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return samples;
}

void expectClockSane(const std::vector<Sample>& samples, int rate, double fromSeconds) {
    ASSERT_GE(samples.size(), 10u);
    std::uint64_t prev = 0;
    double latencySum = 0.0;
    int latencyCount = 0;
    for (const Sample& s : samples) {
        EXPECT_GE(s.played, prev) << "framesPlayed went back at t=" << s.t;
        EXPECT_LE(s.played, s.rendered) << "more frames heard than rendered at t=" << s.t;
        prev = s.played;
        if (s.t >= fromSeconds) {
            latencySum += static_cast<double>(s.rendered - s.played) / rate;
            ++latencyCount;
        }
    }
    // The rate of the playback clock once the stream runs.
    const Sample* a = nullptr;
    for (const Sample& s : samples)
        if (s.t >= fromSeconds) {
            a = &s;
            break;
        }
    ASSERT_NE(a, nullptr);
    const Sample& b = samples.back();
    ASSERT_GT(b.t - a->t, 0.5);
    double measured = static_cast<double>(b.played - a->played) / (b.t - a->t);
    // Real time, or slower where the server ran dry on a loaded machine
    // (nothing is heard then; the recorded sound is compared below).
    EXPECT_LT(measured, rate * 1.1) << "framesPlayed runs ahead of real time";
    EXPECT_GT(measured, rate * 0.5) << "framesPlayed does not advance at real time";
    // Latency is subtracted, and modest.
    ASSERT_GT(latencyCount, 0);
    double latency = latencySum / latencyCount;
    EXPECT_GT(latency, 0.005) << "framesPlayed counts frames still in the server's buffer";
    EXPECT_LT(latency, 0.4);
}

class PulseOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-test-services.sh";
    }
};

struct FormatCase {
    int rate;
    int channels;
    double freq;
};

class PulseOutputFormatTest : public PulseOutputTest, public ::testing::WithParamInterface<FormatCase> {};

// The tone comes out at its own pitch and level on both channels (the server
// converts the rate and up-mixes mono), framesPlayed follows the real-time
// clock, and the frames heard match what was recorded.
TEST_P(PulseOutputFormatTest, PlaysToneAtRequestedFormat) {
    const FormatCase fc = GetParam();
    Recorder rec;
    ASSERT_TRUE(rec.start());
    SineSource src(fc.freq, 0.5f, fc.rate, fc.channels);
    auto out = makePulseOutput();
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->name(), "pulse");
    ASSERT_TRUE(out->open({fc.rate, fc.channels}, &src));
    auto samples = poll(*out, src, 1.5);
    std::uint64_t playedAtClose = out->framesPlayed();
    out->close();
    std::uint64_t renderedAtClose = src.rendered();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(src.rendered(), renderedAtClose) << "render called after close";
    std::vector<float> recorded = rec.stop();

    expectClockSane(samples, fc.rate, 0.3);

    test::Span span = test::loudSpan(recorded);
    ASSERT_GT(span.size(), 44100u) << "less than a second of the tone was recorded";
    // Frames heard by the time of close, in the recording's 44.1 kHz.
    double heardSeconds = static_cast<double>(playedAtClose) / fc.rate;
    auto left = test::channel(recorded, 0);
    auto right = test::channel(recorded, 1);
    EXPECT_NEAR(static_cast<double>(test::soundFrames(left, span.begin, span.end)) / 44100.0, heardSeconds, 0.08)
        << "framesPlayed is not what was heard";
    // Skip the edges, where the server's resampler settles.
    std::size_t b = span.begin + 2205;
    std::size_t e = span.end - 2205;
    EXPECT_NEAR(test::medianFrequency(left, b, e), fc.freq, fc.freq * 0.002);
    EXPECT_NEAR(test::medianFrequency(right, b, e), fc.freq, fc.freq * 0.002);
    EXPECT_NEAR(test::medianAmplitude(left, b, e), 0.5, 0.02);
    EXPECT_NEAR(test::medianAmplitude(right, b, e), 0.5, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Formats, PulseOutputFormatTest,
                         ::testing::Values(FormatCase{44100, 2, 440.0}, FormatCase{48000, 2, 1000.0},
                                           FormatCase{22050, 1, 300.0}));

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
    SineSource src(440.0, 0.5f, 44100);
    auto out = makePulseOutput();
    auto start = Clock::now();
    EXPECT_FALSE(out->open({c.rate, c.channels}, &src)) << c.what;
    EXPECT_LT(secondsSince(start), 2.0) << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(src.rendered(), 0u) << c.what;
    EXPECT_EQ(out->framesPlayed(), 0u) << c.what;
    out->close();
    out->close();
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

// The server dies mid-play: no crash, no hang; the output goes on consuming
// the source at real time pace with a monotonic clock, and close returns
// promptly.
TEST_F(PulseOutputTest, ServerGoingAwayKeepsRealTimePace) {
    test::PrivatePulseServer server;
    ASSERT_TRUE(server.start("dies"));
    ScopedEnv env("PULSE_SERVER", server.address().c_str());
    ScopedEnv sink("PULSE_SINK", "nullsink");
    SineSource src(440.0, 0.5f, 44100);
    auto out = makePulseOutput();
    ASSERT_TRUE(out->open({44100, 2}, &src));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_GT(out->framesPlayed(), 0u);
    server.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto samples = poll(*out, src, 1.5);
    std::uint64_t prev = 0;
    for (const auto& s : samples) {
        EXPECT_GE(s.played, prev);
        EXPECT_LE(s.played, s.rendered);
        prev = s.played;
    }
    ASSERT_GE(samples.size(), 2u);
    const Sample& a = samples.front();
    const Sample& b = samples.back();
    double renderRate = static_cast<double>(b.rendered - a.rendered) / (b.t - a.t);
    double playRate = static_cast<double>(b.played - a.played) / (b.t - a.t);
    EXPECT_NEAR(renderRate, 44100.0, 44100.0 * 0.15);
    EXPECT_NEAR(playRate, 44100.0, 44100.0 * 0.15);
    auto start = Clock::now();
    out->close();
    EXPECT_LT(secondsSince(start), 1.0);
}

}  // namespace
}  // namespace halyard::audio
