#include "core/tag_nesting.h"

// taglib.h first: mpegheader.h needs its macros.
#include <taglib/taglib.h>

#include <taglib/mpegheader.h>
#include <taglib/tbytevector.h>
#include <taglib/tfile.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/QMFileStream.h"

namespace halyard::tags {
namespace {

// Work that TagLib would do beyond these is refused as it is refused for
// depth: no real tag comes near them.
constexpr std::uint64_t kMaxAtoms = 1'000'000;
constexpr std::uint64_t kMaxFrames = 1'000'000;
constexpr std::uint64_t kMaxExpandedBytes = 64u << 20;  // inflated or de-unsynchronised

std::uint32_t bigEndian(const unsigned char* p, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// ID3v2's "synch-safe" integer as TagLib reads it: seven bits a byte, or,
// when a byte has its top bit set, a plain big-endian integer (buggy
// writers). Fewer than four bytes are read as they come.
std::uint32_t synchSafe(std::string_view b) {
    const int last = b.size() > 4 ? 3 : static_cast<int>(b.size()) - 1;
    std::uint32_t sum = 0;
    for (int i = 0; i <= last; ++i) {
        const unsigned char c = static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
        if (c & 0x80) {
            unsigned char four[4] = {0, 0, 0, 0};
            std::memcpy(four, b.data(), std::min<std::size_t>(b.size(), 4));
            return bigEndian(four, 4);
        }
        sum |= static_cast<std::uint32_t>(c & 0x7f) << ((last - i) * 7);
    }
    return sum;
}

// TagLib's ByteVector::mid: both ends clamped to the data.
std::string_view mid(std::string_view d, std::uint32_t index, std::uint32_t length = 0xffffffffu) {
    const std::size_t i = std::min<std::size_t>(index, d.size());
    return d.substr(i, std::min<std::size_t>(length, d.size() - i));
}

bool isFrameIdChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isFrameId(std::string_view id) {
    if (id.size() != 4) return false;
    for (char c : id) {
        if (!isFrameIdChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// ID3v2 de-unsynchronisation: a zero after 0xff is dropped.
std::string decodeUnsynchronised(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        out.push_back(data[i]);
        if (static_cast<unsigned char>(data[i]) == 0xff && i + 1 < data.size() && data[i + 1] == '\0') ++i;
    }
    return out;
}

struct Budget {
    std::uint64_t frames = 0;
    std::uint64_t expanded = 0;
    bool exceeded = false;

    bool frame() {
        if (++frames > kMaxFrames) exceeded = true;
        return !exceeded;
    }
    bool expand(std::uint64_t bytes) {
        expanded += bytes;
        if (expanded > kMaxExpandedBytes) exceeded = true;
        return !exceeded;
    }
};

// TagLib's zlib::decompress, step for step (1024 bytes of output at a time,
// nothing at all on a stream error, what there is on a cut stream), within
// the budget. With `keep` null the output is only counted.
bool inflateLikeTagLib(std::string_view in, std::string* keep, Budget& budget) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return true;
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    std::array<unsigned char, 1024> chunk{};
    bool ok = true;
    for (;;) {
        stream.avail_out = static_cast<uInt>(chunk.size());
        stream.next_out = chunk.data();
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_ERROR || result == Z_NEED_DICT || result == Z_DATA_ERROR ||
            result == Z_MEM_ERROR) {
            if (keep != nullptr) keep->clear();
            break;
        }
        const std::size_t produced = chunk.size() - stream.avail_out;
        if (!budget.expand(produced)) {
            ok = false;
            break;
        }
        if (keep != nullptr) keep->append(reinterpret_cast<const char*>(chunk.data()), produced);
        if (stream.avail_out != 0) break;
    }
    inflateEnd(&stream);
    return ok;
}

// ---------------------------------------------------------------- ID3v2

struct TagInfo {
    unsigned version = 4;
    bool unsynchronised = false;
};

// The bytes from a frame's start to the end of the buffer it lies in, as
// TagLib's frame factory receives them: either in memory, or the rest of a
// tag that is read from the file only when a frame needs more than its
// header.
class FrameBytes {
public:
    virtual ~FrameBytes() = default;
    virtual std::uint32_t size() const = 0;
    // Copies up to `count` bytes at `offset`; the number copied.
    virtual std::uint32_t copy(std::uint32_t offset, std::uint32_t count, unsigned char* out) = 0;
    // All of them, in memory; valid while this object lives.
    virtual std::string_view all() = 0;
};

class MemoryBytes final : public FrameBytes {
public:
    explicit MemoryBytes(std::string_view data) : data_(data) {}
    std::uint32_t size() const override { return static_cast<std::uint32_t>(data_.size()); }
    std::uint32_t copy(std::uint32_t offset, std::uint32_t count, unsigned char* out) override {
        const std::string_view part = mid(data_, offset, count);
        std::memcpy(out, part.data(), part.size());
        return static_cast<std::uint32_t>(part.size());
    }
    std::string_view all() override { return data_; }

private:
    std::string_view data_;
};

// The data of an ID3v2 tag in the file, without its header. Frame headers are
// read through the stream's window; a frame whose content matters (a chapter)
// loads the rest of the tag from there once.
class TagInFile {
public:
    TagInFile(QMFileStream& file, std::int64_t start, std::uint32_t length)
        : file_(file), start_(start), length_(length) {}
    std::uint32_t length() const { return length_; }
    std::uint32_t copy(std::uint32_t offset, std::uint32_t count, unsigned char* out) {
        if (offset >= length_) return 0;
        count = std::min(count, length_ - offset);
        return static_cast<std::uint32_t>(file_.readAt(start_ + offset, out, count));
    }
    std::string_view from(std::uint32_t offset) {
        if (offset >= length_) return {};
        if (!loaded_ || offset < loadedFrom_) {
            tail_.resize(length_ - offset);
            tail_.resize(file_.readAt(start_ + offset, tail_.data(), tail_.size()));
            loadedFrom_ = offset;
            loaded_ = true;
        }
        return std::string_view(tail_).substr(offset - loadedFrom_);
    }

private:
    QMFileStream& file_;
    std::int64_t start_;
    std::uint32_t length_;
    std::string tail_;
    std::uint32_t loadedFrom_ = 0;
    bool loaded_ = false;
};

class FileBytes final : public FrameBytes {
public:
    FileBytes(TagInFile& tag, std::uint32_t offset) : tag_(tag), offset_(offset) {}
    std::uint32_t size() const override { return tag_.length() - std::min(offset_, tag_.length()); }
    std::uint32_t copy(std::uint32_t offset, std::uint32_t count, unsigned char* out) override {
        if (offset > size()) return 0;
        return tag_.copy(offset_ + offset, std::min(count, size() - offset), out);
    }
    std::string_view all() override { return tag_.from(offset_); }

private:
    TagInFile& tag_;
    std::uint32_t offset_;
};

// What TagLib's frame factory makes of the bytes at a frame's start.
struct Frame {
    enum Kind { none, leaf, chapter, tableOfContents } kind = none;
    std::uint32_t size = 0;              // the frame's size, without its header
    std::unique_ptr<std::string> owned;  // field data made for this frame
    std::string_view fields;             // a container's field data
};

bool frameIdAt(FrameBytes& data, std::uint32_t offset) {
    unsigned char id[4];
    if (data.copy(offset, 4, id) != 4) return false;
    return isFrameId(std::string_view(reinterpret_cast<const char*>(id), 4));
}

// FrameFactory::createFrame and the field data of Frame::fieldData, for the
// one question that matters here: is there a frame, how long is it, and is
// it a chapter or table of contents, with what embedded data.
Frame createFrame(FrameBytes& data, const TagInfo& tag, Budget& budget) {
    Frame frame;
    const std::uint32_t available = data.size();
    unsigned char h[10] = {};
    data.copy(0, 10, h);
    const unsigned version = tag.version;

    std::string id;
    std::uint32_t frameSize = 0;
    bool compression = false, encryption = false, unsynchronised = false, lengthIndicator = false;
    if (version < 3) {
        if (available >= 3) id.assign(reinterpret_cast<const char*>(h), 3);
        if (available >= 6) frameSize = bigEndian(h + 3, 3);
    } else if (version == 3) {
        if (available >= 4) id.assign(reinterpret_cast<const char*>(h), 4);
        if (available >= 10) {
            frameSize = bigEndian(h + 4, 4);
            compression = (h[9] & 0x80) != 0;
            encryption = (h[9] & 0x40) != 0;
        }
    } else {
        if (available >= 4) id.assign(reinterpret_cast<const char*>(h), 4);
        if (available >= 10) {
            frameSize = synchSafe(std::string_view(reinterpret_cast<const char*>(h + 4), 4));
            // iTunes writes ID3v2.4 frames with ID3v2.3 sizes.
            if (frameSize > 127 && !frameIdAt(data, frameSize + 10u)) {
                const std::uint32_t plain = bigEndian(h + 4, 4);
                if (frameIdAt(data, plain + 10u)) frameSize = plain;
            }
            compression = (h[9] & 0x08) != 0;
            encryption = (h[9] & 0x04) != 0;
            unsynchronised = (h[9] & 0x02) != 0;
            lengthIndicator = (h[9] & 0x01) != 0;
        }
    }

    if (id.size() != (version < 3 ? 3u : 4u) || frameSize <= (lengthIndicator ? 4u : 0u) ||
        frameSize > available) {
        return frame;
    }
    if (!budget.frame()) return frame;

    // iTunes stores ID3v2.2 frames in ID3v2.3 tags; none of them embeds frames.
    std::string_view checked = id;
    if (version == 3 && id[3] == '\0') checked = checked.substr(0, 3);
    for (char c : checked) {
        if (!isFrameIdChar(static_cast<unsigned char>(c))) return frame;
    }
    frame.kind = Frame::leaf;
    frame.size = frameSize;
    if (encryption) return frame;  // TagLib keeps encrypted frames unread

    const bool container = version >= 3 && (id == "CHAP" || id == "CTOC");
    if (!container && !compression) return frame;

    // The frame as TagLib sees it: from v2.4 on, its data de-unsynchronised.
    std::string_view whole;
    std::string decoded;
    if (version > 3 && (tag.unsynchronised || unsynchronised)) {
        const std::string_view all = data.all();
        decoded.assign(all.substr(0, std::min<std::size_t>(10, all.size())));
        decoded += decodeUnsynchronised(mid(all, 10, frameSize));
        if (!budget.expand(decoded.size())) return frame;
        whole = decoded;
    } else {
        whole = data.all();
    }

    std::uint32_t offset = 10;
    std::uint32_t length = frameSize;
    if (compression || lengthIndicator) {
        length = synchSafe(mid(whole, 10, 4));
        offset += 4;
    }
    if (compression) {
        // Every compressed frame is inflated whole by TagLib; a leaf is only
        // counted.
        auto inflated = std::make_unique<std::string>();
        if (whole.size() > offset &&
            !inflateLikeTagLib(mid(whole, offset), container ? inflated.get() : nullptr, budget)) {
            return frame;
        }
        if (!container) return frame;
        frame.fields = *inflated;
        frame.owned = std::move(inflated);
    } else if (!decoded.empty()) {
        frame.owned = std::make_unique<std::string>(mid(whole, offset, length));
        frame.fields = *frame.owned;
    } else {
        frame.fields = mid(whole, offset, length);
    }
    frame.kind = id == "CHAP" ? Frame::chapter : Frame::tableOfContents;
    return frame;
}

// TagLib's readStringField for Latin-1: the text up to the next zero byte;
// without one, the position stays.
void skipString(std::string_view data, std::uint32_t& position) {
    if (position >= data.size()) return;
    const std::size_t end = data.find('\0', position);
    if (end != std::string_view::npos) position = static_cast<std::uint32_t>(end + 1);
}

// Where the embedded frames of a chapter or table of contents begin, and how
// much is left for them; false when TagLib reads none.
bool embeddedFrames(const Frame& frame, std::uint32_t& begin, std::uint32_t& size) {
    const std::string_view d = frame.fields;
    size = static_cast<std::uint32_t>(d.size());
    std::uint32_t position = 0;
    if (frame.kind == Frame::chapter) {
        if (size < 18) return false;
        skipString(d, position);  // element ID
        position += 16;           // start and end time and offset
    } else {
        if (size < 6) return false;
        skipString(d, position);  // element ID
        ++position;               // flags
        const unsigned entries = position < d.size() ? static_cast<unsigned char>(d[position]) : 0u;
        ++position;
        for (unsigned i = 0; i < entries; ++i) skipString(d, position);  // child element IDs
    }
    size -= position;  // wraps as TagLib's does
    begin = position;
    return size >= 10;
}

// The nested chapters and tables of contents below one of them, walked with
// a stack of our own instead of TagLib's recursion.
void scanEmbedded(Frame top, const TagInfo& tag, int limit, Budget& budget, TagNesting& result) {
    struct Level {
        Frame frame;
        std::uint32_t begin = 0;
        std::uint32_t size = 0;
        std::uint32_t at = 0;  // TagLib's embPos
    };
    std::vector<Level> stack;
    stack.reserve(static_cast<std::size_t>(limit) + 2);
    auto enter = [&](Frame frame) {
        const int depth = static_cast<int>(stack.size()) + 1;
        result.depth = std::max(result.depth, depth);
        if (depth > limit) {
            result.withinBounds = false;
            return;
        }
        Level level;
        level.frame = std::move(frame);
        if (!embeddedFrames(level.frame, level.begin, level.size)) level.size = 0;
        stack.push_back(std::move(level));
    };
    enter(std::move(top));
    while (!stack.empty() && result.withinBounds) {
        Level& level = stack.back();
        if (level.size < 10 || level.at >= level.size - 10) {
            stack.pop_back();
            continue;
        }
        MemoryBytes bytes(mid(level.frame.fields, level.begin + level.at));
        Frame child = createFrame(bytes, tag, budget);
        if (budget.exceeded) {
            result.withinBounds = false;
            return;
        }
        if (child.kind == Frame::none) {
            stack.pop_back();  // TagLib stops reading this frame's embedded frames
            continue;
        }
        level.at += child.size + 10;
        if (child.kind == Frame::chapter || child.kind == Frame::tableOfContents) enter(std::move(child));
    }
}

// ---------------------------------------------------------------- MP4

bool isContainerAtom(std::string_view name) {
    static constexpr std::array<std::string_view, 11> kContainers = {
        "moov", "udta", "mdia", "meta", "ilst", "stbl", "minf", "moof", "traf", "trak", "stsd"};
    for (std::string_view c : kContainers) {
        if (name == c) return true;
    }
    return false;
}

// A TagLib file over the stream, for TagLib's MPEG frame header check.
class ProbeFile final : public TagLib::File {
public:
    explicit ProbeFile(QMFileStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

}  // namespace

TagNesting scanId3v2Tag(QMFileStream& file, std::int64_t offset, int limit) {
    TagNesting result;
    unsigned char h[10];
    if (offset < 0 || file.readAt(offset, h, 10) != 10) return result;
    for (int i = 6; i < 10; ++i) {
        if (h[i] >= 128) return result;  // no size: TagLib reads no frames
    }
    const std::uint32_t tagSize = synchSafe(std::string_view(reinterpret_cast<const char*>(h + 6), 4));
    if (tagSize == 0) return result;
    TagInfo tag;
    tag.version = h[3];
    tag.unsynchronised = (h[5] & 0x80) != 0;
    const bool extendedHeader = (h[5] & 0x40) != 0;
    const bool footer = (h[5] & 0x10) != 0;

    const std::int64_t start = offset + 10;
    const std::uint32_t present = static_cast<std::uint32_t>(
        std::max<std::int64_t>(0, std::min<std::int64_t>(tagSize, file.size() - start)));
    TagInFile inFile(file, start, present);

    // Up to ID3v2.3 the whole tag is de-unsynchronised before it is read.
    std::string decoded;
    const bool inMemory = tag.unsynchronised && tag.version <= 3;
    Budget budget;
    if (inMemory) {
        decoded = decodeUnsynchronised(inFile.from(0));
        if (!budget.expand(decoded.size())) {
            result.withinBounds = false;
            return result;
        }
    }
    const std::uint32_t total = inMemory ? static_cast<std::uint32_t>(decoded.size()) : present;
    auto byteAt = [&](std::uint32_t i) -> unsigned char {
        if (i >= total) return 0;
        if (inMemory) return static_cast<unsigned char>(decoded[i]);
        unsigned char c = 0;
        inFile.copy(i, 1, &c);
        return c;
    };

    std::uint32_t position = 0;
    std::uint32_t length = total;
    if (extendedHeader) {
        unsigned char e[4] = {};
        std::uint32_t got = 0;
        for (; got < 4 && got < total; ++got) e[got] = byteAt(got);
        const std::uint32_t size = synchSafe(std::string_view(reinterpret_cast<const char*>(e), got));
        if (size <= total) {
            position += size;
            length -= size;
        }
    }
    if (footer && length >= 10) length -= 10;
    const std::uint32_t headerSize = tag.version < 3 ? 6 : 10;

    while (position < length - headerSize) {  // wraps as TagLib's does
        if (byteAt(position) == 0) break;     // padding
        std::unique_ptr<FrameBytes> bytes;
        if (inMemory) {
            bytes = std::make_unique<MemoryBytes>(mid(decoded, position));
        } else {
            bytes = std::make_unique<FileBytes>(inFile, position);
        }
        Frame frame = createFrame(*bytes, tag, budget);
        if (budget.exceeded) {
            result.withinBounds = false;
            return result;
        }
        if (frame.kind == Frame::none) break;
        position += frame.size + headerSize;
        if (frame.kind == Frame::chapter || frame.kind == Frame::tableOfContents) {
            scanEmbedded(std::move(frame), tag, limit, budget, result);
            if (!result.withinBounds) return result;
        }
    }
    return result;
}

TagNesting scanMp4Atoms(QMFileStream& file, int limit) {
    TagNesting result;
    const std::int64_t end = file.size();
    std::int64_t position = 0;
    auto seekTo = [&](std::int64_t target) {
        if (target >= 0) position = target;  // a seek before the start is refused
    };
    auto read = [&](unsigned char* out, std::size_t count) {
        const std::size_t got = file.readAt(position, out, count);
        position += static_cast<std::int64_t>(got);
        return got;
    };

    std::vector<std::int64_t> ends;  // offset + length of each open container
    std::uint64_t atoms = 0;
    for (;;) {
        if (ends.empty()) {
            if (position + 8 > end) break;
        } else if (position >= ends.back()) {
            ends.pop_back();  // the container's children are read
            continue;
        }

        if (++atoms > kMaxAtoms) {
            result.withinBounds = false;
            return result;
        }
        const int depth = static_cast<int>(ends.size()) + 1;
        result.depth = std::max(result.depth, depth);
        if (depth > limit) {
            result.withinBounds = false;
            return result;
        }

        const std::int64_t offset = position;
        unsigned char header[8];
        std::int64_t length = 0;
        if (read(header, 8) == 8) {
            length = bigEndian(header, 4);
            if (length == 0) {
                length = end - offset;  // the last atom, to the end of the file
            } else if (length == 1) {
                unsigned char wide[8];
                const std::size_t got = read(wide, 8);
                std::uint64_t v = 0;
                for (std::size_t i = 0; i < got; ++i) v = (v << 8) | wide[i];
                length = static_cast<std::int64_t>(v);
            }
        }
        if (length < 8) {
            // An atom TagLib cannot read ends its parent's children, and at
            // the top all atoms.
            position = end;
            if (ends.empty()) break;
            ends.pop_back();
            continue;
        }

        const std::string_view name(reinterpret_cast<const char*>(header + 4), 4);
        const std::int64_t atomEnd = static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) +
                                                               static_cast<std::uint64_t>(length));
        if (!isContainerAtom(name)) {
            seekTo(atomEnd);
            continue;
        }
        if (name == "meta") {
            // "meta" is a full atom (version and flags first) unless one of
            // these children follows at once.
            const std::int64_t after = position;
            unsigned char next[8] = {};
            const std::size_t got = read(next, 8);
            const std::string_view child(reinterpret_cast<const char*>(next + 4), got == 8 ? 4 : 0);
            const bool fullAtom =
                child != "hdlr" && child != "ilst" && child != "mhdr" && child != "ctry" && child != "lang";
            seekTo(after + (fullAtom ? 4 : 0));
        } else if (name == "stsd") {
            seekTo(position + 8);
        }
        ends.push_back(atomEnd);
    }
    return result;
}

std::int64_t findMpegId3v2(QMFileStream& stream) {
    unsigned char start[3];
    if (stream.readAt(0, start, 3) == 3 && std::memcmp(start, "ID3", 3) == 0) return 0;

    ProbeFile file(&stream);
    const long resume = stream.tell();
    std::int64_t found = -1;
    if (!TagLib::MPEG::Header(&file, 0, true).isValid()) {
        // Look for an ID3v2 tag until reaching the first valid MPEG frame, a
        // buffer of TagLib's size at a time.
        constexpr std::size_t kBuffer = 1024;
        unsigned char sync[2] = {0, 0};
        unsigned char tag[3] = {0, 0, 0};
        unsigned char buffer[kBuffer];
        bool done = false;
        for (std::int64_t position = 0; !done; position += static_cast<std::int64_t>(kBuffer)) {
            const std::size_t got = stream.readAt(position, buffer, kBuffer);
            if (got == 0) break;
            for (std::size_t i = 0; i < got; ++i) {
                sync[0] = sync[1];
                sync[1] = buffer[i];
                if (sync[0] == 0xff && sync[1] != 0xff && (sync[1] & 0xe0) == 0xe0 &&
                    TagLib::MPEG::Header(&file,
                                         static_cast<long>(position + static_cast<std::int64_t>(i)) - 1, true)
                        .isValid()) {
                    done = true;
                    break;
                }
                tag[0] = tag[1];
                tag[1] = tag[2];
                tag[2] = buffer[i];
                if (std::memcmp(tag, "ID3", 3) == 0) {
                    found = position + static_cast<std::int64_t>(i) - 2;
                    done = true;
                    break;
                }
            }
        }
    }
    stream.seek(resume);
    return found;
}

std::int64_t findRiffId3Chunk(QMFileStream& file, bool bigEndianSizes) {
    const std::int64_t length = file.size();
    auto validName = [](const unsigned char* n) {
        for (int i = 0; i < 4; ++i) {
            if (n[i] < 32 || n[i] > 127) return false;
        }
        return true;
    };
    std::int64_t offset = 12;
    while (offset + 8 <= length) {
        unsigned char header[8];
        if (file.readAt(offset, header, 8) != 8 || !validName(header)) break;
        const std::uint32_t size =
            bigEndianSizes
                ? bigEndian(header + 4, 4)
                : (static_cast<std::uint32_t>(header[4]) | static_cast<std::uint32_t>(header[5]) << 8 |
                   static_cast<std::uint32_t>(header[6]) << 16 | static_cast<std::uint32_t>(header[7]) << 24);
        if (offset + 8 + static_cast<std::int64_t>(size) > length) break;
        const std::int64_t data = offset + 8;
        if (std::memcmp(header, "ID3 ", 4) == 0 || std::memcmp(header, "id3 ", 4) == 0) return data;
        offset = data + size;
        if (offset & 1) {
            unsigned char after[5];
            const std::size_t got = file.readAt(offset, after, 5);
            if (got >= 1 && (after[0] == '\0' || (got == 5 && validName(after + 1)))) ++offset;
        }
    }
    return -1;
}

}  // namespace halyard::tags
