// Channel behaviour seen through the WAV sink, whose content is exactly what
// was played: end and slide syncs, volume, pan and slides, pause and resume,
// seeking and positions, freeing from callbacks.
#include "audio_api/audio_library.h"
#include "tests/support/eventually.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace halyard::test;

namespace {

constexpr std::uint64_t kWavHeader = 58;

std::uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Counts sync calls and remembers what the callback saw.
struct SyncLog {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    DWORD activeInCallback = 99;
    std::uint64_t wavBytesInCallback = 0;
    std::string wav;
    bool freeInCallback = false;
    BOOL freeResult = 0;
    bool pauseInCallback = false;

    static void proc(HSYNC, DWORD channel, DWORD, void* user) {
        auto* self = static_cast<SyncLog*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        ++self->calls;
        self->activeInCallback = BASS_ChannelIsActive(channel);
        if (!self->wav.empty()) self->wavBytesInCallback = fileSize(self->wav);
        if (self->pauseInCallback) BASS_ChannelPause(channel);
        if (self->freeInCallback) self->freeResult = BASS_StreamFree(channel);
        self->cv.notify_all();
    }
    bool waitFor(int n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, timeout, [&] { return calls >= n; });
    }
    int count() {
        std::lock_guard<std::mutex> lock(m);
        return calls;
    }
};

struct WavSession {
    explicit WavSession(const std::string& name) : wav(scratchPath(name)) {
        setenv("HALYARD_AUDIO_OUTPUT", ("wav:" + wav).c_str(), 1);
        ok = BASS_Init(-1, 44100, 0, nullptr, nullptr) != 0;
    }
    ~WavSession() { finish(); }
    std::vector<float> finish() {
        if (ok) BASS_Free();
        ok = false;
        // An empty sink is not handed to decodeWithFfmpeg, whose copy of no
        // samples passes a null pointer to memcpy.
        if (fileSize(wav) <= kWavHeader) return {};
        return decodeWithFfmpeg(wav, 44100, 2);
    }
    std::string wav;
    bool ok = false;
};

// A generated tone, made once per name.
std::string tone(const std::string& name, double seconds) {
    const std::string path = scratchPath(name);
    if (fileSize(path) == 0) {
        EXPECT_TRUE(makeTone(path, seconds, 440.0));
    }
    return path;
}

std::size_t mismatchesFrom(const std::vector<float>& want, std::size_t wantStart, const std::vector<float>& got,
                           std::size_t count) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (wantStart + i >= want.size() || i >= got.size() || want[wantStart + i] != got[i]) ++bad;
    }
    return bad;
}

TEST(ChannelTest, EndSyncFiresOnceWhenTheLastSampleHasBeenPlayed) {
    const std::string path = tone("end.flac", 0.5);
    const std::vector<float> reference = decodeWithFfmpeg(path);
    for (DWORD type : {BASS_SYNC_END, BASS_SYNC_END | BASS_SYNC_ONETIME}) {
        SCOPED_TRACE(type);
        WavSession session("end" + std::to_string(type) + ".wav");
        ASSERT_TRUE(session.ok);
        HSTREAM h = BASS_FLAC_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
        ASSERT_NE(h, 0u);
        SyncLog log;
        log.wav = session.wav;
        ASSERT_NE(BASS_ChannelSetSync(h, type, 0, &SyncLog::proc, &log), 0u);
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);  // new streams wait for play
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        ASSERT_TRUE(log.waitFor(1));
        EXPECT_EQ(log.activeInCallback, BASS_ACTIVE_STOPPED);
        // Every sample was in the file when the sync ran.
        EXPECT_GE(log.wavBytesInCallback, kWavHeader + reference.size() * sizeof(float));
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), reference.size() * sizeof(float));
        EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), reference.size() * sizeof(float));
        // Once (the timeline's tables show that it is not due again).
        EXPECT_EQ(log.count(), 1);
    }
}

TEST(ChannelTest, AnEndedStreamRewoundToZeroPlaysFromTheStart) {
    const std::string path = tone("again.wav", 0.3);
    const std::vector<float> reference = decodeWithFfmpeg(path);
    WavSession session("again-out.wav");
    ASSERT_TRUE(session.ok);
    HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u);
    SyncLog log;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &SyncLog::proc, &log), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(log.waitFor(1));
    ASSERT_TRUE(BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(log.waitFor(2));
    const std::vector<float> played = session.finish();
    // Twice the tone, the second run right after the first: the untimed
    // output writes no silence after an end.
    const std::size_t frames = reference.size() / 2;
    const std::size_t firstRun = frames;
    ASSERT_EQ(played.size(), (firstRun + frames) * 2);
    EXPECT_EQ(mismatchesFrom(reference, 0, played, reference.size()), 0u);
    EXPECT_EQ(mismatchesFrom(reference, 0, std::vector<float>(played.begin() + static_cast<long>(firstRun * 2), played.end()),
                             reference.size()),
              0u);
}

TEST(ChannelTest, VolumeAndPanScaleEachSide) {
    const std::string path = tone("pan.flac", 0.3);
    const std::vector<float> reference = decodeWithFfmpeg(path);
    struct PanCase {
        float volume, pan, left, right;
    };
    const std::vector<PanCase> cases = {
        {1.0f, -1.0f, 1.0f, 0.0f}, {1.0f, -0.5f, 1.0f, 0.5f}, {1.0f, 0.25f, 0.75f, 1.0f},
        {1.0f, 1.0f, 0.0f, 1.0f},  {0.5f, 0.0f, 0.5f, 0.5f},  {0.0f, 0.0f, 0.0f, 0.0f},
        {0.5f, -0.5f, 0.5f, 0.25f},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
        WavSession session("pan" + std::to_string(index++) + ".wav");
        ASSERT_TRUE(session.ok);
        HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, c.volume));
        ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_PAN, c.pan));
        float v = -1, p = -2;
        EXPECT_TRUE(BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &v));
        EXPECT_TRUE(BASS_ChannelGetAttribute(h, BASS_ATTRIB_PAN, &p));
        EXPECT_EQ(v, c.volume);
        EXPECT_EQ(p, c.pan);
        SyncLog log;
        BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &SyncLog::proc, &log);
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        ASSERT_TRUE(log.waitFor(1));
        const std::vector<float> played = session.finish();
        ASSERT_GE(played.size(), reference.size());
        double worst = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            const float gain = (i % 2 == 0) ? c.left : c.right;
            worst = std::max(worst, static_cast<double>(std::fabs(played[i] - reference[i] * gain)));
        }
        EXPECT_LT(worst, 1e-6);
    }
}

// A slide set before play starts with the first frame played, so the gain
// of each frame in the file is known.
TEST(ChannelTest, VolumeSlideRampsOverPlayedTimeAndFiresItsSync) {
    const std::string path = tone("slide.wav", 1.0);
    const std::vector<float> reference = decodeWithFfmpeg(path);
    WavSession session("slide-out.wav");
    ASSERT_TRUE(session.ok);
    HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u);
    SyncLog slide, end;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_SLIDE, 0, &SyncLog::proc, &slide), 0u);
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &SyncLog::proc, &end), 0u);
    ASSERT_TRUE(BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.0f, 300));
    EXPECT_TRUE(BASS_ChannelIsSliding(h, BASS_ATTRIB_VOL));
    // Not playing: the slide waits (nothing of it is due before it is heard:
    // the timeline's tables).
    float v = -1;
    EXPECT_TRUE(BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &v));
    EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(slide.count(), 0);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(slide.waitFor(1));
    EXPECT_FALSE(BASS_ChannelIsSliding(h, BASS_ATTRIB_VOL));
    EXPECT_TRUE(BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &v));
    EXPECT_EQ(v, 0.0f);
    ASSERT_TRUE(end.waitFor(1));
    EXPECT_EQ(slide.count(), 1);
    const std::vector<float> played = session.finish();
    ASSERT_GE(played.size(), reference.size());
    const double rampFrames = 0.3 * 44100;
    for (std::size_t frame = 0; frame < reference.size() / 2; ++frame) {
        const double gain = std::max(0.0, 1.0 - static_cast<double>(frame + 1) / rampFrames);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const std::size_t i = frame * 2 + ch;
            ASSERT_NEAR(played[i], reference[i] * gain, 1e-4) << "frame " << frame;
        }
    }
}

// A slide runs on the output's clock: one set on a paused channel while
// another plays on is over when the channel resumes, and ends then, with its
// sync, at the volume it slid to.
TEST(ChannelTest, ASlideThatEndedWhilePausedEndsOnResume) {
    const std::string path = tone("slide-paused.flac", 3.0);
    setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    HSTREAM other = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(other, 0u);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(other, 0));
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(eventually([&] { return BASS_ChannelGetPosition(h, BASS_POS_BYTE) > 0; }));
    ASSERT_TRUE(BASS_ChannelPause(h));
    SyncLog slide;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_SLIDE, 0, &SyncLog::proc, &slide), 0u);
    ASSERT_TRUE(BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.5f, 20));
    // The other plays on past where the slide would have ended.
    const QWORD from = BASS_ChannelGetPosition(other, BASS_POS_BYTE);
    ASSERT_TRUE(eventually([&] {
        return BASS_ChannelGetPosition(other, BASS_POS_BYTE) > from + BASS_ChannelSeconds2Bytes(other, 0.1);
    }));
    EXPECT_EQ(slide.count(), 0);  // never heard yet
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    EXPECT_TRUE(slide.waitFor(1));
    EXPECT_FALSE(BASS_ChannelIsSliding(h, BASS_ATTRIB_VOL));
    float v = -1;
    EXPECT_TRUE(BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &v));
    EXPECT_EQ(v, 0.5f);
    EXPECT_TRUE(BASS_Free());
}

TEST(ChannelTest, SettingTheVolumeEndsASlideWithoutItsSync) {
    const std::string path = tone("cancel.wav", 0.5);
    const std::vector<float> reference = decodeWithFfmpeg(path);
    WavSession session("cancel-out.wav");
    ASSERT_TRUE(session.ok);
    HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u);
    SyncLog slide, end;
    BASS_ChannelSetSync(h, BASS_SYNC_SLIDE, 0, &SyncLog::proc, &slide);
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &SyncLog::proc, &end);
    ASSERT_TRUE(BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.0f, 2000));
    ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f));
    EXPECT_FALSE(BASS_ChannelIsSliding(h, BASS_ATTRIB_VOL));
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(end.waitFor(1));
    EXPECT_EQ(slide.count(), 0);  // and never (the timeline's tables)
    const std::vector<float> played = session.finish();
    ASSERT_GE(played.size(), reference.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) bad += played[i] != reference[i] * 0.5f;
    EXPECT_EQ(bad, 0u);
}

// The pause-at-fade-end pattern: a slide to 0 whose sync pauses the channel.
// Whatever the output, the channel stands still where the fade reached
// silence, and a resume goes on from there.
TEST(ChannelTest, APauseAfterAFadeStandsWhereTheSoundStopped) {
    const std::string path = tone("pause-null.flac", 2.0);
    for (const char* output : {"null", "null-untimed"}) {
        SCOPED_TRACE(output);
        setenv("HALYARD_AUDIO_OUTPUT", output, 1);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
        ASSERT_NE(h, 0u);
        SyncLog slide;
        slide.pauseInCallback = true;
        BASS_ChannelSetSync(h, BASS_SYNC_SLIDE, 0, &SyncLog::proc, &slide);
        ASSERT_TRUE(BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.0f, 100));
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        ASSERT_TRUE(slide.waitFor(1));
        // Once what the output held beyond the pause is given back, the
        // channel stands where the fade reached silence.
        EXPECT_TRUE(eventually([&] { return BASS_ChannelGetPosition(h, BASS_POS_BYTE) == 4409u * 8; }))
            << BASS_ChannelGetPosition(h, BASS_POS_BYTE);
        ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 1.0f));
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        EXPECT_TRUE(eventually([&] { return BASS_ChannelGetPosition(h, BASS_POS_BYTE) > 4409u * 8; }));
        EXPECT_TRUE(BASS_Free());
    }
}

TEST(ChannelTest, PauseFromTheSlideSyncAndResumeWhereItStopped) {
    const std::string path = tone("pause.flac", 2.0);
    const std::vector<float> reference = decodeWithFfmpeg(path);
    WavSession session("pause-out.wav");
    ASSERT_TRUE(session.ok);
    HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u);
    SyncLog slide, end;
    slide.pauseInCallback = true;
    BASS_ChannelSetSync(h, BASS_SYNC_SLIDE, 0, &SyncLog::proc, &slide);
    BASS_ChannelSetSync(h, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &SyncLog::proc, &end);
    ASSERT_TRUE(BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.0f, 100));
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(slide.waitFor(1));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PAUSED);
    // A block rendered while the pause was on its way may still be going
    // out; once it is given back, the position holds still where the sound
    // stopped.
    EXPECT_TRUE(eventually([&] { return BASS_ChannelGetPosition(h, BASS_POS_BYTE) == 4409u * 8; }))
        << BASS_ChannelGetPosition(h, BASS_POS_BYTE);
    // (That it then holds still, the timeline's tables show.)
    const QWORD pausedAt = BASS_ChannelGetPosition(h, BASS_POS_BYTE);
    // The sink holds the fade and whatever silence was played at volume 0
    // until the pause came; the channel stands where the fade reached 0
    // (frame 4409 of the 4410 of 100 ms is the first at volume 0), and
    // takes the silent rest back.
    const std::uint64_t sinkAtPause = fileSize(session.wav) - kWavHeader;
    EXPECT_GE(sinkAtPause, pausedAt);
    EXPECT_EQ(pausedAt, 4409u * 8) << "the pause is not where the sound stopped";
    EXPECT_EQ(BASS_ChannelPause(h), 0);  // already paused
    ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 1.0f));
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(end.waitFor(1));
    const std::vector<float> played = session.finish();
    ASSERT_GE(played.size(), reference.size());
    // After the fade, the tone goes on with the very next sample.
    const std::size_t resume = static_cast<std::size_t>(pausedAt / sizeof(float));
    const std::size_t sinkResume = static_cast<std::size_t>(sinkAtPause / sizeof(float));
    for (std::size_t i = resume; i < sinkResume; ++i) EXPECT_EQ(played[i], 0.0f);
    EXPECT_EQ(mismatchesFrom(reference, resume,
                             std::vector<float>(played.begin() + static_cast<long>(sinkResume), played.end()),
                             reference.size() - resume),
              0u);
}

TEST(ChannelTest, SeekingIsSampleExact) {
    struct SeekCase {
        const char* file;
        double seconds;
        // Samples that may differ. FFmpeg's AAC decoder fills noise-coded
        // bands from a random generator that a seek does not rewind, so one
        // frame (1024 per channel) after a seek can differ from a decode
        // from the start, depending on how much was decoded before; an
        // offset by even one frame would differ everywhere.
        std::size_t tolerated = 0;
    };
    const std::vector<SeekCase> cases = {
        {"seek.flac", 0.5}, {"seek.flac", 1.2345678}, {"seek.flac", 0.0}, {"seek.wav", 0.777}, {"seek.wv", 1.01},
        {"seek.mp3", 1.3}, {"seek.m4a", 0.9, 2048}, {"seek.ogg", 1.1}, {"seek.mp3", 0.0},
        {"seek.flac", 2.0},  // the very end: nothing left to play
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " at " << c.seconds);
        const std::string path = tone(c.file, 2.0);
        std::vector<float> reference = decodeWithFfmpeg(path);
        // Two seconds play: ffmpeg also decodes the AAC encoder's padding
        // past the end that the MP4 file gives.
        reference.resize(std::min<std::size_t>(reference.size(), 2 * 44100 * 2));
        WavSession session("seek" + std::to_string(index++) + ".wav");
        ASSERT_TRUE(session.ok);
        HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
        ASSERT_NE(h, 0u);
        const QWORD bytes = BASS_ChannelSeconds2Bytes(h, c.seconds);
        EXPECT_EQ(bytes, static_cast<QWORD>(std::floor(c.seconds * 44100)) * 8);
        ASSERT_TRUE(BASS_ChannelSetPosition(h, bytes, BASS_POS_BYTE));
        EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), bytes);
        SyncLog end;
        BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &SyncLog::proc, &end);
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        ASSERT_TRUE(end.waitFor(1));
        const std::vector<float> played = session.finish();
        const std::size_t start = static_cast<std::size_t>(bytes / sizeof(float));
        const std::size_t rest = reference.size() - start;
        ASSERT_GE(played.size(), rest);
        EXPECT_LT(played.size(), rest + 256 * 2 + 1);
        EXPECT_LE(mismatchesFrom(reference, start, played, rest), c.tolerated);
    }
}

// A source at another rate than the output's is resampled. After a seek what
// plays is what a play from the start gives from that position on, within
// what the decoder's warm-up gives back: the resampler starts where the play
// from the start had the same phase, and early enough that its filter is full
// by the target. Treble in the content makes a phase error of a fraction of a sample
// show (at 9 kHz, a twentieth of a sample at 48 kHz moves it by 0.01).
TEST(ChannelTest, SeekingInAResampledSourceMatchesAPlayFromTheStart) {
    struct ResampledCase {
        const char* file;
        int rate;
        std::vector<std::string> codecArgs;
        double worst;  // largest difference of a sample allowed
    };
    const std::vector<ResampledCase> cases = {
        // The same arithmetic on the same samples: bit for bit.
        {"seek48.flac", 48000, {"-c:a", "flac"}, 0.0},
        {"seek96.flac", 96000, {"-c:a", "flac"}, 0.0},
        {"seek22.flac", 22050, {"-c:a", "flac"}, 0.0},
        {"seek48.mp3", 48000, {"-c:a", "libmp3lame", "-b:a", "192k"}, 0.0},
        // Opus decodes at 48 kHz. Its decoder is warmed up by the seek's
        // pre-roll, which need not give back its state bit for bit.
        {"seek.opus", 48000, {"-c:a", "libopus", "-b:a", "128k"}, 1e-4},
    };
    const std::vector<double> targets = {0.5, 1.2345678, 0.0, 1.99};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = scratchPath(c.file);
        const std::string rate = std::to_string(c.rate);
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*9000*t)|0.3*sin(2*PI*660*t)+"
                                         "0.2*sin(2*PI*7000*t):s=" + rate + ":d=2.5"};
        argv.insert(argv.end(), c.codecArgs.begin(), c.codecArgs.end());
        argv.push_back(path);
        ASSERT_EQ(runProgram(argv), 0);

        std::vector<float> whole;
        {
            WavSession session("resampled-whole" + std::to_string(index++) + ".wav");
            ASSERT_TRUE(session.ok);
            HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
            ASSERT_NE(h, 0u);
            SyncLog end;
            BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &SyncLog::proc, &end);
            ASSERT_TRUE(BASS_ChannelPlay(h, 0));
            ASSERT_TRUE(end.waitFor(1));
            whole = session.finish();
        }
        ASSERT_GT(whole.size(), 2u * 44100 * 2);
        for (double seconds : targets) {
            SCOPED_TRACE(seconds);
            WavSession session("resampled-seek" + std::to_string(index++) + ".wav");
            ASSERT_TRUE(session.ok);
            HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
            ASSERT_NE(h, 0u);
            const QWORD bytes = BASS_ChannelSeconds2Bytes(h, seconds);
            ASSERT_TRUE(BASS_ChannelSetPosition(h, bytes, BASS_POS_BYTE));
            SyncLog end;
            BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &SyncLog::proc, &end);
            ASSERT_TRUE(BASS_ChannelPlay(h, 0));
            ASSERT_TRUE(end.waitFor(1));
            const std::vector<float> played = session.finish();
            const std::size_t start = static_cast<std::size_t>(bytes / sizeof(float));
            // The same frames to the end, the sink's padding of its last block aside.
            ASSERT_GE(whole.size(), start);
            const std::size_t rest = whole.size() - start;
            ASSERT_GE(played.size() + 256 * 2, rest);
            ASSERT_LE(played.size(), rest + 256 * 2);
            double worst = 0;
            std::size_t worstAt = 0;
            for (std::size_t i = 0; i < std::min(rest, played.size()); ++i) {
                const double d = std::fabs(static_cast<double>(played[i]) - whole[start + i]);
                if (d > worst) {
                    worst = d;
                    worstAt = i / 2;
                }
            }
            EXPECT_LE(worst, c.worst) << "at frame " << worstAt << " after the target";
        }
    }
}

// A whole stream goes through the channel's ring several times round: what
// is decoded in place after its last frame, what is copied in where a piece
// does not fit there, and a source whose pieces (at 1 kHz, each 44 times
// larger once resampled) are larger than all the room the ring has. Every
// frame plays, in order, once: a chunk put in the wrong place, or dropped,
// shows against ffmpeg's decode of the same file.
TEST(ChannelTest, LongStreamsPlayWholeThroughTheRing) {
    struct WholeCase {
        const char* file;
        int rate;
        std::vector<std::string> codecArgs;
        double worst;  // largest difference of a sample allowed
    };
    const std::vector<WholeCase> cases = {
        {"whole.flac", 44100, {"-c:a", "flac"}, 0.0},
        {"whole.mp3", 44100, {"-c:a", "libmp3lame", "-b:a", "192k"}, 0.0},
        // Resampled by ffmpeg's program and by the decoder alike, not in the
        // same steps: as close as that allows, where a misplaced piece of a
        // 440 Hz tone differs by up to its amplitude.
        {"whole-1k.wav", 1000, {"-c:a", "pcm_s16le"}, 2e-3},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = scratchPath(c.file);
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*330*t)+0.1*sin(2*PI*97*t):s=" +
                                             std::to_string(c.rate) + ":d=7"};
        argv.insert(argv.end(), c.codecArgs.begin(), c.codecArgs.end());
        argv.push_back(path);
        ASSERT_EQ(runProgram(argv), 0);
        const std::vector<float> reference = decodeWithFfmpeg(path);
        ASSERT_GT(reference.size(), 6u * 44100 * 2);

        WavSession session("whole" + std::to_string(index++) + ".wav");
        ASSERT_TRUE(session.ok);
        HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
        ASSERT_NE(h, 0u);
        SyncLog end;
        BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &SyncLog::proc, &end);
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        ASSERT_TRUE(end.waitFor(1));
        const std::vector<float> played = session.finish();
        // The sink pads its last block; the resampler may end a few frames
        // apart from ffmpeg's.
        const std::size_t slack = c.worst > 0 ? 64 * 2 : 0;
        ASSERT_GE(played.size() + slack, reference.size());
        ASSERT_LE(played.size(), reference.size() + 256 * 2 + slack);
        const std::size_t common = std::min(played.size(), reference.size()) - slack;
        double worst = 0;
        std::size_t worstAt = 0;
        for (std::size_t i = 0; i < common; ++i) {
            const double d = std::fabs(static_cast<double>(played[i]) - reference[i]);
            if (d > worst) {
                worst = d;
                worstAt = i / 2;
            }
        }
        EXPECT_LE(worst, c.worst) << "at frame " << worstAt;
    }
}

TEST(ChannelTest, SeekWhilePlayingReportsTheNewPositionAtOnce) {
    const std::string path = tone("seek-live.flac", 3.0);
    setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(eventually([&] { return BASS_ChannelGetPosition(h, BASS_POS_BYTE) > 0; }));
    const QWORD target = BASS_ChannelSeconds2Bytes(h, 2.0);
    ASSERT_TRUE(BASS_ChannelSetPosition(h, target, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), target);
    // It goes on from the target, not from where it was or beyond.
    QWORD later = 0;
    EXPECT_TRUE(eventually([&] { return (later = BASS_ChannelGetPosition(h, BASS_POS_BYTE)) > target; }));
    EXPECT_GT(later, target);
    EXPECT_LT(later, target + BASS_ChannelSeconds2Bytes(h, 1.0));
    // Beyond the end is refused.
    EXPECT_FALSE(BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 10.0), BASS_POS_BYTE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    EXPECT_TRUE(BASS_Free());
}

TEST(ChannelTest, ByteAndSecondConversionsRoundDownToWholeFrames) {
    const std::string path = tone("conv.flac", 1.0);
    setenv("HALYARD_AUDIO_OUTPUT", "null-untimed", 1);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), 44100u * 8);
    struct Conversion {
        double seconds;
        QWORD bytes;
    };
    for (const auto& c : std::vector<Conversion>{{0.0, 0}, {1.0, 352800}, {0.5, 176400}, {1.0 / 44100, 8},
                                                 {0.99 / 44100, 0}, {10.25, 3616200}}) {
        EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, c.seconds), c.bytes) << c.seconds;
    }
    EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(h, 352800), 1.0);
    EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(h, 352807), 1.0);  // part of a frame
    EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(h, 8), 1.0 / 44100);
    EXPECT_LT(BASS_ChannelBytes2Seconds(h, static_cast<QWORD>(-1)), 0.0);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, -1.0), static_cast<QWORD>(-1));
    EXPECT_TRUE(BASS_Free());
}

// A WavPack file written to a pipe carries no length; at 192 kHz a far
// position asks the seek for arithmetic beyond 64 bits. Three seconds are
// more than a channel decodes ahead, so the length is not known before it
// plays.
TEST(ChannelTest, ASeekPastTheEndOfAStreamOfUnknownLengthLandsOnItsEnd) {
    std::string bytes;
    ASSERT_EQ(runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:r=192000:d=3", "-c:a",
                          "wavpack", "-f", "wv", "-"},
                         &bytes),
              0);
    const std::string path = scratchPath("no-length.wv");
    ASSERT_TRUE(writeFile(path, bytes));
    constexpr QWORD kSecond = 44100 * 8;
    for (QWORD target : {static_cast<QWORD>(-1), static_cast<QWORD>(-8) / 2, 100 * kSecond}) {
        SCOPED_TRACE(target);
        WavSession session("no-length-out.wav");
        ASSERT_TRUE(session.ok);
        HSTREAM h = BASS_WV_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
        ASSERT_NE(h, 0u);
        ASSERT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), static_cast<QWORD>(-1));  // not known yet
        SyncLog log;
        ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &SyncLog::proc, &log), 0u);
        ASSERT_TRUE(BASS_ChannelSetPosition(h, target, BASS_POS_BYTE));
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        ASSERT_TRUE(log.waitFor(1));
        // The length is the stream's own, and the position its end.
        const QWORD length = BASS_ChannelGetLength(h, BASS_POS_BYTE);
        EXPECT_NEAR(static_cast<double>(length), static_cast<double>(3 * kSecond), 0.01 * kSecond);
        EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), length);
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    }
}

TEST(ChannelTest, AChannelCanFreeItselfFromItsEndSync) {
    const std::string path = tone("selffree.flac", 0.2);
    WavSession session("selffree-out.wav");
    ASSERT_TRUE(session.ok);
    for (int i = 0; i < 5; ++i) {
        HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
        ASSERT_NE(h, 0u);
        SyncLog log;
        log.freeInCallback = true;
        BASS_ChannelSetSync(h, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &SyncLog::proc, &log);
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        ASSERT_TRUE(log.waitFor(1));
        {
            std::lock_guard<std::mutex> lock(log.m);
            EXPECT_TRUE(log.freeResult);
        }
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
        EXPECT_FALSE(BASS_StreamFree(h));
    }
}

struct AfterFree {
    std::atomic<bool> freed{false};
    std::atomic<int> lateCalls{0};
    static void proc(HSYNC, DWORD, DWORD, void* user) {
        auto* self = static_cast<AfterFree*>(user);
        if (self->freed.load()) self->lateCalls.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

TEST(ChannelTest, NoCallbackStartsAfterFreeReturns) {
    const std::string path = tone("late.wav", 0.05);
    WavSession session("late-out.wav");
    ASSERT_TRUE(session.ok);
    for (int delayMs : {0, 1, 2, 5, 10, 20}) {
        for (int i = 0; i < 5; ++i) {
            AfterFree probe;
            HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
            ASSERT_NE(h, 0u);
            BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &AfterFree::proc, &probe);
            BASS_ChannelSetSync(h, BASS_SYNC_SLIDE, 0, &AfterFree::proc, &probe);
            BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.5f, 10);
            BASS_ChannelPlay(h, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            ASSERT_TRUE(BASS_StreamFree(h));
            probe.freed.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_EQ(probe.lateCalls.load(), 0) << "delay " << delayMs;
        }
    }
}

}  // namespace
