// Title, artist and album from FFmpeg's reading of a WAV or AIFF file's
// container, which TagLib does not read: a WAV file's RIFF INFO list, an
// AIFF file's text chunks ("NAME", "AUTH").
#pragma once

#include <string>

class QMFileStream;

struct FfmpegTags {
    std::string title;
    std::string artist;
    std::string album;
    // An internet radio station's genre and home page (icy-genre, icy-url).
    std::string genre;
    std::string url;
    // An internet radio station's song now playing (its StreamTitle split
    // into artist and title).
    std::string songTitle;
    std::string songArtist;
};

// Reads the container's metadata of the open file with FFmpeg's WAV and
// AIFF readers only (no decoding, no other file or address opened). A file
// whose chunks claim more bytes than it holds is not given to FFmpeg, which
// would make room for what they claim (a 90 KB file could cost gigabytes).
// Texts are UTF-8; bytes that are not UTF-8 are read as Latin-1. false when
// the file is not read; `out` then holds nothing.
bool readFfmpegTags(QMFileStream& file, FfmpegTags& out);
