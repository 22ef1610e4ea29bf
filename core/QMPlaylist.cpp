#include "core/QMPlaylist.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/QMTagReader.h"

void QMPlaylist::addEntry(const std::string& source) {
    entries.push_back(std::make_unique<QMPlaylistEntry>(source));
    changed();
}

void QMPlaylist::addEntry(std::unique_ptr<QMPlaylistEntry> entry) {
    if (!entry) return;
    entries.push_back(std::move(entry));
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
    if (entries.size() != before) changed();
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
            currentRemoved = true;
            if (!anyAfter) index = 0;  // the playlist repeats: the first follows the last
        }
        currentIndex = static_cast<std::int32_t>(entries.empty() ? 0 : index);
    }
    changed();
}
