// What the window tests share: the process's QApplication (offscreen unless
// the test command chose a platform) with its settings and documents in the
// scratch folder, waiting while Qt's events run, the messages Qt logged, and
// tagged audio files to play.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/QMPlaylist.h"

class QWidget;
class ZDAppDelegate;

namespace halyard::test {

// The home folder of the tests (HOME): settings under home/.config, no
// documents folder until something makes it.
std::string testHome();

// Runs Qt's events until `done` holds or `timeout` passes; what `done` says
// at the end.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Runs Qt's events for `time`.
void runEvents(std::chrono::milliseconds time);

// playerctl's answer for the player "halyard" on the session bus at
// `busAddress` (its standard output, trimmed), while this process's events
// run so that a service of its own can answer; nullopt when playerctl did
// not run or failed.
std::optional<QString> playerctl(const std::string& busAddress, const QStringList& arguments);

// The visible dialog of type T among `window`'s children (the last one
// found), waited for up to 3 s; nullptr when none shows.
template <class T>
T* visibleDialog(QWidget* window) {
    T* found = nullptr;
    waitFor(
        [&] {
            for (T* d : window->findChildren<T*>()) {
                if (d->isVisible()) found = d;
            }
            return found != nullptr;
        },
        std::chrono::seconds(3));
    return found;
}

// The application started as at launch, with both timers stopped so that
// the test ticks by hand, once the store of playlists has arrived.
std::unique_ptr<ZDAppDelegate> launchWithoutTimers();
// The same over the null output with no settings, its window shown and
// exposed; nullptr when it was not exposed.
std::unique_ptr<ZDAppDelegate> launchShownWithoutTimers();

// A fresh start over the null output, as at launch with both timers
// running and no settings: the window shown and active, `sources` in the
// playlist (nothing playing). nullptr when the window did not become active
// or the sources did not arrive.
std::unique_ptr<ZDAppDelegate> launchShowing(const std::vector<std::string>& sources);

// Waits until the application's playlist loader has carried out every
// request made of it, delivering only the loader's results meanwhile (the
// window's timers do not run); false when `timeout` passed first.
bool settle(ZDAppDelegate& app, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// app.addSources(sources), then settle(app).
bool addSources(ZDAppDelegate& app, const std::vector<std::string>& sources);

// Messages logged through Qt (qWarning and the like) while it exists.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    QStringList messages() const;
    bool contains(const QString& text) const;
};

// A tone of `seconds` at `path` with these tags; false when it could not be
// made.
bool makeTaggedTone(const std::string& path, double seconds, const std::string& title,
                    const std::string& artist, const std::string& album, double freq = 440.0);

// Puts `picture` (its bytes as stored) into the ID3v2 tag of the MP3 file
// at `path` as its front cover, typed image/png; false when TagLib could not
// save.
bool addFrontCover(const std::string& path, const QByteArray& picture);

// A native playlist file at `file` named `name` with one entry per source,
// written by the player's own save (a player of its own that is gone
// afterwards: call it while no other player exists).
void writePlaylistFile(const std::string& file, const std::string& name,
                       const std::vector<std::string>& sources);

// The sources of a playlist's entries, in order.
std::vector<std::string> sourcesOf(const QMPlaylist& playlist);

// The widget as it is drawn, at device pixel ratio 1.
QImage render(QWidget& widget);

}  // namespace halyard::test
