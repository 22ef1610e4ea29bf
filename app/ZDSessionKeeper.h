// The window's last session: kept in the state folder (QMSessionFile) at
// quit and after each change, and brought back at the next start.
//
// At start-up, right after the player is made, restoreSettings() gives it
// the remembered volume and balance and the player area the analyzer
// switch (session.json, one small file read on the main thread once the
// window has painted). Without a command line, restorePlaylist() then has
// the playlist loader read session.qm3 on its thread, in line with every
// other request, and the playlist it gives becomes the player's with the
// remembered entry current and its stream made ready at the remembered
// position (QMPlayer::cueCurrent): nothing plays until asked. A missing or
// damaged file gives an empty playlist (and the defaults) and a line in the
// log.
//
// Saving: at each slow tick (tick()) the playlist (which object, its name,
// which entries in which order) and the rest (the current entry, the
// playlist's file, volume, balance, analyzer) are compared with what was
// last written; what changed is written, at most once a second. At quit
// (saveAtQuit(), on QCoreApplication::aboutToQuit) both files are written
// with the playing position, and the call returns once they are on the
// disk. Until a restore has been carried out (or dropped: the user cleared
// or opened another playlist first) nothing is written, so a quit during
// it leaves the last session as it was.
//
// Threads: every member function runs on the main thread, which composes
// the texts; a writer thread of its own ("halyard-session") writes them
// (atomically, storage/file_io), the latest text of each file replacing
// one not yet written, the playlist before the state that names its
// current entry. The texts are the only thing handed over (under mutex_).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/QMSessionFile.h"

class QMPlayer;
class QMPlaylist;
class QMPlaylistEntry;
class ZDPlayerController;
class ZDPlaylistLoader;

class ZDSessionKeeper : public QObject {
    Q_OBJECT
public:
    // Keeps the session in `folder` (made when first written).
    explicit ZDSessionKeeper(std::string folder, QObject* parent = nullptr);
    // Writes what is still to be written, and joins the writer.
    ~ZDSessionKeeper() override;

    const std::string& folder() const { return folder_; }

    // The remembered volume and balance for `player`, the analyzer switch
    // for `controller` (before the controller is given the player, whose
    // sliders then stand where the player does). Both are kept for the
    // saves that follow.
    void restoreSettings(QMPlayer& player, ZDPlayerController& controller);
    // The remembered playlist, read by `loader`; `adopted` runs once it is
    // the player's (the window shows the new playlist).
    void restorePlaylist(ZDPlaylistLoader& loader, std::function<void()> adopted);
    // Without a restore (a command line), saving starts at once.
    bool saving() const { return saving_; }

    // Each slow tick: writes what changed, at most once a second. true when
    // a change may still wait for a later tick (the last write was less
    // than a second ago); the ticks go on until it says false.
    bool tick();
    // At quit: writes both files with the position, and waits until they
    // are written.
    void saveAtQuit();

    // The state as it would be written now (position included).
    QMSessionFile::State currentState() const;

private:
    struct Shape {
        const QMPlaylist* playlist = nullptr;
        std::string name;
        std::vector<const QMPlaylistEntry*> entries;
        bool operator==(const Shape&) const = default;
    };
    Shape shapeNow() const;
    void adopt(QMSessionFile::Outcome outcome, std::unique_ptr<QMPlaylist> loaded);
    // Composes what changed (both with `all`) and hands it to the writer.
    void save(bool all);
    void writerLoop();

    const std::string folder_;
    QMPlayer* player_ = nullptr;
    ZDPlayerController* controller_ = nullptr;
    QMSessionFile::State restored_;  // as read at start-up
    std::function<void()> adopted_;
    bool saving_ = false;
    bool restoring_ = false;
    std::optional<Shape> writtenShape_;
    std::optional<QMSessionFile::State> writtenState_;  // position left at 0
    QElapsedTimer lastWrite_;

    // Shared with the writer thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::string> pendingPlaylist_;
    std::optional<std::string> pendingState_;
    bool keepPlaylistAside_ = false;  // the file was read damaged
    bool keepStateAside_ = false;
    bool writing_ = false;
    bool stopping_ = false;
    std::condition_variable written_;
    std::thread writer_;
};
