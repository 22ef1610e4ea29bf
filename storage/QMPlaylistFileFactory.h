// Chooses the playlist file format by the file's extension.
#pragma once

#include <memory>
#include <string>

#include "storage/IQMPlaylistFile.h"

class QMPlaylistFileFactory {
public:
    // The native format for "qm3" and anything not listed; M3U for "m3u",
    // "m3u8" and "qmx", PLS for "pls", XSPF for "xspf" (exact,
    // case-sensitive). Never fails.
    std::unique_ptr<IQMPlaylistFile> createPlaylistFile(const std::string& path) const;

    // Whether `path` is named as a list of entries other players write (M3U,
    // PLS or XSPF by the extensions above), which a front reads for its
    // entries where it is given one as a source.
    static bool isEntryList(const std::string& path);
};
