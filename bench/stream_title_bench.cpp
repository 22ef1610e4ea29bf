// A station's new song: the time from the station's update of its title (the
// admin metadata update of a real Icecast 2 server on 127.0.0.1, as a
// station's playout sends it) to the title in the window's player area,
// against `mpv --no-config --no-video` on the same mount in the same run
// (the time to its "icy-title:" line on its terminal).
//
// Both listen at once, each connected for seconds before the first round
// (burst-on-connect as a station serves it, so each has its usual buffer),
// and one update per round serves both: a round's two figures are measured
// from the same moment. The window runs in this process on Qt's offscreen
// platform (set here unless QT_QPA_PLATFORM is set) over the real player
// and the null output, paced in real time, with its own timers; mpv plays
// into its null output in real time. Between rounds a pause of 1.3 to 2.5 s
// (varied, so that the update falls anywhere between two of the server's
// metadata blocks, which come once a second at 128 kbit/s).
//
// Last line: the median of the per-round ratios window/mpv. The line before
// it: the window's median against the target of at most 1.0 s.
//
//   stream_title_bench [ROUNDS]   (default 9)
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDPlayerController.h"
#include "bench/bench_support.h"
#include "player/QMPlayer.h"
#include "tests/support/child_process.h"
#include "tests/support/icecast_server.h"

using halyard::bench::median;
using halyard::test::ChildProcess;
using halyard::test::IcecastServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kGiveUp = 15s;

// mpv's standard output, line by line as it comes.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The lines complete so far that were not returned before.
    std::vector<std::string> take() {
        std::vector<std::string> lines;
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
            char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
        std::size_t end;
        while ((end = pending_.find_first_of("\r\n")) != std::string::npos) {
            lines.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return lines;
    }

private:
    int fd_;
    std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    // The window's settings and store in a folder of this run's own.
    const halyard::bench::TempFolder folder("halyard-title-bench");
    if (folder.path().empty()) return 1;
    const std::string& home = folder.path();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no notifications to anybody's desktop

    IcecastServer icecast;
    if (!icecast.ready()) {
        std::fprintf(stderr, "%s\n", icecast.reason().c_str());
        return 1;
    }
    QApplication qapp(argc, argv);
    auto app = std::make_unique<ZDAppDelegate>();
    app->applicationDidFinishLaunching();
    app->openCommandLine({icecast.url()});
    ChildProcess mpv({"mpv", "--no-config", "--no-video", "--ao=null", "--quiet", icecast.url()},
                     {{{"HOME", home}}, {}, true});
    LineReader mpvLines(mpv.stdoutFd());
    QLabel* const info1 = app->playerController()->views().info1View;

    const auto runUntil = [&](auto done, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= deadline) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 2);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    };
    if (!runUntil([&] { return app->player()->isPlaying(); }, 15s)) {
        std::fprintf(stderr, "the window did not play %s\n", icecast.url().c_str());
        return 1;
    }
    runUntil([] { return false; }, 5s);  // both listen as they will for hours
    mpvLines.take();

    std::vector<double> ours, theirs, ratios;
    for (int round = 0; round < rounds; ++round) {
        const std::string artist = "Bench Artist " + std::to_string(round + 1);
        const std::string title = "Song Number " + std::to_string(round + 1);
        const QString shown = QString::fromStdString(title);
        const std::string mpvLine = "icy-title: " + artist + " - " + title;
        const auto pushed = Clock::now();
        if (!icecast.updateSong(artist + " - " + title)) {
            std::fprintf(stderr, "the admin update failed\n");
            return 1;
        }
        std::optional<double> a, b;
        runUntil(
            [&] {
                const double now = std::chrono::duration<double>(Clock::now() - pushed).count();
                if (!a && info1->text() == shown) a = now;
                if (!b) {
                    for (const std::string& line : mpvLines.take()) {
                        if (line.find(mpvLine) != std::string::npos) b = now;
                    }
                }
                return a && b;
            },
            kGiveUp);
        const double oursT = a.value_or(std::chrono::duration<double>(kGiveUp).count());
        const double theirsT = b.value_or(std::chrono::duration<double>(kGiveUp).count());
        ours.push_back(oursT);
        theirs.push_back(theirsT);
        ratios.push_back(oursT / theirsT);
        std::printf("round %d: window %.3f s%s, mpv %.3f s%s, ratio %.3f\n", round + 1, oursT,
                    a ? "" : " (not shown)", theirsT, b ? "" : " (not shown)", oursT / theirsT);
        std::fflush(stdout);
        runUntil([] { return false; }, std::chrono::milliseconds(1300 + (round * 373) % 1200));
    }
    mpv.signal(SIGTERM);
    mpv.wait(3s);
    app.reset();
    std::printf("update to the player area, median of %d rounds: window %.3f s (target <= 1.0 s), mpv %.3f s\n",
                rounds, median(ours), median(theirs));
    std::printf("station's new song, update to shown window/mpv (median of %d paired rounds): %.3f\n", rounds,
                median(ratios));
    return 0;
}
