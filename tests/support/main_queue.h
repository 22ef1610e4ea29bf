// The main thread's work queue of the tests that run a player over the real
// audio library: the player's post function hands work to it on the
// library's callback thread; the test's own thread, standing in for the
// application's main loop, takes and runs it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace halyard::test {

class MainQueue {
public:
    // Any thread (the library's callback thread).
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(work));
        }
        cv_.notify_one();
    }

    // The main thread: one item, waiting up to `timeout` for it.
    bool takeOne(std::function<void()>& out, std::chrono::microseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }

    // The main thread: runs posted work until `done` holds (true) or
    // `timeout` passes (what `done` says then). `done` is asked again at
    // least every 10 ms.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        using std::chrono::steady_clock;
        const auto deadline = steady_clock::now() + timeout;
        while (!done()) {
            const auto wait = std::min<steady_clock::duration>(deadline - steady_clock::now(),
                                                               std::chrono::milliseconds(10));
            std::function<void()> work;
            if (!takeOne(work, std::chrono::ceil<std::chrono::microseconds>(wait))) {
                if (steady_clock::now() >= deadline) return done();
                continue;
            }
            work();
        }
        return true;
    }

    // The main thread: runs posted work for `time`.
    void runFor(std::chrono::milliseconds time) {
        runUntil([] { return false; }, time);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> items_;
};

}  // namespace halyard::test
