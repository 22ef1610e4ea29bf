// Repeat, shuffle and steps back through the player over the real audio
// library: repeat off stops after the last entry with the first one ready;
// repeat one joins the track to itself with no frame between (WAV output,
// paced as a device); a shuffled playlist of fifty plays each entry once per
// lap over three laps, queued gaplessly, never one entry twice in a row,
// also when entries are added, moved and removed during a lap; previous
// under shuffle goes back through the entries as they played.
#include "player/QMPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/main_queue.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;
using Entry = const QMPlaylistEntry*;

std::unique_ptr<QMPlaylist> playlistOf(const std::string& source, int count) {
    auto playlist = std::make_unique<QMPlaylist>();
    for (int i = 0; i < count; ++i) {
        auto entry = std::make_unique<QMPlaylistEntry>(source);
        entry->title = "entry " + std::to_string(i);
        playlist->addEntry(std::move(entry));
    }
    return playlist;
}

// The starts of a player as its main loop sees them: each new stream that
// is not merely made ready, with its entry and whether it was the stream
// queued behind the one before (a gapless join).
struct Starts {
    struct Start {
        Entry entry;
        bool joined;
    };
    std::vector<Start> starts;
    HSTREAM seen = 0;
    HSTREAM queued = 0;

    void look(const QMPlayer& player) {
        if (player.stream && player.stream->handle != 0 && player.stream->handle != seen &&
            !player.stream->cued()) {
            seen = player.stream->handle;
            starts.push_back({player.playlist->currentEntry(), seen == queued});
        }
        if (player.queuedStream() != nullptr) queued = player.queuedStream()->handle;
    }
    std::vector<Entry> entries(std::size_t from = 0, std::size_t count = SIZE_MAX) const {
        std::vector<Entry> out;
        for (std::size_t i = from; i < starts.size() && out.size() < count; ++i) out.push_back(starts[i].entry);
        return out;
    }
    std::set<Entry> distinct(std::size_t from = 0, std::size_t count = SIZE_MAX) const {
        const std::vector<Entry> list = entries(from, count);
        return std::set<Entry>(list.begin(), list.end());
    }
};

std::set<Entry> entriesOf(const QMPlaylist& playlist) {
    std::set<Entry> all;
    for (const auto& e : playlist.entries) all.insert(e.get());
    return all;
}

std::int64_t indexOf(const QMPlaylist& playlist, Entry entry) {
    for (std::int64_t i = 0; i < playlist.count(); ++i)
        if (&playlist.entryAt(i) == entry) return i;
    return -1;
}

class PlayerOrder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tone_ = new std::string(scratchPath("order-tone.flac"));
        ASSERT_TRUE(makeTone(*tone_, 0.05, 440.0));
        longTone_ = new std::string(scratchPath("order-long.flac"));
        ASSERT_TRUE(makeTone(*longTone_, 3.0, 330.0));
    }
    // A player on `output` whose playlist of `count` entries of `source`
    // plays shuffled from its first entry.
    std::unique_ptr<QMPlayer> shuffledPlayer(const char* output, const std::string& source, int count) {
        ::setenv("HALYARD_AUDIO_OUTPUT", output, 1);
        auto player = std::make_unique<QMPlayer>([this](std::function<void()> work) { queue_.post(std::move(work)); });
        player->setShuffle(true);
        player->setPlaylist(playlistOf(source, count));
        return player;
    }
    static void expectNoneTwiceInARow(const Starts& seen) {
        for (std::size_t i = 1; i < seen.starts.size(); ++i)
            EXPECT_NE(seen.starts[i].entry, seen.starts[i - 1].entry) << "start " << i;
    }
    static std::string* tone_;
    static std::string* longTone_;
    MainQueue queue_;
};
std::string* PlayerOrder::tone_ = nullptr;
std::string* PlayerOrder::longTone_ = nullptr;

// Repeat off: each entry once, then the first entry current and ready (not
// playing), and it stays so; play starts it.
TEST_F(PlayerOrder, RepeatOffStopsAfterTheLastWithTheFirstCurrent) {
    for (const bool shuffle : {false, true}) {
        SCOPED_TRACE(shuffle ? "shuffled" : "in order");
        ::setenv("HALYARD_AUDIO_OUTPUT", "null-untimed", 1);
        QMPlayer player([this](std::function<void()> work) { queue_.post(std::move(work)); });
        player.setRepeatMode(QMRepeatMode::Off);
        player.setShuffle(shuffle);
        player.setPlaylist(playlistOf(*tone_, 4));
        Starts seen;
        const auto stopped = [&] {
            seen.look(player);
            return !player.isPlaying() && player.stream && player.stream->cued();
        };
        ASSERT_TRUE(queue_.runUntil(stopped, 30s)) << seen.starts.size() << " starts";
        ASSERT_EQ(seen.starts.size(), 4u);
        EXPECT_EQ(seen.distinct(), entriesOf(*player.playlist));
        if (!shuffle) {
            for (std::int64_t i = 0; i < 4; ++i) EXPECT_EQ(seen.starts[i].entry, &player.playlist->entryAt(i));
            EXPECT_EQ(player.playlist->currentIndex, 0);
        } else {
            // The first of the next lap, not the one that ended this one.
            EXPECT_NE(player.playlist->currentEntry(), seen.starts.back().entry);
        }
        const Entry ready = player.playlist->currentEntry();
        EXPECT_TRUE(ready->active);
        EXPECT_EQ(player.stream->position(), 0.0);
        // Nothing more plays by itself.
        queue_.runFor(300ms);
        seen.look(player);
        EXPECT_EQ(seen.starts.size(), 4u);
        EXPECT_FALSE(player.isPlaying());
        // Play starts the entry made ready, and the order goes on from it.
        player.play();
        seen.look(player);
        ASSERT_EQ(seen.starts.size(), 5u);
        EXPECT_EQ(seen.starts.back().entry, ready);
        ASSERT_TRUE(queue_.runUntil(stopped, 30s));
        EXPECT_EQ(seen.starts.size(), 8u);
        EXPECT_EQ(seen.distinct(4), entriesOf(*player.playlist));
    }
}

// The playing entry removed while it plays, in the middle or last of the
// playlist (under shuffle: of the lap), in each mode: it plays to its end,
// then what would have followed it plays; after the last, repeat off stops
// with the first entry ready, as after a last entry not removed.
TEST_F(PlayerOrder, ThePlayingEntryRemovedEndsAsItsEndWouldHave) {
    const std::string track = scratchPath("order-removed.flac");
    ASSERT_TRUE(makeTone(track, 0.8, 500.0));
    for (const QMRepeatMode mode : {QMRepeatMode::All, QMRepeatMode::One, QMRepeatMode::Off}) {
        for (const bool shuffle : {false, true}) {
            for (const bool last : {false, true}) {
                SCOPED_TRACE(std::string(repeatModeName(mode)) + (shuffle ? " shuffled" : " in order") +
                             (last ? ", the last one" : ", one in the middle"));
                ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
                QMPlayer player([this](std::function<void()> work) { queue_.post(std::move(work)); });
                player.setRepeatMode(mode);
                player.setShuffle(shuffle);
                player.setPlaylist(playlistOf(track, 3));
                // The second or the third start.
                std::set<Entry> played{player.playlist->currentEntry()};
                for (int i = 0; i < (last ? 2 : 1); ++i) {
                    player.next();
                    played.insert(player.playlist->currentEntry());
                }
                ASSERT_EQ(played.size(), last ? 3u : 2u);
                const Entry playing = player.playlist->currentEntry();
                const QMStream* stream = player.stream.get();
                const std::int64_t at = indexOf(*player.playlist, playing);
                if (!shuffle) {
                    ASSERT_EQ(at, last ? 2 : 1);
                }
                player.removeEntries({at});
                ASSERT_EQ(player.stream.get(), stream);
                EXPECT_TRUE(player.isPlaying());

                Starts seen;
                seen.look(player);  // the stream playing on
                const auto settled = [&] {
                    seen.look(player);
                    return seen.starts.size() > 1 || (!player.isPlaying() && player.stream && player.stream->cued());
                };
                ASSERT_TRUE(queue_.runUntil(settled, 10s));
                if (mode == QMRepeatMode::Off && last) {
                    EXPECT_EQ(seen.starts.size(), 1u) << "played on past the last entry";
                    EXPECT_FALSE(player.isPlaying());
                    ASSERT_NE(player.playlist->currentEntry(), nullptr);
                    EXPECT_TRUE(player.playlist->currentEntry()->active);
                    if (!shuffle) {
                        EXPECT_EQ(player.playlist->currentIndex, 0);
                    }
                    EXPECT_EQ(player.stream->position(), 0.0);
                    continue;
                }
                ASSERT_EQ(seen.starts.size(), 2u) << "nothing played after the removed entry";
                const Entry next = seen.starts[1].entry;
                ASSERT_GE(indexOf(*player.playlist, next), 0);
                if (!shuffle) {
                    // The one that followed it, or round the end the first.
                    EXPECT_EQ(indexOf(*player.playlist, next), last ? 0 : 1);
                } else if (!last) {
                    EXPECT_EQ(played.count(next), 0u) << "the lap has one entry not played";
                }
                EXPECT_TRUE(seen.starts[1].joined) << "not queued behind the removed entry";
            }
        }
    }
}

// Repeat one: the track joined to itself, queued as any follower; the
// recording is the file's frames twice over and more, with nothing between.
TEST_F(PlayerOrder, RepeatOneJoinsTheTrackToItselfWithNoFrameBetween) {
    const std::string track = scratchPath("order-one.flac");
    ASSERT_TRUE(makeTone(track, 1.0, 523.0));
    const std::string wav = scratchPath("order-one.wav");
    ::setenv("HALYARD_AUDIO_OUTPUT", ("wav-realtime:" + wav).c_str(), 1);
    Starts seen;
    {
        QMPlayer player([this](std::function<void()> work) { queue_.post(std::move(work)); });
        player.setVolume(1.0f);
        player.setRepeatMode(QMRepeatMode::One);
        player.setPlaylist(playlistOf(track, 2));
        ASSERT_TRUE(queue_.runUntil(
            [&] {
                seen.look(player);
                return seen.starts.size() >= 3 && player.stream->position() > 0.2;
            },
            30s));
        for (const auto& start : seen.starts) EXPECT_EQ(start.entry, &player.playlist->entryAt(0));
        EXPECT_TRUE(seen.starts[1].joined);
        EXPECT_TRUE(seen.starts[2].joined);
    }  // the library closed, the recording finished
    const std::vector<float> file = decodeWithFfmpeg(track, 44100, 2);
    const std::vector<float> recorded = decodeWithFfmpeg(wav, 44100, 2);
    ASSERT_GE(file.size(), 2u * 44000);
    ASSERT_GE(recorded.size(), 2 * file.size() + 2 * 4410);
    // Frame for frame: the file, the file again, the start of it once more.
    std::size_t mismatches = 0;
    std::size_t firstBad = SIZE_MAX;
    for (std::size_t i = 0; i < 2 * file.size() + 2 * 4410; ++i) {
        const float want = file[i % file.size()];
        if (std::fabs(recorded[i] - want) > 1e-6f) {
            ++mismatches;
            firstBad = std::min(firstBad, i / 2);
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first at frame " << firstBad << " of a file of " << file.size() / 2;
}

// Three laps of fifty: each lap every entry once, the next lap never
// starting with the entry that ended the one before. (The untimed output
// plays far faster than the main loop follows: the joins are seen below.)
TEST_F(PlayerOrder, ShuffleOfFiftyPlaysEachOncePerLapOverThreeLaps) {
    const std::unique_ptr<QMPlayer> shuffled = shuffledPlayer("null-untimed", *tone_, 50);
    QMPlayer& player = *shuffled;
    Starts seen;
    ASSERT_TRUE(queue_.runUntil(
        [&] {
            seen.look(player);
            return seen.starts.size() >= 150;
        },
        60s))
        << seen.starts.size() << " starts";
    const std::set<Entry> all = entriesOf(*player.playlist);
    for (std::size_t lap = 0; lap < 3; ++lap) {
        SCOPED_TRACE(lap);
        ASSERT_EQ(seen.entries(lap * 50, 50).size(), 50u);
        EXPECT_EQ(seen.distinct(lap * 50, 50), all);
        if (lap > 0) {
            EXPECT_NE(seen.starts[lap * 50].entry, seen.starts[lap * 50 - 1].entry);
        }
        // Shuffled, not the playlist's order (a chance of 1 in 50!).
        std::vector<Entry> inOrder;
        for (const auto& e : player.playlist->entries) inOrder.push_back(e.get());
        EXPECT_NE(seen.entries(lap * 50, 50), inOrder);
    }
    expectNoneTwiceInARow(seen);
}

// In real time: each change of track of a shuffled playlist, across the end
// of a lap too, is the join of the stream the order queued.
TEST_F(PlayerOrder, ShuffledTracksAreQueuedGaplessly) {
    const std::string track = scratchPath("order-short.flac");
    ASSERT_TRUE(makeTone(track, 0.4, 440.0));
    const std::unique_ptr<QMPlayer> shuffled = shuffledPlayer("null", track, 5);
    QMPlayer& player = *shuffled;
    Starts seen;
    ASSERT_TRUE(queue_.runUntil(
        [&] {
            seen.look(player);
            return seen.starts.size() >= 11;
        },
        30s));
    const std::set<Entry> all = entriesOf(*player.playlist);
    EXPECT_EQ(seen.distinct(0, 5), all);
    EXPECT_EQ(seen.distinct(5, 5), all);
    for (std::size_t i = 1; i < seen.starts.size(); ++i)
        EXPECT_TRUE(seen.starts[i].joined) << "start " << i << " was not queued";
    // What was joined is what the order chose, start by start.
    const std::vector<Entry>& chosen = player.order().history();
    ASSERT_GE(chosen.size(), seen.starts.size());
    EXPECT_EQ(seen.entries(),
              std::vector<Entry>(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(seen.starts.size())));
    expectNoneTwiceInARow(seen);
}

// Entries added, moved and removed in the middle of a lap: the lap plays
// each entry there at its end once (the added ones too, none removed before
// it played), and the next lap is a lap of what is there.
TEST_F(PlayerOrder, AddingMovingAndRemovingDuringALapKeepTheRule) {
    const std::unique_ptr<QMPlayer> shuffled = shuffledPlayer("null-untimed", *tone_, 50);
    QMPlayer& player = *shuffled;
    Starts seen;
    std::set<Entry> removed;
    std::set<Entry> playedBefore;
    std::size_t lapLength = 0;
    const auto change = [&] {
        playedBefore = seen.distinct();
        // Five new entries.
        for (int i = 0; i < 5; ++i) player.playlist->addEntry(std::make_unique<QMPlaylistEntry>(*tone_));
        // Moves all over the playlist.
        for (std::int64_t i = 0; i < player.playlist->count(); i += 4)
            player.playlist->moveEntry(i, player.playlist->count() - 1 - i / 2);
        // Three not played yet (far from the one that follows now), two
        // played (not the one playing).
        const QMPlayOrder& order = player.order();
        std::vector<std::int64_t> indices;
        for (std::size_t i = order.lap().size() - 3; i < order.lap().size(); ++i) {
            indices.push_back(indexOf(*player.playlist, order.lap()[i]));
            removed.insert(order.lap()[i]);
        }
        std::size_t takenPlayed = 0;
        for (Entry e : playedBefore) {
            if (takenPlayed == 2) break;
            if (e == player.playlist->currentEntry()) continue;
            indices.push_back(indexOf(*player.playlist, e));
            ++takenPlayed;
        }
        player.removeEntries(indices);
        const std::set<Entry> present = entriesOf(*player.playlist);
        std::size_t unplayed = 0;
        for (Entry e : present) unplayed += playedBefore.count(e) == 0 ? 1 : 0;
        lapLength = seen.starts.size() + unplayed;
    };
    bool changed = false;
    ASSERT_TRUE(queue_.runUntil(
        [&] {
            seen.look(player);
            if (!changed && seen.starts.size() == 20) {
                changed = true;
                change();
            }
            return changed && seen.starts.size() >= lapLength + static_cast<std::size_t>(player.playlist->count());
        },
        60s))
        << seen.starts.size() << " starts";
    const std::set<Entry> present = entriesOf(*player.playlist);
    ASSERT_EQ(present.size(), 50u);
    std::map<Entry, int> times;
    for (std::size_t i = 0; i < lapLength; ++i) {
        const Entry e = seen.starts[i].entry;
        if (present.count(e) != 0) ++times[e];
        if (i >= 20) {
            EXPECT_EQ(removed.count(e), 0u) << "start " << i << " played a removed entry";
        }
    }
    EXPECT_EQ(times.size(), present.size());
    for (const auto& [entry, n] : times) EXPECT_EQ(n, 1);
    EXPECT_EQ(seen.distinct(lapLength, present.size()), present);
    EXPECT_NE(seen.starts[lapLength].entry, seen.starts[lapLength - 1].entry);
    expectNoneTwiceInARow(seen);
}

// Previous under shuffle: back through the entries as they played, then
// next forward through them again.
TEST_F(PlayerOrder, PreviousUnderShuffleRetracesThePlayedOrder) {
    const std::unique_ptr<QMPlayer> shuffled = shuffledPlayer("null", *longTone_, 12);
    QMPlayer& player = *shuffled;
    std::vector<Entry> played{player.playlist->currentEntry()};
    for (int i = 0; i < 7; ++i) {
        player.next();
        played.push_back(player.playlist->currentEntry());
    }
    EXPECT_EQ(std::set<Entry>(played.begin(), played.end()).size(), played.size());
    for (int i = 6; i >= 0; --i) {
        player.previous();
        ASSERT_EQ(player.playlist->currentEntry(), played[static_cast<std::size_t>(i)]) << "back to " << i;
        EXPECT_TRUE(player.isPlaying());
    }
    // At the first one played: previous starts it again.
    player.previous();
    EXPECT_EQ(player.playlist->currentEntry(), played[0]);
    for (std::size_t i = 1; i < played.size(); ++i) {
        player.next();
        EXPECT_EQ(player.playlist->currentEntry(), played[i]) << "forward to " << i;
    }
    // Then entries not played in this lap.
    player.next();
    EXPECT_EQ(std::count(played.begin(), played.end(), player.playlist->currentEntry()), 0);
}

}  // namespace
