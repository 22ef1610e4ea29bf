// The body of an internet radio stream as Shoutcast and Icecast send it:
// audio with a metadata block after every `metaint` bytes of it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace halyard::test {

// A metadata block as it goes on the wire: its length byte (in 16-byte
// units), then the text padded with zeros.
std::string icyBlock(const std::string& text);

// `audio` with `blocks` put after each `metaint` bytes of it, in turn, from
// the third on (an empty block, the length byte 0, before and after them):
// of the blocks read while a stream opens, only the last counts.
std::string icyBody(const std::string& audio, std::vector<std::string> blocks, std::size_t metaint);

}  // namespace halyard::test
