// The native playlist file: one line of compact JSON,
// {"name":...,"entries":[{"source":...,"title":...,"artist":...,"album":...,"length":N},...]}.
// Read also: a top-level "start" (the index of the current entry) and
// top-level "artist" and "album" for entries without their own; an entry
// object with a "smart" key yields no entry.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "storage/IQMPlaylistFile.h"

class QMPlaylistFileQM3 final : public IQMPlaylistFile {
public:
    // A file that cannot be read, or is malformed, gives the name and the
    // entries read before the fault, and no entry selected.
    std::unique_ptr<QMPlaylist> load(const std::string& path,
                                     const QMTagReadControl* control = nullptr) override;
    // Replaces the file as a whole (temporary file renamed over it).
    bool save(const QMPlaylist& playlist, const std::string& path, std::string* reason = nullptr) override;

    // The playlist for the text of a file in `folder` (the folder's path
    // with its trailing separator). Every entry's tags are filled in from
    // its file. *whole, when given, tells whether the text was a whole,
    // well-formed file.
    static std::unique_ptr<QMPlaylist> parse(std::string_view text, const std::string& folder,
                                             const QMTagReadControl* control = nullptr, bool* whole = nullptr);
    // The text of the file for `playlist`; false in *ok when some value
    // could not be written.
    static std::string compose(const QMPlaylist& playlist, bool* ok = nullptr);
};
