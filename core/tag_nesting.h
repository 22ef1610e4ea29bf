// How deep the structures that TagLib builds of a file would nest, measured
// before TagLib sees the file. TagLib recurses once per level of MP4 atoms and
// once per level of ID3v2 chapter ("CHAP") and table-of-contents ("CTOC")
// frames embedded in one another, so a small hostile file (200,000 nested
// atoms, 100,000 nested chapters) exhausts any thread's stack. Each scan
// follows TagLib's own parsing rules (those of the TagLib release we build
// against) without recursing, and gives up as soon as the nesting passes the
// limit, or the work that TagLib would do passes a budget (millions of frames
// or atoms, tens of megabytes to inflate or decode), so it stays cheap on any
// file.
#pragma once

#include <cstdint>

class QMFileStream;

namespace halyard::tags {

// Far beyond what real files use (an M4A nests atoms 6 deep, chapters nest
// 1 or 2 deep), far below what exhausts a thread's stack.
constexpr int kMaxTagNesting = 32;

struct TagNesting {
    // The deepest nesting found, counted up to limit + 1: a top-level atom or
    // a chapter frame in the tag itself is at depth 1.
    int depth = 0;
    // False when the depth passed the limit or the work passed the budget:
    // the file must not be given to TagLib.
    bool withinBounds = true;
};

// The atom tree of an MP4 file, as TagLib's MP4 reader builds it.
TagNesting scanMp4Atoms(QMFileStream& file, int limit = kMaxTagNesting);

// The ID3v2 tag whose header starts at `offset`, as TagLib's ID3v2 reader
// parses it (ID3v2.2 to 2.4: unsynchronisation, extended header, footer,
// compressed and encrypted frames, TagLib's fixes for iTunes' sizes).
TagNesting scanId3v2Tag(QMFileStream& file, std::int64_t offset, int limit = kMaxTagNesting);

// Where TagLib's MPEG reader looks for an ID3v2 tag: at the start, or the
// first "ID3" before the first valid MPEG frame; -1 when it finds none.
std::int64_t findMpegId3v2(QMFileStream& file);

// The data offset of the first "ID3 " or "id3 " chunk of a RIFF (WAV,
// little-endian) or IFF (AIFF, big-endian) file, as TagLib's chunk reader
// finds it; -1 when there is none.
std::int64_t findRiffId3Chunk(QMFileStream& file, bool bigEndian);

}  // namespace halyard::tags
