// What a device output does once its device is gone for good: it goes on
// consuming its source at real time pace, as a null output would, so that
// the mixer's clock (positions, slides, end syncs) keeps running until the
// output is closed.
//
// Threads: run() is called on the output thread and returns once `stop` is
// raised; close() on the main thread raises `stop` and then calls wake().
#pragma once

#include <atomic>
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
    // Ends the wait of run() at once; its loop then sees `stop`.
    void wake();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace halyard::audio
