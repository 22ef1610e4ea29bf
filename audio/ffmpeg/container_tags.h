// Title, artist and album from FFmpeg's WAV and AIFF readers of a file's
// container (no decoding, no other file or address opened): the FFmpeg half
// of core/ffmpeg_tags, which decides which files come here.
#pragma once

#include "modules/FfmpegModule.h"

#include <string>

// Texts are UTF-8; bytes that are not UTF-8 are read as Latin-1. false when
// the file is not read; `out` then holds nothing.
bool readContainerTags(FfmpegByteSource& file, FfmpegTags& out);

struct AVFormatContext;
// Title, artist and album of an opened source: its container's metadata,
// then that of its audio stream `stream`, each cut to HALYARD_TAG_MAX_BYTES
// bytes at a character. UTF-8 as readContainerTags gives them.
void readFormatTags(const AVFormatContext* format, int stream, FfmpegTags& out);

// `text` as it stands when it is valid UTF-8, else read as Latin-1.
std::string utf8OrLatin1(std::string text);
// Cuts a UTF-8 text to HALYARD_TAG_MAX_BYTES bytes at a character.
void cutToTagBytes(std::string& text);
