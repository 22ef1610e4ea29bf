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

Demand Mixer::demand() {
    Demand most = Demand::Idle;
    bool signal = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t rendered = rendered_.load(std::memory_order_relaxed);
        for (Channel* c : channels_) {
            bool endMarked = false;
            most = std::max(most, c->demand(rendered, kBlockFrames, &endMarked));
            signal = signal || endMarked;
        }
    }
    if (signal) dispatcher_->wake();
    return most;
}

void Mixer::rewind(std::uint64_t frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    frame = std::min(frame, rendered_.load(std::memory_order_relaxed));
    for (Channel* c : channels_) c->rewind(frame);
    rendered_.store(frame, std::memory_order_release);
}

bool Mixer::takeReset() {
    bool wanted = false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Channel* c : channels_) wanted = c->takeReset() || wanted;
    return wanted;
}

void Mixer::render(float* out, std::size_t frames) {
    std::memset(out, 0, frames * 2 * sizeof(float));
    bool signal = false;
    std::uint64_t mixStart = rendered_.load(std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(kBlockFrames, frames - done);
            for (Channel* c : channels_)
                signal = c->mix(out + done * 2, n, mixStart + done, scratch_.data()) || signal;
            done += n;
        }
    }
    rendered_.store(mixStart + frames, std::memory_order_release);
    if (signal) dispatcher_->wake();
}

}  // namespace halyard::audio
