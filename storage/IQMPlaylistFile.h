// A playlist file format: one object per request, used for one load or save
// and then destroyed by the caller.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/QMPlaylist.h"

struct QMTagReadControl;

class IQMPlaylistFile {
public:
    virtual ~IQMPlaylistFile() = default;
    // Reads the file at `path` into a new playlist; always a playlist,
    // possibly empty (or holding what was read before a fault). The
    // entries' tags are filled in from their files on the machine's cores
    // (QMTagReader, with `control` when given). Touches nothing but the new
    // playlist: any thread may load.
    virtual std::unique_ptr<QMPlaylist> load(const std::string& path,
                                             const QMTagReadControl* control = nullptr) = 0;
    // Writes `playlist` to `path`. Returns false when the file could not be
    // written, with why in `reason` when it is given (a text for the user).
    virtual bool save(const QMPlaylist& playlist, const std::string& path, std::string* reason = nullptr) = 0;
};

// Where the sources of a list read from elsewhere than a file go (the
// entries of a list an address answered: storage/QMRemotePlaylist): given a
// source as written (trimmed as the reader trims it), true with the entry's
// source, or false to leave the entry out. A reader given none places its
// sources as its file's folder gives them.
using SourcePlacement = std::function<bool(std::string_view written, std::string& source)>;

// The source of an entry for a source text read from a playlist file in
// `folder`: URLs (any "scheme:" that names no file in the folder) and
// absolute paths unchanged, anything else appended to the folder.
std::string resolveSourcePath(const std::string& source, const std::string& folder);

// The folder of a playlist file: the path up to and including its last "/"
// or backslash; empty when it has neither.
std::string playlistFolderOf(const std::string& path);

// The name a playlist without one is given after its file: the file name up
// to its last "." ("evening" for /lists/evening.qm3), or the whole file name
// when nothing comes before that "." (".qm3").
std::string playlistNameOfFile(const std::string& path);

// What a reader of a text format does with its file: reads it (at most
// `maxBytes`; a larger file, or one that cannot be read, is parsed as an
// empty text), parses it with `parse` (the text and `path`) and reads the
// tags its entries do not give from their files (QMTagReader, with
// `control`).
std::unique_ptr<QMPlaylist> loadParsed(const std::string& path, std::size_t maxBytes,
                                       std::unique_ptr<QMPlaylist> (*parse)(std::string_view, const std::string&),
                                       const QMTagReadControl* control);
