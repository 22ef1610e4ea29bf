// Helpers of the output tests: recording what a PulseAudio sink played
// (parec on its monitor), a private PulseAudio server that a test may kill,
// test sources for the Output interface, and a few measurements of recorded
// tones.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

}  // namespace halyard::test
