// XSPF playlists (XML Shareable Playlist Format): each <track> of the
// <trackList> with its <location> (a URI: an address, a file: URL, or a
// path relative to the playlist's folder, percent-encoded), <title> and
// <duration> (milliseconds). Read with expat; read only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "storage/IQMPlaylistFile.h"

class QMPlaylistFileXSPF final : public IQMPlaylistFile {
public:
    // A larger file is not read (it gives no entries).
    static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;
    // What is kept of one element's text (a longer location or title is
    // cut there; no path is that long).
    static constexpr std::size_t kMaxText = 64 * 1024;
    // Elements nest at most this deep; the file is read no further past it.
    static constexpr int kMaxDepth = 64;

    // The playlist named after the file; a file that cannot be read, or is
    // larger than kMaxBytes, gives no entries. The entries' tags are read
    // from their files where the file does not give them.
    std::unique_ptr<QMPlaylist> load(const std::string& path,
                                     const QMTagReadControl* control = nullptr) override;
    // Leaves every file untouched and returns false: XSPF is only read.
    bool save(const QMPlaylist& playlist, const std::string& path, std::string* reason = nullptr) override;

    // The entries of `text`, an XSPF file at `path` (its name and the folder
    // of relative locations; an address's folder for a list that an address
    // answered), no tags read. Elements are known by their local names in
    // any namespace; entities and character references are decoded by the
    // parser (external ones are never loaded). Text around a location is
    // trimmed. A track without a location gives no entry; a document that
    // breaks off or is malformed gives the tracks complete before the fault.
    static std::unique_ptr<QMPlaylist> parse(std::string_view text, const std::string& path);
    // The same, each location placed by `place` (see SourcePlacement).
    static std::unique_ptr<QMPlaylist> parse(std::string_view text, const std::string& path,
                                             const SourcePlacement& place);
};
