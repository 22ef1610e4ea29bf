// The player over the real audio library into the null output (paced in
// real time): what a listener would hear of advancing, pausing and
// restarting. One player for the whole process, as in the application.
#include "player/QMPlayer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/http_test_server.h"
#include "tests/support/slow_resolver.h"
#include "tests/support/main_queue.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

class Playback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        queue_ = new MainQueue;
        player_ = new QMPlayer([](std::function<void()> work) { queue_->post(std::move(work)); });
        for (int i = 0; i < 3; ++i) {
            shortTracks_.push_back(scratchPath("short" + std::to_string(i) + ".wav"));
            ASSERT_TRUE(makeTone(shortTracks_.back(), 0.3, 330.0 * (i + 1)));
        }
        longTrack_ = scratchPath("long.flac");
        ASSERT_TRUE(makeTone(longTrack_, 4.0, 440.0));
    }
    static void TearDownTestSuite() {
        delete player_;
        delete queue_;
    }
    void SetUp() override {
        player_->setPlaylist(std::make_unique<QMPlaylist>());
        player_->setVolume(0.5f);
    }

    static std::unique_ptr<QMPlaylist> playlistOf(const std::vector<std::string>& sources) {
        auto playlist = std::make_unique<QMPlaylist>();
        for (const auto& s : sources) playlist->addEntry(s);
        return playlist;
    }
    static DWORD state() { return BASS_ChannelIsActive(player_->stream->handle); }

    static MainQueue* queue_;
    static QMPlayer* player_;
    static std::vector<std::string> shortTracks_;
    static std::string longTrack_;
};
MainQueue* Playback::queue_ = nullptr;
QMPlayer* Playback::player_ = nullptr;
std::vector<std::string> Playback::shortTracks_;
std::string Playback::longTrack_;

TEST_F(Playback, AThreeEntryPlaylistAdvancesByItselfAndWrapsToTheFirst) {
    (void)player_->takeSongChanged();
    player_->setPlaylist(playlistOf(shortTracks_));
    std::vector<std::int32_t> started;
    ASSERT_TRUE(queue_->runUntil(
        [&] {
            if (player_->takeSongChanged()) started.push_back(player_->playlist->currentIndex);
            return started.size() >= 5;
        },
        6s));
    EXPECT_EQ(started, (std::vector<std::int32_t>{0, 1, 2, 0, 1}));
    EXPECT_TRUE(player_->isPlaying());
}

TEST_F(Playback, PauseThenPlayWithinTheFadeKeepsPlayingAtThePlayersVolume) {
    player_->setVolume(0.7f);
    player_->setPlaylist(playlistOf({longTrack_}));
    queue_->runFor(200ms);
    player_->pause();
    EXPECT_FALSE(player_->isPlaying());  // fading
    queue_->runFor(100ms);
    player_->play();
    queue_->runFor(600ms);  // well past the end of the 300 ms fade
    EXPECT_EQ(state(), BASS_ACTIVE_PLAYING);
    EXPECT_TRUE(player_->isPlaying());
    float volume = -1.0f;
    ASSERT_TRUE(BASS_ChannelGetAttribute(player_->stream->handle, BASS_ATTRIB_VOL, &volume));
    EXPECT_FLOAT_EQ(volume, 0.7f);
    const double before = player_->stream->position();
    queue_->runFor(300ms);
    EXPECT_GT(player_->stream->position(), before + 0.15);  // still moving
}

TEST_F(Playback, PauseStopsAfterTheFadeAndPlayResumesWhereItStopped) {
    player_->setPlaylist(playlistOf({longTrack_}));
    queue_->runFor(300ms);
    player_->pause();
    queue_->runFor(500ms);
    EXPECT_EQ(state(), BASS_ACTIVE_PAUSED);
    const double pausedAt = player_->stream->position();
    EXPECT_GT(pausedAt, 0.4);
    queue_->runFor(300ms);
    EXPECT_NEAR(player_->stream->position(), pausedAt, 0.01);  // not moving
    player_->play();
    queue_->runFor(300ms);
    EXPECT_TRUE(player_->isPlaying());
    EXPECT_GT(player_->stream->position(), pausedAt + 0.15);
    EXPECT_LT(player_->stream->position(), pausedAt + 0.6);
}

TEST_F(Playback, NextAndPreviousAfterClearingRestartTheLoadedTrack) {
    player_->setPlaylist(playlistOf({longTrack_, shortTracks_[0]}));
    const HSTREAM handle = player_->stream->handle;
    queue_->runFor(700ms);
    player_->clearPlaylist();
    EXPECT_GT(player_->stream->position(), 0.5);
    player_->next();
    EXPECT_EQ(player_->stream->handle, handle);
    EXPECT_LT(player_->stream->position(), 0.1);
    queue_->runFor(500ms);
    EXPECT_GT(player_->stream->position(), 0.3);
    player_->previous();
    EXPECT_LT(player_->stream->position(), 0.1);
    queue_->runFor(200ms);
    EXPECT_TRUE(player_->isPlaying());
    EXPECT_EQ(player_->stream->handle, handle);
}

// After clearing, the track ends and stays at its beginning; played again,
// its next end is followed as well.
TEST_F(Playback, ATrackPlayedAgainAfterClearingStopsAtItsBeginningEachTime) {
    player_->setPlaylist(playlistOf({shortTracks_[1]}));
    player_->clearPlaylist();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(queue_->runUntil([] { return state() == BASS_ACTIVE_STOPPED; }, 3s)) << round;
        queue_->runFor(100ms);  // the posted end runs
        EXPECT_FALSE(player_->isPlaying()) << round;
        EXPECT_LT(player_->stream->position(), 0.01) << round;  // rewound
        player_->play();
        EXPECT_TRUE(player_->isPlaying()) << round;
    }
}

// Sources the library cannot play become streams that do not play, at
// once; the user's next goes on to the one after.
TEST_F(Playback, SourcesThatCannotBePlayedNeitherHangNorStopTheNextTrack) {
    const std::string fifo = scratchPath("pipe.mp3");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = scratchPath("empty.flac");
    ASSERT_TRUE(writeFile(empty, ""));
    const std::string text = scratchPath("notes.mp3");
    ASSERT_TRUE(writeFile(text, "not audio\n"));
    const std::string whole = readFile(longTrack_);
    const std::string cut = scratchPath("cut.flac");
    ASSERT_TRUE(writeFile(cut, whole.substr(0, 100)));
    const std::vector<std::string> bad = {"/nonexistent/a.mp3", scratchDir(), fifo, empty, text, cut,
                                          "noextension"};

    std::vector<std::string> sources = bad;
    sources.push_back(longTrack_);
    player_->setPlaylist(playlistOf(sources));
    // A bad source may also give a stream that ends at once, and so move on
    // by itself; either way the good track is reached.
    const auto good = static_cast<std::int32_t>(bad.size());
    for (std::size_t step = 0; step < 2 * bad.size() && player_->playlist->currentIndex != good; ++step) {
        const std::string& source = player_->playlist->currentEntry()->source;
        const auto start = std::chrono::steady_clock::now();
        queue_->runFor(150ms);
        if (player_->playlist->currentIndex == good) break;
        EXPECT_FALSE(player_->isPlaying()) << source;
        player_->next();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << source;
    }
    queue_->runFor(200ms);
    EXPECT_TRUE(player_->isPlaying());
    EXPECT_EQ(player_->playlist->currentIndex, good);
}

// An address that fails keeps the player where it is, with the reason on
// its stream; the user's next goes on from it.
TEST_F(Playback, AStreamThatFailsStaysTheCurrentEntryAndTellsWhy) {
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    player_->setPlaylist(playlistOf({server.url("/missing.mp3"), longTrack_}));
    ASSERT_TRUE(player_->takeSongChanged());
    ASSERT_TRUE(queue_->runUntil([] { return player_->stream->failure() != QMStreamFailure::None; }, 10s));
    EXPECT_EQ(player_->stream->failure(), QMStreamFailure::NotFound);
    queue_->runFor(300ms);
    EXPECT_EQ(player_->playlist->currentIndex, 0);
    EXPECT_FALSE(player_->isPlaying());
    EXPECT_FALSE(player_->takeSongChanged());
    player_->next();
    EXPECT_EQ(player_->stream->failure(), QMStreamFailure::None);
    queue_->runFor(200ms);
    EXPECT_TRUE(player_->isPlaying());
}

// Stop pauses at once and rewinds: nothing moves until play, which starts
// the track from its beginning at the player's volume, also when the stop
// came during a pause's fade (whose end must not pause it again) and when
// the track that follows had been queued already.
TEST_F(Playback, StopRewindsAtOnceAndPlayStartsFromTheBeginning) {
    for (const bool duringFade : {false, true}) {
        SCOPED_TRACE(duringFade ? "during the fade of a pause" : "while playing");
        player_->setVolume(0.6f);
        player_->setPlaylist(playlistOf({longTrack_, shortTracks_[0]}));
        const HSTREAM handle = player_->stream->handle;
        ASSERT_TRUE(queue_->runUntil([&] { return player_->stream->position() > 0.5; }, 5s));
        // A four-second track is in its last seconds from the start.
        ASSERT_TRUE(queue_->runUntil([&] { return player_->queuedStream() != nullptr; }, 5s));
        if (duringFade) player_->pause();
        player_->stop();
        EXPECT_EQ(player_->queuedStream(), nullptr);
        EXPECT_FALSE(player_->isPlaying());
        EXPECT_EQ(state(), BASS_ACTIVE_PAUSED);
        queue_->runFor(500ms);  // past the end of any fade
        EXPECT_EQ(state(), BASS_ACTIVE_PAUSED);
        EXPECT_LT(player_->stream->position(), 0.01);
        EXPECT_EQ(player_->stream->handle, handle);
        player_->play();
        ASSERT_TRUE(queue_->runUntil([&] { return player_->stream->position() > 0.2; }, 5s));
        EXPECT_TRUE(player_->isPlaying());
        EXPECT_LT(player_->stream->position(), 1.0);
        EXPECT_EQ(player_->stream->handle, handle);
        float volume = -1.0f;
        ASSERT_TRUE(BASS_ChannelGetAttribute(player_->stream->handle, BASS_ATTRIB_VOL, &volume));
        EXPECT_FLOAT_EQ(volume, 0.6f);
    }
}

// Next does not wait for an address whose host name is still being
// resolved: the track after it plays at once.
TEST_F(Playback, NextDoesNotWaitForAHostNameBeingResolved) {
    namespace resolver = halyard::test::slow_resolver;
    resolver::reset();
    const int started = resolver::started();
    player_->setPlaylist(playlistOf({std::string("http://") + resolver::kHost + "/live.mp3", longTrack_}));
    ASSERT_TRUE(queue_->runUntil([&] { return resolver::started() > started; }, 5s));
    EXPECT_FALSE(player_->isPlaying());
    const auto start = std::chrono::steady_clock::now();
    player_->next();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);  // the resolver holds on for 30 s
    queue_->runFor(200ms);
    EXPECT_TRUE(player_->isPlaying());
    EXPECT_EQ(player_->playlist->currentIndex, 1);
    resolver::answer();  // lets the abandoned thread end
}

}  // namespace
