// The root of the application: at start-up it creates the player, points
// the store of playlists at its file, creates the pages and hands them the
// player, and starts the two timers that drive every refresh of the window.
// Its menu actions run the dialogs that add files and stream addresses,
// open, save and clear playlists; files, folders, playlist files and
// addresses dropped onto the window are added too.
//
// Main thread only. The player's end-of-track work reaches the main thread
// through Qt's queued invocation on this object (the player's posting
// function), so the player is only ever used here. What reads many files
// (adding files, the command line, drops, opening playlist files) is read by the
// playlist loader on its worker thread and handed back to the main thread
// in order; the window stays responsive meanwhile and shows the busy
// cursor.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ZDPlayerController.h"
#include "core/replay_gain.h"

class CustomWindow;
class QAction;
class QDBusConnection;
class QLabel;
class QMPlayer;
class QMPlaylistEntry;
class QMenu;
class QSettings;
class ZDCoverArtController;
class ZDDesktopNotifier;
class ZDFileDropTarget;
class ZDMprisService;
class ZDMultiFunctionalViewController;
class ZDPageStack;
class ZDPlaylistController;
class ZDPlaylistLoader;
class ZDReleaseNotesController;
class ZDSessionKeeper;
namespace Ui {
class MainWindow;
}

class ZDAppDelegate : public QObject {
    Q_OBJECT
public:
    // The actions of the menu (the window's context menu and menu button)
    // with their keys; owned by the window.
    struct Actions {
        QAction* addFiles = nullptr;
        QAction* addFolder = nullptr;
        QAction* openPlaylist = nullptr;
        QAction* savePlaylist = nullptr;
        QAction* exportPlaylist = nullptr;
        QAction* clearPlaylist = nullptr;
        QAction* find = nullptr;  // "Find in Playlist": the playlist page, its find field open
        // "Sort Playlist" by title, artist, album, file path, length.
        QAction* sortByTitle = nullptr;
        QAction* sortByArtist = nullptr;
        QAction* sortByAlbum = nullptr;
        QAction* sortByPath = nullptr;
        QAction* sortByLength = nullptr;
        QAction* addStream = nullptr;
        QAction* toggleAnalyzer = nullptr;
        QAction* playPause = nullptr;
        QAction* previous = nullptr;
        QAction* next = nullptr;
        QAction* skipUnplayable = nullptr;  // checkable, kept in the settings
        // "Shuffle" (checkable) and "Repeat: All/One/Off" (each trigger the
        // next mode), kept in the settings.
        QAction* shuffle = nullptr;
        QAction* repeat = nullptr;
        QAction* previousPage = nullptr;
        QAction* nextPage = nullptr;
        // "ReplayGain: Off/Track/Album", checkable, one checked.
        QAction* replayGainOff = nullptr;
        QAction* replayGainTrack = nullptr;
        QAction* replayGainAlbum = nullptr;
        QAction* quit = nullptr;
    };

    // The dialogs' titles and the stream dialog's texts.
    static constexpr const char* kAddFilesTitle = "Add a file to the current playlist";
    static constexpr const char* kAddFolderTitle = "Add a folder to the current playlist";
    static constexpr const char* kOpenPlaylistTitle = "Open a playlist file";
    static constexpr const char* kSavePlaylistTitle = "Save playlist...";
    static constexpr const char* kExportPlaylistTitle = "Export playlist as M3U8...";
    static constexpr const char* kStreamTitle = "Stream address";
    static constexpr const char* kStreamText =
        "Add the address of the stream here. It should start with http/https.";

    explicit ZDAppDelegate(QObject* parent = nullptr);
    ~ZDAppDelegate() override;

    // Loads the main window and its player controller, once, without the
    // player: the window can be placed and shown before the rest of the
    // start-up. Until applicationDidFinishLaunching() has run, the menu's
    // actions are disabled and the controls do nothing.
    void loadMainInterface();
    // The start-up, once: loads the main window unless loaded, then creates
    // the player, sets the store's path from the settings, creates,
    // connects and initialises the pages and starts the timers. The window
    // is shown by the caller.
    void applicationDidFinishLaunching();
    // The window first, the player a moment later: loads the main window
    // unless loaded, shows it, and once it has painted (or after
    // kLaunchFallback when the window system shows nothing) runs
    // applicationDidFinishLaunching() from the event loop, then `launched`.
    // The user sees the window at once instead of after the audio library,
    // the store and the pages have started.
    void showWindowThenLaunch(std::function<void()> launched = {});
    static constexpr int kLaunchFallback = 1000;  // milliseconds

    // The window's height: kNaturalHeight unless the user dragged its bottom
    // edge (the setting kWindowHeightKey keeps that across runs), never
    // below kMinimumVisibleRows rows of the playlist under the player
    // area, never taller than its screen's available geometry (which wins
    // over the minimum). The playlist page takes what the height leaves.
    static constexpr int kNaturalHeight = 620;
    static constexpr int kMinimumVisibleRows = 3;
    int minimumWindowHeight() const;
    // The height the window starts with: the setting when it is a number of
    // points in [minimumWindowHeight(), kMaximumStoredHeight], else
    // kNaturalHeight.
    int preferredWindowHeight() const;
    static constexpr int kMaximumStoredHeight = 100000;
    // After a drag of the bottom edge has rested this long, the height is
    // written to the settings (and at quit if still pending).
    static constexpr int kHeightSaveDelay = 400;  // milliseconds

    // The pages by identifier, in their order: "playlist", "coverart",
    // "releasenotes".
    static const QStringList& pageIdentifiers();
    ZDMultiFunctionalViewController* viewControllerForIdentifier(const QString& identifier) const;
    // After a page change: the page name label shows the page's name.
    void pageControllerDidEndLiveTransition();

    // Menu actions. The dialogs are window-modal and return at once; their
    // answer is handled when they close. Cancelling changes nothing. Each
    // file dialog opens where it was last used, in this run or an earlier
    // one (dialogFolder), else in the music folder.
    void openDocument();
    // Adds a folder's audio files, and those of the folders in it, in name
    // order (the command line's walk, audioFilesInFolder); playback does not
    // change.
    void openFolder();
    void openPlaylist();
    void savePlaylist();
    // Writes the playlist as an M3U8 file for other players; the store of
    // playlists does not list it.
    void exportPlaylist();
    void clearPlaylist();
    void openStream();
    void toggleSpectrumAnalyzer();
    // The menu's ReplayGain choice: the player's mode, kept in the settings
    // as [Playback] ReplayGain.
    void setReplayGainMode(QMReplayGainMode mode);

    // The timers' intervals in milliseconds. The slow one runs while
    // something it shows or does can change by itself (a stream playing,
    // fading or connecting, the skipped entry's line, a session save held
    // back); a tick that finds none of it stops the timer, so a paused,
    // stopped or ended window does not wake. The fast one runs while the
    // analyzer is shown (it has nothing else to do).
    static constexpr int kSlowInterval = 500;
    static constexpr int kFastInterval = 50;

    // The timers' handlers (0.05 s and 0.5 s).
    void performFastUpdate();
    void performSlowUpdate();
    // Starts the slow timer again when a tick stopped it for having nothing
    // to do (a timer stopped by anyone else stays stopped). Called for
    // every way the player or the window can change from outside the ticks:
    // input to the window (keys, the mouse, the wheel, drops), any queued
    // call run on the main thread (the player's posted work, the loader's
    // results, D-Bus calls: MPRIS, a second start's files and commands,
    // the cover art reader) and the player area's operations.
    void wakeTicks();

    // Appends one entry per source (paths and stream addresses as given),
    // their tags read on the loader's thread; the table gains the rows
    // slice by slice as they arrive (a few files: once). Playback does not
    // change. Requests are carried out in the order they are made.
    void addSources(const std::vector<std::string>& sources);
    // The audio files of `folder` and of the folders in it, in name order
    // (audioFilesInFolder), appended as addSources appends; playback does not
    // change.
    void addFolder(const std::string& folder);
    // The command line's files, folders (their audio files, in name order)
    // and playlist files (their entries) are appended the same way, and
    // the first of them starts as soon as it has arrived.
    void openCommandLine(const std::vector<std::string>& arguments);
    // What was dropped onto the window (ZDFileDropTarget) is appended the
    // way the command line's arguments are, but a plain file only with an
    // audio file type (ZDPlaylistLoader::addDropped). With no track loaded
    // at the drop, the first of it starts as soon as it has arrived (unless
    // a track was started meanwhile); otherwise playback does not change.
    void addDroppedSources(const std::vector<std::string>& sources);
    // What another start of halyard (or a media player's client) hands to
    // this window: read as the command line's arguments and appended; the
    // first of them starts when nothing plays at the moment it arrives.
    void addRemoteSources(const std::vector<std::string>& arguments);
    // The playlist file replaces the current playlist once it has been
    // read (on the loader's thread), starts its current entry and is
    // remembered in the store. Cancels every load asked before.
    void openPlaylistFile(const std::string& path);
    // The current playlist written to `path` as M3U8
    // (QMPlaylistFileM3U::write); a failure is said over the window with
    // the file and the reason. Nothing else changes.
    void exportPlaylistFile(const QString& path);

    // Once launched: the player on `bus` (ZDMprisService, for the desktop's
    // media controls and for a second start of halyard). false, and no
    // error, when there is no bus or it refuses the name.
    bool publishOnSessionBus(const QDBusConnection& bus);
    ZDMprisService* mprisService() const { return mpris_; }
    // The last session is kept in `folder` (ZDSessionKeeper): its volume,
    // balance and analyzer switch come back at start-up, with
    // `restorePlaylist` also its playlist, current entry and position (a
    // start without a command line). Called before the start-up; without
    // it (the tests) nothing is kept.
    void keepSession(const std::string& folder, bool restorePlaylist);
    ZDSessionKeeper* sessionKeeper() const { return session_; }

    QMPlayer* player() const { return player_.get(); }
    CustomWindow* window() const { return window_.get(); }
    ZDPlayerController* playerController() const { return playerController_; }
    ZDPlaylistController* playlistController() const { return playlistController_; }
    ZDCoverArtController* coverArtController() const { return coverArtController_; }
    ZDReleaseNotesController* releaseNotesController() const { return releaseNotesController_; }
    ZDPageStack* pageController() const { return pageController_; }
    ZDPlaylistLoader* playlistLoader() const { return loader_; }
    ZDFileDropTarget* dropTarget() const { return dropTarget_; }
    QLabel* pageName() const { return pageName_; }
    // The window's menu, made the first time it is asked for (it is not
    // part of the first picture).
    QMenu* menu();
    // The rows' context menu: "Remove", "Play Next", then the window's menu;
    // made the first time it is asked for.
    QMenu* rowsMenu();
    // The player passes entries it cannot play (on), or stops at them; the
    // choice is kept in the settings ([Playback] SkipUnplayable).
    void setSkipUnplayable(bool skip);
    const Actions& actions() const { return actions_; }
    QTimer& slowTimer() { return slowTimer_; }
    QTimer& fastTimer() { return fastTimer_; }

protected:
    // The controllers, made during start-up (tests record what they receive).
    virtual ZDPlayerController* createPlayerController(const ZDPlayerController::Views& views,
                                                       ZDDesktopNotifier* notifier);
    virtual ZDPlaylistController* createPlaylistController();
    virtual ZDCoverArtController* createCoverArtController();
    virtual ZDReleaseNotesController* createReleaseNotesController();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // After the player's posted work: a station's song that changed shows
    // now, as performSlowUpdate shows it.
    void showSongTitleChange();
    void createActions();
    // The menu's shuffle and repeat entries say what the player does.
    void showPlayModes();
    // The background and the pages follow the window's height.
    void layOutWindow();
    void saveWindowHeight();
    // Entries appended to the playlist and the table; with `startFirst`
    // the first of them plays.
    void appendEntries(std::vector<std::unique_ptr<QMPlaylistEntry>> entries, bool startFirst);

    std::unique_ptr<Ui::MainWindow> ui_;
    std::unique_ptr<CustomWindow> window_;
    std::unique_ptr<QMPlayer> player_;
    ZDPlaylistLoader* loader_ = nullptr;  // a child of this object
    ZDDesktopNotifier* notifier_ = nullptr;
    ZDFileDropTarget* dropTarget_ = nullptr;  // a child of this object
    ZDMprisService* mpris_ = nullptr;         // a child of this object, once published
    ZDPlayerController* playerController_ = nullptr;
    ZDPlaylistController* playlistController_ = nullptr;
    ZDCoverArtController* coverArtController_ = nullptr;
    ZDReleaseNotesController* releaseNotesController_ = nullptr;
    ZDPageStack* pageController_ = nullptr;
    QLabel* pageName_ = nullptr;
    QMenu* menu_ = nullptr;  // a child of the window, once made
    QMenu* rowsMenu_ = nullptr;  // a child of the window, once made
    Actions actions_;
    QTimer slowTimer_;
    bool slowTimerIdle_ = false;  // a tick stopped it; wakeTicks() starts it
    QTimer fastTimer_;
    QObject* launchWatch_ = nullptr;  // waits for the first paint; a child of this object
    QTimer heightSaveTimer_;
    int pagesBottomMargin_ = 10;  // between the pages and the window's bottom edge
    ZDSessionKeeper* session_ = nullptr;  // a child of this object, when a session is kept
    bool restoreSessionPlaylist_ = false;
};
