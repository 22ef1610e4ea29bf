// The stream's request for its band levels (fake library: exact calls).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/QMStream.h"
#include "tests/support/FakeAudioLibrary.h"

namespace {

namespace fake = halyard::fake;
using ::testing::ElementsAre;

QMSpectrumBands all(std::int32_t v) {
    QMSpectrumBands b;
    b.fill(v);
    return b;
}

class StreamBands : public ::testing::Test {
protected:
    // The fake's state is shared by the whole process, so it is reset before the stream opens.
    // Clearing the calls afterwards drops those made by open(), and the tests can then compare the
    // complete call list.
    void SetUp() override {
        fake::reset();
        stream.open("/m/a.mp3");
        fake::clearCalls();
    }
    QMStream stream;
};

TEST_F(StreamBands, APlayingStreamAsksForTheFftAndStoresTheLevels) {
    // Magnitude 2 falls in band 1 and magnitude 100 in band 6; the silent bands stay at 2. The
    // scale is not linear: 1.0 gives 25, yet 0.04 already gives 11, where a linear scale would
    // give about 3.
    std::vector<float> magnitudes(512, 0.0f);
    magnitudes[2] = 0.04f;
    magnitudes[100] = 1.0f;
    fake::setSpectrum(magnitudes);
    const QMSpectrumBands expected{2, 11, 2, 2, 2, 2, 25, 2};
    EXPECT_EQ(stream.getSpectrumBands(), expected);
    EXPECT_EQ(stream.spectrumBands, expected);
    const std::string h = std::to_string(stream.handle);
    EXPECT_THAT(fake::calls(),
                ElementsAre("ChannelIsActive(" + h + ")", "ChannelGetData(" + h + ",0x80000002)"));
}

TEST_F(StreamBands, AStreamThatIsNotPlayingShowsOnesWithoutAskingForData) {
    for (DWORD state : {BASS_ACTIVE_PAUSED, BASS_ACTIVE_STALLED, BASS_ACTIVE_STOPPED}) {
        fake::setActive(stream.handle, state);
        // The nines make sure the ones were written by this call and not left from the previous
        // state.
        stream.spectrumBands = all(9);
        fake::clearCalls();
        EXPECT_EQ(stream.getSpectrumBands(), all(1)) << state;
        EXPECT_EQ(stream.spectrumBands, all(1)) << state;
        EXPECT_THAT(fake::calls(), ElementsAre("ChannelIsActive(" + std::to_string(stream.handle) + ")"));
    }
}

TEST_F(StreamBands, AFailedRequestShowsSilenceNotWhatTheStackHeld) {
    std::vector<float> loud(512, 1.0f);
    fake::setSpectrum(loud);
    EXPECT_EQ(stream.getSpectrumBands(), all(25));  // fills the stack with loud data
    // The stream still counts as playing, so a failed request gives the twos of silence, not the
    // ones of a stopped stream.
    fake::setGetDataFails(true);
    EXPECT_EQ(stream.getSpectrumBands(), all(2));
}

}  // namespace
