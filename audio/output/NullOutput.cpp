#include "audio/output/NullOutput.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace halyard::audio {
namespace {

// Rendered ahead of the clock: between kRealTimeLead - kRealTimeBlock and
// kRealTimeLead frames (46 to 139 ms at 44.1 kHz, a device's buffer), one
// wake-up a block: each wake-up costs more than the frames it renders.
constexpr std::size_t kRealTimeBlock = 4096;
constexpr std::uint64_t kRealTimeLead = 6144;
// Untimed: as fast as the decoder gives frames, in the mixer's blocks (a
// smaller block only adds calls: 3.5 % of a FLAC decode's CPU at 256).
constexpr std::size_t kUntimedBlock = 4096;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::unique_ptr<Output> makeNullOutput(bool realTime) { return std::make_unique<NullOutput>(realTime); }

NullOutput::NullOutput(bool realTime) : realTime_(realTime) {}

NullOutput::~NullOutput() { close(); }

bool NullOutput::open(const OutputFormat& format, RenderSource* source) {
    if (thread_.joinable() || source == nullptr || format.sampleRate <= 0 || format.channels <= 0) return false;
    format_ = format;
    source_ = source;
    buffer_.assign((realTime_ ? kRealTimeBlock : kUntimedBlock) * static_cast<std::size_t>(format.channels), 0.0f);
    quit_ = false;
    resetAsked_ = false;
    open_ = true;
    rendered_.store(0);
    clockStart_.store(nowNs());
    thread_ = std::thread([this] { run(); });
    return true;
}

void NullOutput::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    // Only while the thread runs: a second close (from the destructor) may
    // come after the source is gone.
    if (thread_.joinable()) {
        source_->signal().raise();
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
}

void NullOutput::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || quit_) return;
    resetAsked_ = true;
    // Ends the pacing sleep, or the wait of an output with nothing to do.
    cv_.notify_all();
    source_->signal().raise();
}

bool NullOutput::resetAskedLocked() {
    const bool asked = resetAsked_;
    resetAsked_ = false;
    return asked;
}

void NullOutput::rewindLocked() {
    // Nothing is held but what was rendered ahead of the clock.
    const std::uint64_t played = framesPlayed();
    source_->rewind(played);
    rendered_.store(played, std::memory_order_release);
}

std::uint64_t NullOutput::clockFrames() const {
    const std::int64_t elapsed = std::max<std::int64_t>(0, nowNs() - clockStart_.load(std::memory_order_acquire));
    return static_cast<std::uint64_t>(static_cast<double>(elapsed) * 1e-9 * format_.sampleRate);
}

std::uint64_t NullOutput::framesPlayed() const {
    const std::uint64_t rendered = rendered_.load(std::memory_order_acquire);
    if (!realTime_) return rendered;
    return std::min(rendered, clockFrames());
}

void NullOutput::run() {
    pthread_setname_np(pthread_self(), "halyard-output");
    const std::size_t block = buffer_.size() / static_cast<std::size_t>(format_.channels);
    bool stopped = false;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        const bool asked = resetAskedLocked();
        lock.unlock();
        // Both are taken, so that one drop serves both.
        if (source_->takeReset() || asked) rewindLocked();
        const Demand demand = realTime_ ? source_->demand() : source_->demandBatch(kUntimedBatchFrames);
        if (demand == Demand::Idle || (!realTime_ && demand != Demand::Play)) {
            // Idle: stop where what was played ends. An untimed output also
            // waits for a channel whose decoder is behind.
            if (demand == Demand::Idle && !stopped) rewindLocked();
            stopped = demand == Demand::Idle;
            source_->signal().wait();
            lock.lock();
            continue;
        }
        stopped = false;
        if (!realTime_) {
            // As the WAV output: a stream's end closes the piece.
            rendered_.fetch_add(source_->renderToEnd(buffer_.data(), block), std::memory_order_release);
            lock.lock();
            continue;
        }
        const std::uint64_t rendered = rendered_.load(std::memory_order_relaxed);
        std::uint64_t clock = clockFrames();
        if (clock > rendered) {
            // Behind (or back from a pause): hold the clock at what was
            // rendered.
            const auto lag = static_cast<std::int64_t>(static_cast<double>(clock - rendered) * 1e9 / format_.sampleRate);
            clockStart_.fetch_add(lag, std::memory_order_acq_rel);
            clock = rendered;
        }
        if (rendered - clock < kRealTimeLead) {
            source_->render(buffer_.data(), block);
            rendered_.fetch_add(block, std::memory_order_release);
            lock.lock();
            continue;
        }
        lock.lock();
        if (quit_) break;
        // Sleep until the clock is one block from the lead again.
        const std::uint64_t wakeAt = rendered + block - kRealTimeLead;
        const std::int64_t wakeNs = clockStart_.load(std::memory_order_relaxed) +
                                    static_cast<std::int64_t>(static_cast<double>(wakeAt) * 1e9 / format_.sampleRate);
        cv_.wait_for(lock, std::chrono::nanoseconds(std::max<std::int64_t>(wakeNs - nowNs(), 100000)),
                     [this] { return quit_ || resetAsked_; });
    }
}

}  // namespace halyard::audio
