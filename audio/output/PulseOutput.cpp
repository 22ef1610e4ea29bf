#include "audio/output/PulseOutput.h"

#include "audio/output/RealTimePacer.h"

#ifdef HALYARD_HAVE_PULSE

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace halyard::audio {

namespace {

// The stream's buffer in the server, and the piece the server asks for at
// a time (one render chunk). The server lets its sink run that buffer less
// two requests ahead of the device. Large pieces and a sink that runs well
// ahead keep the daemon (and us) from waking often: it costs less than for
// mpv playing the same file. Controls are heard at once all the same: the
// library has what the server holds dropped (the server rewinds its sink)
// and mixed again whenever a change must be heard (Output::reset).
constexpr pa_usec_t kBufferUsec = 200 * 1000;
constexpr pa_usec_t kRequestUsec = 40 * 1000;
// With no frames to give yet (the source is Waiting) the output renders
// silence only once the server holds less than this, so that a decoder a
// moment behind leaves no gap of silence in the middle of a stream.
constexpr pa_usec_t kLowWaterUsec = 2 * kRequestUsec;
constexpr pa_usec_t kConnectTimeoutUsec = 3 * 1000 * 1000;

}  // namespace

class PulseOutput final : public Output {
public:
    PulseOutput() = default;
    ~PulseOutput() override { close(); }
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    bool open(const OutputFormat& format, RenderSource* source) override;
    void close() override;
    std::uint64_t framesPlayed() const override { return played_.load(std::memory_order_acquire); }
    void reset() override;
    const char* name() const override { return "pulse"; }

private:
    static void onContextState(pa_context* c, void* self);
    static void onStreamState(pa_stream* s, void* self);
    static void onStreamWrite(pa_stream* s, std::size_t bytes, void* self);
    static void onTimeout(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* self);
    static void onSuccess(pa_stream* s, int success, void* self);

    // With the main loop locked: waits until the context and the stream are
    // ready, or fail, or the connect deadline passes.
    bool waitReadyLocked();
    bool streamUsableLocked() const;
    void publishPlayedLocked();
    // With the main loop locked: waits until `op` has finished; unrefs it.
    void waitLocked(pa_operation* op);
    // With the main loop locked: drops what the server holds unplayed and
    // rewinds the source to the frames it has played.
    void dropUnplayedLocked();
    // With the main loop locked: serves a reset asked for by reset() or by
    // the source since the last look.
    void serveResetsLocked(bool idle);
    void run();
    void teardown();

    OutputFormat format_;
    RenderSource* source_ = nullptr;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* timeout_ = nullptr;
    bool timedOut_ = false;  // guarded by the main loop's lock

    std::size_t chunkFrames_ = 0;
    std::size_t lowWaterBytes_ = 0;
    std::size_t bufferBytes_ = 0;  // the stream's buffer as the server set it
    std::vector<float> buffer_;  // chunkFrames_ * channels; output thread only
    std::uint64_t written_ = 0;  // output thread only (and close after join)
    bool corked_ = false;        // output thread only

    // Hand-off to other threads: framesPlayed() reads played_. The output
    // thread sleeps on the source's signal, which the server's write
    // requests and state changes raise (from libpulse's thread), as do
    // reset() and close(); close() sets stop_, and also wakes pacer_ (after
    // the server went away) and the main loop's signal (an operation
    // waited for).
    std::atomic<std::uint64_t> played_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> resetAsked_{false};
    // What reset() wakes: the source while the output is open, else null.
    std::mutex requestMutex_;
    RenderSource* requestSource_ = nullptr;
    RealTimePacer pacer_;  // after the device went away
    std::thread thread_;
};

bool PulseOutput::open(const OutputFormat& format, RenderSource* source) {
    if (loop_ != nullptr || source == nullptr) return false;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = format.sampleRate > 0 ? static_cast<std::uint32_t>(format.sampleRate) : 0;
    spec.channels = format.channels > 0 && format.channels <= static_cast<int>(PA_CHANNELS_MAX)
                        ? static_cast<std::uint8_t>(format.channels)
                        : 0;
    if (!pa_sample_spec_valid(&spec)) return false;

    format_ = format;
    source_ = source;
    chunkFrames_ = std::max<std::size_t>(1, pa_usec_to_bytes(kRequestUsec, &spec) / pa_frame_size(&spec));
    lowWaterBytes_ = pa_usec_to_bytes(kLowWaterUsec, &spec);
    buffer_.assign(chunkFrames_ * spec.channels, 0.0f);
    written_ = 0;
    played_.store(0, std::memory_order_release);
    stop_.store(false, std::memory_order_release);
    timedOut_ = false;

    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Halyard");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "halyard");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "halyard");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Halyard", props);
    pa_proplist_free(props);
    if (context_ == nullptr) {
        teardown();
        return false;
    }
    pa_context_set_state_callback(context_, &PulseOutput::onContextState, this);
    // No autospawn: a desktop starts its own server; a player must not leave
    // a stray daemon behind on a machine that has none.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        teardown();
        return false;
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
        teardown();
        return false;
    }

    pa_threaded_mainloop_lock(loop_);
    timeout_ = pa_context_rttime_new(context_, pa_rtclock_now() + kConnectTimeoutUsec, &PulseOutput::onTimeout,
                                     this);
    bool ok = true;
    while (ok) {
        pa_context_state_t st = pa_context_get_state(context_);
        if (st == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(st) || timedOut_) ok = false;
        else pa_threaded_mainloop_wait(loop_);
    }
    if (ok) {
        pa_proplist* sprops = pa_proplist_new();
        pa_proplist_sets(sprops, PA_PROP_MEDIA_ROLE, "music");
        stream_ = pa_stream_new_with_proplist(context_, "Playback", &spec, nullptr, sprops);
        pa_proplist_free(sprops);
        ok = stream_ != nullptr;
    }
    if (ok) {
        pa_stream_set_state_callback(stream_, &PulseOutput::onStreamState, this);
        pa_stream_set_write_callback(stream_, &PulseOutput::onStreamWrite, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferUsec, &spec));
        // Playing starts with the first chunk, and after running dry goes
        // on with the next, rather than once the buffer is full again.
        attr.prebuf = static_cast<std::uint32_t>(chunkFrames_ * pa_frame_size(&spec));
        attr.minreq = static_cast<std::uint32_t>(chunkFrames_ * pa_frame_size(&spec));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        ok = pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0;
    }
    while (ok) {
        pa_stream_state_t st = pa_stream_get_state(stream_);
        if (st == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(st) || timedOut_) ok = false;
        else pa_threaded_mainloop_wait(loop_);
    }
    if (timeout_ != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->time_free(timeout_);
        timeout_ = nullptr;
    }
    if (ok) {
        const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_);
        bufferBytes_ = got != nullptr ? got->tlength : pa_usec_to_bytes(kBufferUsec, &spec);
    }
    pa_threaded_mainloop_unlock(loop_);
    if (!ok) {
        teardown();
        return false;
    }

    corked_ = false;
    resetAsked_.store(false, std::memory_order_relaxed);
    thread_ = std::thread([this] { run(); });
    std::lock_guard<std::mutex> lock(requestMutex_);
    requestSource_ = source_;
    return true;
}

void PulseOutput::close() {
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        requestSource_ = nullptr;
    }
    if (thread_.joinable()) {
        stop_.store(true, std::memory_order_release);
        pa_threaded_mainloop_lock(loop_);
        pa_threaded_mainloop_signal(loop_, 0);
        pa_threaded_mainloop_unlock(loop_);
        source_->signal().raise();
        pacer_.wake();
        thread_.join();
    }
    teardown();
}

void PulseOutput::reset() {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (requestSource_ == nullptr) return;  // closed, or never opened
    resetAsked_.store(true, std::memory_order_release);
    requestSource_->signal().raise();
}

void PulseOutput::onSuccess(pa_stream*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
}

void PulseOutput::waitLocked(pa_operation* op) {
    if (op == nullptr) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
}

void PulseOutput::dropUnplayedLocked() {
    // After the flush the server's write index is its read index: what it
    // has read will be heard, nothing after it. Our frame counter follows
    // that index, so the frames from there on are the ones dropped.
    waitLocked(pa_stream_flush(stream_, &PulseOutput::onSuccess, this));
    waitLocked(pa_stream_update_timing_info(stream_, &PulseOutput::onSuccess, this));
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing != nullptr && !timing->write_index_corrupt && timing->write_index >= 0) {
        const auto frameBytes = static_cast<std::int64_t>(format_.channels) * static_cast<std::int64_t>(sizeof(float));
        const auto kept = static_cast<std::uint64_t>(timing->write_index / frameBytes);
        if (kept < written_) written_ = std::max(kept, played_.load(std::memory_order_relaxed));
    }
    publishPlayedLocked();
    source_->rewind(written_);
}

void PulseOutput::serveResetsLocked(bool idle) {
    // Both are taken, so that one drop serves both.
    const bool asked = resetAsked_.exchange(false, std::memory_order_acq_rel);
    if (!source_->takeReset() && !asked) return;
    // Corked, the server holds nothing unplayed.
    if (idle)
        source_->rewind(written_);
    else
        dropUnplayedLocked();
}

void PulseOutput::teardown() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    if (timeout_ != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->time_free(timeout_);
        timeout_ = nullptr;
    }
    if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    source_ = nullptr;
}

// libpulse's thread, with the main loop locked. open() waits on the main
// loop's signal for a state; the output thread sleeps on the source's.
void PulseOutput::onContextState(pa_context*, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    pa_threaded_mainloop_signal(out->loop_, 0);
    out->source_->signal().raise();
}

void PulseOutput::onStreamState(pa_stream*, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    pa_threaded_mainloop_signal(out->loop_, 0);
    out->source_->signal().raise();
}

void PulseOutput::onStreamWrite(pa_stream*, std::size_t, void* self) {
    static_cast<PulseOutput*>(self)->source_->signal().raise();
}

void PulseOutput::onTimeout(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    out->timedOut_ = true;
    api->time_free(e);
    out->timeout_ = nullptr;
    pa_threaded_mainloop_signal(out->loop_, 0);
}

bool PulseOutput::streamUsableLocked() const {
    return pa_context_get_state(context_) == PA_CONTEXT_READY && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

void PulseOutput::publishPlayedLocked() {
    pa_usec_t usec = 0;
    if (pa_stream_get_time(stream_, &usec) < 0) return;  // no timing data yet
    auto frames = static_cast<std::uint64_t>(usec / 1000000u * static_cast<std::uint64_t>(format_.sampleRate) +
                                             usec % 1000000u * static_cast<std::uint64_t>(format_.sampleRate) /
                                                 1000000u);
    frames = std::min(frames, written_);
    std::uint64_t prev = played_.load(std::memory_order_relaxed);
    if (frames > prev) played_.store(frames, std::memory_order_release);
}

void PulseOutput::run() {
    pthread_setname_np(pthread_self(), "halyard-output");
    const std::size_t frameBytes = static_cast<std::size_t>(format_.channels) * sizeof(float);
    const std::size_t chunkBytes = chunkFrames_ * frameBytes;
    bool lost = false;
    pa_threaded_mainloop_lock(loop_);
    while (!stop_.load(std::memory_order_acquire)) {
        if (!streamUsableLocked()) {
            lost = true;
            break;
        }
        serveResetsLocked(corked_);
        const Demand demand = source_->demand();
        if (demand == Demand::Idle) {
            // Nothing plays: drop what the server holds (silence after a
            // fade, or the unheard rest of a paused stream, which goes back
            // to its channel), cork the stream so that the sink can suspend,
            // and sleep until something plays.
            if (!corked_) {
                dropUnplayedLocked();
                waitLocked(pa_stream_cork(stream_, 1, &PulseOutput::onSuccess, this));
                corked_ = true;
            }
            pa_threaded_mainloop_unlock(loop_);
            source_->signal().wait();
            pa_threaded_mainloop_lock(loop_);
            continue;
        }
        if (corked_) {
            waitLocked(pa_stream_cork(stream_, 0, &PulseOutput::onSuccess, this));
            corked_ = false;
        }
        publishPlayedLocked();
        std::size_t writable = pa_stream_writable_size(stream_);
        if (writable == static_cast<std::size_t>(-1)) {
            lost = true;
            break;
        }
        if (writable < chunkBytes) {
            // Woken by the write request, a state change, a reset or
            // close(), or by the source.
            pa_threaded_mainloop_unlock(loop_);
            source_->signal().wait();
            pa_threaded_mainloop_lock(loop_);
            continue;
        }
        // What the stream's buffer in the server holds, not yet read by
        // its sink.
        const std::size_t held = bufferBytes_ > writable ? bufferBytes_ - writable : 0;
        if (demand == Demand::Waiting && held > lowWaterBytes_) {
            // Nothing to give yet, and the server has enough to play: wait
            // for the source (its frames came), or for the server's next
            // request as its buffer drains.
            const auto until = std::chrono::nanoseconds(static_cast<std::int64_t>(
                static_cast<double>(held - lowWaterBytes_) / static_cast<double>(frameBytes) * 1e9 /
                format_.sampleRate));
            pa_threaded_mainloop_unlock(loop_);
            source_->signal().waitFor(until);
            pa_threaded_mainloop_lock(loop_);
            continue;
        }
        // The mixer runs without the main loop's lock, so libpulse's own
        // thread is never held up by it.
        pa_threaded_mainloop_unlock(loop_);
        source_->render(buffer_.data(), chunkFrames_);
        pa_threaded_mainloop_lock(loop_);
        if (!streamUsableLocked()) {
            written_ += chunkFrames_;  // rendered, never heard; the paced clock accounts for it
            lost = true;
            break;
        }
        // pa_stream_write copies into the server's shared memory pool.
        if (pa_stream_write(stream_, buffer_.data(), chunkBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            written_ += chunkFrames_;
            lost = true;
            break;
        }
        written_ += chunkFrames_;
    }
    pa_threaded_mainloop_unlock(loop_);
    if (lost) {
        std::fprintf(stderr, "halyard: PulseAudio connection lost, playing on without sound\n");
        pacer_.run(*source_, buffer_.data(), chunkFrames_, format_.sampleRate, played_, written_, stop_);
    }
}


std::unique_ptr<Output> makePulseOutput() { return std::make_unique<PulseOutput>(); }

}  // namespace halyard::audio

#else  // !HALYARD_HAVE_PULSE

namespace halyard::audio {
std::unique_ptr<Output> makePulseOutput() { return nullptr; }
}  // namespace halyard::audio

#endif
