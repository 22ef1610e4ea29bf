// One decoding session of a file or an http(s) address, to interleaved
// 32-bit float stereo at the engine's rate: the interface of the decoder
// that lives in the FFmpeg module (audio/ffmpeg/FfmpegDecoder), made with
// the module's createDecoder (core/FfmpegModule.h).
//
// A Decoder is used by one thread at a time: the creating thread while it
// opens the file and decodes the first buffer, then the channel's decode
// thread only.
#pragma once

#include "core/audio_library.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace halyard::audio {

// Interleaved samples. Growing it leaves the new samples uninitialised (the
// resampler writes them right after), where std::vector<float> would first
// zero them.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using SampleBuffer = std::vector<float, UninitialisedAllocator<float>>;

enum class DecodeStatus {
    Ok,     // frames were appended (or will be on the next call)
    End,    // the source has no more audio
    Error,  // interrupted or unreadable; no more audio
};

class Decoder {
public:
    Decoder() = default;
    virtual ~Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Opens `path` only when it is a regular file; the path is never read as
    // a protocol address. false with *error set to a library error code.
    virtual bool openFile(const std::string& path, int* error) = 0;
    // Opens an http or https address, through `proxy` ("http://host:port")
    // unless it is empty. `cancel` is polled by the blocking I/O; when it
    // turns true the call gives up promptly. A server that has not answered
    // and sent the first audio within 15 s is given up. false with *failure
    // set to why (HALYARD_FAILURE_*).
    virtual bool openUrl(const std::string& url, const std::string& proxy, const std::atomic<bool>* cancel,
                         DWORD* failure) = 0;
    // Why an address that opened gave no audio after all (it ended, or its
    // reads failed, before a single frame): TIMED_OUT or NOT_AUDIO.
    virtual DWORD failureWithoutAudio() const = 0;

    // Decodes the next piece of audio and appends its frames to `out`.
    virtual DecodeStatus decode(SampleBuffer& out) = 0;

    // Moves to output frame `frame`, sample-exact: the container seeks to a
    // point at or before it and the frames before it are decoded and dropped.
    virtual bool seek(std::uint64_t frame) = 0;

    // Output frame of the next frame decode() converts (after a seek, the
    // frames before the target are converted and dropped); once decode()
    // has ended, where the source ends.
    virtual std::uint64_t position() const = 0;
    // False once the source ended before reaching a seek target without a
    // frame since the seek: where it ends is not known then.
    virtual bool positionKnown() const = 0;
    // Length from the container in output frames, or -1 when unknown (also
    // before the first frame when only that tells the rate).
    virtual std::int64_t durationFrames() const = 0;
    virtual bool seekable() const = 0;
};

}  // namespace halyard::audio
