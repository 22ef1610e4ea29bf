// Ends of tracks reported from another thread, hundreds of times, while the
// main thread steps, clears and replaces the playlist: every end of the
// stream that plays advances exactly once, every other end is dropped, and
// nothing races or deadlocks (run under ThreadSanitizer).
#include "core/QMPlayer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "tests/support/FakeAudioLibrary.h"

namespace {

namespace fake = halyard::fake;

// The main thread's work queue. Each item remembers which stream and sync
// fired it, so the test can say what its work should do.
struct Posted {
    HSTREAM channel;
    HSYNC sync;
    std::function<void()> work;
};

class MainQueue {
public:
    // Called on the firing thread inside the end callback, or on the main
    // thread by the player itself for a stream that ended before its end
    // sync was set (`playerStream` names it then).
    void post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (fake::firingChannel() != 0) {
            items_.push_back(Posted{fake::firingChannel(), fake::firingSync(), std::move(work)});
        } else {
            const HSTREAM h = playerStream();
            items_.push_back(Posted{h, fake::lastEndSync(h), std::move(work)});
            ++postedByPlayer;
        }
    }
    std::function<HSTREAM()> playerStream;
    int postedByPlayer = 0;  // main thread
    bool pop(Posted& out) {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<Posted> items_;
};

std::unique_ptr<QMPlaylist> playlistOf(int entries, int generation) {
    auto playlist = std::make_unique<QMPlaylist>();
    for (int i = 0; i < entries; ++i) {
        playlist->addEntry("/m/g" + std::to_string(generation) + "_" + std::to_string(i) + ".mp3");
    }
    return playlist;
}

TEST(PlayerThreads, EveryEndOfThePlayingStreamAdvancesOnceAndStaleEndsAreDropped) {
    fake::reset();
    MainQueue queue;
    QMPlayer player([&queue](std::function<void()> work) { queue.post(std::move(work)); });
    queue.playerStream = [&player] { return player.stream ? player.stream->handle : 0; };
    player.setPlaylist(playlistOf(3, 0));
    ASSERT_NE(player.stream, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> fired{0};
    // Stands in for the library's callback thread: ends whatever stream was
    // created last, with its end sync when it has one (else before the
    // player set it: the player then posts the advance itself).
    std::thread ender([&] {
        pthread_setname_np(pthread_self(), "test-ender");
        while (!stop.load(std::memory_order_relaxed)) {
            if (fake::fireEnd(fake::lastCreated()) > 0) fired.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::microseconds(30));
        }
    });

    std::mt19937 random(7);
    int advances = 0, dropped = 0, generation = 1;
    auto handleOne = [&](Posted& item) {
        const HSTREAM before = player.stream ? player.stream->handle : 0;
        const HSYNC beforeSync = fake::lastEndSync(before);
        const std::int64_t count = player.playlist->count();
        const std::int32_t index = player.playlist->currentIndex;
        const bool live = item.channel == before && item.sync == beforeSync && before != 0;
        item.work();
        const HSTREAM after = player.stream ? player.stream->handle : 0;
        const bool changed = after != before || fake::lastEndSync(after) != beforeSync;
        EXPECT_EQ(changed, live) << "channel " << item.channel << " sync " << item.sync;
        if (live && count > 0) {
            EXPECT_EQ(player.playlist->currentIndex, (index + 1) % count);  // one step, no skip
        }
        live ? ++advances : ++dropped;
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (advances < 400 && std::chrono::steady_clock::now() < deadline) {
        // The queue is not always drained before the next click, so that
        // clicks land between an end and its advance.
        Posted item;
        if (random() % 2 == 0) {
            while (queue.pop(item)) handleOne(item);
        }
        switch (random() % 12) {
            case 0:
                player.next();
                break;
            case 1:
                player.previous();
                break;
            case 2:
                player.clearPlaylist();
                break;
            case 3:
                player.setPlaylist(playlistOf(1 + static_cast<int>(random() % 4), generation++));
                break;
            case 4:
                player.pause();
                break;
            case 5:
                player.play();
                break;
            case 6:
                (void)player.takeSongChanged();
                break;
            default:
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                break;
        }
    }
    stop = true;
    ender.join();
    Posted item;
    while (queue.pop(item)) handleOne(item);

    EXPECT_GE(advances, 400) << "fired " << fired.load() << ", dropped " << dropped << ", posted by the player "
                             << queue.postedByPlayer;
    // Every end was posted exactly once, by its sync or by the player.
    EXPECT_EQ(advances + dropped, fired.load() + queue.postedByPlayer);
}

}  // namespace
