#include "audio/output/RealTimePacer.h"

#include <algorithm>
#include <chrono>

namespace halyard::audio {

void RealTimePacer::runUntil(RenderSource& source, float* buffer, std::size_t chunkFrames, int sampleRate,
                             std::atomic<std::uint64_t>& played, std::uint64_t& written,
                             const std::atomic<bool>& stop, std::chrono::steady_clock::time_point until) {
    using Clock = std::chrono::steady_clock;
    const auto rate = static_cast<std::uint64_t>(sampleRate);
    const std::uint64_t playedAtLoss = played.load(std::memory_order_relaxed);
    const std::uint64_t writtenAtLoss = written;
    const Clock::time_point start = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop.load(std::memory_order_acquire)) {
        lock.unlock();
        source.render(buffer, chunkFrames);
        lock.lock();
        written += chunkFrames;
        auto due = start + std::chrono::microseconds((written - writtenAtLoss) * 1000000u / rate);
        wake_.wait_until(lock, due, [&stop] { return stop.load(std::memory_order_acquire); });
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        std::uint64_t heard = playedAtLoss + static_cast<std::uint64_t>(elapsed) * rate / 1000000u;
        heard = std::min(heard, written);
        if (heard > played.load(std::memory_order_relaxed)) played.store(heard, std::memory_order_release);
        if (Clock::now() >= until) break;
    }
}

void RealTimePacer::wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_all();
}

}  // namespace halyard::audio
