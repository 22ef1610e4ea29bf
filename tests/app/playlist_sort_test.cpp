// Sorting the playlist from the window's menu over the real player and the
// null output: the user's collation for texts, the selection and the entry
// that plays kept, the table not jumping at the next tick.
#include "app/ZDPlaylistController.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDPlaylistModel.h"
#include "app/ZDPlaylistView.h"
#include "controls/CustomWindow.h"
#include "player/QMPlayer.h"
#include "core/QMPlaylistEntry.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;

class PlaylistSort : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = launchShownWithoutTimers();
        ASSERT_TRUE(app_);
    }
    void TearDown() override { app_.reset(); }

    ZDPlaylistController& page() { return *app_->playlistController(); }
    ZDPlaylistView& view() { return *page().playlistView(); }
    QMPlayer& player() { return *app_->player(); }
    void add(std::initializer_list<std::pair<const char*, const char*>> titleAndArtist) {
        std::vector<std::unique_ptr<QMPlaylistEntry>> entries;
        for (const auto& [title, artist] : titleAndArtist) {
            auto e = std::make_unique<QMPlaylistEntry>();
            e->title = title;
            e->artist = artist;
            e->source = std::string("/nonexistent/") + title + ".flac";
            entries.push_back(std::move(e));
        }
        page().appendEntries(std::move(entries));
    }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& e : player().playlist->entries) out.push_back(e->title);
        return out;
    }
    std::vector<std::string> selectedTitles() {
        std::set<std::string> out;
        for (const QModelIndex& i : view().selectionModel()->selectedRows())
            out.insert(page().model()->entry(i.row())->title);
        return {out.begin(), out.end()};
    }

    std::unique_ptr<ZDAppDelegate> app_;
};

TEST_F(PlaylistSort, TheMenuSortsTextsAsTheUserReadsThem) {
    // Case and accents after the letters, numbers by value.
    add({{"track 10", "b"},
         {"Zebra", "a"},
         {"\xc3\x89mile", "c"},
         {"emma", "c"},
         {"track 2", "b"},
         {"apple", "C"}});
    app_->actions().sortByTitle->trigger();
    EXPECT_EQ(titles(),
              (std::vector<std::string>{"apple", "\xc3\x89mile", "emma", "track 2", "track 10", "Zebra"}));
    // Equal artists keep the order they had ("c" and "C" are one artist).
    app_->actions().sortByArtist->trigger();
    EXPECT_EQ(titles(),
              (std::vector<std::string>{"Zebra", "track 2", "track 10", "apple", "\xc3\x89mile", "emma"}));
    // The menu holds the five keys.
    QMenu* menu = app_->menu();
    ASSERT_NE(menu, nullptr);
    QMenu* sort = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->menu() != nullptr && action->text() == QStringLiteral("Sort Playlist"))
            sort = action->menu();
    }
    ASSERT_NE(sort, nullptr);
    QStringList keys;
    for (QAction* action : sort->actions()) keys << action->text();
    EXPECT_EQ(keys, (QStringList{"By Title", "By Artist", "By Album", "By File Path", "By Length"}));
}

TEST_F(PlaylistSort, ThePlayingEntryPlaysOnAndTheSelectionFollowsItsEntries) {
    add({{"d", ""}, {"b", ""}, {"e", ""}, {"a", ""}, {"c", ""}});
    page().doubleClick(2);  // e plays
    ASSERT_TRUE(player().stream);
    const QMStream* playing = player().stream.get();
    app_->performSlowUpdate();
    ASSERT_EQ(page().lastPlaylistEntry(), 2);
    view().selectRow(1);  // b
    view().selectionModel()->select(page().model()->index(4, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    app_->actions().sortByTitle->trigger();
    EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(player().stream.get(), playing);
    EXPECT_EQ(player().playlist->currentIndex, 4);
    EXPECT_TRUE(player().playlist->entryAt(4).active);
    EXPECT_EQ(selectedTitles(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(page().model()->entry(view().currentIndex().row())->title, "b");
    // The table has the new place already: the tick does not treat it as
    // a change of entry.
    EXPECT_EQ(page().lastPlaylistEntry(), 4);
    // Next goes on in the new order: after e (last) comes a.
    player().next();
    EXPECT_EQ(player().stream->title, "a");
}

TEST_F(PlaylistSort, AlbumOrderReadsDiscAndTrackNumbersFromTheFiles) {
    // Added as the user adds them: the tags read, numbers with them.
    const struct {
        const char* name;
        int disc, track;
    } files[] = {{"c", 2, 1}, {"a", 1, 2}, {"b", 1, 10}, {"d", 1, 1}};
    std::vector<std::string> sources;
    for (const auto& f : files) {
        const std::string path = scratchPath(std::string("album_") + f.name + ".flac");
        ASSERT_TRUE(
            makeTone(path, 0.2, 440.0, 44100, 2,
                     {"-c:a", "flac", "-metadata", "album=One", "-metadata", "disc=" + std::to_string(f.disc),
                      "-metadata", "track=" + std::to_string(f.track)}));
        sources.push_back(path);
    }
    ASSERT_TRUE(addSources(*app_, sources));
    app_->actions().sortByAlbum->trigger();
    EXPECT_EQ(titles(), (std::vector<std::string>{"album_d", "album_a", "album_b", "album_c"}));
    app_->actions().sortByPath->trigger();
    EXPECT_EQ(titles(), (std::vector<std::string>{"album_a", "album_b", "album_c", "album_d"}));
}

}  // namespace
