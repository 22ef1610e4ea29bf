// M3U playlists from arbitrary bytes. Beyond not crashing: every short
// information line is matched exactly as std::regex_match matches it with
// the ECMAScript pattern, every entry comes from a source line, and a
// playlist composed from the entries reads back with the same entries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/QMSource.h"
#include "storage/QMPlaylistFileM3U.h"

namespace {

// Aborts with the line of the rule that failed.
void checkAt(bool condition, int line) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_m3u_reader.cpp:%d: check failed\n", line);
    std::abort();
}
#define check(condition) checkAt((condition), __LINE__)

void compareWithRegex(std::string_view line) {
    static const std::regex pattern("#EXTINF:(-?[0-9]+(?:\\.[0-9]*)?)((?:[ \t](?:[^,\"\r\n]|\"[^\"\r\n]*\")*)?),(.+)",
                                    std::regex::ECMAScript);
    // std::regex recurses per character; only short lines are safe for it.
    if (line.size() > 256) return;
    const std::string copy(line);
    std::smatch m;
    const bool want = std::regex_match(copy, m, pattern);
    std::string_view title;
    std::int32_t seconds = 0;
    const bool got = QMPlaylistFileM3U::matchInfoLine(line, title, seconds);
    check(got == want);
    if (want) {
        check(title == m[3].str());
        // Whole seconds only for plain digits that fit 32 bits.
        std::string digits = m[1].str();
        if (digits.find_first_not_of("0123456789") != std::string::npos) {
            check(seconds == -1);
            return;
        }
        digits.erase(0, digits.find_first_not_of('0'));
        const unsigned long long value =
            digits.size() > 10 ? ~0ull : std::strtoull(digits.c_str(), nullptr, 10);
        check(seconds == (value > 2147483647ull ? -1 : static_cast<std::int32_t>(value)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Source lines: neither empty nor beginning with "#" once the line feed,
    // a carriage return before it and (on the first line) a byte-order mark
    // are taken off.
    std::vector<std::string_view> sourceLines;
    bool firstLine = true;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        compareWithRegex(line);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        compareWithRegex(line);
        if (firstLine && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        firstLine = false;
        if (!line.empty() && line.front() != '#') sourceLines.push_back(line);
    }

    // The reader takes the bytes through a stream, as it reads files.
    std::string buffer(text);
    std::FILE* file = size > 0 ? fmemopen(buffer.data(), buffer.size(), "r") : nullptr;
    auto playlist = QMPlaylistFileM3U::read(file, "/nonexistent-halyard-fuzz/list.m3u");
    if (file != nullptr) std::fclose(file);
    check(playlist != nullptr);
    check(playlist->name == "list");
    check(playlist->currentIndex == 0);
    check(playlist->count() == static_cast<std::int64_t>(sourceLines.size()));
    for (std::size_t i = 0; i < sourceLines.size(); ++i) {
        const std::string& source = playlist->entries[i]->source;
        const std::string_view line = sourceLines[i];
        // A line break only from a file: URL's escape.
        if (source.find('\n') != std::string::npos) {
            check(line.find("%0a") != std::string_view::npos || line.find("%0A") != std::string_view::npos);
        }
        // In the folder, absolute, an address, or a drive path or a name
        // with a scheme (no such file beside the playlist) as written.
        const bool drive = line.size() >= 3 && line[1] == ':' && (line[2] == '\\' || line[2] == '/') &&
                           source == line;
        const bool schemed = !addressScheme(source).empty() && source == line;
        check(source.rfind("/nonexistent-halyard-fuzz/", 0) == 0 || source[0] == '/' || source[0] == '\\' ||
              source.find("://") != std::string::npos || drive || schemed);
    }

    // What compose writes reads back as it was: every source that a line
    // can hold (a line break only in an absolute path without a NUL byte,
    // as a file: URL), and every title and length that a line can hold.
    std::vector<const QMPlaylistEntry*> kept;
    for (const auto& entry : playlist->entries) {
        const std::string& source = entry->source;
        if (source.find_first_of("\r\n") == std::string::npos ||
            (source[0] == '/' && source.find('\0') == std::string::npos)) {
            kept.push_back(entry.get());
        }
    }
    std::string written = QMPlaylistFileM3U::compose(*playlist, "/nonexistent-halyard-fuzz/out.m3u8");
    std::FILE* again = fmemopen(written.data(), written.size(), "r");
    auto back = QMPlaylistFileM3U::read(again, "/nonexistent-halyard-fuzz/out.m3u8");
    if (again != nullptr) std::fclose(again);
    check(back->count() == static_cast<std::int64_t>(kept.size()));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const QMPlaylistEntry& was = *kept[i];
        const QMPlaylistEntry& now = *back->entries[i];
        check(now.source == was.source);
        check(now.length == (isInternetStreamAddress(was.source) ? 0.0 : was.length));  // a stream: -1
        if (!was.title.empty() && was.title.find_first_of("\r\n") == std::string::npos) check(now.title == was.title);
    }
    return 0;
}
