// The window's cost against the players a user would pick instead (qmmp,
// Audacious with its Qt interface, Strawberry) and against the floor of any
// Qt player: a bare Qt 6 Widgets window of this benchmark's own
// (bare_window, the same size as Halyard's, linking Qt Widgets alone) that
// repaints eight bars at 20 Hz. All run as whole processes on the X server
// in DISPLAY, playing into PulseAudio, in paired rounds; the figures are the
// medians of the rounds:
//   start     time from starting the process to its first window: for
//             halyard its first paint (HALYARD_REPORT_FIRST_PAINT), which
//             comes after its window is mapped; for the others the window
//             mapped (MapNotify on the root window, as the X server sends
//             it, of a top-level window whose _NET_WM_PID is the process).
//             Each is given the same music file to play and an empty fresh
//             profile (HOME and the XDG folders) for every start. Target:
//             halyard at most 0.5 x the fastest of the three players. A
//             start is short and a shared machine's noise is not, so each
//             round starts every program kStartSets times, the order
//             turned by one each set, and the figure is the median of the
//             sets' ratios
//   memory    resident memory (VmRSS) idle and while playing (target 50 MB)
//   playing   CPU while playing music with the analyzer shown (target: at
//             most the bare window's)
//   paused    CPU while paused (target: under 0.1 % of one core)
// Each target becomes a ratio (1 meets it exactly); the last line is the
// worst of them. A player that is not installed is left out (and said so);
// with none of them there is no start target.
//
// With --compare OTHER, OTHER (another build of halyard) is started in every
// set too, measured as halyard is, and the median of the sets' differences
// (halyard's first paint less OTHER's) is printed: a change's saving, before
// and after, in the same run of the machine.
//
//   scripts/with-test-services.sh build/bench/app_bench [ROUNDS] [--compare OTHER]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <fstream>
#include <functional>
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

constexpr int kStartSets = 4;  // starts of every program per round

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
        if (posix_spawnp(&pid_, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Process() { stop(); }

    // Ends it: SIGTERM, then SIGKILL if it has not ended within 2 s.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Whether it still runs; one that has ended is reaped here.
    bool alive() {
        if (pid_ <= 0) return false;
        if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return true;
        pid_ = -1;
        return false;
    }

    long long started() const { return started_; }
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

// Top-level windows mapped on the X server in DISPLAY, as the server
// reports them (MapNotify on the root window: without a window manager a
// top-level window is the root's child), each at the moment its report is
// read here.
class MapWatcher {
public:
    MapWatcher() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        const xcb_void_cookie_t selected =
            xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* error = xcb_request_check(connection_, selected)) {
            std::free(error);
            return;
        }
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        if (atom == nullptr) return;
        pidAtom_ = atom->atom;
        std::free(atom);
        ok_ = true;
    }
    ~MapWatcher() { xcb_disconnect(connection_); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    bool ok() const { return ok_; }

    // Forgets every report received so far (those of earlier processes).
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
    }

    // CLOCK_MONOTONIC nanoseconds at which a top-level window of `process`
    // of at least 100 x 100 pixels (no tooltip, no splash of a few pixels)
    // was reported mapped; nullopt when none was within `timeout` or the
    // process ended first.
    std::optional<long long> waitForWindow(Process& process, std::chrono::seconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
        while (std::chrono::steady_clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const long long at = monotonicNs();
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                const bool ours = mapped && map->event == root_ && map->override_redirect == 0 &&
                                  windowPid(map->window) == process.pid() && bigEnough(map->window);
                std::free(event);
                if (ours) return at;
            }
            if (xcb_connection_has_error(connection_) != 0 || !process.alive()) return std::nullopt;
            (void)::poll(&readable, 1, 5);
        }
        return std::nullopt;
    }

private:
    pid_t windowPid(xcb_window_t window) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (reply == nullptr) return -1;
        pid_t pid = -1;
        if (reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            pid = static_cast<pid_t>(*static_cast<const std::uint32_t*>(xcb_get_property_value(reply)));
        std::free(reply);
        return pid;
    }
    bool bigEnough(xcb_window_t window) {
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (reply == nullptr) return false;
        const bool big = reply->width >= 100 && reply->height >= 100;
        std::free(reply);
        return big;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_atom_t pidAtom_ = 0;
    bool ok_ = false;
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

// Whether `name` is a program on PATH.
bool onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// One program of the start sets: how to start it on `file`, and whether
// its start ends at its first paint (it reports it, as halyard does) or at
// its window mapped.
struct Contender {
    std::string name;
    std::vector<std::string> args;  // the file to play is appended
    bool reportsPaint;              // halyard and the bare window
    bool peer;                      // one of the players of the target
    bool takesFile;
    std::vector<double> starts;     // seconds, one a set (NaN: no window)
    std::vector<double> mapped;     // halyard's window mapped, likewise
    int failures = 0;
};

// An empty profile of its own for one start: HOME and the XDG folders in
// a fresh folder, removed once the start has been measured.
class FreshProfile {
public:
    FreshProfile() : home_(scratchPath("profile-" + std::to_string(counter_++))) {
        std::filesystem::remove_all(home_);
        for (const char* sub : {"/.config", "/.local/share", "/.local/state", "/.cache", "/run"})
            std::filesystem::create_directories(home_ + sub);
        std::filesystem::permissions(home_ + "/run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    ~FreshProfile() {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    FreshProfile(const FreshProfile&) = delete;
    FreshProfile& operator=(const FreshProfile&) = delete;

    std::vector<std::string> env() const {
        return {"HOME=" + home_,
                "XDG_CONFIG_HOME=" + home_ + "/.config",
                "XDG_DATA_HOME=" + home_ + "/.local/share",
                "XDG_STATE_HOME=" + home_ + "/.local/state",
                "XDG_CACHE_HOME=" + home_ + "/.cache",
                "XDG_RUNTIME_DIR=" + home_ + "/run"};
    }

private:
    static inline int counter_ = 0;
    std::string home_;
};

// Starts `who` once on `file` with a fresh profile and measures it: seconds
// to its first paint (or its window mapped), and in *mapped the seconds to
// its window mapped. A start that shows no window is tried again, twice.
std::optional<double> startOnce(Contender& who, const std::string& file, MapWatcher& watcher,
                                const std::vector<std::string>& common, double* mapped) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const FreshProfile profile;
        std::vector<std::string> env = profile.env();
        env.insert(env.end(), common.begin(), common.end());
        std::vector<std::string> args = who.args;
        if (who.takesFile) args.push_back(file);
        watcher.drain();
        Process p(args, env);
        const std::optional<long long> map = watcher.waitForWindow(p);
        std::optional<double> start;
        if (map) {
            *mapped = static_cast<double>(*map - p.started()) * 1e-9;
            start = who.reportsPaint ? p.firstPaint() : std::optional<double>(*mapped);
        }
        p.stop();
        if (start) return start;
        ++who.failures;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::string other;  // --compare: another build of halyard
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc) {
            other = argv[++i];
        } else if (std::atoi(argv[i]) > 0) {
            rounds = std::atoi(argv[i]);
        } else {
            std::fprintf(stderr, "usage: app_bench [ROUNDS] [--compare OTHER_HALYARD]\n");
            return 2;
        }
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr,
                     "app_bench: needs an X server (DISPLAY): run it under scripts/with-test-services.sh\n");
        return 2;
    }
    MapWatcher watcher;
    if (!watcher.ok()) {
        std::fprintf(stderr, "app_bench: cannot watch the X server's windows\n");
        return 2;
    }
    const std::string music = makeMusic();
    if (music.empty()) {
        std::fprintf(stderr, "app_bench: ffmpeg could not make the music file\n");
        return 2;
    }
    const std::vector<std::string> common = {"QT_QPA_PLATFORM=xcb", "HALYARD_REPORT_FIRST_PAINT=1",
                                             "HALYARD_AUDIO_OUTPUT=pulse"};
    const std::string home = scratchPath("home");
    std::filesystem::create_directories(home + "/.config");
    std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                    "XDG_STATE_HOME=" + home + "/.local/state"};
    env.insert(env.end(), common.begin(), common.end());
    // Every start of halyard is a first start: no session of an earlier
    // start (the playing one's track, cued) comes back into the next.
    auto forgetSession = [&home] { std::filesystem::remove_all(home + "/.local/state"); };

    // [0] is halyard, the contender every ratio is of.
    std::vector<Contender> contenders = {{"halyard", {HALYARD_BINARY}, true, false, true, {}, {}}};
    if (!other.empty()) contenders.push_back({other, {other}, true, false, true, {}, {}});
    contenders.push_back({"bare window", {HALYARD_BARE_WINDOW}, true, false, false, {}, {}});
    const Contender peers[] = {{"qmmp", {"qmmp"}, false, true, true, {}, {}},
                               {"audacious", {"audacious", "--qt"}, false, true, true, {}, {}},
                               {"strawberry", {"strawberry", "-p", "-l"}, false, true, true, {}, {}}};
    for (const Contender& peer : peers) {
        if (onPath(peer.args[0])) {
            contenders.push_back(peer);
        } else {
            std::fprintf(stderr, "app_bench: %s is not installed (scripts/install-deps.sh --bench): left out\n",
                         peer.args[0].c_str());
        }
    }
    const double missing = std::numeric_limits<double>::quiet_NaN();

    std::vector<double> bareRss, idleRss, playRss, bareCpu, playCpu, pausedCpu;
    std::vector<double> playMain, pausedMain;  // the main thread's part
    std::vector<double> startRatio, bareRatio, otherSaving, otherRatio, cpuRatio;
    for (int round = 0; round < rounds; ++round) {
        for (int set = 0; set < kStartSets; ++set) {
            const std::size_t n = contenders.size();
            for (std::size_t k = 0; k < n; ++k) {
                Contender& who = contenders[(k + static_cast<std::size_t>(set + round)) % n];
                double mapped = missing;
                const std::optional<double> start = startOnce(who, music, watcher, common, &mapped);
                if (!start && who.name == "halyard") {
                    std::fprintf(stderr, "app_bench: halyard showed no window\n");
                    return 1;
                }
                who.starts.push_back(start.value_or(missing));
                who.mapped.push_back(start ? mapped : missing);
            }
            const double ours = contenders[0].starts.back();
            double fastestPeer = missing;
            for (const Contender& c : contenders) {
                const double t = c.starts.back();
                if (c.peer && !std::isnan(t) && (std::isnan(fastestPeer) || t < fastestPeer)) fastestPeer = t;
                if (c.name == "bare window" && !std::isnan(t)) bareRatio.push_back(ours / t);
                if (!other.empty() && c.name == other && !std::isnan(t)) otherSaving.push_back(t - ours);
            }
            if (!std::isnan(fastestPeer)) {
                startRatio.push_back(ours / fastestPeer);
                if (!other.empty() && !std::isnan(contenders[1].starts.back()))
                    otherRatio.push_back(contenders[1].starts.back() / fastestPeer);
            }
        }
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
        std::fprintf(stderr, "round %d: start", round + 1);
        for (const Contender& c : contenders) {
            std::vector<double> recent(c.starts.end() - kStartSets, c.starts.end());
            std::erase_if(recent, [](double t) { return std::isnan(t); });
            std::fprintf(stderr, " %s %.0f ms,", c.name.c_str(), 1000 * median(recent));
        }
        std::fprintf(stderr, " playing %.2f %% / %.2f %%, paused %.3f %%\n", 100 * playCpu.back(),
                     100 * bareCpu.back(), 100 * pausedCpu.back());
    }

    for (int i = 0; i < rounds; ++i) {
        cpuRatio.push_back(bareCpu[i] > 0 ? playCpu[i] / bareCpu[i] : 0);
    }
    struct Figure {
        const char* name;
        double ratio;
    };
    std::vector<Figure> figures;
    if (!startRatio.empty()) figures.push_back({"start (x the fastest player, target 0.5)", median(startRatio) / 0.5});
    figures.push_back({"memory idle (of 50 MB)", median(idleRss) / 50.0});
    figures.push_back({"memory playing (of 50 MB)", median(playRss) / 50.0});
    figures.push_back({"CPU playing (x the bare window)", median(cpuRatio)});
    figures.push_back({"CPU paused (of 0.1 %)", median(pausedCpu) / 0.001});

    std::printf("%d paired rounds (starts: %d sets), medians\n", rounds, rounds * kStartSets);
    std::printf("start, fresh profile, playing a file (first paint; for the players their window mapped):\n");
    for (const Contender& c : contenders) {
        std::vector<double> starts = c.starts;
        std::erase_if(starts, [](double t) { return std::isnan(t); });
        std::vector<double> mapped = c.mapped;
        std::erase_if(mapped, [](double t) { return std::isnan(t); });
        std::printf("  %-12s %6.0f ms", c.name.c_str(), 1000 * median(starts));
        if (c.reportsPaint) std::printf("  (window mapped %.0f ms)", 1000 * median(mapped));
        if (c.failures > 0) std::printf("  (%d starts showed no window)", c.failures);
        std::printf("\n");
    }
    if (!bareRatio.empty()) std::printf("  halyard over the bare window: %.2f\n", median(bareRatio));
    if (!otherSaving.empty())
        std::printf("  %s less halyard, median of the sets: %+.1f ms (%zu sets)\n", other.c_str(),
                    1000 * median(otherSaving), otherSaving.size());
    if (!otherRatio.empty()) std::printf("  %s over the fastest player: %.2f\n", other.c_str(), median(otherRatio));
    if (!startRatio.empty()) {
        std::printf("  halyard over the fastest player: %.2f\n", median(startRatio));
    } else {
        std::printf("  no player of the target showed a window: no start target\n");
    }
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
