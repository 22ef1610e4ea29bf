// Helpers of the output tests: recording what a PulseAudio sink played
// (parec on its monitor), a private PulseAudio server that a test may kill,
// test sources for the Output interface, a few measurements of recorded
// tones, and the checks of the Output contract that every device output
// must pass.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/output/Output.h"

namespace halyard::test {

// Records `device` (default: the test server's null sink monitor) with parec
// as interleaved float32le stereo at 44100 Hz into a scratch file.
class Recorder {
public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts parec and waits until it delivers data. false when it did not.
    // An empty device is the monitor of the sink PULSE_SINK names.
    bool start(const std::string& device = "");
    // Stops parec; the recorded samples (interleaved stereo).
    std::vector<float> stop();
    // Frames recorded so far (any thread, while recording).
    std::uint64_t framesSoFar() const;

private:
    pid_t pid_ = -1;
    std::string path_;
};

// A PulseAudio server of the test's own, with a null sink "nullsink", on a
// socket in the scratch folder; the test may kill it. address() is the value
// for PULSE_SERVER.
class PrivatePulseServer {
public:
    PrivatePulseServer() = default;
    ~PrivatePulseServer() { kill(); }
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    bool start(const std::string& name);
    void kill();
    // Stops the server's process (SIGSTOP), so that it answers nothing, and
    // lets it go on (SIGCONT).
    void freeze();
    void thaw();
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    pid_t keeper_ = -1;
    std::string address_;
};

// A null sink of this test process's own on the test server, so that what
// other tests play at the same time is not in its recordings. While it is
// set up, PULSE_SINK names it (the outputs and ALSA's pulse PCM play to the
// sink PULSE_SINK names) and Recorder records its monitor by default.
class PrivateSinkEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::string module_;
    pid_t keeper_ = -1;
};

// Sets an environment variable for the scope (unset when value is null) and
// restores the old value after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

// A sine of `freq` Hz and `amplitude` on every channel, continuous across
// render calls; counts the frames rendered.
class SineSource : public audio::RenderSource {
public:
    SineSource(double freq, float amplitude, int rate, int channels = 2)
        : freq_(freq), amplitude_(amplitude), rate_(rate), channels_(channels) {}
    void render(float* out, std::size_t frames) override;
    std::uint64_t rendered() const { return rendered_.load(std::memory_order_acquire); }

private:
    double freq_;
    float amplitude_;
    int rate_;
    int channels_;
    std::atomic<std::uint64_t> rendered_{0};
};

// One channel (0 left, 1 right) of interleaved stereo.
std::vector<float> channel(const std::vector<float>& stereo, int which);

// The first and one past the last frame whose magnitude exceeds `threshold`
// on either channel; {0, 0} when none does.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - begin; }
};
Span loudSpan(const std::vector<float>& stereo, float threshold = 0.02f);

// Frequency of a pure tone in mono[begin, end) from its rising zero
// crossings (interpolated), in Hz at `rate`; 0 when there are fewer than two.
double toneFrequency(const std::vector<float>& mono, std::size_t begin, std::size_t end, int rate = 44100);

// Peak amplitude of a sine in mono[begin, end) from its RMS.
double toneAmplitude(const std::vector<float>& mono, std::size_t begin, std::size_t end);

// The tone's frequency in consecutive windows of `window` frames from
// `begin` on (toneFrequency of each; 0 for a silent window).
std::vector<double> windowFrequencies(const std::vector<float>& mono, std::size_t begin, std::size_t end,
                                      std::size_t window, int rate = 44100);

// Peak level (RMS * sqrt 2) in consecutive windows of `window` frames.
std::vector<double> windowLevels(const std::vector<float>& mono, std::size_t begin, std::size_t end,
                                 std::size_t window);

// The tone's pitch and level, unmoved by dropouts (the server running dry
// for a moment on a loaded machine) that would skew a measure over the
// whole span: the median of windowFrequencies over 20 ms windows, and the
// 80th percentile of windowLevels over 50 ms windows (the windows without a
// dropout in them).
double medianFrequency(const std::vector<float>& mono, std::size_t begin, std::size_t end, int rate = 44100);
double medianAmplitude(const std::vector<float>& mono, std::size_t begin, std::size_t end);

// Frames of sound in mono[begin, end): the 10 ms windows above 0.01,
// dropouts not counted.
std::size_t soundFrames(const std::vector<float>& mono, std::size_t begin, std::size_t end);

// RMS of mono[begin, end).
double rms(const std::vector<float>& mono, std::size_t begin, std::size_t end);

// --- Checks of a device output (PulseOutput, AlsaOutput) ----------------

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t);

// A fixture for tests that need the test server of
// scripts/with-test-services.sh.
class PulseServerTest : public ::testing::Test {
protected:
    void SetUp() override;
};

// framesPlayed, then the source's frames rendered (so played <= rendered
// must hold for each pair), `t` seconds into a poll.
struct ClockSample {
    double t;
    std::uint64_t played;
    std::uint64_t rendered;
};

// Polls `out` and `src` every 20 ms for `seconds`.
std::vector<ClockSample> pollClock(const audio::Output& out, const SineSource& src, double seconds);

// framesPlayed never goes back and never passes the frames rendered.
void expectMonotonicBelowRendered(const std::vector<ClockSample>& samples);

// Besides that, framesPlayed advances at real time from `fromSeconds` to
// the last sample, or slower where the server ran dry on a loaded machine
// (nothing is heard then; the recorded sound tells).
void expectClockRate(const std::vector<ClockSample>& samples, int rate, double fromSeconds);

// A tone an output is asked to play, and the formats every output plays.
struct ToneFormat {
    int rate;
    int channels;
    double freq;
};
inline constexpr ToneFormat kToneFormats[] = {{44100, 2, 440.0}, {48000, 2, 1000.0}, {22050, 1, 300.0}};

// What playTone saw: the clock over 1.5 s of playing, framesPlayed just
// before close, and what the sink recorded.
struct TonePlayback {
    std::vector<ClockSample> samples;
    std::uint64_t playedAtClose = 0;
    std::vector<float> recorded;
};

// Records the sink while `out` (not open yet) plays a sine of `tone` at
// amplitude 0.5 for 1.5 s; checks that render is not called after close.
void playTone(audio::Output& out, const ToneFormat& tone, TonePlayback* result);

// The recording holds more than a second of the tone, at its pitch and at
// 0.5 on both channels, and as much of it as framesPlayed said was heard
// (within `heardTolerance` seconds).
void expectToneRecorded(const TonePlayback& played, const ToneFormat& tone, double heardTolerance);

// open of `out` fails within 2 s, never calls render and leaves
// framesPlayed at 0; close after it, twice, is harmless.
void expectOpenFailsPromptly(audio::Output& out, const audio::OutputFormat& format, const char* what);

// A rising sweep whose pitch tells the frame it was rendered for, 300 Hz
// at frame 0 and 200 Hz higher every second, rendered from the frame
// rewind() names (as a channel goes back to the frames the device dropped):
// the pitch heard says which frame of the source was heard.
class SweepSource : public audio::RenderSource {
public:
    static constexpr int kRate = 44100;
    void render(float* out, std::size_t frames) override;
    void rewind(std::uint64_t frame) override { next_.store(frame, std::memory_order_release); }
    std::uint64_t next() const { return next_.load(std::memory_order_acquire); }
    // Idle: nothing plays (demand() answers Idle) until it is set back.
    void setIdle(bool idle) {
        idle_.store(idle, std::memory_order_release);
        signal().raise();
    }
    audio::Demand demand() override {
        return idle_.load(std::memory_order_acquire) ? audio::Demand::Idle : audio::Demand::Play;
    }
    // The source time (s) of a recorded pitch.
    static double secondsAtPitch(double hz) { return (hz - 300.0) / 200.0; }

private:
    std::atomic<std::uint64_t> next_{0};
    std::atomic<bool> idle_{false};
};

// The source time of a SweepSource heard at `frame` of `stereo`, from the
// pitch of the 40 ms that follow it (`after`) or precede it.
double heardAt(const std::vector<float>& stereo, std::size_t frame, bool after = true);

// What recordUntilSound heard: the recording, its loud span, and the
// seconds from `since` to the first sound (an upper bound: the recorder's
// first frame is taken as the moment it was connected).
struct Heard {
    std::vector<float> recorded;
    Span loud;
    double soundAt = 1e9;
};
// Records the server at PULSE_SERVER from now for `deadline` + `playSeconds`.
Heard recordUntilSound(Clock::time_point since, double deadline, double playSeconds);

// A private server (named `serverName`) dies while the output `make`
// returns plays a SweepSource to it, and another starts on its socket a
// second later. Meanwhile the clock holds where the sink stopped (once the
// output has seen the loss, within `lossSeconds`); the new server plays
// within 2 s of its start, from the frame the sink stopped at (not from the
// start, not skipped ahead by the time away), at real time from there; close
// returns promptly.
void expectFollowsServerRestart(const std::string& serverName,
                                const std::function<std::unique_ptr<audio::Output>()>& make, double lossSeconds);

}  // namespace halyard::test
