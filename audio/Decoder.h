// One decoding session of a file or an http(s) address, to interleaved
// 32-bit float stereo at the engine's rate: the interface of the decoder
// that lives in the FFmpeg module (audio/ffmpeg/FfmpegDecoder), made with
// the module's createDecoder (modules/FfmpegModule.h).
//
// A Decoder is used by one thread at a time: the creating thread while it
// opens the file and decodes the first buffer, then the channel's decode
// thread only.
#pragma once

#include "audio_api/audio_library.h"
#include "modules/FfmpegModule.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace halyard::audio {

// Interleaved samples that a decoder appends to (resize, then write), in
// storage of its own or in a run of memory lent to it (lend): a channel lends
// the free run of its ring, so that what is decoded lies where it is played
// from without a copy. Appending past the end of a lent run moves what it
// holds into storage of its own first. Growing it leaves the new samples
// uninitialised (the resampler writes them right after).
class SampleBuffer {
public:
    SampleBuffer() = default;
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    float* data() { return data_; }
    const float* data() const { return data_; }
    float* begin() { return data_; }
    float* end() { return data_ + size_; }
    void clear() { size_ = 0; }
    void reserve(std::size_t n) {
        if (n > capacity_) grow(n);
    }
    void resize(std::size_t n) {
        if (n > capacity_) grow(n);
        size_ = n;
    }
    // Empties it; what is appended next goes to the `capacity` samples at
    // `run`, which the lender keeps alive and untouched until it takes them
    // back.
    void lend(float* run, std::size_t capacity) {
        data_ = run;
        capacity_ = capacity;
        size_ = 0;
        lent_ = true;
    }
    // Every sample since lend() lies in the lent run, from its start.
    bool inLentRun() const { return lent_; }
    // Empties it and gives the lent run back: appends go to its own storage.
    void unlend() {
        data_ = own_.get();
        capacity_ = ownCapacity_;
        size_ = 0;
        lent_ = false;
    }

private:
    void grow(std::size_t n) {
        if (n > ownCapacity_) {
            const std::size_t capacity = std::max(n, 2 * ownCapacity_);
            std::unique_ptr<float[]> fresh(new float[capacity]);  // uninitialised
            // What it holds moves along, from a lent run or its old storage.
            if (size_ > 0) std::memcpy(fresh.get(), data_, size_ * sizeof(float));
            own_ = std::move(fresh);
            ownCapacity_ = capacity;
        } else if (lent_ && size_ > 0) {
            std::memcpy(own_.get(), data_, size_ * sizeof(float));
        }
        data_ = own_.get();
        capacity_ = ownCapacity_;
        lent_ = false;
    }

    std::unique_ptr<float[]> own_;
    std::size_t ownCapacity_ = 0;
    float* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool lent_ = false;
};

// How an address is reached: the proxy, and whether and against what an
// https server's certificate is verified.
struct UrlAccess {
    // "http://host:port", or empty for none.
    std::string proxy;
    // Verify an https server's certificate (its chain against trustFile,
    // and the address's host against it); off, any certificate is taken.
    bool verifyCertificates = true;
    // The PEM file of trusted certificates (the system's store, or
    // SSL_CERT_FILE); empty: GnuTLS's own default store.
    std::string trustFile;
};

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
    // Opens an http or https address as `access` says (its proxy, the
    // verification of certificates). `cancel` is polled by the blocking I/O;
    // when it turns true the call gives up promptly. A server that has not
    // answered and sent the first audio within 15 s is given up. false with
    // *failure set to why (HALYARD_FAILURE_*; UNTRUSTED for a certificate
    // that does not verify).
    virtual bool openUrl(const std::string& url, const UrlAccess& access, const std::atomic<bool>* cancel,
                         DWORD* failure) = 0;
    // Why an address that opened gave no audio after all (it ended, or its
    // reads failed, before a single frame): TIMED_OUT or NOT_AUDIO.
    virtual DWORD failureWithoutAudio() const = 0;
    // Title, artist and album that an address's source carries itself,
    // read as it opened (UTF-8, each at most HALYARD_TAG_MAX_BYTES bytes);
    // empty for a file.
    virtual FfmpegTags sourceTags() const = 0;
    // An ICY stream's song now playing: true, with `texts`' title and artist
    // set from it, when the last metadata block the server sent holds a
    // StreamTitle other than the one taken before (malformed blocks are
    // passed over). false for a file and for a source without ICY metadata.
    virtual bool takeStreamTitle(FfmpegTags* texts) = 0;

    // Decodes the next piece of audio and appends its frames to `out`.
    virtual DecodeStatus decode(SampleBuffer& out) = 0;
    // Once decode() of an address has stopped giving audio: true when the
    // stream dropped rather than ended, with *stalled true when that was a
    // read that timed out (the server stopped sending). A response without
    // a length drops when its connection breaks or its reads time out, and,
    // for an internet radio station (ICY headers), when the server closes
    // it; a response of known length ends there (FFmpeg's http protocol
    // resumes one that broke off). false for a file, and when stopped.
    virtual bool dropped(bool* stalled) const = 0;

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
