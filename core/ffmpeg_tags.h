// Title, artist and album from FFmpeg's reading of a WAV or AIFF file's
// container, which TagLib does not read: a WAV file's RIFF INFO list, an
// AIFF file's text chunks ("NAME", "AUTH").
#pragma once

#include "modules/FfmpegModule.h"

class QMFileStream;

// Reads the container's metadata of the open file with FFmpeg's WAV and
// AIFF readers only (no decoding, no other file or address opened). A file
// whose chunks claim more bytes than it holds is not given to FFmpeg, which
// would make room for what they claim (a 90 KB file could cost gigabytes).
// Texts are UTF-8; bytes that are not UTF-8 are read as Latin-1. false when
// the file is not read; `out` then holds nothing.
bool readFfmpegTags(QMFileStream& file, FfmpegTags& out);
