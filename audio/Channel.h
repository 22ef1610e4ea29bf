// One stream of the library: the thin place where the library's calls, the
// output thread and the decode thread meet. The rules of the stream (play
// state, positions, volume and slides, syncs due, joins, the ring of decoded
// frames, the spectrum's history) are its ChannelTimeline's, which knows no
// thread; the decode thread is its DecodeWorker's. The channel holds the one
// mutex that guards both, and turns what the timeline says into signals.
//
// Threads and hand-offs, all through the channel's private mutex:
//   - the decode thread ("halyard-decode", DecodeWorker) decodes outside the
//     lock and hands frames to the timeline under it; it sleeps while the
//     ring is full, and mix() wakes it when the ring is half empty;
//   - the output thread calls demand(), mix(), rewind() and takeReset()
//     (through the Mixer): short copies and arithmetic under the lock, so it
//     never waits long; the decode thread raises the demand signal when
//     frames arrive that the output was told to wait for;
//   - the callback thread calls collectDue() (through the Engine) to learn
//     which syncs are due;
//   - library calls (main thread, callbacks) call the rest, and never wait
//     for the decode thread: a seek leaves it the target;
//   - the decode thread of an address may be inside the resolver, and that
//     of a file opened later inside open() or its first read (a stalled
//     mount), which nothing interrupts: stop() does not wait for either.
//     Such a thread owns a reference to its channel and ends by itself once
//     told to stop; it touches nothing but the channel after stop() has
//     returned.
// No method calls out of the channel while it holds its lock.
#pragma once

#include "audio/ChannelTimeline.h"
#include "audio/DecodeWorker.h"
#include "audio/output/Output.h"
#include "audio_api/audio_library.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halyard::audio {

class SyncDispatcher;

class Channel : public std::enable_shared_from_this<Channel> {
public:
    static constexpr std::size_t kSpectrumFrames = ChannelTimeline::kSpectrumFrames;

    // `demand` is raised whenever this channel may give the output more to
    // do; it outlives every stop() (an address's decode thread, which may
    // outlive the channel's stop(), raises it only before stop()).
    Channel(DWORD handle, int rate, DemandSignal* demand);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // --- Life ---------------------------------------------------------
    // Opens a file on the calling thread and fills the first buffer, so that
    // a bad file fails here and playback starts without a gap.
    bool openFile(const std::string& path, int* error);
    // Told when the channel fails, unless it is being stopped; set before
    // start(). It must outlive every stop().
    void setFailureNotice(SyncDispatcher* notice) { worker_.setFailureNotice(notice); }
    // How long an address that dropped after it played is connected again
    // (0: never); set before start().
    void setReconnectTime(std::chrono::milliseconds time) { worker_.setReconnectTime(time); }
    // Starts the decode thread; for an address it connects there first, as
    // `access` says (proxy, certificates). The channel must be owned by a
    // std::shared_ptr.
    void start(std::string url = {}, UrlAccess access = {});
    // Starts the decode thread, which opens the file at `path` and fills the
    // first buffer there (openFile's work); a file that does not play makes
    // the channel fail (FILE_OPEN or NOT_AUDIO). A seek made meanwhile is
    // decoded once it has opened (one the file does not reach: its start).
    // Set the failure notice first; the channel must be owned by a
    // std::shared_ptr.
    void startFile(std::string path);
    // Stops the decode thread; FFmpeg I/O is interrupted. A file's thread is
    // joined once the file has opened; an address's, and a file's still
    // opening, is left to end by itself (it may be waiting on the resolver
    // or a stalled disk), and this returns at once.
    void stop();

    // --- Library calls (any thread but the output thread) --------------
    // Each is the timeline's call of the same name under the channel's
    // lock (see ChannelTimeline for what it does); play() and seek() then
    // wake the decode thread, which takes a seek's target, and play() raises
    // the output. None waits for the decode thread.
    int play(bool restart);
    int pause();
    DWORD activity(std::uint64_t played);
    int seek(std::uint64_t frame);
    std::uint64_t position(std::uint64_t played);
    std::int64_t length();
    bool endHeard(std::uint64_t played);
    DWORD failure();
    bool reconnecting();
    // What an address's source says of itself, once it has connected (empty
    // before, and for a file).
    FfmpegTags sourceTags();
    bool setAttribute(DWORD attrib, float value);
    bool attribute(DWORD attrib, float* value, std::uint64_t played);
    void slideVolume(float to, std::uint64_t frames, std::uint64_t played);
    bool volumeSliding();
    // true when the sync is due at once, and the callback thread must look.
    bool addSync(Sync sync);
    bool removeSync(HSYNC sync);
    bool hasSync(HSYNC sync);
    bool hasSyncOfType(DWORD type);
    void heardSamples(std::uint64_t played, std::uint64_t rendered, float* out);

    // --- Joining the next stream (the Mixer, under its own lock) ----------
    int setSuccessor(DWORD next);
    bool hasSuccessor();
    bool queueable();
    DWORD takeSuccessor(std::uint64_t played, bool* started, bool* heard);
    void takeBackStart();

    // --- Output thread (Mixer) -----------------------------------------
    // Short arithmetic and copies under the lock; mix() wakes the decode
    // thread, outside it, when it made room in a ring the thread waits on.
    DWORD takeHandOff(std::uint64_t upTo, std::uint64_t* at);
    bool startAt(std::uint64_t at);
    Demand demand(std::uint64_t rendered, std::size_t block, std::size_t wake, bool* endMarked);
    bool mix(float* out, std::size_t frames, std::uint64_t mixStart, bool* blank, MixExtent* extent);
    void rewind(std::uint64_t frame);
    bool takeReset();

    // --- Callback thread (Engine) --------------------------------------
    // Appends the syncs due once the output has played `played` frames
    // (ChannelTimeline::collectDue), and lowers `wait` to the time, at the
    // channel's rate, until the next may come due (1 ms at least).
    void collectDue(std::uint64_t played, std::vector<SyncCall>& due, std::chrono::nanoseconds& wait);
    bool releaseSyncHold();

    const DWORD handle;
    const int rate;

private:
    std::mutex mutex_;  // where the threads meet: guards timeline_ and the worker's shared part
    ChannelTimeline timeline_;
    DecodeWorker worker_;  // after the two it refers to, so that it goes first
    DemandSignal* const demand_;
};

}  // namespace halyard::audio
