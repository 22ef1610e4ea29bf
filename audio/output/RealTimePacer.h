// What a device output does while it has no device to play to (ALSA's
// device gone for good, a PulseAudio output opened before any server was
// there): it goes on consuming its source at real time pace, as a null
// output would, so that the mixer's clock (positions, slides, end syncs)
// keeps running.
//
// Threads: run() and runUntil() are called on the output thread and return
// once `stop` is raised (runUntil also once `until` has passed, at the end
// of a chunk's time); close() on the main thread raises `stop` and then
// calls wake().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "audio/output/Output.h"

namespace halyard::audio {

class RealTimePacer {
public:
    // Renders `chunkFrames` at a time into `buffer`, adding them to
    // `written` and publishing the frames heard since the loss in `played`
    // (never above `written`, never going back).
    void run(RenderSource& source, float* buffer, std::size_t chunkFrames, int sampleRate,
             std::atomic<std::uint64_t>& played, std::uint64_t& written, const std::atomic<bool>& stop);
    // As run(), until `until`: the frames played then are the ones rendered
    // (each chunk's time has passed), so that another device may take over
    // from `written` without a frame heard twice or skipped.
    void runUntil(RenderSource& source, float* buffer, std::size_t chunkFrames, int sampleRate,
                  std::atomic<std::uint64_t>& played, std::uint64_t& written, const std::atomic<bool>& stop,
                  std::chrono::steady_clock::time_point until);
    // Ends the wait of run() at once; its loop then sees `stop`.
    void wake();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace halyard::audio
