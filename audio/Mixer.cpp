#include "audio/Mixer.h"

#include "audio/Channel.h"
#include "audio/SyncDispatcher.h"

#include <algorithm>
#include <cstring>

namespace halyard::audio {

Mixer::Mixer(SyncDispatcher* dispatcher) : dispatcher_(dispatcher) {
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

Channel* Mixer::findLocked(DWORD handle) const {
    for (Channel* c : channels_)
        if (c->handle == handle) return c;
    return nullptr;
}

int Mixer::join(Channel* current, Channel* next, std::uint64_t played, bool* reset) {
    std::lock_guard<std::mutex> lock(mutex_);
    *reset = false;
    unjoinLocked(current, played, reset);
    if (next == current || findLocked(next->handle) == nullptr || !next->queueable()) return BASS_ERROR_ILLPARAM;
    return current->setSuccessor(next->handle);
}

bool Mixer::unjoin(Channel* current, std::uint64_t played, bool* reset) {
    std::lock_guard<std::mutex> lock(mutex_);
    *reset = false;
    return unjoinLocked(current, played, reset);
}

bool Mixer::unjoinLocked(Channel* current, std::uint64_t played, bool* reset) {
    bool started = false;
    bool heard = false;
    const DWORD next = current->takeSuccessor(played, &started, &heard);
    if (next == 0 || !started) return true;
    if (heard) return false;
    // Mixed, not heard: the successor waits again, and the output drops what
    // it holds, so that the end of `current` is mixed again without it.
    if (Channel* s = findLocked(next)) s->takeBackStart();
    *reset = true;
    return true;
}

std::size_t Mixer::handOffLocked(std::size_t i, std::uint64_t upTo) {
    std::uint64_t at = 0;
    const DWORD next = channels_[i]->takeHandOff(upTo, &at);
    if (next == 0) return i;
    const auto it = std::find_if(channels_.begin(), channels_.end(), [&](Channel* c) { return c->handle == next; });
    if (it == channels_.end() || !(*it)->startAt(at)) return i;
    // Right behind the channel it follows, without allocating.
    const auto j = static_cast<std::size_t>(it - channels_.begin());
    if (j > i) {
        std::rotate(channels_.begin() + static_cast<std::ptrdiff_t>(i + 1), it, it + 1);
        return i;
    }
    std::rotate(it, it + 1, channels_.begin() + static_cast<std::ptrdiff_t>(i + 1));
    return i - 1;
}

// Raised at the next frames a waiting channel's decoder delivers.
Demand Mixer::demand() { return demandBatch(0); }

Demand Mixer::demandBatch(std::size_t batch) {
    Demand most = Demand::Idle;
    bool signal = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t rendered = rendered_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < channels_.size(); ++i) {
            bool endMarked = false;
            most = std::max(most, channels_[i]->demand(rendered, kBlockFrames, batch, &endMarked));
            signal = signal || endMarked;
            i = handOffLocked(i, rendered);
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

void Mixer::render(float* out, std::size_t frames) { renderPiece(out, frames, false); }

std::size_t Mixer::renderToEnd(float* out, std::size_t frames) { return renderPiece(out, frames, true); }

std::size_t Mixer::renderPiece(float* out, std::size_t frames, bool stopAtEnd) {
    bool signal = false;
    std::uint64_t mixStart = rendered_.load(std::memory_order_relaxed);
    std::size_t done = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (done < frames) {
            const std::size_t n = std::min(kBlockFrames, frames - done);
            // The first channel that plays in the piece writes it, the others
            // add to it; silence when none plays.
            bool blank = true;
            MixExtent extent;
            for (std::size_t i = 0; i < channels_.size(); ++i) {
                signal = channels_[i]->mix(out + done * 2, n, mixStart + done, &blank, &extent) || signal;
                i = handOffLocked(i, mixStart + done + n);
            }
            if (blank) std::memset(out + done * 2, 0, n * 2 * sizeof(float));
            if (stopAtEnd && extent.ended && extent.soundEnd < mixStart + done + n) {
                // A stream ended in the piece and nothing sounds after it
                // (nothing was joined to it): the piece stops there, so that
                // the stream started next follows it without silence.
                done = extent.soundEnd > mixStart + done ? static_cast<std::size_t>(extent.soundEnd - mixStart) : done;
                break;
            }
            done += n;
        }
    }
    rendered_.store(mixStart + done, std::memory_order_release);
    if (signal) dispatcher_->wake();
    return done;
}

}  // namespace halyard::audio
