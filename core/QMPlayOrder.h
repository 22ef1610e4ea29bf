// The order in which the player goes through its playlist: repeat (all, one,
// off), shuffle, the entries played so far (for previous under shuffle) and
// the short queue of entries to play next.
//
// Everything is kept by entry identity (the entry's address), never by
// index, so that entries moved, sorted, added or removed keep their place in
// the order. The addresses are only compared, never followed: the player
// tells the order of every change of the playlist (sync) before an entry it
// names could be destroyed and another made at its address.
//
// Shuffle plays a lap: a random permutation of the whole playlist, each
// entry once. The lap's first part has been played, the rest has not; an
// entry that starts (however it was reached) moves from the rest into the
// played part, entries added go into the rest at random places, and a
// removed one leaves the lap. When every entry of the lap has been played a
// new lap is drawn whose first entry is not the one played last.
//
// Plain C++, no audio; main thread, as every player operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

class QMPlaylist;
class QMPlaylistEntry;

// What happens at the end of a track: the playlist goes round again (All,
// the default), the track plays again (One), or playback stops after the
// last entry (Off).
enum class QMRepeatMode { All, One, Off };

// The mode's name as settings and fronts spell it ("all", "one", "off"), and
// back; false for any other text.
std::string_view repeatModeName(QMRepeatMode mode);
bool parseRepeatMode(std::string_view text, QMRepeatMode* mode);

class QMPlayOrder {
public:
    using Entry = const QMPlaylistEntry*;

    // How an entry came to start: by a step forward (next, the end of a
    // track, passing an entry that does not play), a step back through what
    // was played (previous under shuffle), or chosen (any other start).
    enum class Move { Forward, Back, Chosen };

    // An entry that a step forward would start, and whether reaching it goes
    // round the end of the playlist (or of a shuffled lap).
    struct Step {
        Entry entry = nullptr;
        bool wraps = false;
    };

    // `seed` feeds the shuffle's random draws.
    explicit QMPlayOrder(std::uint64_t seed = std::random_device{}());

    QMRepeatMode repeat = QMRepeatMode::All;

    bool shuffle() const { return shuffle_; }
    // On: a new lap over `playlist`, its current entry counted as played
    // (the rest of the lap follows it). Off: forward steps follow the
    // playlist's order from its current entry.
    void setShuffle(bool on, const QMPlaylist& playlist);

    // The playlist changed (entries added, moved, sorted or removed): the
    // lap, the played entries and the queue keep what is still there, in
    // their order; entries new to the order go into the part of the lap not
    // played yet.
    void sync(const QMPlaylist& playlist);
    // A new or cleared playlist: nothing played, nothing queued, a new lap.
    void reset(const QMPlaylist& playlist);

    // The `k`-th entry (0: the next) that steps forward from now would
    // start: the queue first, then (under shuffle) the entries played after
    // the one stepped back to, then the rest of the lap, or the playlist's
    // order after its current entry, round its end. nullptr past what is
    // known (the lap after this one is not drawn yet) or for an empty
    // playlist.
    Step ahead(const QMPlaylist& playlist, std::size_t k = 0) const;
    // What plays when the current track ends, by the repeat mode: the entry
    // `playing` again (One; when it is gone from the playlist, the next
    // one), nothing once the last entry has played (Off), else ahead(0).
    Step atEnd(const QMPlaylist& playlist, Entry playing) const;
    // The entry a step back starts under shuffle: the one played before the
    // current one, or nullptr at the first one kept.
    Entry behind() const;

    // `entry` started by `move` (see Move): the queue, the entries played
    // and the lap take note.
    void started(Entry entry, Move move);

    // The queue of entries to play next, in the order they play.
    const std::vector<Entry>& queue() const { return queue_; }
    // Appends the entries not queued yet.
    void enqueue(const std::vector<Entry>& entries);
    // The entry's place in the queue (1 plays first), or 0.
    std::size_t queuePlace(Entry entry) const;
    void clearQueue() { queue_.clear(); }

    // How many entries played are kept for steps back.
    static constexpr std::size_t kHistoryLimit = 10000;
    // The entries played, oldest first, and how many steps back the order
    // stands from the newest.
    const std::vector<Entry>& history() const { return history_; }
    std::size_t stepsBack() const { return back_; }
    // The lap (shuffle only) and how many of its entries have played.
    const std::vector<Entry>& lap() const { return lap_; }
    std::size_t playedInLap() const { return playedInLap_; }

private:
    // A random lap over `entries` whose first entry is not `avoid` (when
    // there is another).
    void drawLap(const std::vector<Entry>& entries, Entry avoid);
    void markPlayed(Entry entry);
    // The entry `k` steps after the next one in the playlist's order.
    static Step inPlaylistOrder(const QMPlaylist& playlist, std::size_t k);

    bool shuffle_ = false;
    std::mt19937_64 random_;
    std::vector<Entry> lap_;
    std::size_t playedInLap_ = 0;
    // The lap was drawn because the one before it ended: its first entry
    // goes round.
    bool lapFollowsLap_ = false;
    std::vector<Entry> history_;
    std::size_t back_ = 0;
    std::vector<Entry> queue_;
};
