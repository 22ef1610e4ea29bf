// The callback thread ("halyard-sync"). It sleeps until woken (or until the
// deadline that its work function returns), then runs that work function,
// which collects due syncs and calls them one at a time, in order.
//
// wake() may be called from the output thread: it takes the dispatcher's own
// mutex only for setting a flag, a lock that no one holds for long.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace halyard::audio {

class SyncDispatcher {
public:
    // Returns how long the thread may sleep before the next look, or
    // nanoseconds::max() to sleep until woken.
    using Work = std::function<std::chrono::nanoseconds()>;

    SyncDispatcher() = default;
    ~SyncDispatcher();
    SyncDispatcher(const SyncDispatcher&) = delete;
    SyncDispatcher& operator=(const SyncDispatcher&) = delete;

    void start(Work work);
    void stop();  // joins the thread; not from the thread itself
    void wake();
    bool onDispatchThread() const { return std::this_thread::get_id() == threadId_.load(); }
    // True on the callback thread of any dispatcher (of this or an earlier
    // library session): such a thread must not wait for a dispatcher to stop.
    static bool onAnyDispatchThread();

private:
    void run();

    Work work_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    bool quit_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
};

}  // namespace halyard::audio
