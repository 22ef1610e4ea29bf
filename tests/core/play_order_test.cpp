// The play order without audio: shuffled laps (each entry once, no entry
// twice in a row across laps), entries added, moved and removed during a
// lap, steps back through what was played, the queue of entries to play
// next and the repeat modes' choice at the end of a track.
#include "core/QMPlayOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/QMPlaylist.h"

namespace {

using Entry = QMPlayOrder::Entry;

std::unique_ptr<QMPlaylistEntry> entryNamed(const std::string& name) {
    auto entry = std::make_unique<QMPlaylistEntry>();
    entry->source = "/music/" + name + ".flac";
    entry->title = name;
    return entry;
}

void addEntries(QMPlaylist& playlist, int count, const std::string& prefix = "e") {
    for (int i = 0; i < count; ++i) playlist.addEntry(entryNamed(prefix + std::to_string(i)));
}

// The order over a playlist, kept in step as the player keeps it: every
// change of the playlist synced, every start noted.
struct Fixture {
    QMPlaylist playlist;
    QMPlayOrder order{12345};

    Fixture() {
        playlist.onChange = [this] { order.sync(playlist); };
    }

    std::int64_t indexOf(Entry entry) const {
        for (std::int64_t i = 0; i < playlist.count(); ++i)
            if (&playlist.entryAt(i) == entry) return i;
        return -1;
    }
    // Starts `entry` as the player does: made current, then noted.
    void start(Entry entry, QMPlayOrder::Move move) {
        ASSERT_GE(indexOf(entry), 0) << "the order named an entry that is not in the playlist";
        playlist.select(indexOf(entry));
        order.started(entry, move);
    }
    // `count` entries, shuffled, and `steps` forward: the entries started.
    std::vector<Entry> playShuffled(int count, int steps) {
        addEntries(playlist, count);
        order.setShuffle(true, playlist);
        std::vector<Entry> played;
        for (int i = 0; i < steps; ++i) played.push_back(forward().entry);
        return played;
    }
    // One step forward: the entry started, and whether it went round.
    QMPlayOrder::Step forward() {
        const QMPlayOrder::Step step = order.ahead(playlist);
        EXPECT_NE(step.entry, nullptr);
        if (step.entry != nullptr) start(step.entry, QMPlayOrder::Move::Forward);
        return step;
    }
};

TEST(PlayOrderRepeat, ModeNamesRoundTrip) {
    for (const QMRepeatMode mode : {QMRepeatMode::All, QMRepeatMode::One, QMRepeatMode::Off}) {
        QMRepeatMode parsed = mode == QMRepeatMode::All ? QMRepeatMode::Off : QMRepeatMode::All;
        ASSERT_TRUE(parseRepeatMode(repeatModeName(mode), &parsed));
        EXPECT_EQ(parsed, mode);
    }
    QMRepeatMode untouched = QMRepeatMode::One;
    for (const char* text : {"", "All", "none", "track", "one "}) {
        EXPECT_FALSE(parseRepeatMode(text, &untouched)) << text;
        EXPECT_EQ(untouched, QMRepeatMode::One);
    }
}

// What the end of each entry of a playlist of three leads to, in order.
TEST(PlayOrderRepeat, TheEndOfEachEntryByMode) {
    struct Case {
        QMRepeatMode mode;
        int after[3];        // the index that follows the end of entries 0, 1, 2
        bool wraps[3];
    };
    const Case cases[] = {
        {QMRepeatMode::All, {1, 2, 0}, {false, false, true}},
        {QMRepeatMode::One, {0, 1, 2}, {false, false, false}},
        // Off: the step after the last goes round; the player stops there.
        {QMRepeatMode::Off, {1, 2, 0}, {false, false, true}},
    };
    for (const Case& c : cases) {
        Fixture f;
        addEntries(f.playlist, 3);
        f.order.repeat = c.mode;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(repeatModeName(c.mode)) + " after " + std::to_string(i));
            f.start(&f.playlist.entryAt(i), QMPlayOrder::Move::Chosen);
            const QMPlayOrder::Step step = f.order.atEnd(f.playlist, &f.playlist.entryAt(i));
            EXPECT_EQ(f.indexOf(step.entry), c.after[i]);
            EXPECT_EQ(step.wraps, c.wraps[i]);
            // A step forward (next) goes on in every mode.
            EXPECT_EQ(f.indexOf(f.order.ahead(f.playlist).entry), (i + 1) % 3);
        }
    }
}

TEST(PlayOrderRepeat, RepeatOneOfAnEntryRemovedGoesOn) {
    Fixture f;
    addEntries(f.playlist, 3);
    f.order.repeat = QMRepeatMode::One;
    f.start(&f.playlist.entryAt(1), QMPlayOrder::Move::Chosen);
    const Entry playing = &f.playlist.entryAt(1);
    f.playlist.removeEntries({1});
    // The entry that followed the removed one.
    EXPECT_EQ(f.order.atEnd(f.playlist, playing).entry, &f.playlist.entryAt(1));
}

// The playing entry removed, first, in the middle or last of the playlist
// (under shuffle: of the lap), in each mode: its end leads where the end of
// the entry would have led, round the end only after the last one (where
// repeat off stops). Entries appended after the last one was removed follow
// it without going round, as they follow a last entry that plays.
TEST(PlayOrderRepeat, TheEndOfThePlayingEntryRemovedByModeAndPlace) {
    enum class Place { First, Middle, Last, LastThenAppended };
    for (const QMRepeatMode mode : {QMRepeatMode::All, QMRepeatMode::One, QMRepeatMode::Off}) {
        for (const bool shuffle : {false, true}) {
            for (const Place place : {Place::First, Place::Middle, Place::Last, Place::LastThenAppended}) {
                // Under shuffle entries added while the last of a lap plays
                // go into the next lap, removed or not.
                if (shuffle && place == Place::LastThenAppended) continue;
                const int at = place == Place::First ? 0 : place == Place::Middle ? 1 : 2;
                SCOPED_TRACE(std::string(repeatModeName(mode)) + (shuffle ? " shuffled" : " in order") +
                             " playing entry " + std::to_string(at) +
                             (place == Place::LastThenAppended ? ", then two appended" : ""));
                Fixture f;
                addEntries(f.playlist, 3);
                f.order.repeat = mode;
                f.order.setShuffle(shuffle, f.playlist);
                std::set<Entry> played;
                if (shuffle) {
                    for (int i = 0; i <= at; ++i) played.insert(f.forward().entry);
                } else {
                    f.start(&f.playlist.entryAt(at), QMPlayOrder::Move::Chosen);
                }
                const Entry playing = f.playlist.currentEntry();
                f.playlist.removeEntries({f.indexOf(playing)});
                if (place == Place::LastThenAppended) addEntries(f.playlist, 2, "added");

                const QMPlayOrder::Step step = f.order.atEnd(f.playlist, playing);
                ASSERT_NE(step.entry, nullptr);
                ASSERT_GE(f.indexOf(step.entry), 0) << "a removed entry";
                const bool last = place == Place::Last;
                EXPECT_EQ(step.wraps, last);
                // The gapless follower is the same choice.
                EXPECT_EQ(f.order.ahead(f.playlist).entry, step.entry);
                if (place == Place::LastThenAppended) {
                    EXPECT_EQ(f.indexOf(step.entry), 2) << "the first one appended";
                } else if (shuffle) {
                    // Before the lap is over an entry not played yet; after it, the next lap.
                    if (!last) {
                        EXPECT_EQ(played.count(step.entry), 0u);
                    }
                } else {
                    // The entry that followed the removed one, or the first.
                    EXPECT_EQ(f.indexOf(step.entry), last ? 0 : at);
                }
                // Next goes on the same way, round the end after the last.
                const QMPlayOrder::Step next = f.forward();
                EXPECT_EQ(next.entry, step.entry);
                EXPECT_EQ(next.wraps, last);
            }
        }
    }
}

// Three laps over fifty entries: each lap plays every entry once, the lap
// after starts with another entry than the one that ended the lap before,
// and only the first step of a lap after a lap goes round.
TEST(PlayOrderShuffle, EachEntryOncePerLapNeverTwiceInARow) {
    Fixture f;
    addEntries(f.playlist, 50);
    f.order.setShuffle(true, f.playlist);
    std::vector<std::vector<Entry>> laps(3);
    for (int lap = 0; lap < 3; ++lap) {
        for (int i = 0; i < 50; ++i) {
            const QMPlayOrder::Step step = f.forward();
            EXPECT_EQ(step.wraps, lap > 0 && i == 0) << "lap " << lap << " step " << i;
            laps[lap].push_back(step.entry);
        }
    }
    std::set<Entry> all;
    for (const auto& e : f.playlist.entries) all.insert(e.get());
    for (int lap = 0; lap < 3; ++lap) {
        EXPECT_EQ(std::set<Entry>(laps[lap].begin(), laps[lap].end()), all) << "lap " << lap;
        if (lap > 0) {
            EXPECT_NE(laps[lap].front(), laps[lap - 1].back()) << "lap " << lap;
        }
    }
    // Drawn anew each lap, not the same permutation again.
    EXPECT_NE(laps[0], laps[1]);
    EXPECT_NE(laps[1], laps[2]);
    // And not the playlist's order.
    std::vector<Entry> inOrder(all.size());
    std::transform(f.playlist.entries.begin(), f.playlist.entries.end(), inOrder.begin(),
                   [](const auto& e) { return e.get(); });
    EXPECT_NE(laps[0], inOrder);
}

TEST(PlayOrderShuffle, NoEntryTwiceInARowAcrossManyLapsOfTwo) {
    // With two entries every lap boundary has one way to keep the rule.
    Fixture f;
    addEntries(f.playlist, 2);
    f.order.setShuffle(true, f.playlist);
    Entry last = nullptr;
    for (int i = 0; i < 200; ++i) {
        const Entry entry = f.forward().entry;
        EXPECT_NE(entry, last) << "step " << i;
        last = entry;
    }
}

TEST(PlayOrderShuffle, TheLapStartsAtTheEntryPlaying) {
    Fixture f;
    addEntries(f.playlist, 10);
    f.playlist.select(4);
    f.order.setShuffle(true, f.playlist);
    EXPECT_EQ(f.order.playedInLap(), 1u);
    EXPECT_EQ(f.order.lap().front(), &f.playlist.entryAt(4));
    // The other nine follow before any entry comes again.
    std::set<Entry> seen;
    for (int i = 0; i < 9; ++i) seen.insert(f.forward().entry);
    EXPECT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen.count(&f.playlist.entryAt(4)), 0u);
}

TEST(PlayOrderShuffle, ShuffleOffGoesOnInPlaylistOrderFromTheEntryPlaying) {
    Fixture f;
    addEntries(f.playlist, 10);
    f.order.setShuffle(true, f.playlist);
    for (int i = 0; i < 4; ++i) f.forward();
    const std::int64_t playing = f.playlist.currentIndex;
    f.order.setShuffle(false, f.playlist);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(f.indexOf(f.forward().entry), (playing + i) % 10);
}

// Changes made halfway through a lap: the lap still plays every entry that
// is there at its end exactly once, the added ones among them, and none that
// was removed before it played.
TEST(PlayOrderShuffle, AddedMovedAndRemovedEntriesKeepTheLap) {
    enum class Change { Add, MoveEach, RemoveUnplayed, RemovePlayed, RemovePlaying, All };
    for (const Change change : {Change::Add, Change::MoveEach, Change::RemoveUnplayed, Change::RemovePlayed,
                                Change::RemovePlaying, Change::All}) {
        SCOPED_TRACE(static_cast<int>(change));
        Fixture f;
        std::vector<Entry> played = f.playShuffled(50, 20);

        std::set<Entry> removed;
        const auto removeWhere = [&](const auto& pick) {
            std::vector<std::int64_t> indices;
            for (std::int64_t i = 0; i < f.playlist.count() && indices.size() < 4; ++i) {
                if (pick(&f.playlist.entryAt(i))) {
                    indices.push_back(i);
                    removed.insert(&f.playlist.entryAt(i));
                }
            }
            ASSERT_FALSE(indices.empty());
            f.playlist.removeEntries(indices);
        };
        const std::set<Entry> playedSet(played.begin(), played.end());
        const Entry playing = played.back();
        if (change == Change::Add || change == Change::All) addEntries(f.playlist, 5, "added");
        if (change == Change::MoveEach || change == Change::All) {
            for (std::int64_t i = 0; i < f.playlist.count(); i += 3) f.playlist.moveEntry(i, f.playlist.count() - 1 - i);
        }
        if (change == Change::RemoveUnplayed || change == Change::All)
            removeWhere([&](Entry e) { return playedSet.count(e) == 0 && removed.count(e) == 0; });
        if (change == Change::RemovePlayed || change == Change::All)
            removeWhere([&](Entry e) { return playedSet.count(e) != 0 && e != playing && removed.count(e) == 0; });
        if (change == Change::RemovePlaying || change == Change::All)
            removeWhere([&](Entry e) { return e == playing; });

        // The rest of the lap: as many steps as entries there are not
        // played yet.
        std::set<Entry> present;
        for (const auto& e : f.playlist.entries) present.insert(e.get());
        std::size_t unplayed = 0;
        for (Entry e : present) unplayed += playedSet.count(e) == 0 ? 1 : 0;
        for (std::size_t i = 0; i < unplayed; ++i) {
            const QMPlayOrder::Step step = f.forward();
            EXPECT_FALSE(step.wraps) << "the lap ended early, at step " << i;
            played.push_back(step.entry);
        }
        // Those played in this lap that are still there: each present entry
        // once, nothing removed after the change.
        std::map<Entry, int> times;
        for (std::size_t i = 0; i < played.size(); ++i) {
            if (present.count(played[i]) != 0) ++times[played[i]];
            if (i >= 20) {
                EXPECT_EQ(removed.count(played[i]), 0u) << "a removed entry played";
            }
        }
        EXPECT_EQ(times.size(), present.size());
        for (const auto& [entry, n] : times) EXPECT_EQ(n, 1) << entry->title;
        // The next step starts a new lap, with another entry than the last.
        const QMPlayOrder::Step next = f.order.ahead(f.playlist);
        EXPECT_TRUE(next.wraps);
        EXPECT_NE(next.entry, played.back());
    }
}

TEST(PlayOrderShuffle, RemovingEveryUnplayedEntryEndsTheLap) {
    Fixture f;
    const std::vector<Entry> first = f.playShuffled(6, 3);
    const std::set<Entry> played(first.begin(), first.end());
    const Entry last = f.order.history().back();
    std::vector<std::int64_t> unplayed;
    for (std::int64_t i = 0; i < f.playlist.count(); ++i)
        if (played.count(&f.playlist.entryAt(i)) == 0) unplayed.push_back(i);
    f.playlist.removeEntries(unplayed);
    const QMPlayOrder::Step next = f.order.ahead(f.playlist);
    EXPECT_TRUE(next.wraps);
    EXPECT_NE(next.entry, last);
    EXPECT_EQ(played.count(next.entry), 1u);
}

// Back through the entries as they played (across a lap's end), then
// forward through them again, then on with what was not played.
TEST(PlayOrderShuffle, StepsBackRetraceThePlayedOrder) {
    Fixture f;
    const std::vector<Entry> played = f.playShuffled(8, 12);  // into the second lap

    for (int i = 10; i >= 0; --i) {
        const Entry back = f.order.behind();
        ASSERT_EQ(back, played[static_cast<std::size_t>(i)]) << "step back to " << i;
        f.start(back, QMPlayOrder::Move::Back);
    }
    EXPECT_EQ(f.order.behind(), nullptr);  // the first one played
    for (int i = 1; i < 12; ++i) EXPECT_EQ(f.forward().entry, played[static_cast<std::size_t>(i)]);
    // Then the second lap goes on with its entries not played yet.
    const std::set<Entry> secondLapSoFar(played.begin() + 8, played.end());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(secondLapSoFar.count(f.forward().entry), 0u);
}

TEST(PlayOrderShuffle, ChoosingAnEntryAfterStepsBackDropsWhatWasAhead) {
    Fixture f;
    const std::vector<Entry> played = f.playShuffled(8, 5);
    f.start(f.order.behind(), QMPlayOrder::Move::Back);
    f.start(f.order.behind(), QMPlayOrder::Move::Back);
    EXPECT_EQ(f.order.stepsBack(), 2u);
    Entry other = nullptr;
    for (const auto& e : f.playlist.entries)
        if (std::find(played.begin(), played.end(), e.get()) == played.end()) other = e.get();
    f.start(other, QMPlayOrder::Move::Chosen);
    EXPECT_EQ(f.order.stepsBack(), 0u);
    EXPECT_EQ(f.order.behind(), played[2]);
}

TEST(PlayOrderShuffle, RemovedEntriesLeaveTheHistory) {
    Fixture f;
    const std::vector<Entry> played = f.playShuffled(8, 4);
    f.playlist.removeEntries({f.indexOf(played[2])});
    EXPECT_EQ(f.order.behind(), played[1]);
}

TEST(PlayOrderQueue, QueuedEntriesPlayFirstAndLeaveTheQueueAsTheyPlay) {
    for (const bool shuffle : {false, true}) {
        SCOPED_TRACE(shuffle);
        Fixture f;
        addEntries(f.playlist, 10);
        f.order.setShuffle(shuffle, f.playlist);
        f.start(&f.playlist.entryAt(0), QMPlayOrder::Move::Chosen);
        const Entry a = &f.playlist.entryAt(7);
        const Entry b = &f.playlist.entryAt(3);
        f.order.enqueue({a, b, a});  // a queued entry is not queued twice
        EXPECT_EQ(f.order.queue(), (std::vector<Entry>{a, b}));
        EXPECT_EQ(f.order.queuePlace(a), 1u);
        EXPECT_EQ(f.order.queuePlace(b), 2u);
        EXPECT_EQ(f.order.queuePlace(&f.playlist.entryAt(0)), 0u);
        EXPECT_EQ(f.order.ahead(f.playlist, 1).entry, b);
        // Repeat one replays the track; the queue waits for a step forward.
        f.order.repeat = QMRepeatMode::One;
        EXPECT_EQ(f.order.atEnd(f.playlist, &f.playlist.entryAt(0)).entry, &f.playlist.entryAt(0));
        f.order.repeat = QMRepeatMode::All;
        EXPECT_EQ(f.forward().entry, a);
        EXPECT_EQ(f.order.queuePlace(b), 1u);
        EXPECT_EQ(f.forward().entry, b);
        EXPECT_TRUE(f.order.queue().empty());
        if (!shuffle) {
            // The playlist's order goes on after the last queued entry.
            EXPECT_EQ(f.forward().entry, &f.playlist.entryAt(4));
        } else {
            // Queued entries played in the lap do not come again in it.
            std::set<Entry> rest;
            for (int i = 0; i < 7; ++i) rest.insert(f.forward().entry);
            EXPECT_EQ(rest.size(), 7u);
            EXPECT_EQ(rest.count(a) + rest.count(b) + rest.count(&f.playlist.entryAt(0)), 0u);
        }
    }
}

TEST(PlayOrderQueue, UnderShuffleTheStepAfterTheQueueIsTheLapsNextNotAQueuedOne) {
    Fixture f;
    addEntries(f.playlist, 10);
    f.order.setShuffle(true, f.playlist);
    f.forward();
    // The two entries the lap would play next, queued in the other order.
    const Entry first = f.order.ahead(f.playlist, 0).entry;
    const Entry second = f.order.ahead(f.playlist, 1).entry;
    f.order.enqueue({second, first});
    EXPECT_EQ(f.order.ahead(f.playlist, 0).entry, second);
    EXPECT_EQ(f.order.ahead(f.playlist, 1).entry, first);
    const Entry third = f.order.ahead(f.playlist, 2).entry;
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    f.forward();
    f.forward();
    EXPECT_EQ(f.forward().entry, third);
}

TEST(PlayOrderQueue, ChoosingRemovingAndANewPlaylistTakeEntriesOut) {
    Fixture f;
    addEntries(f.playlist, 6);
    const Entry a = &f.playlist.entryAt(1);
    const Entry b = &f.playlist.entryAt(2);
    const Entry c = &f.playlist.entryAt(3);
    f.order.enqueue({a, b, c});
    f.start(b, QMPlayOrder::Move::Chosen);  // played by choice: no longer waits
    EXPECT_EQ(f.order.queue(), (std::vector<Entry>{a, c}));
    f.playlist.removeEntries({f.indexOf(a)});
    EXPECT_EQ(f.order.queue(), (std::vector<Entry>{c}));
    f.playlist.moveEntry(f.indexOf(c), 0);  // a move keeps it
    EXPECT_EQ(f.order.queuePlace(c), 1u);
    f.order.reset(f.playlist);
    EXPECT_TRUE(f.order.queue().empty());
    EXPECT_TRUE(f.order.history().empty());
}

TEST(PlayOrderHistory, KeepsAtMostItsLimit) {
    Fixture f;
    addEntries(f.playlist, 3);
    for (std::size_t i = 0; i < QMPlayOrder::kHistoryLimit + 50; ++i) f.forward();
    EXPECT_EQ(f.order.history().size(), QMPlayOrder::kHistoryLimit);
    // The same entry started again (repeat one) is kept once.
    const Entry playing = f.order.history().back();
    f.order.started(playing, QMPlayOrder::Move::Forward);
    EXPECT_EQ(f.order.history().back(), playing);
    EXPECT_NE(f.order.history()[f.order.history().size() - 2], playing);
}

}  // namespace
