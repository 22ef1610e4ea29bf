#include "storage/QMPlaylistFileM3U.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "core/QMSource.h"
#include "core/QMTagReader.h"
#include "storage/file_io.h"

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The playlist's name: the file name up to its last ".".
std::string nameOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    const std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::size_t dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "C:\..." or "C:/...": a path of another system's drive.
bool isDrivePath(std::string_view text) {
    return text.size() >= 3 && lower(text[0]) >= 'a' && lower(text[0]) <= 'z' && text[1] == ':' &&
           (text[2] == '\\' || text[2] == '/');
}

struct LineBuffer {
    char* data = nullptr;
    std::size_t capacity = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(data); }
};

}  // namespace

bool QMPlaylistFileM3U::matchInfoLine(std::string_view line, std::string_view& title,
                                      std::int32_t& seconds) {
    constexpr std::string_view kPrefix = "#EXTINF:";
    if (!startsWith(line, kPrefix)) return false;
    std::size_t i = kPrefix.size();
    // The duration: -?[0-9]+(\.[0-9]*)?, whole seconds only when it is plain
    // digits.
    const bool negative = i < line.size() && line[i] == '-';
    if (negative) ++i;
    const std::size_t digitsBegin = i;
    std::int64_t value = 0;
    bool fits = true;
    while (i < line.size() && isDigit(line[i])) {
        if (fits) {
            value = value * 10 + (line[i] - '0');
            if (value > std::numeric_limits<std::int32_t>::max()) fits = false;
        }
        ++i;
    }
    if (i == digitsBegin) return false;
    bool whole = !negative && fits;
    if (i < line.size() && line[i] == '.') {
        whole = false;
        ++i;
        while (i < line.size() && isDigit(line[i])) ++i;
    }
    // Attributes after a space or a tab, up to the first comma outside
    // quotes. The digits and the fraction cannot give any back: what follows
    // them is a space, a tab or the comma.
    if (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
        bool quoted = false;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '\r' || c == '\n') return false;
            if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) break;
        }
    }
    if (i >= line.size() || line[i] != ',') return false;
    const std::string_view rest = line.substr(i + 1);
    if (rest.empty() || rest.find_first_of("\n\r") != std::string_view::npos) return false;
    title = rest;
    seconds = whole ? static_cast<std::int32_t>(value) : -1;
    return true;
}

std::string QMPlaylistFileM3U::sourceOf(std::string_view line, const std::string& folder) {
    std::string local;
    if (localPathOfFileUrl(line, local)) return local;
    if (isDrivePath(line)) return std::string(line);
    std::string source = resolveSourcePath(std::string(line), folder);
    // A relative path written on Windows: its backslashes are separators,
    // unless a file has that very name here. An address of another kind
    // ("mms:\\host") is kept as written, so that it is written back as read.
    const bool relative = !line.empty() && line.front() != '/' && line.front() != '\\' &&
                          line.find("://") == std::string_view::npos && addressScheme(std::string(line)).empty();
    if (relative && line.find('\\') != std::string_view::npos && ::access(source.c_str(), F_OK) != 0) {
        std::replace(source.end() - static_cast<std::ptrdiff_t>(line.size()), source.end(), '\\', '/');
    }
    return source;
}

std::unique_ptr<QMPlaylist> QMPlaylistFileM3U::read(std::FILE* file, const std::string& path,
                                                    const QMTagReadControl* control) {
    const std::string folder = playlistFolderOf(path);
    return read(file, path, control, [&folder](std::string_view written, std::string& source) {
        source = sourceOf(written, folder);
        return true;
    });
}

std::unique_ptr<QMPlaylist> QMPlaylistFileM3U::read(std::FILE* file, const std::string& path,
                                                    const QMTagReadControl* control, const SourcePlacement& place) {
    auto playlist = std::make_unique<QMPlaylist>();
    playlist->name = nameOf(path);
    if (file == nullptr) return playlist;

    std::string pendingTitle;
    std::int32_t pendingLength = 0;
    std::vector<QMPlaylistEntry*> titled;  // the entries whose title is a line's
    LineBuffer buffer;
    bool first = true;
    for (;;) {
        const ssize_t got = ::getline(&buffer.data, &buffer.capacity, file);
        if (got < 0) break;
        std::string_view line(buffer.data, static_cast<std::size_t>(got));
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first && startsWith(line, "\xEF\xBB\xBF")) line.remove_prefix(3);
        first = false;

        if (line.empty() || startsWith(line, "#EXTM3U")) continue;
        if (startsWith(line, "#EXTINF:")) {
            std::string_view title;
            std::int32_t seconds = 0;
            if (matchInfoLine(line, title, seconds)) {
                pendingTitle.assign(title);
                // A duration beyond 32 bits is no duration: the audio file's
                // length fills it in.
                pendingLength = seconds < 0 ? 0 : seconds;
            }
            continue;
        }
        if (line.front() == '#') continue;  // comments and other tags

        auto entry = std::make_unique<QMPlaylistEntry>();
        if (!place(line, entry->source)) {
            // Its information line goes with it.
            pendingTitle.clear();
            pendingLength = 0;
            continue;
        }
        if (!pendingTitle.empty()) {
            entry->title = std::move(pendingTitle);
            entry->length = static_cast<double>(pendingLength);
            pendingTitle.clear();
            pendingLength = 0;
            titled.push_back(entry.get());
        }
        playlist->addEntry(std::move(entry));
    }
    // What the lines do not give comes from the audio files, read on the
    // machine's cores.
    std::vector<QMPlaylistEntry*> entries;
    entries.reserve(playlist->entries.size());
    for (const auto& entry : playlist->entries) entries.push_back(entry.get());
    QMTagReader::readTags(entries, true, control);
    // "Artist - Title", as players write the line (compose too), is the
    // title alone when the file's tags name that artist.
    for (QMPlaylistEntry* entry : titled) {
        const std::string& artist = entry->artist;
        if (!artist.empty() && entry->title.size() > artist.size() + 3 &&
            entry->title.compare(0, artist.size(), artist) == 0 &&
            entry->title.compare(artist.size(), 3, " - ") == 0) {
            entry->title.erase(0, artist.size() + 3);
        }
    }
    return playlist;
}

std::unique_ptr<QMPlaylist> QMPlaylistFileM3U::load(const std::string& path,
                                                    const QMTagReadControl* control) {
    std::FILE* file = halyard::storage::openRegularFile(path);
    auto playlist = read(file, path, control);
    if (file != nullptr) std::fclose(file);
    return playlist;
}

bool QMPlaylistFileM3U::save(const QMPlaylist&, const std::string&, std::string* reason) {
    if (reason != nullptr) *reason = "M3U playlists are only exported";
    return false;
}

namespace {

// A line holds any byte but a line feed or a carriage return; a source line
// is not empty and does not begin with "#".
bool fitsSourceLine(std::string_view text) {
    return !text.empty() && text.front() != '#' && text.find_first_of("\n\r") == std::string_view::npos;
}

// "file://" and the path with every byte but the unreserved ones and "/"
// escaped.
std::string fileUrlOf(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url.push_back(c);
        } else {
            url.push_back('%');
            url.push_back(kHex[byte >> 4]);
            url.push_back(kHex[byte & 0xF]);
        }
    }
    return url;
}

// The line that the reader turns back into `source` in `folder`: the path
// below the folder, else the source as it is, else (an absolute path) its
// file: URL; empty when none does.
std::string sourceLineOf(const std::string& source, const std::string& folder) {
    if (!folder.empty() && source.size() > folder.size() && source.compare(0, folder.size(), folder) == 0) {
        const std::string_view below = std::string_view(source).substr(folder.size());
        if (fitsSourceLine(below) && QMPlaylistFileM3U::sourceOf(below, folder) == source) {
            return std::string(below);
        }
    }
    if (fitsSourceLine(source) && QMPlaylistFileM3U::sourceOf(source, folder) == source) return source;
    if (!source.empty() && source.front() == '/' && source.find('\0') == std::string::npos) {
        std::string url = fileUrlOf(source);
        if (QMPlaylistFileM3U::sourceOf(url, folder) == source) return url;
    }
    return {};
}

// Line breaks would end the information line: each becomes a space.
void appendOnOneLine(std::string& out, std::string_view text) {
    for (const char c : text) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
}

}  // namespace

std::string QMPlaylistFileM3U::compose(const QMPlaylist& playlist, const std::string& path) {
    const std::string folder = playlistFolderOf(path);
    std::string out = "#EXTM3U\n";
    for (const auto& entry : playlist.entries) {
        const std::string line = sourceLineOf(entry->source, folder);
        if (line.empty()) continue;
        // Whole seconds, cut as the time shown is cut (03:35 for 215.9 s
        // reads back as 215 s and shows 03:35 again).
        long long seconds = -1;
        if (!isInternetStreamAddress(entry->source) && std::isfinite(entry->length) && entry->length > 0.0 &&
            entry->length < static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
            seconds = static_cast<long long>(entry->length);
        }
        out += "#EXTINF:" + std::to_string(seconds) + ",";
        if (!entry->artist.empty()) {
            appendOnOneLine(out, entry->artist);
            if (!entry->title.empty()) out += " - ";
        }
        appendOnOneLine(out, entry->title);
        out += '\n';
        out += line;
        out += '\n';
    }
    return out;
}

bool QMPlaylistFileM3U::write(const QMPlaylist& playlist, const std::string& path, std::string* reason) {
    return halyard::storage::replaceFileAtomically(path, compose(playlist, path), reason);
}
