// Find as you type on the playlist page over the real player and the null
// output, with a playlist of 20,000 entries: the rows shown for the words
// typed, their selection, the entry that plays while it is hidden, Return
// and Escape, removing, adding and dragging while words are set, and the
// field as it is drawn.
#include "app/ZDPlaylistController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDPlaylistEntryDelegate.h"
#include "app/ZDPlaylistModel.h"
#include "app/ZDPlaylistView.h"
#include "controls/CustomWindow.h"
#include "player/QMPlayer.h"
#include "core/QMPlaylistEntry.h"
#include "tests/app/app_test_support.h"

namespace {

using namespace halyard::test;

constexpr int kEntries = 20000;

// Entry i: title "Song i", artist and album by i's remainders, a file that
// does not exist (a start makes a stream that fails, which is all these
// tests need). A few entries carry the texts the cases look for.
std::unique_ptr<QMPlaylistEntry> makeEntry(int i) {
    auto e = std::make_unique<QMPlaylistEntry>();
    e->title = "Song " + std::to_string(i);
    e->artist = "Artist " + std::to_string(i % 50);
    e->album = "Album " + std::to_string(i % 40);
    e->source = "/nonexistent/music/track" + std::to_string(i) + ".flac";
    e->infoLine = e->artist + " - " + e->album;
    switch (i) {
        case 1234:
            e->title = "\xc3\x89mile's Waltz";
            break;  // Émile's Waltz
        case 5000:
            e->artist = "Anton\xc3\xadn Dvo\xc5\x99\xc3\xa1k";
            break;  // Antonín Dvořák
        case 7777:
            e->album = "NEW WORLD SYMPHONY";
            e->artist = "Dvorak";
            break;
        case 9001:
            e->source =
                "/nonexistent/music/Stra\xc3\x9f"
                "e.flac";
            break;  // Straße.flac
        case 15000:
            e->title = "New World";
            e->artist = "Dvo\xc5\x99\xc3\xa1k";
            break;
        default:
            break;
    }
    return e;
}

class PlaylistFind : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = launchShownWithoutTimers();
        ASSERT_TRUE(app_);
        std::vector<std::unique_ptr<QMPlaylistEntry>> entries;
        for (int i = 0; i < kEntries; ++i) entries.push_back(makeEntry(i));
        page().appendEntries(std::move(entries));
        ASSERT_EQ(model().rowCount(), kEntries);
    }
    void TearDown() override { app_.reset(); }

    ZDPlaylistController& page() { return *app_->playlistController(); }
    ZDPlaylistView& view() { return *page().playlistView(); }
    ZDPlaylistModel& model() { return *page().model(); }
    QMPlayer& player() { return *app_->player(); }

    // The entry indices of the rows shown, in row order.
    std::vector<int> shown() {
        std::vector<int> out;
        for (int row = 0; row < model().rowCount(); ++row) out.push_back(model().entryIndex(row));
        return out;
    }
    // The entry indices of the selected rows, ascending.
    std::vector<int> selectedEntries() {
        std::set<int> out;
        for (const QModelIndex& i : view().selectionModel()->selectedRows())
            out.insert(model().entryIndex(i.row()));
        return {out.begin(), out.end()};
    }
    void type(const QString& text) {
        page().openFind();
        page().findField()->setText(text);
    }
    bool rowInView(int row) {
        const QRect rect = view().visualRect(model().index(row, 0));
        return rect.isValid() && view().viewport()->rect().intersects(rect);
    }

    std::unique_ptr<ZDAppDelegate> app_;
};

TEST_F(PlaylistFind, ShowsTheRowsWhoseEntriesHoldEveryWordWhateverTheirCaseAndAccents) {
    const struct {
        const char* typed;
        std::vector<int> entries;
    } cases[] = {
        {"emile", {1234}},                              // an accented title
        {"\xc3\x89MILE'S", {1234}},                     // ÉMILE'S
        {"dvorak", {5000, 7777, 15000}},                // with and without the háček
        {"DVO\xc5\x98\xc3\x81K", {5000, 7777, 15000}},  // DVOŘÁK
        {"dvorak new world", {7777, 15000}},            // every word, from title, artist or album
        {"world dvorak symphony", {7777}},
        {"strasse", {9001}},      // the file's name
        {"song 12345", {12345}},  // words are found inside texts: "song 1999" finds 19990 too
        {"track12345", {12345}},
        {"dvorak nowhere", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        type(QString::fromUtf8(c.typed));
        EXPECT_TRUE(model().isFiltered());
        ASSERT_EQ(shown(), c.entries);
        // A row draws its own entry and keeps its number in the playlist.
        for (int row = 0; row < model().rowCount(); ++row) {
            EXPECT_EQ(model().entry(row),
                      &player().playlist->entryAt(c.entries[static_cast<std::size_t>(row)]));
            EXPECT_EQ(model().rowOfEntry(c.entries[static_cast<std::size_t>(row)]), row);
        }
    }
    // Words that many entries hold: all of them, in the playlist's order,
    // as a plain search of the lower-case (ASCII) texts finds them.
    type(QStringLiteral("ARTIST 7 Album 3"));
    std::vector<int> expected;
    for (int i = 0; i < kEntries; ++i) {
        const QMPlaylistEntry& e = player().playlist->entryAt(i);
        std::string all =
            e.title + "\n" + e.artist + "\n" + e.album + "\n" + e.source.substr(e.source.rfind('/') + 1);
        for (char& ch : all) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        bool every = true;
        for (const char* word : {"artist", "7", "album", "3"})
            every = every && all.find(word) != std::string::npos;
        if (every) expected.push_back(i);
    }
    EXPECT_EQ(shown(), expected);
    EXPECT_GT(expected.size(), 1000u);
    EXPECT_LT(expected.size(), static_cast<std::size_t>(kEntries));
    // White space only shows everything.
    page().findField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(model().isFiltered());
    EXPECT_EQ(model().rowCount(), kEntries);
}

TEST_F(PlaylistFind, TypingIntoTheTableOpensTheFieldWithWhatWasTyped) {
    view().setFocus();
    ASSERT_FALSE(page().findOpen());
    QTest::keyClicks(&view(), QStringLiteral("dvo"));
    EXPECT_TRUE(page().findOpen());
    EXPECT_EQ(page().findField()->text(), QStringLiteral("dvo"));
    EXPECT_TRUE(page().findField()->hasFocus());
    QTest::keyClicks(page().findField(), QStringLiteral("rak new"));
    EXPECT_EQ(shown(), (std::vector<int>{7777, 15000}));
    // The field sits over the table, which starts below it.
    EXPECT_GE(view().geometry().top(), page().findField()->geometry().bottom());
    // Ctrl+F from the menu's action opens it on the playlist page too.
    QTest::keyClick(page().findField(), Qt::Key_Escape);
    EXPECT_FALSE(page().findOpen());
    EXPECT_EQ(view().geometry().top(), ZDPlaylistController::kTableTop);
    app_->actions().find->trigger();
    EXPECT_TRUE(page().findOpen());
    EXPECT_TRUE(page().findField()->hasFocus());
}

TEST_F(PlaylistFind, ReturnPlaysTheFirstRowShown) {
    type(QStringLiteral("dvorak"));
    QTest::keyClick(page().findField(), Qt::Key_Return);
    ASSERT_TRUE(player().stream);
    EXPECT_EQ(player().playlist->currentIndex, 5000);
    EXPECT_TRUE(player().playlist->entryAt(5000).active);
    EXPECT_EQ(player().stream->title, "Song 5000");
    // Nothing shown: nothing plays anew.
    const QMStream* playing = player().stream.get();
    page().findField()->setText(QStringLiteral("no such words"));
    QTest::keyClick(page().findField(), Qt::Key_Return);
    EXPECT_EQ(player().stream.get(), playing);
    EXPECT_EQ(player().playlist->currentIndex, 5000);
    // Down goes on to the table; Return there plays the row chosen.
    page().findField()->setText(QStringLiteral("new world"));
    QTest::keyClick(page().findField(), Qt::Key_Down);
    EXPECT_TRUE(view().hasFocus());
    QTest::keyClick(&view(), Qt::Key_Down);
    QTest::keyClick(&view(), Qt::Key_Return);
    EXPECT_EQ(player().playlist->currentIndex, 15000);
}

TEST_F(PlaylistFind, EscapeClosesTheFieldAndKeepsTheSelectionInView) {
    view().selectRow(3);  // selected before: hidden by the words, so let go
    type(QStringLiteral("dvorak"));
    EXPECT_TRUE(selectedEntries().empty());
    view().selectRow(1);  // 7777
    view().selectionModel()->select(model().index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(selectedEntries(), (std::vector<int>{7777, 15000}));
    // More words: the selected rows still shown stay selected.
    page().findField()->setText(QStringLiteral("dvorak symphony"));
    EXPECT_EQ(selectedEntries(), (std::vector<int>{7777}));
    page().findField()->setText(QStringLiteral("dvorak"));
    view().selectionModel()->select(model().index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(page().findField(), Qt::Key_Escape);
    EXPECT_FALSE(page().findOpen());
    EXPECT_FALSE(model().isFiltered());
    EXPECT_EQ(model().rowCount(), kEntries);
    EXPECT_EQ(selectedEntries(), (std::vector<int>{7777, 15000}));
    EXPECT_EQ(model().entryIndex(view().currentIndex().row()), 7777);
    EXPECT_TRUE(rowInView(7777));
    EXPECT_TRUE(view().hasFocus());
    // Escape in the table closes an open field too.
    type(QStringLiteral("emile"));
    view().setFocus();
    QTest::keyClick(&view(), Qt::Key_Escape);
    EXPECT_FALSE(page().findOpen());
    EXPECT_EQ(model().rowCount(), kEntries);
}

TEST_F(PlaylistFind, TheEntryThatPlaysPlaysOnWhileHiddenAndIsFollowedOnceShown) {
    page().doubleClick(5000);
    ASSERT_TRUE(player().stream);
    app_->performSlowUpdate();
    type(QStringLiteral("emile"));  // hides 5000
    ASSERT_EQ(shown(), std::vector<int>{1234});
    // The player moves on (next) while its row is hidden: the tick finds
    // no row to scroll to, and the rows shown stay as they are.
    const int scrolled = view().verticalScrollBar()->value();
    player().next();
    app_->performSlowUpdate();
    EXPECT_EQ(player().playlist->currentIndex, 5001);
    EXPECT_EQ(page().lastPlaylistEntry(), 5001);
    EXPECT_EQ(shown(), std::vector<int>{1234});
    EXPECT_EQ(view().verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(model().rowOfEntry(5001), -1);
    // Words that find it show it, active.
    page().findField()->setText(QStringLiteral("track5001."));
    ASSERT_EQ(shown(), std::vector<int>{5001});
    EXPECT_TRUE(model().entry(0)->active);
    // Closed with nothing selected: the row that plays is in view.
    view().clearSelection();
    page().closeFind();
    EXPECT_TRUE(rowInView(5001));
}

TEST_F(PlaylistFind, RemovingWhileWordsAreSetRemovesOnlyTheRowsSelectedAndShown) {
    type(QStringLiteral("dvorak"));
    view().selectRow(0);  // 5000
    view().selectionModel()->select(model().index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    page().removeSelectedRows();
    EXPECT_EQ(player().playlist->count(), kEntries - 2);
    // 7777 is left, found where it now stands (one place up).
    EXPECT_EQ(shown(), std::vector<int>{7776});
    EXPECT_EQ(player().playlist->entryAt(7776).album, "NEW WORLD SYMPHONY");
    EXPECT_EQ(player().playlist->entryAt(4999).title, "Song 4999");
    EXPECT_EQ(player().playlist->entryAt(5000).title, "Song 5001");
    page().closeFind();
    EXPECT_EQ(model().rowCount(), kEntries - 2);
}

TEST_F(PlaylistFind, AddedEntriesAreRowsOnlyWhenTheyHoldTheWords) {
    type(QStringLiteral("dvorak"));
    std::vector<std::unique_ptr<QMPlaylistEntry>> added;
    for (const char* artist : {"Dvorak", "Smetana", "DVO\xc5\x98\xc3\x81K"}) {
        auto e = std::make_unique<QMPlaylistEntry>();
        e->artist = artist;
        e->title = "Added";
        e->source = "/nonexistent/added.flac";
        added.push_back(std::move(e));
    }
    page().appendEntries(std::move(added));
    EXPECT_EQ(shown(), (std::vector<int>{5000, 7777, 15000, kEntries, kEntries + 2}));
    // The added entry's texts change (an address's own tags): found again.
    player().playlist->entryAt(kEntries + 1).artist = "Dvorak too";
    page().reloadPlaylistData();
    EXPECT_EQ(shown(), (std::vector<int>{5000, 7777, 15000, kEntries, kEntries + 1, kEntries + 2}));
}

TEST_F(PlaylistFind, RowsAreNotDraggedWhileWordsAreSet) {
    type(QStringLiteral("dvorak"));
    EXPECT_FALSE(model().flags(model().index(0, 0)).testFlag(Qt::ItemIsDragEnabled));
    EXPECT_FALSE(model().flags(QModelIndex()).testFlag(Qt::ItemIsDropEnabled));
    EXPECT_EQ(model().mimeData({model().index(0, 0)}), nullptr);
    // A drag that began before the words were typed is refused too.
    page().closeFind();
    std::unique_ptr<QMimeData> data(model().mimeData({model().index(0, 0)}));
    ASSERT_TRUE(data);
    type(QStringLiteral("dvorak"));
    EXPECT_FALSE(model().canDropMimeData(data.get(), Qt::MoveAction, 2, 0, {}));
    EXPECT_FALSE(model().dropMimeData(data.get(), Qt::MoveAction, 2, 0, {}));
    EXPECT_EQ(player().playlist->entryAt(0).title, "Song 0");
    page().closeFind();
    EXPECT_TRUE(model().flags(model().index(0, 0)).testFlag(Qt::ItemIsDragEnabled));
}

TEST_F(PlaylistFind, TheFieldIsDrawnDarkWithTheAccentFrame) {
    type(QStringLiteral("dvorak"));
    QLineEdit& field = *page().findField();
    const QImage image = render(field).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull());
    // Inside: the selector's dark grey, behind the light text.
    int dark = 0, light = 0, inside = 0;
    for (int y = 4; y < image.height() - 4; ++y) {
        for (int x = 4; x < image.width() - 4; ++x) {
            const QRgb c = image.pixel(x, y);
            ++inside;
            if (qRed(c) < 0x30 && qGreen(c) < 0x30 && qBlue(c) < 0x30) ++dark;
            if (qRed(c) > 0x90 && qGreen(c) > 0x90 && qBlue(c) > 0x90) ++light;
        }
    }
    EXPECT_GT(dark, inside * 8 / 10);
    EXPECT_GT(light, 10);  // the text is drawn
    // The frame: the accent blue (#4a90e2) on the left edge, halfway down.
    const QRgb edge = image.pixel(0, image.height() / 2);
    EXPECT_NEAR(qRed(edge), 0x4a, 24);
    EXPECT_NEAR(qGreen(edge), 0x90, 24);
    EXPECT_NEAR(qBlue(edge), 0xe2, 24);
}

}  // namespace
