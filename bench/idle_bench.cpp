// What a player costs while it plays nothing: paused in the middle of a
// track, and idle once its track has played to its end. Three whole
// processes, each started the same way on the same music-like file (see
// musicLikeFile) through a PulseAudio server of this program's own, with one
// null sink that suspends after 1 s without a stream that plays
// (module-suspend-on-idle timeout=1; nothing records its monitor):
//
//   cli     halyard-cli FILE, paused with SIGUSR1 (its pause: a 300 ms fade);
//           idle: halyard-cli --idle SHORT, which stays once it has played
//   window  halyard FILE on the X server in DISPLAY, paused through its MPRIS
//           interface on the session bus (playerctl -p halyard pause);
//           idle: halyard SHORT with repeat off in its settings file
//           ([Playback] Repeat=off), so that it stops at the track's end
//   mpv     mpv --no-config --no-video --ao=pulse FILE, paused through its
//           IPC socket (--input-ipc-server, set_property pause); idle:
//           mpv --idle=yes SHORT, which stays once it has played
//
// Why it is fair: each plays 2 s of sound (counted from the moment the sink
// starts running, so that start-up is not in it) and is then paused, or
// plays its 3 s track to the end; 1.5 s later (a fade, the output's last
// buffers), and 1.5 s after the sink has suspended (the server tells its
// clients), its CPU is measured over a fixed window: user + system of every
// thread from its POSIX CPU clock (the kernel's utime + stime, to the
// nanosecond, which /proc/PID/stat rounds to 10 ms ticks, too coarse for a
// share of 0.01 %), divided by the window's wall time; and the PulseAudio
// daemon's over the same window, which a client that keeps a stream running
// makes work. Also its wake-ups (the sum of voluntary_ctxt_switches over
// /proc/PID/task/*/status) and how long after the pause, or the end, the
// sink reports SUSPENDED (`pactl list short sinks`, 5 = never within 5 s).
// Rounds: every round runs each player in each case, the players in one
// order and then in the reverse order in the next round; each figure is the
// median of the rounds, and each ratio the median of the rounds' ratios.
//
//   scripts/with-test-services.sh build/bench/idle_bench [ROUNDS [SECONDS]]
//   (default 3 rounds, windows of 8 s; the window is measured only with an
//   X server and a session bus, as the services script gives)
//
// Targets: paused and idle, under 0.05 % of a core and the sink suspended
// within 2 s. Last line: our CPU over mpv's (player alone), the worst of
// the cli and the window, paused and idle (mpv's share taken as at least
// 0.001 % of a core, the resolution of a window of seconds on a shared
// machine).
#include "bench/bench_support.h"
#include "tests/support/fixtures.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace halyard::bench;
using namespace halyard::test;

namespace {

constexpr double kPlaySeconds = 2.0;    // played before the pause
constexpr double kShortSeconds = 3.0;   // the track played to its end
constexpr double kSettleSeconds = 1.5;  // after the pause or the end
constexpr double kSuspendLimit = 5.0;
constexpr double kCpuFloor = 1e-5;      // a share of one core

void sleepFor(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

double since(BenchClock::time_point t) { return std::chrono::duration<double>(BenchClock::now() - t).count(); }

// The state of the server's one sink: RUNNING, IDLE or SUSPENDED; empty
// when pactl cannot tell.
std::string sinkState() {
    std::string out;
    if (runProgram({"pactl", "list", "short", "sinks"}, &out) != 0) return {};
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("nullsink") == std::string::npos) continue;
        for (const char* state : {"RUNNING", "IDLE", "SUSPENDED"})
            if (line.find(state) != std::string::npos) return state;
    }
    return {};
}

// Seconds until the sink is in `state`, looked at every 50 ms for at most
// `limit`; nullopt when it was not.
std::optional<double> secondsUntil(const std::string& state, double limit) {
    const auto t0 = BenchClock::now();
    for (;;) {
        const double t = since(t0);
        if (sinkState() == state) return t;
        if (t >= limit) return std::nullopt;
        sleepFor(0.05);
    }
}

// Voluntary context switches of every thread of `pid`.
double wakeUpsOf(pid_t pid) {
    double n = 0;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream status(base + "/" + e->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::stod(line.substr(24));
    }
    closedir(dir);
    return n;
}

// One command to mpv's IPC socket (a JSON line); whether it answered
// "success".
bool mpvCommand(const std::string& socketPath, const std::string& json) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string line = json + "\n";
        if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            std::string reply;
            char buffer[512];
            pollfd p{fd, POLLIN, 0};
            while (reply.find('\n') == std::string::npos && poll(&p, 1, 2000) == 1) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                reply.append(buffer, static_cast<std::size_t>(n));
            }
            ok = reply.find("\"error\":\"success\"") != std::string::npos;
        }
    }
    close(fd);
    return ok;
}

enum class Player { Cli, Window, Mpv };
constexpr const char* kPlayerNames[] = {"halyard-cli", "halyard (window)", "mpv"};

struct Figures {
    bool ok = false;
    double cpu = 0;       // the player, a share of one core
    double daemon = 0;    // the PulseAudio daemon, the same
    double wakeUps = 0;   // the player's, a second
    double suspended = 0; // seconds after the pause or end; kSuspendLimit: never
};

struct Setup {
    std::string music;       // played to its middle
    std::string shortMusic;  // played to its end
    std::string home;        // the window's
    std::string scratch;
    pid_t server = -1;
    double window = 8.0;
};

// Starts `player` on its file, waits for 2 s of its sound (paused) or for
// the end of its short track (idle), does what pauses it, and measures.
Figures run(Player player, bool paused, const Setup& s) {
    static int serial = 0;
    const std::string file = paused ? s.music : s.shortMusic;
    const std::string ipc = s.scratch + "/mpv-" + std::to_string(++serial) + ".sock";
    std::vector<std::string> argv;
    std::vector<std::string> env;
    switch (player) {
        case Player::Cli:
            argv = paused ? std::vector<std::string>{HALYARD_CLI_PATH, file}
                          : std::vector<std::string>{HALYARD_CLI_PATH, "--idle", file};
            env = {"HALYARD_AUDIO_OUTPUT=pulse"};
            break;
        case Player::Window:
#ifdef HALYARD_BINARY
            // Every start a first start: no session of the one before.
            std::filesystem::remove_all(s.home + "/.local/state");
            // Repeat off stops it at the end of its one track.
            std::filesystem::create_directories(s.home + "/.config/Halyard");
            if (!writeFile(s.home + "/.config/Halyard/Halyard.conf",
                           paused ? "[Playback]\nRepeat=all\n" : "[Playback]\nRepeat=off\n"))
                return {};
            argv = {HALYARD_BINARY, file};
            env = {"HALYARD_AUDIO_OUTPUT=pulse", "QT_QPA_PLATFORM=xcb", "HOME=" + s.home,
                   "XDG_CONFIG_HOME=" + s.home + "/.config", "XDG_STATE_HOME=" + s.home + "/.local/state",
                   "XDG_CACHE_HOME=" + s.home + "/.cache"};
#endif
            break;
        case Player::Mpv:
            argv = {"mpv", "--no-config", "--no-video", "--no-terminal", "--ao=pulse", "--input-ipc-server=" + ipc};
            if (!paused) argv.push_back("--idle=yes");
            argv.push_back(file);
            break;
    }
    Figures f;
    if (argv.empty()) return f;
    if (!secondsUntil("SUSPENDED", 10.0)) {
        std::fprintf(stderr, "idle_bench: the sink did not suspend before a start\n");
        return f;
    }
    const pid_t pid = startChild(argv, env);
    if (pid < 0) return f;
    const std::optional<double> sounding = secondsUntil("RUNNING", 20.0);
    bool ok = sounding.has_value();
    if (ok) sleepFor(paused ? kPlaySeconds : kShortSeconds);
    if (ok && paused) {
        switch (player) {
            case Player::Cli:
                ok = kill(pid, SIGUSR1) == 0;
                break;
            case Player::Window:
                ok = runProgram({"playerctl", "-p", "halyard", "pause"}) == 0;
                break;
            case Player::Mpv:
                ok = mpvCommand(ipc, R"({"command":["set_property","pause",true]})");
                break;
        }
    }
    const auto stopped = BenchClock::now();  // paused, or (about) at the end
    if (ok) {
        f.suspended = secondsUntil("SUSPENDED", kSuspendLimit).value_or(kSuspendLimit);
        // The window opens once the pause (or the end) and the sink's
        // suspension, which the server tells its clients, have settled.
        const double settled = std::max(kSettleSeconds, f.suspended + kSettleSeconds);
        if (since(stopped) < settled) sleepFor(settled - since(stopped));
        const double cpu0 = processCpuSeconds(pid);
        const double daemon0 = processCpuSeconds(s.server);
        const double wake0 = wakeUpsOf(pid);
        const auto t0 = BenchClock::now();
        sleepFor(s.window);
        const double cpu1 = processCpuSeconds(pid);
        const double daemon1 = processCpuSeconds(s.server);
        const double wake1 = wakeUpsOf(pid);
        const double wall = since(t0);
        ok = childRunning(pid) && cpu0 >= 0 && cpu1 >= cpu0 && daemon0 >= 0;
        f.cpu = (cpu1 - cpu0) / wall;
        f.daemon = (daemon1 - daemon0) / wall;
        f.wakeUps = (wake1 - wake0) / wall;
    }
    stopChild(pid);
    f.ok = ok;
    if (!ok) std::fprintf(stderr, "idle_bench: %s (%s) did not run as it should\n", kPlayerNames[int(player)],
                          paused ? "paused" : "idle");
    return f;
}

struct Series {
    std::vector<double> cpu, daemon, wakeUps, suspended, ratio;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Setup s;
    s.window = argc > 2 ? std::max(2.0, std::atof(argv[2])) : 8.0;
    s.scratch = scratchPath("idle_bench");
    s.home = s.scratch + "/home";
    std::filesystem::create_directories(s.home + "/.config");
    s.music = musicLikeFile("flac", 60.0);
    s.shortMusic = musicLikeFile("flac", kShortSeconds);
    if (s.music.empty() || s.shortMusic.empty()) {
        std::fprintf(stderr, "idle_bench: ffmpeg could not make the music files\n");
        return 1;
    }
    PulseServer pulse;
    if (!pulse.start({"--load=module-suspend-on-idle timeout=1"})) {
        std::fprintf(stderr, "idle_bench: PulseAudio did not start\n");
        return 1;
    }
    s.server = pulse.pid();

    std::vector<Player> players = {Player::Cli, Player::Mpv};
#ifdef HALYARD_BINARY
    if (std::getenv("DISPLAY") != nullptr && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr)
        players.insert(players.begin() + 1, Player::Window);
    else
        std::printf("the window is not measured: it needs an X server and a session bus "
                    "(scripts/with-test-services.sh)\n");
#else
    std::printf("the window is not measured: not built (HALYARD_BUILD_APP)\n");
#endif
    // [paused][player]
    Series series[2][3];
    for (int round = 0; round < rounds; ++round) {
        std::vector<Player> order = players;
        if (round % 2 == 1) std::reverse(order.begin(), order.end());
        for (const bool paused : {true, false}) {
            Figures got[3];
            for (Player p : order) {
                got[int(p)] = run(p, paused, s);
                if (!got[int(p)].ok) return 1;
            }
            const Figures& mpv = got[int(Player::Mpv)];
            for (Player p : players) {
                Series& x = series[paused][int(p)];
                const Figures& g = got[int(p)];
                x.cpu.push_back(g.cpu);
                x.daemon.push_back(g.daemon);
                x.wakeUps.push_back(g.wakeUps);
                x.suspended.push_back(g.suspended);
                x.ratio.push_back(g.cpu / std::max(mpv.cpu, kCpuFloor));
                std::printf("  round %d %-6s %-16s %.4f %% of a core (daemon %.4f %%), %.1f wake-ups/s, "
                            "sink suspended after %.2f s\n",
                            round + 1, paused ? "paused" : "idle", kPlayerNames[int(p)], 100 * g.cpu,
                            100 * g.daemon, g.wakeUps, g.suspended);
            }
            std::fflush(stdout);
        }
    }
    auto percent = [](std::vector<double> v) {
        for (double& x : v) x *= 100;
        return v;
    };
    std::printf("%d rounds, %.0f s windows; medians (range of the rounds)\n", rounds, s.window);
    double worst = 0;
    std::string worstName;
    for (const bool paused : {true, false}) {
        for (Player p : players) {
            const Series& x = series[paused][int(p)];
            const std::string what = std::string(paused ? "paused " : "idle ") + kPlayerNames[int(p)];
            std::printf("%s: CPU %s %% of a core, daemon %s %%, %s wake-ups/s, sink suspended after %s s "
                        "(5: not within 5 s)\n",
                        what.c_str(), spreadText(percent(x.cpu), 4).c_str(),
                        spreadText(percent(x.daemon), 4).c_str(), spreadText(x.wakeUps, 1).c_str(),
                        spreadText(x.suspended, 2).c_str());
            if (p == Player::Mpv) continue;
            const double ratio = median(x.ratio);
            std::printf("  CPU over mpv's: %s\n", spreadText(x.ratio, 2).c_str());
            if (ratio > worst || worstName.empty()) {
                worst = ratio;
                worstName = what;
            }
        }
    }
    std::printf("CPU ours/mpv while playing nothing (mpv's taken as at least %.3f %% of a core), worst case "
                "(%s): %.2f\n",
                100 * kCpuFloor, worstName.c_str(), worst);
    return 0;
}
