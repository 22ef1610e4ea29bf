// Extended M3U playlists, read only: "#EXTM3U" headers, "#EXTINF:<seconds>,<title>"
// information lines for the source line that follows, and one source (a
// path or a stream address) per line.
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
    bool save(const QMPlaylist& playlist, const std::string& path) override;

    // Reads the lines of `file` as the playlist file at `path` (which gives
    // the name and the folder of relative sources).
    static std::unique_ptr<QMPlaylist> read(std::FILE* file, const std::string& path,
                                            const QMTagReadControl* control = nullptr);

    // An information line matched whole against "#EXTINF:([0-9]+),(.+)"
    // (ECMAScript, where "." is anything but a line feed or carriage
    // return). On a match: true, the title, and the seconds, or -1 when the
    // number does not fit 32 bits.
    static bool matchInfoLine(std::string_view line, std::string_view& title,
                              std::int32_t& seconds);
};
