// The window's session kept by ZDSessionKeeper, in the process, over the
// real player into the null output: a change is written by the writer
// thread within a tick and no more than once a second; the quit's save
// holds the position and is on the disk when it returns, and the next start
// makes that track current and ready there; what the user does while the
// session is being read wins over it or lands in it, and nothing is written
// before it has been restored.
#include "app/ZDSessionKeeper.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDPlayerController.h"
#include "app/display_text.h"
#include "player/QMPlayer.h"
#include "storage/QMPlaylistFileQM3.h"
#include "storage/QMSessionFile.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SessionKeeper : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (int i = 0; i < 3; ++i) {
            tones_.push_back(scratchPath("keeper tone " + std::to_string(i) + ".flac"));
            ASSERT_TRUE(makeTaggedTone(tones_.back(), 10.0, "Tone " + std::to_string(i), "Keeper", "Tests",
                                       330.0 * (i + 1)));
        }
    }
    void SetUp() override {
        folder_ = scratchPath(std::string("state-") +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "/halyard";
    }

    // A window that keeps its session in folder_, launched; the loader's
    // requests not yet carried out.
    std::unique_ptr<ZDAppDelegate> launch(bool restorePlaylist) {
        auto app = std::make_unique<ZDAppDelegate>();
        app->keepSession(folder_, restorePlaylist);
        app->applicationDidFinishLaunching();
        app->slowTimer().stop();
        app->fastTimer().stop();
        return app;
    }

    // The sources of the playlist written in folder_, once `done` holds of
    // them (the writer thread has written), or as they are after 5 s while
    // `tick` keeps the slow tick going.
    std::vector<std::string> writtenSources(ZDAppDelegate& app, const std::function<bool(std::size_t)>& done) {
        std::vector<std::string> sources;
        waitFor(
            [&] {
                app.performSlowUpdate();
                std::unique_ptr<QMPlaylist> read;
                if (QMSessionFile::readPlaylist(folder_, read) != QMSessionFile::Outcome::ok) return false;
                sources = sourcesOf(*read);
                return done(sources.size());
            },
            5s);
        return sources;
    }

    void writeSession(const std::vector<std::string>& sources, std::int32_t current, double position) {
        QMPlaylist playlist;
        playlist.name = "Kept";
        for (const std::string& source : sources) playlist.addEntry(source);
        ASSERT_TRUE(QMSessionFile::writePlaylistText(folder_, QMPlaylistFileQM3::compose(playlist)));
        QMSessionFile::State state;
        state.current = current;
        state.currentSource = sources[static_cast<std::size_t>(current)];
        state.position = position;
        state.volume = 0.25f;
        ASSERT_TRUE(QMSessionFile::writeStateText(folder_, QMSessionFile::composeState(state)));
    }

    static inline std::vector<std::string> tones_;
    std::string folder_;
};

TEST_F(SessionKeeper, AChangeIsWrittenAtTheNextTickAndNotMoreThanOnceASecond) {
    auto app = launch(true);
    ASSERT_TRUE(settle(*app));
    // Started before the first change, so before the save that hands it
    // over: the next save may not come within a second of that one. (Timed
    // from when the first file was seen, a loaded machine that sees it late
    // would make a second that was kept look shorter.)
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    ASSERT_TRUE(addSources(*app, {tones_[0], tones_[1]}));
    EXPECT_EQ(writtenSources(*app, [](std::size_t n) { return n == 2; }), (std::vector<std::string>{tones_[0], tones_[1]}));

    ASSERT_TRUE(addSources(*app, {tones_[2]}));
    app->performSlowUpdate();
    const std::vector<std::string> third = writtenSources(*app, [](std::size_t n) { return n == 3; });
    EXPECT_EQ(third, tones_);
    EXPECT_GE(sinceFirst.elapsed(), 900) << "written again within a second";
}

TEST_F(SessionKeeper, TheQuitsSaveHoldsThePositionAndTheNextStartCuesTheTrackThere) {
    {
        auto app = launch(false);
        ASSERT_TRUE(settle(*app));
        ASSERT_TRUE(addSources(*app, tones_));
        QMPlayer& player = *app->player();
        player.playlist->select(1);
        player.playCurrent();
        player.seek(4.0);
        app->playerController()->volumeSliderChange(0.3);
        app->playerController()->toggleSpectrumAnalyzer();
        ASSERT_TRUE(waitFor([&] { return player.stream->position() >= 4.0; }, 5s));
        app->sessionKeeper()->saveAtQuit();
        // On the disk when it returns.
        QMSessionFile::State state;
        ASSERT_EQ(QMSessionFile::readState(folder_, state), QMSessionFile::Outcome::ok);
        EXPECT_EQ(state.current, 1);
        EXPECT_EQ(state.currentSource, tones_[1]);
        EXPECT_GE(state.position, 4.0);
        EXPECT_LT(state.position, 6.0);
        EXPECT_FLOAT_EQ(state.volume, 0.3f);
        EXPECT_FALSE(state.analyzer);
    }
    auto app = launch(true);
    ASSERT_TRUE(settle(*app));
    QMPlayer& player = *app->player();
    EXPECT_EQ(sourcesOf(*player.playlist), tones_);
    EXPECT_EQ(player.playlist->currentIndex, 1);
    ASSERT_TRUE(player.stream);
    EXPECT_TRUE(player.stream->cued());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_GE(player.stream->position(), 4.0);
    EXPECT_FLOAT_EQ(player.volume, 0.3f);
    EXPECT_FALSE(app->playerController()->renderSpectrumAnalyzer());
    // Shown as a paused track is: where it stands and how long it is.
    app->performSlowUpdate();
    const ZDPlayerController::Views& views = app->playerController()->views();
    EXPECT_FALSE(views.timeView->isHidden());
    EXPECT_FALSE(views.lengthView->isHidden());
    EXPECT_EQ(views.timeView->text(), timeText(player.stream->position()));
    // Play resumes there.
    app->playerController()->playPause();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_GE(player.stream->position(), 4.0);
}

TEST_F(SessionKeeper, FilesDroppedWhileTheSessionIsReadLandInItAndDoNotPlay) {
    writeSession({tones_[0], tones_[1]}, 1, 3.0);
    auto app = launch(true);
    app->addDroppedSources({tones_[2]});
    ASSERT_TRUE(settle(*app));
    QMPlayer& player = *app->player();
    EXPECT_EQ(sourcesOf(*player.playlist), tones_);
    EXPECT_EQ(player.playlist->currentIndex, 1);
    ASSERT_TRUE(player.stream);
    EXPECT_TRUE(player.stream->cued());
    EXPECT_FLOAT_EQ(player.volume, 0.25f);
}

TEST_F(SessionKeeper, NothingIsWrittenBeforeTheRestoreAndAClearBeforeItWins) {
    writeSession({tones_[0], tones_[1]}, 0, 1.0);
    const std::string playlistBefore = readFile(QMSessionFile::playlistPath(folder_));
    const std::string stateBefore = readFile(QMSessionFile::statePath(folder_));
    {
        // A quit while the session is still being read leaves it as it was.
        auto app = launch(true);
        app->sessionKeeper()->saveAtQuit();
        EXPECT_EQ(readFile(QMSessionFile::playlistPath(folder_)), playlistBefore);
        EXPECT_EQ(readFile(QMSessionFile::statePath(folder_)), stateBefore);
        ASSERT_TRUE(settle(*app));
    }
    // Clearing before it has arrived: the empty playlist is the session.
    auto app = launch(true);
    app->clearPlaylist();
    ASSERT_TRUE(settle(*app));
    EXPECT_EQ(app->player()->playlist->count(), 0);
    EXPECT_FALSE(app->player()->stream);
    EXPECT_TRUE(writtenSources(*app, [](std::size_t n) { return n == 0; }).empty());
}

}  // namespace
