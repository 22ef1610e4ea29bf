// The render source of the output: mixes the playing channels, applying
// volume, pan and volume slides per sample.
//
// render() runs on the output thread. It takes the mixer's mutex (held
// elsewhere only while a channel is added or removed) and each channel's
// mutex for a short copy, and never allocates: the scratch buffer is made
// once. Ends of streams and finished slides are handed to the callback
// thread through the channel's fields and SyncDispatcher::wake().
#pragma once

#include "audio/output/Output.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace halyard::audio {

class Channel;
class SyncDispatcher;

class Mixer : public RenderSource {
public:
    explicit Mixer(SyncDispatcher* dispatcher);

    void add(Channel* channel);
    void remove(Channel* channel);

    void render(float* out, std::size_t frames) override;
    // Output thread, like render(). The most that any channel asks; also
    // marks the end of a playing channel that has nothing left, so that its
    // end sync comes without a render.
    Demand demand() override;
    // Output thread: each channel takes back what it lost, and the output
    // frame counter goes back to `frame`.
    void rewind(std::uint64_t frame) override;
    // Output thread: true when a channel wants what the device holds
    // dropped (see Channel::takeReset).
    bool takeReset() override;

    // Frames rendered so far (output frame counter).
    std::uint64_t renderedFrames() const { return rendered_.load(std::memory_order_acquire); }

private:
    // Mixing works in pieces of this size; it is also the most an untimed
    // output may ask for at once without hearing a gap.
    static constexpr std::size_t kBlockFrames = 4096;

    SyncDispatcher* dispatcher_;
    mutable std::mutex mutex_;
    std::vector<Channel*> channels_;
    std::vector<float> scratch_;
    std::atomic<std::uint64_t> rendered_{0};
};

}  // namespace halyard::audio
