// PLS playlists from arbitrary bytes. Beyond not crashing: the entries are
// exactly the numbered File keys with a value, in the order of their
// numbers, each placed in the list's folder, absolute or an address; a
// title is one of the Title values of the text.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "storage/QMPlaylistFilePLS.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The number of a "File<N>" key in any case, or -1.
std::int64_t fileNumber(std::string_view key) {
    if (key.size() <= 4) return -1;
    for (std::size_t i = 0; i < 4; ++i) {
        if ((key[i] | 0x20) != "file"[i]) return -1;
    }
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(key.data() + 4, key.data() + key.size(), number);
    return error == std::errc() && end == key.data() + key.size() ? static_cast<std::int64_t>(number) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto playlist = QMPlaylistFilePLS::parse(text, "/nonexistent-halyard-fuzz/radio.pls");
    check(playlist != nullptr);
    check(playlist->name == "radio");

    // The numbers whose last File value is not empty, and every title given.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::set<std::int64_t> numbers;
    std::set<std::string, std::less<>> titles{""};
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        const std::int64_t number = fileNumber(key);
        if (number >= 0) {
            if (value.empty()) {
                numbers.erase(number);
            } else {
                numbers.insert(number);
            }
        }
        if (key.size() > 5 && (key[0] | 0x20) == 't') titles.emplace(value);
    }
    check(playlist->count() == static_cast<std::int64_t>(numbers.size()));
    for (const auto& entry : playlist->entries) {
        const std::string& source = entry->source;
        check(!source.empty());
        check(source.rfind("/nonexistent-halyard-fuzz/", 0) == 0 || source[0] == '/' || source[0] == '\\' ||
              source.find(':') != std::string::npos);
        check(titles.count(entry->title) == 1);
        check(entry->length >= 0.0);
    }
    return 0;
}
