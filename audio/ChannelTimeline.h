// The rules of one stream, on a line of output frames: its play state
// (stopped, playing, paused, ended, failed), the buffer of decoded frames,
// the positions heard, volume, pan, ReplayGain and slides, the syncs that
// come due, a seek and the decoder's part in it, and the join to the stream
// that follows it.
//
// Everything here is driven by frame counts: `played` is the output frames
// heard so far, `rendered` or `mixStart` the output frame being rendered. It
// knows no thread, lock or clock: its owner (Channel) guards it with one
// mutex and turns what it asks for (wake the decoder, raise the output, let
// the callback thread look, at which frame to look again) into signals.
#pragma once

#include "audio/FrameRing.h"
#include "audio/output/Output.h"
#include "audio_api/audio_library.h"

#include <array>
#include <cstdint>
#include <vector>

namespace halyard::audio {

struct Sync {
    HSYNC handle;
    DWORD type;  // BASS_SYNC_END, BASS_SYNC_SLIDE, HALYARD_SYNC_*, with BASS_SYNC_ONETIME or not
    SYNCPROC* proc;
    void* user;
    std::uint64_t frames = 0;  // HALYARD_SYNC_NEAR_END: how many frames before the end
    bool late = false;         // an end sync set once the end had been heard
};

// What the channels mixed into one piece tell the mixer about its extent.
struct MixExtent {
    // The output frame after the last frame any channel gave (0: none gave any).
    std::uint64_t soundEnd = 0;
    // A channel's last frame was mixed in the piece.
    bool ended = false;
};

// A sync callback that is due: which channel, which sync, and what to call.
struct SyncCall {
    DWORD channel;
    HSYNC sync;
    bool oneTime;
    SYNCPROC* proc;
    void* user;
    DWORD data = 0;  // the callback's `data`: a failure's reason
    // The output frame at which it became due (an end: after the last frame
    // heard), so that the callbacks of one look run in the order heard.
    std::uint64_t at = 0;
};

class ChannelTimeline {
public:
    static constexpr std::size_t kRingFrames = 1 << 16;
    // Frames rendered that can be given back when the output drops them
    // unheard (more than any output holds).
    static constexpr std::size_t kKeepBackFrames = 1 << 14;
    static constexpr std::size_t kHistoryFrames = 1 << 14;  // power of two
    static constexpr std::size_t kMaxMarks = 16;
    static constexpr std::size_t kSpectrumFrames = 1024;
    // The decoder delivers pieces of about this many frames, and waits while
    // the ring has less room than that.
    static constexpr std::size_t kChunkFrames = 8192;
    // The most frames an output waiting for the decoder may ask to be woken
    // at: the ring always fills to this before the decoder waits for room.
    static constexpr std::size_t kMaxWakeFrames = kRingFrames - kKeepBackFrames - kChunkFrames;

    explicit ChannelTimeline(DWORD handle) : handle_(handle) {}

    // --- The source ---------------------------------------------------
    // An address: never seekable, stalls when it runs dry, and an output
    // waiting for it goes on at its next frames.
    void setAddress();
    bool isAddress() const { return url_; }
    // What the decoder knows once open: the container's length (-1: none)
    // and whether it seeks.
    void setFormat(std::int64_t containerLength, bool seekable);

    // --- The decoder's side ---------------------------------------------
    // Where the decoder may decode in place: the free run after the ring's
    // last frame (see FrameRing::freeRun).
    float* freeRun(std::size_t* frames) { return ring_.freeRun(frames); }
    bool roomFor(std::size_t frames) const { return ring_.room() >= frames; }
    // The ring is less than half full: a decoder waiting for room may go on.
    bool wantsFrames() const { return ring_.size() < ring_.capacity() / 2; }

    struct Arrival {
        std::size_t taken = 0;     // frames appended
        bool raiseOutput = false;  // an output waiting for them may go on
    };
    // Appends what fits of `count` decoded frames (`inPlace`: decoded into
    // freeRun(), all taken or none). An output waiting for this channel goes
    // on once the ring holds what it asked for, or when not all fitted (the
    // decoder then waits for room, whatever it asked).
    Arrival framesArrived(const float* frames, std::size_t count, bool inPlace);
    // The first frames, decoded as the stream opens, before anything plays;
    // `exactLength` >= 0 when they are all it has (its length in frames).
    // An output already waiting for it stays so (takeOutputWaiting()). A
    // seek made before (a file opened late) is kept, and these frames
    // dropped, when the file reaches its target (setFormat() first); else
    // the seek is dropped and the stream plays from its start.
    void prefill(const float* frames, std::size_t count, std::int64_t exactLength = -1);
    // The decoder has no more frames for now (until a seek): an output
    // waiting for it is to be raised (its end comes).
    void decoderEnded();
    // The decoder could not open the stream: it fails with `why`
    // (HALYARD_FAILURE_*), and no frame will come.
    void decoderGaveUp(DWORD why);
    bool decoderHasEnded() const { return decoderEnded_; }
    // Once the decoder reached the stream's end: its length, when it knows
    // it (-1: not known). A seek past the end of a stream whose length was
    // not known lands on its end.
    void streamEnded(std::int64_t exactLength);
    // Why it cannot play (HALYARD_FAILURE_*); it reports itself stopped.
    void fail(DWORD why) { failure_ = why; }
    // Some audio was ever buffered.
    bool hadData() const { return hadData_; }
    // An address that played dropped, and its decoder connects again: the
    // frames still in the ring play, their last `fadeFrames` faded out to
    // silence, and the first `fadeFrames` of the new connection, which go on
    // from the same stream position, are faded in (both follow the stream
    // position, so frames mixed again after a rewind get the same gains).
    // Meanwhile the channel stalls once the ring is empty and reconnecting()
    // holds; the reconnect syncs are due at the next look (data 1).
    void streamDropped(std::size_t fadeFrames);
    // The new connection gives sound: the reconnect syncs are due (data 0).
    void streamBack();
    bool reconnecting() const { return reconnecting_; }
    // The gain of the frame at stream position `position` from the fades of
    // the last drop (1 away from it).
    float seamGain(std::uint64_t position) const;
    // An output waiting for this channel may go on now (the decoder's first
    // frames of a file opened late are in). Once.
    bool takeOutputWaiting();

    // The decoder's orders: each seek is a new generation; frames of an old
    // one are not taken.
    std::uint64_t generation() const { return seekGeneration_; }
    // The target of a seek not yet given to the decoder, once.
    bool takeSeek(std::uint64_t* target);
    bool seekPending() const { return seekPending_; }

    // --- Library calls ----------------------------------------------------
    // Starts or resumes playing; `restart` (or a stream that ended) plays
    // from the start; a channel that failed cannot. BASS_OK, or the error.
    int play(bool restart);
    int pause();
    // BASS_ACTIVE_* when the output has played `played` frames.
    DWORD activity(std::uint64_t played) const;
    // Moves to stream frame `frame`: the ring empties and the decoder is
    // given the target. BASS_OK, or the error code.
    int seek(std::uint64_t frame);
    // The stream position heard when the output has played `played` frames,
    // never past the length.
    std::uint64_t position(std::uint64_t played) const;
    // Length in frames, or -1 when unknown.
    std::int64_t length() const { return exactLength_ >= 0 ? exactLength_ : containerLength_; }
    bool endHeard(std::uint64_t played) const { return ended_ || (endMarked_ && played >= endMixFrame_); }
    DWORD failure() const { return failure_; }
    // An ICY stream's song changed: its title syncs are due at the next look.
    void streamTitleChanged() { titleChanged_ = true; }

    // Volume (0..1, ends a running slide without its sync), pan (-1..1) or
    // the ReplayGain factor (0..HALYARD_REPLAYGAIN_MAX). false for another.
    bool setAttribute(DWORD attrib, float value);
    // The volume heard once the output has played `played` frames, the pan
    // or the ReplayGain factor.
    bool attribute(DWORD attrib, float* value, std::uint64_t played) const;
    // A linear ramp to `to` over `frames` output frames from output frame
    // `played` on: the volume of each frame is a function of where it plays,
    // so frames dropped and rendered again get the same. It ends, and its
    // syncs are due, once its last frame has been heard.
    void slideVolume(float to, std::uint64_t frames, std::uint64_t played);
    bool volumeSliding() const { return sliding_; }

    // true when the sync is due at once (a failure sync of a channel that
    // has failed, an end sync of one that has ended).
    bool addSync(Sync sync);
    bool removeSync(HSYNC sync);
    bool hasSync(HSYNC sync) const;
    bool hasSyncOfType(DWORD type) const;

    // The pre-volume mono samples heard in the kSpectrumFrames frames that
    // end at output frame min(played, rendered), oldest first, zero where
    // the history holds none or the channel is not playing.
    void heardSamples(std::uint64_t played, std::uint64_t rendered, float* out) const;

    // --- Joining the next stream ------------------------------------------
    // Another channel follows this one: it starts at the output frame after
    // this one's last. BASS_OK, or BASS_ERROR_ALREADY once this one's end
    // has been mixed.
    int setSuccessor(DWORD next);
    bool hasSuccessor() const { return successor_ != 0; }
    // It can still be queued behind another: it has never been played.
    bool queueable() const { return !everPlayed_ && state_ == PlayState::Stopped; }
    // Drops the successor, unless its start has been heard. Its handle (0:
    // none); *started: the output had started it; *heard: that start was
    // heard once the output has played `played` frames (the join stays).
    DWORD takeSuccessor(std::uint64_t played, bool* started, bool* heard);
    // A successor whose start was mixed but not heard waits again, stopped
    // at its start, which the output's reset gives back to its ring.
    void takeBackStart();

    // --- The output's side (Mixer) ----------------------------------------
    // The successor to start now that this channel's end lies before output
    // frame `upTo`, once (0: none); *at is the output frame after its last.
    DWORD takeHandOff(std::uint64_t upTo, std::uint64_t* at);
    // Starts a queued channel at output frame `at`. false when it cannot
    // play (it failed, or was played).
    bool startAt(std::uint64_t at);
    // What the channel asks of the output (see Demand). Waiting for its
    // decoder, it asks to be raised at the next frames decoded, or, for a
    // file, once it holds `wake` frames (at most kMaxWakeFrames). A playing
    // channel with nothing left marks its end as the frame rendered next
    // and sets *endMarked.
    Demand demand(std::uint64_t rendered, std::size_t block, std::size_t wake, bool* endMarked);
    // Adds `frames` output frames of this channel from output frame
    // `mixStart` into `out`, with volume, pan and slide, from where they lie
    // in the ring. While *blank, `out` holds nothing yet: a channel that
    // plays in the piece writes all of it (silence where it has no frames)
    // and clears *blank. Raises extent->soundEnd and sets extent->ended as
    // MixExtent says. true when a sync may be due (its end was rendered, a
    // slide's end was), so that the callback thread must look.
    bool mix(float* out, std::size_t frames, std::uint64_t mixStart, bool* blank, MixExtent* extent);
    // The output frames from `frame` on were dropped unheard: what they
    // carried goes back into the ring. A paused channel also takes back the
    // frames it played at volume 0 before it paused, so that it resumes
    // where its sound stopped.
    void rewind(std::uint64_t frame);
    // true once when a seek's first frames came after the output rendered
    // silence in their place: the output is to drop what it holds.
    bool takeReset();

    // --- The callback thread's side ---------------------------------------
    // Appends the syncs due once the output has played `played` frames (a
    // slide's once its last frame has been heard, which ends it; the end's
    // once the last frame has been heard, which stops the channel; the
    // failure syncs of a channel that failed, once each), and lowers *next
    // to the output frame at which the next one may come due.
    void collectDue(std::uint64_t played, std::vector<SyncCall>& due, std::uint64_t* next);
    // After the syncs collected have run: true when a finished slide held
    // the channel, which asks the output again.
    bool releaseSyncHold();

private:
    enum class PlayState { Stopped, Playing, Paused };

    // A run of output frames [mixStart, mixStart + frames) that carried
    // stream frames [position, position + frames).
    struct Mark {
        std::uint64_t mixStart = 0;
        std::uint64_t position = 0;
        std::uint64_t frames = 0;
    };

    void requestSeek(std::uint64_t frame);
    std::uint64_t heardPosition(std::uint64_t played) const;
    void addMark(std::uint64_t mixStart, std::uint64_t position, std::uint64_t frames);
    // The volume of output frame `frame`, a slide's or the set one.
    float volumeAt(std::uint64_t frame) const;
    float heardVolume(std::uint64_t played) const;
    // The pre-volume mono of `frames` output frames from `mixStart`, the
    // first `n` from `s` and silence after.
    void recordHistory(const float* s, std::size_t n, std::size_t frames, std::uint64_t mixStart);
    void collectNearEnd(std::uint64_t played, std::vector<SyncCall>& due, std::uint64_t* next);
    // `allOnce` makes every sync of `type` fire once whatever its flag says.
    void collect(DWORD type, std::vector<SyncCall>& due, DWORD data = 0, bool allOnce = false,
                 std::uint64_t at = 0);

    DWORD handle_;
    FrameRing ring_{kRingFrames, kKeepBackFrames};
    bool url_ = false;
    bool decoderEnded_ = false;  // no more frames will come (until a seek)
    // demand() told the output to wait for this channel's frames: the
    // decoder's end, or enough frames (wakeFrames_), raise it.
    bool outputWaiting_ = false;
    std::size_t wakeFrames_ = 0;
    bool hadData_ = false;
    DWORD failure_ = HALYARD_FAILURE_NONE;
    bool titleChanged_ = false;
    // A drop and its reconnection: the stream position where the old
    // connection's frames end and the new one's begin, and the length of
    // each fade (0: none yet); the reconnect syncs' data not yet collected,
    // oldest first (a few at most: a drop and a return come seconds apart).
    bool reconnecting_ = false;
    std::uint64_t seam_ = 0;
    std::uint64_t seamFrames_ = 0;
    std::vector<DWORD> reconnectNotices_;
    std::int64_t exactLength_ = -1;
    std::int64_t containerLength_ = -1;
    bool seekable_ = true;

    PlayState state_ = PlayState::Stopped;
    bool endMarked_ = false;  // its last frame was rendered at endMixFrame_
    std::uint64_t endMixFrame_ = 0;
    bool ended_ = false;              // the end was heard; the channel stopped
    std::uint64_t readPosition_ = 0;  // stream frame of the ring's first frame
    // Stream frame after the last one mixed at a volume above 0.
    std::uint64_t audibleEnd_ = 0;

    // The channel that starts at this one's end (0: none), and whether the
    // output has started it.
    DWORD successor_ = 0;
    bool handedOff_ = false;
    bool everPlayed_ = false;  // a queued channel must not have been
    // Started by the end of another channel, from output frame startFrame_ on.
    bool startedAtFrame_ = false;
    std::uint64_t startFrame_ = 0;

    bool seekPending_ = false;
    std::uint64_t seekTarget_ = 0;
    std::uint64_t seekGeneration_ = 0;
    // A seek's first frames are not in the ring yet; meanwhile the output
    // rendered silence for the channel (since it last dropped what it
    // held); the output is to drop what it holds.
    bool awaitingSeek_ = false;
    bool silentWhileSeeking_ = false;
    bool resetWanted_ = false;

    float volume_ = 1.0f;
    float pan_ = 0.0f;
    float replayGain_ = 1.0f;  // before the volume; at 1 the samples are copied as decoded
    bool sliding_ = false;
    float slideFrom_ = 0.0f;
    float slideTo_ = 0.0f;
    std::uint64_t slideStart_ = 0;  // output frame
    std::uint64_t slideFrames_ = 0;
    bool slideEndRendered_ = false;  // its last frame was rendered, not yet heard
    bool syncHold_ = false;          // a slide ended; its syncs have not run yet

    std::vector<Sync> syncs_;

    std::uint64_t basePosition_ = 0;
    std::array<Mark, kMaxMarks> marks_{};
    std::size_t markCount_ = 0;

    // Pre-volume mono samples, indexed by output frame modulo the size.
    std::vector<float> history_ = std::vector<float>(kHistoryFrames, 0.0f);
};

}  // namespace halyard::audio
