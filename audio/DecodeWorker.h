// The decoder of one channel and the thread it runs on ("halyard-decode"):
// it opens the file or address, decodes in chunks and feeds the channel's
// timeline (its ring), seeks where the timeline asks, and tells it when the
// stream ends or fails.
//
// Hand-offs, all under the channel's mutex (given here, with the timeline it
// guards; the worker takes it itself):
//   - the thread decodes outside the mutex, into the ring's free run (which
//     only a seek, a new generation, moves) or into a buffer of its own, and
//     hands the frames over under it (ChannelTimeline::framesArrived);
//   - it sleeps on its condition variable while the ring has no room or the
//     stream's end is decoded; the channel wakes it (wake(), wakeForRoom())
//     after a seek, a play and a mix that made room, and reads whether it
//     sleeps under the mutex (sleepingLocked());
//   - what the timeline asks of the others it does outside the timeline:
//     raise the output's demand signal, wake the callback thread (the
//     failure notice), both only while the channel is not being stopped;
//   - an address that drops after it played (Decoder::dropped) is connected
//     again on this thread, with back-off (0.5, 1, 2, 4 s between attempts,
//     then 8 s) for as long as setReconnectTime() says, each attempt a
//     fresh decoder with the same access; the waits are on the condition
//     variable, so stop() ends them at once, and an attempt's I/O polls
//     quit_. The timeline is told of the drop and of the return
//     (streamDropped, streamBack: the fades and the reconnect syncs) under
//     the mutex, and the callback thread is woken for the syncs;
//   - the thread of an address may be inside the resolver, and that of a
//     file opened later inside open() or its first read (a stalled mount),
//     which nothing interrupts: stop() does not wait for either. Such a
//     thread owns a reference to the channel (the owner given to start() or
//     startFile()) and ends by itself once it sees quit_; it touches nothing
//     but the channel after stop() returned.
#pragma once

#include "audio/ChannelTimeline.h"
#include "audio/Decoder.h"
#include "audio/output/DemandSignal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace halyard::audio {

class SyncDispatcher;

class DecodeWorker {
public:
    // `mutex` guards `timeline`; both, and `demand`, outlive the worker (an
    // address's thread keeps them alive through its owner).
    DecodeWorker(int rate, std::mutex& mutex, ChannelTimeline& timeline, DemandSignal* demand);
    ~DecodeWorker();
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    // Opens a file on the calling thread and fills the first buffer, so that
    // a bad file fails here and playback starts without a gap.
    bool openFile(const std::string& path, int* error);
    // Told when the channel fails, when a file opened later has opened
    // with a near-end sync set, and when an ICY stream's song changes,
    // unless it is being stopped; set before start(). It must outlive every
    // call in which quit_ is false.
    void setFailureNotice(SyncDispatcher* notice) { failureNotice_ = notice; }
    // How long an address that dropped after it played is connected again
    // (from the drop; 0: never); set before start().
    void setReconnectTime(std::chrono::milliseconds time) { reconnectFor_ = time; }
    // Starts the thread; for an address (not empty) it connects there first,
    // as `access` says, holding `owner` (the channel) until it ends.
    void start(std::shared_ptr<void> owner, std::string address, UrlAccess access);
    // Starts the thread, which opens the file at `path` and fills the first
    // buffer there, holding `owner` (the channel) until it ends; a file that
    // does not play makes the channel fail (FILE_OPEN, NOT_AUDIO or
    // NO_DECODER).
    void startFile(std::shared_ptr<void> owner, std::string path);
    // Stops the thread; FFmpeg I/O is interrupted. A file's thread is joined
    // once the file has opened (detached when called on it); an address's,
    // and a file's still opening, is left to end by itself.
    void stop();

    // A seek or a play may have given the thread work.
    void wake() { wake_.notify_all(); }
    // A mix made room in the ring for a thread that sleeps.
    void wakeForRoom() { wake_.notify_one(); }
    // With the channel's mutex held: the thread sleeps (for room, or for a
    // seek once the stream's end is decoded).
    bool sleepingLocked() const { return sleeping_; }
    // What an address's source says of itself once connected (empty before,
    // and for a file), with the song now playing of an ICY stream.
    const FfmpegTags& sourceTagsLocked() const { return sourceTags_; }

private:
    void run(std::string url, UrlAccess access, std::string path);
    // Opens `decoder` on `path` and fills the first buffer from it into the
    // ring. false with *error set when the file does not play.
    bool openDecoder(std::unique_ptr<Decoder> decoder, const std::string& path, int* error);
    void decodeLoop();
    // Hands decoded frames to the timeline, waiting for room as needed;
    // false when a seek or stop came first.
    bool deliver(const SampleBuffer& frames, std::uint64_t generation);
    // An ICY stream's new song: its title and artist are kept beside the
    // source's, and the channel's title syncs are told (on the callback
    // thread).
    void takeStreamTitle();
    // The address dropped (`stalled`: the server stopped sending): connects
    // again until it plays (true, with decoder_ the new connection's) or
    // the time is up (false, the channel failed with the last attempt's
    // reason, or STALLED) or the thread is stopped (false).
    bool reconnect(bool stalled);

    // With the mutex held.
    // The decoder has no more frames for now (until a seek).
    void endLocked();
    // Records why the channel cannot play and tells the callback thread.
    void failLocked(DWORD why);
    // Raises the demand signal unless the channel is being stopped.
    void raiseDemandLocked();

    const int rate_;
    std::mutex& mutex_;
    ChannelTimeline& timeline_;  // guarded by mutex_
    DemandSignal* const demand_;
    std::condition_variable wake_;  // the thread waits here, on mutex_

    // Guarded by mutex_.
    bool sleeping_ = false;
    // A file started to open later has not opened yet: its thread may sit in
    // open() or the first read (a stalled mount), and stop() does not wait.
    bool openingLater_ = false;
    // Set by an address's thread as it connects; an ICY stream's song title
    // and artist change with its song.
    FfmpegTags sourceTags_;

    // The thread's own: the address and how it is reached, for reconnecting;
    // when the drop being reconnected began and how many attempts followed
    // it (kept while a new connection gives no sound before it drops too).
    std::string address_;
    UrlAccess access_;
    std::chrono::milliseconds reconnectFor_{0};  // set before start()
    std::chrono::steady_clock::time_point dropAt_{};
    int attempts_ = 0;
    bool soundSinceReconnect_ = true;

    std::atomic<bool> quit_{false};            // read by FFmpeg's interrupt callback
    SyncDispatcher* failureNotice_ = nullptr;  // set before start()
    std::unique_ptr<Decoder> decoder_;         // the thread's after start()
    std::thread thread_;
};

}  // namespace halyard::audio
