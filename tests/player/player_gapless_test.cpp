// The player's gapless advance over the real audio library: a continuous sine
// cut into two files of each format, played in a row into the WAV output,
// comes out as the one sine (no silent frame, no step the sine does not make,
// exactly its frames: encoder delay and padding trimmed), the WAV output
// paced in real time as a device is, so that the player queues the second
// half while the first plays as it would on a device; and the
// song-changed flag, raised once per change of track when the new track
// starts being heard (the null output, paced in real time).
#include "player/QMPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/main_queue.h"
#include "tests/support/sine_halves.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

std::unique_ptr<QMPlaylist> playlistOf(const std::vector<std::string>& sources) {
    auto playlist = std::make_unique<QMPlaylist>();
    for (const auto& s : sources) playlist->addEntry(s);
    return playlist;
}

struct JoinCase {
    const char* name;
    const char* extension;
    int secondRate;
    bool lossless;
    std::size_t tolerance;  // frames the join may move (an AAC edit list's rounding)
};

class GaplessWav : public ::testing::TestWithParam<JoinCase> {};

// The two halves played by a player into a WAV file, up to the end of the
// second (no further: the first would follow). The recording, in mono.
std::vector<float> playInARow(const SineHalves& halves, const std::string& wav, int* changes) {
    ::setenv("HALYARD_AUDIO_OUTPUT", ("wav-realtime:" + wav).c_str(), 1);
    MainQueue queue;
    {
        QMPlayer player([&queue](std::function<void()> work) { queue.post(std::move(work)); });
        player.queueAcrossWrap = false;
        player.setVolume(1.0f);
        player.setPlaylist(playlistOf({halves.first, halves.second}));
        *changes = player.takeSongChanged() ? 1 : 0;
        EXPECT_TRUE(queue.runUntil(
            [&] {
                if (player.takeSongChanged()) ++*changes;
                return player.playlist->currentIndex == 1;
            },
            30s));
        // Its end, without running the advance that would follow it.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (BASS_ChannelIsActive(player.stream->handle) != BASS_ACTIVE_STOPPED &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
    }  // the library is closed, the file finished
    const std::vector<float> stereo = decodeWithFfmpeg(wav, 44100, 2);
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = stereo[2 * i];
    return mono;
}

TEST_P(GaplessWav, TheTwoHalvesPlayAsTheOneSine) {
    const JoinCase& c = GetParam();
    SineHalves halves;
    // Halves of a second and a half: the second is queued at once, the first
    // being within the lead time from its start.
    ASSERT_TRUE(makeSineHalves(std::string("wav-") + c.name, c.extension, &halves, 3.0, c.secondRate));
    int changes = 0;
    const std::vector<float> mono = playInARow(halves, scratchPath(std::string("joined-") + c.name + ".wav"), &changes);
    EXPECT_EQ(changes, 2);
    ASSERT_GE(mono.size(), halves.totalFrames);

    // Exactly the sine's frames, from the file's first frame on: no delay
    // or padding of an encoder, no frame twice, none missing.
    const double quiet = 0.02 * halves.amplitude;
    std::size_t last = mono.size();
    while (last > 0 && std::fabs(mono[last - 1]) < quiet) --last;
    if (c.secondRate == 44100) {
        EXPECT_EQ(last, halves.totalFrames);
    } else {
        EXPECT_NEAR(static_cast<double>(last), static_cast<double>(halves.totalFrames), 1.0);  // resampled
    }
    const std::size_t join = halves.firstFrames;
    const JoinMeasure whole = measureJoin(mono, 0, halves.totalFrames, halves);
    const JoinMeasure atJoin = measureJoin(mono, join - 2205, join + 2205, halves);
    if (c.lossless) {
        // No silent frame, no step larger than the sine's own.
        EXPECT_LT(whole.quietFrames, 2u);
        EXPECT_LE(atJoin.maxStep, halves.sineStep() * 1.001 + 1e-6);
        EXPECT_EQ(whole.jumpFrames, 0u);
    } else {
        // A lossy codec does not rebuild a hard cut exactly (its own decoder
        // shows the same steps there), but leaves no silence.
        EXPECT_LE(whole.quietFrames, 44u);  // 1 ms
    }
    if (c.secondRate == 44100) {
        // Sample for sample the halves as ffmpeg decodes them, which trims
        // the encoders' delay as the files say (and their padding but for
        // AAC's at the end, which ends here where the edit list says): the
        // first from the first frame on, the second right after it. An edit
        // list tells its length in milliseconds: an AAC half may end up to
        // 1 ms late, and the other then that much sooner.
        const std::size_t slack = c.tolerance;
        const std::size_t lengths[] = {halves.firstFrames, halves.totalFrames - halves.firstFrames};
        std::vector<float> want[2];
        for (int k = 0; k < 2; ++k) {
            const std::vector<float> stereo = decodeWithFfmpeg(k == 0 ? halves.first : halves.second, 44100, 2);
            ASSERT_GE(stereo.size() / 2, lengths[k]);
            for (std::size_t i = 0; i < lengths[k]; ++i) want[k].push_back(stereo[2 * i]);
        }
        auto mismatches = [&](const std::vector<float>& part, std::size_t at, std::size_t count) {
            std::size_t bad = 0;
            for (std::size_t i = 0; i < count; ++i)
                bad += at + i >= mono.size() || std::fabs(mono[at + i] - part[i]) > 1e-6f ? 1 : 0;
            return bad;
        };
        EXPECT_EQ(mismatches(want[0], 0, lengths[0]), 0u);
        long found = -1;
        for (std::size_t at = halves.firstFrames; at <= halves.firstFrames + slack && found < 0; ++at)
            if (mismatches(want[1], at, lengths[1] - slack) == 0) found = static_cast<long>(at - halves.firstFrames);
        EXPECT_GE(found, 0) << "the second half is not where the first ends";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, GaplessWav,
                         ::testing::Values(JoinCase{"flac", "flac", 44100, true, 0},
                                           JoinCase{"wav", "wav", 44100, true, 0},
                                           JoinCase{"mp3", "mp3", 44100, false, 0},
                                           JoinCase{"aac", "m4a", 44100, false, 44},
                                           // Resampled into the same continuous output.
                                           JoinCase{"flac48k", "flac", 48000, true, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

// Real time: each change of track raises the flag once, when the new track is
// being heard; its position then is within one output block of its start,
// and the track before it has been heard to its end.
TEST(GaplessTiming, TheSongChangedFlagRisesOncePerTrackWhenItStartsBeingHeard) {
    ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    std::vector<std::string> tracks;
    for (int i = 0; i < 3; ++i) {
        tracks.push_back(scratchPath("timed" + std::to_string(i) + ".flac"));
        ASSERT_TRUE(makeTone(tracks.back(), 0.8, 330.0 + 110.0 * i));
    }
    MainQueue queue;
    QMPlayer player([&queue](std::function<void()> work) { queue.post(std::move(work)); });
    player.setPlaylist(playlistOf(tracks));
    ASSERT_TRUE(player.takeSongChanged());

    struct Change {
        std::int32_t index;
        double position;
        double previousPosition;
        double previousLength;
        bool wasQueued;
    };
    std::vector<Change> changes;
    const QMStream* previous = player.stream.get();
    double previousPosition = 0.0;
    double previousLength = player.stream->length();
    const QMStream* queued = nullptr;
    ASSERT_TRUE(queue.runUntil(
        [&] {
            if (player.takeSongChanged()) {
                changes.push_back(Change{player.playlist->currentIndex, player.stream->position(),
                                         previousPosition, previousLength, player.stream.get() == queued});
                previous = player.stream.get();
                previousLength = player.stream->length();
            } else if (player.stream.get() == previous) {
                previousPosition = player.stream->position();
            }
            if (player.queuedStream() != nullptr) queued = player.queuedStream();
            return changes.size() >= 4;
        },
        15s));
    constexpr double kBlock = 4096.0 / 44100.0;
    const std::int32_t order[] = {1, 2, 0, 1};
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i].index, order[i]);
        EXPECT_TRUE(changes[i].wasQueued);  // joined, not opened at the end
        EXPECT_LE(changes[i].position, kBlock);
        // The track before was heard to its end (as far as the last look saw).
        EXPECT_GT(changes[i].previousPosition, changes[i].previousLength - 0.1);
    }
    // No second flag for the same change.
    queue.runFor(100ms);
    EXPECT_FALSE(player.takeSongChanged());
}

}  // namespace
