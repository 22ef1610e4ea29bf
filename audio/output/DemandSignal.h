// The wake-up of an output thread that has nothing to do.
//
// The render source raises it whenever what it asks of the output may have
// risen (a channel started playing, decoded frames arrived for one that
// waited); the output raises it itself to end a wait (close, reset). The
// output thread waits on it without a timeout, so an output with nothing to
// do does not wake up at all. A raise that comes before the wait is kept, so
// none is lost between the output's look at the source and its wait.
//
// An output that sleeps in an event loop of its own rather than in wait()
// (PulseAudio's main loop, polled on the output thread) sets a waker: each
// raise() then also calls it, under the signal's mutex, so that once
// setWaker(nullptr, nullptr) has returned no call of the old waker is under
// way. A waker must be quick and must not raise this signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halyard::audio {

class DemandSignal {
public:
    // Any thread.
    void raise() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            raised_ = true;
            if (waker_ != nullptr) waker_(wakerContext_);
        }
        cv_.notify_all();
    }
    // The output, while no other thread waits on the signal's behalf.
    void setWaker(void (*waker)(void*), void* context) {
        std::lock_guard<std::mutex> lock(mutex_);
        waker_ = waker;
        wakerContext_ = context;
    }
    // The output thread: returns once raised since the last wait returned.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return raised_; });
        raised_ = false;
    }
    // As wait(), but returns after `timeout` at the latest (false then).
    bool waitFor(std::chrono::nanoseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool raised = cv_.wait_for(lock, timeout, [this] { return raised_; });
        raised_ = false;
        return raised;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
    void (*waker_)(void*) = nullptr;
    void* wakerContext_ = nullptr;
};

}  // namespace halyard::audio
