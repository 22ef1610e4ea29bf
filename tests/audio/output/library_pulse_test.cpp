// The audio library through a real PulseAudio server: what the library
// really played is recorded from the null sink's monitor and measured —
// volume, balance, the fade of a volume slide and its sync, pause and
// resume, seeking, and the end sync against the last sample heard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_api/audio_library.h"
#include "tests/audio/output/recording.h"
#include "tests/support/fixtures.h"
#include "tests/support/log_recorder.h"

namespace halyard::test {
namespace {

// Recordings hold only what this process plays.
::testing::Environment* const kSink = ::testing::AddGlobalTestEnvironment(new test::PrivateSinkEnvironment);

using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr std::size_t k20ms = kRate / 50;
constexpr std::size_t k5ms = kRate / 200;
constexpr std::size_t k10ms = kRate / 100;

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

double seconds(std::size_t frames) { return static_cast<double>(frames) / kRate; }

// What a sync callback saw: how often it ran, when first, on which thread,
// and how much the recorder had received by then.
struct SyncLog {
    std::atomic<int> count{0};
    std::atomic<std::int64_t> firstAtNs{0};
    std::atomic<std::uint64_t> recordedAtCall{0};
    std::atomic<bool> onMainThread{false};
    std::thread::id mainThread = std::this_thread::get_id();
    const Recorder* recorder = nullptr;
};

void logSync(HSYNC, DWORD, DWORD, void* user) {
    auto* log = static_cast<SyncLog*>(user);
    if (log->count.fetch_add(1) == 0) {
        if (log->recorder != nullptr) log->recordedAtCall.store(log->recorder->framesSoFar());
        log->firstAtNs.store(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
    }
    if (std::this_thread::get_id() == log->mainThread) log->onMainThread.store(true);
}

// As the player's stream pauses: at the end of the fade-out.
void pauseAtSlideEnd(HSYNC, DWORD channel, DWORD, void*) { BASS_ChannelPause(channel); }

double nsToSeconds(std::int64_t ns) { return static_cast<double>(ns) / 1e9; }

double nowSeconds() {
    return nsToSeconds(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// The first window at or after `from` whose frequency is within 5 Hz of
// `freq`; freqs.size() when there is none.
std::size_t firstWindowAt(const std::vector<double>& freqs, std::size_t from, double freq) {
    for (std::size_t i = from; i < freqs.size(); ++i)
        if (std::fabs(freqs[i] - freq) < 5.0) return i;
    return freqs.size();
}

std::size_t firstAbove(const std::vector<double>& levels, std::size_t from, double level) {
    for (std::size_t i = from; i < levels.size(); ++i)
        if (levels[i] > level) return i;
    return levels.size();
}

// Seconds of sound in windows [from, to) of `window` frames: the windows
// whose level (or frequency) is above 0.01. On a loaded machine the server
// may run dry for a moment; such dropouts are silence in the recording that
// no position of the file corresponds to, and are not counted.
double heard(const std::vector<double>& windows, std::size_t from, std::size_t to, std::size_t window) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to && i < windows.size(); ++i)
        if (windows[i] > 0.01) ++n;
    return seconds(n * window);
}

// The window where `seconds` of sound have been heard from the start.
std::size_t windowAfterHeard(const std::vector<double>& windows, double secs, std::size_t window) {
    std::size_t i = 0;
    while (i < windows.size() && heard(windows, 0, i, window) < secs) ++i;
    return i;
}

double positionSeconds(HSTREAM h) { return BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE)); }

// A float WAV of a half-scale sine of `freq` (an ffmpeg expression in t)
// on both channels.
bool makeHalfScale(const std::string& path, const std::string& freq, double secs) {
    std::string expr = "aevalsrc=0.5*sin(2*PI*" + freq + "*t):s=44100:d=" + std::to_string(secs);
    return runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", expr, "-af",
                       "pan=stereo|c0=c0|c1=c0", "-c:a", "pcm_f32le", path}) == 0;
}

class LibraryPulseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("PULSE_SERVER") == nullptr) return;
        setenv("HALYARD_AUDIO_OUTPUT", "pulse", 1);
        initialized_ = BASS_Init(-1, kRate, 0, nullptr, nullptr) != 0;
        tone_ = scratchPath("tone440.wav");
        short_ = scratchPath("tone440-1s.wav");
        steps_ = scratchPath("steps.wav");
        // Second k of the steps file is a tone of 300 + 100 k Hz, so the
        // frequency heard tells the position played.
        made_ = makeHalfScale(tone_, "440", 3.0) && makeHalfScale(short_, "440", 1.0) &&
                makeHalfScale(steps_, "(300+100*floor(t))", 6.0);
    }
    static void TearDownTestSuite() {
        if (initialized_) BASS_Free();
        initialized_ = false;
    }
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-test-services.sh";
        ASSERT_TRUE(initialized_) << "BASS_Init with the pulse output failed: " << BASS_ErrorGetCode();
        ASSERT_TRUE(made_) << "ffmpeg could not make the test files";
    }
    void TearDown() override {
        if (handle_ != 0) BASS_StreamFree(handle_);
        handle_ = 0;
        // What the server still buffers of this stream plays out before the
        // next test records.
        sleepSeconds(0.3);
    }
    HSTREAM open(const std::string& path) {
        handle_ = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
        return handle_;
    }

    static inline bool initialized_ = false;
    static inline bool made_ = false;
    static inline std::string tone_;
    static inline std::string short_;
    static inline std::string steps_;
    HSTREAM handle_ = 0;
};

struct MixCase {
    const char* what;
    float volume;
    float pan;
    double left;   // expected peak of the half-scale tone
    double right;
};

class LibraryMixTest : public LibraryPulseTest, public ::testing::WithParamInterface<MixCase> {};

TEST_P(LibraryMixTest, VolumeAndBalanceScaleWhatIsHeard) {
    const MixCase c = GetParam();
    HSTREAM h = open(tone_);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, c.volume));
    ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_PAN, c.pan));
    Recorder rec;
    ASSERT_TRUE(rec.start());
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    sleepSeconds(1.2);
    std::vector<float> recorded = rec.stop();

    Span span = loudSpan(recorded, 0.02f);
    ASSERT_GT(span.size(), kRate / 2) << c.what;
    std::size_t b = span.begin + k20ms * 5;
    std::size_t e = span.end - k20ms * 5;
    auto left = channel(recorded, 0);
    auto right = channel(recorded, 1);
    EXPECT_NEAR(medianAmplitude(left, b, e), c.left, 0.01) << c.what;
    EXPECT_NEAR(medianAmplitude(right, b, e), c.right, 0.01) << c.what;
    const auto& louder = c.left >= c.right ? left : right;
    EXPECT_NEAR(medianFrequency(louder, b, e), 440.0, 1.0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryMixTest,
                         ::testing::Values(MixCase{"unity", 1.0f, 0.0f, 0.5, 0.5},
                                           MixCase{"half volume", 0.5f, 0.0f, 0.25, 0.25},
                                           MixCase{"pan full left", 1.0f, -1.0f, 0.5, 0.0},
                                           MixCase{"pan full right", 1.0f, 1.0f, 0.0, 0.5},
                                           MixCase{"pan half left", 1.0f, -0.5f, 0.5, 0.25},
                                           MixCase{"half volume, pan half right", 0.5f, 0.5f, 0.125, 0.25}));

// HALYARD_ChannelQueueNext: a stream queued behind another starts when the
// first has played, its first second (300 Hz) right after the last frame of
// the 440 Hz second, in a sound without a gap. Undone once the output has
// mixed its start but before that is heard (it reports itself playing, the
// first does too), nothing of it is heard and it waits at its start; undone
// once heard, it plays on, and the first does not play again beside it.
TEST_F(LibraryPulseTest, AQueuedStreamStartsAtTheEndOfTheOtherOrIsTakenBackUnheard) {
    for (bool undo : {true, false}) {
        SCOPED_TRACE(undo ? "undone before it is heard" : "heard");
        HSTREAM h = open(short_);
        ASSERT_NE(h, 0u);
        const HSTREAM next = BASS_StreamCreateFile(0, steps_.c_str(), 0, 0, BASS_ASYNCFILE | HALYARD_STREAM_OPEN_LATER);
        ASSERT_NE(next, 0u);
        EXPECT_FALSE(HALYARD_ChannelQueueNext(h, h));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
        ASSERT_TRUE(HALYARD_ChannelQueueNext(h, next));
        Recorder rec;
        ASSERT_TRUE(rec.start());
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        // Its start mixed, ahead of what is heard.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (BASS_ChannelIsActive(next) != BASS_ACTIVE_PLAYING && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(BASS_ChannelIsActive(next), BASS_ACTIVE_PLAYING);
        if (undo) {
            ASSERT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);  // its end not heard yet
            EXPECT_TRUE(HALYARD_ChannelQueueNext(h, 0));
        } else {
            while (BASS_ChannelIsActive(h) != BASS_ACTIVE_STOPPED && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_FALSE(HALYARD_ChannelQueueNext(h, 0));
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
            EXPECT_FALSE(BASS_ChannelPlay(h, 0));
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
        }
        sleepSeconds(1.0);
        std::vector<float> recorded = rec.stop();
        const std::vector<float> left = channel(recorded, 0);
        const Span span = loudSpan(recorded, 0.02f);
        if (undo) {
            EXPECT_NEAR(seconds(span.size()), 1.0, 0.03);  // the 440 Hz second alone
            EXPECT_NEAR(medianFrequency(left, span.begin + k20ms, span.end - k20ms), 440.0, 2.0);
            EXPECT_EQ(BASS_ChannelIsActive(next), BASS_ACTIVE_STOPPED);
            EXPECT_EQ(BASS_ChannelGetPosition(next, BASS_POS_BYTE), 0u);
        } else {
            const std::size_t join = span.begin + static_cast<std::size_t>(kRate);
            ASSERT_GT(span.end, join + k20ms * 10);
            EXPECT_NEAR(medianFrequency(left, span.begin + k20ms, join - k20ms), 440.0, 2.0);
            EXPECT_NEAR(medianFrequency(left, join + k20ms, join + k20ms * 10), 300.0, 2.0);
            EXPECT_EQ(soundFrames(left, join - k20ms, join + k20ms), 2 * k20ms);  // no silence there
        }
        BASS_StreamFree(next);
        BASS_StreamFree(h);
        handle_ = 0;
        sleepSeconds(0.3);
    }
}

// BASS_ChannelSlideAttribute(VOL, 0, 300): a linear fade over 300 ms of what
// is heard, then silence while the channel plays on; its slide sync fires
// once, off the main thread, when the fade has ended.
TEST_F(LibraryPulseTest, VolumeSlideFadesOver300msAndFiresItsSync) {
    HSTREAM h = open(tone_);
    ASSERT_NE(h, 0u);
    SyncLog slide;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_SLIDE, 0, &logSync, &slide), 0u);
    Recorder rec;
    ASSERT_TRUE(rec.start());
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    sleepSeconds(0.7);
    double slideCalledAt = nowSeconds();
    ASSERT_TRUE(BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.0f, 300));
    EXPECT_TRUE(BASS_ChannelIsSliding(h, BASS_ATTRIB_VOL));
    sleepSeconds(0.9);
    EXPECT_FALSE(BASS_ChannelIsSliding(h, BASS_ATTRIB_VOL));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING) << "a slide alone does not stop the channel";
    float volume = -1.0f;
    ASSERT_TRUE(BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &volume));
    EXPECT_FLOAT_EQ(volume, 0.0f);
    std::vector<float> recorded = rec.stop();

    EXPECT_EQ(slide.count.load(), 1);
    EXPECT_FALSE(slide.onMainThread.load());
    double syncDelay = nsToSeconds(slide.firstAtNs.load()) - slideCalledAt;
    EXPECT_GT(syncDelay, 0.25) << "slide sync before the fade could have ended";
    EXPECT_LT(syncDelay, 0.7);

    auto left = channel(recorded, 0);
    Span span = loudSpan(recorded, 0.02f);
    ASSERT_GT(span.size(), kRate / 2);
    auto levels = windowLevels(left, span.begin, left.size(), k5ms);
    // The fade is the last fall from full level to silence, after which the
    // recording stays silent. Linear from 0.5 to 0 over 300 ms, it is below
    // 0.45 after 30 ms and below 0.01 after 294 ms, its levels spread evenly
    // between those.
    std::size_t fadeEnd = levels.size();
    while (fadeEnd > 0 && levels[fadeEnd - 1] < 0.01) --fadeEnd;
    std::size_t fadeStart = fadeEnd;
    while (fadeStart > 0 && levels[fadeStart - 1] < 0.45) --fadeStart;
    ASSERT_GT(fadeStart, 0u) << "never at full level";
    EXPECT_GT(heard(levels, 0, fadeStart, k5ms), 0.4) << "the tone faded before the slide was asked for";
    double fade = heard(levels, fadeStart, fadeEnd, k5ms);
    EXPECT_GT(fade, 0.2);
    EXPECT_LT(fade, 0.34);
    std::vector<double> during;
    for (std::size_t i = fadeStart; i < fadeEnd; ++i)
        if (levels[i] > 0.01) during.push_back(levels[i]);
    ASSERT_FALSE(during.empty());
    std::nth_element(during.begin(), during.begin() + static_cast<std::ptrdiff_t>(during.size() / 2), during.end());
    EXPECT_NEAR(during[during.size() / 2], 0.23, 0.06) << "the fade is not linear";
    EXPECT_GT(seconds((levels.size() - fadeEnd) * k5ms), 0.4) << "sound after the fade";
}

// The player's pause: a fade-out whose slide sync pauses the channel; then
// the volume is set back and the channel played without restart. What is
// heard goes on from where it paused.
TEST_F(LibraryPulseTest, PauseAndResumeContinueWherePaused) {
    HSTREAM h = open(steps_);
    ASSERT_NE(h, 0u);
    Recorder rec;
    ASSERT_TRUE(rec.start());
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    sleepSeconds(1.3);
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_SLIDE, 0, &pauseAtSlideEnd, nullptr), 0u);
    ASSERT_TRUE(BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.0f, 300));
    sleepSeconds(0.8);
    ASSERT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PAUSED);
    QWORD pausedAt = BASS_ChannelGetPosition(h, BASS_POS_BYTE);
    sleepSeconds(0.3);
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), pausedAt) << "position moves while paused";
    double p = BASS_ChannelBytes2Seconds(h, pausedAt);
    ASSERT_GT(p, 1.3);
    ASSERT_LT(p, 1.9) << "paused too late for this test's one-second steps (machine overloaded?)";
    ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 1.0f));
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    EXPECT_NEAR(positionSeconds(h), p, 0.05);
    sleepSeconds(1.0);
    std::vector<float> recorded = rec.stop();

    auto left = channel(recorded, 0);
    Span span = loudSpan(recorded, 0.02f);
    auto levels = windowLevels(left, span.begin, left.size(), k10ms);
    // The pause is the longest silence.
    std::size_t gapStart = levels.size();
    std::size_t gapLength = 0;
    for (std::size_t i = 0; i < levels.size();) {
        std::size_t j = i;
        while (j < levels.size() && levels[j] < 0.01) ++j;
        if (j - i > gapLength) {
            gapStart = i;
            gapLength = j - i;
        }
        i = j + 1;
    }
    ASSERT_LT(gapStart, levels.size()) << "no silence while paused";
    std::size_t resumed = firstAbove(levels, gapStart, 0.3);
    ASSERT_LT(resumed, levels.size()) << "nothing heard after resuming";
    // Heard before the pause: as much as the position says.
    EXPECT_NEAR(heard(levels, 0, gapStart, k10ms), p, 0.06) << "the position is not what was heard";
    // Paused 0.8 s after the fade-out ended.
    EXPECT_GT(seconds((resumed - gapStart) * k10ms), 0.6) << "the pause was not silent for its length";

    // After resuming: the second-one tone (400 Hz), changing to 500 Hz
    // where the file reaches 2 s. A restart would play 300 Hz.
    std::size_t from = span.begin + (resumed + 1) * k10ms;
    auto freqs = windowFrequencies(left, from, left.size(), k20ms);
    ASSERT_GT(freqs.size(), 10u);
    std::size_t first = 1;
    while (first < freqs.size() && freqs[first] <= 0.0) ++first;
    ASSERT_LT(first, freqs.size());
    EXPECT_NEAR(freqs[first], 400.0, 5.0) << "resumed somewhere else than where it paused";
    std::size_t next = firstWindowAt(freqs, first, 500.0);
    ASSERT_LT(next, freqs.size()) << "the file did not go on to its 2 s mark";
    EXPECT_NEAR(seconds(k10ms) + heard(freqs, 0, next, k20ms), 2.0 - p, 0.06);
}

// After the output has stood idle, the position early in playing is no more
// than the time since the call (nothing can have been heard for longer), and
// no less than that minus the sink's start.
TEST_F(LibraryPulseTest, APositionAfterAnIdleSpellIsNoMoreThanTheTimeSincePlay) {
    sleepSeconds(1.5);  // the output idles, its stream corked
    HSTREAM h = open(steps_);
    ASSERT_NE(h, 0u);
    const double start = nowSeconds();
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    double position = 0.0;
    double elapsed = 0.0;
    for (int i = 0; i < 8; ++i) {
        sleepSeconds(0.05);
        position = positionSeconds(h);
        elapsed = nowSeconds() - start;
        EXPECT_LE(position, elapsed + 0.005) << "at " << elapsed << " s: ahead of what can have been heard";
    }
    EXPECT_GT(position, elapsed - 0.1) << "at " << elapsed << " s";
}

struct SeekCase {
    const char* what;
    double playFirst;   // seconds played before the seek
    double target;      // seconds
    double before;      // frequency heard 0.17 s before the seek
    double at;          // frequency from the target on
    double after;       // frequency of the next second
};

class LibrarySeekTest : public LibraryPulseTest, public ::testing::WithParamInterface<SeekCase> {};

// BASS_ChannelSetPosition: the position reads back at once, and what is
// heard next is the file from the target on, right after what had been
// heard at the call.
TEST_P(LibrarySeekTest, SeekLandsWhereAsked) {
    const SeekCase c = GetParam();
    HSTREAM h = open(steps_);
    ASSERT_NE(h, 0u);
    Recorder rec;
    ASSERT_TRUE(rec.start());
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    sleepSeconds(c.playFirst);
    const double heardAtSeek = positionSeconds(h);
    ASSERT_TRUE(BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, c.target), BASS_POS_BYTE)) << c.what;
    EXPECT_NEAR(positionSeconds(h), c.target, 0.02) << c.what;
    double toNext = std::floor(c.target) + 1.0 - c.target;
    sleepSeconds(toNext + 0.6);
    EXPECT_NEAR(positionSeconds(h), c.target + toNext + 0.6, 0.2) << c.what;
    std::vector<float> recorded = rec.stop();

    auto left = channel(recorded, 0);
    Span span = loudSpan(recorded, 0.02f);
    auto freqs = windowFrequencies(left, span.begin, span.end, k20ms);
    ASSERT_GT(freqs.size(), 10u);
    // Until shortly before the call, the file played from its start.
    std::size_t searchFrom = windowAfterHeard(freqs, c.playFirst - 0.15, k20ms);
    ASSERT_LT(searchFrom, freqs.size());
    ASSERT_GT(searchFrom, 2u);
    EXPECT_NEAR(freqs[1], 300.0, 5.0) << c.what;
    std::size_t before = searchFrom - 1;
    while (before > 0 && freqs[before] <= 0.0) --before;
    EXPECT_NEAR(freqs[before], c.before, 5.0) << c.what << ": the seek was heard early";
    std::size_t landed = firstWindowAt(freqs, searchFrom, c.at);
    ASSERT_LT(landed, freqs.size()) << c.what << ": the target's tone was never heard";
    EXPECT_LT(heard(freqs, 0, landed, k20ms), c.playFirst + 0.15) << c.what << ": the seek was heard late";
    // What the device held of the old place (80 ms) was dropped: no more of
    // it was heard than the position said at the call, give or take the
    // window in which the tone changed and the sink's own 20 ms.
    const double oldHeard = heard(freqs, 0, landed, k20ms) - heardAtSeek;
    EXPECT_LT(oldHeard, 0.065) << c.what << ": the old place played on";
    EXPECT_GT(oldHeard, -0.03) << c.what;
    std::size_t next = firstWindowAt(freqs, landed, c.after);
    ASSERT_LT(next, freqs.size()) << c.what;
    EXPECT_NEAR(heard(freqs, landed, next, k20ms), toNext, 0.06) << c.what << ": landed elsewhere";
}

INSTANTIATE_TEST_SUITE_P(Cases, LibrarySeekTest,
                         ::testing::Values(SeekCase{"forward", 0.5, 3.5, 300.0, 600.0, 700.0},
                                           SeekCase{"backward", 2.4, 1.25, 500.0, 400.0, 500.0}));

// Where the recording was at a moment of the wall clock: the recorder's
// file is sampled every 2 ms while it records, and since data arrive at
// most as fast as the sink plays them, the earliest (t - frames / rate)
// seen is when the recording's first frame played.
class RecordingClock {
public:
    explicit RecordingClock(const Recorder& rec) : rec_(rec), thread_([this] { run(); }) {}
    ~RecordingClock() { stop(); }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    // The recording's frame that played at `t` (seconds of Clock).
    double frameAt(double t) const { return (t - origin_) * kRate; }

private:
    void run() {
        while (!stop_.load()) {
            const double t = nowSeconds();
            origin_ = std::min(origin_, t - seconds(static_cast<std::size_t>(rec_.framesSoFar())));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const Recorder& rec_;
    std::atomic<bool> stop_{false};
    double origin_ = 1e300;
    std::thread thread_;
};

struct ControlCase {
    const char* what;
    bool steps;                    // plays the steps file, else the 440 Hz tone
    std::function<void(HSTREAM)> control;
    // The first 5 ms window (left, right levels; frequency) that shows it.
    std::function<bool(double, double, double)> shows;
    double within;  // seconds after the call
};

class LibraryControlTest : public LibraryPulseTest, public ::testing::WithParamInterface<ControlCase> {};

// A volume change, a change of balance, the start of a pause's fade-out and
// a seek are heard within 60 ms of the call, whatever the output buffers.
TEST_P(LibraryControlTest, AControlIsHeardWithin60ms) {
    const ControlCase& c = GetParam();
    HSTREAM h = open(c.steps ? steps_ : tone_);
    ASSERT_NE(h, 0u);
    Recorder rec;
    ASSERT_TRUE(rec.start());
    RecordingClock clock(rec);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    sleepSeconds(0.8);
    const double calledAt = nowSeconds();
    c.control(h);
    sleepSeconds(0.5);
    clock.stop();
    std::vector<float> recorded = rec.stop();

    const auto called = static_cast<std::size_t>(std::max(0.0, clock.frameAt(calledAt)));
    ASSERT_LT(called, recorded.size() / 2);
    auto left = channel(recorded, 0);
    auto right = channel(recorded, 1);
    // What played just before the call does not show it yet.
    ASSERT_GT(called, k20ms * 2);
    const std::size_t before = called - k20ms * 2;
    ASSERT_FALSE(c.shows(toneAmplitude(left, before, before + k5ms), toneAmplitude(right, before, before + k5ms),
                         toneFrequency(left, before, before + k20ms)))
        << "heard before the call";
    std::size_t at = called;
    for (; at + k20ms < left.size(); at += k5ms / 5) {
        if (c.shows(toneAmplitude(left, at, at + k5ms), toneAmplitude(right, at, at + k5ms),
                    toneFrequency(left, at, at + k20ms)))
            break;
    }
    ASSERT_LT(at + k20ms, left.size()) << "never heard";
    EXPECT_LT(seconds(at - called), c.within) << "heard " << seconds(at - called) << " s after the call";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryControlTest,
    ::testing::Values(
        ControlCase{"volume", false, [](HSTREAM h) { BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f); },
                    [](double l, double r, double) { return l < 0.4 && r < 0.4 && l > 0.1; }, 0.06},
        ControlCase{"balance", false, [](HSTREAM h) { BASS_ChannelSetAttribute(h, BASS_ATTRIB_PAN, -1.0f); },
                    [](double l, double r, double) { return r < 0.25 && l > 0.4; }, 0.06},
        // Linear from 0.5 over 300 ms, the fade is below 0.45 30 ms in.
        ControlCase{"pause's fade", false,
                    [](HSTREAM h) {
                        BASS_ChannelSetSync(h, BASS_SYNC_SLIDE, 0, &pauseAtSlideEnd, nullptr);
                        BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.0f, 300);
                    },
                    [](double l, double, double) { return l < 0.45; }, 0.06 + 0.03},
        // The steps file plays 300 Hz in its first second; 3.5 s is 600 Hz.
        ControlCase{"seek", true,
                    [](HSTREAM h) {
                        BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 3.5), BASS_POS_BYTE);
                    },
                    [](double, double, double f) { return std::fabs(f - 600.0) < 10.0; }, 0.06}),
    [](const ::testing::TestParamInfo<ControlCase>& param) {
        std::string name = param.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The end syncs (one-time and plain) fire once each, after the last sample
// has been heard; the whole file was heard and the channel is stopped.
TEST_F(LibraryPulseTest, EndSyncFiresOnceAfterTheLastSampleIsHeard) {
    HSTREAM h = open(short_);
    ASSERT_NE(h, 0u);
    Recorder rec;
    SyncLog once;
    once.recorder = &rec;
    SyncLog plain;
    plain.recorder = &rec;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &logSync, &once), 0u);
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &logSync, &plain), 0u);
    ASSERT_TRUE(rec.start());
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    auto start = Clock::now();
    while (once.count.load() == 0 && Clock::now() - start < std::chrono::seconds(4))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sleepSeconds(0.8);
    std::vector<float> recorded = rec.stop();

    ASSERT_EQ(once.count.load(), 1);
    EXPECT_EQ(plain.count.load(), 1);
    EXPECT_FALSE(once.onMainThread.load());
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);

    Span span = loudSpan(recorded, 0.02f);
    auto levels = windowLevels(channel(recorded, 0), span.begin, span.end, k10ms);
    EXPECT_NEAR(heard(levels, 0, levels.size(), k10ms), 1.0, 0.03) << "not all of the file was heard";
    // The recording had the last sample when the sync ran, and not long
    // before. The monitor delivers a sample about when the sink plays it
    // (here some 20 ms before the sync); a sync at the end of rendering,
    // one output buffer early, would be some 40 ms before the recording.
    double recordedAtCall = seconds(static_cast<std::size_t>(once.recordedAtCall.load()));
    EXPECT_LT(seconds(span.end), recordedAtCall + 0.03) << "end sync before the last sample was heard";
    EXPECT_GT(seconds(span.end), recordedAtCall - 0.3) << "end sync long after the end";
}

// A PulseAudio server of the test's own (which it may freeze or kill), the
// library opened on it with the pulse output, and a 440 Hz track of
// `length` seconds to play. BASS_Free is the test's.
struct OwnServerLibrary {
    PrivatePulseServer server;
    std::unique_ptr<ScopedEnv> address;
    ScopedEnv sink{"PULSE_SINK", "nullsink"};
    ScopedEnv output{"HALYARD_AUDIO_OUTPUT", "pulse"};
    std::string track;

    bool start(const std::string& name, double length) {
        if (!server.start(name)) return false;
        address = std::make_unique<ScopedEnv>("PULSE_SERVER", server.address().c_str());
        track = scratchPath(name + ".wav");
        return makeHalfScale(track, "440", length) && BASS_Init(-1, kRate, 0, nullptr, nullptr);
    }
};

// The library's calls never wait for the sound server: with the daemon
// stopped (it answers nothing, as a hung one would), seeking, freeing and
// the other calls a player makes return at once and say what they did; the
// output thread serves them once the server answers again.
TEST(LibraryFrozenServerTest, CallsReturnWhileTheServerAnswersNothing) {
    OwnServerLibrary own;
    ASSERT_TRUE(own.start("frozen", 4.0));
    PrivatePulseServer& server = own.server;
    const std::string& path = own.track;
    HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    sleepSeconds(0.4);
    ASSERT_GT(positionSeconds(h), 0.1) << "not playing";
    server.freeze();
    sleepSeconds(0.1);

    struct Call {
        const char* what;
        std::function<BOOL()> call;
        double position;  // read back right after, or < 0
    };
    const std::vector<Call> calls = {
        {"seek forward", [&] { return BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 3.0), BASS_POS_BYTE); },
         3.0},
        {"volume", [&] { return BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f); }, -1},
        {"pause", [&] { return BASS_ChannelPause(h); }, 3.0},
        {"seek back while paused",
         [&] { return BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 1.0), BASS_POS_BYTE); }, 1.0},
        {"play", [&] { return BASS_ChannelPlay(h, 0); }, 1.0},
        {"seek again", [&] { return BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 2.0), BASS_POS_BYTE); },
         2.0},
        {"free", [&] { return BASS_StreamFree(h); }, -1},
    };
    for (const Call& c : calls) {
        const auto start = Clock::now();
        EXPECT_TRUE(c.call()) << c.what << ": error " << BASS_ErrorGetCode();
        EXPECT_LT(secondsSince(start), 0.25) << c.what << " waited for the server";
        if (c.position >= 0) {
            EXPECT_NEAR(positionSeconds(h), c.position, 0.01) << c.what;
        }
    }
    server.thaw();
    const auto start = Clock::now();
    EXPECT_TRUE(BASS_Free());
    EXPECT_LT(secondsSince(start), 2.0);
}

// Waits up to `secs` for `done`, polling every 10 ms.
bool waitUntil(double secs, const std::function<bool()>& done) {
    const auto until = Clock::now() + std::chrono::duration<double>(secs);
    while (!done()) {
        if (Clock::now() > until) return false;
        sleepSeconds(0.01);
    }
    return true;
}

// The sound server dies mid-track and another starts on its socket a second
// later. Meanwhile the position holds; the calls of a player return at once.
// The new server plays within 2 s of its start, and from the frame where the
// first one stopped: what the two sinks played adds up to the track, no
// more (played again from the start), no less (skipped by the time away).
TEST(LibraryServerRestartTest, PlaysOnFromWhereTheSinkStopped) {
    constexpr double kLength = 4.0;
    LogRecorder log(halyard::log::Level::Info);
    OwnServerLibrary own;
    ASSERT_TRUE(own.start("restarts", kLength)) << BASS_ErrorGetCode();
    PrivatePulseServer& server = own.server;
    const std::string& path = own.track;
    EXPECT_FALSE(HALYARD_OutputAwaitsServer());
    Recorder before;
    ASSERT_TRUE(before.start());
    HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(waitUntil(5.0, [&] { return positionSeconds(h) > 1.5; }));
    server.kill();
    const std::vector<float> first = before.stop();
    const double heardFirst = seconds(soundFrames(channel(first, 0), 0, first.size() / 2));

    // Said by the output module, through the program's sink.
    EXPECT_TRUE(log.waitFor(halyard::log::Level::Warning, halyard::log::Category::Output,
                            "PulseAudio connection lost, reconnecting"))
        << log.text();
    sleepSeconds(0.5);
    const double held = positionSeconds(h);
    EXPECT_NEAR(held, heardFirst, 0.12) << "the position is the frame the sink stopped at";
    const auto call = Clock::now();
    EXPECT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 1.0f));
    EXPECT_EQ(BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
    EXPECT_LT(secondsSince(call), 0.1);
    sleepSeconds(0.5);
    EXPECT_NEAR(positionSeconds(h), held, 0.01) << "the position held while the server was away";

    ASSERT_TRUE(server.start("restarts"));
    const auto backAt = Clock::now();
    Recorder after;
    ASSERT_TRUE(after.start());
    const double recordingFrom = secondsSince(backAt);
    EXPECT_TRUE(waitUntil(8.0, [&] { return BASS_ChannelIsActive(h) == BASS_ACTIVE_STOPPED; })) << "never ended";
    sleepSeconds(0.3);  // the end heard, then silence
    const std::vector<float> second = after.stop();
    const std::vector<float> mono = channel(second, 0);
    const std::size_t back = firstAbove(windowLevels(mono, 0, mono.size(), k10ms), 0, 0.1) * k10ms;
    ASSERT_LT(back, mono.size()) << "no sound from the new server";
    EXPECT_LT(recordingFrom + seconds(back), 2.0) << "sound came back late";
    const double heardSecond = seconds(soundFrames(mono, 0, mono.size()));
    EXPECT_NEAR(heardFirst + heardSecond, kLength, 0.15)
        << "heard " << heardFirst << " s, then " << heardSecond << " s of a " << kLength << " s track";
    EXPECT_NEAR(medianFrequency(mono, back, back + kRate / 2), 440.0, 2.0);
    BASS_StreamFree(h);
    EXPECT_TRUE(BASS_Free());
    EXPECT_EQ(log.count(halyard::log::Level::Warning, halyard::log::Category::Output, "connection lost"), 1)
        << log.text();
    EXPECT_EQ(log.count(halyard::log::Level::Info, halyard::log::Category::Output, "PulseAudio is back"), 1)
        << log.text();
}

// No sound server and no ALSA device when the library starts: it opens all
// the same (the PulseAudio output, keeping time without sound), and once a
// server comes, the next track plays through it, whole.
TEST(LibraryServerComesLaterTest, NextTrackPlaysThroughTheServerThatCame) {
    PrivatePulseServer server;
    const std::string socket = "unix:" + scratchPath("pulse-later") + "/native";
    ScopedEnv address("PULSE_SERVER", socket.c_str());
    ScopedEnv sink("PULSE_SINK", "nullsink");
    ScopedEnv output("HALYARD_AUDIO_OUTPUT", nullptr);
    ScopedEnv alsa("HALYARD_ALSA_DEVICE", "halyard_no_such_device");
    const std::string firstPath = scratchPath("later-first.wav");
    const std::string nextPath = scratchPath("later-next.wav");
    ASSERT_TRUE(makeHalfScale(firstPath, "440", 1.0));
    ASSERT_TRUE(makeHalfScale(nextPath, "660", 1.0));
    LogRecorder log(halyard::log::Level::Info);
    const auto init = Clock::now();
    ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    EXPECT_LT(secondsSince(init), 1.0);
    EXPECT_STREQ(HALYARD_OutputName(), "pulse");
    EXPECT_TRUE(HALYARD_OutputAwaitsServer());
    HSTREAM first = BASS_StreamCreateFile(0, firstPath.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(first, 0));
    ASSERT_TRUE(waitUntil(2.0, [&] { return positionSeconds(first) > 0.2; })) << "no clock without a server";

    EXPECT_EQ(log.count(halyard::log::Level::Info, halyard::log::Category::Output, "PulseAudio"), 0) << log.text();
    ASSERT_TRUE(server.start("later"));
    ASSERT_EQ(server.address(), socket);
    EXPECT_TRUE(log.waitFor(halyard::log::Level::Info, halyard::log::Category::Output,
                            "PulseAudio server found, playing through it"))
        << log.text();
    EXPECT_TRUE(waitUntil(5.0, [&] { return BASS_ChannelIsActive(first) == BASS_ACTIVE_STOPPED; }));
    BASS_StreamFree(first);
    Recorder recorder;
    ASSERT_TRUE(recorder.start());
    HSTREAM next = BASS_StreamCreateFile(0, nextPath.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(next, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(next, 0));
    EXPECT_TRUE(waitUntil(5.0, [&] { return BASS_ChannelIsActive(next) == BASS_ACTIVE_STOPPED; }));
    sleepSeconds(0.3);  // the end heard, then silence
    const std::vector<float> recorded = recorder.stop();
    const std::vector<float> mono = channel(recorded, 0);
    EXPECT_NEAR(seconds(soundFrames(mono, 0, mono.size())), 1.0, 0.08) << "the next track, whole";
    const Span loud = loudSpan(recorded, 0.1f);
    ASSERT_GT(loud.size(), 0u);
    EXPECT_NEAR(medianFrequency(mono, loud.begin, loud.end), 660.0, 2.0);
    BASS_StreamFree(next);
    EXPECT_TRUE(BASS_Free());
}

}  // namespace
}  // namespace halyard::test
