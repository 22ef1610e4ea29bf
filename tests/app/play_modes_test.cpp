// Shuffle, repeat and Play Next in the window over the real player and the
// null output: the player area's toggles, the menu's entries and their keys
// change the player and show its state, the choice is kept for the next
// start; rows queued with Ctrl+Return or the rows' menu show their places
// and play before the rest, and clearing the playlist empties the queue.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDImageButton.h"
#include "app/ZDPlayerController.h"
#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistEntryDelegate.h"
#include "app/ZDPlaylistView.h"
#include "controls/CustomWindow.h"
#include "controls/PlaylistEntryCell.h"
#include "player/QMPlayer.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

constexpr int kRow = ZDPlaylistEntryDelegate::kRowHeight;

class PlayModes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (int i = 0; i < 5; ++i) {
            tracks_.push_back(scratchPath("m" + std::to_string(i) + ".flac"));
            ASSERT_TRUE(makeTaggedTone(tracks_.back(), 20.0, "M" + std::to_string(i), "A", "B", 300.0 + 50.0 * i));
        }
    }
    void SetUp() override {
        app_ = launchShowing(tracks_);
        ASSERT_TRUE(app_);
    }
    void TearDown() override { app_.reset(); }

    QMPlayer& player() { return *app_->player(); }
    const ZDPlayerController::Views& views() { return app_->playerController()->views(); }
    ZDPlaylistView& view() { return *app_->playlistController()->playlistView(); }
    static QString imageOf(const ZDImageButton* button) { return button->image().path(); }
    static QString named(const char* name) { return SvgImage::named(QString::fromLatin1(name)).path(); }

    // What the window shows of shuffle and repeat, and what it keeps.
    void expectShown(bool shuffle, QMRepeatMode repeat, const char* repeatImage) {
        EXPECT_EQ(player().shuffle(), shuffle);
        EXPECT_EQ(player().repeatMode(), repeat);
        EXPECT_EQ(imageOf(views().shuffleButton), named(shuffle ? "btn_img_shuffle_on" : "btn_img_shuffle_off"));
        EXPECT_EQ(views().shuffleButton->toolTip(), ZDPlayerController::shuffleText(shuffle));
        EXPECT_EQ(imageOf(views().repeatButton), named(repeatImage));
        EXPECT_EQ(views().repeatButton->toolTip(), ZDPlayerController::repeatText(repeat));
        EXPECT_EQ(app_->actions().shuffle->isChecked(), shuffle);
        EXPECT_EQ(app_->actions().repeat->text(), ZDPlayerController::repeatText(repeat));
        const QSettings settings;
        EXPECT_EQ(settings.value(QStringLiteral("Playback/Shuffle"), false).toBool(), shuffle);
        EXPECT_EQ(settings.value(QStringLiteral("Playback/Repeat"), QStringLiteral("all")).toString(),
                  QString::fromLatin1(repeatModeName(repeat).data()));
    }

    static std::vector<std::string> tracks_;
    std::unique_ptr<ZDAppDelegate> app_;
};
std::vector<std::string> PlayModes::tracks_;

TEST_F(PlayModes, TogglesMenuAndKeysChangeThePlayerShowItAndKeepIt) {
    expectShown(false, QMRepeatMode::All, "btn_img_repeat_all");
    // Repeat goes all, one, off, all: by its toggle, its key, its menu entry.
    const struct {
        const char* how;
        std::function<void()> step;
        QMRepeatMode mode;
        const char* image;
    } repeats[] = {
        {"toggle", [this] { views().repeatButton->click(); }, QMRepeatMode::One, "btn_img_repeat_one"},
        {"Ctrl+R", [this] { QTest::keyClick(app_->window(), Qt::Key_R, Qt::ControlModifier); },
         QMRepeatMode::Off, "btn_img_repeat_off"},
        {"menu", [this] { app_->actions().repeat->trigger(); }, QMRepeatMode::All, "btn_img_repeat_all"},
        {"toggle again", [this] { views().repeatButton->click(); }, QMRepeatMode::One,
         "btn_img_repeat_one"},
    };
    for (const auto& r : repeats) {
        SCOPED_TRACE(r.how);
        r.step();
        expectShown(false, r.mode, r.image);
    }
    // Shuffle on and off the same three ways.
    const struct {
        const char* how;
        std::function<void()> step;
        bool on;
    } shuffles[] = {
        {"toggle", [this] { views().shuffleButton->click(); }, true},
        {"Ctrl+H", [this] { QTest::keyClick(app_->window(), Qt::Key_H, Qt::ControlModifier); }, false},
        {"menu", [this] { app_->actions().shuffle->trigger(); }, true},
    };
    for (const auto& s : shuffles) {
        SCOPED_TRACE(s.how);
        s.step();
        expectShown(s.on, QMRepeatMode::One, "btn_img_repeat_one");
    }
    EXPECT_TRUE(app_->menu()->actions().contains(app_->actions().shuffle));
    EXPECT_TRUE(app_->menu()->actions().contains(app_->actions().repeat));

    // The next start plays as this one did, and shows it.
    app_.reset();
    app_ = launchWithoutTimers();
    expectShown(true, QMRepeatMode::One, "btn_img_repeat_one");
    // A value in the file that is no mode: all, and said so.
    app_.reset();
    QSettings().setValue(QStringLiteral("Playback/Repeat"), QStringLiteral("twice"));
    QSettings().setValue(QStringLiteral("Playback/Shuffle"), QStringLiteral("maybe"));
    LogCapture log;
    app_ = launchWithoutTimers();
    EXPECT_EQ(player().repeatMode(), QMRepeatMode::All);
    EXPECT_FALSE(player().shuffle());
    EXPECT_TRUE(log.contains(QStringLiteral("Setting Playback/Repeat is not all, one or off; the playlist repeats")))
        << log.messages().join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(
        QStringLiteral("Setting Playback/Shuffle is neither true nor false; the playlist plays in order")));
}

// Rows queued by Ctrl+Return and by the rows' menu: each shows its place
// (a badge under its length), they play before the rest in the order
// queued, the badges follow as the queue empties, and clearing the
// playlist empties it.
TEST_F(PlayModes, QueuedRowsShowTheirPlacesPlayFirstAndClearingEmptiesTheQueue) {
    app_->playlistController()->doubleClick(0);
    ASSERT_TRUE(waitFor([&] { return player().isPlaying(); }, 3s));
    const auto click = [&](int row, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(view().viewport(), Qt::LeftButton, modifiers, QPoint(60, row * kRow + kRow / 2));
    };
    click(3);
    view().setFocus();
    QTest::keyClick(&view(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(player().playlist->currentIndex, 0) << "Ctrl+Return played the row";
    click(1);
    emit view().customContextMenuRequested(QPoint(60, kRow + 10));
    QMenu* menu = app_->rowsMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().contains(app_->playlistController()->playNextAction()));
    menu->hide();
    app_->playlistController()->playNextAction()->trigger();
    EXPECT_EQ(player().queuePlace(&player().playlist->entryAt(3)), 1u);
    EXPECT_EQ(player().queuePlace(&player().playlist->entryAt(1)), 2u);

    // The badges, as the table draws its rows.
    const auto badgeShown = [&](int row) {
        const QImage image = render(*view().viewport());
        PlaylistEntryCell cell;
        cell.queuePlace = 1;
        cell.backgroundColor = ZDPlaylistEntryDelegate::rowColour();
        const QRect rect = view().visualRect(view().model()->index(row, 0));
        const QRectF badge =
            cell.queuePlaceRectForBounds(QRectF(rect.x(), rect.y(), rect.width(), ZDPlaylistEntryDelegate::kCellHeight));
        const QColor left = image.pixelColor(QPointF(badge.left() + 1.5, badge.center().y()).toPoint());
        return left.rgb() == PlaylistEntryCell::textColourBlue().rgb() ||
               left.rgb() == PlaylistEntryCell::activeTextColour().rgb();
    };
    EXPECT_TRUE(badgeShown(3));
    EXPECT_TRUE(badgeShown(1));
    EXPECT_FALSE(badgeShown(2));
    EXPECT_FALSE(badgeShown(0));

    // Next plays the queue first, then the playlist after the last queued.
    app_->actions().next->trigger();
    EXPECT_EQ(player().playlist->currentIndex, 3);
    app_->performSlowUpdate();
    EXPECT_FALSE(badgeShown(3));
    EXPECT_EQ(player().queuePlace(&player().playlist->entryAt(1)), 1u);
    app_->actions().next->trigger();
    EXPECT_EQ(player().playlist->currentIndex, 1);
    EXPECT_TRUE(player().order().queue().empty());
    app_->actions().next->trigger();
    EXPECT_EQ(player().playlist->currentIndex, 2);

    // Queued again, then the playlist cleared: nothing waits.
    click(4);
    QTest::keyClick(&view(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(player().order().queue().size(), 1u);
    app_->clearPlaylist();
    EXPECT_TRUE(player().order().queue().empty());
}

}  // namespace
