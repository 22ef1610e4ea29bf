#include "storage/IQMPlaylistFile.h"

#include <vector>

#include "core/QMSource.h"
#include "core/QMTagReader.h"
#include "storage/file_io.h"

std::string resolveSourcePath(const std::string& source, const std::string& folder) {
    if (source.find("://") != std::string::npos) return source;
    // An address of another kind ("data:...", "mms:...") stays one, unless a
    // file in the folder has that very name.
    if (!addressScheme(source).empty() && !isRegularFile(folder + source)) return source;
    // Absolute only when the very first character is a separator; a drive
    // path such as C:\m\a.mp3 is relative here.
    if (!source.empty() && (source[0] == '/' || source[0] == '\\')) return source;
    return folder + source;
}

std::string playlistFolderOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string playlistNameOfFile(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    const std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::size_t dot = file.rfind('.');
    return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

std::unique_ptr<QMPlaylist> loadParsed(const std::string& path, std::size_t maxBytes,
                                       std::unique_ptr<QMPlaylist> (*parse)(std::string_view, const std::string&),
                                       const QMTagReadControl* control) {
    std::string text;
    if (!halyard::storage::readBoundedFile(path, maxBytes, text)) text.clear();
    auto playlist = parse(text, path);
    std::vector<QMPlaylistEntry*> entries;
    entries.reserve(playlist->entries.size());
    for (const auto& entry : playlist->entries) entries.push_back(entry.get());
    QMTagReader::readTags(entries, true, control);
    return playlist;
}
