// halyard-cli as a script runs it: its options and exit statuses, what it
// says about the sound output, sources it cannot play, --once ending exactly
// at the end, signals (stopping, pausing and resuming), the keys of its
// terminal, staying idle after the last track, and that it sleeps while it
// plays and while idle.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_test_server.h"
#include "tests/support/https_test_server.h"
#include "tests/support/icy_body.h"
#include "tests/support/sine_halves.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

// The program reads the user's settings file (ReplayGain, Shuffle,
// Repeat, ...): each run here reads a folder of this test's own, empty
// unless a test says otherwise, never the settings of whoever runs it.
class OwnSettingsFolder : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", scratchPath("no-settings").c_str(), 1); }
};
[[maybe_unused]] ::testing::Environment* const ownSettingsFolder =
    ::testing::AddGlobalTestEnvironment(new OwnSettingsFolder);

struct Env {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
};

// How a run of the program ended, and what it wrote.
struct CliRun {
    bool ended = false;
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs the program to its end (at most 60 s).
CliRun runCli(const std::vector<std::string>& args, const Env& env = {}) {
    std::vector<std::string> argv{HALYARD_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess::Options options;
    options.setEnv = env.set;
    options.unsetEnv = env.unset;
    ChildProcess child(argv, options);
    CliRun run;
    run.ended = child.wait(60s);
    run.exitCode = child.exitCode();
    run.signal = child.termSignal();
    run.out = child.out();
    run.err = child.err();
    return run;
}

Env wavOutput(const std::string& wav) {
    return {{{"HALYARD_AUDIO_OUTPUT", "wav:" + wav}}, {}};
}

// Whether `played` begins with `decoded` at the player's volume, 0.5 (a
// halving, exact in floating point).
bool beginsWithAtHalfVolume(const std::vector<float>& played, const std::vector<float>& decoded) {
    if (played.size() < decoded.size()) return false;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (played[i] != decoded[i] * 0.5f) return false;
    }
    return true;
}

// The frames of a float stereo WAV file the library wrote (58-byte header).
std::vector<float> wavSamples(const std::string& path) {
    const std::string bytes = readFile(path);
    std::vector<float> samples(bytes.size() > 58 ? (bytes.size() - 58) / sizeof(float) : 0);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 58, samples.size() * sizeof(float));
    return samples;
}

std::string tone(const std::string& name, double seconds, double freq) {
    const std::string path = scratchPath(name);
    if (readFile(path).empty()) {
        EXPECT_TRUE(makeTone(path, seconds, freq));
    }
    return path;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(HalyardCli, OptionsAndUsage) {
    const std::string a = tone("opt.flac", 0.1, 440);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* out;  // in standard output
        const char* err;  // in standard error
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, "halyard-cli " HALYARD_VERSION_TEXT "\n", ""},
        {{"--help"}, 0, "usage: halyard-cli [--once]", ""},
        {{"-h"}, 0, "usage: halyard-cli [--once]", ""},
        {{}, 2, "", "usage: halyard-cli [--once]"},
        {{"--onse", a}, 2, "", "halyard-cli: unknown option --onse\n"},
        {{"-x", a}, 2, "", "halyard-cli: unknown option -x\n"},
        {{"--once", "--", "--looks-like-an-option.mp3"},
         1,
         "[1/1] --looks-like-an-option",
         "cannot play --looks-like-an-option.mp3: the file cannot be opened"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const CliRun run = runCli(c.args, {{{"HALYARD_AUDIO_OUTPUT", "null-untimed"}}, {}});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        if (c.exitCode == 2) {
            EXPECT_EQ(run.out, "");  // nothing played
        }
    }
}

// The programs and the modules they load look for libraries in absolute
// folders only: an empty or relative entry in a run path would load a
// library of that name from the folder the program was started in. The
// dynamic loader's trace (LD_DEBUG=libs) names every file it tries.
TEST(HalyardCli, LibrariesAreSearchedForInAbsoluteFoldersOnly) {
    const std::string a = tone("paths.flac", 0.1, 440);
    struct Case {
        std::string program;
        std::vector<std::string> args;
    };
    std::vector<Case> cases = {{HALYARD_CLI, {"--once", a}}};
#ifdef HALYARD_WINDOW_BINARY
    cases.push_back({HALYARD_WINDOW_BINARY, {"--version"}});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<std::string> argv{c.program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess::Options options;
        options.setEnv = {{"HALYARD_AUDIO_OUTPUT", "null-untimed"}, {"LD_DEBUG", "libs"}};
        ChildProcess child(argv, options);
        ASSERT_TRUE(child.wait(60s));
        EXPECT_EQ(child.exitCode(), 0) << child.err();
        const std::string trace = child.err();
        // What was loaded: the FFmpeg module (the track played).
        if (c.args.front() == "--once") {
            EXPECT_NE(trace.find("libhalyard_ffmpeg.so"), std::string::npos);
        }
        int tried = 0;
        std::string relative;
        const std::string mark = "trying file=";
        for (auto at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1)) {
            ++tried;
            const std::string file = trace.substr(at + mark.size(), trace.find('\n', at) - at - mark.size());
            if (file.empty() || file.front() != '/') relative += file + "\n";
        }
        EXPECT_GT(tried, 0) << "no trace of the loader's search";
        EXPECT_EQ(relative, "") << "libraries looked for relative to the current folder";
    }
}

// What is wrong with the output is said as such, and nothing is played.
TEST(HalyardCli, ASoundOutputThatCannotOpenIsSaidAsSuch) {
    const std::string a = tone("out.flac", 0.1, 440);
    const std::string missingDir = scratchPath("no-such-folder") + "/x.wav";
    struct Case {
        Env env;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{{{"HALYARD_AUDIO_OUTPUT", "speakers"}}, {}},
         "halyard-cli: sound output: unknown HALYARD_AUDIO_OUTPUT \"speakers\" (use pulse, alsa, null, "
         "null-untimed, "
         "wav:PATH or wav-realtime:PATH)\n"},
        {wavOutput(missingDir), "halyard-cli: sound output: cannot write the WAV file " + missingDir +
                                    ": No such file or directory\n"},
        {{{{"HALYARD_AUDIO_OUTPUT", "pulse"}, {"PULSE_SERVER", "unix:/nonexistent/native"}}, {}},
         "halyard-cli: sound output: no PulseAudio server answered "
         "(PULSE_SERVER=unix:/nonexistent/native)\n"},
    };
    for (const Case& c : cases) {
        const CliRun run = runCli({"--once", a}, c.env);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

// With no output named and no device to play on, alsa-lib's complaints are
// not shown; one line says where the sound goes instead (nowhere until a
// PulseAudio server starts).
TEST(HalyardCli, TheAutomaticFallbackSaysOnceThatItPlaysIntoTheNullOutput) {
    const std::string a = tone("fallback-a.flac", 0.1, 440);
    const std::string b = tone("fallback-b.flac", 0.1, 550);
    const CliRun run = runCli({"--once", a, b}, {{{"PULSE_SERVER", "unix:/nonexistent/native"},
                                                  {"HALYARD_ALSA_DEVICE", "halyard_no_such_device"}},
                                                 {"HALYARD_AUDIO_OUTPUT"}});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err,
              "halyard-cli: no PulseAudio server and no ALSA device answered: playing without sound until a "
              "PulseAudio server starts\n");
    EXPECT_EQ(run.out, "[1/2] fallback-a\n[2/2] fallback-b\n");
}

// HALYARD_LOG names the least level of the library's messages on standard
// error: at debug, the output opened and closed with its format and what
// each file turned out to be, or why it did not open.
TEST(HalyardCli, HalyardLogDebugTellsWhatOpenedAndWhy) {
    const std::string a = tone("log-a.flac", 0.1, 440);
    const std::string missing = scratchPath("log-missing.flac");
    const std::string wav = scratchPath("log.wav");
    struct LogCase {
        const char* value;  // nullptr: not set
        bool debug;
        const char* complaint;  // a line of the program's own, or ""
    };
    const std::vector<LogCase> cases = {
        {nullptr, false, ""},
        {"debug", true, ""},
        {"DEBUG", true, ""},
        {"warning", false, ""},
        {"loud", false, "halyard-cli: HALYARD_LOG=loud is not debug, info, warning or error; info is used\n"},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        Env env = wavOutput(wav);
        if (c.value != nullptr)
            env.set.emplace_back("HALYARD_LOG", c.value);
        else
            env.unset.push_back("HALYARD_LOG");
        const CliRun run = runCli({"--once", a, missing}, env);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(count(run.err, "halyard: debug: audio: output wav opened: 44100 Hz float, 2 channels\n"),
                  c.debug ? 1 : 0)
            << run.err;
        EXPECT_EQ(count(run.err, "halyard: debug: ffmpeg: opened " + a + ": flac, flac, 44100 Hz, 2 channels\n"),
                  c.debug ? 1 : 0)
            << run.err;
        EXPECT_EQ(count(run.err, "halyard: debug: ffmpeg: cannot open " + missing + ": No such file or directory\n") > 0,
                  c.debug)
            << run.err;
        EXPECT_EQ(count(run.err, "halyard: debug: audio: output wav closed\n"), c.debug ? 1 : 0) << run.err;
        EXPECT_EQ(count(run.err, "halyard: debug:") > 0, c.debug) << run.err;
        EXPECT_EQ(run.err.rfind(c.complaint, 0), 0u) << run.err;
        EXPECT_EQ(count(run.err, "halyard-cli: cannot play " + missing), 1) << run.err;
    }
}

// --once ends with the end of the last track: what was recorded is the track
// (at the player's volume) and at most the rest of the output's last block,
// silent; the first track is never started again.
TEST(HalyardCli, OncePlaysToTheEndOfTheLastTrackAndNoFurther) {
    const std::string a = tone("once-a.flac", 0.4, 440);
    const std::string b = tone("once-b.flac", 0.3, 660);
    const std::vector<float> reference = decodeWithFfmpeg(b);
    ASSERT_FALSE(reference.empty());
    const std::string wav = scratchPath("once.wav");
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const CliRun run = runCli({"--once", b}, wavOutput(wav));
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "[1/1] once-b\n");
        // The file holds the track and nothing after its last frame.
        const std::vector<float> played = wavSamples(wav);
        ASSERT_EQ(played.size(), reference.size());
        EXPECT_TRUE(beginsWithAtHalfVolume(played, reference));
    }
    const CliRun two = runCli({"--once", a, b}, wavOutput(wav));
    ASSERT_TRUE(two.ended);
    EXPECT_EQ(two.exitCode, 0);
    EXPECT_EQ(two.out, "[1/2] once-a\n[2/2] once-b\n");
    const std::vector<float> played = wavSamples(wav);
    EXPECT_EQ(played.size(), decodeWithFfmpeg(a).size() + reference.size());
}

// Tracks in a row into the untimed WAV output, which renders far faster than
// real time: each follows the one before at the frame after its last, with
// no silence and no step between, whether the next track was joined in time
// or started after the end (a track shorter than the lead time, one whose
// last seconds the output renders before the player could queue what
// follows). A continuous sine cut into two files: the recording is the
// whole sine at the player's volume.
TEST(HalyardCli, TracksInARowIntoTheWavOutputFollowWithoutAGap) {
    struct Case {
        const char* extension;
        double seconds;  // both halves
    };
    for (const Case& c : {Case{"wav", 4.0}, Case{"wav", 20.0}, Case{"flac", 4.0}, Case{"flac", 20.0}}) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.seconds));
        SineHalves halves;
        ASSERT_TRUE(makeSineHalves("row-" + std::to_string(static_cast<int>(c.seconds)), c.extension, &halves,
                                   c.seconds));
        const std::string wav = scratchPath("row.wav");
        for (int round = 0; round < 3; ++round) {
            const CliRun run = runCli({"--once", halves.first, halves.second}, wavOutput(wav));
            ASSERT_TRUE(run.ended);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const std::vector<float> played = wavSamples(wav);
            ASSERT_EQ(played.size(), halves.totalFrames * 2) << "round " << round;
            std::vector<float> mono(halves.totalFrames);
            for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = played[2 * i];
            SineHalves heard = halves;
            heard.amplitude *= 0.5;  // the player's volume
            const JoinMeasure join = measureJoin(mono, halves.firstFrames - 4096, halves.firstFrames + 4096, heard);
            EXPECT_EQ(join.gapFrames(), 0u) << "round " << round << ": " << join.quietFrames << " quiet, "
                                            << join.jumpFrames << " jumping, largest step " << join.maxStep;
        }
    }
}

// Many short files in a row add up to exactly the frames they hold, each one
// sample for sample where it belongs: one sine cut by the ffmpeg program
// into pieces of about a second (the shape of 300 one-second files, at a
// tenth of the count).
TEST(HalyardCli, ManyShortFilesInARowAddUpToTheFramesTheyHold) {
    for (const char* extension : {"flac", "wav"}) {
        SCOPED_TRACE(extension);
        const std::string folder = scratchPath(std::string("pieces-") + extension);
        ASSERT_EQ(runProgram({"mkdir", "-p", folder}), 0);
        ASSERT_EQ(runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                              "sine=f=440:d=30.3:r=44100", "-ac", "2", "-f", "segment", "-segment_time", "1",
                              "-c:a", std::string(extension) == "wav" ? "pcm_s16le" : "flac",
                              folder + "/%03d." + extension}),
                  0);
        std::vector<std::string> args{"--once"};
        std::vector<float> reference;
        for (int i = 0;; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "/%03d.", i);
            const std::string piece = folder + name + extension;
            if (readFile(piece).empty()) break;
            const std::vector<float> samples = decodeWithFfmpeg(piece);
            ASSERT_FALSE(samples.empty()) << piece;
            reference.insert(reference.end(), samples.begin(), samples.end());
            args.push_back(piece);
        }
        ASSERT_GE(args.size(), 30u);
        ASSERT_EQ(reference.size(), 2u * 1336230);  // 30.3 s, whole
        const std::string wav = scratchPath("pieces.wav");
        const CliRun run = runCli(args, wavOutput(wav));
        ASSERT_TRUE(run.ended);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<float> played = wavSamples(wav);
        EXPECT_EQ(played.size(), reference.size());
        EXPECT_TRUE(beginsWithAtHalfVolume(played, reference));
    }
}

// Voluntary context switches of a process's main thread, -1 when it is gone.
long mainThreadWakeUps(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

// Waits (at most 10 s) until the WAV file at `path` has held the same number
// of samples for `still`, and returns that number; -1 when it never settled.
long settledSamples(const std::string& path, std::chrono::milliseconds still) {
    long last = -1;
    auto since = std::chrono::steady_clock::now();
    const bool settled = eventually(
        [&] {
            const long now = static_cast<long>(wavSamples(path).size());
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since >= still;
        },
        10s);
    return settled ? last : -1;
}

// The program started on `option` and `track` with its sound into the WAV
// file `wav` (removed first) through `output` ("wav" or "wav-realtime").
std::unique_ptr<ChildProcess> startIntoWav(const std::string& option, const std::string& track,
                                           const char* output, const std::string& wav) {
    std::remove(wav.c_str());
    ChildProcess::Options options;
    options.setEnv = {{"HALYARD_AUDIO_OUTPUT", std::string(output) + ":" + wav}};
    return std::make_unique<ChildProcess>(std::vector<std::string>{HALYARD_CLI, option, track}, options);
}

// After a pause and a resume, the track goes on where the pause's fade
// ended: its last second is in `played` sample for sample, later only by the
// frames the fade played at volume 0 before the channel paused (at most
// 1024), and followed by no more than the real-time WAV output's last block
// (256 frames).
void expectResumedWherePaused(const std::vector<float>& played, const std::vector<float>& reference) {
    const std::size_t tail = 2u * 44100;
    ASSERT_GE(played.size(), reference.size());
    ASSERT_GE(reference.size(), tail);
    std::optional<std::size_t> later;
    for (std::size_t shift = 0; shift <= 2u * 1024 && !later; shift += 2) {
        if (reference.size() + shift > played.size()) break;
        bool same = true;
        for (std::size_t i = reference.size() - tail; i < reference.size() && same; ++i)
            same = played[i + shift] == reference[i] * 0.5f;
        if (same) later = shift;
    }
    ASSERT_TRUE(later.has_value()) << "the last second of the track is not in the file as it was";
    EXPECT_LE(played.size(), reference.size() + *later + 2u * 256);
}

// SIGUSR1 pauses and SIGUSR2 resumes, through the player's own pause (its
// fade) and play, into the WAV output paced in real time: while paused
// nothing more is played, and after the resume the track goes on from where
// the pause left it to its very end, with nothing skipped or played twice.
// A second signal of either kind changes nothing.
TEST(HalyardCli, SignalsPauseAndResumeWhereItPaused) {
    const std::string track = tone("pause.flac", 3.0, 440);
    const std::vector<float> reference = decodeWithFfmpeg(track);
    ASSERT_FALSE(reference.empty());
    const std::string wav = scratchPath("pause.wav");
    const auto started = startIntoWav("--once", track, "wav-realtime", wav);
    ChildProcess& child = *started;
    ASSERT_TRUE(child.started());
    // A second of it played, then paused twice over.
    ASSERT_TRUE(eventually([&] { return wavSamples(wav).size() >= 2u * 44100; }));
    child.signal(SIGUSR1);
    child.signal(SIGUSR1);
    const long paused = settledSamples(wav, 500ms);
    ASSERT_GT(paused, 0);
    EXPECT_LT(static_cast<std::size_t>(paused), reference.size() - 2u * 22050);  // not near its end
    // It stays paused (and running) until it is resumed.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(child.running());
    EXPECT_EQ(static_cast<long>(wavSamples(wav).size()), paused);
    child.signal(SIGUSR2);
    child.signal(SIGUSR2);
    ASSERT_TRUE(child.wait(20s));
    EXPECT_EQ(child.exitCode(), 0) << child.err();
    expectResumedWherePaused(wavSamples(wav), reference);
}

// The program on a pseudo-terminal of the test's own (its controlling
// terminal, its standard input, output and error, in whose foreground it
// runs): the test types on the other side and reads what it shows.
class OnTerminal {
public:
    OnTerminal(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            execv(args[0], args.data());
            _exit(127);
        }
        if (master_ >= 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~OnTerminal() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    bool started() const { return pid_ > 0 && master_ >= 0; }
    pid_t pid() const { return pid_; }
    void type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // The terminal's local modes (ICANON, ECHO, ...), as the program set them.
    tcflag_t localModes() const {
        termios t{};
        return tcgetattr(master_, &t) == 0 ? t.c_lflag : 0;
    }
    // Waits up to `timeout` for the program to end (status()) or, with
    // `stopped`, to stop; reads what it shows meanwhile.
    bool wait(std::chrono::milliseconds timeout, bool stopped = false) {
        return eventually(
            [&] {
                char buffer[4096];
                while (read(master_, buffer, sizeof buffer) > 0) {
                }
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG | (stopped ? WUNTRACED : 0)) != pid_) return false;
                if (WIFSTOPPED(status)) return true;
                ended_ = true;
                status_ = status;
                return true;
            },
            timeout);
    }
    bool ended() const { return ended_; }
    int status() const { return status_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// On a terminal, space pauses and p resumes (each toggles), read key by key
// (non-canonical, no echo); Ctrl-C still stops it; Ctrl-Z gives the
// terminal its modes back before it stops, and a continue takes the keys
// again. Whenever it ends, or goes idle after its last track, the terminal
// has its modes back.
TEST(HalyardCli, OnATerminalSpaceOrPPausesAndResumes) {
    constexpr tcflag_t kLineModes = ICANON | ECHO;
    const std::string track = tone("keys.flac", 3.0, 440);
    const std::vector<float> reference = decodeWithFfmpeg(track);
    ASSERT_FALSE(reference.empty());
    const std::string wav = scratchPath("keys.wav");
    std::remove(wav.c_str());
    {
        OnTerminal cli({HALYARD_CLI, "--once", track}, {{"HALYARD_AUDIO_OUTPUT", "wav-realtime:" + wav}});
        ASSERT_TRUE(cli.started());
        ASSERT_TRUE(eventually([&] { return wavSamples(wav).size() >= 2u * 44100; }));
        EXPECT_EQ(cli.localModes() & kLineModes, 0u);
        cli.type(" ");
        const long paused = settledSamples(wav, 500ms);
        ASSERT_GT(paused, 0);
        EXPECT_LT(static_cast<std::size_t>(paused), reference.size() - 2u * 22050);
        EXPECT_FALSE(cli.wait(1s));
        EXPECT_EQ(static_cast<long>(wavSamples(wav).size()), paused);
        cli.type("p");
        ASSERT_TRUE(cli.wait(20s));
        ASSERT_TRUE(cli.ended());
        EXPECT_TRUE(WIFEXITED(cli.status()) && WEXITSTATUS(cli.status()) == 0) << cli.status();
        EXPECT_EQ(cli.localModes() & kLineModes, kLineModes);
        expectResumedWherePaused(wavSamples(wav), reference);
    }
    const std::string longTrack = tone("keys-long.flac", 20.0, 330);
    {
        OnTerminal cli({HALYARD_CLI, longTrack}, {{"HALYARD_AUDIO_OUTPUT", "null"}});
        ASSERT_TRUE(cli.started());
        ASSERT_TRUE(eventually([&] { return (cli.localModes() & kLineModes) == 0; }));
        cli.type("\x1a");  // Ctrl-Z
        ASSERT_TRUE(cli.wait(10s, true));
        EXPECT_FALSE(cli.ended());
        EXPECT_EQ(cli.localModes() & kLineModes, kLineModes);
        kill(cli.pid(), SIGCONT);
        EXPECT_TRUE(eventually([&] { return (cli.localModes() & kLineModes) == 0; }));
        cli.type("\x03");  // Ctrl-C
        ASSERT_TRUE(cli.wait(10s));
        ASSERT_TRUE(cli.ended());
        EXPECT_TRUE(WIFEXITED(cli.status()) && WEXITSTATUS(cli.status()) == 128 + SIGINT) << cli.status();
        EXPECT_EQ(cli.localModes() & kLineModes, kLineModes);
    }
    {
        // Idle after its last track, it has no use for keys: the terminal
        // has its modes back while it waits.
        const std::string shortTrack = tone("keys-short.flac", 0.3, 550);
        const std::string idleWav = scratchPath("keys-idle.wav");
        std::remove(idleWav.c_str());
        OnTerminal cli({HALYARD_CLI, "--idle", shortTrack}, {{"HALYARD_AUDIO_OUTPUT", "wav:" + idleWav}});
        ASSERT_TRUE(cli.started());
        const std::size_t frames = decodeWithFfmpeg(shortTrack).size();
        ASSERT_TRUE(eventually([&] { return wavSamples(idleWav).size() >= frames; }));
        EXPECT_TRUE(eventually([&] { return (cli.localModes() & kLineModes) == kLineModes; }));
        EXPECT_FALSE(cli.wait(200ms));
    }
}

// With --idle it plays the track once and then stays, playing nothing and
// asleep (a pause or resume signal does not start it again), until a stop
// signal ends it with 128 + its number.
TEST(HalyardCli, IdleStaysAfterTheLastTrackUntilStopped) {
    const std::string track = tone("idle.flac", 0.3, 550);
    const std::vector<float> reference = decodeWithFfmpeg(track);
    ASSERT_FALSE(reference.empty());
    const std::string wav = scratchPath("idle.wav");
    const auto started = startIntoWav("--idle", track, "wav", wav);
    ChildProcess& child = *started;
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(eventually([&] { return wavSamples(wav).size() >= reference.size(); }));
    EXPECT_FALSE(child.wait(500ms));  // still there after its end
    child.signal(SIGUSR2);
    child.signal(SIGUSR1);
    EXPECT_FALSE(child.wait(300ms));
    const long before = mainThreadWakeUps(child.pid());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(1500ms);
    EXPECT_LE(mainThreadWakeUps(child.pid()) - before, 2);
    child.signal(SIGTERM);
    ASSERT_TRUE(child.wait(10s));
    EXPECT_EQ(child.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(child.out(), "[1/1] idle\n");
    const std::vector<float> played = wavSamples(wav);
    EXPECT_EQ(played.size(), reference.size());
    EXPECT_TRUE(beginsWithAtHalfVolume(played, reference));
}

// A port on 127.0.0.1 where nothing listens (bound, never listening).
struct RefusingPort {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    RefusingPort() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
    }
    ~RefusingPort() { close(fd); }
};

// Each source that cannot be played is reported with its reason, then the
// next one plays; when none can be played the program says so and fails.
TEST(HalyardCli, SourcesThatCannotPlayAreReportedAndSkipped) {
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    HttpTestServer::Route page;
    page.contentType = "text/html";
    page.body = "<html><body>Not a stream</body></html>";
    server.route("/page", page);
    RefusingPort refusing;
    ASSERT_NE(refusing.port, 0);
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port) + "/live.mp3";
    const std::string good = tone("skip-good.flac", 0.3, 440);
    const std::string wav = scratchPath("skip.wav");
    const CliRun run = runCli({"--once", refused, server.url("/missing.mp3"), "/nonexistent/song.mp3",
                               server.url("/page"), "ftp://127.0.0.1/a.mp3", good},
                              wavOutput(wav));
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "halyard-cli: cannot play " + refused + ": the server cannot be reached\n" +
                           "halyard-cli: cannot play " + server.url("/missing.mp3") +
                           ": not found on the server\n" +
                           "halyard-cli: cannot play /nonexistent/song.mp3: the file cannot be opened\n" +
                           "halyard-cli: cannot play " + server.url("/page") + ": the server sent no audio\n" +
                           "halyard-cli: cannot play ftp://127.0.0.1/a.mp3: this kind of address cannot be played\n");
    EXPECT_EQ(count(run.out, "[6/6] skip-good\n"), 1);
    const std::vector<float> reference = decodeWithFfmpeg(good);
    const std::vector<float> played = wavSamples(wav);
    EXPECT_TRUE(beginsWithAtHalfVolume(played, reference));

    // Nothing playable: one round of reasons, then failure.
    const CliRun none = runCli({"/nonexistent/a.mp3", server.url("/missing.mp3")}, wavOutput(wav));
    ASSERT_TRUE(none.ended);
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(count(none.err, "cannot play"), 2);

    // Without the FFmpeg module nothing plays: each track says so, and why
    // the module did not load is said once.
    const std::string module = "/nonexistent/libhalyard_ffmpeg.so";
    const CliRun noModule =
        runCli({good, good}, {{{"HALYARD_FFMPEG_MODULE", module}, {"HALYARD_AUDIO_OUTPUT", "null"}}, {}});
    ASSERT_TRUE(noModule.ended);
    EXPECT_EQ(noModule.exitCode, 1);
    EXPECT_EQ(count(noModule.err, "cannot play " + good + ": the decoder (the FFmpeg module) cannot be loaded\n"), 2)
        << noModule.err;
    EXPECT_EQ(count(noModule.err, "halyard-cli: cannot load the FFmpeg module: " + module), 1) << noModule.err;
}

// Addresses, each given alone, and what is said of them: a scheme in upper
// case is the same scheme, kinds of address that are not played say so
// (never that a file cannot be opened), file: URLs in an M3U file are the
// files they name, a redirect loop and a body of random bytes say what the
// server did, and a station that stops sending after 12 s of sound is
// connected again (for a second, as the settings file says) and then given
// up as stopped. Standard error and exit status of each run.
TEST(HalyardCli, EachAddressPlaysOrIsReportedWithItsReason) {
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    const std::string folder = scratchPath("address-reasons");
    ASSERT_EQ(runProgram({"mkdir", "-p", folder}), 0);
    ASSERT_TRUE(makeTone(folder + "/tone.mp3", 0.3));
    ASSERT_TRUE(makeTone(folder + "/a tone.flac", 0.3));
    HttpTestServer::Route audio;
    audio.body = readFile(folder + "/tone.mp3");
    server.route("/tone.mp3", audio);
    HttpTestServer::Route loop;
    loop.status = 302;
    loop.location = server.url("/loop");
    server.route("/loop", loop);
    HttpTestServer::Route there = loop;
    there.location = server.url("/back");
    server.route("/there", there);
    HttpTestServer::Route back = loop;
    back.location = server.url("/there");
    server.route("/back", back);
    HttpTestServer::Route moved = loop;  // one redirect is followed
    moved.location = server.url("/tone.mp3");
    server.route("/moved", moved);
    std::mt19937 random(21);
    std::string noise(256 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xff);
    HttpTestServer::Route bytes;
    bytes.contentType = "application/octet-stream";
    bytes.body = noise;
    server.route("/noise", bytes);
    bytes.contentType = "audio/mpeg";  // a type its content is not
    server.route("/noise.mp3", bytes);
    ASSERT_TRUE(makeTone(folder + "/twelve.mp3", 12.0));
    HttpTestServer::Route stalls;
    stalls.behaviour = HttpTestServer::Behaviour::StallMidway;
    stalls.body = readFile(folder + "/twelve.mp3");
    stalls.closeAfter = stalls.body.size();
    stalls.headers = "icy-name: Stalling Radio\r\n";
    // The first request asks whether the address answers a station's list,
    // the second plays it; then the server is down.
    stalls.answers = 2;
    server.route("/stalls", stalls);
    const std::string config = folder + "/config";
    ASSERT_EQ(runProgram({"mkdir", "-p", config + "/Halyard"}), 0);
    ASSERT_TRUE(writeFile(config + "/Halyard/Halyard.conf", "[Network]\nReconnectFor=1\n"));

    const std::string m3u = folder + "/urls.m3u";
    ASSERT_TRUE(writeFile(m3u, "#EXTM3U\r\nfile://" + folder + "/a%20tone.flac\r\nFILE://LocalHost" + folder +
                                   "/tone.mp3\r\nfile://nas.example/music/a.flac\r\n"));

    const std::string cannot = "halyard-cli: cannot play ";
    const std::string kind = ": this kind of address cannot be played\n";
    struct Case {
        std::string source;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {"HTTP" + server.url("/tone.mp3").substr(4), 0, ""},
        {server.url("/moved"), 0, ""},
        {"ftp://127.0.0.1/a.mp3", 1, cannot + "ftp://127.0.0.1/a.mp3" + kind},
        {"FTP://127.0.0.1/a.mp3", 1, cannot + "FTP://127.0.0.1/a.mp3" + kind},
        {"rtsp://127.0.0.1/live.mp3", 1, cannot + "rtsp://127.0.0.1/live.mp3" + kind},
        {"data:audio/mpeg;base64,SUQzBAA=", 1, cannot + "data:audio/mpeg;base64,SUQzBAA=" + kind},
        {"mms://127.0.0.1/live.wma", 1, cannot + "mms://127.0.0.1/live.wma" + kind},
        {m3u, 0, cannot + "file://nas.example/music/a.flac" + kind},
        {server.url("/loop"), 1, cannot + server.url("/loop") + ": the server redirects in a loop\n"},
        {server.url("/there"), 1, cannot + server.url("/there") + ": the server redirects in a loop\n"},
        {server.url("/noise"), 1, cannot + server.url("/noise") + ": the server sent no audio\n"},
        {server.url("/noise.mp3"), 1, cannot + server.url("/noise.mp3") + ": the server sent no audio\n"},
        {server.url("/stalls"), 1,
         "halyard-cli: " + server.url("/stalls") + ": reconnecting\n" + cannot + server.url("/stalls") +
             ": the server stopped sending\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const CliRun run =
            runCli({"--once", c.source}, {{{"HALYARD_AUDIO_OUTPUT", "null-untimed"}, {"XDG_CONFIG_HOME", config}}, {}});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.err);
    }
    // The M3U file's two local files played, each under its own title.
    const CliRun listed = runCli({"--once", m3u}, {{{"HALYARD_AUDIO_OUTPUT", "null-untimed"}}, {}});
    EXPECT_EQ(count(listed.out, "[1/3] a tone\n"), 1) << listed.out;
    EXPECT_EQ(count(listed.out, "[2/3] tone\n"), 1) << listed.out;
}

// An address that answers a station's list plays the list's entries, each
// under its title; one that answers audio, HLS or a list of nothing to play
// is played (or fails) as the address it is.
TEST(HalyardCli, AStationAddressPlaysTheEntriesOfTheListItAnswers) {
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    const std::string tone = scratchPath("station-entry.mp3");
    ASSERT_TRUE(makeTone(tone, 0.3));
    HttpTestServer::Route audio;
    audio.body = readFile(tone);
    for (const char* path : {"/music/one.mp3", "/music/two.mp3", "/tone.pls"}) server.route(path, audio);
    const auto list = [&](const char* path, const char* type, std::string body) {
        HttpTestServer::Route r;
        r.contentType = type;
        r.body = std::move(body);
        server.route(path, r);
    };
    list("/station", "audio/x-scpls",
         "[playlist]\r\nFile1=music/one.mp3\r\nTitle1=Station One\r\nLength1=-1\r\nFile2=" +
             server.url("/music/two.mp3") + "\r\nTitle2=Station Two\r\nLength2=-1\r\n");
    list("/lists/jazz.pls", "text/plain", "[playlist]\nFile1=../music/one.mp3\n");
    list("/mix", "application/xspf+xml",
         "<?xml version=\"1.0\"?><playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\"><trackList>"
         "<track><location>music/two.mp3</location><title>Mixed &amp; Two</title></track>"
         "<track><location>file:///etc/hostname</location></track></trackList></playlist>");
    list("/radio/list.m3u", "audio/x-mpegurl",
         "#EXTM3U\n#EXTINF:-1,Relative One\n../music/one.mp3\n#EXTINF:-1,Local\n/home/me/a.mp3\n");
    list("/hls.m3u8", "application/vnd.apple.mpegurl", "#EXTM3U\n#EXT-X-TARGETDURATION:10\nmusic/one.mp3\n");
    list("/locals.pls", "audio/x-scpls", "[playlist]\nFile1=file:///etc/hostname\n");
    HttpTestServer::Route moved;
    moved.status = 302;
    moved.contentType = "text/html";
    moved.location = server.url("/lists/jazz.pls");
    server.route("/go", moved);

    const std::string cannot = "halyard-cli: cannot play ";
    struct Case {
        std::string source;
        int exitCode;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {server.url("/station"), 0, "[1/2] Station One\n[2/2] Station Two\n", ""},
        {server.url("/lists/jazz.pls"), 0, "[1/1] one\n", ""},
        {server.url("/mix"), 0, "[1/1] Mixed & Two\n", ""},
        {server.url("/radio/list.m3u"), 0, "[1/1] Relative One\n", ""},
        {server.url("/go"), 0, "[1/1] one\n", ""},
        // Audio under a list's name plays as the address it is.
        {server.url("/tone.pls"), 0, "[1/1] tone\n", ""},
        {server.url("/hls.m3u8"), 1, "[1/1] hls\n", cannot + server.url("/hls.m3u8") + ": the server sent no audio\n"},
        {server.url("/locals.pls"), 1, "[1/1] locals\n",
         cannot + server.url("/locals.pls") + ": the server sent no audio\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const CliRun run = runCli({"--once", c.source}, {{{"HALYARD_AUDIO_OUTPUT", "null-untimed"}}, {}});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // In order among other sources.
    const CliRun mixed =
        runCli({"--once", tone, server.url("/station"), tone}, {{{"HALYARD_AUDIO_OUTPUT", "null-untimed"}}, {}});
    EXPECT_EQ(mixed.out, "[1/4] station-entry\n[2/4] Station One\n[3/4] Station Two\n[4/4] station-entry\n");
}

// A stop signal while an address is being asked what it answers ends the
// program at once, with the signal's status, before anything plays.
TEST(HalyardCli, AStopSignalWhileAnAddressIsAskedEndsIt) {
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    HttpTestServer::Route stall;
    stall.behaviour = HttpTestServer::Behaviour::Stall;
    server.route("/slow.pls", stall);
    ChildProcess::Options options;
    options.setEnv = {{"HALYARD_AUDIO_OUTPUT", "null-untimed"}};
    ChildProcess child({HALYARD_CLI, "--once", server.url("/slow.pls")}, options);
    ASSERT_TRUE(eventually([&] { return server.requests("/slow.pls") == 1; }, 20s));
    child.signal(SIGTERM);
    // Well before the fetch's own deadline of 10 s would end it.
    ASSERT_TRUE(child.wait(5s));
    EXPECT_EQ(child.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(child.out(), "");
}

// An https server is played only when its certificate verifies (here:
// trusted through SSL_CERT_FILE), or when the settings file the window
// shares switches verification off; a refusal is reported with its reason.
TEST(HalyardCli, AnHttpsServerPlaysOnlyWhenItsCertificateIsTrustedOrTheSettingSaysSo) {
    const std::string folder = scratchPath("https-files");
    ASSERT_EQ(runProgram({"mkdir", "-p", folder}), 0);
    ASSERT_TRUE(makeTone(folder + "/tone.mp3", 0.5));
    HttpsTestServer tls(folder);
    ASSERT_TRUE(tls.listening());
    const std::string address = tls.url("tone.mp3");
    // Two configuration folders: one by XDG_CONFIG_HOME, one under HOME.
    const std::string config = scratchPath("https-config");
    const std::string home = scratchPath("https-home");
    auto writeSetting = [](const std::string& configFolder, const std::string& value) {
        EXPECT_EQ(runProgram({"mkdir", "-p", configFolder + "/Halyard"}), 0);
        EXPECT_TRUE(writeFile(configFolder + "/Halyard/Halyard.conf",
                              "[General]\nInternalPlaylistStorage=/tmp/x.json\n\n[Network]\nVerifyCertificates=" +
                                  value + "\n"));
    };
    writeSetting(config, "false");
    writeSetting(home + "/.config", "false");
    const std::string strict = scratchPath("https-strict");
    writeSetting(strict, "true");
    const std::string unclear = scratchPath("https-unclear");
    writeSetting(unclear, "perhaps");
    const std::string wav = scratchPath("https.wav");
    const std::string refusal = "halyard-cli: cannot play " + address + ": the server's certificate is not trusted\n";

    struct Case {
        const char* name;
        Env env;
        bool plays;
        std::string errorSays;
    };
    const std::string empty = scratchPath("https-nothing");
    const Case cases[] = {
        {"no setting, the system's store", {{{"XDG_CONFIG_HOME", empty}, {"HOME", empty}}, {"SSL_CERT_FILE"}}, false, ""},
        {"trusted through SSL_CERT_FILE",
         {{{"XDG_CONFIG_HOME", empty}, {"HOME", empty}, {"SSL_CERT_FILE", tls.certificate()}}, {}}, true, ""},
        {"switched off under XDG_CONFIG_HOME", {{{"XDG_CONFIG_HOME", config}, {"HOME", empty}}, {"SSL_CERT_FILE"}},
         true, ""},
        {"switched off under HOME", {{{"HOME", home}}, {"XDG_CONFIG_HOME", "SSL_CERT_FILE"}}, true, ""},
        {"the setting says true", {{{"XDG_CONFIG_HOME", strict}, {"HOME", empty}}, {"SSL_CERT_FILE"}}, false, ""},
        {"a setting that is no boolean", {{{"XDG_CONFIG_HOME", unclear}, {"HOME", empty}}, {"SSL_CERT_FILE"}},
         false, "VerifyCertificates=perhaps is not true or false; certificates are verified\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Env env = c.env;
        env.set.emplace_back("HALYARD_AUDIO_OUTPUT", "wav:" + wav);
        const CliRun run = runCli({"--once", address}, env);
        ASSERT_TRUE(run.ended);
        if (c.plays) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(wavSamples(wav).size(), decodeWithFfmpeg(folder + "/tone.mp3").size());
        } else {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
            EXPECT_EQ(wavSamples(wav).size(), 0u);
        }
        if (!c.errorSays.empty()) {
            EXPECT_NE(run.err.find(c.errorSays), std::string::npos) << run.err;
        }
    }
}

// [Playback] ReplayGain of the settings file: the gain the mode chooses
// from the file's Vorbis comments (written by the ffmpeg program), on top of
// the front's volume of 0.5; none without the setting, and none for a value
// that is no mode, which is said.
TEST(HalyardCli, TheReplayGainSettingPlaysTheFileAtItsGain) {
    const std::string file = scratchPath("replaygain.flac");
    ASSERT_EQ(runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=440:duration=1:sample_rate=44100", "-ac", "2", "-metadata",
                          "REPLAYGAIN_TRACK_GAIN=-6.00 dB", "-metadata", "REPLAYGAIN_ALBUM_GAIN=-10.00 dB", file}),
              0);
    const std::vector<float> decoded = decodeWithFfmpeg(file);
    ASSERT_FALSE(decoded.empty());
    const auto levelDb = [](const std::vector<float>& s) {
        double sum = 0.0;
        for (float v : s) sum += static_cast<double>(v) * v;
        return 10.0 * std::log10(sum / static_cast<double>(s.size()));
    };
    const double halfVolumeDb = 20.0 * std::log10(0.5);
    const struct {
        const char* name;
        const char* setting;  // nullptr: no [Playback] group
        double gainDb;
        const char* errorSays;
    } cases[] = {
        {"no setting", nullptr, 0.0, ""},
        {"track", "track", -6.0, ""},
        {"album", "album", -10.0, ""},
        {"off", "off", 0.0, ""},
        {"not a mode", "loud", 0.0, "ReplayGain=loud is not off, track or album; ReplayGain is off\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string config = scratchPath(std::string("replaygain-config-") + c.name);
        ASSERT_EQ(runProgram({"mkdir", "-p", config + "/Halyard"}), 0);
        ASSERT_TRUE(writeFile(config + "/Halyard/Halyard.conf",
                              c.setting == nullptr ? std::string("[Network]\nVerifyCertificates=true\n")
                                                   : std::string("[Playback]\nReplayGain=") + c.setting + "\n"));
        const std::string wav = scratchPath("replaygain.wav");
        const CliRun run = runCli({"--once", file}, {{{"HALYARD_AUDIO_OUTPUT", "wav:" + wav}, {"XDG_CONFIG_HOME", config}}, {}});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.err.find(c.errorSays), std::string::npos) << run.err;
        const std::vector<float> played = wavSamples(wav);
        ASSERT_EQ(played.size(), decoded.size());
        EXPECT_NEAR(levelDb(played) - levelDb(decoded), c.gainDb + halfVolumeDb, 0.01);
    }
}

// [Playback] Shuffle and Repeat of the settings file, as the window keeps
// them: the order the entries play in (their lines), where it ends, and a
// value that is neither, which is said. --once plays each entry once,
// whatever the repeat mode; repeat off plays them once through without it.
TEST(HalyardCli, TheShuffleAndRepeatSettingsChooseTheOrder) {
    constexpr int kEntries = 10;
    std::vector<std::string> files;
    std::vector<std::string> inOrder;
    for (int i = 0; i < kEntries; ++i) {
        files.push_back(tone("order" + std::to_string(i) + ".flac", 0.1, 300.0 + 40.0 * i));
        inOrder.push_back("[" + std::to_string(i + 1) + "/" + std::to_string(kEntries) + "] order" + std::to_string(i));
    }
    enum class Order {
        InOrder,        // the playlist's order once through, then the end
        ShuffledOnce,   // each entry once, not in the playlist's order, then the end
        ShuffledLaps,   // two laps of each entry once, never one twice in a row (stopped)
        FirstAgain,     // the first entry again and again (stopped)
    };
    const struct {
        const char* name;
        const char* settings;  // the [Playback] group's lines
        bool once;
        Order order;
        const char* errorSays;
    } cases[] = {
        {"none", "", true, Order::InOrder, ""},
        {"repeat off", "Repeat=off\n", false, Order::InOrder, ""},
        {"shuffle, once", "Shuffle=true\n", true, Order::ShuffledOnce, ""},
        {"shuffle, repeat off", "Shuffle=true\nRepeat=off\n", false, Order::ShuffledOnce, ""},
        {"shuffle, repeat one, once", "Shuffle=true\nRepeat=one\n", true, Order::ShuffledOnce, ""},
        {"shuffle, repeat all", "Shuffle=true\nRepeat=all\n", false, Order::ShuffledLaps, ""},
        {"repeat one", "Repeat=one\n", false, Order::FirstAgain, ""},
        {"repeat one, once", "Repeat=one\n", true, Order::InOrder, ""},
        {"neither", "Shuffle=maybe\nRepeat=twice\n", true, Order::InOrder,
         "Shuffle=maybe is not true or false; the playlist plays in order\n"},
        {"not a mode", "Repeat=twice\n", true, Order::InOrder,
         "Repeat=twice is not all, one or off; the playlist repeats\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string config = scratchPath(std::string("order-config-") + c.name);
        ASSERT_EQ(runProgram({"mkdir", "-p", config + "/Halyard"}), 0);
        ASSERT_TRUE(writeFile(config + "/Halyard/Halyard.conf", std::string("[Playback]\n") + c.settings));
        std::vector<std::string> argv{HALYARD_CLI};
        if (c.once) argv.push_back("--once");
        argv.insert(argv.end(), files.begin(), files.end());
        ChildProcess::Options options;
        options.setEnv = {{"HALYARD_AUDIO_OUTPUT", "null-untimed"}, {"XDG_CONFIG_HOME", config}};
        ChildProcess child(argv, options);
        ASSERT_TRUE(child.started());
        // What does not end by itself is stopped after two rounds' lines.
        const bool ends = c.order == Order::InOrder || c.order == Order::ShuffledOnce;
        const int wanted = 2 * kEntries;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (child.running() && count(child.out(), "\n") < wanted && std::chrono::steady_clock::now() < deadline)
            child.wait(20ms);
        if (!ends) {
            ASSERT_TRUE(child.running()) << "ended by itself: " << child.out();
            child.signal(SIGTERM);
        }
        ASSERT_TRUE(child.wait(10s)) << "did not end: " << child.out();
        EXPECT_NE(child.err().find(c.errorSays), std::string::npos) << child.err();
        std::vector<std::string> lines;
        std::istringstream out(child.out());
        for (std::string line; std::getline(out, line);) lines.push_back(line);
        if (ends) {
            EXPECT_EQ(child.exitCode(), 0);
        } else {
            EXPECT_EQ(child.termSignal(), 0);
            EXPECT_EQ(child.exitCode(), 128 + SIGTERM);
            ASSERT_GE(lines.size(), static_cast<std::size_t>(wanted));
        }
        switch (c.order) {
            case Order::InOrder:
                EXPECT_EQ(lines, inOrder);
                break;
            case Order::ShuffledOnce: {
                ASSERT_EQ(lines.size(), inOrder.size());
                EXPECT_NE(lines, inOrder) << "not shuffled";
                EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
                          std::set<std::string>(inOrder.begin(), inOrder.end()));
                break;
            }
            case Order::ShuffledLaps:
                for (int lap = 0; lap < 2; ++lap) {
                    const auto from = lines.begin() + lap * kEntries;
                    EXPECT_EQ(std::set<std::string>(from, from + kEntries),
                              std::set<std::string>(inOrder.begin(), inOrder.end()))
                        << "lap " << lap;
                }
                EXPECT_NE(std::vector<std::string>(lines.begin(), lines.begin() + kEntries), inOrder);
                for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], lines[i - 1]) << "line " << i;
                break;
            case Order::FirstAgain:
                for (const std::string& line : lines) EXPECT_EQ(line, inOrder.front());
                break;
        }
    }
}

// A long track plays in real time into the null output for the signals and
// the sleeping main thread.
class HalyardCliPlaying : public ::testing::Test {
protected:
    void SetUp() override {
        long_ = tone("long.flac", 20.0, 330);
        ChildProcess::Options options;
        options.setEnv = {{"HALYARD_AUDIO_OUTPUT", "null"}};
        child_ = std::make_unique<ChildProcess>(std::vector<std::string>{HALYARD_CLI, long_}, options);
        ASSERT_TRUE(child_->started());
        // Started once it has announced the track.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (child_->out().find("[1/1] long") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            child_->wait(20ms);
        ASSERT_NE(child_->out().find("[1/1] long"), std::string::npos);
    }
    std::string long_;
    std::unique_ptr<ChildProcess> child_;
};

TEST_F(HalyardCliPlaying, ASignalStopsItWith128PlusItsNumber) {
    child_->signal(SIGTERM);
    ASSERT_TRUE(child_->wait(10s));
    EXPECT_EQ(child_->termSignal(), 0);
    EXPECT_EQ(child_->exitCode(), 128 + SIGTERM);
    for (int sig : {SIGINT, SIGHUP}) {
        SetUp();
        child_->signal(sig);
        ASSERT_TRUE(child_->wait(10s));
        EXPECT_EQ(child_->exitCode(), 128 + sig) << sig;
    }
}

// It waits on its queue: while a track plays, nothing wakes its main thread
// (not on a terminal, where it would show the time each second).
TEST_F(HalyardCliPlaying, WhileATrackPlaysTheMainThreadSleeps) {
    const long before = mainThreadWakeUps(child_->pid());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(1500ms);
    const long after = mainThreadWakeUps(child_->pid());
    EXPECT_LE(after - before, 2);  // polling every 100 ms would be 15
    child_->signal(SIGTERM);
    EXPECT_TRUE(child_->wait(10s));
}

}  // namespace

// A station's new song is a new line, as a new track is: the address's
// first, then one per song (a block repeated, or malformed, adds none).
TEST(HalyardCli, AStationsNewSongIsANewLine) {
    constexpr std::size_t kMetaint = 16000;
    const std::string mp3 = scratchPath("cli-station.mp3");
    ASSERT_TRUE(makeTone(mp3, 8.0));
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    HttpTestServer::Route r;
    r.body = icyBody(readFile(mp3),
                     {icyBlock("StreamTitle='Band - First Song';"), icyBlock("StreamTitle='Band - First Song';"),
                      icyBlock("StreamTitle='Broken"), icyBlock("StreamTitle='Jingle';")},
                     kMetaint);
    r.headers = "icy-name: Test Radio\r\nicy-metaint: " + std::to_string(kMetaint) + "\r\n";
    server.route("/live", r);
    const CliRun run = runCli({"--once", server.url("/live")}, {{{"HALYARD_AUDIO_OUTPUT", "null-untimed"}}, {}});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "[1/1] live\n[1/1] First Song - Band\n[1/1] Jingle\n");
}
