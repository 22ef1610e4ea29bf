#include "core/QMPlaylist.h"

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
    entries[static_cast<std::size_t>(index)]->active = true;
    changed();
}

QMPlaylistEntry* QMPlaylist::next() {
    if (entries.empty()) return nullptr;
    std::int64_t index = static_cast<std::int64_t>(currentIndex) + 1;
    if (index >= count() || index < 0) index = 0;
    select(index);
    return currentEntry();
}

QMPlaylistEntry* QMPlaylist::previous() {
    if (entries.empty()) return nullptr;
    std::int64_t index = currentIndex <= 0 || currentIndex > count()
                             ? count() - 1
                             : static_cast<std::int64_t>(currentIndex) - 1;
    select(index);
    return currentEntry();
}

void QMPlaylist::moveEntry(std::int64_t from, std::int64_t to) {
    const std::int64_t n = count();
    if (from < 0 || from >= n || to < 0 || to > n) return;
    if (to == n) to = n - 1;  // a drop below the last row
    if (from == to) return;

    auto moved = std::move(entries[static_cast<std::size_t>(from)]);
    entries.erase(entries.begin() + from);
    entries.insert(entries.begin() + to, std::move(moved));

    // The current index names the entry that plays, wherever it now stands.
    for (std::int64_t i = 0; i < n; ++i) {
        if (entries[static_cast<std::size_t>(i)]->active) {
            currentIndex = static_cast<std::int32_t>(i);
            break;
        }
    }
    changed();
}
