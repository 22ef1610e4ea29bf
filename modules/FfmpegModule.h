// The FFmpeg module (libhalyard_ffmpeg.so): everything of ours that calls
// FFmpeg (the decoder, the connection of internet streams, the proxy rules,
// the reading of WAV and AIFF container texts, the spectrum's transform),
// loaded with dlopen the first time a stream, a tag read or a spectrum needs
// it. A window that has not played yet, and a process that reads no WAV or
// AIFF tags, keep FFmpeg out of memory and out of their start (and, when the
// build links the system's FFmpeg, the hundred libraries it brings: codecs,
// TLS, SVG, ICU, ...).
//
// FfmpegModule::functions() loads the module once per process, on whichever
// thread asks first (the others wait for that load), and never unloads it.
// The module is looked for in the directories of the program's library
// search path, its run path first (the build and the installation give
// every executable the module's folder), or taken from the path in
// HALYARD_FFMPEG_MODULE when that is set. When it is missing or cannot be
// loaded, functions() answers nullptr for good and error() says why; what
// needed it fails with its reason (HALYARD_FAILURE_NO_DECODER for a stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "log/log.h"

namespace halyard::audio {
class Decoder;
}

// The texts the module reads of a file's container or a station's stream
// (UTF-8; see core/ffmpeg_tags.h and the decoder's sourceTags).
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
struct FfmpegRealFft;  // a transform made by the module (audio/ffmpeg/RealFft.h)

// Bytes the module reads a file's container from (QMFileStream's reads).
class FfmpegByteSource {
public:
    virtual ~FfmpegByteSource() = default;
    // Up to `count` bytes at `offset` into `out`; how many were read (0 at
    // the end or on an error).
    virtual std::size_t readAt(std::int64_t offset, void* out, std::size_t count) = 0;
    virtual std::int64_t size() const = 0;
};

// What the module offers, filled by the module itself. Every function may be
// called from any thread.
struct FfmpegFunctions {
    // kFfmpegModuleVersion of the module's build: a module of another build
    // is refused.
    int version;
    // Points the module's logging at `sink` (the loader's forwarder, right
    // after the load, before any other call).
    void (*useLog)(const halyard::log::Sink* sink);
    // A new decoder at `outRate` frames per second, owned by the caller
    // (delete it).
    halyard::audio::Decoder* (*createDecoder)(int outRate);
    // The proxy through which `url` is reached ("" for none), from
    // http_proxy, https_proxy, all_proxy and no_proxy as other clients read
    // them; false for a proxy of a kind that cannot be used.
    bool (*proxyFor)(const std::string& url, std::string* proxy);
    // Title, artist and album from FFmpeg's WAV and AIFF readers of the
    // container in `file` (see core/ffmpeg_tags.h); false when not read.
    bool (*readContainerTags)(FfmpegByteSource& file, FfmpegTags& out);
    // FFmpeg's transform of `size` real samples (a power of two) into
    // size / 2 + 1 complex values, for the spectrum; nullptr when this FFmpeg
    // has none. Freed with freeRealFft. One thread at a time runs a
    // transform: `in` holds its size in samples, `out` receives the complex
    // values, real and imaginary parts interleaved; both are aligned to 64
    // bytes, and `in` is scratch afterwards.
    FfmpegRealFft* (*createRealFft)(int size);
    void (*runRealFft)(FfmpegRealFft* fft, float* in, float* out);
    void (*freeRealFft)(FfmpegRealFft* fft);
};

// Changes whenever FfmpegFunctions or the classes it hands out change.
constexpr int kFfmpegModuleVersion = 6;

// The module's one exported function.
#define HALYARD_FFMPEG_ENTRY "halyard_ffmpeg_functions"
using FfmpegEntry = const FfmpegFunctions*();

class FfmpegModule {
public:
    // The module's functions, loading it on the first call; nullptr when it
    // cannot be loaded.
    static const FfmpegFunctions* functions();
    // Why functions() answered nullptr ("" when it did not, or before the
    // first call).
    static std::string error();
    // Whether the module has been loaded into this process (no load).
    static bool loaded();
};
