#include "storage/QMPlaylistFileM3U.h"

#include <sys/types.h>

#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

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
    const std::size_t digitsBegin = i;
    std::int64_t value = 0;
    bool fits = true;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        if (fits) {
            value = value * 10 + (line[i] - '0');
            if (value > std::numeric_limits<std::int32_t>::max()) fits = false;
        }
        ++i;
    }
    // [0-9]+ then ",": the digits cannot give any back to the comma.
    if (i == digitsBegin || i >= line.size() || line[i] != ',') return false;
    const std::string_view rest = line.substr(i + 1);
    if (rest.empty() || rest.find_first_of("\n\r") != std::string_view::npos) return false;
    title = rest;
    seconds = fits ? static_cast<std::int32_t>(value) : -1;
    return true;
}

std::unique_ptr<QMPlaylist> QMPlaylistFileM3U::read(std::FILE* file, const std::string& path,
                                                    const QMTagReadControl* control) {
    auto playlist = std::make_unique<QMPlaylist>();
    playlist->name = nameOf(path);
    if (file == nullptr) return playlist;

    const std::string folder = playlistFolderOf(path);
    std::string pendingTitle;
    std::int32_t pendingLength = 0;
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
        entry->source = resolveSourcePath(std::string(line), folder);
        if (!pendingTitle.empty()) {
            entry->title = std::move(pendingTitle);
            entry->length = static_cast<double>(pendingLength);
            pendingTitle.clear();
            pendingLength = 0;
        }
        playlist->addEntry(std::move(entry));
    }
    // What the lines do not give comes from the audio files, read on the
    // machine's cores.
    std::vector<QMPlaylistEntry*> entries;
    entries.reserve(playlist->entries.size());
    for (const auto& entry : playlist->entries) entries.push_back(entry.get());
    QMTagReader::readTags(entries, true, control);
    return playlist;
}

std::unique_ptr<QMPlaylist> QMPlaylistFileM3U::load(const std::string& path,
                                                    const QMTagReadControl* control) {
    std::FILE* file = halyard::storage::openRegularFile(path);
    auto playlist = read(file, path, control);
    if (file != nullptr) std::fclose(file);
    return playlist;
}

bool QMPlaylistFileM3U::save(const QMPlaylist&, const std::string&) { return false; }
