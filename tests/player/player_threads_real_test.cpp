// Tracks of a twentieth of a second played through the real audio library
// into the untimed null output end hundreds of times while the main thread
// steps, clears and replaces the playlist: no race (ThreadSanitizer), no
// deadlock, each advance exactly one step, and playback never stalls.
#include "player/QMPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/main_queue.h"

namespace {

using namespace halyard::test;

TEST(PlayerThreadsReal, ShortTracksEndingWhileTheUserClicksAdvanceOneStepAtATime) {
    ::setenv("HALYARD_AUDIO_OUTPUT", "null-untimed", 1);
    std::vector<std::string> tracks;
    for (int i = 0; i < 3; ++i) {
        tracks.push_back(scratchPath("tiny" + std::to_string(i) + ".wav"));
        ASSERT_TRUE(makeTone(tracks.back(), 0.05, 500.0 + 100.0 * i));
    }
    auto playlistOf = [&](std::size_t n) {
        auto playlist = std::make_unique<QMPlaylist>();
        for (std::size_t i = 0; i < n; ++i) playlist->addEntry(tracks[i % tracks.size()]);
        return playlist;
    };

    MainQueue queue;
    QMPlayer player([&queue](std::function<void()> work) { queue.post(std::move(work)); });
    player.setPlaylist(playlistOf(3));

    // Runs one posted item; an advance it makes is one step forward.
    int advances = 0;
    auto runPosted = [&](std::chrono::microseconds wait) {
        std::function<void()> work;
        if (!queue.takeOne(work, wait)) return false;
        const HSTREAM before = player.stream ? player.stream->handle : 0;
        const std::int64_t count = player.playlist->count();
        const std::int32_t index = player.playlist->currentIndex;
        work();
        const HSTREAM after = player.stream ? player.stream->handle : 0;
        if (after != before) {
            ++advances;
            EXPECT_GT(count, 0);
            if (count > 0) {
                EXPECT_EQ(player.playlist->currentIndex, (index + 1) % count);
            }
        }
        return true;
    };

    std::mt19937 random(11);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int clicks = 0;
    while (advances < 300 && std::chrono::steady_clock::now() < deadline) {
        while (runPosted(std::chrono::microseconds(0))) {
        }
        switch (random() % 10) {
            case 0:
                player.next();
                ++clicks;
                break;
            case 1:
                player.previous();
                ++clicks;
                break;
            case 2:
                player.clearPlaylist();
                player.playlist->addEntry(tracks[0]);  // something to go on with
                ++clicks;
                break;
            case 3:
                player.setPlaylist(playlistOf(1 + random() % 4));
                ++clicks;
                break;
            default:
                runPosted(std::chrono::milliseconds(2));
                break;
        }
    }
    // Hundreds on an idle machine; a loaded one (sanitizers, parallel tests)
    // may reach fewer before the deadline, which is no fault.
    EXPECT_GE(advances, 50) << "after " << clicks << " clicks";

    // Left alone, the player keeps going by itself: no end was lost.
    const int before = advances;
    const auto quietDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (advances < before + 20 && std::chrono::steady_clock::now() < quietDeadline) {
        runPosted(std::chrono::milliseconds(10));
    }
    EXPECT_GE(advances, before + 20);
}

}  // namespace
