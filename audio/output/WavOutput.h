// A sink that writes what is played to a 32-bit float WAV file, for tests.
//
// Untimed: the thread renders blocks of 256 frames as fast as the source
// gives them and waits on the source's signal while it has none to give
// (woken once a channel has kUntimedBatchFrames for it, demandBatch), so
// the file holds exactly the frames that were played (block padding after a stream's
// end aside). Each block is flushed to the file before framesPlayed()
// counts it, so a sync that fires after the last frame was heard finds it
// in the file. close() patches the sizes in the header.
//
// Paced in real time (realTime), it writes each block when a device would
// have played the ones before it, so that what the main thread does while a
// stream plays (the player queueing the next track) happens when it would on
// a device.
#pragma once

#include "audio/output/Output.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halyard::audio {

class WavOutput : public Output {
public:
    explicit WavOutput(std::string path, bool realTime = false);
    ~WavOutput() override;

    bool open(const OutputFormat& format, RenderSource* source) override;
    void close() override;
    std::uint64_t framesPlayed() const override { return written_.load(std::memory_order_acquire); }
    void reset() override;
    const char* name() const override { return "wav"; }

private:
    void run();
    void writeHeader(std::uint64_t frames);

    const std::string path_;
    const bool realTime_;
    std::condition_variable paced_;  // close() ends a paced wait
    OutputFormat format_;
    RenderSource* source_ = nullptr;
    std::FILE* file_ = nullptr;
    std::vector<float> buffer_;
    std::thread thread_;
    // Guards quit_, resetAsked_ and open_. reset() asks, the thread serves
    // it before its next block.
    std::mutex mutex_;
    bool quit_ = false;
    bool resetAsked_ = false;
    bool open_ = false;
    std::atomic<std::uint64_t> written_{0};
};

}  // namespace halyard::audio
