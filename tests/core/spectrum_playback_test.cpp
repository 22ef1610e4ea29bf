// Band levels of a stream playing through the real audio library (null
// output): a sine raises its own band, silence shows 2, a pause shows 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/QMStream.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

class SpectrumPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    }
    static void TearDownTestSuite() { BASS_Free(); }
};

struct SineCase {
    double freq;
    int band;
};

class SpectrumSine : public SpectrumPlayback, public ::testing::WithParamInterface<SineCase> {};

TEST_P(SpectrumSine, APlayingSineRaisesItsOwnBandAboveTheOthers) {
    const std::string path =
        scratchPath("sine" + std::to_string(static_cast<int>(GetParam().freq)) + ".flac");
    ASSERT_TRUE(makeTone(path, 3.0, GetParam().freq));
    QMStream stream;
    stream.open(path);
    ASSERT_NE(stream.handle, 0u);
    std::this_thread::sleep_for(250ms);  // a full transform of heard audio
    for (int i = 0; i < 10; ++i) {
        const QMSpectrumBands levels = stream.getSpectrumBands();
        const auto own = static_cast<std::size_t>(GetParam().band);
        // makeTone's sine peaks at 1/16 of full scale: a magnitude of 0.05
        // to 0.0625 in its bin (Hann window, by where the frequency falls),
        // level 12 to 15.
        EXPECT_GE(levels[own], 11) << "call " << i;
        EXPECT_LE(levels[own], 16) << "call " << i;
        for (std::size_t b = 0; b < levels.size(); ++b) {
            if (b == own) continue;
            EXPECT_GE(levels[b], 2) << "band " << b << ", call " << i;
            EXPECT_LE(levels[b], 3) << "band " << b << ", call " << i;
        }
        std::this_thread::sleep_for(50ms);
    }
}

// Band 2 is 129 to 215 Hz, band 4 0.60 to 1.38 kHz, band 6 3.32 to 7.80 kHz.
INSTANTIATE_TEST_SUITE_P(Cases, SpectrumSine,
                         ::testing::Values(SineCase{172.0, 2}, SineCase{1000.0, 4}, SineCase{5000.0, 6},
                                           SineCase{12000.0, 7}));

TEST_F(SpectrumPlayback, SilenceShowsTwoAndAPausedStreamOne) {
    const std::string path = scratchPath("silence.wav");
    ASSERT_TRUE(makeTone(path, 3.0, 0.0));
    QMStream stream;
    stream.open(path);
    std::this_thread::sleep_for(200ms);
    QMSpectrumBands twos;
    twos.fill(2);
    EXPECT_EQ(stream.getSpectrumBands(), twos);
    stream.pause();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(BASS_ChannelIsActive(stream.handle), BASS_ACTIVE_PAUSED);
    QMSpectrumBands ones;
    ones.fill(1);
    EXPECT_EQ(stream.getSpectrumBands(), ones);
    EXPECT_EQ(stream.spectrumBands, ones);
}

}  // namespace
