#include "tests/audio/output/recording.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "tests/support/fixtures.h"

extern char** environ;

namespace halyard::test {

namespace {

// Spawns argv with standard output to `outPath` (or /dev/null) and the
// rest to /dev/null. -1 when it could not start.
pid_t spawn(const std::vector<std::string>& argv, const std::string& outPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void stopChild(pid_t& pid, int sig) {
    if (pid <= 0) return;
    ::kill(pid, sig);
    int status = 0;
    // Bounded: a child that ignores the signal is killed after 3 s.
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
}

std::uintmax_t fileSize(const std::string& path) {
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

}  // namespace

Recorder::~Recorder() {
    if (pid_ > 0) stopChild(pid_, SIGKILL);
}

bool Recorder::start(const std::string& device) {
    static int counter = 0;
    path_ = scratchPath("recording-" + std::to_string(++counter) + ".raw");
    const char* sink = std::getenv("PULSE_SINK");
    std::string source = !device.empty() ? device : std::string(sink != nullptr ? sink : "nullsink") + ".monitor";
    pid_ = spawn({"parec", "-d", source, "--format=float32le", "--rate=44100", "--channels=2", "--raw",
                  "--latency-msec=20"},
                 path_);
    if (pid_ <= 0) return false;
    // The null sink's monitor delivers silence while nothing plays, so data
    // arriving means the recording stream is connected.
    for (int i = 0; i < 500; ++i) {
        if (fileSize(path_) > 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<float> Recorder::stop() {
    stopChild(pid_, SIGTERM);
    std::string bytes = readFile(path_);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    if (samples.size() % 2 != 0) samples.pop_back();
    return samples;
}

std::uint64_t Recorder::framesSoFar() const { return fileSize(path_) / (2 * sizeof(float)); }

namespace {

// The configured latency of `sink` from pactl's listing, in microseconds;
// -1 when it is not listed.
long sinkLatencyUsec(const std::string& server, const std::string& sink) {
    std::string info;
    std::vector<std::string> argv = {"pactl"};
    if (!server.empty()) argv.insert(argv.end(), {"-s", server});
    argv.insert(argv.end(), {"list", "sinks"});
    if (runProgram(argv, &info) != 0) return -1;
    auto at = info.find("Name: " + sink + "\n");
    if (at == std::string::npos) return -1;
    at = info.find("Latency: ", at);
    return at == std::string::npos ? -1 : std::strtol(info.c_str() + at + 9, nullptr, 10);
}

// A low-latency reader keeps a null sink from running (and rendering) 2 s
// ahead, as an idle null sink does; waits until the silence it rendered
// before has played out. The reader's pid, or -1.
pid_t keepSinkLow(const std::string& server, const std::string& sink) {
    std::vector<std::string> argv = {"parec"};
    if (!server.empty()) argv.insert(argv.end(), {"-s", server});
    argv.insert(argv.end(), {"-d", sink + ".monitor", "--raw", "--latency-msec=20"});
    pid_t pid = spawn(argv, "");
    for (int i = 0; i < 50; ++i) {
        long lat = sinkLatencyUsec(server, sink);
        if (lat >= 0 && lat < 100000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pid;
}

}  // namespace

void PrivateSinkEnvironment::SetUp() {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-test-services.sh";
    std::string name = "halyard_test_" + std::to_string(getpid());
    std::string index;
    ASSERT_EQ(runProgram({"pactl", "load-module", "module-null-sink", "sink_name=" + name, "rate=44100",
                          "format=float32le", "channels=2"},
                         &index),
              0);
    module_ = index.substr(0, index.find_first_of("\r\n"));
    keeper_ = keepSinkLow("", name);
    ASSERT_GT(keeper_, 0);
    setenv("PULSE_SINK", name.c_str(), 1);
}

void PrivateSinkEnvironment::TearDown() {
    stopChild(keeper_, SIGKILL);
    if (!module_.empty()) runProgram({"pactl", "unload-module", module_});
    module_.clear();
}

bool PrivatePulseServer::start(const std::string& name) {
    std::string dir = scratchPath("pulse-" + name);
    std::filesystem::create_directories(dir);
    std::string socket = dir + "/native";
    address_ = "unix:" + socket;
    // HOME and XDG_RUNTIME_DIR are the server's own, so it does not meet the
    // shared test server's runtime files; off the session bus, where a
    // second server (another test's) could not take PulseAudio's name.
    pid_ = spawn({"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "pulseaudio", "-n", "--daemonize=no",
                  "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--log-target=file:" + dir + "/log",
                  "--load=module-null-sink sink_name=nullsink rate=44100 format=float32le channels=2",
                  "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                 "");
    if (pid_ <= 0) return false;
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        up = runProgram({"pactl", "-s", address_, "info"}) == 0;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) return false;
    keeper_ = keepSinkLow(address_, "nullsink");
    return keeper_ > 0;
}

void PrivatePulseServer::kill() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);  // a frozen server dies too
    stopChild(pid_, SIGKILL);
    stopChild(keeper_, SIGKILL);
}

void PrivatePulseServer::freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PrivatePulseServer::thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        hadOld_ = true;
        old_ = old;
    }
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (hadOld_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
}

void SineSource::render(float* out, std::size_t frames) {
    std::uint64_t n = rendered_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < frames; ++i, ++n) {
        // Phase from the absolute frame number keeps the tone continuous
        // across calls without drift.
        double phase = 2.0 * std::numbers::pi * freq_ * static_cast<double>(n) / rate_;
        auto v = static_cast<float>(amplitude_ * std::sin(phase));
        for (int c = 0; c < channels_; ++c) out[i * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(c)] = v;
    }
    rendered_.store(n, std::memory_order_release);
}

std::vector<float> channel(const std::vector<float>& stereo, int which) {
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = stereo[2 * i + static_cast<std::size_t>(which)];
    return mono;
}

Span loudSpan(const std::vector<float>& stereo, float threshold) {
    Span span;
    const std::size_t frames = stereo.size() / 2;
    bool found = false;
    for (std::size_t i = 0; i < frames; ++i) {
        if (std::fabs(stereo[2 * i]) > threshold || std::fabs(stereo[2 * i + 1]) > threshold) {
            if (!found) span.begin = i;
            found = true;
            span.end = i + 1;
        }
    }
    return span;
}

double toneFrequency(const std::vector<float>& mono, std::size_t begin, std::size_t end, int rate) {
    end = std::min(end, mono.size());
    double first = -1.0;
    double last = -1.0;
    std::size_t crossings = 0;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if (mono[i - 1] < 0.0f && mono[i] >= 0.0f) {
            double t = static_cast<double>(i - 1) + mono[i - 1] / (mono[i - 1] - mono[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2 || last <= first) return 0.0;
    return static_cast<double>(crossings - 1) * rate / (last - first);
}

double rms(const std::vector<float>& mono, std::size_t begin, std::size_t end) {
    end = std::min(end, mono.size());
    if (end <= begin) return 0.0;
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(mono[i]) * mono[i];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

double toneAmplitude(const std::vector<float>& mono, std::size_t begin, std::size_t end) {
    return rms(mono, begin, end) * std::numbers::sqrt2;
}

std::vector<double> windowFrequencies(const std::vector<float>& mono, std::size_t begin, std::size_t end,
                                      std::size_t window, int rate) {
    std::vector<double> out;
    end = std::min(end, mono.size());
    for (std::size_t at = begin; window > 0 && at + window <= end; at += window)
        out.push_back(rms(mono, at, at + window) < 0.01 ? 0.0 : toneFrequency(mono, at, at + window, rate));
    return out;
}

std::vector<double> windowLevels(const std::vector<float>& mono, std::size_t begin, std::size_t end,
                                 std::size_t window) {
    std::vector<double> out;
    end = std::min(end, mono.size());
    for (std::size_t at = begin; window > 0 && at + window <= end; at += window)
        out.push_back(toneAmplitude(mono, at, at + window));
    return out;
}

namespace {

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    auto at = v.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(v.size() - 1) * q);
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

}  // namespace

double medianFrequency(const std::vector<float>& mono, std::size_t begin, std::size_t end, int rate) {
    return percentile(windowFrequencies(mono, begin, end, static_cast<std::size_t>(rate / 50), rate), 0.5);
}

double medianAmplitude(const std::vector<float>& mono, std::size_t begin, std::size_t end) {
    return percentile(windowLevels(mono, begin, end, 44100 / 20), 0.8);
}

std::size_t soundFrames(const std::vector<float>& mono, std::size_t begin, std::size_t end) {
    constexpr std::size_t window = 441;
    std::size_t n = 0;
    for (double level : windowLevels(mono, begin, end, window))
        if (level > 0.01) n += window;
    return n;
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void PulseServerTest::SetUp() {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-test-services.sh";
}

std::vector<ClockSample> pollClock(const audio::Output& out, const SineSource& src, double seconds) {
    std::vector<ClockSample> samples;
    auto start = Clock::now();
    while (secondsSince(start) < seconds) {
        ClockSample s;
        s.played = out.framesPlayed();
        s.rendered = src.rendered();
        s.t = secondsSince(start);
        samples.push_back(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return samples;
}

void expectMonotonicBelowRendered(const std::vector<ClockSample>& samples) {
    std::uint64_t prev = 0;
    for (const ClockSample& s : samples) {
        EXPECT_GE(s.played, prev) << "framesPlayed went back at t=" << s.t;
        EXPECT_LE(s.played, s.rendered) << "more frames heard than rendered at t=" << s.t;
        prev = s.played;
    }
}

void expectClockRate(const std::vector<ClockSample>& samples, int rate, double fromSeconds) {
    ASSERT_GE(samples.size(), 10u);
    expectMonotonicBelowRendered(samples);
    const ClockSample* a = nullptr;
    for (const ClockSample& s : samples)
        if (s.t >= fromSeconds) {
            a = &s;
            break;
        }
    ASSERT_NE(a, nullptr);
    const ClockSample& b = samples.back();
    ASSERT_GT(b.t - a->t, 0.5);
    double measured = static_cast<double>(b.played - a->played) / (b.t - a->t);
    EXPECT_LT(measured, rate * 1.1) << "framesPlayed runs ahead of real time";
    EXPECT_GT(measured, rate * 0.5) << "framesPlayed does not advance at real time";
}

void playTone(audio::Output& out, const ToneFormat& tone, TonePlayback* result) {
    Recorder rec;
    ASSERT_TRUE(rec.start());
    SineSource src(tone.freq, 0.5f, tone.rate, tone.channels);
    ASSERT_TRUE(out.open({tone.rate, tone.channels}, &src));
    result->samples = pollClock(out, src, 1.5);
    result->playedAtClose = out.framesPlayed();
    out.close();
    std::uint64_t renderedAtClose = src.rendered();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(src.rendered(), renderedAtClose) << "render called after close";
    result->recorded = rec.stop();
}

void expectToneRecorded(const TonePlayback& played, const ToneFormat& tone, double heardTolerance) {
    Span span = loudSpan(played.recorded);
    ASSERT_GT(span.size(), 44100u) << "less than a second of the tone was recorded";
    // Frames heard by the time of close, against the recording's 44.1 kHz.
    double heardSeconds = static_cast<double>(played.playedAtClose) / tone.rate;
    auto left = channel(played.recorded, 0);
    auto right = channel(played.recorded, 1);
    EXPECT_NEAR(static_cast<double>(soundFrames(left, span.begin, span.end)) / 44100.0, heardSeconds,
                heardTolerance)
        << "framesPlayed is not what was heard";
    // Skip the edges, where the server's resampler settles.
    std::size_t b = span.begin + 2205;
    std::size_t e = span.end - 2205;
    EXPECT_NEAR(medianFrequency(left, b, e), tone.freq, tone.freq * 0.002);
    EXPECT_NEAR(medianFrequency(right, b, e), tone.freq, tone.freq * 0.002);
    EXPECT_NEAR(medianAmplitude(left, b, e), 0.5, 0.02);
    EXPECT_NEAR(medianAmplitude(right, b, e), 0.5, 0.02);
}

void expectOpenFailsPromptly(audio::Output& out, const audio::OutputFormat& format, const char* what) {
    SineSource src(440.0, 0.5f, 44100);
    auto start = Clock::now();
    EXPECT_FALSE(out.open(format, &src)) << what;
    EXPECT_LT(secondsSince(start), 2.0) << what;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(src.rendered(), 0u) << what;
    EXPECT_EQ(out.framesPlayed(), 0u) << what;
    out.close();
    out.close();
}

void SweepSource::render(float* out, std::size_t frames) {
    std::uint64_t n = next_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < frames; ++i, ++n) {
        const double t = static_cast<double>(n) / kRate;
        const double phase = 2.0 * std::numbers::pi * (300.0 * t + 100.0 * t * t);
        out[2 * i] = out[2 * i + 1] = static_cast<float>(0.5 * std::sin(phase));
    }
    next_.store(n, std::memory_order_release);
}

double heardAt(const std::vector<float>& stereo, std::size_t frame, bool after) {
    constexpr std::size_t kWindow = 1764;
    const std::vector<float> mono = channel(stereo, 0);
    const std::size_t begin = after ? frame : frame - std::min(frame, kWindow);
    const std::size_t end = std::min(mono.size(), begin + kWindow);
    // The pitch is the mean over the window, that of its middle.
    const double middle = SweepSource::secondsAtPitch(toneFrequency(mono, begin, end));
    return middle + (after ? -0.5 : 0.5) * static_cast<double>(end - begin) / SweepSource::kRate;
}

namespace {

// Waits up to `seconds` for `done`, polling every 10 ms.
template <typename Done>
bool waitFor(double seconds, Done done) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

Heard recordUntilSound(Clock::time_point since, double deadline, double playSeconds) {
    Heard heard;
    Recorder recorder;
    if (!recorder.start()) return heard;
    const double connectedAt = secondsSince(since);
    waitFor(deadline + playSeconds,
            [&] { return static_cast<double>(recorder.framesSoFar()) > (deadline + playSeconds) * 44100; });
    heard.recorded = recorder.stop();
    heard.loud = loudSpan(heard.recorded, 0.1f);
    if (heard.loud.size() > 0) heard.soundAt = connectedAt + static_cast<double>(heard.loud.begin) / 44100.0;
    return heard;
}

void expectFollowsServerRestart(const std::string& serverName,
                                const std::function<std::unique_ptr<audio::Output>()>& make, double lossSeconds) {
    PrivatePulseServer server;
    ASSERT_TRUE(server.start(serverName));
    ScopedEnv env("PULSE_SERVER", server.address().c_str());
    ScopedEnv sink("PULSE_SINK", "nullsink");
    SweepSource src;
    auto out = make();
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->open({SweepSource::kRate, 2}, &src));
    Recorder before;
    ASSERT_TRUE(before.start());
    ASSERT_TRUE(waitFor(5.0, [&] { return out->framesPlayed() > 3u * SweepSource::kRate / 2; }));
    server.kill();
    const auto killedAt = Clock::now();
    const std::vector<float> first = before.stop();
    const Span firstLoud = loudSpan(first, 0.1f);
    ASSERT_GT(firstLoud.size(), 44100u);
    const double stoppedAt = heardAt(first, firstLoud.end, false);
    ASSERT_GT(stoppedAt, 1.0);

    // Away: the clock holds (once the output has seen the loss).
    std::this_thread::sleep_for(std::chrono::duration<double>(lossSeconds));
    const std::uint64_t held = out->framesPlayed();
    EXPECT_NEAR(static_cast<double>(held) / SweepSource::kRate, stoppedAt, 0.15);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(out->framesPlayed(), held) << "the clock ran on without a server";
    // The new server a second after the old one died (or once the loss was
    // seen and the clock checked, if that took longer).
    std::this_thread::sleep_until(killedAt + std::chrono::seconds(1));

    ASSERT_TRUE(server.start(serverName));
    const auto backAt = Clock::now();
    const Heard after = recordUntilSound(backAt, 2.0, 1.0);
    ASSERT_GT(after.loud.size(), 0u) << "no sound from the new server";
    EXPECT_LT(after.soundAt, 2.0) << "sound came back late";
    const double resumedAt = heardAt(after.recorded, after.loud.begin);
    EXPECT_NEAR(resumedAt, stoppedAt, 0.08) << "went on from " << resumedAt << " s, stopped at " << stoppedAt;
    // At real time from there: 0.5 s of sound later, 0.5 s further on.
    ASSERT_GT(after.loud.size(), 30000u);
    EXPECT_NEAR(heardAt(after.recorded, after.loud.begin + 22050) - resumedAt, 0.5, 0.04);
    EXPECT_GT(out->framesPlayed(), held);

    const auto closing = Clock::now();
    out->close();
    EXPECT_LT(secondsSince(closing), 1.0);
}

}  // namespace halyard::test
