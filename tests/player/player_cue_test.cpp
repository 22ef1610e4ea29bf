// QMPlayer::cueCurrent over the real audio library into the WAV output: the
// current entry is made ready at a position and nothing is heard until
// play(), which starts it there, sample for sample, at the player's volume.
#include "player/QMPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/main_queue.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

constexpr int kRate = 44100;

// Six seconds of a rising tone: no stretch of it looks like another, so a
// recording's first frames tell where in the file it began.
const std::string& chirp() {
    static const std::string path = [] {
        const std::string file = scratchPath("chirp.flac");
        const int status = runProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "aevalsrc=exprs=0.5*sin(2*PI*(200*t+40*t*t)):s=44100:d=6", "-ac", "2",
                                       file});
        return status == 0 ? file : std::string();
    }();
    return path;
}

// Left channel of interleaved stereo.
std::vector<float> left(const std::vector<float>& stereo) {
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = stereo[2 * i];
    return mono;
}

class Cue : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(chirp().empty()); }

    // A player into the WAV file `name`, for the duration of `body`.
    std::vector<float> withPlayer(const std::string& name, const std::function<void(QMPlayer&, MainQueue&)>& body) {
        const std::string wav = scratchPath(name);
        ::setenv("HALYARD_AUDIO_OUTPUT", ("wav-realtime:" + wav).c_str(), 1);
        {
            MainQueue queue;
            QMPlayer player([&queue](std::function<void()> work) { queue.post(std::move(work)); });
            body(player, queue);
        }
        return left(decodeWithFfmpeg(wav, kRate, 2));
    }
};

TEST_F(Cue, NothingIsHeardUntilPlayWhichStartsAtThePositionAtThePlayersVolume) {
    const std::vector<float> source = left(decodeWithFfmpeg(chirp(), kRate, 2));
    ASSERT_GT(source.size(), 5u * kRate);
    const std::vector<float> heard = withPlayer("cued.wav", [](QMPlayer& player, MainQueue& queue) {
        player.setVolume(0.5f);
        for (int i = 0; i < 3; ++i) player.playlist->addEntry(chirp());
        player.playlist->select(2);
        (void)player.takeSongChanged();
        player.cueCurrent(2.5);
        ASSERT_TRUE(player.stream);
        EXPECT_TRUE(player.takeSongChanged());
        EXPECT_TRUE(player.stream->cued());
        EXPECT_EQ(player.playlist->currentIndex, 2);
        EXPECT_TRUE(player.playlist->entryAt(2).active);
        // Held there: not playing, not moving.
        EXPECT_FALSE(queue.runUntil([&] { return player.isPlaying(); }, 400ms));
        EXPECT_NEAR(player.stream->position(), 2.5, 1e-6);
        EXPECT_NEAR(player.stream->length(), 6.0, 0.01);

        player.play();
        EXPECT_TRUE(player.isPlaying());
        EXPECT_FALSE(player.stream->cued());
        EXPECT_TRUE(queue.runUntil([&] { return player.stream->position() >= 3.7; }, 10s));
    });
    // What was heard is the chirp from 2.5 s on, at half its level.
    std::size_t resumed = 0;
    while (resumed < heard.size() && heard[resumed] == 0.0f) ++resumed;
    ASSERT_LT(resumed + kRate, heard.size());
    // (The tone may cross zero right at 2.5 s: its zero frames are not
    // told from the silence before.)
    std::size_t at = static_cast<std::size_t>(2.5 * kRate);
    while (source[at] == 0.0f) ++at;
    double worst = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kRate); ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(heard[resumed + i]) - 0.5 * source[at + i]));
    }
    EXPECT_LT(worst, 1e-4) << "the recording does not begin at 2.5 s of the file";
}

TEST_F(Cue, APositionBeyondTheEndStartsTheTrackFromItsBeginning) {
    const std::vector<float> source = left(decodeWithFfmpeg(chirp(), kRate, 2));
    const std::vector<float> heard = withPlayer("beyond.wav", [](QMPlayer& player, MainQueue& queue) {
        player.setVolume(1.0f);
        player.clearPlaylist();
        player.playlist->addEntry(chirp());
        player.cueCurrent(60.0);
        ASSERT_TRUE(player.stream);
        EXPECT_EQ(player.stream->position(), 0.0);
        player.play();
        EXPECT_TRUE(queue.runUntil([&] { return player.stream->position() >= 1.0; }, 10s));
    });
    ASSERT_GT(heard.size(), static_cast<std::size_t>(kRate));
    double worst = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kRate / 2); ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(heard[i]) - source[i]));
    }
    EXPECT_LT(worst, 1e-4);
}

TEST_F(Cue, AnInternetStreamIsOnlyMadeCurrentAndAnEmptyPlaylistCuesNothing) {
    const std::vector<float> heard = withPlayer("nothing.wav", [](QMPlayer& player, MainQueue&) {
        (void)player.takeSongChanged();
        player.cueCurrent(10.0);
        EXPECT_FALSE(player.stream);
        EXPECT_FALSE(player.takeSongChanged());

        // An address no server answers: opening it would show at once as a
        // failure; it is not opened at all.
        auto playlist = std::make_unique<QMPlaylist>();
        playlist->addEntry(chirp());
        playlist->addEntry("http://127.0.0.1:9/radio.mp3");
        player.clearPlaylist();
        player.playlist->addEntries(std::move(playlist->entries));
        player.playlist->currentIndex = 1;
        player.cueCurrent(10.0);
        EXPECT_FALSE(player.stream);
        EXPECT_FALSE(player.takeSongChanged());
        EXPECT_EQ(player.playlist->currentIndex, 1);
        EXPECT_TRUE(player.playlist->entryAt(1).active);
        EXPECT_FALSE(player.playlist->entryAt(0).active);
    });
    for (float sample : heard) ASSERT_EQ(sample, 0.0f);
}

}  // namespace
