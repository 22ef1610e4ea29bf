// PLS playlists, as stations and players write them: "[playlist]", then
// numbered keys "File<N>=" (a path, a file: URL or an address),
// "Title<N>=" and "Length<N>=" (seconds; -1 for a stream), and
// "NumberOfEntries=" and "Version=", which are not needed. Read only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "storage/IQMPlaylistFile.h"

class QMPlaylistFilePLS final : public IQMPlaylistFile {
public:
    // A larger file is not read (it gives no entries): no station's is.
    static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

    // The playlist named after the file; a file that cannot be read, or is
    // larger than kMaxBytes, gives no entries. The entries' tags are read
    // from their files where the lines do not give them.
    std::unique_ptr<QMPlaylist> load(const std::string& path,
                                     const QMTagReadControl* control = nullptr) override;
    // Leaves every file untouched and returns false: PLS is only read.
    bool save(const QMPlaylist& playlist, const std::string& path, std::string* reason = nullptr) override;

    // The entries of `text`, a PLS file at `path` (which gives the name and
    // the folder of relative sources; an address's folder for a list that
    // an address answered), no tags read. Lines end in LF or CR LF; a UTF-8
    // byte order mark, keys in any case, spaces around keys and values, and
    // lines outside any section are taken. Entries follow their numbers'
    // order (gaps allowed; a number given twice keeps its last value); a
    // Title or Length without its File gives no entry. Sources are read as
    // an M3U line is (QMPlaylistFileM3U::sourceOf).
    static std::unique_ptr<QMPlaylist> parse(std::string_view text, const std::string& path);
    // The same, each source placed by `place` (see SourcePlacement).
    static std::unique_ptr<QMPlaylist> parse(std::string_view text, const std::string& path,
                                             const SourcePlacement& place);
};
