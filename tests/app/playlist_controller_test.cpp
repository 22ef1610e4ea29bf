// The playlist page over the real player: rows drawn through the view's
// delegate, rows moved with Qt's drag events, double clicks, following the
// playing entry, and the selector's choose, re-choose and rename rules.
#include "app/ZDPlaylistController.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <memory>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDPlaylistEntryDelegate.h"
#include "app/ZDPlaylistModel.h"
#include "app/ZDPlaylistView.h"
#include "app/app_paths.h"
#include "controls/CustomWindow.h"
#include "controls/InternalPlaylistComboBoxCell.h"
#include "controls/PlaylistEntryCell.h"
#include "controls/shaped_text.h"
#include "player/QMPlayer.h"
#include "core/QMPlaylistEntry.h"
#include "storage/QMInternalPlaylistManager.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

constexpr int kRow = ZDPlaylistEntryDelegate::kRowHeight;

class PlaylistPage : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        QSettings().clear();
    }
    void TearDown() override { app_.reset(); }

    void start(bool timers = false) {
        app_ = std::make_unique<ZDAppDelegate>();
        app_->applicationDidFinishLaunching();
        if (!timers) {
            app_->slowTimer().stop();
            app_->fastTimer().stop();
        }
        app_->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
        ASSERT_TRUE(settle(*app_));  // the store of playlists has arrived
    }
    ZDPlaylistController& page() { return *app_->playlistController(); }
    ZDPlaylistView& view() { return *page().playlistView(); }
    QMPlayer& player() { return *app_->player(); }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& e : player().playlist->entries) out.push_back(e->title);
        return out;
    }
    // Five entries titled "1" to "5" (from their file names).
    void fiveEntries() {
        ASSERT_TRUE(addSources(
            *app_, {"/music/1.mp3", "/music/2.mp3", "/music/3.mp3", "/music/4.mp3", "/music/5.mp3"}));
    }

    std::unique_ptr<ZDAppDelegate> app_;
};

bool isYellow(QRgb c) {
    return qRed(c) > 190 && qGreen(c) > 170 && qBlue(c) < 110;
}
bool isBlueText(QRgb c) {
    return qBlue(c) > 150 && qRed(c) < 130 && qBlue(c) > qRed(c) + 60;
}
int count(const QImage& image, const QRect& area, bool (*match)(QRgb)) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) n += match(image.pixel(x, y)) ? 1 : 0;
    }
    return n;
}

TEST_F(PlaylistPage, RowsShowThePlayingEntryInYellowWithItsIconAndTheSelectedRowsBackground) {
    start();
    ASSERT_TRUE(addSources(
        *app_, {"/music/First.mp3", "/music/Second.mp3", "/music/Third.mp3", "/music/Fourth.mp3"}));
    player().playlist->entryAt(3).title = "Bad \xff name";
    player().playlist->entryAt(3).infoLine = "Still shown";
    player().playlist->select(1);
    page().reloadPlaylistData();
    view().selectRow(2);
    const QImage image = render(*view().viewport()).convertToFormat(QImage::Format_RGB32);
    const int w = view().viewport()->width();
    ASSERT_GT(w, 200);

    const QRgb row = ZDPlaylistEntryDelegate::rowColour().rgb();
    const QRgb selected = ZDPlaylistEntryDelegate::selectedRowColour().rgb();
    const QRgb blue = qRgb(74, 144, 226);
    EXPECT_EQ(selected, qRgb(41, 54, 68));
    EXPECT_EQ(row, qRgb(34, 34, 34));
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const int y = r * kRow;
        EXPECT_EQ(image.pixel(3, y + 50), r == 2 ? selected : row);
        // The separator: the row's last pixel line, across the whole width.
        EXPECT_EQ(image.pixel(0, y + 55), blue);
        EXPECT_EQ(image.pixel(w / 2, y + 55), blue);
        EXPECT_EQ(image.pixel(w - 1, y + 55), blue);
        EXPECT_NE(image.pixel(0, y + 54), blue);

        const QRect title(34, y + 8, w - 100, 18);
        const QRect icon(w - 53, y + 13, 6, 8);
        if (r == 1) {
            EXPECT_GT(count(image, title, isYellow), 20);
            EXPECT_EQ(count(image, title, isBlueText), 0);
            EXPECT_GT(count(image, icon, isYellow), 6);
        } else {
            EXPECT_EQ(count(image, title, isYellow), 0);
            EXPECT_EQ(count(image, icon, isYellow), 0);
            if (r == 3) {
                EXPECT_EQ(count(image, title, isBlueText), 0);  // not valid UTF-8: an empty line
                EXPECT_GT(count(image, QRect(34, y + 30, w - 100, 14), isBlueText), 10);
            } else {
                EXPECT_GT(count(image, title, isBlueText), 20);
            }
        }
    }
    // Below the last row nothing of a row is drawn.
    EXPECT_NE(image.pixel(3, 4 * kRow + 20), row);
}

// Sends Qt's drag events for `data` onto the viewport at `at`.
void dragOnto(QAbstractItemView& view, QMimeData* data, QPoint at) {
    QWidget* target = view.viewport();
    QDragEnterEvent enter(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

TEST_F(PlaylistPage, DraggingARowMovesThatEntryWhereItIsDropped) {
    const struct {
        const char* name;
        int from;
        int y;  // in the viewport
        std::vector<std::string> order;
    } cases[] = {
        {"first onto the fourth", 0, 3 * kRow + kRow / 2, {"2", "3", "4", "1", "5"}},
        {"fourth onto the first", 3, 0 * kRow + kRow / 2, {"4", "1", "2", "3", "5"}},
        {"second below the last row", 1, 5 * kRow + 40, {"1", "3", "4", "5", "2"}},
        {"first into the gap above the fourth", 0, 3 * kRow + 2, {"2", "3", "1", "4", "5"}},
        {"fifth into the gap above the second", 4, 1 * kRow + 2, {"1", "5", "2", "3", "4"}},
        {"third onto itself", 2, 2 * kRow + kRow / 2, {"1", "2", "3", "4", "5"}},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_->clearPlaylist();
        fiveEntries();
        player().playlist->select(c.from);  // the active entry moves with its row
        std::unique_ptr<QMimeData> data(view().model()->mimeData({view().model()->index(c.from, 0)}));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->data(QStringLiteral("qm3.playlistindex")), QByteArray::number(c.from));
        dragOnto(view(), data.get(), QPoint(60, c.y));
        EXPECT_EQ(titles(), c.order);
        const auto moved =
            std::find(c.order.begin(), c.order.end(), std::to_string(c.from + 1)) - c.order.begin();
        EXPECT_EQ(player().playlist->currentIndex, moved);
        EXPECT_TRUE(player().playlist->entryAt(moved).active);
    }
}

TEST_F(PlaylistPage, DraggingSeveralRowsMovesTheFirstAndRowsFromElsewhereAreRefused) {
    start();
    fiveEntries();
    QAbstractItemModel* model = view().model();
    std::unique_ptr<QMimeData> two(model->mimeData({model->index(2, 0), model->index(1, 0)}));
    EXPECT_EQ(two->data(QStringLiteral("qm3.playlistindex")), QByteArray("1"));
    dragOnto(view(), two.get(), QPoint(60, 4 * kRow + kRow / 2));
    EXPECT_EQ(titles(), (std::vector<std::string>{"1", "3", "4", "5", "2"}));

    // The same index, but not from this table (another window, another process).
    QMimeData foreign;
    foreign.setData(QStringLiteral("qm3.playlistindex"), "0");
    dragOnto(view(), &foreign, QPoint(60, 3 * kRow + kRow / 2));
    QMimeData outOfRange;
    outOfRange.setData(QStringLiteral("qm3.playlistindex"), "7");
    std::unique_ptr<QMimeData> own(model->mimeData({model->index(0, 0)}));
    outOfRange.setData(QStringLiteral("application/x-halyard-playlist-owner"),
                       own->data(QStringLiteral("application/x-halyard-playlist-owner")));
    dragOnto(view(), &outOfRange, QPoint(60, 3 * kRow + kRow / 2));
    EXPECT_EQ(titles(), (std::vector<std::string>{"1", "3", "4", "5", "2"}));
}

TEST_F(PlaylistPage, ADoubleClickPlaysItsRowAndBelowTheLastRowNothing) {
    start();
    fiveEntries();
    QTest::mouseDClick(view().viewport(), Qt::LeftButton, {}, QPoint(60, 2 * kRow + 20));
    ASSERT_TRUE(player().stream);
    EXPECT_EQ(player().stream->title, "3");
    EXPECT_EQ(player().playlist->currentIndex, 2);
    const QMStream* stream = player().stream.get();
    QTest::mouseDClick(view().viewport(), Qt::LeftButton, {}, QPoint(60, 5 * kRow + 30));
    EXPECT_EQ(player().stream.get(), stream);
    EXPECT_EQ(player().playlist->currentIndex, 2);
    // Return plays the current row too.
    view().setFocus();
    view().setCurrentIndex(view().model()->index(4, 0));
    QTest::keyClick(&view(), Qt::Key_Return);
    EXPECT_EQ(player().stream->title, "5");
}

TEST_F(PlaylistPage, TheTableFollowsThePlayerToTheNextEntryAndWithoutAStreamIsNotReloaded) {
    ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    std::vector<std::string> tracks;
    for (int i = 0; i < 8; ++i) {
        tracks.push_back(scratchPath("follow" + std::to_string(i) + ".wav"));
        ASSERT_TRUE(makeTone(tracks.back(), i == 0 ? 0.4 : 10.0));
    }
    start(true);
    ASSERT_TRUE(addSources(*app_, tracks));
    QSignalSpy resets(view().model(), &QAbstractItemModel::modelReset);
    runEvents(1100ms);  // two slow ticks without a stream
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(page().lastPlaylistEntry(), -1);

    view().selectRow(6);
    page().doubleClick(0);
    EXPECT_TRUE(waitFor([&] { return page().lastPlaylistEntry() == 1; }, 5s));
    EXPECT_EQ(player().playlist->currentIndex, 1);
    EXPECT_GE(resets.count(), 1);
    EXPECT_TRUE(view().selectionModel()->isRowSelected(6, {}));  // the user's selection stays
    const QRect current = view().visualRect(view().model()->index(1, 0));
    EXPECT_TRUE(view().viewport()->rect().contains(current));
}

// A long playlist: 2,000 rows of one real track, and the table's scrolling
// by the user (the wheel over the rows) and by the player's changes of
// track.
class LongPlaylist : public PlaylistPage {
protected:
    static constexpr int kRows = 2000;
    void SetUp() override {
        PlaylistPage::SetUp();
        track_ = scratchPath("long-playlist.wav");
        ASSERT_TRUE(makeTone(track_, 10.0));
        start();
        std::vector<std::unique_ptr<QMPlaylistEntry>> entries;
        for (int i = 0; i < kRows; ++i) {
            entries.push_back(std::make_unique<QMPlaylistEntry>(track_));
            entries.back()->title = "Track " + std::to_string(i + 1);
        }
        page().appendEntries(std::move(entries));
        ASSERT_EQ(view().model()->rowCount(), kRows);
    }
    // The player moves to `row` as at the end of a track; the slow tick sees it.
    void changeTrack(int row) {
        player().playlist->select(row);
        player().playCurrent();
        page().updatePlaylistViewSlow();
        ASSERT_EQ(page().lastPlaylistEntry(), row);
    }
    // The user turns the wheel over the rows by one notch.
    void wheelNotch(bool down = true) {
        const QPoint at = view().viewport()->rect().center();
        QWheelEvent wheel(at, view().viewport()->mapToGlobal(at), QPoint(0, 0), QPoint(0, down ? -120 : 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view().viewport(), &wheel);
    }
    // ... until `row` is in view.
    void wheelTo(int row) {
        for (int i = 0; i < 5000 && !inView(row); ++i) wheelNotch(view().rowAt(0) < row);
        ASSERT_TRUE(inView(row));
    }
    bool inView(int row) {
        const QRect rect = view().visualRect(view().model()->index(row, 0));
        return view().viewport()->rect().contains(rect);
    }
    int scrolled() { return view().verticalScrollBar()->value(); }

    std::string track_;
};

TEST_F(LongPlaylist, AUserScrollSurvivesAChangeOfTrack) {
    changeTrack(0);
    ASSERT_TRUE(inView(0));
    wheelTo(1200);
    ASSERT_FALSE(inView(0));
    const int where = scrolled();
    changeTrack(1);
    EXPECT_EQ(scrolled(), where);
    EXPECT_TRUE(inView(1200));
    EXPECT_FALSE(inView(1));
    // And at the next change too: the user is still away from the playing row.
    changeTrack(2);
    EXPECT_EQ(scrolled(), where);
    // A double click lands on the row aimed at: the one under the pointer.
    const QRect aimed = view().visualRect(view().model()->index(1205, 0));
    QTest::mouseDClick(view().viewport(), Qt::LeftButton, {}, aimed.center());
    EXPECT_EQ(player().playlist->currentIndex, 1205);
}

TEST_F(LongPlaylist, AVisiblePlayingRowIsFollowed) {
    changeTrack(4);
    // The user scrolls a little (one notch); the playing row stays in view.
    wheelNotch();
    ASSERT_GT(scrolled(), 0);
    ASSERT_TRUE(inView(4));
    changeTrack(1500);  // far out of view: followed all the same
    EXPECT_TRUE(inView(1500));
    EXPECT_FALSE(inView(0));
    // In view after that change, so the next is followed too.
    changeTrack(1);
    EXPECT_TRUE(inView(1));
}

TEST_F(LongPlaylist, AfterAQuietSpellTheTableFollowsAgain) {
    page().setFollowAfterScroll(300);
    changeTrack(0);
    wheelTo(1000);
    const int where = scrolled();
    changeTrack(1);
    EXPECT_EQ(scrolled(), where) << "followed right after the user's scroll";
    runEvents(400ms);  // longer than the spell without scrolling
    changeTrack(2);
    EXPECT_TRUE(inView(2));
}

// Row 2000's number has four digits: the table gives every row a number
// column that wide, so the number ends before its title begins.
TEST_F(LongPlaylist, FourDigitNumbersEndBeforeTheirTitles) {
    wheelTo(kRows - 1);
    const QImage image = render(*view().viewport());
    const QRect row = view().visualRect(view().model()->index(kRows - 1, 0));
    // The columns of the number's and title's band that hold text.
    std::vector<bool> text(static_cast<std::size_t>(row.width()), false);
    for (int x = 0; x < row.width(); ++x)
        for (int y = row.top() + 12; y <= row.top() + 24; ++y)
            if (isBlueText(image.pixel(row.left() + x, y))) text[static_cast<std::size_t>(x)] = true;
    int first = 0;
    while (first < row.width() && !text[static_cast<std::size_t>(first)]) ++first;
    ASSERT_GE(first, 13);
    ASSERT_LE(first, 16) << "the number starts at x + 14";
    // The number's run ends; at least 3 empty columns; then the title.
    int end = first;
    int gap = 0;
    while (end < row.width() && gap < 3) {
        gap = text[static_cast<std::size_t>(end)] ? 0 : gap + 1;
        ++end;
    }
    const int numberEnd = end - gap;
    int title = end;
    while (title < row.width() && !text[static_cast<std::size_t>(title)]) ++title;
    PlaylistEntryCell cell;
    const qreal width = cell.numberColumnWidthFor(kRows);
    EXPECT_LE(numberEnd, 14 + static_cast<int>(std::ceil(width)) + 1) << "the number ran into the title";
    EXPECT_GE(title, 34);
    EXPECT_LT(title, 14 + static_cast<int>(width) + 12);
    // The first rows' titles start at x + 34 all the same as before.
    EXPECT_EQ(cell.infoLeft(QRectF(0, 0, 300, 55)), 34);
}

TEST_F(LongPlaylist, AnOpenedPlaylistShowsItsCurrentRowAndTakesTheKeys) {
    changeTrack(0);
    wheelTo(1900);
    std::vector<std::string> sources(kRows, track_);
    const std::string file = scratchPath("long-playlist.qm3");
    app_.reset();  // writePlaylistFile makes a player of its own
    writePlaylistFile(file, "Long", sources);
    start();
    std::vector<std::unique_ptr<QMPlaylistEntry>> entries;
    for (int i = 0; i < kRows; ++i) entries.push_back(std::make_unique<QMPlaylistEntry>(track_));
    page().appendEntries(std::move(entries));
    wheelTo(1900);
    app_->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app_->window()));
    page().playlistSelector()->setFocus();
    ASSERT_TRUE(page().playlistSelector()->isAncestorOf(app_->window()->focusWidget()) ||
                app_->window()->focusWidget() == page().playlistSelector());
    app_->openPlaylistFile(file);
    ASSERT_TRUE(settle(*app_));
    ASSERT_EQ(player().playlist->name, "Long");
    EXPECT_TRUE(inView(player().playlist->currentIndex));
    EXPECT_EQ(app_->window()->focusWidget(), &view());
}

// A name of megabytes: the field shows (and lays out) its first few
// thousand characters, ending in "…"; the playlist keeps the whole name.
TEST_F(PlaylistPage, TheSelectorLaysOutOnlyTheStartOfAHugeName) {
    start();
    std::string huge;
    while (huge.size() < (8u << 20)) huge += "Harbour lights over open water ";
    player().playlist->name = huge;
    page().reloadPlaylistData();
    const QString shown = page().playlistSelector()->currentText();
    EXPECT_EQ(shown.size(), kMaxShapedCharacters + 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_EQ(shown.left(kMaxShapedCharacters), QString::fromStdString(huge.substr(0, kMaxShapedCharacters)));
    EXPECT_EQ(player().playlist->name.size(), huge.size());
}

class Selector : public PlaylistPage {
protected:
    void SetUp() override {
        PlaylistPage::SetUp();
        rock_ = scratchPath("rock.qm3");
        jazz_ = scratchPath("jazz.qm3");
        writePlaylistFile(rock_, "Rock", {"/music/r1.mp3", "/music/r2.mp3"});
        writePlaylistFile(jazz_, "Jazz", {"/music/j1.mp3", "/music/j2.mp3", "/music/j3.mp3"});
        store_ = scratchPath("selector-store.json");
        ASSERT_TRUE(writeFile(store_, "{\"entries\":[{\"source\":\"" + rock_ +
                                          "\",\"name\":\"Rock\"},{\"source\":\"" + jazz_ +
                                          "\",\"name\":\"Jazz\"}]}"));
        QSettings().setValue(QLatin1String(kInternalPlaylistStorageKey), QString::fromStdString(store_));
        start();
        selector_ = page().playlistSelector();
    }

    void choose(int index) {
        // As the user does it: the list pops up and an item is clicked.
        selector_->showPopup();
        QAbstractItemView* list = selector_->view();
        ASSERT_TRUE(waitFor([&] { return list->isVisible(); }, 3s));
        const QRect item = list->visualRect(list->model()->index(index, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        ASSERT_TRUE(waitFor([&] { return !list->isVisible(); }, 3s));
        ASSERT_TRUE(settle(*app_));
    }
    void type(const QString& text, bool confirm) {
        QLineEdit* edit = selector_->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        if (confirm) QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_TRUE(settle(*app_));
    }

    std::string rock_, jazz_, store_;
    InternalPlaylistComboBoxCell* selector_ = nullptr;
};

TEST_F(Selector, ChoosingAStoredPlaylistOpensItAndChoosingItAgainOnlyReloads) {
    ASSERT_EQ(selector_->count(), 2);
    app_->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app_->window()));
    selector_->setFocus();
    ASSERT_TRUE(selector_->isAncestorOf(app_->window()->focusWidget()) ||
                app_->window()->focusWidget() == selector_);
    EXPECT_EQ(selector_->itemText(0), QStringLiteral("Rock"));
    choose(1);
    EXPECT_EQ(sourcesOf(*player().playlist),
              (std::vector<std::string>{"/music/j1.mp3", "/music/j2.mp3", "/music/j3.mp3"}));
    EXPECT_EQ(player().playlist->name, "Jazz");
    EXPECT_EQ(player().internalPlaylistManager->currentIndex, 1);
    EXPECT_EQ(selector_->currentText(), QStringLiteral("Jazz"));
    EXPECT_EQ(view().model()->rowCount(), 3);
    ASSERT_TRUE(player().stream);
    // The keys go to the rows of the playlist chosen, not to the field.
    EXPECT_EQ(app_->window()->focusWidget(), &view());

    const QMPlaylist* playlist = player().playlist.get();
    const QMStream* stream = player().stream.get();
    QSignalSpy resets(view().model(), &QAbstractItemModel::modelReset);
    choose(1);
    EXPECT_EQ(player().playlist.get(), playlist);
    EXPECT_EQ(player().stream.get(), stream);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(player().playlist->name, "Jazz");
}

TEST_F(Selector, ANewNameRenamesTheCurrentPlaylistAndAStoredNameSwitchesToIt) {
    choose(0);
    const QMPlaylist* rock = player().playlist.get();
    type(QStringLiteral("Morning"), true);
    EXPECT_EQ(player().playlist.get(), rock);
    EXPECT_EQ(player().playlist->name, "Morning");
    EXPECT_EQ(selector_->count(), 2);
    EXPECT_EQ(selector_->itemText(0), QStringLiteral("Rock"));
    EXPECT_EQ(player().internalPlaylistManager->itemAt(0).second, "Rock");

    // Escape abandons what was typed.
    type(QStringLiteral("Never mind"), false);
    QTest::keyClick(selector_->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(selector_->currentText(), QStringLiteral("Morning"));
    EXPECT_EQ(player().playlist->name, "Morning");

    // A stored name typed but not confirmed switches nothing, even when the
    // field loses the focus.
    type(QStringLiteral("Jazz"), false);
    view().setFocus();
    QApplication::processEvents();
    EXPECT_EQ(player().playlist.get(), rock);

    type(QStringLiteral("Jazz"), true);
    EXPECT_EQ(player().playlist->name, "Jazz");
    EXPECT_EQ(player().playlist->count(), 3);
    EXPECT_EQ(player().internalPlaylistManager->currentIndex, 1);
    EXPECT_EQ(selector_->currentText(), QStringLiteral("Jazz"));
}

}  // namespace
