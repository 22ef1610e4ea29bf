// The ordered entries of one playlist, with the current entry and the moves
// of next, previous and drag and drop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/QMPlaylistEntry.h"

// What the playlist is sorted by (QMPlaylist::sortEntries).
enum class QMPlaylistSortKey {
    Title,
    Artist,
    Album,  // then the disc number, then the track number
    Path,   // the entry's source
    Length,
};

class QMPlaylist {
public:
    QMPlaylist() = default;
    QMPlaylist(const QMPlaylist&) = delete;
    QMPlaylist& operator=(const QMPlaylist&) = delete;

    // Creates an entry from the path (tags read) and appends it.
    void addEntry(const std::string& source);
    // Appends an entry that a reader prepared; the playlist owns it.
    void addEntry(std::unique_ptr<QMPlaylistEntry> entry);
    // Creates entries from the paths, their tags read on the machine's
    // cores (QMTagReader), and appends them in the paths' order. The same
    // entries as addEntry(source) for each path in turn.
    void addEntries(const std::vector<std::string>& sources);
    // Appends entries that were prepared elsewhere (QMTagReader::makeEntries
    // on a worker thread), in their order; the playlist owns them.
    void addEntries(std::vector<std::unique_ptr<QMPlaylistEntry>> prepared);

    std::int64_t count() const;
    // The entry at `index`; std::out_of_range outside 0 .. count() - 1.
    QMPlaylistEntry& entryAt(std::int64_t index) const;
    // The entry at currentIndex, or nullptr.
    QMPlaylistEntry* currentEntry() const;
    // Makes `index` current and moves the active flag to it; an index
    // outside the playlist changes nothing.
    void select(std::int64_t index);
    // Select the following / preceding entry with wrap-around; the new
    // current entry, or nullptr for an empty playlist. When the current
    // entry was removed, the following one is the entry that followed it
    // (at currentIndex), the preceding one the entry before that.
    QMPlaylistEntry* next();
    QMPlaylistEntry* previous();
    // The index next() / previous() would select, or -1 for an empty
    // playlist. Selects nothing.
    std::int64_t followingIndex() const;
    std::int64_t precedingIndex() const;
    // Moves the entry at `from` so that it stands at `to`; `to` == count()
    // moves it to the end. currentIndex follows the active entry (or, when
    // the current entry was removed, the entry that followed it).
    void moveEntry(std::int64_t from, std::int64_t to);
    // Removes and destroys the entries at `indices` (in any order; indices
    // outside the playlist and repeats are ignored). Entries before the
    // current one shift currentIndex down. When the current entry is among
    // them, currentIndex names the first remaining entry after it (the
    // first entry when none follows, and removedAtEnd is set) and
    // currentRemoved is set, until the next selection.
    void removeEntries(std::vector<std::int64_t> indices);

    // The order of texts for sorting: the rank of each of `texts` (equal
    // ranks for texts that sort as equal; lower sorts first). The window
    // gives the user's collation; without one texts sort by their bytes.
    using TextRanks = std::function<std::vector<std::size_t>(const std::vector<const std::string*>& texts)>;
    // Sorts the entries by `key`, keeping the order of entries that compare
    // equal (a stable sort); the entries themselves stay (only their places
    // change). currentIndex follows the current entry (or, when the current
    // entry was removed, the entry that followed it). Texts compare through
    // `ranks`; lengths and disc and track numbers as numbers, unknown (0)
    // first.
    void sortEntries(QMPlaylistSortKey key, const TextRanks& ranks = {});

    std::vector<std::unique_ptr<QMPlaylistEntry>> entries;
    std::string name;
    std::int32_t currentIndex = 0;
    // The entry that was current has been removed: no entry is active, and
    // currentIndex names the entry that followed it.
    bool currentRemoved = false;
    // With currentRemoved: the removed entry was the last one, so the entry
    // at currentIndex (the first) follows it only round the end. Entries
    // appended later follow it directly (currentIndex names the first of
    // them); a move or a sort keeps it.
    bool removedAtEnd = false;
    // Called after the methods above change which entries there are, their
    // order or the current entry (once per call), on the thread that made
    // the change. The player sets it on its playlist, to keep the stream it
    // has queued to play next in step with the playlist.
    std::function<void()> onChange;

private:
    // Entries were appended from `before` on: after the removal of the
    // current entry as the last one, the first of them follows it.
    void appended(std::size_t before);
    void changed() const {
        if (onChange) onChange();
    }
};
