/*
 * Finds the playlist entries that hold every typed word by searching one folded string per entry.
 * setText splits the typed text into words, matches walks the playlist, and keyFor supplies each
 * entry's string, folding it again only when the texts it came from differ. keys_ runs parallel to
 * the playlist's entries by index, and prepare fills it ahead of the first search.
 */
#include "app/ZDPlaylistFilter.h"

#include <algorithm>
#include <limits>

#include "app/find_text.h"
#include "core/QMPlaylist.h"

namespace {

// The text after the last "/" of a source: the file's name (an address's
// last part).
std::string_view fileName(const std::string& source) {
    const std::size_t slash = source.rfind('/');
    // The view points into `source` and must not outlive it; "a/b.mp3" gives "b.mp3".
    return slash == std::string::npos ? std::string_view(source) : std::string_view(source).substr(slash + 1);
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int playlistSize(const QMPlaylist& playlist) {
    return static_cast<int>(std::min<std::int64_t>(playlist.count(), std::numeric_limits<int>::max()));
}

}  // namespace

void ZDPlaylistFilter::setText(const QString& typed) {
    words_ = findWords(typed);
}

const QString& ZDPlaylistFilter::keyFor(const QMPlaylistEntry& entry, int index) {
    const auto at = static_cast<std::size_t>(index);
    // Growing may move the keys, so a reference returned by an earlier call does not outlast this
    // one.
    if (at >= keys_.size()) keys_.resize(at + 1);
    Key& key = keys_[at];
    // A made key is never null: it holds the three line breaks at least.
    if (!key.folded.isNull() && key.title == entry.title && key.artist == entry.artist &&
        key.album == entry.album && key.source == entry.source) {
        return key.folded;
    }
    key.title = entry.title;
    key.artist = entry.artist;
    key.album = entry.album;
    key.source = entry.source;
    std::string joined;
    const std::string_view name = fileName(entry.source);
    joined.reserve(entry.title.size() + entry.artist.size() + entry.album.size() + name.size() + 3);
    // The line breaks keep neighbouring texts apart: title "ab" and artist "cd" do not match "bc".
    joined.append(entry.title).append(1, '\n').append(entry.artist).append(1, '\n');
    joined.append(entry.album).append(1, '\n').append(name);
    const QString texts = fromUtf8(joined);
    key.folded = foldedForFind(texts);
    return key.folded;
}

std::vector<int> ZDPlaylistFilter::matches(const QMPlaylist& playlist, int first) {
    const int n = playlistSize(playlist);
    // Keys of entries past the end name no entry any more.
    if (keys_.size() > static_cast<std::size_t>(n)) keys_.resize(static_cast<std::size_t>(n));
    std::vector<int> found;
    for (int i = std::max(first, 0); i < n; ++i) {
        // Without words the test stops at active(), so every entry is found and nothing is folded.
        if (!active() || holdsEveryWord(keyFor(*playlist.entries[static_cast<std::size_t>(i)], i), words_)) {
            found.push_back(i);
        }
    }
    return found;
}

void ZDPlaylistFilter::prepare(const QMPlaylist& playlist) {
    const int n = playlistSize(playlist);
    keys_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) keyFor(*playlist.entries[static_cast<std::size_t>(i)], i);
}

void ZDPlaylistFilter::forget() {
    keys_.clear();
    // clear() alone would keep the vector's capacity.
    keys_.shrink_to_fit();
}
