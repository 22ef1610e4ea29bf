// A fixed-size ring of interleaved stereo float frames.
//
// Not synchronised by itself: a Channel guards its ring with the channel's
// mutex. The decode thread decodes into the free run after the last frame
// (freeRun, outside the mutex, then commit) or writes frames in with a short
// copy; the output thread mixes them from where they lie (peek, then skip);
// every change of the indices is made under that mutex, so neither side
// waits for the decoding work of the other.
//
// The last `keepBack` frames read stay in the ring (writes do not overwrite
// them), so that frames rendered but never heard can be given back with
// unread().
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace halyard::audio {

class FrameRing {
public:
    FrameRing(std::size_t capacityFrames, std::size_t keepBack)
        : data_(capacityFrames * 2), capacity_(capacityFrames), keepBack_(std::min(keepBack, capacityFrames)) {}

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return size_; }
    std::size_t room() const { return capacity_ - size_ - behind_; }
    // Frames read that unread() can still give back.
    std::size_t behind() const { return behind_; }
    void clear() {
        head_ = 0;
        size_ = 0;
        behind_ = 0;
    }

    // Puts the last `frames` frames read back in front; at most behind().
    std::size_t unread(std::size_t frames) {
        const std::size_t n = std::min(frames, behind_);
        head_ = (head_ + capacity_ - n) % capacity_;
        size_ += n;
        behind_ -= n;
        return n;
    }

    // Appends up to `frames` frames; returns how many fitted.
    std::size_t write(const float* in, std::size_t frames) {
        const std::size_t n = std::min(frames, room());
        std::size_t tail = (head_ + size_) % capacity_;
        std::size_t first = std::min(n, capacity_ - tail);
        std::memcpy(&data_[tail * 2], in, first * 2 * sizeof(float));
        if (n > first) std::memcpy(&data_[0], in + first * 2, (n - first) * 2 * sizeof(float));
        size_ += n;
        return n;
    }

    // Where the next frame written goes, and *frames how many fit there in
    // one run (up to the end of the storage). A writer may fill them outside
    // the guarding lock and commit() them: until it does, the ring neither
    // reads nor writes there, and they stay free (reading frees more, unread
    // takes back only frames read), unless it is cleared.
    float* freeRun(std::size_t* frames) {
        const std::size_t tail = (head_ + size_) % capacity_;
        *frames = std::min(room(), capacity_ - tail);
        return data_.data() + tail * 2;
    }
    // Appends the `frames` frames written at `at` in place; false (nothing
    // appended) unless `at` is where the next frame goes and they fit.
    bool commit(const float* at, std::size_t frames) {
        std::size_t run = 0;
        if (at != freeRun(&run) || frames > run) return false;
        size_ += frames;
        return true;
    }

    // The next frames to be read, where they lie: one run, or two when they
    // wrap around the end of the storage (`second` then starts at its
    // beginning).
    struct Runs {
        const float* first = nullptr;
        std::size_t firstFrames = 0;
        const float* second = nullptr;
        std::size_t secondFrames = 0;
    };
    // Up to `frames` of the next frames, in place, for a reader that uses
    // them before it skip()s them (no write in between can touch them).
    Runs peek(std::size_t frames) const {
        const std::size_t n = std::min(frames, size_);
        Runs runs;
        runs.firstFrames = std::min(n, capacity_ - head_);
        runs.first = data_.data() + head_ * 2;
        runs.secondFrames = n - runs.firstFrames;
        runs.second = data_.data();
        return runs;
    }
    // Takes up to `frames` frames out without copying them; returns how
    // many. They stay behind, up to keepBack, for unread().
    std::size_t skip(std::size_t frames) {
        const std::size_t n = std::min(frames, size_);
        head_ = (head_ + n) % capacity_;
        size_ -= n;
        behind_ = std::min(behind_ + n, keepBack_);
        return n;
    }

private:
    std::vector<float> data_;
    std::size_t capacity_;
    std::size_t keepBack_;
    std::size_t behind_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace halyard::audio
