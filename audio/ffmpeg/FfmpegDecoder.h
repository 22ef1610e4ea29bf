// One FFmpeg decoding session: a regular file read through our own
// AVIOContext on a file descriptor, or an http(s) address, decoded to
// interleaved 32-bit float stereo at the engine's rate. Part of the FFmpeg
// module; the player sees it as a Decoder.
#pragma once

#include "audio/Decoder.h"
#include "audio_api/audio_library.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVIOContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace halyard::audio {

class StreamConnection;
class FfmpegDecoder final : public Decoder {
public:
    explicit FfmpegDecoder(int outRate);
    ~FfmpegDecoder() override;

    // Opens `path` only when it is a regular file; the path is never read as
    // a protocol address. false with *error set to a library error code.
    bool openFile(const std::string& path, int* error) override;
    // Opens an http or https address as `access` says. `cancel` is polled
    // by FFmpeg's blocking I/O; when it turns true the call gives up
    // promptly. A server that has not answered and sent the first audio
    // within 15 s is given up. false with *failure set to why
    // (HALYARD_FAILURE_*).
    bool openUrl(const std::string& url, const UrlAccess& access, const std::atomic<bool>* cancel,
                 DWORD* failure) override;
    // Why an address that opened gave no audio after all (it ended, or its
    // reads failed, before a single frame): TIMED_OUT or NOT_AUDIO.
    DWORD failureWithoutAudio() const override;
    FfmpegTags sourceTags() const override { return sourceTags_; }
    bool takeStreamTitle(FfmpegTags* texts) override;

    // Decodes the next piece of audio and appends its frames to `out`.
    DecodeStatus decode(SampleBuffer& out) override;
    bool dropped(bool* stalled) const override;

    // Moves to output frame `frame`, sample-exact: the container seeks to a
    // point at or before it and the frames before it are decoded and dropped.
    bool seek(std::uint64_t frame) override;

    // Output frame of the next frame decode() converts (after a seek, the
    // frames before the target are converted and dropped); once decode()
    // has ended, where the source ends.
    std::uint64_t position() const override { return position_; }
    // False once the source ended before reaching a seek target without a
    // frame since the seek: where it ends is not known then.
    bool positionKnown() const override { return positionKnown_; }
    // Length from the container in output frames, or -1 when unknown (also
    // before the first frame when only that tells the rate).
    std::int64_t durationFrames() const override;
    bool seekable() const override;

private:
    // Logs the first damaged packet or frame of the source (FFmpeg's `rc`).
    void noteDamage(int rc);
    // Logs what opened (debug).
    void logOpened() const;
    bool finishOpen(int* error);
    // Reads an ICY stream's last metadata block when it is a new one.
    void lookAtIcyBlock();
    // One request of an address; `trustHeaders`: let the response's headers
    // name the demuxer (*named tells whether they did).
    bool openUrlOnce(const std::string& url, const UrlAccess& access, bool trustHeaders, bool* named,
                     DWORD* failure);
    // Closes the demuxer, the decoder and the connection of a failed open.
    void closeSource();
    // The container's header names an audio stream's codec, rate, channels
    // and length, so no packet need be read to know them.
    bool headerSaysEnough() const;
    bool setupResampler(const AVFrame* frame);
    void convert(AVFrame* frame, SampleBuffer& out);
    // Resamples `inSamples` frames at `in` (0: only what the resampler
    // holds) and appends at most a bounded piece of the output.
    void convertSome(const std::uint8_t* const* in, int inSamples, SampleBuffer& out);
    void drainResampler(SampleBuffer& out);
    // Keeps the `frames` frames converted into `out` from index `old` on,
    // less those before dropBefore_, and counts them in position_.
    void keep(std::size_t old, int frames, SampleBuffer& out);
    // How many of `frames` new output frames to keep: none past playEnd_.
    int trimmed(int frames) const;
    // The source has no more input: flushes the resampler and, after a seek
    // past the end, moves position() back to the end.
    void endOfInput(SampleBuffer& out);
    static int readPacket(void* opaque, std::uint8_t* buf, int size);
    static std::int64_t seekPacket(void* opaque, std::int64_t offset, int whence);
    static int interrupted(void* opaque);
    bool deadlinePassed() const;

    int outRate_;
    int fd_ = -1;
    // Where the file ends for FFmpeg, when before its real end (a chunk
    // claims more than the file holds); -1: the file as it is.
    std::int64_t viewEnd_ = -1;
    const std::atomic<bool>* cancel_ = nullptr;
    // While an address opens: when it must be open by (decode thread only).
    std::chrono::steady_clock::time_point openDeadline_{};
    AVIOContext* io_ = nullptr;                     // a file's
    std::unique_ptr<StreamConnection> connection_;  // an address's
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    bool url_ = false;
    std::string name_;  // the path or address, for the log
    // Why finishOpen failed, for the log (a static text).
    const char* openFailure_ = "";
    bool damageLogged_ = false;  // a damaged packet or frame has been logged
    int lastReadError_ = 0;  // the last error av_read_frame answered
    FfmpegTags sourceTags_;  // an address's own texts, read as it opened
    std::string icyBlock_;   // the last ICY metadata block looked at
    std::string streamTitle_;  // the last StreamTitle read
    bool titleUntaken_ = false;  // streamTitle_ is new since takeStreamTitle
    bool inputEnded_ = false;
    bool drained_ = false;
    bool pending_ = false;  // the resampler may hold output of the last frame
    // What the resampler was set up for.
    int swrFormat_ = -1;
    int swrRate_ = 0;
    int swrChannels_ = 0;
    // Sample-exact seeking: source samples before discardUntil_ are dropped.
    std::int64_t discardUntil_ = -1;
    std::int64_t nextSourceSample_ = 0;
    bool sawFrameSinceSeek_ = false;
    bool positionKnown_ = true;
    std::uint64_t position_ = 0;
    // Output frames before this one are converted but not handed out.
    std::uint64_t dropBefore_ = 0;
    // Known from the file's own header: the source samples it plays (MP3
    // with a LAME tag), and where its playing ends in output frames (MP4's
    // edit list); -1 when not known.
    std::int64_t lameSamples_ = -1;
    std::int64_t playEnd_ = -1;
};

}  // namespace halyard::audio
