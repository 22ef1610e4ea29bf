// The window's cost against the floor of any Qt player: a bare Qt 6 Widgets
// window of this benchmark's own (bare_window, the same size as Halyard's,
// linking Qt Widgets alone) that repaints eight bars at 20 Hz. Both run as
// whole processes on the X server in
// DISPLAY, Halyard playing into PulseAudio, in paired rounds; the figures
// are the medians of the rounds:
//   start     time from starting the process to its first painted window
//             (target: at most 1.2 x the bare window's); a start is short
//             and a shared machine's noise is not, so each round starts
//             both kStartPairs times, alternating which goes first, and
//             the figure is the median of the pairs' ratios
//   memory    resident memory (VmRSS) idle and while playing (target 50 MB)
//   playing   CPU while playing music with the analyzer shown (target: at
//             most the bare window's)
//   paused    CPU while paused (target: under 0.1 % of one core)
// Each target becomes a ratio (1 meets it exactly); the last line is the
// worst of them.
//
//   scripts/with-test-services.sh build/bench/app_bench [ROUNDS]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using halyard::test::runProgram;
using halyard::test::scratchPath;

constexpr int kStartPairs = 8;  // paired starts per round

long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// ---- measuring processes ---------------------------------------------------

class Process {
public:
    Process(std::vector<std::string> args, const std::vector<std::string>& env) {
        errors_ = scratchPath("stderr-" + std::to_string(counter_++));
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> all = env;
        for (char** e = environ; *e != nullptr; ++e) all.emplace_back(*e);  // ours first: they win
        std::vector<char*> envp;
        for (std::string& e : all) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        started_ = monotonicNs();
        if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Process() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // Seconds from the start to the first painted window, or nullopt.
    std::optional<double> firstPaint(std::chrono::seconds timeout = 20s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(errors_);
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("first-paint ", 0) == 0) {
                    return static_cast<double>(std::stoll(line.substr(12)) - started_) * 1e-9;
                }
            }
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }

    // CPU nanoseconds of its threads (schedstat), by thread name.
    std::map<std::string, double> threadNs() const {
        std::map<std::string, double> times;
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (dir == nullptr) return times;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(tasks + "/" + e->d_name + "/comm");
            std::ifstream sched(tasks + "/" + e->d_name + "/schedstat");
            std::string name;
            double ns = 0;
            std::getline(comm, name);
            if (sched >> ns) times[name] += ns;
        }
        closedir(dir);
        return times;
    }

    // Share of one core over `time`: the whole process, and the main
    // thread's part of it in *main.
    double cpuShare(std::chrono::milliseconds time, double* main = nullptr) const {
        const auto before = threadNs();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(time);
        const auto after = threadNs();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double total = 0;
        double mainNs = 0;
        const std::string mainName = std::filesystem::path(HALYARD_BINARY).filename().string().substr(0, 15);
        for (const auto& [name, ns] : after) {
            const auto was = before.find(name);
            const double used = ns - (was == before.end() ? 0.0 : was->second);
            total += used;
            if (name == mainName || name == "bare_window") mainNs += used;
        }
        if (main != nullptr) *main = mainNs * 1e-9 / wall;
        return total * 1e-9 / wall;
    }

    // Resident memory in MB (VmRSS).
    double rssMb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
        }
        return 0;
    }

private:
    static inline int counter_ = 0;
    pid_t pid_ = -1;
    long long started_ = 0;
    std::string errors_;
};

std::string windowOf(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        std::string out;
        if (runProgram({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, &out) == 0 &&
            !out.empty()) {
            return out.substr(0, out.find('\n'));
        }
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// About a minute of something like music: a chord progression over a
// walking bass, with a little noise for cymbals, as a 192 kbit/s MP3.
std::string makeMusic() {
    const std::string path = scratchPath("music.mp3");
    const char* expression =
        "0.18*sin(2*PI*t*(110+55*floor(mod(t,8)/2)))"
        "+0.12*sin(2*PI*t*(330+110*floor(mod(t,4))))*(0.6+0.4*sin(2*PI*t*2))"
        "+0.08*sin(2*PI*t*660)*exp(-mod(t,0.5)*8)";
    const int rc =
        runProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    std::string("aevalsrc=exprs='") + expression + "|" + expression + "':s=44100:d=70", "-f",
                    "lavfi", "-i", "anoisesrc=d=70:c=pink:a=0.04:r=44100", "-filter_complex",
                    "[0][1]amix=inputs=2:normalize=0", "-ac", "2", "-b:a", "192k", path});
    return rc == 0 ? path : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr,
                     "app_bench: needs an X server (DISPLAY): run it under scripts/with-test-services.sh\n");
        return 2;
    }
    const std::string music = makeMusic();
    if (music.empty()) {
        std::fprintf(stderr, "app_bench: ffmpeg could not make the music file\n");
        return 2;
    }
    const std::string home = scratchPath("home");
    std::filesystem::create_directories(home + "/.config");
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=xcb", "HALYARD_REPORT_FIRST_PAINT=1",
                                          "HALYARD_AUDIO_OUTPUT=pulse", "HOME=" + home,
                                          "XDG_CONFIG_HOME=" + home + "/.config",
                                          "XDG_STATE_HOME=" + home + "/.local/state"};
    // Every start of halyard is a first start: no session of an earlier
    // start (the playing one's track, cued) comes back into the next.
    auto forgetSession = [&home] { std::filesystem::remove_all(home + "/.local/state"); };

    std::vector<double> bareStart, ourStart, bareRss, idleRss, playRss, bareCpu, playCpu, pausedCpu;
    std::vector<double> playMain, pausedMain;  // the main thread's part
    std::vector<double> startRatio, cpuRatio;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> roundOurs, roundBare;
        for (int pair = 0; pair < kStartPairs; ++pair) {
            double times[2] = {0, 0};  // [0] the bare window, [1] halyard
            for (int k = 0; k < 2; ++k) {
                const int which = (pair % 2 == 0) ? k : 1 - k;
                forgetSession();
                Process p(std::vector<std::string>{which == 0 ? HALYARD_BARE_WINDOW : HALYARD_BINARY}, env);
                const auto start = p.firstPaint();
                if (!start) {
                    std::fprintf(stderr, "app_bench: %s did not paint\n", which == 0 ? "the bare window" : "halyard");
                    return 1;
                }
                times[which] = *start;
            }
            roundBare.push_back(times[0]);
            roundOurs.push_back(times[1]);
            startRatio.push_back(times[1] / times[0]);
        }
        bareStart.push_back(median(roundBare));
        ourStart.push_back(median(roundOurs));
        {
            Process bare({HALYARD_BARE_WINDOW}, env);
            if (!bare.firstPaint()) {
                std::fprintf(stderr, "app_bench: the bare window did not paint\n");
                return 1;
            }
            std::this_thread::sleep_for(2s);
            bareCpu.push_back(bare.cpuShare(6s));
            bareRss.push_back(bare.rssMb());
        }
        {
            forgetSession();
            Process idle({HALYARD_BINARY}, env);
            if (!idle.firstPaint()) {
                std::fprintf(stderr, "app_bench: halyard did not paint\n");
                return 1;
            }
            std::this_thread::sleep_for(2s);
            idleRss.push_back(idle.rssMb());
        }
        {
            forgetSession();
            Process playing({HALYARD_BINARY, music}, env);
            if (!playing.firstPaint()) return 1;
            const std::string window = windowOf(playing.pid());
            std::this_thread::sleep_for(2500ms);
            double main = 0;
            playCpu.push_back(playing.cpuShare(6s, &main));
            playMain.push_back(main);
            playRss.push_back(playing.rssMb());
            // Space pauses, as the user presses it.
            runProgram({"xdotool", "windowfocus", "--sync", window});
            std::this_thread::sleep_for(200ms);
            runProgram({"xdotool", "key", "--clearmodifiers", "space"});
            std::this_thread::sleep_for(1500ms);  // the fade and the ticks after it
            pausedCpu.push_back(playing.cpuShare(8s, &main));
            pausedMain.push_back(main);
        }
        std::fprintf(stderr, "round %d: start %.3f s / %.3f s, playing %.2f %% / %.2f %%, paused %.3f %%\n",
                     round + 1, ourStart.back(), bareStart.back(), 100 * playCpu.back(), 100 * bareCpu.back(),
                     100 * pausedCpu.back());
    }

    for (int i = 0; i < rounds; ++i) {
        cpuRatio.push_back(bareCpu[i] > 0 ? playCpu[i] / bareCpu[i] : 0);
    }
    struct Figure {
        const char* name;
        double ratio;
    };
    const Figure figures[] = {
        {"start (x the bare window, target 1.2)", median(startRatio) / 1.2},
        {"memory idle (of 50 MB)", median(idleRss) / 50.0},
        {"memory playing (of 50 MB)", median(playRss) / 50.0},
        {"CPU playing (x the bare window)", median(cpuRatio)},
        {"CPU paused (of 0.1 %)", median(pausedCpu) / 0.001},
    };
    std::printf("%d paired rounds (starts: %d pairs), medians\n", rounds, rounds * kStartPairs);
    std::printf("start to first paint: halyard %.0f ms, bare window %.0f ms (ratio %.2f)\n",
                1000 * median(ourStart), 1000 * median(bareStart), median(startRatio));
    std::printf("resident memory: halyard idle %.1f MB, playing %.1f MB; bare window %.1f MB\n",
                median(idleRss), median(playRss), median(bareRss));
    std::printf(
        "CPU of one core: halyard playing %.2f %%, bare window %.2f %% (ratio %.2f); halyard paused %.3f "
        "%%\n",
        100 * median(playCpu), 100 * median(bareCpu), median(cpuRatio), 100 * median(pausedCpu));
    std::printf("  of which halyard's main thread (the window): playing %.2f %%, paused %.3f %%\n",
                100 * median(playMain), 100 * median(pausedMain));
    const Figure* worst = &figures[0];
    for (const Figure& f : figures) {
        std::printf("  %-40s %.2f\n", f.name, f.ratio);
        if (f.ratio > worst->ratio) worst = &f;
    }
    std::printf("worst ratio: %.2f (%s)\n", worst->ratio, worst->name);
    return 0;
}
