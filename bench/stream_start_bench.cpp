// Time to first sound of an internet radio stream: halyard-cli against
// `mpv --no-config --no-video`, on the same mount of a real Icecast 2 server
// on 127.0.0.1, in the same run.
//
// What is compared: each player is started as a whole process (exec to
// exit, nothing warmed up) with the mount's address, playing through
// PulseAudio into a null sink of a private PulseAudio server. "First sound"
// is the moment the first non-silent sample reaches that sink's monitor, as
// one recorder (parec, 10 ms fragments) that runs through the whole
// benchmark hears it: the same clock and the same ear for both, and it
// includes everything a listener waits for (start-up, connecting, the
// server's answer, probing, decoding, the output's buffer). The mount is
// fed by `ffmpeg -re` with music-like content (a chord with vibrato, a bass
// line, pink noise: no silence at its start) in MP3 at 128 kbit/s, the
// commonest kind of radio stream, and has run for seconds before the first
// round, so its burst-on-connect buffer is full for every listener.
//
// Rounds are paired (one of each, the order alternating) and the figure is
// the median of the per-round ratios; the machine is shared, and a pair
// sees the same load. Last line: the ratio ours/mpv (target <= 1.0).
//
//   stream_start_bench [ROUNDS [CLI]]   (default 7 rounds, the tree's own
//                                       halyard-cli; another build's for a
//                                       before-and-after)
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/child_process.h"
#include "tests/support/icecast_server.h"

using halyard::bench::median;
using halyard::test::ChildProcess;
using halyard::test::IcecastServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr double kGiveUpSeconds = 20.0;
constexpr float kSilence = 1e-4f;  // below this a sample counts as silence

bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The recorder on the sink's monitor: float stereo frames as they come.
class Recorder {
public:
    explicit Recorder(ChildProcess& parec) : parec_(parec) {}

    // Reads for `seconds`, or until `stop` says so for a piece that came
    // in; calls `onPiece(samples, count, arrival)`.
    template <typename F>
    void readFor(double seconds, F onPiece) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        char buf[16384];
        while (Clock::now() < deadline) {
            pollfd p{parec_.stdoutFd(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(parec_.stdoutFd(), buf, sizeof buf);
            if (n <= 0) return;
            const auto arrival = Clock::now();
            pending_.append(buf, static_cast<std::size_t>(n));
            const std::size_t whole = pending_.size() / sizeof(float);
            std::vector<float> samples(whole);
            std::memcpy(samples.data(), pending_.data(), whole * sizeof(float));
            pending_.erase(0, whole * sizeof(float));
            if (onPiece(samples, arrival)) return;
        }
    }

    // Reads until `quiet` seconds in a row were silent (at most `limit`).
    void waitForSilence(double quiet, double limit) {
        auto silentSince = Clock::now();
        const auto deadline = Clock::now() + std::chrono::duration<double>(limit);
        readFor(limit, [&](const std::vector<float>& s, Clock::time_point at) {
            if (std::any_of(s.begin(), s.end(), [](float x) { return std::fabs(x) > kSilence; }))
                silentSince = at;
            return std::chrono::duration<double>(at - silentSince).count() >= quiet || at >= deadline;
        });
    }

private:
    ChildProcess& parec_;
    std::string pending_;
};

// Seconds from the start of `argv` to its first non-silent sample at the
// recorder, or nullopt when none came within kGiveUpSeconds.
std::optional<double> firstSound(Recorder& recorder, const std::vector<std::string>& argv,
                                 const ChildProcess::Options& options) {
    recorder.waitForSilence(0.3, 5.0);
    const auto start = Clock::now();
    ChildProcess player(argv, options);
    if (!player.started()) return std::nullopt;
    std::optional<double> first;
    recorder.readFor(kGiveUpSeconds, [&](const std::vector<float>& s, Clock::time_point at) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (std::fabs(s[i]) > kSilence) {
                // The piece arrived whole; this sample was recorded that
                // many frames before its end.
                const double framesAfter = static_cast<double>(s.size() - i) / 2.0;
                first = std::chrono::duration<double>(at - start).count() - framesAfter / kRate;
                return true;
            }
        }
        return false;
    });
    player.signal(SIGTERM);
    if (!player.wait(3s)) player.signal(SIGKILL);
    return first;
}


std::string ownDir() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string cli = argc > 2 ? std::string(argv[2]) : ownDir() + "/../app/halyard-cli";
    if (access(cli.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "no %s: build the tree first\n", cli.c_str());
        return 1;
    }
    const halyard::bench::TempFolder folder("halyard-stream-bench");
    if (folder.path().empty()) return 1;
    const std::string& dir = folder.path();
    // A private PulseAudio server with a null sink. memfd is off: this
    // daemon aborts in its memfd bookkeeping when clients that used it are
    // killed while a recorder runs (the players are stopped by a signal).
    const std::string pulseDir = dir + "/pulse";
    std::filesystem::create_directories(pulseDir);
    ChildProcess pulse({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                        "--use-pid-file=no", "--enable-memfd=no", "--log-target=file:" + pulseDir + "/log",
                        "--load=module-null-sink sink_name=benchsink rate=44100 format=float32le channels=2",
                        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + pulseDir + "/native"},
                       {{{"XDG_RUNTIME_DIR", pulseDir}, {"HOME", pulseDir}}, {}, false});
    const std::pair<std::string, std::string> server{"PULSE_SERVER", "unix:" + pulseDir + "/native"};
    const std::pair<std::string, std::string> sink{"PULSE_SINK", "benchsink"};
    const bool pulseUp = waitFor(
        [&] {
            ChildProcess info({"pactl", "info"}, {{server}, {}, false});
            return info.wait(2s) && info.exitCode() == 0;
        },
        10s);
    if (!pulseUp) {
        std::fprintf(stderr, "PulseAudio did not start\n");
        return 1;
    }

    // Icecast 2 on a free port of 127.0.0.1, with its usual burst-on-connect.
    IcecastServer icecast;
    if (!icecast.ready()) {
        std::fprintf(stderr, "%s\n", icecast.reason().c_str());
        return 1;
    }
    const std::string address = icecast.url();
    std::this_thread::sleep_for(5s);  // the burst buffer fills

    ChildProcess parec({"parec", "-d", "benchsink.monitor", "--format=float32le", "--rate=44100",
                        "--channels=2", "--latency-msec=10", "--raw"},
                       {{server}, {}, true});
    Recorder recorder(parec);
    recorder.waitForSilence(0.5, 5.0);

    const ChildProcess::Options ours{
        {server, sink, {"HALYARD_AUDIO_OUTPUT", "pulse"}, {"HOME", dir}}, {}, false};
    const ChildProcess::Options theirs{{server, sink, {"HOME", dir}}, {}, false};
    const std::vector<std::string> oursArgv{cli, address};
    const std::vector<std::string> theirsArgv{"mpv", "--no-config", "--no-video", "--ao=pulse", address};
    std::vector<double> oursTimes, theirsTimes, ratios;
    for (int round = 0; round < rounds; ++round) {
        std::optional<double> a, b;
        if (round % 2 == 0) {
            a = firstSound(recorder, oursArgv, ours);
            b = firstSound(recorder, theirsArgv, theirs);
        } else {
            b = firstSound(recorder, theirsArgv, theirs);
            a = firstSound(recorder, oursArgv, ours);
        }
        const double oursT = a.value_or(kGiveUpSeconds);
        const double theirsT = b.value_or(kGiveUpSeconds);
        oursTimes.push_back(oursT);
        theirsTimes.push_back(theirsT);
        ratios.push_back(oursT / theirsT);
        std::printf("round %d: halyard-cli %.3f s%s, mpv %.3f s%s, ratio %.3f\n", round + 1, oursT,
                    a ? "" : " (no sound)", theirsT, b ? "" : " (no sound)", oursT / theirsT);
        std::fflush(stdout);
    }
    std::printf("first sound, median of %d rounds: halyard-cli %.3f s, mpv %.3f s\n", rounds,
                median(oursTimes), median(theirsTimes));
    std::printf(
        "stream start-up, first sound halyard-cli/mpv (median of %d paired rounds, target <= 1.0): %.3f\n",
        rounds, median(ratios));
    return 0;
}
