// The player on the session bus, for the desktop's media controls, media
// keys and other programs: MPRIS 2 (org.mpris.MediaPlayer2 and its Player
// interface, through ZDMprisRootAdaptor and ZDMprisPlayerAdaptor) and the
// window's own interface through which a second start hands over its files
// (ZDInstanceAdaptor), all on one object at /org/mpris/MediaPlayer2.
//
// Every call goes through the player controller, as the window's controls
// do, so the sliders and buttons show what a call did. The service learns
// of the window's controls at once (ZDPlayerController::playerChanged), of
// every other change (the end of a track, files arriving) at the
// application's slow tick, and after each call it serves:
// it compares what it would announce with what it announced last and sends
// PropertiesChanged only for values that differ, and Seeked when the
// position jumped. Position itself is never announced; clients read it.
//
// The picture of the playing track (embedded, else its folder's) is read,
// encoded as PNG and written into the cache folder ($XDG_CACHE_HOME/halyard)
// off the main thread (on ZDCoverArtReader's "halyard-art" thread, so a
// slow disk or a big picture never stalls the window), for mpris:artUrl,
// announced once it is there; one file at a time: the one before is removed
// when the track changes, one written for a track no longer playing is
// removed unannounced, and the last one goes when the service ends.
//
// Main thread only. Made after the window's first paint: publish() asks the
// bus for the name (a round trip).
#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_api/audio_library.h"

class QMPlaylistEntry;
class QMStream;
class ZDAppDelegate;
class ZDCoverArtReader;
class ZDPlayerController;

class ZDMprisService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.halyard";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
    // A track id for when there is no track, as MPRIS names it.
    static constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
    // How far the position may stray from where steady playback would have
    // taken it before it counts as a jump (Seeked).
    static constexpr double kJumpTolerance = 1.0;  // seconds
    // The largest side of the picture named by mpris:artUrl, in pixels.
    static constexpr int kCoverArtSize = 512;

    // Serves the launched application `delegate` (its player and player
    // controller exist), which outlives it.
    explicit ZDMprisService(ZDAppDelegate& delegate, QObject* parent = nullptr);
    ~ZDMprisService() override;

    // Puts the object on `bus` and asks for kServiceName; when another
    // process holds that name already (two windows started at once), for
    // kServiceName + ".instance<pid>", as MPRIS has a second player do.
    // false, and nothing on the bus, when the bus is not connected or
    // refuses both.
    bool publish(QDBusConnection bus);
    // The name it holds on the bus; empty before publish().
    QString serviceName() const { return serviceName_; }

    // Compares the player's state with what was announced and sends what
    // changed. Runs at each slow tick and after every call.
    void refresh();

    // org.mpris.MediaPlayer2
    void raise();
    void quit();
    QString identity() const;
    QString desktopEntry() const;
    static QStringList supportedUriSchemes();
    static QStringList supportedMimeTypes();

    // org.mpris.MediaPlayer2.Player: methods.
    void playPause();
    void play();
    void pause();
    void stop();
    void next();
    void previous();
    void seek(qlonglong offsetMicroseconds);
    void setPosition(const QDBusObjectPath& trackId, qlonglong microseconds);
    void openUri(const QString& uri);
    // And properties.
    QString playbackStatus() const;
    QVariantMap metadata();
    double volume() const;
    void setVolume(double value);
    // The repeat mode as MPRIS names it: "Playlist" (all), "Track" (one),
    // "None" (off); another text is ignored.
    QString loopStatus() const;
    void setLoopStatus(const QString& status);
    bool shuffle() const;
    void setShuffle(bool on);
    qlonglong position() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPlay() const;
    bool canPause() const;
    bool canSeek() const;

    // The window's own interface: a second start's files, folders and
    // playlist files (absolute paths and addresses), added to the playlist.
    void openArguments(const std::vector<std::string>& arguments);

signals:
    // The position jumped to `microseconds` (relayed as MPRIS's Seeked).
    void seeked(qlonglong microseconds);

private:
    // What Metadata says of the track; compared as a whole.
    struct Track {
        QString id = QString::fromLatin1(kNoTrack);
        qint64 lengthMicroseconds = 0;  // 0: not known (left out)
        QString title;
        QStringList artists;
        QString album;
        QString url;
        QString artUrl;
        bool operator==(const Track&) const = default;
    };
    // The announced values of the Player interface.
    struct Announced {
        QString playbackStatus;
        Track track;
        double volume = 0.0;
        QString loopStatus;
        bool shuffle = false;
        bool canGoNext = false;
        bool canGoPrevious = false;
        bool canPlay = false;
        bool canPause = false;
        bool canSeek = false;
    };

    ZDPlayerController* controller();
    // The player controller's `operation`, then what it changed announced.
    void control(void (ZDPlayerController::*operation)());
    Announced current();
    // The track the player's stream plays now; has its picture read when it
    // is another track than the one before.
    Track currentTrack();
    // The picture written for the track numbered `serial` (a file of the
    // cache folder) is the one mpris:artUrl names, when that track still
    // plays; else the file is removed.
    void takeCoverArt(std::uint64_t serial, const QString& file);
    void removeCoverArt();
    static QVariantMap metadataOf(const Track& track);
    // Where steady playback has taken the position since it was last seen.
    double expectedPosition() const;
    void notePosition(double seconds);
    void announceSeek(double seconds);

    ZDAppDelegate& delegate_;
    QDBusConnection bus_;
    QString serviceName_;
    bool published_ = false;
    // A call is being served: the controller's news (playerChanged) waits
    // for the call's own announcement, which knows what the call meant.
    bool serving_ = false;

    Announced announced_;
    // The track: its stream's handle (a new one for every start); for a
    // stream that did not open (handle 0), the stream and the entry it was
    // started from. Compared only, never followed.
    HSTREAM trackHandle_ = 0;
    const QMStream* trackStream_ = nullptr;
    const QMPlaylistEntry* trackEntry_ = nullptr;
    std::uint64_t trackSerial_ = 0;
    Track track_;
    QString coverArtFile_;  // the picture written for track_, or empty
    // The pictures of ended processes removed (by the art thread, once).
    std::shared_ptr<std::atomic<bool>> cacheSwept_ = std::make_shared<std::atomic<bool>>(false);
    ZDCoverArtReader* coverArtReader_ = nullptr;  // a child of this object
    // The position last seen, when, and whether it was moving then.
    double lastPosition_ = 0.0;
    QElapsedTimer lastPositionClock_;
    bool lastPlaying_ = false;
};
