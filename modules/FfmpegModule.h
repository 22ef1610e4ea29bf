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

#include <atomic>
#include <chrono>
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

// One request for the answer of an address (fetchAddress below): how it is
// reached (as a stream's address is: see audio/Decoder.h's UrlAccess), how
// much is read, until when, and what stops it.
struct FfmpegFetchRequest {
    std::string url;
    std::string proxy;  // "http://host:port", or empty for none
    bool verifyCertificates = true;
    std::string trustFile;  // the PEM file of trusted certificates; empty: GnuTLS's default store
    // The body is read up to this many bytes; one more marks it as too long.
    std::size_t maxBytes = 0;
    // Every wait ends at this time (connecting, the headers, the body).
    std::chrono::steady_clock::time_point deadline;
    // Set by another thread to end the fetch at once; may be null.
    const std::atomic<bool>* cancel = nullptr;
    // Called once the headers are in, on the fetching thread, with the
    // Content-Type (lower case, no parameters) and the address that
    // answered: true to read the body, false to close the connection at
    // once (a stream's audio is not downloaded).
    bool (*wantsBody)(const std::string& contentType, const std::string& location, void* user) = nullptr;
    void* user = nullptr;
};
struct FfmpegFetchResult {
    // HALYARD_FAILURE_* of audio_api/audio_library.h: NONE when the server
    // answered with a success (whatever its body), TIMED_OUT when the
    // deadline passed, REFUSED when cancelled.
    std::uint32_t failure = 0;
    std::string contentType;  // lower case, without parameters
    std::string location;     // the address that answered, after redirects
    std::string body;         // at most maxBytes + 1 bytes; empty when not read
    bool bodyRead = false;    // wantsBody asked for it and it was read to its end (or past maxBytes)
    bool tooLong = false;     // the body holds more than maxBytes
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
    // One GET of `request.url` over http or https, through FFmpeg's http
    // protocol as a stream connects (the same schemes, redirects, proxy and
    // certificate rules: audio/ffmpeg/StreamConnection), on the calling
    // thread, which it blocks until the answer is read, the deadline passes
    // or the cancel is set. The connection is closed before it returns.
    void (*fetchAddress)(const FfmpegFetchRequest& request, FfmpegFetchResult& result);
};

// Changes whenever FfmpegFunctions or the classes it hands out change.
constexpr int kFfmpegModuleVersion = 8;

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
