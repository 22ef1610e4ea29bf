#include "audio/output/AlsaOutput.h"

#include "log/log.h"


#ifdef HALYARD_HAVE_ALSA

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halyard::audio {

namespace {

constexpr unsigned kLatencyUsec = 80 * 1000;  // device buffer
constexpr int kChunkMs = 10;                   // one render chunk
constexpr int kWaitMs = 100;                   // longest wait before stop_ is looked at again
constexpr auto kStuckAfter = std::chrono::seconds(2);
constexpr int kMaxFailedRecoveries = 8;
// While the device is gone the output thread opens it again this often:
// every half second at first, every 2 s once it has been gone for 10 s.
constexpr auto kRetrySoon = std::chrono::milliseconds(500);
constexpr auto kRetryLate = std::chrono::seconds(2);
constexpr auto kRetrySoonFor = std::chrono::seconds(10);

}  // namespace

class AlsaOutput final : public Output {
public:
    AlsaOutput() = default;
    ~AlsaOutput() override { close(); }
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    bool open(const OutputFormat& format, RenderSource* source) override;
    void close() override;
    std::uint64_t framesPlayed() const override { return played_.load(std::memory_order_acquire); }
    void reset() override;
    const char* name() const override { return "alsa"; }

private:
    void run();
    // Opens device_ for format_ into pcm_ (non-blocking, float, interleaved,
    // kLatencyUsec of buffer) and sets when it starts and wakes: chunkFrames_
    // once chosen is kept. false: pcm_ stays null.
    bool openPcm();
    // The device failed: it is closed, what it had not played goes back to
    // the source, and the clock holds there. Then opens it again with
    // back-off until it answers (true) or close() (false); meanwhile resets
    // are served as rewinds to the frame held.
    bool awaitDevice();
    // Writes the whole chunk in buffer_; false when the device failed for good.
    bool writeChunk();
    void publishPlayed();
    // Drops what the device holds unplayed and rewinds the source to the
    // frames it has played; the PCM is left stopped (`prepare`: ready to
    // start again with the next write).
    void dropUnplayed(bool prepare);
    // Serves a reset asked for by reset() or by the source since the last
    // look.
    void serveResets(bool stopped);

    OutputFormat format_;
    std::string device_;
    RenderSource* source_ = nullptr;
    snd_pcm_t* pcm_ = nullptr;
    std::size_t chunkFrames_ = 0;
    std::vector<float> buffer_;  // chunkFrames_ * channels; output thread only
    std::uint64_t written_ = 0;  // output thread only

    // Hand-off: framesPlayed() reads played_; close() sets stop_ (the thread
    // looks at it at least every kWaitMs) and raises the source's signal,
    // which also ends the waits between two openings of a device gone.
    std::atomic<std::uint64_t> played_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;

    // reset() asks the output thread, which serves it between two chunks
    // (the thread looks at least every chunk while it plays, and is woken by
    // the source's signal while it is idle). requestSource_ is the source
    // while the output is open, else null; under requestMutex_.
    std::atomic<bool> resetAsked_{false};
    std::mutex requestMutex_;
    RenderSource* requestSource_ = nullptr;
};

bool AlsaOutput::open(const OutputFormat& format, RenderSource* source) {
    if (pcm_ != nullptr || source == nullptr) return false;
    if (format.sampleRate <= 0 || format.channels <= 0 || format.channels > 32) return false;
    const char* env = std::getenv("HALYARD_ALSA_DEVICE");
    device_ = env != nullptr && *env != '\0' ? env : "default";
    format_ = format;
    chunkFrames_ = 0;
    if (!openPcm()) return false;
    source_ = source;
    buffer_.assign(chunkFrames_ * static_cast<std::size_t>(format.channels), 0.0f);
    written_ = 0;
    played_.store(0, std::memory_order_release);
    stop_.store(false, std::memory_order_release);
    resetAsked_.store(false, std::memory_order_relaxed);
    thread_ = std::thread([this] { run(); });
    std::lock_guard<std::mutex> lock(requestMutex_);
    requestSource_ = source_;
    return true;
}

bool AlsaOutput::openPcm() {
    // Non-blocking, so that a device held by another program fails at once
    // instead of waiting for it.
    int rc = snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) {
        pcm_ = nullptr;
        HALYARD_LOG(Debug, Output, "cannot open the ALSA device %s: %s", device_.c_str(), snd_strerror(rc));
        return false;
    }
    rc = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                            static_cast<unsigned>(format_.channels), static_cast<unsigned>(format_.sampleRate), 1,
                            kLatencyUsec);
    if (rc < 0) {
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        HALYARD_LOG(Debug, Output, "the ALSA device %s refuses %d Hz float, %d channels: %s", device_.c_str(),
                    format_.sampleRate, format_.channels, snd_strerror(rc));
        return false;
    }
    snd_pcm_uframes_t bufferSize = 0;
    snd_pcm_uframes_t periodSize = 0;
    const bool sized = snd_pcm_get_params(pcm_, &bufferSize, &periodSize) == 0 && bufferSize > 0;
    if (chunkFrames_ == 0) {
        chunkFrames_ = std::max<std::size_t>(1, static_cast<std::size_t>(format_.sampleRate) * kChunkMs / 1000);
        if (sized) chunkFrames_ = std::min<std::size_t>(chunkFrames_, bufferSize / 2 > 0 ? bufferSize / 2 : 1);
    }
    // snd_pcm_set_params starts the device only once the buffer is full; we
    // write whole chunks, which need not add up to the buffer's size, so
    // start as soon as no further chunk fits, and wake when one does.
    if (sized && bufferSize > chunkFrames_) {
        snd_pcm_sw_params_t* sw = nullptr;
        if (snd_pcm_sw_params_malloc(&sw) == 0) {
            if (snd_pcm_sw_params_current(pcm_, sw) == 0) {
                snd_pcm_sw_params_set_start_threshold(pcm_, sw, bufferSize - chunkFrames_ + 1);
                snd_pcm_sw_params_set_avail_min(pcm_, sw, chunkFrames_);
                snd_pcm_sw_params(pcm_, sw);
            }
            snd_pcm_sw_params_free(sw);
        }
    }
    HALYARD_LOG(Debug, Output, "ALSA device %s opened: %d Hz float, %d channels, buffer %lu frames, period %lu",
                device_.c_str(), format_.sampleRate, format_.channels, static_cast<unsigned long>(bufferSize),
                static_cast<unsigned long>(periodSize));
    return true;
}

void AlsaOutput::reset() {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (requestSource_ == nullptr) return;  // closed, or never opened
    resetAsked_.store(true, std::memory_order_release);
    requestSource_->signal().raise();
}

void AlsaOutput::dropUnplayed(bool prepare) {
    publishPlayed();
    snd_pcm_drop(pcm_);
    if (prepare) snd_pcm_prepare(pcm_);
    written_ = played_.load(std::memory_order_relaxed);
    source_->rewind(written_);
}

void AlsaOutput::serveResets(bool stopped) {
    // Both are taken, so that one drop serves both.
    const bool asked = resetAsked_.exchange(false, std::memory_order_acq_rel);
    if (!source_->takeReset() && !asked) return;
    if (stopped)
        source_->rewind(written_);  // the device holds nothing
    else
        dropUnplayed(true);
}

void AlsaOutput::close() {
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        requestSource_ = nullptr;
    }
    if (thread_.joinable()) {
        stop_.store(true, std::memory_order_release);
        source_->signal().raise();
        thread_.join();
    }
    if (pcm_ != nullptr) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
    source_ = nullptr;
}

void AlsaOutput::publishPlayed() {
    snd_pcm_sframes_t delay = 0;
    int err = snd_pcm_delay(pcm_, &delay);
    std::uint64_t frames;
    if (err == -EPIPE) {
        frames = written_;  // underrun: everything written has been played
    } else if (err < 0) {
        return;
    } else {
        auto pending = static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0));
        frames = pending >= written_ ? 0 : written_ - pending;
    }
    if (frames > played_.load(std::memory_order_relaxed)) played_.store(frames, std::memory_order_release);
}

bool AlsaOutput::writeChunk() {
    using Clock = std::chrono::steady_clock;
    const auto channels = static_cast<std::size_t>(format_.channels);
    std::size_t done = 0;
    int failedRecoveries = 0;
    Clock::time_point lastProgress = Clock::now();
    while (done < chunkFrames_) {
        if (stop_.load(std::memory_order_acquire)) return true;
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, buffer_.data() + done * channels, chunkFrames_ - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            failedRecoveries = 0;
            lastProgress = Clock::now();
            continue;
        }
        if (n == -EAGAIN) {
            if (Clock::now() - lastProgress > kStuckAfter) return false;
            int w = snd_pcm_wait(pcm_, kWaitMs);
            if (w < 0 && snd_pcm_recover(pcm_, w, 1) < 0) return false;
            continue;
        }
        // Underrun (-EPIPE), suspend (-ESTRPIPE) or a signal: recover and
        // write the rest. Anything else, or recovering over and over
        // without progress, means the device is gone.
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return false;
        if (++failedRecoveries > kMaxFailedRecoveries) return false;
    }
    return true;
}

bool AlsaOutput::awaitDevice() {
    using Clock = std::chrono::steady_clock;
    // The frames heard are the last the device reported: from there the
    // source plays again once the device is back, and the clock holds.
    const std::uint64_t heard = std::min(played_.load(std::memory_order_relaxed), written_);
    if (pcm_ != nullptr) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
    written_ = heard;
    source_->rewind(written_);
    HALYARD_LOG(Warning, Output, "the ALSA device %s failed, waiting for it to come back", device_.c_str());
    const Clock::time_point goneSince = Clock::now();
    Clock::time_point nextTry = goneSince + kRetrySoon;
    while (!stop_.load(std::memory_order_acquire)) {
        const Clock::time_point now = Clock::now();
        if (now >= nextTry) {
            if (openPcm()) {
                HALYARD_LOG(Info, Output, "the ALSA device %s is back", device_.c_str());
                return true;
            }
            nextTry = Clock::now() + (now - goneSince < kRetrySoonFor ? kRetrySoon : kRetryLate);
            continue;
        }
        // Raised by the source, reset() or close().
        source_->signal().waitFor(nextTry - now);
        const bool asked = resetAsked_.exchange(false, std::memory_order_acq_rel);
        if (source_->takeReset() || asked) source_->rewind(written_);
    }
    return false;
}

void AlsaOutput::run() {
    pthread_setname_np(pthread_self(), "halyard-output");
    using Clock = std::chrono::steady_clock;
    bool stopped = false;  // dropped while nothing plays
    Clock::time_point lastProgress = Clock::now();
    while (!stop_.load(std::memory_order_acquire)) {
        bool lost = false;
        serveResets(stopped);
        if (source_->demand() == Demand::Idle) {
            // Nothing plays: drop what the device holds (its unheard frames
            // go back to their channels), leave the PCM stopped, and sleep
            // until something plays.
            if (!stopped) dropUnplayed(false);
            stopped = true;
            source_->signal().wait();
            continue;
        }
        if (stopped) {
            snd_pcm_prepare(pcm_);
            stopped = false;
            lastProgress = Clock::now();
        }
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        if (avail < 0) {
            lost = snd_pcm_recover(pcm_, static_cast<int>(avail), 1) < 0;
        } else if (static_cast<std::size_t>(avail) < chunkFrames_) {
            publishPlayed();
            if (Clock::now() - lastProgress > kStuckAfter) {
                lost = true;
            } else {
                int w = snd_pcm_wait(pcm_, kWaitMs);
                lost = w < 0 && snd_pcm_recover(pcm_, w, 1) < 0;
            }
        } else {
            source_->render(buffer_.data(), chunkFrames_);
            lost = !writeChunk();
            written_ += chunkFrames_;
            if (!lost) {
                lastProgress = Clock::now();
                publishPlayed();
            }
        }
        if (lost) {
            if (!awaitDevice()) break;
            stopped = false;
            lastProgress = Clock::now();
        }
    }
}


std::unique_ptr<Output> makeAlsaOutput() { return std::make_unique<AlsaOutput>(); }

namespace {
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

void setAlsaMessagesQuiet(bool quiet) { snd_lib_error_set_handler(quiet ? &ignoreAlsaMessage : nullptr); }

}  // namespace halyard::audio

#else  // !HALYARD_HAVE_ALSA

namespace halyard::audio {
std::unique_ptr<Output> makeAlsaOutput() { return nullptr; }
void setAlsaMessagesQuiet(bool) {}
}  // namespace halyard::audio

#endif
