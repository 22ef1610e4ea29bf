// AlsaOutput through alsa-lib for real, without sound hardware: ALSA's
// PulseAudio plugin (the PCM "pulse", package libasound2-plugins) carries
// what it writes into the test server's null sink, where it is recorded.
#include "audio/output/AlsaOutput.h"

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

class AlsaOutputTest : public ::testing::Test {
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

class AlsaOutputFormatTest : public AlsaOutputTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(AlsaOutputFormatTest, PlaysToneThroughThePulsePcm) {
    const FormatCase fc = GetParam();
    ScopedEnv device("HALYARD_ALSA_DEVICE", "pulse");
    Recorder rec;
    ASSERT_TRUE(rec.start());
    SineSource src(fc.freq, 0.5f, fc.rate, fc.channels);
    auto out = makeAlsaOutput();
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->name(), "alsa");
    ASSERT_TRUE(out->open({fc.rate, fc.channels}, &src));
    auto samples = poll(*out, src, 1.5);
    std::uint64_t playedAtClose = out->framesPlayed();
    out->close();
    std::uint64_t renderedAtClose = src.rendered();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(src.rendered(), renderedAtClose) << "render called after close";
    std::vector<float> recorded = rec.stop();

    std::uint64_t prev = 0;
    for (const Sample& s : samples) {
        EXPECT_GE(s.played, prev) << "framesPlayed went back at t=" << s.t;
        EXPECT_LE(s.played, s.rendered) << "more frames heard than rendered at t=" << s.t;
        prev = s.played;
    }
    const Sample* a = nullptr;
    for (const Sample& s : samples)
        if (s.t >= 0.3) {
            a = &s;
            break;
        }
    ASSERT_NE(a, nullptr);
    const Sample& b = samples.back();
    double measured = static_cast<double>(b.played - a->played) / (b.t - a->t);
    // Real time, or slower where the server ran dry on a loaded machine
    // (nothing is heard then; the recorded sound is compared below).
    EXPECT_LT(measured, fc.rate * 1.1) << "framesPlayed runs ahead of real time";
    EXPECT_GT(measured, fc.rate * 0.5) << "framesPlayed does not advance at real time";
    double latency = static_cast<double>(b.rendered - b.played) / fc.rate;
    EXPECT_GT(latency, 0.005) << "framesPlayed counts frames still buffered";
    EXPECT_LT(latency, 0.5);

    test::Span span = test::loudSpan(recorded);
    ASSERT_GT(span.size(), 44100u) << "less than a second of the tone was recorded";
    auto left = test::channel(recorded, 0);
    auto right = test::channel(recorded, 1);
    EXPECT_NEAR(static_cast<double>(test::soundFrames(left, span.begin, span.end)) / 44100.0,
                static_cast<double>(playedAtClose) / fc.rate, 0.1)
        << "framesPlayed is not what was heard";
    std::size_t bgn = span.begin + 2205;
    std::size_t end = span.end - 2205;
    EXPECT_NEAR(test::medianFrequency(left, bgn, end), fc.freq, fc.freq * 0.002);
    EXPECT_NEAR(test::medianFrequency(right, bgn, end), fc.freq, fc.freq * 0.002);
    EXPECT_NEAR(test::medianAmplitude(left, bgn, end), 0.5, 0.02);
    EXPECT_NEAR(test::medianAmplitude(right, bgn, end), 0.5, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Formats, AlsaOutputFormatTest,
                         ::testing::Values(FormatCase{44100, 2, 440.0}, FormatCase{48000, 2, 1000.0},
                                           FormatCase{22050, 1, 300.0}));

struct OpenFailure {
    const char* what;
    const char* device;
    int rate;
    int channels;
};

class AlsaOutputOpenFailureTest : public AlsaOutputTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(AlsaOutputOpenFailureTest, FailsPromptly) {
    const OpenFailure c = GetParam();
    ScopedEnv device("HALYARD_ALSA_DEVICE", c.device);
    SineSource src(440.0, 0.5f, 44100);
    auto out = makeAlsaOutput();
    auto start = Clock::now();
    EXPECT_FALSE(out->open({c.rate, c.channels}, &src)) << c.what;
    EXPECT_LT(secondsSince(start), 2.0) << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(src.rendered(), 0u) << c.what;
    out->close();
    out->close();
}

INSTANTIATE_TEST_SUITE_P(Cases, AlsaOutputOpenFailureTest,
                         ::testing::Values(OpenFailure{"no such PCM", "halyard_no_such_pcm", 44100, 2},
                                           OpenFailure{"no such card", "hw:97,0", 44100, 2},
                                           OpenFailure{"rate 0", "pulse", 0, 2},
                                           OpenFailure{"no channels", "pulse", 44100, 0}));

// The PCM's server dies mid-play: the writer loop neither crashes nor spins
// nor hangs; it goes on at real time pace and close returns promptly.
TEST_F(AlsaOutputTest, DeviceFailingKeepsRealTimePace) {
    test::PrivatePulseServer server;
    ASSERT_TRUE(server.start("alsa-dies"));
    ScopedEnv env("PULSE_SERVER", server.address().c_str());
    ScopedEnv sink("PULSE_SINK", "nullsink");
    ScopedEnv device("HALYARD_ALSA_DEVICE", "pulse");
    SineSource src(440.0, 0.5f, 44100);
    auto out = makeAlsaOutput();
    ASSERT_TRUE(out->open({44100, 2}, &src));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_GT(out->framesPlayed(), 0u);
    server.kill();
    // The writer may need up to a couple of seconds to tell a dead device
    // from a slow one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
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
    EXPECT_NEAR(static_cast<double>(b.rendered - a.rendered) / (b.t - a.t), 44100.0, 44100.0 * 0.15);
    EXPECT_NEAR(static_cast<double>(b.played - a.played) / (b.t - a.t), 44100.0, 44100.0 * 0.15);
    auto start = Clock::now();
    out->close();
    EXPECT_LT(secondsSince(start), 1.0);
}

}  // namespace
}  // namespace halyard::audio
