// The null output: behaves like a device without making a sound.
//
// Real time: the thread renders blocks of 4096 frames and keeps 2048 to
// 6144 frames (46 to 139 ms at 44.1 kHz) ahead of a clock that runs at the
// sample rate; framesPlayed() is that clock, never ahead of what was rendered. When
// the thread falls behind (a stalled machine) the clock waits for it, as a
// device that ran dry would.
// Untimed: renders blocks of 4096 frames as fast as the source gives them,
// each counted as played once rendered; while the source has no block to
// give the thread waits on the source's signal instead of rendering silence,
// until a channel has kUntimedBatchFrames for it (demandBatch).
// Either way, nothing runs while nothing plays.
#pragma once

#include "audio/output/Output.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace halyard::audio {

class NullOutput : public Output {
public:
    explicit NullOutput(bool realTime);
    ~NullOutput() override;

    bool open(const OutputFormat& format, RenderSource* source) override;
    void close() override;
    std::uint64_t framesPlayed() const override;
    void reset() override;
    const char* name() const override { return realTime_ ? "null" : "null-untimed"; }

private:
    void run();
    std::uint64_t clockFrames() const;
    // Output thread: drops what was rendered ahead of the clock.
    void rewindLocked();
    // With mutex_ held: takes a request of reset().
    bool resetAskedLocked();

    const bool realTime_;
    OutputFormat format_;
    RenderSource* source_ = nullptr;
    std::vector<float> buffer_;
    std::thread thread_;
    // Guards quit_, resetAsked_ and open_; cv_ ends the real-time pacing
    // sleep. reset() asks, the thread serves it before its next block.
    std::mutex mutex_;
    std::condition_variable cv_;
    bool quit_ = false;
    bool resetAsked_ = false;
    bool open_ = false;
    std::atomic<std::uint64_t> rendered_{0};
    // Real time: the clock's zero, in steady_clock nanoseconds.
    std::atomic<std::int64_t> clockStart_{0};
};

}  // namespace halyard::audio
