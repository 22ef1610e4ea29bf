#include "core/QMPlaylist.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "core/QMTagReader.h"

void QMPlaylist::addEntry(const std::string& source) {
    entries.push_back(std::make_unique<QMPlaylistEntry>(source));
    appended(entries.size() - 1);
    changed();
}

void QMPlaylist::addEntry(std::unique_ptr<QMPlaylistEntry> entry) {
    if (!entry) return;
    entries.push_back(std::move(entry));
    appended(entries.size() - 1);
    changed();
}

void QMPlaylist::addEntries(const std::vector<std::string>& sources) {
    addEntries(QMTagReader::makeEntries(sources));
}

void QMPlaylist::addEntries(std::vector<std::unique_ptr<QMPlaylistEntry>> prepared) {
    entries.reserve(entries.size() + prepared.size());
    const std::size_t before = entries.size();
    for (auto& entry : prepared)
        if (entry) entries.push_back(std::move(entry));
    if (entries.size() == before) return;
    appended(before);
    changed();
}

void QMPlaylist::appended(std::size_t before) {
    if (!currentRemoved || !removedAtEnd || before >= entries.size()) return;
    currentIndex = static_cast<std::int32_t>(before);
    removedAtEnd = false;
}

std::int64_t QMPlaylist::count() const {
    return static_cast<std::int64_t>(entries.size());
}

QMPlaylistEntry& QMPlaylist::entryAt(std::int64_t index) const {
    if (index < 0 || index >= count()) throw std::out_of_range("QMPlaylist::entryAt");
    return *entries[static_cast<std::size_t>(index)];
}

QMPlaylistEntry* QMPlaylist::currentEntry() const {
    if (currentIndex < 0 || currentIndex >= count()) return nullptr;
    return entries[static_cast<std::size_t>(currentIndex)].get();
}

void QMPlaylist::select(std::int64_t index) {
    if (index < 0 || index >= count()) return;
    if (QMPlaylistEntry* old = currentEntry()) old->active = false;
    currentIndex = static_cast<std::int32_t>(index);
    currentRemoved = false;
    removedAtEnd = false;
    entries[static_cast<std::size_t>(index)]->active = true;
    changed();
}

std::int64_t QMPlaylist::followingIndex() const {
    if (entries.empty()) return -1;
    // After a removal the entry that followed the removed one stands at
    // currentIndex already.
    std::int64_t index = static_cast<std::int64_t>(currentIndex) + (currentRemoved ? 0 : 1);
    if (index >= count() || index < 0) index = 0;
    return index;
}

std::int64_t QMPlaylist::precedingIndex() const {
    if (entries.empty()) return -1;
    return currentIndex <= 0 || currentIndex > count() ? count() - 1 : static_cast<std::int64_t>(currentIndex) - 1;
}

QMPlaylistEntry* QMPlaylist::next() {
    if (entries.empty()) return nullptr;
    select(followingIndex());
    return currentEntry();
}

QMPlaylistEntry* QMPlaylist::previous() {
    if (entries.empty()) return nullptr;
    select(precedingIndex());
    return currentEntry();
}

void QMPlaylist::moveEntry(std::int64_t from, std::int64_t to) {
    const std::int64_t n = count();
    if (from < 0 || from >= n || to < 0 || to > n) return;
    if (to == n) to = n - 1;  // a drop below the last row
    if (from == to) return;

    // After a removal no entry is active: the one that followed the removed
    // entry keeps its place as the next to play.
    const QMPlaylistEntry* follower = currentRemoved ? currentEntry() : nullptr;
    auto moved = std::move(entries[static_cast<std::size_t>(from)]);
    entries.erase(entries.begin() + from);
    entries.insert(entries.begin() + to, std::move(moved));

    // The current index names the entry that plays, wherever it now stands.
    for (std::int64_t i = 0; i < n; ++i) {
        const QMPlaylistEntry* entry = entries[static_cast<std::size_t>(i)].get();
        if (follower != nullptr ? entry == follower : entry->active) {
            currentIndex = static_cast<std::int32_t>(i);
            break;
        }
    }
    changed();
}

void QMPlaylist::removeEntries(std::vector<std::int64_t> indices) {
    const std::int64_t n = count();
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    indices.erase(std::remove_if(indices.begin(), indices.end(),
                                 [n](std::int64_t i) { return i < 0 || i >= n; }),
                  indices.end());
    if (indices.empty()) return;

    const std::int64_t current = currentIndex;
    const bool currentValid = current >= 0 && current < n;
    const bool currentGoes =
        currentValid && std::binary_search(indices.begin(), indices.end(), current);
    // Where the current entry (or the one that takes its place) stands once
    // the entries before it are gone.
    const auto before = std::lower_bound(indices.begin(), indices.end(), current) - indices.begin();
    const bool anyAfter = currentValid && (n - 1 - current) > static_cast<std::int64_t>(
                                                                  indices.end() - std::upper_bound(indices.begin(), indices.end(), current));

    std::size_t next = 0;
    std::vector<std::unique_ptr<QMPlaylistEntry>> kept;
    kept.reserve(static_cast<std::size_t>(n) - indices.size());
    for (std::int64_t i = 0; i < n; ++i) {
        if (next < indices.size() && indices[next] == i) {
            ++next;
            continue;
        }
        kept.push_back(std::move(entries[static_cast<std::size_t>(i)]));
    }
    entries = std::move(kept);

    if (currentValid) {
        std::int64_t index = current - before;
        if (currentGoes) {
            // The first follows the last round the end (also when the entry
            // that was to follow the removed last one goes in turn).
            removedAtEnd = !anyAfter || (currentRemoved && removedAtEnd);
            currentRemoved = true;
            if (removedAtEnd) index = 0;
        }
        currentIndex = static_cast<std::int32_t>(entries.empty() ? 0 : index);
    }
    changed();
}

namespace {

// Ranks by byte order, for a playlist sorted without a collation.
std::vector<std::size_t> byteRanks(const std::vector<const std::string*>& texts) {
    std::vector<std::size_t> order(texts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return *texts[a] < *texts[b]; });
    std::vector<std::size_t> ranks(texts.size());
    std::size_t rank = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && *texts[order[i]] != *texts[order[i - 1]]) ++rank;
        ranks[order[i]] = rank;
    }
    return ranks;
}

const std::string& sortText(const QMPlaylistEntry& entry, QMPlaylistSortKey key) {
    switch (key) {
        case QMPlaylistSortKey::Title:
            return entry.title;
        case QMPlaylistSortKey::Artist:
            return entry.artist;
        case QMPlaylistSortKey::Album:
            return entry.album;
        case QMPlaylistSortKey::Path:
        case QMPlaylistSortKey::Length:
            break;
    }
    return entry.source;
}

}  // namespace

void QMPlaylist::sortEntries(QMPlaylistSortKey key, const TextRanks& ranks) {
    const std::size_t n = entries.size();
    if (n < 2) return;
    // What the sort compares, one key per entry, made once.
    struct Key {
        std::size_t rank = 0;  // the text's (0 for a sort by length)
        double length = 0.0;
        std::int32_t disc = 0;
        std::int32_t track = 0;
    };
    std::vector<Key> keys(n);
    if (key == QMPlaylistSortKey::Length) {
        for (std::size_t i = 0; i < n; ++i) keys[i].length = std::max(0.0, entries[i]->length);
    } else {
        std::vector<const std::string*> texts(n);
        for (std::size_t i = 0; i < n; ++i) texts[i] = &sortText(*entries[i], key);
        std::vector<std::size_t> given = ranks ? ranks(texts) : byteRanks(texts);
        // A collation that answers another number of ranks is not used.
        if (given.size() != n) given = byteRanks(texts);
        for (std::size_t i = 0; i < n; ++i) keys[i].rank = given[i];
        if (key == QMPlaylistSortKey::Album) {
            for (std::size_t i = 0; i < n; ++i) {
                keys[i].disc = entries[i]->discNumber;
                keys[i].track = entries[i]->trackNumber;
            }
        }
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Key& x = keys[a];
        const Key& y = keys[b];
        if (x.rank != y.rank) return x.rank < y.rank;
        if (x.length != y.length) return x.length < y.length;  // NaN never reaches here: max() above
        if (x.disc != y.disc) return x.disc < y.disc;
        return x.track < y.track;
    });

    // The entry that plays (or, after its removal, the one that followed
    // it) stays current wherever it lands.
    const QMPlaylistEntry* current = currentEntry();
    std::vector<std::unique_ptr<QMPlaylistEntry>> sorted;
    sorted.reserve(n);
    for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
    if (current != nullptr) {
        for (std::size_t i = 0; i < n; ++i) {
            if (entries[i].get() == current) {
                currentIndex = static_cast<std::int32_t>(i);
                break;
            }
        }
    }
    changed();
}
