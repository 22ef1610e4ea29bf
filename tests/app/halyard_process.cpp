/*
 * Starts a program as a child process with a merged environment, then drives its window through
 * command-line X tools. The constructor sets pid_, which the process methods share: a value of 0
 * or less means there is no child to wait for or signal. The free functions keep no state:
 * mappedWindow turns a pid into a window id, which the grab, key and click helpers take.
 */
#include "tests/app/halyard_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/support/fixtures.h"

extern char** environ;

namespace halyard::test {

using namespace std::chrono_literals;

HalyardProcess::HalyardProcess(const std::string& binary, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& errors) {
    std::vector<std::string> all = {binary};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer to the strings in `all`, so the vector must be complete before they are
    // taken and must outlive the spawn.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    environment_ = env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // The "=" keeps the match to whole names: an own "HOME=/tmp" replaces HOME but leaves
        // HOMEPAGE inherited.
        for (const std::string& own : env) replaced = replaced || own.rfind(name + "=", 0) == 0;
        if (!replaced) environment_.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : environment_) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn does not search PATH, so `binary` has to be a path. On failure, -1 turns the
    // later calls into no-ops.
    if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
}

bool HalyardProcess::running() const {
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::optional<int> HalyardProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // Polls at least once, so a timeout of zero still collects a child that has already ended.
    do {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the pid may be reused by the system; clearing it keeps stop() from
            // signalling a stranger.
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

int HalyardProcess::stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    if (const std::optional<int> status = waitForExit(5s)) return *status;
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this wait can block without a deadline.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

std::vector<std::string> onDisplay(const std::string& display, std::vector<std::string> argv) {
    if (display.empty()) return argv;
    // With ":5" the command becomes env DISPLAY=:5 xdotool ..., leaving the test's own environment
    // untouched.
    argv.insert(argv.begin(), {"env", "DISPLAY=" + display});
    return argv;
}

std::string mappedWindow(pid_t pid, std::chrono::milliseconds timeout, const std::string& display) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string out;
        if (runProgram(onDisplay(display, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}),
                       &out) == 0) {
            // Of several matches, one per line, the first is taken.
            const std::string id = out.substr(0, out.find('\n'));
            if (!id.empty()) return id;
        }
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

QImage grabWindow(const std::string& window, const std::string& display) {
    const std::string file = scratchPath("grab-" + window + ".png");
    if (runProgram(onDisplay(display, {"import", "-window", window, file})) != 0) return {};
    return QImage(QString::fromStdString(file));
}

bool sendKeys(const std::string& window, const std::vector<std::string>& keys) {
    // Waits for the focus to arrive, as the keys that follow name no window.
    if (runProgram({"xdotool", "windowfocus", "--sync", window}) != 0) return false;
    std::vector<std::string> command = {"xdotool", "key", "--clearmodifiers"};
    command.insert(command.end(), keys.begin(), keys.end());
    return runProgram(command) == 0;
}

bool clickAt(const std::string& window, int x, int y) {
    return runProgram({"xdotool", "mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y),
                       "click", "1"}) == 0;
}

}  // namespace halyard::test
