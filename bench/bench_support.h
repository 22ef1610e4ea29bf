// What the benchmarks share. The playlist benchmarks: the clocks, a folder
// of tagged files to read, and the reference they are measured against (bare
// TagLib reading the same files one after another). The benchmarks that
// compare whole programs: starting a child, its CPU and memory as the kernel
// counts them (wait4's rusage once it has ended, its CPU clock and /proc
// while it runs). Both: the median and spread of paired rounds.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <cstdlib>

#include "tests/support/fixtures.h"

namespace halyard::bench {

inline double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A fresh folder under the temporary folder, named from `prefix`, removed
// with everything in it when the object goes. path() is empty when it could
// not be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// `count` files of a second in `folder` (made if need be), half MP3
// (ID3v2), half FLAC (Vorbis comment), each with its own texts. Their names
// within the folder; empty when one could not be made.
inline std::vector<std::string> makeTaggedFiles(const std::string& folder, int count) {
    std::filesystem::create_directories(folder);
    const std::string mp3 = folder + "/seed.mp3";
    const std::string flac = folder + "/seed.flac";
    if (!test::makeTone(mp3, 1.0) || !test::makeTone(flac, 1.0)) return {};
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const bool isMp3 = i % 2 == 0;
        const std::string name = "Artist " + std::to_string(i % 37) + " - Track " + std::to_string(i) +
                                 (isMp3 ? ".mp3" : ".flac");
        std::filesystem::copy_file(isMp3 ? mp3 : flac, folder + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
        if (!test::tagFile(folder + "/" + name, "Track number " + std::to_string(i),
                           "Artist " + std::to_string(i % 37), "Album " + std::to_string(i % 11))) {
            return {};
        }
        names.push_back(name);
    }
    return names;
}

// Reads `paths` with TagLib as a playlist entry does (FileRef with audio
// properties, average read style, the tag's three texts and the length), one
// after another on this thread. What it read goes into `sink`, so that it is
// not optimised away.
inline void readWithTagLib(const std::vector<std::string>& paths, std::size_t& sink) {
    for (const std::string& path : paths) {
        TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
        if (const TagLib::Tag* tag = ref.tag()) {
            sink += tag->title().to8Bit(true).size() + tag->artist().to8Bit(true).size() +
                    tag->album().to8Bit(true).size();
        }
        if (const TagLib::AudioProperties* p = ref.audioProperties()) {
            sink += static_cast<std::size_t>(p->lengthInSeconds());
        }
    }
}

// Wall seconds of readWithTagLib.
inline double timeTagLib(const std::vector<std::string>& paths, std::size_t& sink) {
    const double start = wallSeconds();
    readWithTagLib(paths, sink);
    return wallSeconds() - start;
}

// ---- Child processes, measured from outside -------------------------------

using BenchClock = std::chrono::steady_clock;

// Starts argv[0] (PATH searched) with this process's environment, each of
// `overrides` ("NAME=value") replacing or adding one variable; standard
// input, output and error on /dev/null. The child's pid, or -1.
inline pid_t startChild(const std::vector<std::string>& argv,
                        const std::vector<std::string>& overrides = {}) {
    if (argv.empty()) return -1;
    std::vector<std::string> env(overrides);
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::size_t nameLength = eq ? static_cast<std::size_t>(eq - *e) : std::strlen(*e);
        const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
            return o.size() > nameLength && o.compare(0, nameLength, *e, nameLength) == 0 &&
                   o[nameLength] == '=';
        });
        if (!replaced) env.emplace_back(*e);
    }
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// What the kernel counted for one child that has ended.
struct ChildRun {
    bool ok = false;   // exited by itself, with status 0, within the bound
    double cpu = 0;    // user + system seconds, all its threads
    double wall = 0;   // seconds from start to reaping
    long peakKiB = 0;  // its largest resident set
};

inline double rusageSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// Reaps `pid`, waiting at most `timeoutSeconds` before killing it (a run
// killed so is not ok), and reads its rusage from wait4.
inline ChildRun reapChild(pid_t pid, double timeoutSeconds, BenchClock::time_point started) {
    ChildRun run;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool killed = false;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int rc;
        while ((rc = poll(&p, 1, static_cast<int>(timeoutSeconds * 1000))) < 0 && errno == EINTR) {
        }
        if (rc == 0) {
            kill(pid, SIGKILL);
            killed = true;
        }
        close(pidfd);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wall = std::chrono::duration<double>(BenchClock::now() - started).count();
    run.ok = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpu = rusageSeconds(usage);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

// Runs a program to its end (see startChild) and reports what it cost.
inline ChildRun runChild(const std::vector<std::string>& argv, const std::vector<std::string>& overrides,
                         double timeoutSeconds) {
    const auto started = BenchClock::now();
    const pid_t pid = startChild(argv, overrides);
    if (pid < 0) return {};
    return reapChild(pid, timeoutSeconds, started);
}

// Ends a child that would run on: SIGTERM, then SIGKILL if it has not
// ended within two seconds. What it cost, as reapChild.
inline ChildRun stopChild(pid_t pid) {
    const auto started = BenchClock::now();
    kill(pid, SIGTERM);
    return reapChild(pid, 2.0, started);
}

// Whether a child of ours is still running (not ended, not reaped).
inline bool childRunning(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// The players this program starts read an empty settings folder of its own,
// not the caller's: a caller's [Playback] Shuffle or Repeat would change
// what halyard-cli plays, and the order of a gapless join.
inline void useOwnSettingsFolder() {
    const std::string dir = test::scratchPath("config");
    std::filesystem::create_directories(dir);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
}

// A PulseAudio server of this program's own: a null sink, a private socket,
// no other module unless asked (`extra`: more arguments of the daemon, as
// "--load=module-suspend-on-idle timeout=1"). Stopped when this goes out of
// scope. Without memfd transport, which loses track of clients' blocks after
// many clients (as the test services found).
class PulseServer {
public:
    bool start(const std::vector<std::string>& extra = {}) {
        dir_ = test::scratchPath("pulse");
        std::filesystem::create_directories(dir_);
        std::vector<std::string> argv = {
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
            "--use-pid-file=no", "--enable-memfd=no", "--log-target=file:" + dir_ + "/log",
            "--load=module-null-sink sink_name=nullsink rate=44100 format=s16le channels=2",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        pid_ = startChild(argv, {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_});
        if (pid_ < 0) return false;
        // Every client this program starts (pactl, the players) uses it.
        setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
        for (int i = 0; i < 100; ++i) {
            if (test::runProgram({"pactl", "info"}) == 0) return true;
            if (!childRunning(pid_)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    ~PulseServer() {
        if (pid_ > 0) stopChild(pid_);
    }
    pid_t pid() const { return pid_; }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

// CPU seconds (user + system, every thread, those that have ended too) of a
// running process, to the nanosecond: its POSIX CPU clock, the kernel's
// accounting that /proc/PID/stat rounds to clock ticks (10 ms, too coarse
// for a share of 1 % over seconds). -1 when it cannot be read.
inline double processCpuSeconds(pid_t pid) {
    clockid_t clock;
    timespec ts{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"), -1 when absent.
inline long procStatusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

// ---- Rounds ------------------------------------------------------------------

// The median of a set of rounds, and its spread.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Spread spreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    s.median = median(v);
    s.min = *std::min_element(v.begin(), v.end());
    s.max = *std::max_element(v.begin(), v.end());
    return s;
}

// "1.234 (7 rounds 1.100..1.400)": a median and the range it came from.
inline std::string spreadText(const std::vector<double>& v, int decimals = 3) {
    const Spread s = spreadOf(v);
    char text[128];
    std::snprintf(text, sizeof text, "%.*f (%zu rounds %.*f..%.*f)", decimals, s.median, v.size(), decimals,
                  s.min, decimals, s.max);
    return text;
}

}  // namespace halyard::bench
