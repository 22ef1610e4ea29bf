// Real-time playback, steady state: Halyard against mpv, a real player doing
// the same job, on the same 5-minute music-like FLAC and MP3 (see
// musicLikeFile), in the same run.
//
//   ours  halyard-cli FILE                                with HALYARD_AUDIO_OUTPUT=pulse, then =null
//   mpv   mpv --no-config --no-video --no-terminal FILE  with --ao=pulse, then --ao=null
//
// Why it is fair: both are whole player processes started the same way,
// playing the same file from its start in real time into the same output:
// a PulseAudio server of this program's own with one null sink at 44.1 kHz
// in 16-bit, as a sound card's, and no other client; or each player's own
// null output, which is paced by a clock as a device would be.
// --no-terminal only stops mpv drawing a status line, as halyard-cli draws
// none when its output is not a terminal.
//
// What is measured: each player runs alone. Its first seconds (start-up,
// opening the file, filling its buffers, the idle sink's silence rendered
// ahead) are skipped; then, over a window of seconds, the CPU of the
// player's whole process and of the PulseAudio daemon, each read from its
// POSIX CPU clock (user + system, every thread: the kernel's own accounting,
// to the nanosecond, that /proc/PID/stat rounds to 10 ms ticks), divided by
// the wall time of the window; and the player's resident set (VmRSS in
// /proc/PID/status), the largest seen in the window. Through PulseAudio the
// figure a user pays is the player plus the daemon that mixes what it sends:
// both are counted. The daemon's cost with no client, measured once, is
// printed to show what part of it is the player's doing. After each window
// the run is checked: the player still running and, through PulseAudio,
// exactly one stream playing into the sink.
//
// Rounds: each round plays each file with each player into each output,
// ours first in one round and mpv first in the next; each figure below is
// the median of the rounds' ratios, printed with their range.
//
//   realtime_bench [ROUNDS [SECONDS]]   (default 7 rounds of 10 s windows;
//                                        at least 7 rounds, windows of 5 s or more)
//
// Ratios and their targets: through PulseAudio, player plus daemon, ours
// against mpv's: at most 0.6; through the null output, player alone: at most
// 0.25; resident set while playing through PulseAudio: at most 0.55.
// Last line: the figure furthest above (or least below) its target.
#include "bench/bench_support.h"
#include "tests/support/fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace halyard::bench;
using namespace halyard::test;

namespace {

constexpr double kFileSeconds = 300.0;
constexpr double kWarmUpSeconds = 4.0;

// Streams playing into the server's sinks, or -1.
int sinkInputs() {
    std::string out;
    if (runProgram({"pactl", "list", "short", "sink-inputs"}, &out) != 0) return -1;
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

// One player's window of steady playback.
struct Window {
    bool ok = false;
    double player = 0;  // share of one core
    double daemon = 0;  // share of one core (0 for the null output)
    double rssMiB = 0;
};

// Plays with `argv` (environment `env`), skips the warm-up, measures a
// window of `seconds`, checks the run and stops the player. `daemon`: the
// PulseAudio server's pid when the player plays through it, else -1.
Window measure(const std::vector<std::string>& argv, const std::vector<std::string>& env, pid_t daemon,
               double seconds) {
    Window w;
    const pid_t pid = startChild(argv, env);
    if (pid < 0) return w;
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
    const auto t0 = BenchClock::now();
    const double p0 = processCpuSeconds(pid);
    const double d0 = daemon > 0 ? processCpuSeconds(daemon) : 0;
    long rss = 0;
    const auto end =
        t0 + std::chrono::duration_cast<BenchClock::duration>(std::chrono::duration<double>(seconds));
    for (auto next = t0 + std::chrono::seconds(1); next < end; next += std::chrono::seconds(1)) {
        std::this_thread::sleep_until(next);
        rss = std::max(rss, procStatusKiB(pid, "VmRSS"));
    }
    std::this_thread::sleep_until(end);
    const double p1 = processCpuSeconds(pid);
    const double d1 = daemon > 0 ? processCpuSeconds(daemon) : 0;
    const double wall = std::chrono::duration<double>(BenchClock::now() - t0).count();
    rss = std::max(rss, procStatusKiB(pid, "VmRSS"));
    const bool running = childRunning(pid) && p0 >= 0 && p1 >= 0 && d0 >= 0 && d1 >= 0;
    const bool streams = daemon > 0 ? sinkInputs() == 1 : true;
    stopChild(pid);
    w.ok = running && streams;
    if (!w.ok) {
        std::fprintf(stderr, "%s: %s\n", argv[0].c_str(),
                     running ? "not exactly one stream in the sink" : "stopped before the window ended");
    }
    w.player = (p1 - p0) / wall;
    w.daemon = (d1 - d0) / wall;
    w.rssMiB = static_cast<double>(rss) / 1024;
    return w;
}

// The windows of one round for one file: each player into each output.
struct Round {
    Window oursPulse, mpvPulse, oursNull, mpvNull;
};

bool playRound(const std::string& file, pid_t daemon, double seconds, bool oursFirst, Round* r) {
    const std::vector<std::string> ours = {HALYARD_CLI_PATH, file};
    const auto mpv = [&](const char* ao) {
        return std::vector<std::string>{"mpv", "--no-config", "--no-video", "--no-terminal", ao, file};
    };
    const auto pair = [&](Window* o, Window* m, const char* output, const char* ao, pid_t d) {
        const auto runOurs = [&] {
            *o = measure(ours, {std::string("HALYARD_AUDIO_OUTPUT=") + output}, d, seconds);
        };
        const auto runMpv = [&] { *m = measure(mpv(ao), {}, d, seconds); };
        if (oursFirst) {
            runOurs();
            runMpv();
        } else {
            runMpv();
            runOurs();
        }
        return o->ok && m->ok && m->player + m->daemon > 0 && m->player > 0;
    };
    return pair(&r->oursPulse, &r->mpvPulse, "pulse", "--ao=pulse", daemon) &&
           pair(&r->oursNull, &r->mpvNull, "null", "--ao=null", -1);
}

struct Figure {
    std::string name;
    double ratio = 0;
    double target = 0;
};

}  // namespace

int main(int argc, char** argv) {
    useOwnSettingsFolder();
    const int rounds = argc > 1 ? std::max(7, std::atoi(argv[1])) : 7;
    const double seconds = argc > 2 ? std::max(5.0, std::atof(argv[2])) : 10.0;
    const std::vector<std::string> formats = {"flac", "mp3"};
    std::vector<std::string> files;
    for (const auto& format : formats) {
        files.push_back(musicLikeFile(format, kFileSeconds));
        if (files.back().empty()) {
            std::fprintf(stderr, "could not make the %s file\n", format.c_str());
            return 1;
        }
    }
    PulseServer pulse;
    if (!pulse.start()) {
        std::fprintf(stderr, "could not start a PulseAudio server\n");
        return 1;
    }
    {
        const double d0 = processCpuSeconds(pulse.pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double d1 = processCpuSeconds(pulse.pid());
        std::printf(
            "real-time playback, windows of %.0f s after %.0f s; PulseAudio daemon with no client: %.3f %%\n",
            seconds, kWarmUpSeconds, (d1 - d0) / seconds * 100);
    }

    std::vector<Figure> figures;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const std::string& format = formats[f];
        std::vector<double> oursPlayer, oursDaemon, mpvPlayer, mpvDaemon, pulseRatio;
        std::vector<double> oursNull, mpvNull, nullRatio, oursRss, mpvRss, rssRatio;
        for (int i = 0; i < rounds; ++i) {
            Round r;
            if (!playRound(files[f], pulse.pid(), seconds, i % 2 == 0, &r)) {
                std::fprintf(stderr, "%s: round %d failed\n", format.c_str(), i + 1);
                return 1;
            }
            oursPlayer.push_back(r.oursPulse.player * 100);
            oursDaemon.push_back(r.oursPulse.daemon * 100);
            mpvPlayer.push_back(r.mpvPulse.player * 100);
            mpvDaemon.push_back(r.mpvPulse.daemon * 100);
            pulseRatio.push_back((r.oursPulse.player + r.oursPulse.daemon) /
                                 (r.mpvPulse.player + r.mpvPulse.daemon));
            oursNull.push_back(r.oursNull.player * 100);
            mpvNull.push_back(r.mpvNull.player * 100);
            nullRatio.push_back(r.oursNull.player / r.mpvNull.player);
            oursRss.push_back(r.oursPulse.rssMiB);
            mpvRss.push_back(r.mpvPulse.rssMiB);
            rssRatio.push_back(r.oursPulse.rssMiB / r.mpvPulse.rssMiB);
        }
        const char* name = format.c_str();
        std::printf("%-4s PulseAudio, %% of a core: ours %s + daemon %s\n", name,
                    spreadText(oursPlayer).c_str(), spreadText(oursDaemon).c_str());
        std::printf("%-4s PulseAudio, %% of a core: mpv  %s + daemon %s\n", name,
                    spreadText(mpvPlayer).c_str(), spreadText(mpvDaemon).c_str());
        std::printf("%-4s PulseAudio, player + daemon, ratio ours/mpv: %s\n", name,
                    spreadText(pulseRatio).c_str());
        std::printf("%-4s null output, %% of a core: ours %s, mpv %s\n", name, spreadText(oursNull).c_str(),
                    spreadText(mpvNull).c_str());
        std::printf("%-4s null output, ratio ours/mpv: %s\n", name, spreadText(nullRatio).c_str());
        std::printf("%-4s resident MiB playing through PulseAudio: ours %s, mpv %s\n", name,
                    spreadText(oursRss, 1).c_str(), spreadText(mpvRss, 1).c_str());
        std::printf("%-4s resident set, ratio ours/mpv: %s\n", name, spreadText(rssRatio).c_str());
        std::fflush(stdout);
        figures.push_back({format + " player+daemon through PulseAudio", spreadOf(pulseRatio).median, 0.6});
        figures.push_back({format + " null output", spreadOf(nullRatio).median, 0.25});
        figures.push_back({format + " resident set", spreadOf(rssRatio).median, 0.55});
    }
    const Figure* worst = &figures.front();
    for (const Figure& fig : figures) {
        if (fig.ratio / fig.target > worst->ratio / worst->target) worst = &fig;
    }
    std::printf("real-time ratio ours/mpv furthest from its target: %s %.3f (target <= %.2f)\n",
                worst->name.c_str(), worst->ratio, worst->target);
    return 0;
}
