// The wake-up of an output thread that has nothing to do.
//
// The render source raises it whenever what it asks of the output may have
// risen (a channel started playing, decoded frames arrived for one that
// waited); the output raises it itself to end a wait (close, reset). The
// output thread waits on it without a timeout, so an output with nothing to
// do does not wake up at all. A raise that comes before the wait is kept, so
// none is lost between the output's look at the source and its wait.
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
        }
        cv_.notify_all();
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
};

}  // namespace halyard::audio
