// Extended M3U playlists, read only: "#EXTM3U" headers,
// "#EXTINF:<seconds>,<title>" information lines for the source line that
// follows, and one source (a path, a file: URL or a stream address) per
// line, as other players write them.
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
    // M3U is not written: leaves every file untouched and returns false.
    bool save(const QMPlaylist& playlist, const std::string& path, std::string* reason = nullptr) override;

    // Reads the lines of `file` as the playlist file at `path` (which gives
    // the name and the folder of relative sources). An information line's
    // "<artist> - <title>" is the title alone when the file's tags name
    // that artist.
    static std::unique_ptr<QMPlaylist> read(std::FILE* file, const std::string& path,
                                            const QMTagReadControl* control = nullptr);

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
};
