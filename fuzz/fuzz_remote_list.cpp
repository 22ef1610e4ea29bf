// The entries of a station's list that an address answered, from arbitrary
// bytes: the first byte picks the format (PLS, XSPF, M3U), the bytes up to
// the first line feed are the list's address below http://h.example/, the
// rest its body. Beyond not crashing: every entry is an address (a relative
// one resolved against the list's address, which gives it the list's
// scheme), never a file: URL, never a path of this machine; the same input
// gives the same entries; and resolving an entry against the list's address
// again gives the entry itself (a resolved address has no dot segments
// left to remove, the list's address none either).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/QMSource.h"
#include "storage/QMRemotePlaylist.h"
#include "storage/url_reference.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const QMRemotePlaylist::Kind kinds[] = {QMRemotePlaylist::Kind::PLS, QMRemotePlaylist::Kind::XSPF,
                                            QMRemotePlaylist::Kind::M3U};
    const QMRemotePlaylist::Kind kind = kinds[data[0] % 3];
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) return 0;
    std::string base = "http://h.example/";
    for (const char c : text.substr(0, newline)) {
        // The address of a list as a server answers it: no bytes it cannot hold.
        if (static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F && c != '#') base.push_back(c);
    }
    // Its dot segments removed (which resolving it against itself does), so
    // that what is resolved against it has none left either.
    base = resolveUrlReference(base, base);
    const std::string_view body = text.substr(newline + 1);

    const QMRemotePlaylist::Entries entries = QMRemotePlaylist::entriesOf(kind, body, base);
    const QMRemotePlaylist::Entries again = QMRemotePlaylist::entriesOf(kind, body, base);
    check(entries.size() == again.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& source = entries[i]->source;
        check(source == again[i]->source && entries[i]->title == again[i]->title);
        const std::string scheme = addressScheme(source);
        check(!scheme.empty());
        check(scheme != "file");
        if (scheme == "http" && source.compare(0, 17, "http://h.example/") == 0)
            check(resolveUrlReference(base, source) == source);
    }
    return 0;
}
