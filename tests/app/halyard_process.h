// The real halyard binary as a test runs it: started with arguments and an
// environment of the test's own, its mapped window found and grabbed on the
// X server (xdotool, ImageMagick), keys and clicks sent to it, stopped when
// the test ends.
#pragma once

#include <sys/types.h>

#include <QImage>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace halyard::test {

class HalyardProcess {
public:
    // `env` entries ("NAME=value") replace the test's own variables of
    // those names; standard error goes to the file `errors`.
    HalyardProcess(const std::string& binary, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& errors);
    ~HalyardProcess() { stop(); }
    HalyardProcess(const HalyardProcess&) = delete;
    HalyardProcess& operator=(const HalyardProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The process was waited for by the test itself.
    void forget() { pid_ = -1; }
    bool running() const;
    // Asks it to end (SIGTERM), and kills it when it has not within 5 s;
    // its wait status.
    int stop();
    // Its wait status once it has ended by itself, or nothing after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::vector<std::string> environment_;
};

// `argv` run on the X server `display` (":N"), or on DISPLAY when empty.
std::vector<std::string> onDisplay(const std::string& display, std::vector<std::string> argv);
// The mapped window of `pid` on `display` (DISPLAY when empty), or "" after
// `timeout`.
std::string mappedWindow(pid_t pid, std::chrono::milliseconds timeout, const std::string& display = {});
// The window's picture as the X server has it.
QImage grabWindow(const std::string& window, const std::string& display = {});
// Gives the window the keyboard, then types `keys` (xdotool key names, such
// as "ctrl+Right" or "Prior"); false when xdotool failed.
bool sendKeys(const std::string& window, const std::vector<std::string>& keys);
// Clicks the left button at (x, y) of the window.
bool clickAt(const std::string& window, int x, int y);

}  // namespace halyard::test
