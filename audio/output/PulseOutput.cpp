#include "audio/output/PulseOutput.h"

#include "audio/output/RealTimePacer.h"
#include "log/log.h"

#ifdef HALYARD_HAVE_PULSE

#include <poll.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace halyard::audio {

namespace {

// The stream's buffer in the server, and the piece the server asks for at
// a time (one render chunk). The server lets its sink run that buffer less
// two requests ahead of the device. Large pieces and a sink that runs well
// ahead keep the daemon (and us) from waking often: 60 ms pieces wake the
// output thread a third less often than 40 ms ones, and the buffer keeps
// the sink as far ahead as with those (120 ms), so the daemon wakes no more
// often. Controls are heard at once all the same: the library has what the
// server holds dropped (the server rewinds its sink) and mixed again
// whenever a change must be heard (Output::reset).
constexpr pa_usec_t kBufferUsec = 240 * 1000;
constexpr pa_usec_t kRequestUsec = 60 * 1000;
// Between two looks at the server's clock (one per request), framesPlayed()
// runs on at the stream's rate from the last one, for at most this long
// (a thread that does not come back, a server that does not answer).
constexpr std::int64_t kClockRunNs = 3 * static_cast<std::int64_t>(kRequestUsec) * 1000 / 2;
// With no frames to give yet (the source is Waiting) the output renders
// silence only once the server holds less than this, so that a decoder a
// moment behind leaves no gap of silence in the middle of a stream.
constexpr pa_usec_t kLowWaterUsec = 2 * kRequestUsec;
constexpr pa_usec_t kConnectTimeoutUsec = 3 * 1000 * 1000;
// While the server is away the output thread tries again this often: every
// half second at first (a sound server that restarts is back within a
// second or two), every 2 s once it has been away for longer.
constexpr pa_usec_t kRetrySoonUsec = 500 * 1000;
constexpr pa_usec_t kRetryLateUsec = 2 * 1000 * 1000;
constexpr pa_usec_t kRetrySoonForUsec = 10 * 1000 * 1000;
// Opened without a server, the output paces its source in slices of this
// at most between two looks at its demand (nothing plays: it stops, as the
// null output does) and at the resets asked.
constexpr pa_usec_t kPaceSliceUsec = 100 * 1000;

}  // namespace

// One thread, "halyard-output", runs PulseAudio's main loop (a plain
// pa_mainloop, iterated by that thread alone once open() has returned) and
// the mixer: the server's request for more data wakes it, it renders and
// writes, and sleeps in the loop's poll again. No second thread, no hand-off
// between libpulse's thread and a writer: one wake-up per request.
class PulseOutput final : public Output {
public:
    PulseOutput() = default;
    ~PulseOutput() override { close(); }
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    bool open(const OutputFormat& format, RenderSource* source) override;
    bool openAwaitingDevice(const OutputFormat& format, RenderSource* source) override;
    void close() override;
    std::uint64_t framesPlayed() const override;
    void reset() override;
    const char* name() const override { return "pulse"; }

private:
    static void onTimeout(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* self);
    static void onDemandRaised(void* self);
    static int pollOrWake(struct pollfd* fds, unsigned long count, int timeoutMs, void* self);

    // open() and openAwaitingDevice(): `awaiting` opens without a server.
    bool start(const OutputFormat& format, RenderSource* source, bool awaiting);
    // Connects a context and a playback stream, iterating the loop until
    // both are ready, the server refuses, kConnectTimeoutUsec passes or
    // close() asks to stop. false: nothing is left connected.
    bool connect();
    // Frees the stream and the context (not the loop).
    void disconnect();
    // The server went away: what it had not played goes back to the
    // source, and the clock holds where the sink stopped.
    void loseServer();
    // Until the server is back (true) or close() (false): tries to connect
    // with back-off; meanwhile the clock holds, or, when the output opened
    // without a server, runs on at real time over a silent source.
    bool awaitServer();
    // Starts the connected stream at written_, the frames heard so far.
    void resumeAt(std::uint64_t heard);

    // Sleeps in the main loop until the server sends something, a wake()
    // comes, or `timeoutUsec` passes (-1: no limit); dispatches what came.
    // false: the loop failed.
    bool iterate(int timeoutUsec);
    // Any thread: ends the loop's current or next sleep.
    void wake();
    bool streamUsable() const;
    // The frames in a server index (bytes of the stream) and in a time.
    std::uint64_t indexFrames(std::int64_t bytes) const;
    std::uint64_t usecFrames(pa_usec_t usec) const;
    void publishPlayed();
    // Iterates until `op` has finished (or close() asks to stop); unrefs it.
    void waitFor(pa_operation* op);
    // Drops what the server holds unplayed and rewinds the source to the
    // frames it has played.
    void dropUnplayed();
    // Serves a reset asked for by reset() or by the source since the last
    // look.
    void serveResets(bool idle);
    void run();
    void teardown();

    OutputFormat format_;
    RenderSource* source_ = nullptr;
    // The loop and its objects: the thread that calls open() until the
    // output thread starts, then the output thread until close() has
    // joined it. pa_mainloop_wakeup is the one call made from elsewhere.
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* timeout_ = nullptr;
    bool timedOut_ = false;
    pa_sample_spec spec_{};
    // The output's frames before the current stream's first: the stream's
    // indices and clock count from there. Output thread only.
    std::uint64_t streamBase_ = 0;
    // Opened without a server: until one comes, the source is consumed at
    // real time pace (as the null output does). Output thread only.
    bool pacing_ = false;

    std::size_t chunkFrames_ = 0;
    std::size_t lowWaterBytes_ = 0;
    std::size_t bufferBytes_ = 0;  // the stream's buffer as the server set it
    int connectError_ = 0;         // why the last connect() failed (PA_ERR_*); its caller's thread
    std::vector<float> buffer_;  // chunkFrames_ * channels; output thread only
    std::uint64_t written_ = 0;  // output thread only (and close after join)
    bool corked_ = false;        // output thread only
    // Since the stream last started (connected, or uncorked after an idle
    // spell), nothing but what a waiting source gives (silence, as a
    // channel connects or opens) has been written. Output thread only.
    bool starting_ = true;

    // The playback clock as publishPlayed() last read it: framesPlayed()
    // runs it on at the stream's rate while the stream plays, up to what
    // was written, so that a position read between two requests (60 ms
    // apart) is the one heard. Under clockMutex_ (held for a copy).
    struct Clock {
        std::uint64_t frames = 0;
        std::int64_t atNs = 0;  // steady clock
        std::uint64_t limit = 0;
        bool running = false;
    };
    mutable std::mutex clockMutex_;
    Clock clock_;
    std::uint64_t serverPlayed_ = 0;  // the server's clock as last read; output thread only
    void setClock(std::uint64_t frames, bool running);

    // Hand-off to other threads: framesPlayed() reads clock_ and played_. The output
    // thread sleeps in the loop's poll; the server's messages end that
    // sleep, and so does wake(), which the source's signal calls when it is
    // raised (the signal's waker), as do reset() and close(). woken_ keeps a
    // wake() that comes between a look at the source and the poll (the loop
    // drains its wake-up pipe as it prepares): the poll then does not sleep.
    mutable std::atomic<std::uint64_t> played_{0};  // the least answer of framesPlayed()
    std::atomic<bool> stop_{false};
    std::atomic<bool> resetAsked_{false};
    std::atomic<bool> woken_{false};
    // Whether reset() may wake the loop: true while the output is open.
    std::mutex requestMutex_;
    bool requestsTaken_ = false;
    RealTimePacer pacer_;  // while opened without a server
    std::thread thread_;
};

bool PulseOutput::open(const OutputFormat& format, RenderSource* source) { return start(format, source, false); }

bool PulseOutput::openAwaitingDevice(const OutputFormat& format, RenderSource* source) {
    return start(format, source, true);
}

bool PulseOutput::start(const OutputFormat& format, RenderSource* source, bool awaiting) {
    if (loop_ != nullptr || source == nullptr) return false;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = format.sampleRate > 0 ? static_cast<std::uint32_t>(format.sampleRate) : 0;
    spec.channels = format.channels > 0 && format.channels <= static_cast<int>(PA_CHANNELS_MAX)
                        ? static_cast<std::uint8_t>(format.channels)
                        : 0;
    if (!pa_sample_spec_valid(&spec)) return false;

    format_ = format;
    spec_ = spec;
    source_ = source;
    chunkFrames_ = std::max<std::size_t>(1, pa_usec_to_bytes(kRequestUsec, &spec) / pa_frame_size(&spec));
    lowWaterBytes_ = pa_usec_to_bytes(kLowWaterUsec, &spec);
    buffer_.assign(chunkFrames_ * spec.channels, 0.0f);
    written_ = 0;
    streamBase_ = 0;
    played_.store(0, std::memory_order_release);
    serverPlayed_ = 0;
    setClock(0, false);
    stop_.store(false, std::memory_order_release);

    woken_.store(false, std::memory_order_relaxed);
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) return false;
    pa_mainloop_set_poll_func(loop_, &PulseOutput::pollOrWake, this);
    // Until the output thread starts, this thread iterates the loop.
    pacing_ = false;
    if (awaiting) {
        // Opened to wait: the plain open has just failed to reach the
        // server, so the output thread's retries take it from here rather
        // than a second connect (and its timeout) on the caller's thread.
        pacing_ = true;
    } else if (!connect()) {
        HALYARD_LOG(Debug, Output, "no PulseAudio server: %s", pa_strerror(connectError_));
        teardown();
        return false;
    }

    corked_ = false;
    starting_ = true;
    resetAsked_.store(false, std::memory_order_relaxed);
    // The source wakes the loop whenever its demand may have risen.
    source_->signal().setWaker(&PulseOutput::onDemandRaised, this);
    thread_ = std::thread([this] { run(); });
    std::lock_guard<std::mutex> lock(requestMutex_);
    requestsTaken_ = true;
    return true;
}

bool PulseOutput::connect() {
    timedOut_ = false;
    connectError_ = PA_OK;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Halyard");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "halyard");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "halyard");
    context_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), "Halyard", props);
    pa_proplist_free(props);
    if (context_ == nullptr) {
        connectError_ = PA_ERR_INTERNAL;
        return false;
    }
    // No autospawn: a desktop starts its own server; a player must not leave
    // a stray daemon behind on a machine that has none.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        connectError_ = pa_context_errno(context_);
        disconnect();
        return false;
    }
    timeout_ = pa_context_rttime_new(context_, pa_rtclock_now() + kConnectTimeoutUsec, &PulseOutput::onTimeout,
                                     this);
    auto stopped = [this] { return stop_.load(std::memory_order_acquire); };
    bool ok = true;
    while (ok) {
        pa_context_state_t st = pa_context_get_state(context_);
        if (st == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(st) || timedOut_ || stopped() || !iterate(-1)) ok = false;
    }
    if (ok) {
        pa_proplist* sprops = pa_proplist_new();
        pa_proplist_sets(sprops, PA_PROP_MEDIA_ROLE, "music");
        stream_ = pa_stream_new_with_proplist(context_, "Playback", &spec_, nullptr, sprops);
        pa_proplist_free(sprops);
        ok = stream_ != nullptr;
    }
    if (ok) {
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferUsec, &spec_));
        // Playing starts with the first chunk, and after running dry goes
        // on with the next, rather than once the buffer is full again.
        attr.prebuf = static_cast<std::uint32_t>(chunkFrames_ * pa_frame_size(&spec_));
        attr.minreq = static_cast<std::uint32_t>(chunkFrames_ * pa_frame_size(&spec_));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        ok = pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0;
    }
    while (ok) {
        pa_stream_state_t st = pa_stream_get_state(stream_);
        if (st == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(st) || timedOut_ || stopped() || !iterate(-1)) ok = false;
    }
    if (timeout_ != nullptr) {
        pa_mainloop_get_api(loop_)->time_free(timeout_);
        timeout_ = nullptr;
    }
    if (!ok) {
        connectError_ = timedOut_ ? PA_ERR_TIMEOUT : pa_context_errno(context_);
        disconnect();
        return false;
    }
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_);
    bufferBytes_ = got != nullptr ? got->tlength : pa_usec_to_bytes(kBufferUsec, &spec_);
    HALYARD_LOG(Debug, Output, "PulseAudio stream on %s: %u Hz float, %u channels, %u ms buffer",
                pa_context_get_server(context_) != nullptr ? pa_context_get_server(context_) : "the server",
                spec_.rate, static_cast<unsigned>(spec_.channels),
                static_cast<unsigned>(pa_bytes_to_usec(bufferBytes_, &spec_) / 1000));
    return true;
}

void PulseOutput::close() {
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        requestsTaken_ = false;
    }
    if (thread_.joinable()) {
        stop_.store(true, std::memory_order_release);
        wake();
        pacer_.wake();
        thread_.join();
    }
    if (source_ != nullptr) source_->signal().setWaker(nullptr, nullptr);
    teardown();
}

void PulseOutput::reset() {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (!requestsTaken_) return;  // closed, or never opened
    resetAsked_.store(true, std::memory_order_release);
    wake();
}

void PulseOutput::wake() {
    woken_.store(true, std::memory_order_release);
    pa_mainloop_wakeup(loop_);
}

void PulseOutput::onDemandRaised(void* self) { static_cast<PulseOutput*>(self)->wake(); }

int PulseOutput::pollOrWake(struct pollfd* fds, unsigned long count, int timeoutMs, void* self) {
    // The loop has drained its wake-up pipe by now: a wake() since then
    // either set woken_ before this look, or writes to the pipe after it.
    if (static_cast<PulseOutput*>(self)->woken_.exchange(false, std::memory_order_acq_rel)) timeoutMs = 0;
    return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
}

bool PulseOutput::iterate(int timeoutUsec) {
    if (pa_mainloop_prepare(loop_, timeoutUsec) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
}

void PulseOutput::waitFor(pa_operation* op) {
    if (op == nullptr) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !stop_.load(std::memory_order_acquire) &&
           iterate(-1)) {
    }
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
}

void PulseOutput::dropUnplayed() {
    // After the flush the server's write index is its read index: what it
    // has read will be heard, nothing after it. Our frame counter follows
    // that index, so the frames from there on are the ones dropped.
    waitFor(pa_stream_flush(stream_, nullptr, nullptr));
    waitFor(pa_stream_update_timing_info(stream_, nullptr, nullptr));
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing != nullptr && !timing->write_index_corrupt && timing->write_index >= 0) {
        const std::uint64_t kept = streamBase_ + indexFrames(timing->write_index);
        if (kept < written_) written_ = std::max(kept, serverPlayed_);
    }
    publishPlayed();
    source_->rewind(written_);
}

void PulseOutput::serveResets(bool idle) {
    // Both are taken, so that one drop serves both.
    const bool asked = resetAsked_.exchange(false, std::memory_order_acq_rel);
    if (!source_->takeReset() && !asked) return;
    // Corked, the server holds nothing unplayed.
    if (idle)
        source_->rewind(written_);
    else
        dropUnplayed();
}

void PulseOutput::disconnect() {
    if (timeout_ != nullptr) {
        pa_mainloop_get_api(loop_)->time_free(timeout_);
        timeout_ = nullptr;
    }
    if (stream_ != nullptr) {
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

void PulseOutput::teardown() {
    if (loop_ == nullptr) return;
    disconnect();
    pa_mainloop_free(loop_);
    loop_ = nullptr;
    source_ = nullptr;
}

void PulseOutput::onTimeout(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    out->timedOut_ = true;
    api->time_free(e);
    out->timeout_ = nullptr;
}

bool PulseOutput::streamUsable() const {
    return context_ != nullptr && stream_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
}

namespace {

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// `frames` becomes the least answer from now on (another thread may raise it too).
void raiseTo(std::atomic<std::uint64_t>& floor, std::uint64_t frames) {
    std::uint64_t prev = floor.load(std::memory_order_relaxed);
    while (frames > prev && !floor.compare_exchange_weak(prev, frames, std::memory_order_acq_rel)) {
    }
}

}  // namespace

std::uint64_t PulseOutput::framesPlayed() const {
    Clock clock;
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        clock = clock_;
    }
    std::uint64_t frames = clock.frames;
    if (clock.running) {
        const std::int64_t ran = std::clamp<std::int64_t>(steadyNs() - clock.atNs, 0, kClockRunNs);
        frames += static_cast<std::uint64_t>(ran) * static_cast<std::uint64_t>(format_.sampleRate) / 1000000000u;
        frames = std::min(frames, std::max(clock.limit, clock.frames));
    }
    // Never less than an answer given before: positions do not go back.
    raiseTo(played_, frames);
    return std::max(frames, played_.load(std::memory_order_acquire));
}

void PulseOutput::setClock(std::uint64_t frames, bool running) {
    std::lock_guard<std::mutex> lock(clockMutex_);
    clock_.frames = frames;
    clock_.atNs = steadyNs();
    clock_.limit = written_;
    clock_.running = running;
}

std::uint64_t PulseOutput::indexFrames(std::int64_t bytes) const {
    const auto frameBytes = static_cast<std::int64_t>(format_.channels) * static_cast<std::int64_t>(sizeof(float));
    return bytes > 0 ? static_cast<std::uint64_t>(bytes / frameBytes) : 0;
}

std::uint64_t PulseOutput::usecFrames(pa_usec_t usec) const {
    const auto rate = static_cast<std::uint64_t>(format_.sampleRate);
    return static_cast<std::uint64_t>(usec / 1000000u * rate + usec % 1000000u * rate / 1000000u);
}

void PulseOutput::publishPlayed() {
    pa_usec_t usec = 0;
    if (pa_stream_get_time(stream_, &usec) < 0) return;  // no timing data yet
    std::uint64_t frames = streamBase_ + usecFrames(usec);
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing != nullptr && !timing->read_index_corrupt && timing->read_index >= 0) {
        // libpulse's interpolated clock runs on while the stream stands
        // corked and never goes back: when playing began after an idle
        // spell it stood ahead by about the spell's length, and a position
        // taken from it was everything written, 240 ms ahead of what was
        // heard. The server's last reading bounds it: what the server had
        // read less what its sink still held, at the reading's timestamp,
        // plus the time since then if it was playing.
        std::uint64_t bound = indexFrames(timing->read_index);
        if (!corked_) {
            const std::uint64_t inSink = usecFrames(timing->sink_usec);
            bound = bound > inSink ? bound - inSink : 0;
            if (timing->playing != 0) bound += usecFrames(pa_timeval_age(&timing->timestamp));
        }
        bound += streamBase_;
        frames = std::min(frames, bound);
    }
    frames = std::min(frames, written_);
    serverPlayed_ = std::max(serverPlayed_, frames);
    raiseTo(played_, frames);
    const bool running = !corked_ && timing != nullptr && timing->playing != 0;
    // From the server's reading, not from an answer given: a clock run on
    // too far (a stream that had not started yet) is not carried on.
    setClock(serverPlayed_, running);
}

void PulseOutput::loseServer() {
    // What the sink had played when the server went: the clock as run on
    // from the server's last reading (the sink went on playing until the
    // end), never past what was written. The rest goes back to the source,
    // and the clock holds there until a server plays again: no frame is
    // skipped, none is heard twice.
    const std::uint64_t heard = std::min(std::max(framesPlayed(), serverPlayed_), written_);
    disconnect();
    written_ = heard;
    serverPlayed_ = heard;
    setClock(heard, false);
    source_->rewind(written_);
    HALYARD_LOG(Warning, Output, "PulseAudio connection lost, reconnecting");
}

void PulseOutput::resumeAt(std::uint64_t heard) {
    written_ = heard;
    serverPlayed_ = heard;
    streamBase_ = heard;
    corked_ = false;
    starting_ = true;
    setClock(heard, false);
    source_->rewind(written_);
}

bool PulseOutput::awaitServer() {
    const pa_usec_t awaySince = pa_rtclock_now();
    pa_usec_t nextTry = awaySince + kRetrySoonUsec;
    while (!stop_.load(std::memory_order_acquire)) {
        pa_usec_t now = pa_rtclock_now();
        if (now >= nextTry) {
            if (connect()) {
                // Paced, the source has been rendered up to a chunk ahead
                // of the clock: that chunk is rendered again for the stream.
                resumeAt(std::min(framesPlayed(), written_));
                if (pacing_)
                    HALYARD_LOG(Info, Output, "PulseAudio server found, playing through it");
                else
                    HALYARD_LOG(Info, Output, "PulseAudio is back");
                pacing_ = false;
                return true;
            }
            now = pa_rtclock_now();
            nextTry = now + (now - awaySince < kRetrySoonForUsec ? kRetrySoonUsec : kRetryLateUsec);
            continue;
        }
        if (pacing_ && source_->demand() != Demand::Idle) {
            // No server yet since open: the source's clock runs on as the
            // null output's does, in slices short enough that a pause or a
            // reset is seen within one.
            serveResets(true);
            const pa_usec_t slice = std::min<pa_usec_t>(nextTry - now, kPaceSliceUsec);
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(slice);
            pacer_.runUntil(*source_, buffer_.data(), chunkFrames_, format_.sampleRate, played_, written_, stop_,
                            until);
            continue;
        }
        // The clock holds (away, or nothing plays); a reset asks nothing
        // of a device that is gone but the source's rewind to what was heard.
        serveResets(true);
        if (!iterate(static_cast<int>(std::min<pa_usec_t>(nextTry - now, 1000000)))) return false;
    }
    return false;
}

void PulseOutput::run() {
    pthread_setname_np(pthread_self(), "halyard-output");
    const std::size_t frameBytes = static_cast<std::size_t>(format_.channels) * sizeof(float);
    const std::size_t chunkBytes = chunkFrames_ * frameBytes;
    while (!stop_.load(std::memory_order_acquire)) {
        if (stream_ == nullptr) {
            if (!awaitServer()) break;
            continue;
        }
        if (!streamUsable()) {
            loseServer();
            continue;
        }
        serveResets(corked_);
        const Demand demand = source_->demand();
        if (demand == Demand::Idle) {
            // Nothing plays: drop what the server holds (silence after a
            // fade, or the unheard rest of a paused stream, which goes back
            // to its channel), cork the stream so that the sink can suspend,
            // and sleep until something plays.
            if (!corked_) {
                dropUnplayed();
                waitFor(pa_stream_cork(stream_, 1, nullptr, nullptr));
                corked_ = true;
                setClock(framesPlayed(), false);
            }
            if (!iterate(-1)) loseServer();
            continue;
        }
        if (corked_) {
            waitFor(pa_stream_cork(stream_, 0, nullptr, nullptr));
            corked_ = false;
            starting_ = true;
        }
        publishPlayed();
        std::size_t writable = pa_stream_writable_size(stream_);
        if (writable == static_cast<std::size_t>(-1)) {
            loseServer();
            continue;
        }
        if (writable < chunkBytes) {
            // Until the server asks for more (its request arrives as a
            // message), a state changes, or a reset, close() or the source
            // wakes the loop.
            if (!iterate(-1)) loseServer();
            continue;
        }
        // What the stream's buffer in the server holds, not yet read by
        // its sink.
        const std::size_t held = bufferBytes_ > writable ? bufferBytes_ - writable : 0;
        if (demand == Demand::Waiting && held > lowWaterBytes_) {
            // Nothing to give yet, and the server has enough to play: wait
            // for the source (its frames came), or for the server's buffer
            // to run down to the low water mark.
            const double usec = static_cast<double>(held - lowWaterBytes_) / static_cast<double>(frameBytes) *
                                1e6 / format_.sampleRate;
            if (!iterate(static_cast<int>(std::min(usec, 1e6)))) loseServer();
            continue;
        }
        if (demand == Demand::Play && starting_) {
            // The first frames of a start: the silence written while the
            // source waited for them (up to three pieces, 180 ms) would be
            // heard first. It is dropped, and they play next (what the
            // server has read of it, its sink's latency, is all that
            // precedes them). Written while a channel waits at a start, the
            // silence still runs the clock, so that an end or a slide's end
            // rendered then is heard.
            starting_ = false;
            if (held > 0) {
                dropUnplayed();
                continue;
            }
        }
        source_->render(buffer_.data(), chunkFrames_);
        // pa_stream_write copies into the server's shared memory pool; the
        // loop sends it on its next iteration.
        if (!streamUsable() ||
            pa_stream_write(stream_, buffer_.data(), chunkBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            written_ += chunkFrames_;  // rendered, never heard: loseServer gives it back
            loseServer();
            continue;
        }
        written_ += chunkFrames_;
        {
            std::lock_guard<std::mutex> lock(clockMutex_);
            clock_.limit = written_;
        }
    }
}

std::unique_ptr<Output> makePulseOutput() { return std::make_unique<PulseOutput>(); }

}  // namespace halyard::audio

#else  // !HALYARD_HAVE_PULSE

namespace halyard::audio {
std::unique_ptr<Output> makePulseOutput() { return nullptr; }
}  // namespace halyard::audio

#endif
