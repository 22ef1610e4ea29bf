// A real Icecast 2 station killed under a playing stream and started again
// 2 s later on the same port: what the library played is recorded from
// the PulseAudio null sink's monitor. The sound must be back within 3 s of
// the server's return, and neither the end of the old connection's sound
// nor the start of the new one's may step further from one sample to the
// next than the music itself does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio_api/audio_library.h"
#include "tests/audio/output/recording.h"
#include "tests/support/eventually.h"
#include "tests/support/icecast_server.h"

namespace halyard::test {
namespace {

// Recordings hold only what this process plays.
::testing::Environment* const kSink = ::testing::AddGlobalTestEnvironment(new test::PrivateSinkEnvironment);

using Clock = std::chrono::steady_clock;
constexpr std::size_t kRate = 44100;
constexpr std::size_t kWindow = kRate / 50;  // 20 ms

// The reconnect sync's calls: drops (data 1) and returns (data 0).
struct Reconnects {
    std::atomic<int> drops{0};
    std::atomic<int> returns{0};
    static void proc(HSYNC, DWORD, DWORD data, void* user) {
        auto* self = static_cast<Reconnects*>(user);
        (data != 0 ? self->drops : self->returns).fetch_add(1);
    }
};

double rms(const std::vector<float>& stereo, std::size_t frame, std::size_t frames) {
    double sum = 0;
    const std::size_t end = std::min(stereo.size() / 2, frame + frames);
    for (std::size_t i = 2 * frame; i < 2 * end; ++i) sum += stereo[i] * stereo[i];
    return end > frame ? std::sqrt(sum / (2.0 * static_cast<double>(end - frame))) : 0.0;
}

// The first 20 ms window from `from` on whose level is (`loud`) above or
// (not `loud`) below `level`; its first frame, or the end.
std::size_t firstWindow(const std::vector<float>& stereo, std::size_t from, bool loud, double level) {
    for (std::size_t f = from; f + kWindow <= stereo.size() / 2; f += kWindow)
        if ((rms(stereo, f, kWindow) > level) == loud) return f;
    return stereo.size() / 2;
}

// The largest step between neighbouring samples of either side in frames
// [from, to).
float peakStep(const std::vector<float>& stereo, std::size_t from, std::size_t to) {
    float peak = 0.0f;
    to = std::min(to, stereo.size() / 2);
    for (std::size_t i = 2 * std::max<std::size_t>(from, 1); i < 2 * to; ++i)
        peak = std::max(peak, std::fabs(stereo[i] - stereo[i - 2]));
    return peak;
}

TEST(StationRestart, SoundIsBackWithinThreeSecondsOfTheServersReturnWithoutAClick) {
    IcecastServer icecast;
    ASSERT_TRUE(icecast.ready()) << icecast.reason();
    ScopedEnv output("HALYARD_AUDIO_OUTPUT", "pulse");
    ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr)) << HALYARD_OutputError();
    ASSERT_TRUE(BASS_SetConfig(HALYARD_CONFIG_RECONNECT, 30000));
    Recorder recorder;
    ASSERT_TRUE(recorder.start());
    HSTREAM h = BASS_StreamCreateURL(icecast.url().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    Reconnects reconnects;
    BASS_ChannelSetSync(h, HALYARD_SYNC_RECONNECT, 0, &Reconnects::proc, &reconnects);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    // Three seconds of the station heard.
    ASSERT_TRUE(eventually([&] { return BASS_ChannelGetPosition(h, BASS_POS_BYTE) > 3 * kRate * 8; },
                           std::chrono::seconds(20)));
    const std::size_t killedAt = recorder.framesSoFar();
    const double positionAtKill = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE));
    const auto killed = Clock::now();
    icecast.stop(IcecastServer::Stop::Kill);
    EXPECT_TRUE(eventually([&] { return reconnects.drops.load() == 1; }, std::chrono::seconds(5)));
    EXPECT_TRUE(HALYARD_ChannelIsReconnecting(h));
    std::this_thread::sleep_until(killed + std::chrono::seconds(2));  // the server is away this long
    const std::size_t returnedAt = recorder.framesSoFar();
    ASSERT_TRUE(icecast.start()) << icecast.reason();
    ASSERT_TRUE(eventually([&] { return reconnects.returns.load() == 1; }, std::chrono::seconds(15)));
    // Some seconds of the new connection, then the recording.
    const std::size_t backAtCall = recorder.framesSoFar();
    ASSERT_TRUE(eventually([&] { return recorder.framesSoFar() > backAtCall + 3 * kRate; }, std::chrono::seconds(10)));
    const double positionAfter = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE));
    EXPECT_EQ(HALYARD_ChannelGetFailure(h), HALYARD_FAILURE_NONE);
    const std::vector<float> heard = recorder.stop();
    BASS_StreamFree(h);
    BASS_Free();

    // The music's level in the second before the kill.
    ASSERT_GT(killedAt, 3 * kRate);
    const double level = rms(heard, killedAt - kRate, kRate);
    ASSERT_GT(level, 0.02);
    // The old connection's sound ends (what the ring held plays out), then
    // silence until the new one's.
    const std::size_t gap = firstWindow(heard, killedAt, false, level / 100);
    ASSERT_LT(gap, returnedAt) << "the old sound still played at the server's return";
    const std::size_t back = firstWindow(heard, returnedAt, true, level / 100);
    ASSERT_LT(back, heard.size() / 2) << "no sound after the server's return";
    const double backAfter = static_cast<double>(back - returnedAt) / kRate;
    RecordProperty("sound_back_after_return_ms", static_cast<int>(backAfter * 1000));
    std::printf("sound back %.2f s after the server's return (gap from %.2f s after the kill)\n", backAfter,
                static_cast<double>(gap - killedAt) / kRate);
    EXPECT_LE(backAfter, 3.0);
    // No click at either seam (within the 20 ms window that found each)
    // louder than the music around it: its own largest step in the two
    // seconds before the kill and the two after the return.
    const std::size_t w = kWindow;
    const float musicStep = std::max(peakStep(heard, killedAt - 2 * kRate, killedAt),
                                     peakStep(heard, back + 5 * w, back + 5 * w + 2 * kRate));
    const float outStep = peakStep(heard, gap - w, gap + w);
    const float inStep = peakStep(heard, back - w, back + w);
    std::printf("peak steps: music %.4f, sound's end %.4f, sound's return %.4f\n", musicStep, outStep, inStep);
    EXPECT_LE(outStep, musicStep);
    EXPECT_LE(inStep, musicStep);
    // The same stream went on: its position ran on from where it stood.
    EXPECT_GT(positionAfter, positionAtKill + 2.0);
}

}  // namespace
}  // namespace halyard::test
