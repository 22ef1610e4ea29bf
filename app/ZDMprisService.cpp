#include "app/ZDMprisService.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QBuffer>
#include <QImage>
#include <QScopedValueRollback>
#include <QStandardPaths>
#include <QUrl>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <memory>

#include "app/ZDAppDelegate.h"
#include "app/ZDCoverArtReader.h"
#include "app/ZDInstanceAdaptor.h"
#include "app/ZDMprisPlayerAdaptor.h"
#include "app/ZDMprisRootAdaptor.h"
#include "app/ZDPlayerController.h"
#include "app/display_text.h"
#include "controls/CustomWindow.h"
#include "player/QMPlayer.h"
#include "core/QMSource.h"

namespace {

constexpr double kMicroseconds = 1e6;

qlonglong toMicroseconds(double seconds) {
    return std::isfinite(seconds) && seconds > 0.0 ? static_cast<qlonglong>(std::llround(seconds * kMicroseconds))
                                                   : 0;
}

// Where the pictures for mpris:artUrl go.
QString coverArtFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/halyard");
}

// A picture written by a process that is gone ("cover-<pid>-<n>.<type>").
bool leftByAnEndedProcess(const QString& name) {
    const QStringList parts = name.split(QLatin1Char('-'));
    if (parts.size() != 3 || parts[0] != QLatin1String("cover")) return false;
    bool ok = false;
    const qint64 pid = parts[1].toLongLong(&ok);
    if (!ok || pid <= 0 || pid == ::getpid()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Writes `picture` as PNG to `path` in `folder`, whole or not at all under
// its name (not synced: a copy in the cache); the path, or empty. With
// `swept` not yet set, first removes what a process that ended without its
// clean-up left there. Runs on the art thread: touches only the files.
QString writeCoverArt(const QImage& picture, const QString& folder, const QString& path, std::atomic<bool>& swept) {
    if (picture.isNull() || !QDir().mkpath(folder)) return QString();
    if (!swept.exchange(true)) {
        const QStringList left = QDir(folder).entryList({QStringLiteral("cover-*")}, QDir::Files);
        for (const QString& name : left) {
            if (leftByAnEndedProcess(name.section(QLatin1Char('.'), 0, 0))) QFile::remove(folder + u'/' + name);
        }
    }
    QByteArray bytes;
    QBuffer encoded(&bytes);
    if (!encoded.open(QIODevice::WriteOnly) || !picture.save(&encoded, "PNG")) return QString();
    const QString part = path + QStringLiteral(".part");
    QFile file(part);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    file.close();
    QFile::remove(path);  // of an earlier process with the same number
    if (!written || !QFile::rename(part, path)) {
        QFile::remove(part);
        return QString();
    }
    return path;
}

}  // namespace

ZDMprisService::ZDMprisService(ZDAppDelegate& delegate, QObject* parent)
    : QObject(parent),
      delegate_(delegate),
      bus_(QStringLiteral("halyard-unpublished")),
      coverArtReader_(new ZDCoverArtReader(this)) {
    qDBusRegisterMetaType<QByteArrayList>();
    // The adaptors are children of this object and serve its interfaces.
    new ZDMprisRootAdaptor(this);
    new ZDMprisPlayerAdaptor(this);
    new ZDInstanceAdaptor(this);
    lastPositionClock_.start();
    // At each slow tick, after the window has taken the player's news, and
    // at once when the window's controls changed the player.
    connect(&delegate_.slowTimer(), &QTimer::timeout, this, &ZDMprisService::refresh);
    connect(delegate_.playerController(), &ZDPlayerController::playerChanged, this, [this] {
        if (!serving_) refresh();
    });
}

ZDMprisService::~ZDMprisService() {
    if (published_) {
        bus_.unregisterService(serviceName_);
        bus_.unregisterObject(QString::fromLatin1(kObjectPath));
    }
    removeCoverArt();
}

bool ZDMprisService::publish(QDBusConnection bus) {
    if (published_ || !bus.isConnected()) return false;
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors)) return false;
    QString name = QString::fromLatin1(kServiceName);
    if (!bus.registerService(name)) {
        name += QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!bus.registerService(name)) {
            bus.unregisterObject(QString::fromLatin1(kObjectPath));
            return false;
        }
    }
    bus_ = bus;
    serviceName_ = name;
    published_ = true;
    announced_ = current();
    return true;
}

void ZDMprisService::refresh() {
    if (!published_) return;
    const Announced now = current();
    // A file still opening on its stream's thread has no length yet: its
    // track is announced once it has opened (at the next tick), in one
    // change with its length.
    if (delegate_.player()->stream && delegate_.player()->stream->opening()) return;
    QVariantMap changed;
    if (now.playbackStatus != announced_.playbackStatus)
        changed.insert(QStringLiteral("PlaybackStatus"), now.playbackStatus);
    if (!(now.track == announced_.track)) changed.insert(QStringLiteral("Metadata"), metadataOf(now.track));
    if (now.volume != announced_.volume) changed.insert(QStringLiteral("Volume"), now.volume);
    if (now.loopStatus != announced_.loopStatus) changed.insert(QStringLiteral("LoopStatus"), now.loopStatus);
    if (now.shuffle != announced_.shuffle) changed.insert(QStringLiteral("Shuffle"), now.shuffle);
    if (now.canGoNext != announced_.canGoNext) changed.insert(QStringLiteral("CanGoNext"), now.canGoNext);
    if (now.canGoPrevious != announced_.canGoPrevious)
        changed.insert(QStringLiteral("CanGoPrevious"), now.canGoPrevious);
    if (now.canPlay != announced_.canPlay) changed.insert(QStringLiteral("CanPlay"), now.canPlay);
    if (now.canPause != announced_.canPause) changed.insert(QStringLiteral("CanPause"), now.canPause);
    if (now.canSeek != announced_.canSeek) changed.insert(QStringLiteral("CanSeek"), now.canSeek);
    const bool sameTrack = now.track.id == announced_.track.id;
    announced_ = now;
    if (!changed.isEmpty()) {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
        bus_.send(signal);
    }

    // A jump of the same track's position (the window's seek slider, a
    // rewind by previous on an empty playlist): Seeked. A new track starts
    // where it starts; its Metadata says so.
    QMPlayer* player = delegate_.player();
    if (!player->stream) return;
    const double position = player->stream->position();
    if (sameTrack && now.canSeek && std::abs(position - expectedPosition()) > kJumpTolerance) {
        announceSeek(position);
    }
    notePosition(position);
}

ZDMprisService::Announced ZDMprisService::current() {
    Announced a;
    a.playbackStatus = playbackStatus();
    a.track = currentTrack();
    a.volume = volume();
    a.loopStatus = loopStatus();
    a.shuffle = shuffle();
    a.canGoNext = canGoNext();
    a.canGoPrevious = canGoPrevious();
    a.canPlay = canPlay();
    a.canPause = canPause();
    a.canSeek = canSeek();
    return a;
}

ZDMprisService::Track ZDMprisService::currentTrack() {
    QMPlayer* player = delegate_.player();
    if (!player->stream) {
        if (trackHandle_ != 0 || trackEntry_ != nullptr || track_.id != QLatin1String(kNoTrack)) {
            removeCoverArt();
            track_ = Track();
            trackHandle_ = 0;
            trackStream_ = nullptr;
            trackEntry_ = nullptr;
        }
        return track_;
    }
    const QMStream& stream = *player->stream;
    const QMPlaylistEntry* entry = player->playlist->currentEntry();
    // The playlist may have been cleared or replaced under a stream that
    // plays on: the stream is the track. A source that did not open has no
    // handle; another such start is told by its entry, which the start made
    // the active one.
    const bool newTrack =
        stream.handle != trackHandle_ || track_.id == QLatin1String(kNoTrack) ||
        (stream.handle == 0 && (&stream != trackStream_ || (entry != nullptr && entry->active && entry != trackEntry_)));
    if (newTrack) {
        removeCoverArt();
        trackHandle_ = stream.handle;
        trackStream_ = &stream;
        trackEntry_ = entry;
        track_ = Track();
        track_.id = QStringLiteral("/org/halyard/Track/%1").arg(++trackSerial_);
        coverArtReader_->cancel();
        if (entry != nullptr) {
            if (isInternetStreamAddress(entry->source)) {
                track_.url = QString::fromUtf8(entry->source);
            } else {
                track_.url = QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(entry->source)))
                                 .toString(QUrl::FullyEncoded);
                // Read, encoded and written on the art thread; announced
                // once written, if the track is still this one.
                const std::uint64_t serial = trackSerial_;
                const QString folder = coverArtFolder();
                const QString path = folder + QStringLiteral("/cover-%1-%2.png")
                                                  .arg(QCoreApplication::applicationPid())
                                                  .arg(serial);
                coverArtReader_->read(
                    entry->source, QSize(kCoverArtSize, kCoverArtSize),
                    [this, serial](ZDCoverArtReader::Result result) { takeCoverArt(serial, result.savedFile); },
                    [folder, path, swept = cacheSwept_](const QImage& picture) {
                        return writeCoverArt(picture, folder, path, *swept);
                    });
            }
        }
        lastPosition_ = stream.position();
        lastPositionClock_.restart();
        lastPlaying_ = player->isPlaying();
    }
    // The stream's texts: an address's own tags replace its name once it
    // has connected.
    track_.title = displayText(stream.shownTitle()).value_or(QString());
    const QString artist = displayText(stream.shownArtist()).value_or(QString());
    track_.artists = artist.isEmpty() ? QStringList() : QStringList{artist};
    track_.album = displayText(stream.album).value_or(QString());
    // Known once the file is read, or once a stream's server has answered
    // (an internet stream has none).
    track_.lengthMicroseconds = toMicroseconds(stream.length());
    return track_;
}

void ZDMprisService::takeCoverArt(std::uint64_t serial, const QString& file) {
    if (file.isEmpty()) return;
    if (serial != trackSerial_) {
        QFile::remove(file);  // a track no longer playing
        return;
    }
    removeCoverArt();
    coverArtFile_ = file;
    track_.artUrl = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    refresh();
}

void ZDMprisService::removeCoverArt() {
    if (coverArtFile_.isEmpty()) return;
    QFile::remove(coverArtFile_);
    coverArtFile_.clear();
}

QVariantMap ZDMprisService::metadataOf(const Track& track) {
    QVariantMap map;
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(track.id)));
    if (track.id == QLatin1String(kNoTrack)) return map;
    if (track.lengthMicroseconds > 0) map.insert(QStringLiteral("mpris:length"), qlonglong(track.lengthMicroseconds));
    if (!track.title.isEmpty()) map.insert(QStringLiteral("xesam:title"), track.title);
    if (!track.artists.isEmpty()) map.insert(QStringLiteral("xesam:artist"), track.artists);
    if (!track.album.isEmpty()) map.insert(QStringLiteral("xesam:album"), track.album);
    if (!track.url.isEmpty()) map.insert(QStringLiteral("xesam:url"), track.url);
    if (!track.artUrl.isEmpty()) map.insert(QStringLiteral("mpris:artUrl"), track.artUrl);
    return map;
}

double ZDMprisService::expectedPosition() const {
    const double elapsed = lastPlaying_ ? static_cast<double>(lastPositionClock_.elapsed()) / 1000.0 : 0.0;
    return lastPosition_ + elapsed;
}

void ZDMprisService::notePosition(double seconds) {
    lastPosition_ = seconds;
    lastPositionClock_.restart();
    lastPlaying_ = delegate_.player()->isPlaying();
}

void ZDMprisService::announceSeek(double seconds) {
    notePosition(seconds);
    emit seeked(toMicroseconds(seconds));
}

// The root interface.

void ZDMprisService::raise() {
    CustomWindow* window = delegate_.window();
    if (window == nullptr) return;
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

void ZDMprisService::quit() {
    QCoreApplication::quit();
}

QString ZDMprisService::identity() const {
    return QStringLiteral("Halyard");
}

QString ZDMprisService::desktopEntry() const {
    // The installed desktop file is named after it (without ".desktop").
    return QStringLiteral(HALYARD_DESKTOP_ID);
}

QStringList ZDMprisService::supportedUriSchemes() {
    return {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")};
}

QStringList ZDMprisService::supportedMimeTypes() {
    // The types of the files the player reads and the playlists it opens,
    // as the desktop file lists them.
    return {QStringLiteral("audio/mpeg"),       QStringLiteral("audio/mp2"),        QStringLiteral("audio/mp4"),
            QStringLiteral("audio/x-m4a"),      QStringLiteral("audio/ogg"),        QStringLiteral("audio/x-vorbis+ogg"),
            QStringLiteral("audio/x-opus+ogg"), QStringLiteral("audio/x-flac+ogg"), QStringLiteral("audio/flac"),
            QStringLiteral("audio/x-flac"),     QStringLiteral("audio/x-wav"),      QStringLiteral("audio/wav"),
            QStringLiteral("audio/x-aiff"),     QStringLiteral("audio/x-wavpack"),  QStringLiteral("audio/x-ape"),
            QStringLiteral("audio/x-mpegurl"),  QStringLiteral("audio/mpegurl")};
}

// The Player interface. Each call goes through the player controller, then
// announces what it changed.

ZDPlayerController* ZDMprisService::controller() {
    return delegate_.playerController();
}

void ZDMprisService::control(void (ZDPlayerController::*operation)()) {
    const QScopedValueRollback<bool> serving(serving_, true);
    (controller()->*operation)();
    // A stop's rewind of more than a moment is a jump, announced as such.
    refresh();
}

void ZDMprisService::playPause() {
    control(&ZDPlayerController::playPause);
}

void ZDMprisService::play() {
    control(&ZDPlayerController::play);
}

void ZDMprisService::pause() {
    control(&ZDPlayerController::pause);
}

void ZDMprisService::stop() {
    control(&ZDPlayerController::stop);
}

void ZDMprisService::next() {
    control(&ZDPlayerController::next);
}

void ZDMprisService::previous() {
    control(&ZDPlayerController::previous);
}

void ZDMprisService::seek(qlonglong offsetMicroseconds) {
    if (!canSeek()) return;  // nothing to seek in, or an internet stream
    QMStream& stream = *delegate_.player()->stream;
    double target = stream.position() + static_cast<double>(offsetMicroseconds) / kMicroseconds;
    if (target < 0.0) target = 0.0;
    // Past the end is the next track, as MPRIS has it.
    if (target >= stream.length()) {
        next();
        return;
    }
    const QScopedValueRollback<bool> serving(serving_, true);
    controller()->seek(target);
    announceSeek(target);
    refresh();
}

void ZDMprisService::setPosition(const QDBusObjectPath& trackId, qlonglong microseconds) {
    refresh();  // the track id names the track of now
    if (!canSeek() || trackId.path() != announced_.track.id) return;  // a stale id
    const double target = static_cast<double>(microseconds) / kMicroseconds;
    if (target < 0.0 || target > delegate_.player()->stream->length()) return;
    const QScopedValueRollback<bool> serving(serving_, true);
    controller()->seek(target);
    announceSeek(target);
    refresh();
}

void ZDMprisService::openUri(const QString& uri) {
    const QUrl url(uri);
    std::string source;
    if (url.isLocalFile()) {
        source = QFile::encodeName(url.toLocalFile()).toStdString();
    } else if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
        source = uri.toStdString();
    } else {
        return;  // a scheme the player does not read
    }
    openArguments({source});
}

QString ZDMprisService::playbackStatus() const {
    const QMPlayer* player = delegate_.player();
    if (player->isPlaying()) return QStringLiteral("Playing");
    // Paused where it stood; stopped at the start (a stop, the end of a
    // cleared playlist, a source that did not open, an address connecting).
    if (player->stream && player->stream->position() > 0.0) return QStringLiteral("Paused");
    return QStringLiteral("Stopped");
}

QVariantMap ZDMprisService::metadata() {
    refresh();  // a change not announced yet is announced first
    return metadataOf(announced_.track);
}

double ZDMprisService::volume() const {
    return static_cast<double>(delegate_.player()->volume);
}

void ZDMprisService::setVolume(double value) {
    if (!std::isfinite(value)) return;
    const QScopedValueRollback<bool> serving(serving_, true);
    controller()->setVolume(value);
    refresh();
}

QString ZDMprisService::loopStatus() const {
    switch (delegate_.player()->repeatMode()) {
        case QMRepeatMode::One:
            return QStringLiteral("Track");
        case QMRepeatMode::Off:
            return QStringLiteral("None");
        case QMRepeatMode::All:
            break;
    }
    return QStringLiteral("Playlist");
}

void ZDMprisService::setLoopStatus(const QString& status) {
    QMRepeatMode mode = QMRepeatMode::All;
    if (status == QLatin1String("Track")) {
        mode = QMRepeatMode::One;
    } else if (status == QLatin1String("None")) {
        mode = QMRepeatMode::Off;
    } else if (status != QLatin1String("Playlist")) {
        return;  // not a loop status
    }
    const QScopedValueRollback<bool> serving(serving_, true);
    controller()->setRepeatMode(mode);
    refresh();
}

bool ZDMprisService::shuffle() const {
    return delegate_.player()->shuffle();
}

void ZDMprisService::setShuffle(bool on) {
    const QScopedValueRollback<bool> serving(serving_, true);
    controller()->setShuffle(on);
    refresh();
}

qlonglong ZDMprisService::position() const {
    const QMPlayer* player = delegate_.player();
    return player->stream ? toMicroseconds(player->stream->position()) : 0;
}

bool ZDMprisService::canGoNext() const {
    // Next on an empty playlist rewinds the loaded track.
    const QMPlayer* player = delegate_.player();
    return player->playlist->count() > 0 || player->stream != nullptr;
}

bool ZDMprisService::canGoPrevious() const {
    return canGoNext();
}

bool ZDMprisService::canPlay() const {
    return canGoNext();
}

bool ZDMprisService::canPause() const {
    const QMPlayer* player = delegate_.player();
    // A source that did not play (at once, or once its stream tried to open
    // or connect it) has nothing to pause.
    return player->stream != nullptr && player->stream->handle != 0 &&
           player->stream->failure() == QMStreamFailure::None;
}

bool ZDMprisService::canSeek() const {
    const QMPlayer* player = delegate_.player();
    // An internet stream has no length, and nothing to seek in.
    return player->stream != nullptr && player->stream->handle != 0 && player->stream->length() > 0.0;
}

void ZDMprisService::openArguments(const std::vector<std::string>& arguments) {
    delegate_.addRemoteSources(arguments);
}
