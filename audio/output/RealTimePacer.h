// What the PulseAudio output does while it has no server to play to since
// it opened: it consumes its source at real time pace, as a null output
// would, so that the mixer's clock (positions, slides, end syncs) keeps
// running.
//
// Threads: runUntil() is called on the output thread and returns once `stop`
// is raised or `until` has passed (at the end of a chunk's time); close() on
// the main thread raises `stop` and then calls wake().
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
    // `written` and publishing the frames heard since the call in `played`
    // (never above `written`, never going back), until `until` or `stop`.
    // At `until` the frames played are the ones rendered (each chunk's time
    // has passed), so that a device may take over from `written` without a
    // frame heard twice or skipped.
    void runUntil(RenderSource& source, float* buffer, std::size_t chunkFrames, int sampleRate,
                  std::atomic<std::uint64_t>& played, std::uint64_t& written, const std::atomic<bool>& stop,
                  std::chrono::steady_clock::time_point until);
    // Ends the wait of runUntil() at once; its loop then sees `stop`.
    void wake();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace halyard::audio
