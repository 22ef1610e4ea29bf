#include "tests/support/hostile_media.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halyard::test {
namespace {

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string be64(std::uint64_t v) {
    return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}

std::string synchSafe(std::uint32_t v) {
    return {static_cast<char>((v >> 21) & 0x7f), static_cast<char>((v >> 14) & 0x7f),
            static_cast<char>((v >> 7) & 0x7f), static_cast<char>(v & 0x7f)};
}

// A zero after every 0xff: decodes back whatever follows.
std::string unsynchronise(const std::string& data) {
    std::string out;
    for (char c : data) {
        out.push_back(c);
        if (static_cast<unsigned char>(c) == 0xff) out.push_back('\0');
    }
    return out;
}

std::string deflate(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

std::string frame(const std::string& id, std::string content, const Id3Layout& l) {
    char flags = 0;
    std::string body;
    if (l.compressed) {
        // 2.3: compression, then the inflated size; 2.4: compression with a
        // data length indicator.
        flags = static_cast<char>(l.version == 3 ? 0x80 : 0x09);
        body = (l.version == 3 ? be32(static_cast<std::uint32_t>(content.size()))
                               : synchSafe(static_cast<std::uint32_t>(content.size()))) +
               deflate(content);
    } else {
        body = std::move(content);
    }
    if (l.version >= 4 && (l.frameUnsync || l.tagUnsync)) {
        if (l.frameUnsync) flags = static_cast<char>(flags | 0x02);
        body = unsynchronise(body);
    }
    const auto size = static_cast<std::uint32_t>(body.size());
    return id + (l.version == 3 ? be32(size) : synchSafe(size)) + '\0' + flags + body;
}

std::string textFrame(const std::string& id, const std::string& text, const Id3Layout& l) {
    return frame(id, std::string(1, '\3') + text, l);  // UTF-8
}

std::string tagHeader(int version, bool unsync, std::uint32_t size) {
    return std::string("ID3") + static_cast<char>(version) + '\0' + static_cast<char>(unsync ? 0x80 : 0) +
           synchSafe(size);
}

std::string atom(const std::string& name, const std::string& content) {
    return be32(static_cast<std::uint32_t>(content.size() + 8)) + name + content;
}

}  // namespace

std::string nestedAtomsM4a(int depth) {
    std::string out = be32(20) + "ftypM4A " + be32(0) + "M4A ";
    out.reserve(out.size() + static_cast<std::size_t>(depth) * 8);
    for (int i = 0; i < depth; ++i) {
        out += be32(static_cast<std::uint32_t>(8 * (depth - i)));
        out += i % 2 ? "udta" : "moov";
    }
    return out;
}

std::string nestedAtomChain(int depth, AtomNesting layout) {
    std::string inner = atom("free", "x");
    for (int i = 0; i < depth; ++i) {
        switch (layout) {
            case AtomNesting::moovUdta:
                inner = atom(i % 2 ? "moov" : "udta", inner);
                break;
            case AtomNesting::metaFull:
                inner = atom("meta", be32(0) + inner);
                break;
            case AtomNesting::metaBare:
                inner = atom("meta", atom("hdlr", std::string(25, '\0')) + inner);
                break;
            case AtomNesting::stsd:
                inner = atom("stsd", be32(0) + be32(1) + inner);
                break;
            case AtomNesting::wideSize:
                inner = be32(1) + "udta" + be64(inner.size() + 16) + inner;
                break;
        }
    }
    return inner;
}

std::string nestedChapterTag(int depth, const Id3Layout& layout, const std::string& title) {
    std::string inner = textFrame("TIT2", "Inner", layout);
    for (int i = depth; i >= 1; --i) {
        const std::string elementId = "e" + std::to_string(i) + '\0';
        if (layout.tableOfContents) {
            // Top level and ordered, one child element.
            inner = frame("CTOC", elementId + '\3' + '\1' + "c" + '\0' + inner, layout);
        } else {
            inner =
                frame("CHAP", elementId + be32(0) + be32(1000) + be32(0xffffffff) + be32(0xffffffff) + inner,
                      layout);
        }
    }
    std::string data = textFrame("TIT2", title, layout) + inner + std::string(64, '\0');  // padding
    if (layout.version == 3 && layout.tagUnsync) data = unsynchronise(data);
    return tagHeader(layout.version, layout.tagUnsync, static_cast<std::uint32_t>(data.size())) + data;
}

std::string deepChapterTag(int depth, const std::string& title) {
    const Id3Layout plain;
    const std::string inner = textFrame("TIT2", "Inner", plain);
    // Each level is a frame header, an empty element ID and four times; its
    // size covers every level below it.
    const std::string levelFields =
        std::string(1, '\0') + be32(0) + be32(1000) + be32(0xffffffff) + be32(0xffffffff);
    std::vector<std::uint32_t> sizes(static_cast<std::size_t>(depth));
    std::uint32_t below = static_cast<std::uint32_t>(inner.size());
    for (int i = depth - 1; i >= 0; --i) {
        sizes[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(levelFields.size()) + below;
        below = sizes[static_cast<std::size_t>(i)] + 10;
    }
    std::string data = textFrame("TIT2", title, plain);
    data.reserve(data.size() + below + 64);
    for (int i = 0; i < depth; ++i) {
        data += "CHAP" + synchSafe(sizes[static_cast<std::size_t>(i)]) + std::string(2, '\0') + levelFields;
    }
    data += inner + std::string(64, '\0');
    return tagHeader(4, false, static_cast<std::uint32_t>(data.size())) + data;
}

std::string withoutId3v2(const std::string& bytes) {
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) return bytes;
    std::uint32_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = (size << 7) | (static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]) & 0x7f);
    const std::size_t skip = 10 + size + ((bytes[5] & 0x10) ? 10 : 0);
    return skip >= bytes.size() ? std::string() : bytes.substr(skip);
}

}  // namespace halyard::test
