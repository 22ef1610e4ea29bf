// The real halyard binary on the test command's X server (DISPLAY) with a
// PulseAudio null sink of this test's own: a window is mapped, the file on
// its command line is heard in the sink, and the window's picture changes
// as the analyzer moves. It runs without a session bus, so no notification
// can be shown and none may be reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/halyard_process.h"
#include "tests/audio/output/recording.h"
#include "tests/support/fixtures.h"

extern char** environ;

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

[[maybe_unused]] const auto* const sink = ::testing::AddGlobalTestEnvironment(new PrivateSinkEnvironment);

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
    HalyardProcess halyard(HALYARD_BINARY,
        {noise},
        {"QT_QPA_PLATFORM=xcb", "HALYARD_AUDIO_OUTPUT=pulse", "HOME=" + home,
         "XDG_CONFIG_HOME=" + home + "/.config",
         "XDG_STATE_HOME=" + home + "/.local/state", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus"},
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

// An X server of a test's own (Xvfb), with one screen of the size asked
// for; it chooses a free display itself (-displayfd). Stopped when the test
// ends.
class PrivateXServer {
public:
    explicit PrivateXServer(const std::string& screen) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                         screen, "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addclose(&files, fds[0]);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        ::close(fds[1]);
        // The display's number, once the server accepts connections.
        std::string number;
        char c = 0;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd pending{fds[0], POLLIN, 0};
            if (::poll(&pending, 1, 100) <= 0) continue;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~PrivateXServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the X server has the window (xdotool getwindowgeometry).
std::optional<WindowGeometry> geometryOf(const std::string& id, const std::string& display) {
    std::string out;
    if (runProgram(onDisplay(display, {"xdotool", "getwindowgeometry", "--shell", id}), &out) != 0) return {};
    WindowGeometry g;
    int found = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto value = [&](const char* key, int& into) {
            if (line.rfind(key, 0) == 0) {
                into = std::atoi(line.c_str() + std::strlen(key));
                ++found;
            }
        };
        value("X=", g.x);
        value("Y=", g.y);
        value("WIDTH=", g.width);
        value("HEIGHT=", g.height);
    }
    if (found != 4) return {};
    return g;
}

// Pixels of an image that are light (the buttons' strokes on the dark
// background) inside `area`.
int lightPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            count += image.pixelColor(x, y).lightness() > 140 ? 1 : 0;
    return count;
}

// The environment of a window of these tests: the X server and the scale
// given, no sound device, a home of its own.
std::vector<std::string> windowEnvironment(const std::string& display, const std::string& scale,
                                           const std::string& home) {
    return {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "QT_SCALE_FACTOR=" + scale, "HALYARD_AUDIO_OUTPUT=null",
            "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_STATE_HOME=" + home + "/.local/state",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus"};
}

// At every scale the whole window, its menu, minimise and close buttons
// included, lies on the screen: at 1.5 on a 1280 x 800 screen it is as tall
// as the screen, where the natural height would not fit.
TEST(HalyardBinary, TheWindowFitsItsScreenAtEveryScale) {
    const struct {
        const char* screen;
        const char* scale;
        double ratio;
        int width, height;
    } cases[] = {
        {"1280x800x24", "1", 1.0, 1280, 800},
        {"1280x800x24", "1.5", 1.5, 1280, 800},
        {"2560x1600x24", "2", 2.0, 2560, 1600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " at " + c.scale);
        PrivateXServer server(c.screen);
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        const std::string home = scratchPath(std::string("fit-home-") + c.scale);
        std::filesystem::create_directories(home);
        const std::string errors = scratchPath(std::string("fit-") + c.scale + ".stderr");
        HalyardProcess halyard(HALYARD_BINARY, {}, windowEnvironment(server.display(), c.scale, home), errors);
        ASSERT_GT(halyard.pid(), 0);
        const std::string window = mappedWindow(halyard.pid(), 15s, server.display());
        ASSERT_FALSE(window.empty()) << readFile(errors);
        const auto g = geometryOf(window, server.display());
        ASSERT_TRUE(g.has_value());
        // Without a window manager the available area is the whole screen.
        EXPECT_GE(g->x, 0);
        EXPECT_GE(g->y, 0);
        EXPECT_LE(g->x + g->width, c.width);
        EXPECT_LE(g->y + g->height, c.height);
        EXPECT_EQ(g->width, static_cast<int>(std::lround(340 * c.ratio)));
        // As tall as it naturally is where that fits, else as the screen.
        EXPECT_EQ(g->height, std::min(static_cast<int>(std::lround(620 * c.ratio)), c.height));

        const QImage picture = grabWindow(window, server.display());
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), QSize(g->width, g->height));
        picture.save(QString::fromStdString(scratchPath(std::string("window-at-") + c.scale + ".png")));
        // The three buttons are drawn where they belong (menu, minimise,
        // close), inside the screen.
        for (const QRect& button : {QRect(12, 8, 24, 24), QRect(276, 8, 24, 24), QRect(304, 8, 24, 24)}) {
            const QRect device(static_cast<int>(button.x() * c.ratio), static_cast<int>(button.y() * c.ratio),
                               static_cast<int>(button.width() * c.ratio),
                               static_cast<int>(button.height() * c.ratio));
            EXPECT_GT(lightPixels(picture, device), static_cast<int>(4 * c.ratio)) << button.x();
            EXPECT_TRUE(QRect(0, 0, c.width, c.height).contains(device.translated(g->x, g->y)));
        }
        // Between the buttons there are none: the count tells a button.
        EXPECT_EQ(lightPixels(picture, QRect(static_cast<int>(100 * c.ratio), static_cast<int>(8 * c.ratio),
                                             static_cast<int>(24 * c.ratio), static_cast<int>(24 * c.ratio))),
                  0);
        // Its bottom edge too: the window's last rows are its own picture.
        EXPECT_GT(picture.pixelColor(g->width / 2, g->height - 3).alpha(), 0);
        halyard.stop();
    }
}

// The user drags the bottom edge; the height is kept in the settings file
// and the next start has it.
TEST(HalyardBinary, TheHeightDraggedToIsKeptForTheNextStart) {
    PrivateXServer server("1280x800x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    const std::string home = scratchPath("height-home");
    std::filesystem::create_directories(home);
    const std::string errors = scratchPath("height.stderr");
    const std::string settings = home + "/.config/Halyard/Halyard.conf";
    int dragged = 0;
    {
        HalyardProcess halyard(HALYARD_BINARY, {}, windowEnvironment(server.display(), "1", home), errors);
        const std::string window = mappedWindow(halyard.pid(), 15s, server.display());
        ASSERT_FALSE(window.empty()) << readFile(errors);
        const auto g = geometryOf(window, server.display());
        ASSERT_TRUE(g.has_value());
        ASSERT_EQ(g->height, 620);
        const int x = g->x + g->width / 2;
        const int y = g->y + g->height - 2;  // on the edge
        ASSERT_EQ(runProgram(onDisplay(server.display(),
                                       {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown",
                                        "1", "mousemove", std::to_string(x), std::to_string(y + 40), "sleep",
                                        "0.1", "mousemove", std::to_string(x), std::to_string(y + 60), "sleep",
                                        "0.1", "mouseup", "1"})),
                  0);
        dragged = 680;  // its bottom 10 points above the screen's
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline &&
               readFile(settings).find("Height=" + std::to_string(dragged)) == std::string::npos)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(geometryOf(window, server.display())->height, dragged);
        ASSERT_NE(readFile(settings).find("[Window]"), std::string::npos) << readFile(settings);
        ASSERT_NE(readFile(settings).find("Height=" + std::to_string(dragged)), std::string::npos)
            << readFile(settings);
    }
    HalyardProcess again(HALYARD_BINARY, {}, windowEnvironment(server.display(), "1", home), errors);
    const std::string window = mappedWindow(again.pid(), 15s, server.display());
    ASSERT_FALSE(window.empty()) << readFile(errors);
    EXPECT_EQ(geometryOf(window, server.display())->height, dragged);
    // At 1.5 the same setting is more than the screen: the screen wins.
    again.stop();
    HalyardProcess larger(HALYARD_BINARY, {}, windowEnvironment(server.display(), "1.5", home), errors);
    const std::string scaled = mappedWindow(larger.pid(), 15s, server.display());
    ASSERT_FALSE(scaled.empty()) << readFile(errors);
    const auto g = geometryOf(scaled, server.display());
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->y, 0);
    EXPECT_EQ(g->height, 800);
}

// A stored playlist named with 8 MB of text and an M3U line of 1 MB (a
// title and a path): the window lays out the first few thousand characters
// of each, so it answers a key at once while they load and quits at once.
// The times are printed (the bounds asserted are generous: a loaded
// machine must not fail them; shaping the whole texts took seconds).
TEST(HalyardBinary, HugeTextsLeaveTheWindowAnsweringKeys) {
    PrivateXServer server("1280x800x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    const std::string home = scratchPath("huge-home");
    std::filesystem::create_directories(home + "/Documents");
    const std::string track = scratchPath("huge track.wav");
    ASSERT_TRUE(makeTone(track, 20.0));
    std::string words;
    while (words.size() < (8u << 20)) words += "Harbour lights over open water ";
    const std::string store = "{\"entries\":[{\"source\":\"" + scratchPath("huge.qm3") + "\",\"name\":\"" + words +
                              "\"},{\"source\":\"" + scratchPath("small.qm3") + "\",\"name\":\"Small\"}]}";
    ASSERT_TRUE(writeFile(home + "/Documents/playlists.json", store));
    const std::string megabyte = words.substr(0, 1u << 20);
    const std::string m3u = scratchPath("huge.m3u");
    // Three rows titled with a megabyte each, one whose path is a megabyte.
    std::string lines = "#EXTM3U\n";
    for (int i = 0; i < 3; ++i) lines += "#EXTINF:20," + megabyte + "\n" + track + "\n";
    lines += "/music/" + std::string(1u << 20, 'x') + ".mp3\n";
    ASSERT_TRUE(writeFile(m3u, lines));
    const std::string errors = scratchPath("huge.stderr");
    const auto launched = std::chrono::steady_clock::now();
    HalyardProcess halyard(HALYARD_BINARY, {m3u}, windowEnvironment(server.display(), "1", home), errors);
    const std::string window = mappedWindow(halyard.pid(), 15s, server.display());
    ASSERT_FALSE(window.empty()) << readFile(errors);
    const auto mapped = std::chrono::steady_clock::now();

    // Ctrl+Page Down slides the pages to the cover art: the key was
    // answered once the pages' picture moves (the selector's place).
    const QRect pagesArea(10, 236, 320, 36);
    const QImage before = grabWindow(window, server.display());
    ASSERT_FALSE(before.isNull());
    ASSERT_EQ(runProgram(onDisplay(server.display(), {"xdotool", "windowfocus", "--sync", window})), 0);
    const auto keyed = std::chrono::steady_clock::now();
    ASSERT_EQ(runProgram(onDisplay(server.display(), {"xdotool", "key", "ctrl+Next"})), 0);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < keyed + 10s) {
        const QImage now = grabWindow(window, server.display());
        answered = !now.isNull() && now.copy(pagesArea) != before.copy(pagesArea);
    }
    const auto answer = std::chrono::steady_clock::now();
    EXPECT_TRUE(answered) << "the window did not answer Ctrl+Page Down";

    // Back on the playlist, its first row (the megabyte title, elided) is
    // drawn.
    ASSERT_EQ(runProgram(onDisplay(server.display(), {"xdotool", "key", "ctrl+Prior"})), 0);
    const QRect firstTitle(44, 236 + 36 + 10, 200, 14);
    const auto textIn = [&](const QImage& image) {
        int count = 0;
        for (int y = firstTitle.top(); y <= firstTitle.bottom(); ++y)
            for (int x = firstTitle.left(); x <= firstTitle.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += std::max({std::abs(c.red() - 34), std::abs(c.green() - 34), std::abs(c.blue() - 34)}) > 80;
            }
        return count;
    };
    bool drawn = false;
    const auto drawDeadline = std::chrono::steady_clock::now() + 10s;
    while (!drawn && std::chrono::steady_clock::now() < drawDeadline) {
        const QImage now = grabWindow(window, server.display());
        drawn = !now.isNull() && textIn(now) > 20 && now.copy(pagesArea) == before.copy(pagesArea);
    }
    EXPECT_TRUE(drawn) << "the first row's title is not drawn";

    const auto quitting = std::chrono::steady_clock::now();
    ASSERT_EQ(runProgram(onDisplay(server.display(), {"xdotool", "key", "ctrl+q"})), 0);
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < quitting + 10s) {
        ended = ::waitpid(halyard.pid(), &status, WNOHANG) == halyard.pid();
        if (!ended) std::this_thread::sleep_for(5ms);
    }
    const auto quit = std::chrono::steady_clock::now();
    ASSERT_TRUE(ended) << "the window did not quit";
    halyard.forget();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(errors);
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::printf("huge texts: mapped %lld ms after the start; Ctrl+Page Down answered on the screen within "
                "%lld ms (grabs of the window included); quit %lld ms after Ctrl+Q\n",
                static_cast<long long>(ms(mapped - launched)), static_cast<long long>(ms(answer - keyed)),
                static_cast<long long>(ms(quit - quitting)));
    EXPECT_LT(ms(answer - keyed), 1500);
    EXPECT_LT(ms(quit - quitting), 1500);
}

}  // namespace
