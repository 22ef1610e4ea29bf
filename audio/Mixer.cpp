#include "audio/Mixer.h"

#include "audio/Channel.h"
#include "audio/SyncDispatcher.h"

#include <algorithm>
#include <cstring>

namespace halyard::audio {

Mixer::Mixer(SyncDispatcher* dispatcher) : dispatcher_(dispatcher), scratch_(kBlockFrames * 2) {
    channels_.reserve(64);
}

void Mixer::add(Channel* channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.push_back(channel);
}

void Mixer::remove(Channel* channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
}

bool Mixer::idle() const {
    bool busy = false;
    bool signal = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Channel* c : channels_) {
            std::lock_guard<std::mutex> channelLock(c->mutex);
            if (c->state != PlayState::Playing || c->endMarked) continue;
            if (c->decoderEnded && c->ring.size() == 0) {
                // Nothing left to render: its end is the frame rendered next.
                c->endMarked = true;
                c->endMixFrame = rendered_.load(std::memory_order_relaxed);
                signal = true;
                continue;
            }
            // A playing channel with a full block of frames to give, or
            // with its last frames, keeps the output busy; one waiting for
            // its decoder does not, so an untimed output waits instead of
            // writing silence into the middle of the stream.
            if (c->ring.size() >= kBlockFrames || c->decoderEnded) busy = true;
        }
    }
    if (signal) dispatcher_->wake();
    return !busy;
}

void Mixer::render(float* out, std::size_t frames) {
    std::memset(out, 0, frames * 2 * sizeof(float));
    bool signal = false;
    std::uint64_t mixStart = rendered_.load(std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(kBlockFrames, frames - done);
            for (Channel* c : channels_) mixChannel(*c, out + done * 2, n, mixStart + done, signal);
            done += n;
        }
    }
    rendered_.store(mixStart + frames, std::memory_order_release);
    if (signal) dispatcher_->wake();
}

void Mixer::mixChannel(Channel& c, float* out, std::size_t frames, std::uint64_t mixStart, bool& signal) {
    bool wakeDecoder = false;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.state != PlayState::Playing || c.endMarked) return;
        float* s = scratch_.data();
        const std::size_t n = c.ring.read(s, frames);

        constexpr std::size_t mask = Channel::kHistoryFrames - 1;
        for (std::size_t i = 0; i < n; ++i) c.history[(mixStart + i) & mask] = 0.5f * (s[2 * i] + s[2 * i + 1]);
        for (std::size_t i = n; i < frames; ++i) c.history[(mixStart + i) & mask] = 0.0f;

        if (!c.sliding && c.volume == 1.0f && c.pan == 0.0f) {
            for (std::size_t i = 0; i < 2 * n; ++i) out[i] += s[i];
        } else {
            // Balance: the far side is attenuated linearly to 0 at full pan.
            const float left = c.pan > 0.0f ? 1.0f - c.pan : 1.0f;
            const float right = c.pan < 0.0f ? 1.0f + c.pan : 1.0f;
            for (std::size_t i = 0; i < frames; ++i) {
                if (c.sliding) {
                    ++c.slideDone;
                    if (c.slideDone >= c.slideFrames) {
                        c.volume = c.slideTo;
                        c.sliding = false;
                        ++c.slidesCompleted;
                        signal = true;
                    } else {
                        c.volume = c.slideFrom + (c.slideTo - c.slideFrom) * static_cast<float>(
                                                     static_cast<double>(c.slideDone) /
                                                     static_cast<double>(c.slideFrames));
                    }
                }
                if (i < n) {
                    out[2 * i] += s[2 * i] * c.volume * left;
                    out[2 * i + 1] += s[2 * i + 1] * c.volume * right;
                }
            }
        }
        c.addMarkLocked(mixStart, c.readPosition, n);
        c.readPosition += n;
        if (n < frames && c.ring.size() == 0 && c.decoderEnded) {
            c.endMarked = true;
            c.endMixFrame = mixStart + n;
            signal = true;
        }
        wakeDecoder = c.decoderWaiting && c.ring.size() < c.ring.capacity() / 2;
    }
    if (wakeDecoder) c.wake.notify_one();
}

}  // namespace halyard::audio
