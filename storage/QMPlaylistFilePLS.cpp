/*
 * Collects the numbered keys of a PLS text and turns them into playlist entries. The keys of one
 * entry may stand in any order or far apart, so parse gathers them by number in a map and builds
 * the entries only after the last line. The placement callback writes each source and can drop an
 * entry; the shorter parse supplies one that resolves against the list's folder.
 */
#include "storage/QMPlaylistFilePLS.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <utility>

#include "storage/QMPlaylistFileM3U.h"

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `key` ("file12") begins with `name` ("file", lower case) in any case and
// is followed by the entry's number alone.
bool numberedKey(std::string_view key, std::string_view name, std::uint32_t& number) {
    // Refuses a bare "file", which has no number, and keeps key[i] below within range.
    if (key.size() <= name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lower(key[i]) != name[i]) return false;
    }
    const std::string_view digits = key.substr(name.size());
    // An unsigned from_chars takes no sign or space and fails on overflow: "file12" gives 12,
    // while "file1x" stops before the end and is refused.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc() && end == digits.data() + digits.size();
}

struct Item {
    std::string file;
    std::string title;
    std::int64_t seconds = 0;
};

}  // namespace

std::unique_ptr<QMPlaylist> QMPlaylistFilePLS::parse(std::string_view text, const std::string& path) {
    const std::string folder = playlistFolderOf(path);
    // The callback borrows folder, which lives until the inner parse has returned.
    return parse(text, path, [&folder](std::string_view written, std::string& source) {
        source = QMPlaylistFileM3U::sourceOf(written, folder);
        return true;
    });
}

std::unique_ptr<QMPlaylist> QMPlaylistFilePLS::parse(std::string_view text, const std::string& path,
                                                     const SourcePlacement& place) {
    auto playlist = std::make_unique<QMPlaylist>();
    playlist->name = playlistNameOfFile(path);
    // Left in place, the mark would become part of the first line's key.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::map<std::uint32_t, Item> items;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed needs its own case: npos + 1 wraps to 0, nothing would
        // be removed and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only the first "=" splits, so "File1=/a=b.mp3" keeps the value "/a=b.mp3".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;  // "[playlist]", blank lines
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        std::uint32_t number = 0;
        if (numberedKey(key, "file", number)) {
            items[number].file.assign(value);
        } else if (numberedKey(key, "title", number)) {
            items[number].title.assign(value);
        } else if (numberedKey(key, "length", number)) {
            std::int64_t seconds = 0;
            const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            // The whole value must be a number: "12.5" stops at the point and counts as 0, which
            // also replaces an earlier good length.
            items[number].seconds = error == std::errc() && stop == value.data() + value.size() ? seconds : 0;
        }
    }
    for (auto& [number, item] : items) {
        if (item.file.empty()) continue;
        auto entry = std::make_unique<QMPlaylistEntry>();
        if (!place(item.file, entry->source)) continue;
        entry->title = std::move(item.title);
        // -1 (a stream) and nonsense are no length: the file's fills it in.
        if (item.seconds > 0 && item.seconds < (std::int64_t{1} << 31)) entry->length = static_cast<double>(item.seconds);
        playlist->addEntry(std::move(entry));
    }
    return playlist;
}

std::unique_ptr<QMPlaylist> QMPlaylistFilePLS::load(const std::string& path, const QMTagReadControl* control) {
    return loadParsed(path, kMaxBytes, &QMPlaylistFilePLS::parse, control);
}

bool QMPlaylistFilePLS::save(const QMPlaylist&, const std::string&, std::string* reason) {
    if (reason != nullptr) *reason = "PLS playlists are only read";
    return false;
}
