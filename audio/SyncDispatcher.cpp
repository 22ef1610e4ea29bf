#include "audio/SyncDispatcher.h"

#include <pthread.h>

namespace halyard::audio {
namespace {
thread_local bool t_dispatchThread = false;
}  // namespace

bool SyncDispatcher::onAnyDispatchThread() { return t_dispatchThread; }

SyncDispatcher::~SyncDispatcher() { stop(); }

void SyncDispatcher::start(Work work) {
    work_ = std::move(work);
    quit_ = false;
    thread_ = std::thread([this] { run(); });
}

void SyncDispatcher::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SyncDispatcher::wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    cv_.notify_one();
}

void SyncDispatcher::run() {
    pthread_setname_np(pthread_self(), "halyard-sync");
    t_dispatchThread = true;
    threadId_.store(std::this_thread::get_id());
    std::chrono::nanoseconds wait = std::chrono::nanoseconds::max();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            auto ready = [this] { return woken_ || quit_; };
            if (wait == std::chrono::nanoseconds::max())
                cv_.wait(lock, ready);
            else
                cv_.wait_for(lock, wait, ready);
            if (quit_) return;
            woken_ = false;
        }
        wait = work_();
    }
}

}  // namespace halyard::audio
