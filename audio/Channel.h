// One stream of the library: where its decoder thread, the output thread
// and the library's callers meet. The rules of the stream (play state,
// positions, volume and slides, syncs due, joins, the ring of decoded
// frames) are its ChannelTimeline's; the channel holds the one mutex that
// guards it, runs the decode thread, and turns what the timeline asks for
// into signals.
//
// Threads and hand-offs, all through the channel's private mutex:
//   - the decode thread ("halyard-decode") owns the Decoder, decodes outside
//     the lock and appends frames to the timeline's ring under it; it sleeps
//     on `wake_` while the ring is full, and mix() wakes it when the ring is
//     half empty;
//   - the output thread calls demand(), mix(), rewind() and takeReset()
//     (through the Mixer): short copies and arithmetic under the lock, so it
//     never waits long; the decode thread raises the demand signal when
//     frames arrive that the output was told to wait for;
//   - the callback thread calls collectDue() (through the Engine) to learn
//     which syncs are due;
//   - library calls (main thread, callbacks) call the rest, and never wait
//     for the decode thread: a seek leaves it the target;
//   - the decode thread of an address may be inside the resolver, which
//     nothing interrupts: stop() does not wait for it. That thread owns a
//     reference to its channel and ends by itself once it sees quit_; it
//     touches nothing but the channel after stop() has returned.
// No method calls out of the channel while it holds its lock.
#pragma once

#include "audio/ChannelTimeline.h"
#include "audio/Decoder.h"
#include "audio/output/Output.h"
#include "core/audio_library.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halyard::audio {

class SyncDispatcher;

class Channel : public std::enable_shared_from_this<Channel> {
public:
    static constexpr std::size_t kSpectrumFrames = ChannelTimeline::kSpectrumFrames;
    // The decode thread decodes in pieces of about this many frames, and
    // sleeps while the ring has less room than that.
    static constexpr std::size_t kChunkFrames = ChannelTimeline::kChunkFrames;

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
    // start(). It must outlive every call in which quit_ is false.
    void setFailureNotice(SyncDispatcher* notice) { failureNotice_ = notice; }
    // Starts the decode thread; for an address it connects there first, as
    // `access` says (proxy, certificates). The channel must be owned by a
    // std::shared_ptr.
    void start(std::string url = {}, UrlAccess access = {});
    // Starts the decode thread, which opens the file at `path` and fills the
    // first buffer there (openFile's work); a file that does not play makes
    // the channel fail (FILE_OPEN or NOT_AUDIO). Set the failure notice first.
    void startFile(std::string path);
    // Stops the decode thread; FFmpeg I/O is interrupted. A file's thread is
    // joined; an address's is left to end by itself (it may be waiting on
    // the resolver), and this returns at once.
    void stop();

    // --- Library calls (any thread but the output thread) --------------
    // Starts or resumes playing; `restart` (or a stream that ended) plays
    // from the start; a channel that failed cannot. BASS_OK, or the error
    // code.
    int play(bool restart);
    // Pauses a playing channel. BASS_OK, or the error code.
    int pause();
    // BASS_ACTIVE_* when the output has played `played` frames; a channel
    // that failed is stopped.
    DWORD activity(std::uint64_t played);
    // Moves to stream frame `frame`. Returns at once: the decode thread
    // seeks, and the channel gives the output nothing until the target's
    // first frames are there. BASS_OK, or the error code.
    int seek(std::uint64_t frame);
    // The stream position heard when the output has played `played` frames.
    std::uint64_t position(std::uint64_t played);
    // Length in frames, or -1 when unknown.
    std::int64_t length();
    // Its end has been heard once the output has played `played` frames.
    bool endHeard(std::uint64_t played);
    // Why an address cannot play (HALYARD_FAILURE_*), or NONE.
    DWORD failure();
    // What an address's source says of itself, once it has connected (empty
    // before, and for a file).
    FfmpegTags sourceTags();

    // Volume (0..1, ends a running slide without its sync), pan (-1..1) or
    // the ReplayGain factor (0..HALYARD_REPLAYGAIN_MAX, applied before the
    // volume). false for another attribute.
    bool setAttribute(DWORD attrib, float value);
    // The volume heard once the output has played `played` frames, the pan
    // or the ReplayGain factor.
    bool attribute(DWORD attrib, float* value, std::uint64_t played);
    // A linear volume ramp to `to` over `frames` output frames from output
    // frame `played` (what is heard now) on: the volume of each frame is a
    // function of where it plays, so frames an output drops and renders
    // again get the same. It ends, and its syncs are due, once its last
    // frame has been heard.
    void slideVolume(float to, std::uint64_t frames, std::uint64_t played);
    // From slideVolume() until the slide's end has been heard.
    bool volumeSliding();

    // true when the sync is due at once (a failure sync of a channel that
    // has failed, an end sync of one that has ended), and the callback
    // thread must look.
    bool addSync(Sync sync);
    bool removeSync(HSYNC sync);
    bool hasSync(HSYNC sync);
    bool hasSyncOfType(DWORD type);

    // The pre-volume mono samples heard in the kSpectrumFrames frames that
    // end at output frame min(played, rendered), oldest first, zero where
    // the history holds none or the channel is not playing.
    void heardSamples(std::uint64_t played, std::uint64_t rendered, float* out);

    // --- Joining the next stream -----------------------------------------
    // Another channel follows this one (the caller has checked that it may):
    // it starts at the output frame after this one's last. BASS_OK, or
    // BASS_ERROR_ALREADY when this channel's end has been mixed already.
    int setSuccessor(DWORD next);
    bool hasSuccessor();
    // Whether this channel can still be queued behind another: it has never
    // been played.
    bool queueable();
    // Drops the successor, unless its start has been heard. Its handle (0
    // when there was none); *started tells whether the output had started it
    // already, *heard whether that start had been heard once the output has
    // played `played` frames (the join then stays as it is).
    DWORD takeSuccessor(std::uint64_t played, bool* started, bool* heard);
    // A successor whose start was mixed but not heard goes back to waiting:
    // stopped at its start, which the output's reset gives back to its ring.
    void takeBackStart();

    // --- Output thread (Mixer) -----------------------------------------
    // The successor to start now that this channel's end lies before output
    // frame `upTo`, once (0 for none); *at is the output frame after its last.
    DWORD takeHandOff(std::uint64_t upTo, std::uint64_t* at);
    // Starts a queued channel at output frame `at`: it is mixed from there
    // on. false when it cannot play (it failed, or was played or freed).
    bool startAt(std::uint64_t at);
    // What the channel asks of the output this moment (see Demand): Play
    // with `block` frames to give (or its last ones). Waiting for its
    // decoder, it raises the demand signal at the next frames decoded, or,
    // for a file, once it holds `wake` frames (at most kMaxWakeFrames; an
    // address's decoder may wait on the network for its next ones). A playing
    // channel with nothing left marks its end as the frame rendered next, and
    // sets *endMarked.
    Demand demand(std::uint64_t rendered, std::size_t block, std::size_t wake, bool* endMarked);
    // Adds `frames` output frames of this channel, from output frame
    // `mixStart`, into `out`, with volume, pan and slide, reading them where
    // they lie in the ring. While *blank, `out` holds nothing yet: a channel
    // that plays in the piece writes all of it (silence where it has no
    // frames) in place of adding, and clears *blank; one that does not leaves
    // it as it is. Raises extent->soundEnd to the output frame after its last
    // frame given, and sets extent->ended when that was its last one. true
    // when a sync may be due (its end was rendered, a slide ended), so that
    // the callback thread must look.
    bool mix(float* out, std::size_t frames, std::uint64_t mixStart, bool* blank, MixExtent* extent);
    // The output frames from `frame` on were dropped unheard: what they
    // carried of this channel goes back into its ring, and the position is
    // what was heard by then. A paused channel also takes back the silent
    // frames it played at volume 0 before it paused (the end of a pause's
    // fade), so that it resumes where its sound stopped.
    void rewind(std::uint64_t frame);
    // true once when the target's first frames after a seek came after the
    // output had rendered silence in their place (a device output renders
    // on while the decoder seeks): what the device holds is to be dropped,
    // so that the target is heard without that silence before it.
    bool takeReset();

    // --- Callback thread (Engine) --------------------------------------
    // Appends the syncs that are due once the output has played `played`
    // frames (a slide once its last frame has been heard, which ends it;
    // the end once its last frame has been heard, which stops the channel;
    // the failure syncs of a channel that failed, once each), and lowers `wait` to when a slide's end or the
    // end that has been rendered will have been heard.
    void collectDue(std::uint64_t played, std::vector<SyncCall>& due, std::chrono::nanoseconds& wait);
    // After the syncs collected have run: a channel whose finished slides
    // were all reported asks the output again. true when it was held.
    bool releaseSyncHold();

    const DWORD handle;
    const int rate;

private:
    void run(std::string url, UrlAccess access, std::string path);
    // Opens `decoder` on `path` and fills the first buffer from it into the
    // ring. false with *error set when the file does not play.
    bool openDecoder(std::unique_ptr<Decoder> decoder, const std::string& path, int* error);
    void decodeLoop();
    // Appends decoded frames; returns false when a seek or stop came first.
    bool deliver(const SampleBuffer& frames, std::uint64_t generation);

    // With mutex_ held.
    // The decoder has no more frames for now (until a seek).
    void endLocked();
    // Records why the channel cannot play and tells the callback thread.
    void failLocked(DWORD why);
    // Raises the demand signal unless the channel is being stopped.
    void raiseDemandLocked();

    std::mutex mutex_;
    std::condition_variable wake_;  // the decode thread waits here

    // Guarded by mutex_.
    ChannelTimeline timeline_;
    bool decoderWaiting_ = false;  // the decode thread sleeps for room
    FfmpegTags sourceTags_;        // set once by an address's decode thread as it connects

    DemandSignal* const demand_;
    std::atomic<bool> quit_{false};            // read by FFmpeg's interrupt callback
    SyncDispatcher* failureNotice_ = nullptr;  // set before start()

    std::unique_ptr<Decoder> decoder_;  // the decode thread's after start()
    std::thread thread_;
};

}  // namespace halyard::audio
