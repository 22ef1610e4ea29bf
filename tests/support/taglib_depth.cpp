/*
 * Has TagLib parse one structure of a file, then walks the result recursively to find its deepest
 * nesting. Each entry point declares stream, file and structure in that order, so that each is
 * destroyed before what it points to.
 */
#include "tests/support/taglib_depth.h"

#include <taglib/chapterframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4atom.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/tfile.h>

#include <algorithm>

#include "core/QMFileStream.h"

namespace halyard::test {
namespace {

// A file of no type over a stream: TagLib builds of it only the structure
// asked for.
class RawFile final : public TagLib::File {
public:
    // TagLib::File does not take ownership of a stream passed in; the caller must keep it alive.
    explicit RawFile(QMFileStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

int atomDepth(const TagLib::MP4::AtomList& atoms) {
    int deepest = 0;
    // An empty list gives 0, so a leaf counts 1: an atom within an atom within a top-level atom
    // gives 3.
    for (const TagLib::MP4::Atom* a : atoms) deepest = std::max(deepest, 1 + atomDepth(a->children));
    return deepest;
}

int chapterDepth(const TagLib::ID3v2::FrameList& frames) {
    int deepest = 0;
    for (TagLib::ID3v2::Frame* f : frames) {
        // Other frames add no level: a tag of text frames gives 0, a chapter holding only a title
        // gives 1.
        if (auto* c = dynamic_cast<TagLib::ID3v2::ChapterFrame*>(f)) {
            deepest = std::max(deepest, 1 + chapterDepth(c->embeddedFrameList()));
        } else if (auto* t = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*>(f)) {
            deepest = std::max(deepest, 1 + chapterDepth(t->embeddedFrameList()));
        }
    }
    return deepest;
}

}  // namespace

int tagLibAtomDepth(const std::string& path) {
    QMFileStream stream(path);
    RawFile file(&stream);
    const TagLib::MP4::Atoms atoms(&file);
    return atomDepth(atoms.atoms);
}

int tagLibChapterDepth(const std::string& path, long offset) {
    QMFileStream stream(path);
    RawFile file(&stream);
    const TagLib::ID3v2::Tag tag(&file, offset);
    return chapterDepth(tag.frameList());
}

}  // namespace halyard::test
