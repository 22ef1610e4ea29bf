#include "tests/support/icy_body.h"

namespace halyard::test {

std::string icyBlock(const std::string& text) {
    const std::size_t units = (text.size() + 15) / 16;
    std::string b(1, static_cast<char>(units));
    b += text;
    b.resize(1 + units * 16, '\0');
    return b;
}

std::string icyBody(const std::string& audio, std::vector<std::string> blocks, std::size_t metaint) {
    blocks.insert(blocks.begin(), 2, std::string(1, '\0'));
    std::string body;
    std::size_t next = 0;
    for (std::size_t at = 0; at < audio.size(); at += metaint) {
        body += audio.substr(at, metaint);
        if (at + metaint > audio.size()) break;
        body += next < blocks.size() ? blocks[next++] : std::string(1, '\0');
    }
    return body;
}

}  // namespace halyard::test
