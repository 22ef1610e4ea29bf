// A fixed-size ring of interleaved stereo float frames.
//
// Not synchronised by itself: a Channel guards its ring with the channel's
// mutex. The decode thread writes decoded frames in, the output thread reads
// them out, each with short copies under that mutex, so neither side waits
// for decoding or mixing work of the other.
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

    // Takes up to `frames` frames out; returns how many were read.
    std::size_t read(float* out, std::size_t frames) {
        const std::size_t n = std::min(frames, size_);
        std::size_t first = std::min(n, capacity_ - head_);
        std::memcpy(out, &data_[head_ * 2], first * 2 * sizeof(float));
        if (n > first) std::memcpy(out + first * 2, &data_[0], (n - first) * 2 * sizeof(float));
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
