// The playlist's selection, stepping and moves.
#include "core/QMPlaylist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A playlist of entries named by single letters (sources that do not exist:
// the titles come from the names).
std::unique_ptr<QMPlaylist> letters(const std::string& names) {
    auto playlist = std::make_unique<QMPlaylist>();
    for (char c : names) playlist->addEntry("/nonexistent/" + std::string(1, c));
    return playlist;
}

std::string order(const QMPlaylist& playlist) {
    std::string out;
    for (const auto& e : playlist.entries) out += e->title;
    return out;
}

// The indices of the active entries.
std::vector<std::int64_t> activeIndices(const QMPlaylist& playlist) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = 0; i < playlist.count(); ++i) {
        if (playlist.entryAt(i).active) out.push_back(i);
    }
    return out;
}

TEST(QMPlaylist, NewPlaylistIsEmptyWithNothingCurrent) {
    QMPlaylist playlist;
    EXPECT_EQ(playlist.count(), 0);
    EXPECT_EQ(playlist.currentIndex, 0);
    EXPECT_TRUE(playlist.name.empty());
    EXPECT_EQ(playlist.currentEntry(), nullptr);
    EXPECT_THROW(playlist.entryAt(0), std::out_of_range);
}

TEST(QMPlaylist, EntryAtOutsideThePlaylistThrowsOutOfRange) {
    auto playlist = letters("AB");
    EXPECT_EQ(playlist->entryAt(1).title, "B");
    EXPECT_THROW(playlist->entryAt(2), std::out_of_range);
    EXPECT_THROW(playlist->entryAt(-1), std::out_of_range);
}

TEST(QMPlaylist, AddingEntriesLeavesCurrentIndexAndActiveFlags) {
    auto playlist = letters("ABC");
    playlist->select(1);
    playlist->addEntry("/nonexistent/D");
    auto prepared = std::make_unique<QMPlaylistEntry>();
    prepared->source = "/nonexistent/E";
    playlist->addEntry(std::move(prepared));
    playlist->addEntry(std::unique_ptr<QMPlaylistEntry>());  // nothing to add
    EXPECT_EQ(order(*playlist), "ABCD");
    EXPECT_EQ(playlist->count(), 5);
    EXPECT_EQ(playlist->currentIndex, 1);
    EXPECT_EQ(activeIndices(*playlist), std::vector<std::int64_t>{1});
}

struct StepCase {
    const char* names;
    std::int32_t start;  // selected first; -1: nothing selected
    bool forward;
    std::int64_t expected;
};

class QMPlaylistStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(QMPlaylistStep, WrapsAroundAndMovesTheActiveFlag) {
    const StepCase& c = GetParam();
    auto playlist = letters(c.names);
    if (c.start >= 0) playlist->select(c.start);
    QMPlaylistEntry* entry = c.forward ? playlist->next() : playlist->previous();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(playlist->currentIndex, c.expected);
    EXPECT_EQ(entry, &playlist->entryAt(c.expected));
    EXPECT_EQ(entry, playlist->currentEntry());
    EXPECT_EQ(activeIndices(*playlist), std::vector<std::int64_t>{c.expected});
}

INSTANTIATE_TEST_SUITE_P(Cases, QMPlaylistStep,
                         ::testing::Values(StepCase{"ABCD", 3, true, 0},   // last -> first
                                           StepCase{"ABCD", 0, false, 3},  // first -> last
                                           StepCase{"ABCD", 1, true, 2}, StepCase{"ABCD", 2, false, 1},
                                           StepCase{"ABCD", -1, true, 1},   // fresh playlist: 0 -> 1
                                           StepCase{"ABCD", -1, false, 3},  // fresh: 0 -> last
                                           StepCase{"A", 0, true, 0},       // single entry stays
                                           StepCase{"A", 0, false, 0}, StepCase{"A", -1, true, 0}));

TEST(QMPlaylist, NextAndPreviousOnAnEmptyPlaylistReturnNoneAndChangeNothing) {
    QMPlaylist playlist;
    EXPECT_EQ(playlist.next(), nullptr);
    EXPECT_EQ(playlist.previous(), nullptr);
    EXPECT_EQ(playlist.currentIndex, 0);
}

TEST(QMPlaylist, SelectOutsideThePlaylistChangesNothing) {
    auto playlist = letters("ABC");
    playlist->select(2);
    for (std::int64_t index : {std::int64_t{3}, std::int64_t{-1}, std::int64_t{1} << 40}) {
        playlist->select(index);
        EXPECT_EQ(playlist->currentIndex, 2) << index;
        EXPECT_EQ(activeIndices(*playlist), std::vector<std::int64_t>{2}) << index;
    }
    playlist->select(2);  // again: stays active
    EXPECT_EQ(activeIndices(*playlist), std::vector<std::int64_t>{2});
}

struct MoveCase {
    std::int64_t from, to;
    std::int32_t active;  // selected before the move; -1: none
    const char* order;
    std::int32_t currentIndex;
};

class QMPlaylistMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(QMPlaylistMove, MovesOneEntryAndKeepsTheCurrentIndexOnTheActiveEntry) {
    const MoveCase& c = GetParam();
    auto playlist = letters("ABCD");
    if (c.active >= 0) playlist->select(c.active);
    playlist->moveEntry(c.from, c.to);
    EXPECT_EQ(order(*playlist), c.order);
    EXPECT_EQ(playlist->currentIndex, c.currentIndex);
    if (c.active >= 0) {
        // Still exactly one active entry, and it is the current one.
        EXPECT_EQ(activeIndices(*playlist), std::vector<std::int64_t>{c.currentIndex});
        EXPECT_EQ(playlist->currentEntry()->title, std::string(1, "ABCD"[c.active]));
    } else {
        EXPECT_TRUE(activeIndices(*playlist).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QMPlaylistMove,
                         ::testing::Values(MoveCase{0, 2, -1, "BCAD", 0},  // forward, nothing active
                                           MoveCase{3, 1, -1, "ADBC", 0},  // backward
                                           MoveCase{0, 2, 0, "BCAD", 2},   // the active entry moves
                                           MoveCase{3, 1, 3, "ADBC", 1},
                                           MoveCase{0, 3, 2, "BCDA",
                                                    1},  // moved forward across the active one
                                           MoveCase{3, 0, 1, "DABC", 2},   // moved backward across it
                                           MoveCase{0, 1, 3, "BACD", 3},   // not across: stays
                                           MoveCase{1, 4, 1, "ACDB", 3},   // to == count(): to the end
                                           MoveCase{3, 4, 0, "ABCD", 0},   // the last to the end: no change
                                           MoveCase{2, 2, 2, "ABCD", 2},   // from == to
                                           MoveCase{-1, 2, 1, "ABCD", 1},  // out of range: nothing happens
                                           MoveCase{4, 0, 1, "ABCD", 1}, MoveCase{0, 5, 1, "ABCD", 1},
                                           MoveCase{0, -1, 1, "ABCD", 1}));

struct RemoveCase {
    const char* name;
    std::vector<std::int64_t> indices;
    const char* order;
    std::int32_t currentIndex;  // C was current before
    bool currentRemoved;
    char next, previous;  // what next() / previous() select afterwards
};

class QMPlaylistRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(QMPlaylistRemove, EntriesGoAndTheCurrentOneOrTheOneThatFollowedItStaysCurrent) {
    const RemoveCase& c = GetParam();
    SCOPED_TRACE(c.name);
    auto playlist = letters("ABCDE");
    playlist->select(2);
    int changes = 0;
    playlist->onChange = [&] { ++changes; };
    playlist->removeEntries(c.indices);
    EXPECT_EQ(order(*playlist), c.order);
    EXPECT_EQ(playlist->currentIndex, c.currentIndex);
    EXPECT_EQ(playlist->currentRemoved, c.currentRemoved);
    EXPECT_EQ(changes, order(*playlist) == std::string("ABCDE") ? 0 : 1);
    // The active flag stays on the current entry, or is gone with it.
    EXPECT_EQ(activeIndices(*playlist),
              c.currentRemoved ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{c.currentIndex});
    if (playlist->count() == 0) {
        EXPECT_EQ(playlist->next(), nullptr);
        return;
    }
    // A moved entry keeps the place of what follows.
    const std::int32_t before = playlist->currentIndex;
    EXPECT_EQ(playlist->entryAt(playlist->followingIndex()).title, std::string(1, c.next));
    EXPECT_EQ(playlist->entryAt(playlist->precedingIndex()).title, std::string(1, c.previous));
    EXPECT_EQ(playlist->currentIndex, before);  // asking selects nothing
    EXPECT_EQ(playlist->next()->title, std::string(1, c.next));
    EXPECT_FALSE(playlist->currentRemoved);
    EXPECT_EQ(activeIndices(*playlist).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QMPlaylistRemove,
    ::testing::Values(RemoveCase{"before", {0, 1}, "CDE", 0, false, 'D', 'E'},
                      RemoveCase{"after", {4, 3}, "ABC", 2, false, 'A', 'B'},
                      RemoveCase{"the current one", {2}, "ABDE", 2, true, 'D', 'B'},
                      RemoveCase{"it and the next", {3, 2}, "ABE", 2, true, 'E', 'B'},
                      RemoveCase{"around it, apart", {4, 2, 0}, "BD", 1, true, 'D', 'B'},
                      RemoveCase{"it and all after: the first follows", {2, 3, 4}, "AB", 0, true, 'A', 'B'},
                      RemoveCase{"repeats and outside", {1, 1, -1, 9}, "ACDE", 1, false, 'D', 'A'},
                      RemoveCase{"nothing", {}, "ABCDE", 2, false, 'D', 'B'},
                      RemoveCase{"all", {0, 1, 2, 3, 4}, "", 0, true, '-', '-'}));

TEST(QMPlaylist, AfterTheCurrentEntryWasRemovedAMoveKeepsTheEntryThatFollowedItNext) {
    auto playlist = letters("ABCDE");
    playlist->select(1);
    playlist->removeEntries({1});  // C follows
    playlist->moveEntry(1, 3);     // C to the end: A D E C
    EXPECT_EQ(order(*playlist), "ADEC");
    EXPECT_EQ(playlist->currentIndex, 3);
    EXPECT_EQ(playlist->next()->title, "C");
    // Removing what followed: the one after it follows instead.
    playlist = letters("ABCDE");
    playlist->select(1);
    playlist->removeEntries({1});
    playlist->removeEntries({1});
    EXPECT_EQ(playlist->next()->title, "D");
}

// The current entry removed as the last one: the first follows it round the
// end until a selection, also when that first one goes too or entries are
// moved; entries appended follow it directly.
TEST(QMPlaylist, TheLastEntryRemovedWhileCurrentIsFollowedRoundTheEnd) {
    const struct {
        const char* name;
        std::string then;  // r: remove the entry at currentIndex, a: append "XY", m: move 0 to the end, s: select 1
        const char* order;
        std::int32_t currentIndex;
        bool atEnd;
    } cases[] = {
        {"removed", "", "ABCD", 0, true},
        {"its follower removed too", "r", "BCD", 0, true},
        {"a move", "m", "BCDA", 3, true},
        {"entries appended", "a", "ABCDXY", 4, false},
        {"appended, then the first of them removed", "ar", "ABCDY", 4, false},
        {"a selection", "s", "ABCD", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto playlist = letters("ABCDE");
        playlist->select(4);
        EXPECT_FALSE(playlist->removedAtEnd);
        playlist->removeEntries({4});
        for (const char step : c.then) {
            if (step == 'r') playlist->removeEntries({playlist->currentIndex});
            if (step == 'm') playlist->moveEntry(0, playlist->count());
            if (step == 's') playlist->select(1);
            if (step == 'a') {
                for (const char* name : {"X", "Y"}) {
                    auto entry = std::make_unique<QMPlaylistEntry>(std::string("/music/") + name + ".flac");
                    entry->title = name;
                    playlist->addEntry(std::move(entry));
                }
            }
        }
        EXPECT_EQ(order(*playlist), c.order);
        EXPECT_EQ(playlist->currentIndex, c.currentIndex);
        EXPECT_EQ(playlist->removedAtEnd, c.atEnd);
    }
}

// Entries with the fields a sort looks at; `name` is the title's letter
// unless the case gives other titles.
struct SortEntry {
    const char* title;
    const char* artist;
    const char* album;
    const char* source;
    double length;
    std::int32_t disc, track;
};

// Six entries whose keys disagree: each key gives another order, and each
// has ties that the sort must leave in the playlist's order.
const std::vector<SortEntry> kSortEntries = {
    {"D", "Beta", "Moon", "/m/4.flac", 200.0, 1, 2}, {"B", "Alpha", "Sun", "/m/2.flac", 95.5, 0, 0},
    {"E", "Beta", "Moon", "/m/5.flac", 0.0, 1, 1},   {"A", "Gamma", "Moon", "/m/1.flac", 95.5, 2, 1},
    {"C", "Alpha", "", "/m/3.flac", 31.0, 0, 0},     {"F", "", "Sun", "/m/0.flac", 200.0, 0, 0},
};

std::unique_ptr<QMPlaylist> sortable() {
    auto playlist = std::make_unique<QMPlaylist>();
    for (const SortEntry& e : kSortEntries) {
        auto entry = std::make_unique<QMPlaylistEntry>();
        entry->title = e.title;
        entry->artist = e.artist;
        entry->album = e.album;
        entry->source = e.source;
        entry->length = e.length;
        entry->discNumber = e.disc;
        entry->trackNumber = e.track;
        playlist->addEntry(std::move(entry));
    }
    return playlist;
}

struct SortCase {
    const char* name;
    QMPlaylistSortKey key;
    const char* order;  // titles after the sort
};

class QMPlaylistSort : public ::testing::TestWithParam<SortCase> {};

TEST_P(QMPlaylistSort, OrdersByTheKeyKeepingTiesInPlaceAndTheEntriesThemselves) {
    const SortCase& c = GetParam();
    auto playlist = sortable();
    std::vector<const QMPlaylistEntry*> before;
    for (const auto& e : playlist->entries) before.push_back(e.get());
    playlist->select(0);  // D plays
    int changes = 0;
    playlist->onChange = [&] { ++changes; };
    playlist->sortEntries(c.key);
    EXPECT_EQ(order(*playlist), c.order);
    EXPECT_EQ(changes, 1);
    // The same entry objects, each once.
    std::vector<const QMPlaylistEntry*> after;
    for (const auto& e : playlist->entries) after.push_back(e.get());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    // D is still the current, active entry, at its new place.
    ASSERT_NE(playlist->currentEntry(), nullptr);
    EXPECT_EQ(playlist->currentEntry()->title, "D");
    EXPECT_EQ(activeIndices(*playlist), std::vector<std::int64_t>{playlist->currentIndex});
    EXPECT_EQ(playlist->currentIndex, static_cast<std::int32_t>(std::string(c.order).find('D')));
    // Sorting again changes nothing: the sort is stable.
    playlist->sortEntries(c.key);
    EXPECT_EQ(order(*playlist), c.order);
}

INSTANTIATE_TEST_SUITE_P(Keys, QMPlaylistSort,
                         ::testing::Values(SortCase{"Title", QMPlaylistSortKey::Title, "ABCDEF"},
                                           // Ties (Alpha: B, C; Beta: D, E) keep their order.
                                           SortCase{"Artist", QMPlaylistSortKey::Artist, "FBCDEA"},
                                           // Moon: disc 1 track 1 (E), disc 1 track 2 (D), disc 2 (A).
                                           SortCase{"Album", QMPlaylistSortKey::Album, "CEDABF"},
                                           SortCase{"Path", QMPlaylistSortKey::Path, "FABCDE"},
                                           // Unknown (0) first; 95.5 (B, A) and 200 (D, F) tie.
                                           SortCase{"Length", QMPlaylistSortKey::Length, "ECBADF"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(QMPlaylist, SortTakesTheTextOrderItIsGiven) {
    auto playlist = sortable();
    // A collation that knows only "Moon" first, then the rest as equals.
    std::vector<std::size_t> asked;
    const QMPlaylist::TextRanks moonFirst = [&](const std::vector<const std::string*>& texts) {
        std::vector<std::size_t> ranks;
        for (const std::string* t : texts) ranks.push_back(*t == "Moon" ? 0 : 1);
        asked.push_back(texts.size());
        return ranks;
    };
    playlist->sortEntries(QMPlaylistSortKey::Album, moonFirst);
    EXPECT_EQ(order(*playlist), "EDABCF");  // Moon by disc and track, then the rest as they stood
    EXPECT_EQ(asked, std::vector<std::size_t>{6});
    // Ranks that do not fit the playlist are not used: bytes decide.
    playlist->sortEntries(QMPlaylistSortKey::Title,
                          [](const std::vector<const std::string*>&) { return std::vector<std::size_t>{0}; });
    EXPECT_EQ(order(*playlist), "ABCDEF");
}

TEST(QMPlaylist, SortKeepsTheEntryThatFollowedARemovedCurrentOneNext) {
    auto playlist = sortable();  // D B E A C F
    playlist->select(2);
    playlist->removeEntries({2});  // E goes; A follows
    ASSERT_TRUE(playlist->currentRemoved);
    playlist->sortEntries(QMPlaylistSortKey::Title);  // A B C D F
    EXPECT_EQ(order(*playlist), "ABCDF");
    EXPECT_EQ(playlist->currentIndex, 0);
    EXPECT_TRUE(playlist->currentRemoved);
    EXPECT_TRUE(activeIndices(*playlist).empty());
    EXPECT_EQ(playlist->next()->title, "A");
}

TEST(QMPlaylist, SortOfAnEmptyOrSingleEntryPlaylistChangesNothing) {
    QMPlaylist empty;
    int changes = 0;
    empty.onChange = [&] { ++changes; };
    empty.sortEntries(QMPlaylistSortKey::Title);
    EXPECT_EQ(empty.count(), 0);
    auto one = letters("A");
    one->select(0);
    one->onChange = [&] { ++changes; };
    one->sortEntries(QMPlaylistSortKey::Length);
    EXPECT_EQ(order(*one), "A");
    EXPECT_EQ(one->currentIndex, 0);
    EXPECT_EQ(changes, 0);
}

}  // namespace
