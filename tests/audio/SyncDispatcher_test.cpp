// Concurrency of the callback thread with the rest of the library:
// channels freed and created from callbacks and from the main thread while
// the output runs. Run under ThreadSanitizer as well (label threads).
#include "audio_api/audio_library.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace halyard::test;
using Clock = std::chrono::steady_clock;

namespace {

struct Stress {
    std::string file;
    std::mutex m;
    std::set<DWORD> freedByMain;  // freed outside callbacks
    std::set<DWORD> handles;      // every handle ever made
    std::atomic<int> lateCallbacks{0};
    std::atomic<int> endCallbacks{0};
    std::atomic<int> chainBudget{0};
    std::atomic<int> duplicateHandles{0};

    void remember(DWORD h) {
        if (h == 0) return;
        std::lock_guard<std::mutex> lock(m);
        if (!handles.insert(h).second) duplicateHandles.fetch_add(1);
    }

    // End callback: frees its own channel and starts a new one, while the
    // budget lasts.
    static void onEnd(HSYNC, DWORD channel, DWORD, void* user) {
        auto* self = static_cast<Stress*>(user);
        {
            std::lock_guard<std::mutex> lock(self->m);
            if (self->freedByMain.count(channel) != 0) self->lateCallbacks.fetch_add(1);
        }
        self->endCallbacks.fetch_add(1);
        BASS_StreamFree(channel);
        if (self->chainBudget.fetch_sub(1) > 0) self->start();
    }
    static void onSlide(HSYNC, DWORD channel, DWORD, void* user) {
        auto* self = static_cast<Stress*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        if (self->freedByMain.count(channel) != 0) self->lateCallbacks.fetch_add(1);
    }

    DWORD start() {
        HSTREAM h = BASS_StreamCreateFile(0, file.c_str(), 0, 0, BASS_ASYNCFILE);
        remember(h);
        if (h == 0) return 0;
        BASS_ChannelSetSync(h, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &Stress::onEnd, this);
        BASS_ChannelSetSync(h, BASS_SYNC_SLIDE, 0, &Stress::onSlide, this);
        BASS_ChannelPlay(h, 0);
        return h;
    }
};

TEST(SyncDispatcherTest, FreesAndCreatesFromCallbacksAndMainThreadWhileTheOutputRuns) {
    for (const char* output : {"null-untimed", "null"}) {
        SCOPED_TRACE(output);
        Stress stress;
        stress.file = scratchPath("stress.wav");
        ASSERT_TRUE(makeTone(stress.file, 0.05));
        setenv("HALYARD_AUDIO_OUTPUT", output, 1);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        stress.chainBudget = 150;
        for (int i = 0; i < 4; ++i) stress.start();

        const auto deadline = Clock::now() + std::chrono::seconds(5);
        float bins[512];
        for (int i = 0; i < 300 && Clock::now() < deadline; ++i) {
            DWORD h = stress.start();
            if (h == 0) continue;
            switch (i % 5) {
                case 0:
                    break;  // freed at once
                case 1:
                    BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.0f, 5);
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    break;
                case 2:
                    BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 0.01), BASS_POS_BYTE);
                    BASS_ChannelGetData(h, bins, BASS_DATA_FFT1024);
                    break;
                case 3:
                    BASS_ChannelPause(h);
                    BASS_ChannelGetPosition(h, BASS_POS_BYTE);
                    BASS_ChannelPlay(h, 0);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    break;
                case 4:
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // may end first
                    break;
            }
            if (BASS_StreamFree(h)) {
                std::lock_guard<std::mutex> lock(stress.m);
                stress.freedByMain.insert(h);
            }
        }
        // Let the callback chains finish.
        while (stress.chainBudget.load() > 0 && Clock::now() < deadline + std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(BASS_Free());
        EXPECT_EQ(stress.lateCallbacks.load(), 0);
        EXPECT_EQ(stress.duplicateHandles.load(), 0);
        EXPECT_GT(stress.endCallbacks.load(), 0);
    }
}

}  // namespace
