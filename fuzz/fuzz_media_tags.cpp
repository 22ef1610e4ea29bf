// What the player reads from media files: the bytes as a file of each type
// TagLib tells apart by its extension, then the entry's tags and length and
// its cover art. Beyond not crashing or hanging: an entry always has a
// title, and wherever the nesting scans let TagLib in, TagLib builds exactly
// the depth they measured and finds an ID3v2 tag exactly where they did.
#include <taglib/aifffile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "artwork/extract_cover_art.h"
#include "core/QMFileStream.h"
#include "core/QMPlaylistEntry.h"
#include "core/tag_nesting.h"
#include "tests/support/taglib_depth.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// A folder of this process's own, removed at exit, in TMPDIR when it is set
// (the fuzz runner points it into its own work folder, which goes even after
// a crash), else in memory. Never destroyed, so that the exit handler still
// finds its name.
const std::string& folder() {
    static const std::string* dir = [] {
        std::string base = std::filesystem::exists("/dev/shm")
                               ? std::string("/dev/shm")
                               : std::filesystem::temp_directory_path().string();
        if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') base = tmp;
        std::string tmpl = base + "/halyard-fuzz-media-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        auto* made = new std::string(tmpl);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder(), ignored);
        });
        return made;
    }();
    return *dir;
}

bool write(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The scans against TagLib itself, on the bytes under a name TagLib gives no
// type (so that nothing but the structures asked for is built).
void compareWithTagLib(const std::string& path) {
    using namespace halyard::tags;
    QMFileStream stream(path);
    check(stream.isOpen(), "the input opens");

    const TagNesting atoms = scanMp4Atoms(stream);
    if (atoms.withinBounds) {
        check(halyard::test::tagLibAtomDepth(path) == atoms.depth, "atom depth as TagLib builds it");
    }

    auto chaptersAgree = [&](std::int64_t offset) {
        if (offset < 0) return true;
        const TagNesting chapters = scanId3v2Tag(stream, offset);
        if (!chapters.withinBounds) return false;
        check(halyard::test::tagLibChapterDepth(path, static_cast<long>(offset)) == chapters.depth,
              "chapter depth as TagLib builds it");
        return true;
    };
    const std::int64_t mpeg = findMpegId3v2(stream);
    if (chaptersAgree(mpeg)) {
        QMFileStream own(path);
        TagLib::MPEG::File file(&own, TagLib::ID3v2::FrameFactory::instance(), false);
        check(file.hasID3v2Tag() == (mpeg >= 0), "an MPEG file's ID3v2 tag where TagLib finds it");
    }
    for (bool bigEndian : {false, true}) {
        const std::int64_t chunk = findRiffId3Chunk(stream, bigEndian);
        if (!chaptersAgree(chunk)) continue;
        QMFileStream own(path);
        if (bigEndian) {
            TagLib::RIFF::AIFF::File file(&own, false);
            check(file.hasID3v2Tag() == (chunk >= 0), "an AIFF file's ID3v2 chunk where TagLib finds it");
        } else {
            TagLib::RIFF::WAV::File file(&own, false);
            check(file.hasID3v2Tag() == (chunk >= 0), "a WAV file's ID3v2 chunk where TagLib finds it");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kExtensions[] = {"mp3", "m4a", "flac", "ogg", "opus",
                                              "wv",  "ape", "wav",  "aiff"};
    for (const char* ext : kExtensions) {
        const std::string path = folder() + "/input." + ext;
        if (!write(path, data, size)) std::abort();
        QMPlaylistEntry entry(path);
        check(!entry.title.empty(), "a title, if only the file's name");
        check(entry.length >= 0.0, "no negative length");
        check(entry.infoLine == (entry.album.empty() ? entry.artist : entry.artist + " - " + entry.album),
              "the information line made of artist and album");
        extractCoverArt(entry);
        check((entry.coverArtSize > 0) == (entry.coverArt != nullptr), "a picture exactly when it has bytes");
        check(entry.coverArtSize >= 0, "no negative picture size");
    }
    const std::string raw = folder() + "/input.raw";
    if (!write(raw, data, size)) std::abort();
    compareWithTagLib(raw);
    return 0;
}
