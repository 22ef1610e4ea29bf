// Ends of tracks reported from another thread, hundreds of times, while the
// main thread steps, clears and replaces the playlist: every end of the
// stream that plays advances exactly once, every other end is dropped, and
// nothing races or deadlocks (run under ThreadSanitizer). The same with the
// last seconds of each track reported too, so that ends hand off to queued
// streams while the user acts.
#include "player/QMPlayer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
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
    HSTREAM channel;  // 0: posted by the player itself on the main thread
    HSYNC sync;
    std::function<void()> work;
    bool end = false;  // fired by an end sync (else a near-end)
};

class MainQueue {
public:
    void post(std::function<void()> work) {
        // Called on the firing thread inside the end callback.
        std::lock_guard lock(mutex_);
        const HSTREAM channel = fake::firingChannel();
        const HSYNC sync = fake::firingSync();
        items_.push_back(Posted{channel, sync, std::move(work), fake::firingType() == BASS_SYNC_END});
    }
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

// One of the user's clicks, chosen by `pick`: step, clear, replace the
// playlist, pause, play; any other pick waits a moment.
void userClicks(QMPlayer& player, unsigned pick, std::mt19937& random, int& generation) {
    switch (pick) {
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
        default:
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            break;
    }
}

TEST(PlayerThreads, EveryEndOfThePlayingStreamAdvancesOnceAndStaleEndsAreDropped) {
    fake::reset();
    MainQueue queue;
    QMPlayer player([&queue](std::function<void()> work) { queue.post(std::move(work)); });
    player.setPlaylist(playlistOf(3, 0));
    ASSERT_NE(player.stream, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> fired{0};
    // Stands in for the library's callback thread: ends whatever stream was
    // created last, as soon as it has an end sync.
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
        const auto pick = static_cast<unsigned>(random() % 12);
        if (pick == 6)
            (void)player.takeSongChanged();
        else
            userClicks(player, pick, random, generation);
    }
    stop = true;
    ender.join();
    Posted item;
    while (queue.pop(item)) handleOne(item);

    EXPECT_GE(advances, 400) << "fired " << fired.load() << ", dropped " << dropped;
    EXPECT_EQ(advances + dropped, fired.load());  // every end was posted exactly once
}

// Stands in for the library's callback thread and its hand-offs: for every
// stream that plays, reports its last seconds or its end (which starts the
// stream queued behind it), at random, while the main thread steps, clears,
// replaces, pauses and plays. Every end of the player's stream advances one
// step (to the queued stream or by opening the entry), every other report
// changes no stream, a queued stream never plays alongside the one before
// it, and no stream is left behind.
TEST(PlayerThreads, EndsRacingTheUserWithQueuedStreamsAdvanceOnceEach) {
    fake::reset();
    MainQueue queue;
    QMPlayer player([&queue](std::function<void()> work) { queue.post(std::move(work)); });
    player.setPlaylist(playlistOf(3, 0));
    const HSTREAM lowest = player.stream->handle;

    std::atomic<bool> stop{false};
    std::atomic<int> ends{0};
    std::atomic<int> nearEnds{0};
    std::thread library([&] {
        pthread_setname_np(pthread_self(), "test-library");
        std::mt19937 random(5);
        while (!stop.load(std::memory_order_relaxed)) {
            // The player keeps two streams at most: the latest few.
            const HSTREAM last = fake::lastCreated();
            for (HSTREAM h = std::max<HSTREAM>(lowest, last - 8); h <= last; ++h) {
                if (BASS_ChannelIsActive(h) != BASS_ACTIVE_PLAYING) continue;
                if (random() % 2 == 0) {
                    nearEnds.fetch_add(fake::fireNearEnd(h), std::memory_order_relaxed);
                } else {
                    ends.fetch_add(fake::fireEnd(h), std::memory_order_relaxed);
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(40));
        }
    });

    auto checkNotBoth = [&] {
        const QMStream* q = player.queuedStream();
        if (q != nullptr && player.stream && BASS_ChannelIsActive(q->handle) == BASS_ACTIVE_PLAYING) {
            EXPECT_EQ(BASS_ChannelIsActive(player.stream->handle), BASS_ACTIVE_STOPPED) << "two tracks at once";
        }
    };

    std::mt19937 random(9);
    int advances = 0, stale = 0, nearEndsRun = 0, generation = 1;
    auto handleOne = [&](Posted& item) {
        const HSTREAM before = player.stream ? player.stream->handle : 0;
        const HSYNC beforeSync = fake::lastEndSync(before);
        const std::int64_t count = player.playlist->count();
        const std::int32_t index = player.playlist->currentIndex;
        const bool live = item.end && item.channel == before && item.sync == beforeSync && before != 0;
        item.work();
        const HSTREAM after = player.stream ? player.stream->handle : 0;
        const bool changed = after != before || fake::lastEndSync(after) != beforeSync;
        if (!item.end) {
            EXPECT_EQ(after, before) << "a near-end or a refresh changed the stream";
            if (item.channel != 0) ++nearEndsRun;
            return;
        }
        EXPECT_EQ(changed, live) << "channel " << item.channel << " sync " << item.sync;
        if (live && count > 0) {
            EXPECT_EQ(player.playlist->currentIndex, (index + 1) % count);  // one step, no skip
        }
        live ? ++advances : ++stale;
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int step = 0; advances < 300 && std::chrono::steady_clock::now() < deadline; ++step) {
        Posted item;
        if (random() % 2 == 0) {
            while (queue.pop(item)) handleOne(item);
        }
        if (step % 64 == 0) fake::clearCalls();  // the record of calls would only grow
        checkNotBoth();
        const auto pick = static_cast<unsigned>(random() % 14);
        if (pick == 6)
            player.seek(0.5);
        else
            userClicks(player, pick, random, generation);
        checkNotBoth();
    }
    stop = true;
    library.join();
    Posted item;
    while (queue.pop(item)) handleOne(item);

    EXPECT_GE(advances, 300) << "stale " << stale;
    EXPECT_EQ(advances + stale, ends.load());       // every end was posted once
    EXPECT_EQ(nearEndsRun, nearEnds.load());        // and so was every near-end
    // Nothing left behind: the stream, and the one queued behind it.
    int alive = 0;
    for (HSTREAM h = lowest; h <= fake::lastCreated(); ++h) alive += fake::exists(h) ? 1 : 0;
    EXPECT_LE(alive, 2);
}

}  // namespace
