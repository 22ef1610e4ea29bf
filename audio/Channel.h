// One stream of the library: its decoder thread, the buffer of decoded
// frames, the play state, volume, pan and slide, syncs, and the bookkeeping
// that turns output frames back into stream positions.
//
// Threads and hand-offs:
//   - the decode thread ("halyard-decode") owns the Decoder, decodes outside
//     any lock and appends frames to `ring` under `mutex`; it sleeps on
//     `wake` while the ring is full, and the mixer wakes it when the ring is
//     half empty;
//   - the output thread (Mixer::render) reads frames, applies volume, pan
//     and slide, and records marks and history, all under `mutex`; these
//     sections are short copies, so it never waits long;
//   - library calls (main thread, callbacks) change state under `mutex`;
//   - the decode thread of an address may be inside the resolver, which
//     nothing interrupts: stop() does not wait for it. That thread owns a
//     reference to its channel and ends by itself once it sees `quit`; it
//     touches nothing but the channel after stop() has returned.
// The fields below are guarded by `mutex` unless marked otherwise.
#pragma once

#include "audio/Decoder.h"
#include "audio/FrameRing.h"
#include "core/audio_library.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halyard::audio {

class SyncDispatcher;

enum class PlayState { Stopped, Playing, Paused };

struct Sync {
    HSYNC handle;
    DWORD type;  // BASS_SYNC_END or BASS_SYNC_SLIDE, with BASS_SYNC_ONETIME or not
    SYNCPROC* proc;
    void* user;
};

// A run of output frames [mixStart, mixStart + frames) that carried stream
// frames [position, position + frames).
struct Mark {
    std::uint64_t mixStart = 0;
    std::uint64_t position = 0;
    std::uint64_t frames = 0;
};

class Channel : public std::enable_shared_from_this<Channel> {
public:
    static constexpr std::size_t kRingFrames = 1 << 16;
    static constexpr std::size_t kHistoryFrames = 1 << 14;  // power of two
    static constexpr std::size_t kMaxMarks = 16;

    Channel(DWORD handle, int rate);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Opens a file on the calling thread and fills the first buffer, so that
    // a bad file fails here and playback starts without a gap.
    bool openFile(const std::string& path, int* error);
    // Starts the decode thread; for an address it connects there first,
    // through `proxy` ("http://host:port") unless that is empty. The channel
    // must be owned by a std::shared_ptr.
    void start(std::string url = {}, std::string proxy = {});
    // Stops the decode thread; FFmpeg I/O is interrupted. A file's thread is
    // joined; an address's is left to end by itself (it may be waiting on
    // the resolver), and returns at once.
    void stop();

    // Requests a seek: drops buffered frames, the decode thread refills from
    // `frame`. Caller holds `mutex`.
    void requestSeekLocked(std::uint64_t frame);
    // The stream position heard when the output has played `played` frames.
    std::uint64_t heardPositionLocked(std::uint64_t played) const;
    void addMarkLocked(std::uint64_t mixStart, std::uint64_t position, std::uint64_t frames);
    // Length in frames, or -1 when unknown.
    std::int64_t lengthLocked() const;

    const DWORD handle;
    const int rate;

    std::mutex mutex;
    std::condition_variable wake;  // the decode thread waits here

    FrameRing ring{kRingFrames};
    bool url = false;
    bool decoderEnded = false;    // no more frames will come (until a seek)
    bool decoderWaiting = false;  // the decode thread sleeps for room
    bool hadData = false;         // some audio was ever buffered
    // Why an address cannot play (HALYARD_FAILURE_*), set once by the decode
    // thread; a failed channel reports itself stopped.
    DWORD failure = HALYARD_FAILURE_NONE;
    // Told when `failure` is set, unless the channel is being stopped; set
    // before start(). It must outlive every call in which quit is false.
    SyncDispatcher* failureNotice = nullptr;
    std::int64_t exactLength = -1;
    std::int64_t containerLength = -1;
    bool seekable = true;

    PlayState state = PlayState::Stopped;
    bool endMarked = false;  // its last frame was rendered at endMixFrame
    std::uint64_t endMixFrame = 0;
    bool ended = false;      // the end was heard; the channel stopped
    std::uint64_t readPosition = 0;  // stream frame of the ring's first frame

    bool seekPending = false;
    std::uint64_t seekTarget = 0;
    std::uint64_t seekGeneration = 0;

    float volume = 1.0f;
    float pan = 0.0f;
    bool sliding = false;
    float slideFrom = 0.0f;
    float slideTo = 0.0f;
    std::uint64_t slideFrames = 0;
    std::uint64_t slideDone = 0;
    int slidesCompleted = 0;  // not yet reported to the slide syncs

    std::vector<Sync> syncs;

    std::uint64_t basePosition = 0;
    std::array<Mark, kMaxMarks> marks{};
    std::size_t markCount = 0;

    // Pre-volume mono samples, indexed by output frame modulo the size.
    std::vector<float> history = std::vector<float>(kHistoryFrames, 0.0f);

    std::atomic<bool> quit{false};  // read by FFmpeg's interrupt callback

private:
    void run(std::string url, std::string proxy);
    // Records why the channel cannot play and tells the callback thread.
    // Caller holds `mutex`.
    void failLocked(DWORD why);
    void decodeLoop();
    // Appends decoded frames; returns false when a seek or stop came first.
    bool deliver(const std::vector<float>& frames, std::uint64_t generation);

    std::unique_ptr<Decoder> decoder_;  // the decode thread's after start()
    std::thread thread_;
};

}  // namespace halyard::audio
