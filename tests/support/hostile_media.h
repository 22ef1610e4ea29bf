// Media files whose tags nest deeply, byte for byte: MP4 atoms inside atoms,
// and ID3v2 chapter frames inside chapter frames, in the layouts TagLib's
// readers accept (plain, compressed, unsynchronised, tables of contents).
#pragma once

#include <string>

namespace halyard::test {

// An M4A file of `depth` nested atoms, "moov" and "udta" in turn, after an
// "ftyp" atom: the layout of the crash that 200,000 levels cause.
std::string nestedAtomsM4a(int depth);

// How the nested atoms of nestedAtomChain are laid out.
enum class AtomNesting {
    moovUdta,  // "moov" and "udta" in turn
    metaFull,  // "meta" with its version and flags before the child
    metaBare,  // "meta" whose first child ("hdlr") follows at once
    stsd,      // "stsd" with its entry count before the child
    wideSize,  // 64-bit sizes (size 1, then the size in 8 bytes)
};

// A chain of `depth` nested container atoms, to append at the top level of
// an MP4 file; the innermost holds a "free" atom.
std::string nestedAtomChain(int depth, AtomNesting layout);

struct Id3Layout {
    int version = 4;               // ID3v2.3 or 2.4
    bool tableOfContents = false;  // "CTOC" frames instead of "CHAP"
    bool compressed = false;       // each container's content inflated with zlib
    bool frameUnsync = false;      // 2.4: frames flagged unsynchronised
    bool tagUnsync = false;        // the tag flagged unsynchronised
};

// An ID3v2 tag holding a "TIT2" frame with `title`, then `depth` chapter (or
// table-of-contents) frames each embedded in the one before, the innermost
// holding a "TIT2" frame "Inner".
std::string nestedChapterTag(int depth, const Id3Layout& layout, const std::string& title);

// The same, plain ID3v2.4, built in time linear in `depth` (for 100,000
// levels).
std::string deepChapterTag(int depth, const std::string& title);

// `bytes` without a leading ID3v2 tag.
std::string withoutId3v2(const std::string& bytes);

}  // namespace halyard::test
