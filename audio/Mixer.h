// The render source of the output: mixes the playing channels, applying
// volume, pan and volume slides per sample.
//
// render() runs on the output thread. It takes the mixer's mutex (held
// elsewhere only while a channel is added or removed, or a join is made or
// undone) and each channel's
// mutex while it adds that channel's frames from where they lie in its ring,
// and never allocates. Ends of streams and finished slides are handed to the callback
// thread through the channel's fields and SyncDispatcher::wake().
//
// Joins: a channel may name a successor (Channel::setSuccessor). When its
// end is mixed, or found by demand(), the mixer starts the successor at the
// output frame after its last one and moves it right behind it in the order,
// so that the same pass mixes the rest of the block from it: one stream going
// on, whatever the block's size.
#pragma once

#include "audio/output/Output.h"
#include "audio_api/audio_library.h"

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

    // Any thread but the output thread. `next` starts at the end of
    // `current` (undoing a join of `current` made before). BASS_OK, or
    // BASS_ERROR_ILLPARAM when `next` has played or is `current`,
    // BASS_ERROR_ALREADY when the end of `current` has been mixed. *reset:
    // the output must drop what it holds (a start undone).
    int join(Channel* current, Channel* next, std::uint64_t played, bool* reset);
    // Undoes the join of `current`. false when its successor's start has
    // been heard once the output has played `played` frames (the hand-off is
    // done). *reset as for join().
    bool unjoin(Channel* current, std::uint64_t played, bool* reset);

    void render(float* out, std::size_t frames) override;
    // As render(), but a piece in which a stream ends with nothing after it
    // stops at its last frame (see RenderSource::renderToEnd).
    std::size_t renderToEnd(float* out, std::size_t frames) override;
    // Output thread, like render(). The most that any channel asks; also
    // marks the end of a playing channel that has nothing left, so that its
    // end sync comes without a render.
    Demand demand() override;
    // As demand(); a channel that waits for its decoder raises the signal
    // once it has `batch` frames (see RenderSource::demandBatch).
    Demand demandBatch(std::size_t batch) override;
    // Output thread: each channel takes back what it lost, and the output
    // frame counter goes back to `frame`.
    void rewind(std::uint64_t frame) override;
    // Output thread: true when a channel wants what the device holds
    // dropped (see Channel::takeReset).
    bool takeReset() override;

    // Frames rendered so far (output frame counter).
    std::uint64_t renderedFrames() const { return rendered_.load(std::memory_order_acquire); }

private:
    // With mutex_ held: after channels_[i] was mixed or asked for its demand
    // up to output frame `upTo`, starts its successor when its end came
    // before that and moves it to i + 1. The index of channels_[i] after the
    // move.
    std::size_t handOffLocked(std::size_t i, std::uint64_t upTo);
    // With mutex_ held: undoes the join of `current`, see unjoin().
    bool unjoinLocked(Channel* current, std::uint64_t played, bool* reset);
    Channel* findLocked(DWORD handle) const;
    // render() and renderToEnd(): the frames rendered.
    std::size_t renderPiece(float* out, std::size_t frames, bool stopAtEnd);

    // Mixing works in pieces of this size; it is also the most an untimed
    // output may ask for at once without hearing a gap.
    static constexpr std::size_t kBlockFrames = 4096;

    SyncDispatcher* dispatcher_;
    mutable std::mutex mutex_;
    std::vector<Channel*> channels_;
    std::atomic<std::uint64_t> rendered_{0};
};

}  // namespace halyard::audio
