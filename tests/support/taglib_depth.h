// What TagLib itself builds of a file, counted as the nesting scans of
// core/tag_nesting count it, for checking the scans against TagLib. Only
// for files the scan lets through: TagLib recurses once per level.
//
// TagLib reads through the player's own stream (QMFileStream), as the
// player has it do. TagLib's FileStream would differ where the file system
// does: a seek past the largest file the file system allows fails there (on
// ext4, not on tmpfs), and TagLib then reads on from where it was.
#pragma once

#include <string>

namespace halyard::test {

// The depth of the MP4 atom tree TagLib builds of the file at `path`.
int tagLibAtomDepth(const std::string& path);

// The depth of the chapter and table-of-contents frames embedded in one
// another in the ID3v2 tag TagLib reads at `offset` of the file.
int tagLibChapterDepth(const std::string& path, long offset);

}  // namespace halyard::test
