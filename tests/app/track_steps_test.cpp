// Previous and next in the window over the real player and the null output
// (paced in real time): however far into a track, and whether the track was
// joined gaplessly to the one before it and has its follower queued, the key
// in the table, the button and the menu item step to the neighbouring entry
// and start it from its beginning.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDImageButton.h"
#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistView.h"
#include "controls/CustomWindow.h"
#include "player/QMPlayer.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

constexpr double kTrackSeconds = 8.0;  // its last 5 s (the queue's lead) begin at 3 s

class TrackSteps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (int i = 0; i < 3; ++i) {
            tracks_.push_back(scratchPath("step" + std::to_string(i) + ".mp3"));
            ASSERT_TRUE(makeTaggedTone(tracks_.back(), kTrackSeconds, "Step " + std::to_string(i), "Artist",
                                       "Album", 300.0 + 150.0 * i));
        }
    }
    void SetUp() override {
        app_ = launchShowing(tracks_);
        ASSERT_TRUE(app_);
    }
    void TearDown() override { app_.reset(); }

    QMPlayer& player() { return *app_->player(); }
    ZDPlaylistView& table() { return *app_->playlistController()->playlistView(); }

    // Entry 1 playing `seconds` into it, started as the end of entry 0 let
    // it in (joined at the frame after entry 0's last one).
    void secondTrackAt(double seconds) {
        app_->playlistController()->doubleClick(0);
        ASSERT_TRUE(waitFor([&] { return player().isPlaying(); }, 3s));
        player().seek(kTrackSeconds - 0.4);
        ASSERT_TRUE(waitFor([&] { return player().queuedStream() != nullptr; }, 3s));
        const QMStream* joined = player().queuedStream();
        ASSERT_TRUE(waitFor(
            [&] {
                return player().stream.get() == joined && player().playlist->currentIndex == 1 &&
                       player().stream->position() >= seconds;
            },
            std::chrono::milliseconds(static_cast<int>((seconds + 3.0) * 1000))));
    }

    static std::vector<std::string> tracks_;
    std::unique_ptr<ZDAppDelegate> app_;
};
std::vector<std::string> TrackSteps::tracks_;

TEST_F(TrackSteps, PreviousStepsBackFromAnywhereInATrackByKeyButtonAndMenu) {
    const std::function<void()> key = [&] {
        // Where the keyboard is at start: the table.
        table().setFocus();
        QTest::keyClick(&table(), Qt::Key_Left, Qt::ControlModifier);
    };
    const std::function<void()> button = [&] {
        QTest::mouseClick(app_->playerController()->views().previousButton, Qt::LeftButton);
    };
    const std::function<void()> menu = [&] { app_->actions().previous->trigger(); };
    const struct {
        double seconds;
        const char* way;
        const std::function<void()>& press;
    } presses[] = {{0.3, "key", key},   {2.0, "key", key},  {3.0, "button", button}, {4.0, "menu", menu},
                   {5.0, "key", key},   {6.0, "key", key},  {6.0, "button", button}, {6.5, "menu", menu}};
    for (const auto& p : presses) {
        SCOPED_TRACE(std::to_string(p.seconds) + " s in, " + p.way);
        secondTrackAt(p.seconds);
        app_->performSlowUpdate();
        ASSERT_EQ(app_->playerController()->views().info1View->text(), QStringLiteral("Step 1"));
        p.press();
        EXPECT_EQ(player().playlist->currentIndex, 0);
        ASSERT_TRUE(player().stream);
        EXPECT_EQ(player().stream->title, "Step 0");
        EXPECT_LT(player().stream->position(), 1.0);
        app_->performSlowUpdate();
        EXPECT_EQ(app_->playerController()->views().info1View->text(), QStringLiteral("Step 0"));
    }
}

TEST_F(TrackSteps, NextStepsOnFromAJoinedTrackWithItsFollowerQueued) {
    secondTrackAt(4.0);  // in its last seconds: entry 2 is queued behind it
    ASSERT_TRUE(waitFor([&] { return player().queuedStream() != nullptr; }, 3s));
    table().setFocus();
    QTest::keyClick(&table(), Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(player().playlist->currentIndex, 2);
    EXPECT_EQ(player().stream->title, "Step 2");
    EXPECT_LT(player().stream->position(), 1.0);
}

}  // namespace
