// halyard-cli: the command-line front of the playback core, for scripts and
// benchmarks. Plays the files and stream addresses it is given, in order and
// round again (once through with --once; shuffled, one entry again, or once
// through as the settings file's [Playback] Shuffle and Repeat say), printing each track's title and
// artist, and on a terminal the time. A source that cannot be played is
// reported with its reason and skipped. SIGUSR1 pauses, SIGUSR2 resumes; on
// a terminal, space (or p) pauses and resumes.
//
//   halyard-cli [--once] [--idle] [--] FILE_OR_URL...
//   halyard-cli --help | --version
//
// Exit status: 0 when it played through (--once), with what could be played;
// 1 when the sound output cannot be opened or none of the sources can be
// played; 2 for a usage error; 128 + N when signal N (SIGHUP, SIGINT,
// SIGTERM) stopped it. With --idle it plays through once and then stays,
// playing nothing, until such a signal stops it.
//
// Threads: the main thread runs every player operation and sleeps in poll()
// on its work queue and on the signals, waking only for work (on a
// terminal also once a second to show the time). The audio library's
// callback thread only posts to that queue: the end of a track (through the
// player's posting function) and a stream that failed (HALYARD_SYNC_FAILURE).
// The stop and pause signals, SIGTSTP and SIGCONT are blocked in every
// thread and read from a signalfd (a stop gives the terminal its modes back
// first, a continue takes its keys again).
// The queue outlives the player, whose destruction frees the stream: no
// callback runs after it. Before the player starts, the sources are made
// entries on a thread of their own ("halyard-add": tags read from disks, an
// address asked whether it answers a station's list), handed to the main
// thread through the queue; meanwhile a stop signal cancels that and ends
// the program.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/cli/TerminalKeys.h"
#include "core/QMSource.h"
#include "core/settings_file.h"
#include "log/log.h"
#include "modules/FfmpegModule.h"
#include "player/QMPlayer.h"
#include "storage/QMPlaylistFileFactory.h"
#include "storage/QMRemotePlaylist.h"

namespace {

constexpr const char* kProgram = "halyard-cli";

// Work handed to the main thread. post() may be called from any thread and
// never blocks for long; the main thread polls fd() and then takes().
class MainQueue {
public:
    enum class Kind { PlayerWork, StreamFailed, SourcesAdded, StreamReconnecting };
    struct Item {
        Kind kind;
        std::function<void()> work;  // PlayerWork
        HSTREAM stream = 0;          // StreamFailed, StreamReconnecting
        DWORD data = 0;              // StreamReconnecting: 1 as it drops, 0 once its sound is back
    };

    MainQueue() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~MainQueue() {
        if (fd_ >= 0) close(fd_);
    }
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void post(Item item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
    }

    std::deque<Item> take() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(fd_, &count, sizeof count);
        std::deque<Item> batch;
        std::lock_guard lock(mutex_);
        batch.swap(items_);
        return batch;
    }

private:
    int fd_;
    std::mutex mutex_;
    std::deque<Item> items_;
};

// "%02d:%02d": whole minutes, then the whole seconds after them.
std::string timeText(double seconds) {
    if (!(seconds > 0.0)) seconds = 0.0;
    const long total = static_cast<long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld", total / 60, total % 60);
    return text;
}

const char* failureText(QMStreamFailure failure) {
    switch (failure) {
        case QMStreamFailure::None:
            return "it does not play";
        case QMStreamFailure::CannotOpen:
            return "the file cannot be opened";
        case QMStreamFailure::NotAudio:
            return "it holds no audio that can be played";
        case QMStreamFailure::NoAudioFromServer:
            return "the server sent no audio";
        case QMStreamFailure::Refused:
            return "the server cannot be reached";
        case QMStreamFailure::NotFound:
            return "not found on the server";
        case QMStreamFailure::ServerError:
            return "the server answered with an error";
        case QMStreamFailure::TimedOut:
            return "the server sent no audio in time";
        case QMStreamFailure::ProtocolRefused:
            return "only http and https addresses can be played";
        case QMStreamFailure::NoDecoder:
            return "the decoder (the FFmpeg module) cannot be loaded";
        case QMStreamFailure::Untrusted:
            return "the server's certificate is not trusted";
        case QMStreamFailure::RedirectLoop:
            return "the server redirects in a loop";
        case QMStreamFailure::UnplayableAddress:
            return "this kind of address cannot be played";
        case QMStreamFailure::Stalled:
            return "the server stopped sending";
    }
    return "it does not play";
}

// Appends the sources in their order: a playlist file other players write
// (M3U, PLS, XSPF) gives its entries, with their titles, and so does an
// http(s) address that answers a station's list of them (QMRemotePlaylist);
// anything else is an entry of its own. Tags are read on the machine's
// cores. Waits on disks and the network: never on the main thread. Stops
// early once `cancel` is set.
void addSources(QMPlaylist& playlist, const std::vector<std::string>& sources, const std::atomic<bool>& cancel) {
    std::vector<std::string> run;
    const auto addRun = [&] {
        if (!run.empty()) playlist.addEntries(run);
        run.clear();
    };
    for (const std::string& source : sources) {
        if (cancel.load(std::memory_order_relaxed)) return;
        if (isInternetStreamAddress(source)) {
            QMRemotePlaylist::Options options;
            options.cancel = &cancel;
            QMRemotePlaylist::Entries listed = QMRemotePlaylist::expand(source, options);
            if (listed.empty()) {
                run.push_back(source);  // the stream says why if it does not play
            } else {
                addRun();
                playlist.addEntries(std::move(listed));
            }
            continue;
        }
        if (!QMPlaylistFileFactory::isEntryList(source) || !isRegularFile(source)) {
            run.push_back(source);
            continue;
        }
        addRun();
        std::unique_ptr<QMPlaylist> list = QMPlaylistFileFactory().createPlaylistFile(source)->load(source);
        playlist.addEntries(std::move(list->entries));
    }
    addRun();
}

// The entries of `sources` into `playlist`, made on the adding thread while
// this (the main) thread waits for them or for a signal. 0 once they are
// in; the signal's number when a stop signal came first (the adding is
// cancelled and waited for, which a fetch ends at once).
int addSourcesAway(QMPlaylist& playlist, const std::vector<std::string>& sources, MainQueue& queue, int signalFd) {
    std::atomic<bool> cancel{false};
    std::thread adder;
    try {
        adder = std::thread([&] {
            pthread_setname_np(pthread_self(), "halyard-add");
            addSources(playlist, sources, cancel);
            // Hand-off: the playlist is the main thread's once this arrives.
            queue.post({MainQueue::Kind::SourcesAdded, {}, 0});
        });
    } catch (const std::system_error&) {
        addSources(playlist, sources, cancel);  // no thread to be had: here, as before the loop
        return 0;
    }
    int stoppedBy = 0;
    bool added = false;
    while (!added && stoppedBy == 0) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {queue.fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                const int signo = static_cast<int>(info.ssi_signo);
                if (signo == SIGTSTP)
                    raise(SIGSTOP);  // the terminal's keys are not taken yet
                else if (signo == SIGHUP || signo == SIGINT || signo == SIGTERM)
                    stoppedBy = signo;
            }
        }
        if (fds[1].revents & POLLIN) {
            for (const MainQueue::Item& item : queue.take()) added = added || item.kind == MainQueue::Kind::SourcesAdded;
        }
    }
    cancel.store(true, std::memory_order_relaxed);
    adder.join();
    return stoppedBy;
}

void printUsage(std::FILE* to) {
    std::fprintf(
        to,
        "usage: %s [--once] [--idle] [--] FILE_OR_URL...\n"
        "       %s --help | --version\n"
        "Plays the files and http(s) addresses in order, round again; --once plays them once;\n"
        "a playlist file (.m3u, .m3u8, .pls, .xspf) plays its entries, as does an address answering one.\n"
        "--idle plays them once and then waits, playing nothing, until it is stopped.\n"
        "SIGUSR1 pauses, SIGUSR2 resumes; on a terminal, space or p pauses and resumes.\n"
        "HALYARD_AUDIO_OUTPUT chooses the sound output: pulse, alsa, null, null-untimed, wav:PATH or\n"
        "wav-realtime:PATH.\n"
        "[Playback] ReplayGain=off|track|album in the window's settings file applies ReplayGain;\n"
        "Shuffle=true plays the entries shuffled; Repeat=one plays the first again and again, Repeat=off\n"
        "plays them once.\n"
        "HALYARD_LOG=debug|info|warning|error: the least level of the library's messages shown (info).\n",
        kProgram, kProgram);
}

// The library's messages go to standard error (log/log.h's own sink), from
// the level HALYARD_LOG names: debug shows what opened and closed (the
// output and its format, each stream) and why something failed.
void applyLogLevel() {
    const char* text = std::getenv("HALYARD_LOG");
    if (text == nullptr || *text == '\0') return;
    halyard::log::Level level = halyard::log::kDefaultLevel;
    if (!halyard::log::levelFromName(text, &level)) {
        std::fprintf(stderr, "%s: HALYARD_LOG=%s is not debug, info, warning or error; info is used\n", kProgram,
                     text);
        return;
    }
    halyard::log::setStandardErrorLevel(level);
}

// [Playback] ReplayGain of the settings file's text: off, track or album.
// Missing, off; another value reads as off, and says so.
QMReplayGainMode replayGainOf(const std::string& text, const std::string& path) {
    const std::optional<std::string> value = iniValue(text, kPlaybackGroup, kReplayGainKey);
    if (!value) return QMReplayGainMode::Off;
    const std::optional<QMReplayGainMode> mode = replayGainModeFromText(*value);
    if (!mode) {
        std::fprintf(stderr, "%s: %s: %s=%s is not off, track or album; ReplayGain is off\n", kProgram,
                     path.c_str(), kReplayGainKey, value->c_str());
        return QMReplayGainMode::Off;
    }
    return *mode;
}

// What the settings file says of how the playlist plays.
struct PlaybackSettings {
    QMReplayGainMode replayGain = QMReplayGainMode::Off;
    bool shuffle = false;
    QMRepeatMode repeat = QMRepeatMode::All;
};

// [Playback] Shuffle and Repeat, read by the window's rules: shuffle off
// unless true, the playlist repeating unless the mode is one or off; another
// value keeps the default, and says so.
void readPlayOrder(const std::string& text, const std::string& path, PlaybackSettings* settings) {
    if (const std::optional<std::string> value = iniValue(text, kPlaybackGroup, kShuffleSettingKey)) {
        const std::optional<bool> on = settingBool(*value);
        if (!on)
            std::fprintf(stderr, "%s: %s: %s=%s is not true or false; the playlist plays in order\n", kProgram,
                         path.c_str(), kShuffleSettingKey, value->c_str());
        settings->shuffle = on.value_or(false);
    }
    if (const std::optional<std::string> value = iniValue(text, kPlaybackGroup, kRepeatSettingKey)) {
        if (!parseRepeatMode(*value, &settings->repeat))
            std::fprintf(stderr, "%s: %s: %s=%s is not all, one or off; the playlist repeats\n", kProgram,
                         path.c_str(), kRepeatSettingKey, value->c_str());
    }
}

// [Network] ReconnectFor: the seconds a stream that dropped is connected
// again, handed to the library; a value that is not a number of seconds
// keeps the default, and says so.
void applyReconnectFor(const std::string& text, const std::string& path) {
    unsigned seconds = kReconnectForDefault;
    if (const std::optional<std::string> value = iniValue(text, kNetworkGroup, kReconnectForKey)) {
        if (const std::optional<unsigned> given = settingSeconds(*value, kReconnectForMax)) {
            seconds = *given;
        } else {
            std::fprintf(stderr, "%s: %s: %s=%s is not a number of seconds from 0 to %u; %u is used\n", kProgram,
                         path.c_str(), kReconnectForKey, value->c_str(), kReconnectForMax, kReconnectForDefault);
        }
    }
    BASS_SetConfig(HALYARD_CONFIG_RECONNECT, seconds * 1000u);
}

// The settings of the window's settings file, which this program shares:
// [Network] VerifyCertificates false switches the verification of https
// certificates off (a value that is not a boolean keeps it on, and says
// so); [Network] ReconnectFor; [Playback] ReplayGain, Shuffle and Repeat,
// into *settings.
void applySettings(PlaybackSettings* settings) {
    *settings = PlaybackSettings();
    const std::string path = settingsFilePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    const std::optional<std::string> text = readSettingsFile(path);
    if (!text) return;
    settings->replayGain = replayGainOf(*text, path);
    readPlayOrder(*text, path, settings);
    applyReconnectFor(*text, path);
    const std::optional<std::string> value = iniValue(*text, kNetworkGroup, kVerifyCertificatesKey);
    if (!value) return;
    const std::optional<bool> verify = settingBool(*value);
    if (!verify) {
        std::fprintf(stderr, "%s: %s: %s=%s is not true or false; certificates are verified\n", kProgram,
                     path.c_str(), kVerifyCertificatesKey, value->c_str());
        return;
    }
    HALYARD_SetCertificateVerification(*verify ? 1 : 0);
}

// The library's failure sync: hands the failed stream to the main thread.
void onStreamFailed(HSYNC, DWORD channel, DWORD, void* user) {
    static_cast<MainQueue*>(user)->post({MainQueue::Kind::StreamFailed, {}, channel});
}

// The library's reconnect sync: hands the drop, or the return, to the main
// thread.
void onStreamReconnecting(HSYNC, DWORD channel, DWORD data, void* user) {
    static_cast<MainQueue*>(user)->post({MainQueue::Kind::StreamReconnecting, {}, channel, data});
}

class Front {
public:
    Front(MainQueue& queue, QMPlayer& player, bool once) : queue_(queue), player_(player), once_(once) {}

    int status() const { return status_; }
    bool finished() const { return finished_; }
    // A station's song changed: its line, as for a track.
    void songChanged() { announce(); }

    // A track started (songChanged was taken): announce it, and either
    // follow its failure or move on from it at once.
    void started() {
        announce();
        const QMStream& stream = *player_.stream;
        if (stream.handle == 0) {
            failed(stream.failure());
            return;
        }
        // Fires once the address fails (a file that opened does not); at
        // once when it has failed already.
        BASS_ChannelSetSync(stream.handle, HALYARD_SYNC_FAILURE, 0, &onStreamFailed, &queue_);
        // An internet stream that drops is connected again: said on
        // standard error, as it starts and once its sound is back.
        if (stream.isAddress()) BASS_ChannelSetSync(stream.handle, HALYARD_SYNC_RECONNECT, 0, &onStreamReconnecting, &queue_);
    }

    void run(MainQueue::Item& item) {
        if (item.kind == MainQueue::Kind::StreamFailed) {
            if (player_.stream && player_.stream->handle == item.stream) failed(player_.stream->failure());
            return;
        }
        if (item.kind == MainQueue::Kind::StreamReconnecting) {
            if (player_.stream && player_.stream->handle == item.stream) reconnecting(item.data != 0);
            return;
        }
        // The player's work is mostly the advance at the end of a track (it
        // also hears of streams that failed, which this front follows
        // itself). Played once through, the end of the last one is the end:
        // the player would start the first again.
        if (once_ && atLastEntry() && player_.stream && player_.stream->failure() == QMStreamFailure::None &&
            BASS_ChannelIsActive(player_.stream->handle) == BASS_ACTIVE_STOPPED) {
            // The last track may have started and been heard to its end
            // (on an untimed output) since the loop last looked.
            if (player_.takeSongChanged()) announce();
            finish(0);
            return;
        }
        // Not every piece of the player's work follows an end: it also
        // hears of a stream that failed, which is followed here already.
        if (player_.stream && player_.stream->failure() == QMStreamFailure::None &&
            BASS_ChannelIsActive(player_.stream->handle) == BASS_ACTIVE_STOPPED) {
            played_ = true;
            failedInARow_ = 0;
        }
        item.work();
    }

    void showTime() {
        if (!terminal_ || !player_.stream) return;
        std::printf("\r  %s / %s ", timeText(player_.stream->position()).c_str(),
                    timeText(player_.stream->length()).c_str());
        std::fflush(stdout);
    }

    // SIGUSR1 (pause) and SIGUSR2 (resume): the player's own pause, its
    // fade, and its play. Either one a second time changes nothing.
    void pauseOrResume(bool pause) {
        if (!player_.stream || player_.stream->handle == 0) return;
        if (pause && player_.isPlaying())
            player_.pause();
        else if (!pause && player_.stream->isPaused())
            player_.play();
    }
    // The terminal's space: pauses what plays, resumes what is paused.
    void togglePause() { pauseOrResume(player_.isPlaying()); }

    bool terminal() const { return terminal_; }
    void finish(int status) {
        finished_ = true;
        status_ = status;
    }

private:
    void announce() {
        const std::int64_t count = player_.playlist->count();
        const QMStream& stream = *player_.stream;
        std::printf("%s[%d/%lld] %s%s%s\n", terminal_ ? "\n" : "", player_.playlist->currentIndex + 1,
                    static_cast<long long>(count), stream.shownTitle().c_str(),
                    stream.shownArtist().empty() ? "" : " - ", stream.shownArtist().c_str());
        std::fflush(stdout);
    }

    // The end of the entry playing goes round the end of the playlist (of
    // its shuffled lap).
    bool atLastEntry() const {
        return player_.order().atEnd(*player_.playlist, player_.playlist->currentEntry()).wraps;
    }

    void reconnecting(bool dropped) {
        const QMPlaylistEntry* entry = player_.playlist->currentEntry();
        std::fprintf(stderr, "%s%s: %s: %s\n", terminal_ ? "\n" : "", kProgram, entry ? entry->source.c_str() : "?",
                     dropped ? "reconnecting" : "playing again");
    }

    // The player does not move on from a source it cannot play; this front
    // does, unless nothing at all can be played.
    void failed(QMStreamFailure why) {
        const QMPlaylistEntry* entry = player_.playlist->currentEntry();
        std::fprintf(stderr, "%s: cannot play %s: %s\n", kProgram, entry ? entry->source.c_str() : "?",
                     failureText(why));
        if (why == QMStreamFailure::NoDecoder && !reportedModule_) {
            reportedModule_ = true;
            std::fprintf(stderr, "%s: %s\n", kProgram, FfmpegModule::error().c_str());
        }
        if (++failedInARow_ >= player_.playlist->count()) {
            finish(played_ ? 0 : 1);
            return;
        }
        if (once_ && atLastEntry()) {
            finish(played_ ? 0 : 1);
            return;
        }
        player_.next();
    }

    MainQueue& queue_;
    QMPlayer& player_;
    const bool once_;
    const bool terminal_ = isatty(STDOUT_FILENO) == 1;
    std::int64_t failedInARow_ = 0;
    bool reportedModule_ = false;  // why the decoder cannot be loaded, said once
    bool played_ = false;  // some track played to its end
    bool finished_ = false;
    int status_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    bool once = false;
    bool idle = false;  // once through, then waits for a stop signal
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i) sources.emplace_back(argv[i]);
        } else if (arg == "--once") {
            once = true;
        } else if (arg == "--idle") {
            once = true;
            idle = true;
        } else if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("%s %s\n", kProgram, HALYARD_VERSION);
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s\n", kProgram, arg.c_str());
            printUsage(stderr);
            return 2;
        } else {
            sources.push_back(arg);
        }
    }
    if (sources.empty()) {
        printUsage(stderr);
        return 2;
    }
    applyLogLevel();

    // Blocked before any thread starts, so that every thread inherits it and
    // the signals wait in the signalfd: the stop signals, SIGUSR1 (pause)
    // and SIGUSR2 (resume), and SIGTSTP and SIGCONT (the terminal's keys
    // given back before a stop, taken again after it).
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGTSTP, SIGCONT}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    MainQueue queue;
    if (signalFd < 0 || !queue.valid()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, std::strerror(errno));
        return 1;
    }

    PlaybackSettings settings;
    applySettings(&settings);
    // Repeat off plays the playlist once through; --once and --idle play
    // each entry once, whatever the mode.
    if (settings.repeat == QMRepeatMode::Off) once = true;

    // The sound output first: what is wrong with it is said as such, not as
    // a source that cannot be played. The player's own BASS_Init then finds
    // the library open.
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
        std::fprintf(stderr, "%s: sound output: %s\n", kProgram,
                     *HALYARD_OutputError() != '\0' ? HALYARD_OutputError() : "cannot be opened");
        return 1;
    }
    const char* named = std::getenv("HALYARD_AUDIO_OUTPUT");
    if (HALYARD_OutputAwaitsServer())
        std::fprintf(stderr,
                     "%s: no PulseAudio server and no ALSA device answered: playing without sound until a "
                     "PulseAudio server starts\n",
                     kProgram);
    else if ((named == nullptr || *named == '\0') && std::strcmp(HALYARD_OutputName(), "null") == 0)
        std::fprintf(stderr,
                     "%s: no PulseAudio server and no ALSA device answered: playing into the null output, "
                     "without sound\n",
                     kProgram);

    QMPlaylist added;
    int stoppedBy = addSourcesAway(added, sources, queue, signalFd);
    if (stoppedBy != 0) {
        close(signalFd);
        return 128 + stoppedBy;
    }

    int status = 0;
    {
        QMPlayer player([&queue](std::function<void()> work) {
            queue.post({MainQueue::Kind::PlayerWork, std::move(work)});
        });
        player.setReplayGainMode(settings.replayGain);
        player.setRepeatMode(once ? QMRepeatMode::All : settings.repeat);
        player.setShuffle(settings.shuffle);
        player.playlist->addEntries(std::move(added.entries));
        // Played once through, nothing is joined to the end of the last entry.
        player.queueAcrossWrap = !once;
        Front front(queue, player, once);
        TerminalKeys keys;
        keys.take();
        // Shuffled, the first entry of the lap drawn; else the first.
        if (settings.shuffle) {
            player.next();
        } else {
            player.playCurrent();
        }
        for (;;) {
            while (!front.finished() && player.takeSongChanged()) front.started();
            // A station's new song is a new line, as a new track is.
            if (!front.finished() && player.takeSongTitleChanged()) front.songChanged();
            if (front.finished() && !idle) break;
            // Finished and idle, only a signal is waited for: the player's
            // work left in the queue is not run, nor the time shown, and the
            // terminal has its modes back.
            if (front.finished()) keys.release();
            const nfds_t watched = front.finished() ? 1 : keys.fd() >= 0 ? 3 : 2;
            pollfd fds[3] = {{signalFd, POLLIN, 0}, {queue.fd(), POLLIN, 0}, {keys.fd(), POLLIN, 0}};
            const int ready = poll(fds, watched, front.terminal() && !front.finished() ? 1000 : -1);
            if (ready < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    const int signo = static_cast<int>(info.ssi_signo);
                    if (signo == SIGTSTP) {
                        // Stops as the default action would, the terminal
                        // given back first; SIGCONT comes through here after.
                        keys.release();
                        raise(SIGSTOP);
                    } else if (signo == SIGCONT) {
                        if (!front.finished()) keys.take();
                    } else if (signo == SIGUSR1 || signo == SIGUSR2) {
                        if (!front.finished()) front.pauseOrResume(signo == SIGUSR1);
                    } else {
                        stoppedBy = signo;
                        break;
                    }
                }
            }
            if (watched > 2 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                for (const char key : keys.read())
                    if (key == ' ' || key == 'p') front.togglePause();
            }
            if (watched > 1 && (fds[1].revents & POLLIN)) {
                // Each piece of work may start a track (the advance at an
                // end): its line comes before the next piece runs, so that
                // tracks shorter than one turn of this loop (an untimed
                // output renders them at once) each have theirs.
                for (auto& item : queue.take()) {
                    if (front.finished()) break;
                    front.run(item);
                    while (!front.finished() && player.takeSongChanged()) front.started();
                }
            }
            front.showTime();
        }
        keys.release();
        if (front.terminal()) std::printf("\n");
        status = front.status();
    }  // the player frees its stream and closes the library here
    close(signalFd);
    if (stoppedBy != 0) return 128 + stoppedBy;
    return status;
}
