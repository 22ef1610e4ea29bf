// What a player costs while it plays nothing: paused in the middle of a
// track, and idle (its track played to the end), through a PulseAudio server
// of the benchmark's own whose null sink suspends after 1 s without a stream
// that plays (module-suspend-on-idle timeout=1; no recorder on its monitor).
//
// Ours is a child process driving the library as the player does (the
// pause is a 300 ms fade whose slide sync pauses the channel); the
// reference is `mpv --no-config --no-video --ao=pulse`, started with
// --pause for the paused case and --idle=yes without a file for the idle
// one. Both are whole processes measured the same way from outside over the
// same window: CPU from the scheduler's per-thread run time
// (/proc/PID/task/*/schedstat), wake-ups as the sum of
// voluntary_ctxt_switches over /proc/PID/task/*/status, and how long after
// the pause (or the end) the sink reports SUSPENDED (`pactl list short
// sinks`). The figure of each case is the median of paired rounds.
//
// Targets: under 0.05 % of a core and at most two wake-ups a second, paused
// and idle; the sink suspended within 2 s. Last line: the larger of the
// paused and idle ratios of our wake-ups a second to mpv's.
#include "core/audio_library.h"
#include "tests/support/fixtures.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace halyard::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kWindowSeconds = 10.0;
constexpr const char* kSink = "idlesink";

std::string g_server;  // PULSE_SERVER of the benchmark's own server

void sleepFor(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

pid_t spawn(const std::vector<std::string>& argv) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid != 0) return pid;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execvp(args[0], args.data());
    _exit(127);
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool startServer(const std::string& dir) {
    std::filesystem::create_directories(dir);
    const std::string socket = dir + "/native";
    g_server = "unix:" + socket;
    pid_t pid = spawn({"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "pulseaudio",
                       "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                       "--log-target=file:" + dir + "/log",
                       std::string("--load=module-null-sink sink_name=") + kSink + " rate=44100",
                       "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                       "--load=module-suspend-on-idle timeout=1"});
    if (pid <= 0) return false;
    for (int i = 0; i < 100; ++i) {
        if (runProgram({"pactl", "-s", g_server, "info"}) == 0) return true;
        sleepFor(0.05);
    }
    return false;
}

bool sinkSuspended() {
    std::string out;
    if (runProgram({"pactl", "-s", g_server, "list", "short", "sinks"}, &out) != 0) return false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find(kSink) != std::string::npos) return line.find("SUSPENDED") != std::string::npos;
    return false;
}

// Seconds until the sink suspends, polled every 50 ms for at most `limit`;
// `limit` when it did not.
double secondsUntilSuspended(double limit) {
    const auto t0 = Clock::now();
    for (;;) {
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (sinkSuspended()) return t;
        if (t >= limit) return limit;
        sleepFor(0.05);
    }
}

struct Usage {
    double cpuNs = 0;
    double switches = 0;
};

Usage usageOf(pid_t pid) {
    Usage u;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr) return u;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = base + "/" + e->d_name;
        std::ifstream sched(task + "/schedstat");
        double ns = 0;
        if (sched >> ns) u.cpuNs += ns;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.switches += std::stod(line.substr(24));
    }
    closedir(dir);
    return u;
}

struct Figures {
    double cpuShare = 0;   // of one core
    double wakeups = 0;    // a second
    double suspendS = 0;   // after the pause or end
};

Figures measure(pid_t pid, double suspendedAfter) {
    Figures f;
    f.suspendS = suspendedAfter;
    const Usage a = usageOf(pid);
    const auto t0 = Clock::now();
    sleepFor(kWindowSeconds);
    const Usage b = usageOf(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    f.cpuShare = (b.cpuNs - a.cpuNs) * 1e-9 / wall;
    f.wakeups = (b.switches - a.switches) / wall;
    return f;
}

void pauseAtSlideEnd(HSYNC, DWORD channel, DWORD, void*) { BASS_ChannelPause(channel); }

// The child: plays `file` as the player does, then pauses it (paused) or
// lets it end (idle), writes one byte to `ready` and sleeps until killed.
[[noreturn]] void ours(const std::string& file, bool paused, int ready) {
    setenv("PULSE_SERVER", g_server.c_str(), 1);
    setenv("HALYARD_AUDIO_OUTPUT", "pulse", 1);
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) _exit(2);
    HSTREAM h = BASS_StreamCreateFile(0, file.c_str(), 0, 0, BASS_ASYNCFILE);
    if (h == 0) _exit(3);
    BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f);
    BASS_ChannelPlay(h, 0);
    if (paused) {
        sleepFor(1.0);
        BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.0f, 300);
        BASS_ChannelSetSync(h, BASS_SYNC_SLIDE, 0, &pauseAtSlideEnd, nullptr);
        sleepFor(0.3);
    } else {
        while (BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING) sleepFor(0.05);
    }
    const char byte = 1;
    if (write(ready, &byte, 1) != 1) _exit(4);
    for (;;) pause();
}

Figures runOurs(const std::string& file, bool paused) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(stdout);  // the child would print it again
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ours(file, paused, fds[1]);
    }
    close(fds[1]);
    char byte = 0;
    const bool ok = read(fds[0], &byte, 1) == 1;
    close(fds[0]);
    Figures f;
    if (ok) f = measure(pid, secondsUntilSuspended(5.0));
    stop(pid);
    return f;
}

Figures runMpv(const std::string& file, bool paused) {
    std::vector<std::string> argv = {"env", "PULSE_SERVER=" + g_server, "mpv", "--no-config", "--no-video",
                                     "--ao=pulse", "--really-quiet"};
    if (paused) {
        argv.push_back("--pause");
        argv.push_back(file);
    } else {
        argv.push_back("--idle=yes");
    }
    pid_t pid = spawn(argv);
    sleepFor(1.5);  // started and settled
    Figures f = measure(pid, secondsUntilSuspended(5.0));
    stop(pid);
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main() {
    signal(SIGCHLD, SIG_DFL);
    const std::string file = scratchPath("idle.flac");
    const std::string shortFile = scratchPath("idle-short.flac");
    if (!makeTone(file, 60.0, 440.0) || !makeTone(shortFile, 1.0, 440.0)) return 1;
    if (!startServer(scratchPath("pulse"))) {
        std::fprintf(stderr, "idle_bench: PulseAudio did not start\n");
        return 1;
    }
    const char* env = std::getenv("HALYARD_BENCH_ROUNDS");
    const int rounds = env != nullptr ? std::max(1, std::atoi(env)) : 3;
    double worst = 0;
    for (bool paused : {true, false}) {
        const char* what = paused ? "paused" : "idle";
        std::vector<double> oc, ow, os, mc, mw, ms, ratios;
        for (int r = 0; r < rounds; ++r) {
            const Figures o = runOurs(paused ? file : shortFile, paused);
            const Figures m = runMpv(file, paused);
            oc.push_back(o.cpuShare);
            ow.push_back(o.wakeups);
            os.push_back(o.suspendS);
            mc.push_back(m.cpuShare);
            mw.push_back(m.wakeups);
            ms.push_back(m.suspendS);
            ratios.push_back(o.wakeups / std::max(m.wakeups, 0.1));
            std::printf("  %s round %d: ours %.4f %% of a core, %.1f wake-ups/s, suspended after %.2f s; "
                        "mpv %.4f %%, %.1f wake-ups/s, suspended after %.2f s\n",
                        what, r + 1, o.cpuShare * 100, o.wakeups, o.suspendS, m.cpuShare * 100, m.wakeups,
                        m.suspendS);
        }
        std::printf("%s: ours %.4f %% of a core (target < 0.05), %.1f wake-ups/s (target <= 2), sink suspended "
                    "after %.2f s (target <= 2, 5 = never); mpv %.4f %%, %.1f wake-ups/s, %.2f s\n",
                    what, median(oc) * 100, median(ow), median(os), median(mc) * 100, median(mw), median(ms));
        worst = std::max(worst, median(ratios));
    }
    std::printf("wake-ups a second ratio ours/mpv, worse of paused and idle: %.3f\n", worst);
    return 0;
}
