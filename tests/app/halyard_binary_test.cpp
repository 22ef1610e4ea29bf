// The real halyard binary on the test command's X server (DISPLAY) with a
// PulseAudio null sink of this test's own: a window is mapped, the file on
// its command line is heard in the sink, and the window's picture changes
// as the analyzer moves. It runs without a session bus, so no notification
// can be shown and none may be reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/audio/output/recording.h"
#include "tests/support/fixtures.h"

extern char** environ;

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

[[maybe_unused]] const auto* const sink = ::testing::AddGlobalTestEnvironment(new PrivateSinkEnvironment);

// The halyard process of a test, stopped when the test ends.
class Halyard {
public:
    Halyard(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& errors) {
        std::vector<std::string> all = {HALYARD_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        environment_ = env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& own : env) replaced = replaced || own.rfind(name + "=", 0) == 0;
            if (!replaced) environment_.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& e : environment_) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Halyard() { stop(); }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Asks it to end (SIGTERM), and kills it when it has not within 5 s.
    int stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(50ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    std::vector<std::string> environment_;
};

// The mapped window of `pid` (xdotool), or "" after `timeout`.
std::string mappedWindow(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string out;
        if (runProgram({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, &out) == 0) {
            const std::string id = out.substr(0, out.find('\n'));
            if (!id.empty()) return id;
        }
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

QImage grabWindow(const std::string& id) {
    const std::string file = scratchPath("grab-" + id + ".png");
    if (runProgram({"import", "-window", id, file}) != 0) return {};
    return QImage(QString::fromStdString(file));
}

double rms(const std::vector<float>& samples) {
    double sum = 0.0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(HalyardBinary, PlaysItsCommandLineInAMappedWindowWhoseAnalyzerMoves) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-test-services.sh (Xvfb)";
    const std::string noise = scratchPath("pink noise.flac");
    ASSERT_EQ(runProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "anoisesrc=d=30:c=pink:a=0.4:r=44100", "-ac", "2", noise}),
              0);
    ASSERT_TRUE(tagFile(noise, "Pink Noise", "Generator", "Tests"));
    const std::string home = scratchPath("binary-home");
    std::filesystem::create_directories(home);
    const std::string errors = scratchPath("halyard.stderr");

    Recorder recorder;
    ASSERT_TRUE(recorder.start());
    Halyard halyard(
        {noise},
        {"QT_QPA_PLATFORM=xcb", "HALYARD_AUDIO_OUTPUT=pulse", "HOME=" + home,
         "XDG_CONFIG_HOME=" + home + "/.config", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus"},
        errors);
    ASSERT_GT(halyard.pid(), 0);

    const std::string window = mappedWindow(halyard.pid(), 15s);
    ASSERT_FALSE(window.empty()) << readFile(errors);

    // Sound reaches the sink.
    const std::uint64_t mapped = recorder.framesSoFar();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (recorder.framesSoFar() < mapped + 3 * 44100 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    const std::vector<float> heard = recorder.stop();
    ASSERT_GT(heard.size(), 2u * 44100);
    const std::vector<float> lastSecond(heard.end() - 2 * 44100, heard.end());
    EXPECT_GT(rms(lastSecond), 0.02) << "nothing heard in the sink";

    // The analyzer moves: the window's picture changes from one moment to
    // the next while the rest of it stays.
    const QImage first = grabWindow(window);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(340, 620));
    QImage second;
    bool changed = false;
    for (int attempt = 0; attempt < 10 && !changed; ++attempt) {
        std::this_thread::sleep_for(150ms);
        second = grabWindow(window);
        changed = !second.isNull() && second.copy(28, 152, 45, 25) != first.copy(28, 152, 45, 25);
    }
    EXPECT_TRUE(changed) << "the analyzer's bars did not move";
    EXPECT_EQ(second.copy(0, 250, 340, 40), first.copy(0, 250, 340, 40));  // the playlist's first row stays

    EXPECT_TRUE(halyard.running());
    const int status = halyard.stop();
    EXPECT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM));
    const std::string log = readFile(errors);
    EXPECT_EQ(log.find("DBus"), std::string::npos) << log;
    EXPECT_EQ(log.find("D-Bus"), std::string::npos) << log;
    EXPECT_EQ(log.find("Notifications"), std::string::npos) << log;
}

}  // namespace
