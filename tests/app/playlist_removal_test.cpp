// Removing rows in the window over the real player and the null output
// (paced in real time): rows chosen with the mouse and keys (Ctrl and Shift,
// Ctrl+A), removed with Delete or the rows' menu; rows before, after and at
// the playing entry, several, all, and the queued follower; then the end of
// the playing track goes where it should.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistEntryDelegate.h"
#include "app/ZDPlaylistView.h"
#include "controls/CustomWindow.h"
#include "player/QMPlayer.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

constexpr int kRow = ZDPlaylistEntryDelegate::kRowHeight;

class Removal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (int i = 0; i < 6; ++i) {
            tracks_.push_back(scratchPath("t" + std::to_string(i) + ".flac"));
            ASSERT_TRUE(makeTaggedTone(tracks_.back(), 1.2, "T" + std::to_string(i), "A", "B", 300.0 + 60.0 * i));
        }
    }
    void SetUp() override {
        app_ = launchShowing(tracks_);
        ASSERT_TRUE(app_);
    }
    void TearDown() override { app_.reset(); }

    QMPlayer& player() { return *app_->player(); }
    ZDPlaylistView& view() { return *app_->playlistController()->playlistView(); }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& e : player().playlist->entries) out.push_back(e->title);
        return out;
    }
    void play(int row) {
        app_->playlistController()->doubleClick(row);
        ASSERT_TRUE(waitFor([&] { return player().isPlaying(); }, 3s));
    }
    void click(int row, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(view().viewport(), Qt::LeftButton, modifiers, QPoint(60, row * kRow + kRow / 2));
    }
    // The title that plays once the one playing now has ended.
    std::string titleAfterTheEnd() {
        const QMStream* playing = player().stream.get();
        EXPECT_TRUE(waitFor([&] { return player().stream.get() != playing && player().isPlaying(); }, 5s));
        return player().stream ? player().stream->title : std::string();
    }
    // Delete pressed in the table.
    void pressDelete() {
        view().setFocus();
        QTest::keyClick(&view(), Qt::Key_Delete);
    }

    static std::vector<std::string> tracks_;
    std::unique_ptr<ZDAppDelegate> app_;
};
std::vector<std::string> Removal::tracks_;

TEST_F(Removal, RowsBeforeAfterAndAtThePlayingEntry) {
    const struct {
        const char* name;
        std::vector<int> rows;  // clicked, the first plain, the others with Ctrl
        std::vector<std::string> left;
        int current;           // currentIndex afterwards
        bool playingRemoved;   // the playing entry was among them
        std::string afterEnd;  // what plays once T2 has ended
    } cases[] = {
        {"two before", {0, 1}, {"T2", "T3", "T4", "T5"}, 0, false, "T3"},
        {"two after", {4, 5}, {"T0", "T1", "T2", "T3"}, 2, false, "T3"},
        {"the playing one", {2}, {"T0", "T1", "T3", "T4", "T5"}, 2, true, "T3"},
        {"the playing one and the one after it", {3, 2}, {"T0", "T1", "T4", "T5"}, 2, true, "T4"},
        {"before, at and after, apart", {5, 2, 0}, {"T1", "T3", "T4"}, 1, true, "T3"},
        {"the playing one, the last", {2, 3, 4, 5}, {"T0", "T1"}, 0, true, "T0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_->clearPlaylist();
        ASSERT_TRUE(addSources(*app_, tracks_));
        play(2);
        const QMStream* stream = player().stream.get();
        click(c.rows.front());
        for (std::size_t i = 1; i < c.rows.size(); ++i) click(c.rows[i], Qt::ControlModifier);
        EXPECT_EQ(view().selectionModel()->selectedRows().size(), static_cast<qsizetype>(c.rows.size()));
        pressDelete();
        EXPECT_EQ(titles(), c.left);
        EXPECT_EQ(view().model()->rowCount(), static_cast<int>(c.left.size()));
        EXPECT_EQ(player().playlist->currentIndex, c.current);
        // The sound is not touched.
        EXPECT_EQ(player().stream.get(), stream);
        EXPECT_TRUE(player().isPlaying());
        EXPECT_EQ(player().playlist->currentRemoved, c.playingRemoved);
        if (!c.playingRemoved) {
            EXPECT_TRUE(player().playlist->entryAt(c.current).active);
        }
        // The row now where the first removed one stood is selected.
        ASSERT_EQ(view().selectionModel()->selectedRows().size(), 1);
        EXPECT_EQ(view().selectionModel()->selectedRows().front().row(),
                  std::min(*std::min_element(c.rows.begin(), c.rows.end()), static_cast<int>(c.left.size()) - 1));
        EXPECT_EQ(titleAfterTheEnd(), c.afterEnd);
        EXPECT_EQ(player().playlist->entryAt(player().playlist->currentIndex).title, c.afterEnd);
        EXPECT_FALSE(player().playlist->currentRemoved);
    }
}

TEST_F(Removal, AShiftRangeAndPreviousAfterTheRemovalOfThePlayingEntry) {
    play(3);
    click(1);
    click(3, Qt::ShiftModifier);  // rows 1 to 3
    // Shift with an arrow key grows the range by one more.
    QTest::keyClick(&view(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view().selectionModel()->selectedRows().size(), 4);
    // The rows' menu offers Remove, then the window's menu.
    emit view().customContextMenuRequested(QPoint(60, 2 * kRow + 10));
    QMenu* menu = app_->rowsMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(waitFor([&] { return menu->isVisible(); }, 3s));
    ASSERT_FALSE(menu->actions().isEmpty());
    QAction* remove = menu->actions().front();
    EXPECT_EQ(remove->text(), QStringLiteral("Remove"));
    EXPECT_TRUE(menu->actions().contains(app_->actions().next));
    menu->hide();
    remove->trigger();
    EXPECT_EQ(titles(), (std::vector<std::string>{"T0", "T5"}));
    // Previous goes to the entry before the removed ones.
    app_->actions().previous->trigger();
    EXPECT_EQ(player().stream->title, "T0");
    EXPECT_FALSE(remove->isEnabled() && view().selectionModel()->selectedRows().isEmpty());
}

TEST_F(Removal, AllRowsLeaveTheTrackPlayingToItsEndThenStopped) {
    play(1);
    view().setFocus();
    QTest::keyClick(&view(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view().selectionModel()->selectedRows().size(), 6);
    pressDelete();
    EXPECT_EQ(player().playlist->count(), 0);
    EXPECT_EQ(view().model()->rowCount(), 0);
    EXPECT_TRUE(player().isPlaying());
    EXPECT_FALSE(app_->playlistController()->removeAction()->isEnabled());
    const QMStream* stream = player().stream.get();
    ASSERT_TRUE(waitFor([&] { return !player().isPlaying(); }, 5s));
    runEvents(300ms);
    EXPECT_EQ(player().stream.get(), stream);  // stopped at its start, nothing else
    EXPECT_LT(player().stream->position(), 0.1);
}

TEST_F(Removal, ARemovedQueuedFollowerIsDroppedUnheardAndTheNextOneQueued) {
    play(0);
    // A short track is in its last seconds at once: what follows is queued.
    ASSERT_TRUE(waitFor([&] { return player().queuedStream() != nullptr; }, 3s));
    ASSERT_EQ(player().queuedStream()->title, "T1");
    click(1);
    pressDelete();
    EXPECT_EQ(titles(), (std::vector<std::string>{"T0", "T2", "T3", "T4", "T5"}));
    ASSERT_TRUE(waitFor([&] { return player().queuedStream() != nullptr; }, 3s));
    EXPECT_EQ(player().queuedStream()->title, "T2");
    EXPECT_EQ(titleAfterTheEnd(), "T2");
    EXPECT_EQ(player().playlist->currentIndex, 1);

    // The playing entry removed: its follower stays queued and is joined.
    ASSERT_TRUE(waitFor([&] { return player().queuedStream() != nullptr; }, 3s));
    const QMStream* follower = player().queuedStream();
    ASSERT_EQ(follower->title, "T3");
    click(1);
    pressDelete();
    EXPECT_EQ(player().queuedStream(), follower);
    EXPECT_EQ(titleAfterTheEnd(), "T3");
    EXPECT_EQ(player().stream.get(), follower);  // joined, not opened again
    EXPECT_EQ(titles(), (std::vector<std::string>{"T0", "T3", "T4", "T5"}));
    EXPECT_EQ(player().playlist->currentIndex, 1);
}

TEST_F(Removal, DraggingASelectionOfSeveralRowsStillMovesOneRow) {
    click(1);
    click(2, Qt::ControlModifier);
    QAbstractItemModel* model = view().model();
    std::unique_ptr<QMimeData> dragged(model->mimeData(view().selectionModel()->selectedRows()));
    ASSERT_TRUE(dragged);
    EXPECT_EQ(dragged->data(QStringLiteral("qm3.playlistindex")), QByteArray("1"));
    EXPECT_TRUE(model->dropMimeData(dragged.get(), Qt::MoveAction, -1, -1, model->index(4, 0)));
    EXPECT_EQ(titles(), (std::vector<std::string>{"T0", "T2", "T3", "T4", "T1", "T5"}));
}

}  // namespace
