// The desktop notification at each change of track, against the private
// session bus of the test command (DBUS_SESSION_BUS_ADDRESS) and a
// notification server of the test's own on a second connection to it.
#include "app/ZDDesktopNotifier.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QSettings>
#include <memory>

#include "app/ZDAppDelegate.h"
#include "app/ZDPlaylistController.h"
#include "player/QMPlayer.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

}  // namespace

// Records what this process asks it to show (other tests on the same bus
// may be playing too: what they send is left out).
class NotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString app;
        uint replaces;
        QString icon;
        QString summary;
        QString body;
        QString desktopEntry;
    };
    QStringList capabilities{QStringLiteral("body")};
    std::vector<Shown> shown;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int) {
        if (message().service() != QDBusConnection::sessionBus().baseService()) return 1;
        shown.push_back({app, replaces, icon, summary, body, hints.value(QStringLiteral("desktop-entry")).toString()});
        return static_cast<uint>(100 + shown.size());
    }
    void CloseNotification(uint) {}
};

namespace {

class Notifications : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "no session bus: run the tests under scripts/with-test-services.sh";
        for (int i = 0; i < 3; ++i) {
            tracks_.push_back(scratchPath("note" + std::to_string(i) + ".ogg"));
            ASSERT_TRUE(makeTaggedTone(tracks_.back(), 5.0, "Song " + std::to_string(i),
                                       i == 2 ? "Rock & Roll <live>" : "Band " + std::to_string(i), "LP"));
        }
    }

    void SetUp() override {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        QSettings().clear();
        app_ = launchWithoutTimers();
    }
    void TearDown() override {
        app_.reset();
        stopServer();
    }

    void startServer(QStringList capabilities) {
        server_.capabilities = std::move(capabilities);
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QDBusConnection::SessionBus, QStringLiteral("notification-server")));
        ASSERT_TRUE(bus_->isConnected());
        ASSERT_TRUE(bus_->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server_,
                                         QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus_->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void stopServer() {
        if (!bus_) return;
        bus_->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus_->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        bus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }

    // Plays row `row` and lets the change of track reach the window.
    void play(int row) {
        app_->playlistController()->doubleClick(row);
        app_->performSlowUpdate();
    }
    bool waitForShown(std::size_t count) {
        return waitFor([&] { return server_.shown.size() >= count; }, 5s);
    }

    static std::vector<std::string> tracks_;
    NotificationServer server_;
    std::unique_ptr<QDBusConnection> bus_;
    std::unique_ptr<ZDAppDelegate> app_;
};
std::vector<std::string> Notifications::tracks_;

TEST_F(Notifications, EachChangeOfTrackShowsTitleAndArtistReplacingTheOneBefore) {
    startServer({QStringLiteral("body")});
    ASSERT_TRUE(addSources(*app_, tracks_));
    play(0);
    ASSERT_TRUE(waitForShown(1));
    play(1);
    ASSERT_TRUE(waitForShown(2));
    runEvents(100ms);
    ASSERT_EQ(server_.shown.size(), 2u);
    EXPECT_EQ(server_.shown[0].app, QStringLiteral("Halyard"));
    // The names the installed desktop file and icon carry.
    EXPECT_EQ(server_.shown[0].icon, QStringLiteral("io.github.halyard.Halyard"));
    EXPECT_EQ(server_.shown[0].desktopEntry, QStringLiteral("io.github.halyard.Halyard"));
    EXPECT_EQ(server_.shown[0].summary, QStringLiteral("Song 0"));
    EXPECT_EQ(server_.shown[0].body, QStringLiteral("Band 0"));
    EXPECT_EQ(server_.shown[0].replaces, 0u);
    EXPECT_EQ(server_.shown[1].summary, QStringLiteral("Song 1"));
    EXPECT_EQ(server_.shown[1].replaces, 101u);
}

TEST_F(Notifications, ATrackWithTextsThatAreNotValidUtf8OrThatCannotPlayShowsNone) {
    startServer({QStringLiteral("body")});
    ASSERT_TRUE(addSources(*app_, tracks_));
    ASSERT_TRUE(addSources(*app_, {scratchPath("no such file.mp3")}));
    app_->player()->playlist->entryAt(0).title = "Broken \xc3";
    play(0);
    play(3);
    play(1);  // the next valid one shows that nothing came before it
    ASSERT_TRUE(waitForShown(1));
    runEvents(100ms);
    ASSERT_EQ(server_.shown.size(), 1u);
    EXPECT_EQ(server_.shown[0].summary, QStringLiteral("Song 1"));
}

TEST_F(Notifications, ABodyIsEscapedForAServerThatReadsMarkup) {
    const struct {
        QStringList capabilities;
        QString body;
    } cases[] = {
        {{QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral("Rock &amp; Roll &lt;live&gt;")},
        {{QStringLiteral("body")}, QStringLiteral("Rock & Roll <live>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.capabilities.join(' ')));
        app_.reset();
        stopServer();
        server_.shown.clear();
        SetUp();
        startServer(c.capabilities);
        ASSERT_TRUE(addSources(*app_, tracks_));
        play(2);
        ASSERT_TRUE(waitForShown(1));
        EXPECT_EQ(server_.shown[0].body, c.body);
    }
}

TEST_F(Notifications, WithoutANotificationServerNothingIsShownAndNothingIsReported) {
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.Notifications")));
    LogCapture log;
    ASSERT_TRUE(addSources(*app_, tracks_));
    play(0);
    runEvents(300ms);
    EXPECT_TRUE(log.messages().isEmpty()) << qPrintable(log.messages().join('\n'));
    // A server that appears later is used from then on.
    startServer({QStringLiteral("body")});
    play(1);
    ASSERT_TRUE(waitForShown(1));
    EXPECT_EQ(server_.shown[0].summary, QStringLiteral("Song 1"));
}

}  // namespace

#include "notification_test.moc"
