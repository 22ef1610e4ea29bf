/*
 * Parses the two kinds of ICY text, the station's header lines and the in-stream metadata block,
 * and splits a stream title into artist and title. Headers are read leniently, skipping lines that
 * do not fit, while a metadata block is taken as a whole or rejected. The functions share no
 * state.
 */
#include "audio/ffmpeg/icy_metadata.h"

#include "audio/ffmpeg/container_tags.h"

#include <strings.h>

#include <algorithm>

namespace halyard::audio {
namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative and count as
// controls.
bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Converts before cutting, because Latin-1 text can grow in the conversion.
std::string tagText(std::string_view raw) {
    std::string text = utf8OrLatin1(std::string(raw));
    cutToTagBytes(text);
    return text;
}

// Also takes off the '\r' of a CRLF line end, which hasControl would otherwise reject.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool isKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

IcyStation readIcyHeaders(std::string_view headers) {
    IcyStation station;
    while (!headers.empty()) {
        const std::size_t newline = headers.find('\n');
        std::string_view line = headers.substr(0, newline);
        headers = newline == std::string_view::npos ? std::string_view{} : headers.substr(newline + 1);
        // Split at the first colon only, so a value may contain colons itself.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        // The field keeps what it had, which is empty unless an earlier line set it.
        if (hasControl(value)) continue;
        const auto is = [&](const char* key) {
            // The name is a view without a terminating zero, so lengths are compared first and the
            // comparison is bounded.
            return name.size() == std::char_traits<char>::length(key) &&
                   strncasecmp(name.data(), key, name.size()) == 0;
        };
        if (is("icy-name"))
            station.name = tagText(value);
        else if (is("icy-genre"))
            station.genre = tagText(value);
        else if (is("icy-url"))
            station.url = tagText(value);
    }
    return station;
}

bool readIcyStreamTitle(std::string_view block, std::string* title) {
    if (block.size() > kIcyBlockMaxBytes) return false;
    // The pairs end where the zero padding starts; nothing but zeros after.
    const std::size_t end = std::min(block.find('\0'), block.size());
    if (block.find_first_not_of('\0', end) != std::string_view::npos) return false;
    std::string_view rest = block.substr(0, end);
    bool found = false;
    std::string_view value;
    while (!rest.empty()) {
        std::size_t k = 0;
        while (k < rest.size() && isKeyChar(rest[k])) ++k;
        // At the end of the text substr gives fewer than two characters, so a bare key fails here
        // too.
        if (k == 0 || rest.substr(k, 2) != "='") return false;
        const std::string_view key = rest.substr(0, k);
        rest.remove_prefix(k + 2);
        // A value may hold a quote ("Guns N' Roses"): it ends at "';".
        const std::size_t close = rest.find("';");
        if (close == std::string_view::npos) return false;
        const std::string_view text = rest.substr(0, close);
        if (hasControl(text)) return false;
        // Case-sensitive, unlike the header names. A repeated StreamTitle replaces the earlier
        // one, and parsing goes on so that a malformed later pair still rejects the block.
        if (key == "StreamTitle") {
            found = true;
            value = text;
        }
        rest.remove_prefix(close + 2);
    }
    // An empty StreamTitle='' counts as found and gives an empty title.
    if (!found) return false;
    *title = utf8OrLatin1(std::string(value));
    return true;
}

// "A - B - C" gives artist "A" and title "B - C". `text` must not be the string `artist` points
// to, which is written before `text` is last read.
void splitStreamTitle(const std::string& text, std::string* artist, std::string* title) {
    const std::size_t dash = text.find(" - ");
    if (dash == std::string::npos) {
        artist->clear();
        *title = text;
        return;
    }
    *artist = text.substr(0, dash);
    *title = text.substr(dash + 3);
}

}  // namespace halyard::audio
