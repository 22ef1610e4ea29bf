// The picture embedded in the tags of a playlist entry's audio file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class QMPlaylistEntry;

// Copies the embedded picture of the entry's file into coverArt and
// coverArtSize, unless the entry holds one already. Searches by file type:
// MPEG: the first non-empty ID3v2 "APIC" frame, then the APE item
// "COVER ART (FRONT)"; FLAC: the first picture block, then ID3v2; MP4: the
// first image of "covr"; Monkey's Audio: the APE item. Other types, stream
// addresses and unreadable files leave the entry as it was. No tag is ever
// created.
void extractCoverArt(QMPlaylistEntry& entry);

// The picture extractCoverArt takes from a file, as stored.
struct EmbeddedCoverArt {
    std::vector<char> bytes;  // empty when none was found, or it was over the limit
    std::size_t size = 0;     // the picture's size in bytes, also when over the limit
    bool tooLarge() const { return size > 0 && bytes.empty(); }
};

// The picture of the file at `source` by extractCoverArt's rules, copied
// only when it holds at most `limit` bytes. Any thread: it touches nothing
// but the file.
EmbeddedCoverArt readEmbeddedCoverArt(const std::string& source, std::size_t limit);
