// halyard-cli: the command-line front of the playback core, for scripts and
// benchmarks. Plays the files and stream addresses it is given, in order and
// round again, printing each track's title and artist and the time.
//
//   halyard-cli [--once] FILE_OR_URL...
//
// Threads: the main thread runs every player operation from its work queue;
// the audio library's callback thread only posts to that queue (through the
// player's posting function). SIGINT and SIGTERM set a flag that the main
// loop polls, and the player is destroyed on the main thread on the way out.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/QMPlayer.h"

namespace {

volatile std::sig_atomic_t quitSignal = 0;

void onQuitSignal(int signal) {
    quitSignal = signal;
}

// Work handed to the main thread. post() may be called from any thread and
// never blocks for long; runFor() runs the queued work on the main thread.
class MainQueue {
public:
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(work));
        }
        ready_.notify_one();
    }

    // Runs what is queued, waiting up to `timeout` for the first item.
    void runFor(std::chrono::milliseconds timeout) {
        std::deque<std::function<void()>> batch;
        {
            std::unique_lock lock(mutex_);
            ready_.wait_for(lock, timeout, [this] { return !items_.empty(); });
            batch.swap(items_);
        }
        for (auto& work : batch) work();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> items_;
};

// "%02d:%02d": whole minutes, then the whole seconds after them.
std::string timeText(double seconds) {
    if (!(seconds > 0.0)) seconds = 0.0;
    const long total = static_cast<long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld", total / 60, total % 60);
    return text;
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--once] FILE_OR_URL...\n", program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool once = false;
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--once") {
            once = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(argv[0]);
            return 0;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) sources.emplace_back(argv[i]);
        } else {
            sources.push_back(arg);
        }
    }
    if (sources.empty()) return usage(argv[0]);

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    MainQueue queue;
    QMPlayer player([&queue](std::function<void()> work) { queue.post(std::move(work)); });
    for (const std::string& source : sources) player.playlist->addEntry(source);
    const std::int64_t count = player.playlist->count();

    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    std::int64_t started = 0;
    std::int64_t failedInARow = 0;
    int status = 0;
    player.playCurrent();
    while (quitSignal == 0) {
        if (player.takeSongChanged()) {
            ++started;
            if (once && started > count) break;  // wrapped round to the first
            const QMPlaylistEntry* entry = player.playlist->currentEntry();
            if (terminal) std::printf("\n");
            std::printf("[%d/%lld] %s%s%s\n", player.playlist->currentIndex + 1,
                        static_cast<long long>(count), player.stream->title.c_str(),
                        player.stream->artist.empty() ? "" : " - ", player.stream->artist.c_str());
            std::fflush(stdout);
            if (player.stream->handle == 0) {
                // The player does not move on from a source it cannot open;
                // this front does, unless nothing at all can be played.
                std::fprintf(stderr, "halyard-cli: cannot play %s\n", entry ? entry->source.c_str() : "?");
                if (++failedInARow >= count) {
                    status = 1;
                    break;
                }
                player.next();
                continue;
            }
            failedInARow = 0;
        }
        if (terminal && player.stream) {
            std::printf("\r  %s / %s ", timeText(player.stream->position()).c_str(),
                        timeText(player.stream->length()).c_str());
            std::fflush(stdout);
        }
        queue.runFor(std::chrono::milliseconds(100));
    }
    if (terminal) std::printf("\n");
    if (quitSignal != 0)
        std::fprintf(stderr, "halyard-cli: stopped by signal %d\n", static_cast<int>(quitSignal));
    return status;
}
