// The window's MPRIS service on a session bus of this test's own, driven by
// playerctl, a real MPRIS client, and watched by a second connection of
// this process: each call reaches the player through the window's controls
// (the buttons and sliders show it), the properties say what the player
// does, and the service sends PropertiesChanged only when a value changed
// and Seeked only for a jump. Controllers offscreen over the real player
// and the null output, paced in real time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QUrl>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDImageButton.h"
#include "app/ZDMprisService.h"
#include "app/ZDPlayerController.h"
#include "controls/LADSlider.h"
#include "controls/SvgImage.h"
#include "player/QMPlayer.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_test_server.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/stalling_mount.h"

// What the service sends, as a client on a connection of its own sees it.
class SignalRecorder : public QObject {
    Q_OBJECT
public:
    struct Change {
        QString interface;
        QVariantMap changed;
    };
    std::vector<Change> changes;
    std::vector<qlonglong> seeks;

public slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
        changes.push_back({interface, changed});
    }
    void seeked(qlonglong position) { seeks.push_back(position); }
};

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

const QString kPath = QString::fromLatin1(ZDMprisService::kObjectPath);
const QString kPlayer = QString::fromLatin1(ZDMprisService::kPlayerInterface);

class Mpris : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bus_ = new PrivateSessionBus;
        ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
        for (int i = 0; i < 3; ++i) {
            tracks_.push_back(scratchPath("mpris" + std::to_string(i) + ".ogg"));
            ASSERT_TRUE(makeTaggedTone(tracks_.back(), 30.0, "Song " + std::to_string(i),
                                       "Band " + std::to_string(i), "LP", 330.0 + 110.0 * i));
        }
        // A track with a title beyond ASCII and a picture of its own.
        cover_ = QImage(48, 32, QImage::Format_RGB32);
        cover_.fill(QColor(200, 40, 90));
        const std::string picture = scratchPath("mpris-cover.png");
        ASSERT_TRUE(cover_.save(QString::fromStdString(picture), "PNG"));
        pictured_ = scratchPath("mpris-pictured.mp3");
        ASSERT_EQ(runProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=550:duration=20", "-i", picture, "-map", "0", "-map", "1",
                              "-c:a", "libmp3lame", "-c:v", "png", "-id3v2_version", "3", "-disposition:v",
                              "attached_pic", "-metadata", "title=Café Ölmühle — 東京", "-metadata",
                              "artist=Zoë Ångström", "-metadata", "album=Fête", pictured_}),
                  0);
    }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }

    void SetUp() override {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        app_ = launchWithoutTimers();
        connection_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), QStringLiteral("mpris-window")));
        watcher_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), QStringLiteral("mpris-client")));
        ASSERT_TRUE(connection_->isConnected());
        ASSERT_TRUE(watcher_->isConnected());
        ASSERT_TRUE(app_->publishOnSessionBus(*connection_));
        ASSERT_EQ(app_->mprisService()->serviceName(), QString::fromLatin1(ZDMprisService::kServiceName));
        ASSERT_TRUE(watcher_->connect(QString(), kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                      QStringLiteral("PropertiesChanged"), &recorder_,
                                      SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
        ASSERT_TRUE(watcher_->connect(QString(), kPath, kPlayer, QStringLiteral("Seeked"), &recorder_,
                                      SLOT(seeked(qlonglong))));
    }
    void TearDown() override {
        app_.reset();
        connection_.reset();
        watcher_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("mpris-window"));
        QDBusConnection::disconnectFromBus(QStringLiteral("mpris-client"));
    }

    // playerctl's answer (its standard output, trimmed), while this
    // process's events run so that the service can answer it.
    static std::optional<QString> playerctl(const QStringList& arguments) {
        return halyard::test::playerctl(bus_->address(), arguments);
    }
    static QString ctl(const QStringList& arguments) {
        const std::optional<QString> answer = playerctl(arguments);
        EXPECT_TRUE(answer.has_value()) << "playerctl " << arguments.join(u' ').toStdString() << " failed";
        return answer.value_or(QStringLiteral("(failed)"));
    }

    // A call of the Player interface, or a property, through the client
    // connection (asynchronous: the service answers from this thread).
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(ZDMprisService::kServiceName),
                                                              kPath, interface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = watcher_->asyncCall(message);
        EXPECT_TRUE(waitFor([&] { return pending.isFinished(); }, 10s));
        return pending.reply();
    }
    QVariant property(const QString& name) {
        const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {kPlayer, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    static std::string describe(const std::vector<SignalRecorder::Change>& changes) {
        std::string text;
        for (const SignalRecorder::Change& change : changes) {
            text += "PropertiesChanged:";
            for (auto it = change.changed.begin(); it != change.changed.end(); ++it)
                text += " " + it.key().toStdString() + "=" + it.value().toString().toStdString();
            text += "\n";
        }
        return text;
    }

    // What the window's controls show.
    bool buttonShowsPlaying() const {
        return app_->playerController()->views().playPauseButton->image().isNull() &&
               !app_->playerController()->views().timeView->isHidden();
    }
    double seekSlider() const { return app_->playerController()->views().statusSlider->doubleValue(); }
    double volumeSlider() const { return app_->playerController()->views().volumeSlider->doubleValue(); }

    void playFromStart(const std::vector<std::string>& sources) {
        ASSERT_TRUE(addSources(*app_, sources));
        app_->player()->playlist->select(0);
        app_->player()->playCurrent();
        app_->performSlowUpdate();
        ASSERT_TRUE(waitFor([&] { return app_->player()->stream->position() > 0.2; }, 5s));
    }
    // Serves the bus and runs the slow tick for `time`, as the window does.
    void runWindow(std::chrono::milliseconds time) {
        app_->slowTimer().start(ZDAppDelegate::kSlowInterval);
        runEvents(time);
        app_->slowTimer().stop();
    }

    static PrivateSessionBus* bus_;
    static std::vector<std::string> tracks_;
    static std::string pictured_;
    static QImage cover_;
    std::unique_ptr<ZDAppDelegate> app_;
    std::unique_ptr<QDBusConnection> connection_;
    std::unique_ptr<QDBusConnection> watcher_;
    SignalRecorder recorder_;
};
PrivateSessionBus* Mpris::bus_ = nullptr;
std::vector<std::string> Mpris::tracks_;
std::string Mpris::pictured_;
QImage Mpris::cover_;

TEST_F(Mpris, PlayPausePlayPauseStopNextAndPreviousWorkTheWindowsControls) {
    EXPECT_EQ(ctl({QStringLiteral("status")}), QStringLiteral("Stopped"));
    ASSERT_TRUE(addSources(*app_, tracks_));

    // Nothing played yet: play starts the current entry.
    ctl({QStringLiteral("play")});
    EXPECT_TRUE(app_->player()->isPlaying());
    EXPECT_EQ(app_->player()->playlist->currentIndex, 0);
    EXPECT_TRUE(buttonShowsPlaying());
    EXPECT_EQ(ctl({QStringLiteral("status")}), QStringLiteral("Playing"));
    ASSERT_TRUE(waitFor([&] { return app_->player()->stream->position() > 0.3; }, 5s));

    ctl({QStringLiteral("pause")});
    EXPECT_FALSE(app_->player()->isPlaying());
    EXPECT_FALSE(buttonShowsPlaying());
    EXPECT_EQ(ctl({QStringLiteral("status")}), QStringLiteral("Paused"));
    ASSERT_TRUE(waitFor([&] { return BASS_ChannelIsActive(app_->player()->stream->handle) == BASS_ACTIVE_PAUSED; },
                        2s));
    const double pausedAt = app_->player()->stream->position();

    ctl({QStringLiteral("play-pause")});
    EXPECT_TRUE(app_->player()->isPlaying());
    EXPECT_TRUE(buttonShowsPlaying());
    EXPECT_GE(app_->player()->stream->position(), pausedAt - 0.01);  // resumed, not restarted
    ctl({QStringLiteral("play-pause")});
    EXPECT_FALSE(buttonShowsPlaying());
    ctl({QStringLiteral("play-pause")});
    EXPECT_TRUE(buttonShowsPlaying());

    ctl({QStringLiteral("next")});
    EXPECT_EQ(app_->player()->playlist->currentIndex, 1);
    app_->performSlowUpdate();  // the window's texts follow at its tick
    EXPECT_EQ(app_->playerController()->views().info1View->text(), QStringLiteral("Song 1"));
    EXPECT_EQ(ctl({QStringLiteral("metadata"), QStringLiteral("title")}), QStringLiteral("Song 1"));
    ctl({QStringLiteral("previous")});
    ctl({QStringLiteral("previous")});  // wraps to the last
    EXPECT_EQ(app_->player()->playlist->currentIndex, 2);
    app_->performSlowUpdate();
    EXPECT_EQ(app_->playerController()->views().info1View->text(), QStringLiteral("Song 2"));
    EXPECT_EQ(ctl({QStringLiteral("metadata"), QStringLiteral("artist")}), QStringLiteral("Band 2"));

    ASSERT_TRUE(waitFor([&] { return app_->player()->stream->position() > 0.5; }, 5s));
    ctl({QStringLiteral("stop")});
    EXPECT_FALSE(app_->player()->isPlaying());
    EXPECT_FALSE(buttonShowsPlaying());
    EXPECT_EQ(seekSlider(), 0.0);
    EXPECT_EQ(app_->playerController()->views().timeView->text(), QStringLiteral("00:00"));
    EXPECT_EQ(ctl({QStringLiteral("status")}), QStringLiteral("Stopped"));
    EXPECT_EQ(ctl({QStringLiteral("position")}).toDouble(), 0.0);
    runEvents(400ms);
    EXPECT_EQ(app_->player()->stream->position(), 0.0);  // stays at the start
    ctl({QStringLiteral("play")});
    EXPECT_TRUE(buttonShowsPlaying());
    EXPECT_EQ(app_->player()->playlist->currentIndex, 2);  // the same track, from its start
    EXPECT_LT(app_->player()->stream->position(), 0.5);
}

TEST_F(Mpris, MetadataDescribesTheTrackWithItsPictureInTheCacheFolder) {
    // Pictures left by a process that ended without removing its own go
    // with the first picture written; those of a running one stay.
    const QString cache = QDir(QString::fromStdString(testHome())).filePath(QStringLiteral(".cache/halyard"));
    ASSERT_TRUE(QDir().mkpath(cache));
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForStarted(5000));
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(5000));
    const QString leftOver = cache + QStringLiteral("/cover-%1-3.png").arg(endedPid);
    const QString running = cache + QStringLiteral("/cover-%1-3.png").arg(::getppid());
    ASSERT_TRUE(writeFile(leftOver.toStdString(), "x"));
    ASSERT_TRUE(writeFile(running.toStdString(), "x"));

    playFromStart({pictured_, tracks_[0]});
    EXPECT_EQ(ctl({QStringLiteral("metadata"), QStringLiteral("title")}), QStringLiteral("Café Ölmühle — 東京"));
    EXPECT_EQ(ctl({QStringLiteral("metadata"), QStringLiteral("album")}), QStringLiteral("Fête"));
    const QString length = ctl({QStringLiteral("metadata"), QStringLiteral("mpris:length")});
    EXPECT_NEAR(length.toDouble(), 20e6, 0.1e6);  // microseconds

    // The artists as a list of texts, and the other values with their types.
    const QVariantMap metadata = qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata")));
    ASSERT_FALSE(metadata.isEmpty());
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:artist")).toStringList(),
              QStringList{QStringLiteral("Zoë Ångström")});
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:artist")).metaType(), QMetaType::fromType<QStringList>());
    EXPECT_EQ(metadata.value(QStringLiteral("mpris:trackid")).metaType(), QMetaType::fromType<QDBusObjectPath>());
    EXPECT_EQ(metadata.value(QStringLiteral("mpris:length")).metaType(), QMetaType::fromType<qlonglong>());
    EXPECT_EQ(QUrl(metadata.value(QStringLiteral("xesam:url")).toString()).toLocalFile(),
              QString::fromStdString(pictured_));

    // The picture is a file in the cache folder that opens as the image,
    // named once it has been read (off the main thread).
    const auto artUrl = [&] {
        QString named;
        waitFor(
            [&] {
                named = qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata")))
                            .value(QStringLiteral("mpris:artUrl"))
                            .toString();
                return !named.isEmpty();
            },
            5s);
        return QUrl(named);
    };
    const QUrl art = artUrl();
    ASSERT_TRUE(art.isLocalFile()) << art.toString().toStdString();
    const QString file = art.toLocalFile();
    EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(QString::fromStdString(testHome())).filePath(".cache/halyard"));
    const QImage shown(file);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), cover_.size());
    EXPECT_EQ(shown.pixelColor(10, 10), cover_.pixelColor(10, 10));
    EXPECT_FALSE(QFileInfo::exists(leftOver));
    EXPECT_TRUE(QFileInfo::exists(running));
    QFile::remove(running);

    // The next track has no picture: the file is gone and no art is named.
    const QString firstId = metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
    ctl({QStringLiteral("next")});
    EXPECT_FALSE(QFileInfo::exists(file));
    const QVariantMap next = qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata")));
    EXPECT_FALSE(next.contains(QStringLiteral("mpris:artUrl")));
    EXPECT_EQ(next.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Song 0"));
    EXPECT_NE(next.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(), firstId);

    // Back to the pictured track, then the window closes: no file is left.
    ctl({QStringLiteral("previous")});
    const QString again = artUrl().toLocalFile();
    EXPECT_TRUE(QFileInfo::exists(again));
    app_.reset();
    EXPECT_FALSE(QFileInfo::exists(again));
}

// The picture is encoded and written off the main thread: with the cache
// folder on a mount whose file creations stall, the window answers the bus
// meanwhile and announces no picture until it is written; a picture still
// being written when the track changes is removed unannounced, and the
// track's own picture, written later, is the one named.
TEST_F(Mpris, TheCoverIsWrittenOffTheMainThreadAndAStaleOneNeverWins) {
    const std::string cacheSource = scratchPath("mpris-stalling-cache");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(cacheSource)));
    StallingMount mount(cacheSource, StallingMount::Access::Writable);
    if (!mount.mounted()) GTEST_SKIP() << "no stalling mount here: " << mount.reason();
    const char* const oldCache = std::getenv("XDG_CACHE_HOME");
    const std::optional<std::string> restoreCache = oldCache ? std::optional<std::string>(oldCache) : std::nullopt;
    const std::string cacheFolder = mount.path("halyard").substr(0, mount.path("halyard").size() - 8);
    ::setenv("XDG_CACHE_HOME", cacheFolder.c_str(), 1);
    struct Restore {
        const std::optional<std::string>& cache;
        ~Restore() {
            if (cache) {
                ::setenv("XDG_CACHE_HOME", cache->c_str(), 1);
            } else {
                ::unsetenv("XDG_CACHE_HOME");
            }
        }
    } restore{restoreCache};
    const char* const pattern = "cover-*.png.part";
    mount.stall(pattern, 3s);
    const QDir written(QString::fromStdString(cacheSource + "/halyard"));
    const auto coverFiles = [&] { return written.entryList({QStringLiteral("cover-*")}, QDir::Files); };
    const auto artUrlOf = [&] {
        return qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata"))).value(QStringLiteral("mpris:artUrl"));
    };

    playFromStart({pictured_, tracks_[0]});
    // This thread runs while the picture's file is being created.
    // The window's slow tick runs, as it does while a track plays.
    app_->slowTimer().start(ZDAppDelegate::kSlowInterval);
    ASSERT_TRUE(waitFor([&] { return mount.opensBegun(pattern) > mount.opensAnswered(pattern); }, 10s))
        << "the picture was written on the main thread";
    EXPECT_EQ(ctl({QStringLiteral("status")}), QStringLiteral("Playing"));
    EXPECT_FALSE(artUrlOf().isValid()) << "a picture named before it is written";
    // The track changes while its picture is being written.
    ctl({QStringLiteral("next")});
    EXPECT_EQ(ctl({QStringLiteral("metadata"), QStringLiteral("title")}), QStringLiteral("Song 0"));
    mount.stall(pattern, 0ms);
    // Written, then removed unannounced.
    EXPECT_TRUE(waitFor([&] { return mount.opensAnswered(pattern) == 1 && coverFiles().isEmpty(); }, 10s))
        << coverFiles().join(u' ').toStdString();
    runEvents(300ms);
    EXPECT_FALSE(artUrlOf().isValid());
    EXPECT_TRUE(coverFiles().isEmpty());

    // Back to the pictured track: its own picture, newly written, is named.
    ctl({QStringLiteral("previous")});
    QString named;
    ASSERT_TRUE(waitFor(
        [&] {
            named = artUrlOf().toString();
            return !named.isEmpty();
        },
        10s));
    const QString file = QUrl(named).toLocalFile();
    EXPECT_EQ(QFileInfo(file).absolutePath(), QString::fromStdString(mount.path("halyard")));
    EXPECT_EQ(coverFiles(), QStringList{QFileInfo(file).fileName()});
    const QImage shown(file);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), cover_.size());
    EXPECT_EQ(shown.pixelColor(10, 10), cover_.pixelColor(10, 10));
    app_.reset();
    EXPECT_TRUE(coverFiles().isEmpty());
}

TEST_F(Mpris, PositionAndVolumeAreReadAndSetAndTheSlidersFollow) {
    playFromStart({tracks_[0], tracks_[1]});
    ctl({QStringLiteral("position"), QStringLiteral("12.5")});
    EXPECT_NEAR(app_->player()->stream->position(), 12.5, 0.3);
    EXPECT_NEAR(seekSlider(), 12.5, 0.01);
    EXPECT_EQ(app_->playerController()->views().timeView->text(), QStringLiteral("00:12"));
    EXPECT_NEAR(ctl({QStringLiteral("position")}).toDouble(), 12.5, 0.5);
    // Relative: back by 10 s.
    ctl({QStringLiteral("position"), QStringLiteral("10-")});
    EXPECT_NEAR(app_->player()->stream->position(), 2.5, 0.5);
    EXPECT_NEAR(seekSlider(), 2.5, 0.5);
    runWindow(1200ms);  // and the window's ticks find no other jump
    ASSERT_EQ(recorder_.seeks.size(), 2u);
    EXPECT_NEAR(static_cast<double>(recorder_.seeks[0]), 12.5e6, 1e3);
    EXPECT_NEAR(static_cast<double>(recorder_.seeks[1]), 2.5e6, 0.5e6);

    // A track id that is not the current track's is ignored.
    const double before = app_->player()->stream->position();
    const QDBusMessage stale = call(kPlayer, QStringLiteral("SetPosition"),
                                    {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/halyard/Track/999"))),
                                     qlonglong(20'000'000)});
    EXPECT_EQ(stale.type(), QDBusMessage::ReplyMessage);
    EXPECT_LT(std::abs(app_->player()->stream->position() - before), 1.0);
    // A position past the end is ignored too.
    const QString id = qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata")))
                           .value(QStringLiteral("mpris:trackid"))
                           .value<QDBusObjectPath>()
                           .path();
    call(kPlayer, QStringLiteral("SetPosition"), {QVariant::fromValue(QDBusObjectPath(id)), qlonglong(31'000'000)});
    EXPECT_LT(std::abs(app_->player()->stream->position() - before), 1.0);
    // The current id is honoured.
    call(kPlayer, QStringLiteral("SetPosition"), {QVariant::fromValue(QDBusObjectPath(id)), qlonglong(20'000'000)});
    EXPECT_NEAR(app_->player()->stream->position(), 20.0, 0.3);

    EXPECT_NEAR(ctl({QStringLiteral("volume")}).toDouble(), 0.5, 1e-6);
    ctl({QStringLiteral("volume"), QStringLiteral("0.25")});
    EXPECT_FLOAT_EQ(app_->player()->volume, 0.25f);
    EXPECT_NEAR(volumeSlider(), 0.25, 1e-6);
    float heard = -1.0f;
    ASSERT_TRUE(BASS_ChannelGetAttribute(app_->player()->stream->handle, BASS_ATTRIB_VOL, &heard));
    EXPECT_FLOAT_EQ(heard, 0.25f);
    // Beyond the slider's range: its end.
    ctl({QStringLiteral("volume"), QStringLiteral("1.7")});
    EXPECT_FLOAT_EQ(app_->player()->volume, 1.0f);
    EXPECT_NEAR(volumeSlider(), 1.0, 1e-6);
    // The window's slider moved by the user: a client reads the new value.
    app_->playerController()->views().volumeSlider->setDoubleValue(0.8);
    app_->playerController()->volumeSliderChange(0.8);
    EXPECT_NEAR(ctl({QStringLiteral("volume")}).toDouble(), 0.8, 1e-6);
}

// LoopStatus and Shuffle: read and written by playerctl, each change sent
// once with its value, the window's toggles showing it; a change made in the
// window is sent too; a loop status that is not one is ignored.
TEST_F(Mpris, LoopStatusAndShuffleAreReadAndWrittenAndTheTogglesFollow) {
    playFromStart({tracks_[0], tracks_[1], tracks_[2]});
    const ZDPlayerController::Views& views = app_->playerController()->views();
    EXPECT_EQ(ctl({QStringLiteral("loop")}), QStringLiteral("Playlist"));
    EXPECT_EQ(ctl({QStringLiteral("shuffle")}), QStringLiteral("Off"));
    runWindow(600ms);
    recorder_.changes.clear();

    const struct {
        const char* status;
        QMRepeatMode mode;
        const char* image;
    } loops[] = {{"Track", QMRepeatMode::One, "btn_img_repeat_one"},
                 {"None", QMRepeatMode::Off, "btn_img_repeat_off"},
                 {"Playlist", QMRepeatMode::All, "btn_img_repeat_all"}};
    for (const auto& loop : loops) {
        SCOPED_TRACE(loop.status);
        ctl({QStringLiteral("loop"), QString::fromLatin1(loop.status)});
        EXPECT_EQ(app_->player()->repeatMode(), loop.mode);
        EXPECT_EQ(views.repeatButton->image().path(), SvgImage::named(QString::fromLatin1(loop.image)).path());
        EXPECT_EQ(ctl({QStringLiteral("loop")}), QString::fromLatin1(loop.status));
    }
    ctl({QStringLiteral("shuffle"), QStringLiteral("On")});
    EXPECT_TRUE(app_->player()->shuffle());
    EXPECT_EQ(views.shuffleButton->image().path(), SvgImage::named(QStringLiteral("btn_img_shuffle_on")).path());
    EXPECT_EQ(ctl({QStringLiteral("shuffle")}), QStringLiteral("On"));
    // Not a loop status: nothing changes, nothing is sent.
    call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                                  {kPlayer, QStringLiteral("LoopStatus"),
                                   QVariant::fromValue(QDBusVariant(QStringLiteral("Sometimes")))});
    EXPECT_EQ(app_->player()->repeatMode(), QMRepeatMode::All);
    // The window's toggle: the desktop learns of it.
    views.repeatButton->click();
    EXPECT_EQ(property(QStringLiteral("LoopStatus")).toString(), QStringLiteral("Track"));
    runWindow(600ms);

    std::vector<std::pair<QString, QVariant>> sent;
    for (const SignalRecorder::Change& change : recorder_.changes) {
        EXPECT_EQ(change.interface, kPlayer);
        for (auto it = change.changed.begin(); it != change.changed.end(); ++it) {
            if (it.key() == QLatin1String("LoopStatus") || it.key() == QLatin1String("Shuffle"))
                sent.emplace_back(it.key(), it.value());
        }
    }
    const std::vector<std::pair<QString, QVariant>> expected{
        {QStringLiteral("LoopStatus"), QStringLiteral("Track")},
        {QStringLiteral("LoopStatus"), QStringLiteral("None")},
        {QStringLiteral("LoopStatus"), QStringLiteral("Playlist")},
        {QStringLiteral("Shuffle"), true},
        {QStringLiteral("LoopStatus"), QStringLiteral("Track")}};
    EXPECT_EQ(sent, expected) << describe(recorder_.changes);
    // Kept for the next start.
    EXPECT_EQ(QSettings().value(QStringLiteral("Playback/Repeat")).toString(), QStringLiteral("one"));
    EXPECT_TRUE(QSettings().value(QStringLiteral("Playback/Shuffle")).toBool());
}

TEST_F(Mpris, AnInternetStreamCannotBeSeekedAndHasNoLength) {
    const std::string body = readFile(pictured_);
    ASSERT_FALSE(body.empty());
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    server.route("/radio", {HttpTestServer::Behaviour::CloseMidway, 200, "audio/mpeg", body, "", "", body.size()});
    ASSERT_TRUE(addSources(*app_, {server.url("/radio")}));
    app_->player()->playCurrent();
    ASSERT_TRUE(waitFor([&] { return app_->player()->isPlaying(); }, 10s));
    EXPECT_EQ(ctl({QStringLiteral("status")}), QStringLiteral("Playing"));
    EXPECT_EQ(property(QStringLiteral("CanSeek")).toBool(), false);
    EXPECT_EQ(property(QStringLiteral("CanPause")).toBool(), true);
    const QVariantMap metadata = qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata")));
    EXPECT_FALSE(metadata.contains(QStringLiteral("mpris:length")));
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:url")).toString(), QString::fromStdString(server.url("/radio")));
    const QDBusMessage reply = call(kPlayer, QStringLiteral("Seek"), {qlonglong(5'000'000)});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    EXPECT_LT(app_->player()->stream->position(), 3.0);
    EXPECT_TRUE(app_->player()->isPlaying());
    runWindow(1s);
    EXPECT_TRUE(recorder_.seeks.empty());
}

TEST_F(Mpris, SteadyPlaybackSendsNothingAndEachChangeIsSentOnce) {
    playFromStart({tracks_[0], tracks_[1]});
    // What the start changed, announced and received.
    app_->mprisService()->refresh();
    ASSERT_TRUE(waitFor([&] { return !recorder_.changes.empty(); }, 2s));
    runEvents(100ms);
    recorder_.changes.clear();
    recorder_.seeks.clear();

    // Five seconds of playback with the window's ticks: nothing changes
    // but the position, which is never sent.
    runWindow(5s);
    EXPECT_TRUE(app_->player()->isPlaying());
    EXPECT_TRUE(recorder_.changes.empty()) << describe(recorder_.changes);
    EXPECT_TRUE(recorder_.seeks.empty());

    // The window's pause button: the status, at once (no tick runs) and
    // once.
    app_->playerController()->playPause();
    ASSERT_TRUE(waitFor([&] { return !recorder_.changes.empty(); }, 5s));  // the timers are stopped
    runWindow(1500ms);
    ASSERT_EQ(recorder_.changes.size(), 1u);
    EXPECT_EQ(recorder_.changes[0].interface, kPlayer);
    EXPECT_EQ(recorder_.changes[0].changed.keys(), QStringList{QStringLiteral("PlaybackStatus")});
    EXPECT_EQ(recorder_.changes[0].changed.value(QStringLiteral("PlaybackStatus")).toString(),
              QStringLiteral("Paused"));

    // The window's seek slider while paused: one Seeked, no property.
    recorder_.changes.clear();
    app_->playerController()->statusSliderChange(21.0);
    ASSERT_TRUE(waitFor([&] { return !recorder_.seeks.empty(); }, 5s));
    runWindow(1500ms);
    EXPECT_TRUE(recorder_.changes.empty());
    ASSERT_EQ(recorder_.seeks.size(), 1u);
    EXPECT_NEAR(static_cast<double>(recorder_.seeks[0]), 21e6, 0.1e6);

    // The window's next button: the new track's metadata and the status.
    recorder_.seeks.clear();
    app_->playerController()->next();
    runWindow(1500ms);
    ASSERT_EQ(recorder_.changes.size(), 1u);
    const QVariantMap changed = recorder_.changes[0].changed;
    EXPECT_EQ(changed.value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
    EXPECT_EQ(qdbus_cast<QVariantMap>(changed.value(QStringLiteral("Metadata")))
                  .value(QStringLiteral("xesam:title"))
                  .toString(),
              QStringLiteral("Song 1"));
    EXPECT_FALSE(changed.contains(QStringLiteral("Position")));
    EXPECT_TRUE(recorder_.seeks.empty());
}

// A source that does not play is a track of its own all the same; the
// playlist cleared under a loaded track leaves that track as it was.
TEST_F(Mpris, SourcesThatDoNotPlayAreTracksAndClearingLeavesTheTrack) {
    const std::string first = scratchPath("broken one.mp3");
    const std::string second = scratchPath("broken two.mp3");
    ASSERT_TRUE(writeFile(first, "not audio"));
    ASSERT_TRUE(writeFile(second, "not audio either"));
    ASSERT_TRUE(addSources(*app_, {first, second}));
    app_->player()->playCurrent();
    // Known once its stream has tried to open it.
    ASSERT_TRUE(waitFor([&] { return app_->player()->stream->failure() != QMStreamFailure::None; }, 5s));
    EXPECT_EQ(ctl({QStringLiteral("metadata"), QStringLiteral("title")}), QStringLiteral("broken one"));
    EXPECT_EQ(ctl({QStringLiteral("status")}), QStringLiteral("Stopped"));
    EXPECT_EQ(property(QStringLiteral("CanPause")).toBool(), false);
    const QVariant firstId = qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata"))).value(QStringLiteral("mpris:trackid"));
    ctl({QStringLiteral("next")});
    EXPECT_EQ(ctl({QStringLiteral("metadata"), QStringLiteral("title")}), QStringLiteral("broken two"));
    const QVariantMap metadata = qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata")));
    EXPECT_NE(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
              firstId.value<QDBusObjectPath>().path());

    ASSERT_TRUE(waitFor([&] { return !recorder_.changes.empty(); }, 5s));
    runEvents(100ms);
    recorder_.changes.clear();
    app_->clearPlaylist();
    ASSERT_TRUE(addSources(*app_, {tracks_[0]}));
    runWindow(1200ms);
    EXPECT_TRUE(recorder_.changes.empty()) << describe(recorder_.changes);
    EXPECT_EQ(qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata"))), metadata);
}

TEST_F(Mpris, OpenUriAddsTheFileAndPlaysItWhenNothingPlays) {
    ASSERT_TRUE(addSources(*app_, {tracks_[0]}));
    ctl({QStringLiteral("open"), QUrl::fromLocalFile(QString::fromStdString(tracks_[2])).toString()});
    ASSERT_TRUE(settle(*app_));
    ASSERT_EQ(sourcesOf(*app_->player()->playlist), (std::vector<std::string>{tracks_[0], tracks_[2]}));
    EXPECT_EQ(app_->player()->playlist->currentIndex, 1);
    EXPECT_TRUE(app_->player()->isPlaying());
    // While it plays, another is only added.
    ctl({QStringLiteral("open"), QUrl::fromLocalFile(QString::fromStdString(tracks_[1])).toString()});
    ASSERT_TRUE(settle(*app_));
    EXPECT_EQ(sourcesOf(*app_->player()->playlist), (std::vector<std::string>{tracks_[0], tracks_[2], tracks_[1]}));
    EXPECT_EQ(app_->player()->playlist->currentIndex, 1);
}

TEST_F(Mpris, TheRootInterfaceNamesTheProgram) {
    auto root = [&](const QString& name) {
        const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {QStringLiteral("org.mpris.MediaPlayer2"), name});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    };
    EXPECT_EQ(root(QStringLiteral("Identity")).toString(), QStringLiteral("Halyard"));
    EXPECT_EQ(root(QStringLiteral("CanQuit")).toBool(), true);
    EXPECT_EQ(root(QStringLiteral("CanRaise")).toBool(), true);
    EXPECT_EQ(root(QStringLiteral("HasTrackList")).toBool(), false);
    EXPECT_TRUE(root(QStringLiteral("SupportedUriSchemes")).toStringList().contains(QStringLiteral("file")));
    // The desktop file the installation names after the desktop id, with
    // the same types.
    EXPECT_EQ(root(QStringLiteral("DesktopEntry")).toString(), QStringLiteral(HALYARD_DESKTOP_ID));
    const std::string desktopFile = readFile(HALYARD_DESKTOP_TEMPLATE);
    const std::size_t types = desktopFile.find("\nMimeType=");
    ASSERT_NE(types, std::string::npos);
    const std::size_t start = types + std::string("\nMimeType=").size();
    const QStringList listed = QString::fromStdString(desktopFile.substr(start, desktopFile.find('\n', start) - start))
                                   .split(u';', Qt::SkipEmptyParts);
    EXPECT_EQ(root(QStringLiteral("SupportedMimeTypes")).toStringList(), listed);
}

TEST(MprisWithoutBus, NothingIsPublishedAndNothingReported) {
    LogCapture log;
    auto app = launchWithoutTimers();
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus"));
    EXPECT_FALSE(none.isConnected());
    EXPECT_FALSE(app->publishOnSessionBus(none));
    EXPECT_EQ(app->mprisService(), nullptr);
    app->performSlowUpdate();
    app.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join(u'\n').toStdString();
}

}  // namespace

#include "mpris_test.moc"
