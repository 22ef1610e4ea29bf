// XSPF playlists from arbitrary bytes (through expat). Beyond not crashing
// or reading past the bounds: every entry has a source, placed in the
// list's folder, absolute or an address, and no text longer than the
// bound; the same bytes read twice give the same entries; the bytes as the
// location of one track give at most that track, an address as it is.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/QMPlaylistFileXSPF.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkEntries(const QMPlaylist& playlist) {
    for (const auto& entry : playlist.entries) {
        const std::string& source = entry->source;
        check(!source.empty());
        check(source.rfind("/nonexistent-halyard-fuzz/", 0) == 0 || source[0] == '/' || source[0] == '\\' ||
              source.find(':') != std::string::npos);
        check(source.size() <= QMPlaylistFileXSPF::kMaxText + 64);
        check(entry->title.size() <= QMPlaylistFileXSPF::kMaxText);
        check(entry->length >= 0.0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto playlist = QMPlaylistFileXSPF::parse(text, "/nonexistent-halyard-fuzz/mix.xspf");
    check(playlist != nullptr);
    check(playlist->name == "mix");
    checkEntries(*playlist);
    auto again = QMPlaylistFileXSPF::parse(text, "/nonexistent-halyard-fuzz/mix.xspf");
    check(again->count() == playlist->count());
    for (std::int64_t i = 0; i < playlist->count(); ++i) {
        check(again->entryAt(i).source == playlist->entryAt(i).source);
        check(again->entryAt(i).title == playlist->entryAt(i).title);
    }

    // The bytes, escaped, as one track's location: at most that one entry,
    // and an address made of plain characters is that address.
    std::string escaped;
    bool plain = true;
    for (const char c : text) {
        if (c == '<') escaped += "&lt;";
        else if (c == '&') escaped += "&amp;";
        else escaped += c;
        plain = plain && c > ' ' && c < 0x7f;
    }
    const std::string wrapped = "<playlist><trackList><track><location>" + escaped +
                                "</location></track></trackList></playlist>";
    auto one = QMPlaylistFileXSPF::parse(wrapped, "/nonexistent-halyard-fuzz/one.xspf");
    check(one->count() <= 1);
    checkEntries(*one);
    if (plain && text.size() <= QMPlaylistFileXSPF::kMaxText && text.rfind("http://", 0) == 0) {
        check(one->count() == 1);
        check(one->entryAt(0).source == text);
    }
    return 0;
}
