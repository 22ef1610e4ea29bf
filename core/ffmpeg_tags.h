// Title, artist and album from FFmpeg's reading of a file's container, for
// the files whose tags TagLib does not read: a WAV file's RIFF INFO list, an
// AIFF file's text chunks ("NAME", "AUTH"), and any format FFmpeg knows that
// TagLib does not.
#pragma once

#include <string>

class QMFileStream;

struct FfmpegTags {
    std::string title;
    std::string artist;
    std::string album;
};

// Reads the container's metadata of the open file (no decoding, no other
// file or address opened). Texts are UTF-8; bytes that are not UTF-8 are read
// as Latin-1. false when FFmpeg cannot open the file; `out` then holds
// nothing.
bool readFfmpegTags(QMFileStream& file, FfmpegTags& out);
