// Playlist store files from arbitrary bytes. Beyond not crashing: the items
// read, written and read again are the same, and the written text is read
// as a whole, well-formed store.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "storage/QMInternalPlaylistManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<QMInternalPlaylistManager::Item> items;
    QMInternalPlaylistManager::parse(text, items);

    bool ok = false;
    const std::string written = QMInternalPlaylistManager::compose(items, &ok);
    if (!ok) std::abort();
    std::vector<QMInternalPlaylistManager::Item> again;
    if (!QMInternalPlaylistManager::parse(written, again)) std::abort();
    if (again != items) std::abort();
    if (QMInternalPlaylistManager::compose(again) != written) std::abort();
    return 0;
}
