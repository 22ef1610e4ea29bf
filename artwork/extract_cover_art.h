// The picture embedded in the tags of a playlist entry's audio file.
#pragma once

class QMPlaylistEntry;

// Copies the embedded picture of the entry's file into coverArt and
// coverArtSize, unless the entry holds one already. Searches by file type:
// MPEG: the first non-empty ID3v2 "APIC" frame, then the APE item
// "COVER ART (FRONT)"; FLAC: the first picture block, then ID3v2; MP4: the
// first image of "covr"; Monkey's Audio: the APE item. Other types, stream
// addresses and unreadable files leave the entry as it was. No tag is ever
// created.
void extractCoverArt(QMPlaylistEntry& entry);
