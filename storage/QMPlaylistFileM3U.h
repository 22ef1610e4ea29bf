// Extended M3U playlists: "#EXTM3U" headers, "#EXTINF:<seconds>,<title>"
// information lines for the source line that follows, and one source (a
// path, a file: URL or a stream address) per line. Read as other players
// write them; written as UTF-8 extended M3U for other players by compose()
// and write() (the window's export) only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "storage/IQMPlaylistFile.h"

class QMPlaylistFileM3U final : public IQMPlaylistFile {
public:
    // The playlist named after the file; a file that cannot be read gives
    // no entries.
    std::unique_ptr<QMPlaylist> load(const std::string& path,
                                     const QMTagReadControl* control = nullptr) override;
    // Leaves every file untouched and returns false: a playlist saved (and
    // listed in the store) is a native file; M3U is only exported (write).
    bool save(const QMPlaylist& playlist, const std::string& path, std::string* reason = nullptr) override;

    // Reads the lines of `file` as the playlist file at `path` (which gives
    // the name and the folder of relative sources). An information line's
    // "<artist> - <title>" is the title alone when the file's tags name
    // that artist (the line compose writes reads back as it was).
    static std::unique_ptr<QMPlaylist> read(std::FILE* file, const std::string& path,
                                            const QMTagReadControl* control = nullptr);
    // The same, each source line placed by `place` (see SourcePlacement).
    static std::unique_ptr<QMPlaylist> read(std::FILE* file, const std::string& path,
                                            const QMTagReadControl* control, const SourcePlacement& place);

    // An information line: "#EXTINF:", the duration, attributes after a
    // space or a tab (key="value" pairs, whose quoted values may hold
    // commas), and the title after the first comma outside quotes; as an
    // ECMAScript pattern matched whole ("." being anything but a line feed
    // or a carriage return):
    //   #EXTINF:(-?[0-9]+(?:\.[0-9]*)?)((?:[ \t](?:[^,"\r\n]|"[^"\r\n]*")*)?),(.+)
    // On a match: true, the title (group 3), and the seconds, or -1 when
    // they are unknown: -1 itself, a number that is not whole seconds
    // ("21.5"), or one that does not fit 32 bits.
    static bool matchInfoLine(std::string_view line, std::string_view& title,
                              std::int32_t& seconds);

    // The entry's source for a source line of a playlist file in `folder`
    // (its path up to and including the last separator): a file: URL on
    // this machine ("file:///a%20b.flac", "file://localhost/...",
    // "file:/...") is the local path it names, percent-decoded; a drive path
    // ("C:\Music\x.mp3") stays as written; a relative path with backslashes
    // that names no file is read with the backslashes as separators; the
    // rest as resolveSourcePath places it.
    static std::string sourceOf(std::string_view line, const std::string& folder);

    // The text of an extended M3U file at `path` for `playlist`: "#EXTM3U",
    // then per entry "#EXTINF:<seconds>,<artist> - <title>" (the title alone
    // without an artist; whole seconds, -1 for a stream or an unknown
    // length) and its source: relative to the file's folder when it lies
    // below it, else absolute, addresses as they are; a path that no line
    // can hold as it is (a line break in its name) as a file: URL. An entry
    // whose source no line can hold is left out: an empty one, and one with
    // a line break that is no absolute path or holds a NUL byte (no file's
    // name does).
    static std::string compose(const QMPlaylist& playlist, const std::string& path);
    // Writes compose(playlist, path) to `path` as every save does (a
    // temporary file renamed over it). false when it could not be written,
    // with why in `reason` when it is given.
    static bool write(const QMPlaylist& playlist, const std::string& path, std::string* reason = nullptr);
};
