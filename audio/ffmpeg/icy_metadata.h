// The texts of an ICY (Shoutcast, Icecast) stream: the station's response
// headers, and the metadata blocks the server puts between the audio every
// icy-metaint bytes (FFmpeg's http protocol takes them out of the audio and
// keeps the last one).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halyard::audio {

// A metadata block is its length byte times 16 bytes at most.
constexpr std::size_t kIcyBlockMaxBytes = 255 * 16;

struct IcyStation {
    std::string name;   // icy-name
    std::string genre;  // icy-genre
    std::string url;    // icy-url
};

// The station's texts from its ICY headers, as FFmpeg gives them ("icy-name:
// Radio\n..."), names case-insensitive. UTF-8, or Latin-1 read as such; each
// cut to HALYARD_TAG_MAX_BYTES bytes at a character; a control character
// makes a text empty.
IcyStation readIcyHeaders(std::string_view headers);

// The StreamTitle of one metadata block (`Key='value';` pairs, then zero
// padding), in UTF-8 (Latin-1 read as such when not valid UTF-8). false, with *title untouched,
// when the block is longer than kIcyBlockMaxBytes, is not made of such pairs
// (a pair without its closing "';", a control character, bytes after the
// padding) or names no StreamTitle.
bool readIcyStreamTitle(std::string_view block, std::string* title);

// "Artist - Title" split at its first " - "; the whole text is the title
// when it has none (and *artist is then empty).
void splitStreamTitle(const std::string& text, std::string* artist, std::string* title);

}  // namespace halyard::audio
