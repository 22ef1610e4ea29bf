// AlsaOutput through alsa-lib for real, without sound hardware: ALSA's
// PulseAudio plugin (the PCM "pulse", package libasound2-plugins) carries
// what it writes into the test server's null sink, where it is recorded.
#include "audio/output/AlsaOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tests/audio/output/recording.h"

namespace halyard::audio {
namespace {

// Recordings hold only what this process plays.
::testing::Environment* const kSink = ::testing::AddGlobalTestEnvironment(new test::PrivateSinkEnvironment);

using test::ScopedEnv;

class AlsaOutputTest : public test::PulseServerTest {};

class AlsaOutputFormatTest : public AlsaOutputTest, public ::testing::WithParamInterface<test::ToneFormat> {};

TEST_P(AlsaOutputFormatTest, PlaysToneThroughThePulsePcm) {
    const test::ToneFormat fc = GetParam();
    ScopedEnv device("HALYARD_ALSA_DEVICE", "pulse");
    auto out = makeAlsaOutput();
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->name(), "alsa");
    test::TonePlayback played;
    ASSERT_NO_FATAL_FAILURE(test::playTone(*out, fc, &played));

    test::expectClockRate(played.samples, fc.rate, 0.3);
    const test::ClockSample& last = played.samples.back();
    double latency = static_cast<double>(last.rendered - last.played) / fc.rate;
    EXPECT_GT(latency, 0.005) << "framesPlayed counts frames still buffered";
    EXPECT_LT(latency, 0.5);

    test::expectToneRecorded(played, fc, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Formats, AlsaOutputFormatTest, ::testing::ValuesIn(test::kToneFormats));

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
    auto out = makeAlsaOutput();
    test::expectOpenFailsPromptly(*out, {c.rate, c.channels}, c.what);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlsaOutputOpenFailureTest,
                         ::testing::Values(OpenFailure{"no such PCM", "halyard_no_such_pcm", 44100, 2},
                                           OpenFailure{"no such card", "hw:97,0", 44100, 2},
                                           OpenFailure{"rate 0", "pulse", 0, 2},
                                           OpenFailure{"no channels", "pulse", 44100, 0}));

// The PCM's server dies mid-play and comes back a second later (ALSA's
// pulse plugin: a device that goes and returns, as an unplugged USB card
// plugged in again). The writer may need up to a couple of seconds to tell
// a dead device from a slow one.
TEST_F(AlsaOutputTest, FollowsADeviceThatComesBack) {
    ScopedEnv device("HALYARD_ALSA_DEVICE", "pulse");
    test::expectFollowsServerRestart("alsa-returns", makeAlsaOutput, 0.5);
}

}  // namespace
}  // namespace halyard::audio
