// A station of a real Icecast 2 server on loopback (fed by ffmpeg), its song
// changed through the server's admin interface as a station's playout
// changes it: the new song shows in the player area, the playlist row and
// the MPRIS metadata (playerctl, a real MPRIS client, on a session bus of
// this test's own), in UTF-8 and in Latin-1 as the server writes them.
// Controllers offscreen over the real player and the null output, with the
// window's own timers running.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/ZDAppDelegate.h"
#include "app/ZDPlayerController.h"
#include "app/ZDPlaylistEntryDelegate.h"
#include "controls/SvgImage.h"
#include "player/QMPlayer.h"
#include "tests/app/app_test_support.h"
#include "tests/support/icecast_server.h"
#include "tests/support/private_session_bus.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StationTitle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        IcecastServer::Options options;
        options.mounts = {{"/utf8.mp3", "UTF-8", "Loopback FM"}, {"/latin1.mp3", "", "Radio Latin"}};
        icecast_ = new IcecastServer(options);
        ASSERT_TRUE(icecast_->ready()) << icecast_->reason();
        bus_ = new PrivateSessionBus;
        ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
    }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
        delete icecast_;
        icecast_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(icecast_, nullptr);
        ASSERT_TRUE(icecast_->ready()) << icecast_->reason();
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        app_ = std::make_unique<ZDAppDelegate>();
        app_->applicationDidFinishLaunching();
        connection_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), QStringLiteral("station-window")));
        ASSERT_TRUE(connection_->isConnected());
        ASSERT_TRUE(app_->publishOnSessionBus(*connection_));
    }
    void TearDown() override {
        app_.reset();
        connection_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("station-window"));
    }

    const ZDPlayerController::Views& v() { return app_->playerController()->views(); }
    QMPlayer& player() { return *app_->player(); }
    const QMPlaylistEntry& current() { return player().playlist->entryAt(player().playlist->currentIndex); }

    // Plays `mount` alone and waits until its sound plays.
    void playStation(const std::string& mount) {
        app_->openCommandLine({icecast_->url(mount)});
        ASSERT_TRUE(waitFor(
            [&] {
                return player().isPlaying() && player().playlist->count() > 0 &&
                       current().source == icecast_->url(mount);
            },
            15s));
    }

    // playerctl's answer (its standard output, trimmed), while this
    // process's events run so that the service can answer it.
    static std::optional<QString> playerctl(const QStringList& arguments) {
        return halyard::test::playerctl(bus_->address(), arguments);
    }

    static IcecastServer* icecast_;
    static PrivateSessionBus* bus_;
    std::unique_ptr<ZDAppDelegate> app_;
    std::unique_ptr<QDBusConnection> connection_;
};
IcecastServer* StationTitle::icecast_ = nullptr;
PrivateSessionBus* StationTitle::bus_ = nullptr;

TEST_F(StationTitle, TheSongTheStationPushesShowsInThePlayerAreaTheRowAndMpris) {
    struct Case {
        const char* what;
        std::string mount;
        std::string song;          // sent as UTF-8 (charset=UTF-8)
        std::string onTheWire;     // the StreamTitle's bytes as the server sends them
        const char* title;         // shown
        const char* artist;
    };
    const Case cases[] = {
        {"UTF-8 beyond Latin-1", "/utf8.mp3", "Zoë Ångström - Café Ölmühle — 東京", "Zoë Ångström - Café Ölmühle — 東京",
         "Café Ölmühle — 東京", "Zoë Ångström"},
        {"the next song of the same station", "/utf8.mp3", "Second Band - Second Song - Live",
         "Second Band - Second Song - Live", "Second Song - Live", "Second Band"},
        {"Latin-1, as the server converts it", "/latin1.mp3", "Björk - Jóga", "Bj\xF6rk - J\xF3ga", "Jóga",
         "Björk"},
    };
    std::string playing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (playing != c.mount) {
            playStation(c.mount);
            if (HasFatalFailure()) return;
            playing = c.mount;
            // The station's name (icy-name) stands where the album stands.
            const std::string station = playing == "/utf8.mp3" ? "Loopback FM" : "Radio Latin";
            EXPECT_TRUE(waitFor([&] { return player().stream->album == station; }, 10s)) << player().stream->album;
        }
        ASSERT_NE(v().info1View->text(), QString::fromUtf8(c.title));
        const auto pushed = Clock::now();
        ASSERT_TRUE(icecast_->updateSong(c.song, "UTF-8", c.mount));
        const bool shown = waitFor([&] { return v().info1View->text() == QString::fromUtf8(c.title); }, 15s);
        const double latency = std::chrono::duration<double>(Clock::now() - pushed).count();
        ASSERT_TRUE(shown) << v().info1View->text().toStdString();
        std::printf("%s: update to the player area %.0f ms\n", c.what, latency * 1000.0);
        // The server sends what the case says (a title that passes as
        // UTF-8 here was not Latin-1 there).
        const std::vector<std::string> heard = icecast_->streamTitlesHeard(c.onTheWire, c.mount);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), c.onTheWire);

        // A change of song shows as a change of track: the artist first.
        EXPECT_EQ(v().info2View->text(), QString::fromUtf8(c.artist));
        const QMPlaylistEntry& entry = current();
        const PlaylistEntryCell cell = ZDPlaylistEntryDelegate::cellForEntry(entry, 0, false, SvgImage());
        EXPECT_EQ(cell.info1, QString::fromUtf8(c.title));
        EXPECT_EQ(cell.info2, QString::fromUtf8(c.artist));
        EXPECT_NE(entry.title, std::string(c.title));  // the entry's own, as a saved playlist holds it

        EXPECT_TRUE(waitFor(
            [&] { return playerctl({QStringLiteral("metadata"), QStringLiteral("title")}) == QString::fromUtf8(c.title); },
            10s))
            << playerctl({QStringLiteral("metadata"), QStringLiteral("title")}).value_or(QStringLiteral("(failed)")).toStdString();
        EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("artist")}).value_or(QStringLiteral("(failed)")),
                  QString::fromUtf8(c.artist));
    }
}

// The song shows once its hand-over has run on the main thread, without
// waiting for the window's slow tick.
TEST_F(StationTitle, TheSongShowsAtItsHandOverWithoutASlowTick) {
    playStation("/utf8.mp3");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(icecast_->updateSong("Warm Up - First"));
    ASSERT_TRUE(waitFor([&] { return v().info1View->text() == QStringLiteral("First"); }, 15s))
        << v().info1View->text().toStdString();
    app_->slowTimer().stop();
    ASSERT_TRUE(icecast_->updateSong("No Tick - Needed"));
    EXPECT_TRUE(waitFor([&] { return v().info1View->text() == QStringLiteral("Needed"); }, 15s))
        << v().info1View->text().toStdString();
    EXPECT_EQ(v().info2View->text(), QStringLiteral("No Tick"));
    // The change restarted the second line's rhythm, and no tick has
    // counted since.
    EXPECT_EQ(app_->playerController()->infoChangeTickCounter(), 0);
}

}  // namespace
