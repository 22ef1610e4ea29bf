// halyard: the window of the player.
//
//   halyard [--screenshot PATH] [FILE | FOLDER | PLAYLIST | URL]...
//   halyard --play-pause | --next | --previous | --stop
//
// Files, folders (their audio files, in name order) and playlist files given
// on the command line are appended to the current playlist and the first of
// them plays. --screenshot saves a picture of the window (PNG) once a track
// has played a moment with the analyzer moving, then quits; it exits with 1
// when nothing played within 20 seconds.
//
// One window per session bus: a start that finds a window open hands its
// arguments to that window (the first of them plays there when nothing
// does; with none, the window comes to the front) and exits. The media
// commands control the open window and exit, with 1 when none is open.
// Without a session bus every start is a window of its own.
//
// The last session (the playlist with its current entry and position, the
// volume, balance and analyzer switch) is kept in $XDG_STATE_HOME/halyard
// and comes back at the next start; a start with arguments takes only its
// settings. SIGTERM, SIGINT and SIGHUP quit as Quit does.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/library_log.h"
#include "app/remote_commands.h"
#include "app/app_paths.h"
#include "controls/CustomWindow.h"
#include "controls/ZDSpectrumAnalyzerView.h"
#include "player/QMPlayer.h"

namespace {

int usage(const char* program, FILE* to) {
    std::fprintf(to,
                 "usage: %s [--screenshot PATH] [FILE | FOLDER | PLAYLIST | URL]...\n"
                 "       %s --play-pause | --next | --previous | --stop\n",
                 program, program);
    return to == stdout ? 0 : 2;
}

// With HALYARD_REPORT_FIRST_PAINT set, the moment the window has painted for
// the first time goes to standard error as "first-paint <CLOCK_MONOTONIC
// nanoseconds>", for the application benchmark. Set to "exit", the process
// then ends at once, before the rest of the start-up, so that a whole-process
// count (perf stat, callgrind) covers exactly the way to the first picture.
class FirstPaintReporter : public QObject {
public:
    explicit FirstPaintReporter(bool exitAfter) : exitAfter_(exitAfter) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After this paint has been flushed to the screen.
            QTimer::singleShot(0, [exitAfter = exitAfter_] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::fprintf(stderr, "first-paint %lld\n",
                             static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                std::fflush(stderr);
                if (exitAfter) std::_Exit(0);
            });
        }
        return false;
    }

private:
    bool exitAfter_;
};

// Saves the window once a track has played for a moment and the analyzer
// shows bars, then quits.
void takeScreenshotWhenPlaying(ZDAppDelegate& delegate, const QString& path) {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto playing = std::make_shared<QElapsedTimer>();
    auto* poll = new QTimer(&delegate);
    QObject::connect(poll, &QTimer::timeout, &delegate, [&delegate, path, clock, playing, poll] {
        const bool moving =
            delegate.player()->isPlaying() &&
            delegate.window()->findChild<ZDSpectrumAnalyzerView*>()->spectrumValues().has_value();
        if (moving && !playing->isValid()) playing->start();
        if (playing->isValid() && playing->elapsed() >= 2500) {
            poll->stop();
            const bool saved = delegate.window()->grab().save(path, "PNG");
            if (!saved) std::fprintf(stderr, "halyard: cannot write %s\n", qPrintable(path));
            QCoreApplication::exit(saved ? 0 : 1);
        } else if (clock->elapsed() > 20000) {
            poll->stop();
            std::fprintf(stderr, "halyard: nothing played; no screenshot\n");
            QCoreApplication::exit(1);
        }
    });
    poll->start(100);
}

// SIGTERM, SIGINT and SIGHUP (the desktop session ending, Ctrl+C in a
// terminal) quit as the menu's Quit does, through the event loop, so that
// the session is kept: the handler only writes a byte to a pipe, which the
// main thread reads.
int quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    (void)!::write(quitPipe[1], &byte, 1);
}

void quitOnSignals(QObject* parent) {
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
        char bytes[16];
        while (::read(quitPipe[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    routeLibraryLogToQt();
    // What needs no window is answered before one could be opened.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return usage(argv[0], stdout);
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("halyard %s\n", HALYARD_VERSION);
            return 0;
        }
    }

    // A media command for the open window needs no display.
    if (argc > 1 && remote::playerMethodForOption(argv[1]) != nullptr) {
        if (argc > 2) return usage(argv[0], stderr);
        QCoreApplication app(argc, argv);
        return remote::sendPlayerCommand(QDBusConnection::sessionBus(), remote::playerMethodForOption(argv[1]));
    }

    // On X11 the window's changes are small (the analyzer's bars, twenty
    // times a second): sent in the request itself they cost less than
    // through shared memory, where Qt waits for the X server to have read
    // the last picture (a round trip) before it paints the same place again.
    // A setting of the user's own is kept.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");

    QApplication app(argc, argv);  // takes Qt's own options out of argv
    quitOnSignals(&app);
    QApplication::setApplicationName(QStringLiteral("Halyard"));
    QApplication::setOrganizationName(QStringLiteral("Halyard"));
    QApplication::setApplicationVersion(QStringLiteral(HALYARD_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(HALYARD_DESKTOP_ID));

    QString screenshot;
    std::vector<std::string> sources;  // the bytes as given: paths need not be UTF-8
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--screenshot") == 0) {
            if (i + 1 >= argc) return usage(argv[0], stderr);
            screenshot = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(arg, "--") == 0) {
            for (++i; i < argc; ++i) sources.emplace_back(argv[i]);
        } else if (arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "halyard: unknown option %s\n", arg);
            return usage(argv[0], stderr);
        } else {
            sources.emplace_back(arg);
        }
    }

    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    // A window is open on this bus: it takes the command line, and this
    // start ends without making its own (a screenshot always has its own).
    // Should that window have gone meanwhile, this one opens after all.
    if (screenshot.isEmpty()) {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (remote::windowIsOpen(bus) &&
            (sources.empty() ? remote::raiseWindow(bus) : remote::openInWindow(bus, sources)))
            return 0;
    }

    ZDAppDelegate delegate;
    // The window starts in the middle of its screen's available area, at
    // the height kept from the last run, wholly on the screen (the delegate
    // fits it as it loads it).
    delegate.loadMainInterface();
    // The window first; the player, the store and the pages once it has
    // painted, then the command line.
    // The last session: its settings always, its playlist unless the
    // command line gives what to play. A screenshot run keeps none.
    if (screenshot.isEmpty()) delegate.keepSession(QFile::encodeName(sessionFolder()).toStdString(), sources.empty());
    delegate.showWindowThenLaunch([&delegate, &sources, &screenshot] {
        // The icon once the window is up: an SVG icon has Qt look through
        // its icon engine plugins and load one, and the window manager asks
        // for it at several sizes, none of which the first picture needs.
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/halyard.svg")));
        // On the session bus for the desktop's media controls and for the
        // next start of halyard (nothing without a bus).
        if (screenshot.isEmpty()) delegate.publishOnSessionBus(QDBusConnection::sessionBus());
        if (!sources.empty()) delegate.openCommandLine(sources);
        if (!screenshot.isEmpty()) takeScreenshotWhenPlaying(delegate, screenshot);
    });
    // Installed after the delegate's own watch, so that it sees the first
    // paint first and reports it before the rest of the start-up runs.
    FirstPaintReporter reporter(qgetenv("HALYARD_REPORT_FIRST_PAINT") == "exit");
    if (qEnvironmentVariableIsSet("HALYARD_REPORT_FIRST_PAINT"))
        delegate.window()->installEventFilter(&reporter);
    return QApplication::exec();
}
