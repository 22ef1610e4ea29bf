// Native playlist files from arbitrary bytes. Beyond not crashing: what was
// read, written and read again is the same playlist, and writing it again
// gives the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/QMPlaylistFileQM3.h"
#include "storage/json_document.h"

namespace {

// Relative sources land in a folder that does not exist, so no entry finds
// an audio file to read tags from.
const std::string kFolder = "/nonexistent-halyard-fuzz/";

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = QMPlaylistFileQM3::parse(text, kFolder);
    check(first != nullptr);
    check(first->currentIndex == 0 || (first->currentIndex > 0 && first->currentIndex < first->count()));

    bool ok = false;
    const std::string written = QMPlaylistFileQM3::compose(*first, &ok);
    check(ok);
    check(written.find('\n') == std::string::npos);
    auto second = QMPlaylistFileQM3::parse(written, kFolder);
    check(second->name == first->name);
    check(second->count() == first->count());
    for (std::int64_t i = 0; i < first->count(); ++i) {
        const QMPlaylistEntry& a = first->entryAt(i);
        const QMPlaylistEntry& b = second->entryAt(i);
        check(a.source == b.source);
        check(a.title == b.title);
        check(a.artist == b.artist);
        check(a.album == b.album);
        check(static_cast<double>(halyard::storage::truncatedSeconds(a.length)) == b.length);
    }
    check(QMPlaylistFileQM3::compose(*second) == written);
    return 0;
}
