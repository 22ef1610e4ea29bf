// The player's gapless advance through a real PulseAudio server: a
// continuous sine cut into two FLAC, WAV, MP3 or AAC halves, played in a row
// and recorded from the sink's monitor, has no silence and (lossless halves)
// no step the sine does not make where the one half gives way to the other.
#include "player/QMPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/output/recording.h"
#include "tests/support/fixtures.h"
#include "tests/support/main_queue.h"
#include "tests/support/sine_halves.h"

namespace halyard::test {
namespace {

// Recordings hold only what this process plays.
::testing::Environment* const kSink = ::testing::AddGlobalTestEnvironment(new PrivateSinkEnvironment);

using namespace std::chrono_literals;

struct JoinCase {
    const char* name;
    const char* extension;
    bool lossless;
};

class GaplessPulse : public ::testing::TestWithParam<JoinCase> {};

TEST_P(GaplessPulse, TheJoinHasNoSilenceAndNoStep) {
    const JoinCase& c = GetParam();
    SineHalves halves;
    ASSERT_TRUE(makeSineHalves(std::string("pulse-") + c.name, c.extension, &halves, 3.0));
    ScopedEnv output("HALYARD_AUDIO_OUTPUT", "pulse");
    Recorder recorder;
    ASSERT_TRUE(recorder.start());
    MainQueue queue;
    {
        QMPlayer player([&queue](std::function<void()> work) { queue.post(std::move(work)); });
        ASSERT_STREQ(HALYARD_OutputName(), "pulse");
        player.queueAcrossWrap = false;
        player.setVolume(1.0f);
        auto playlist = std::make_unique<QMPlaylist>();
        playlist->addEntry(halves.first);
        playlist->addEntry(halves.second);
        player.setPlaylist(std::move(playlist));
        ASSERT_TRUE(queue.runUntil([&] { return player.playlist->currentIndex == 1; }, 20s));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (BASS_ChannelIsActive(player.stream->handle) != BASS_ACTIVE_STOPPED &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);  // the server's latency
    }
    const std::vector<float> recorded = recorder.stop();
    const Span span = loudSpan(recorded, 0.02f);
    ASSERT_GT(span.size(), halves.totalFrames - 4410);
    const std::vector<float> mono = channel(recorded, 0);
    // The sine passes 0.02 in its third frame; the join is where the first
    // half's frames end, give or take those few.
    const std::size_t join = span.begin + halves.firstFrames;
    const JoinMeasure m = measureJoin(mono, join - 2205, join + 2205, halves);
    if (c.lossless) {
        EXPECT_LT(m.quietFrames, 2u);
        EXPECT_EQ(m.jumpFrames, 0u) << "largest step " << m.maxStep << ", the sine's " << halves.sineStep();
    } else {
        EXPECT_LE(m.quietFrames, 44u);  // 1 ms
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, GaplessPulse,
                         ::testing::Values(JoinCase{"flac", "flac", true}, JoinCase{"wav", "wav", true},
                                           JoinCase{"mp3", "mp3", false}, JoinCase{"aac", "m4a", false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace halyard::test
