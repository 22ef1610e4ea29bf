// The player area over the real player into the null output (paced in real
// time): the second line's rhythm, the time texts, the error display, the
// play/pause state, the analyzer switch, the seek slider under the user's
// hand, and a window that draws nothing while paused.
#include "app/ZDPlayerController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/ZDAppDelegate.h"
#include "app/ZDImageButton.h"
#include "app/ZDImageView.h"
#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistModel.h"
#include "app/display_text.h"
#include "controls/CustomWindow.h"
#include "controls/LADSlider.h"
#include "player/QMPlayer.h"
#include "controls/ZDSpectrumAnalyzerView.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_test_server.h"
#include "tests/support/icy_body.h"
#include "app/ZDPlaylistEntryDelegate.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

// Polls without running Qt's events, so that no timer of the window fires
// while a test counts the ticks itself.
bool pollFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

QString imagePath(const SvgImage& image) {
    return image.path();
}

class PlayerArea : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        longTrack_ = scratchPath("long.mp3");
        ASSERT_TRUE(makeTaggedTone(longTrack_, 30.0, "Long Title", "Long Artist", "Long Album"));
        seventy_ = scratchPath("seventy.flac");
        ASSERT_TRUE(makeTaggedTone(seventy_, 70.0, "Seventy", "Septet", "Numbers", 0.0));
        noise_ = scratchPath("noise.flac");
        ASSERT_EQ(runProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "anoisesrc=d=20:c=pink:a=0.3:r=44100", "-ac", "2", noise_}),
                  0);
        second_ = scratchPath("second.ogg");
        ASSERT_TRUE(makeTaggedTone(second_, 30.0, "Second Title", "Second Artist", "Second Album", 880.0));
    }

    void SetUp() override {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        app_ = std::make_unique<ZDAppDelegate>();
        app_->applicationDidFinishLaunching();
    }
    void TearDown() override { app_.reset(); }

    ZDPlayerController& pc() { return *app_->playerController(); }
    const ZDPlayerController::Views& v() { return pc().views(); }
    QMPlayer& player() { return *app_->player(); }

    // Plays the sources from the command line and waits until the first is
    // heard; the song change is not taken yet.
    void playFromCommandLine(const std::vector<std::string>& sources) {
        app_->openCommandLine(sources);
        ASSERT_TRUE(settle(*app_));
        // Playing, and opened on its stream's thread.
        ASSERT_TRUE(pollFor([&] { return player().isPlaying() && !player().stream->opening(); }, 5s));
    }

    static std::string longTrack_;
    static std::string seventy_;
    static std::string second_;
    static std::string noise_;  // the analyzer's bars move with it
    std::unique_ptr<ZDAppDelegate> app_;
};
std::string PlayerArea::longTrack_;
std::string PlayerArea::seventy_;
std::string PlayerArea::second_;
std::string PlayerArea::noise_;

TEST_F(PlayerArea, BeforeTheFirstTrackTheVersionShowsAndTheUpdatesChangeNothing) {
    EXPECT_EQ(v().info2View->text(), QStringLiteral(HALYARD_VERSION));
    EXPECT_FALSE(QStringLiteral(HALYARD_VERSION).isEmpty());
    EXPECT_TRUE(v().timeView->isHidden());
    EXPECT_TRUE(v().lengthView->isHidden());
    EXPECT_TRUE(v().spectrumAnalyzerView->isHidden());
    EXPECT_EQ(imagePath(v().playPauseButton->image()), QStringLiteral(":/images/btn_img_play.svg"));
    EXPECT_TRUE(pc().renderSpectrumAnalyzer());
    for (int i = 0; i < 3; ++i) {
        app_->performSlowUpdate();
        app_->performFastUpdate();
    }
    EXPECT_EQ(pc().infoChangeTickCounter(), 0);
    EXPECT_EQ(v().info2View->text(), QStringLiteral(HALYARD_VERSION));
    EXPECT_FALSE(v().spectrumAnalyzerView->spectrumValues().has_value());
    EXPECT_FALSE(v().statusSlider->isEnabled());
}

TEST_F(PlayerArea, TheSecondLineShowsTheArtistForSevenAndAHalfSecondsThenAlbumAndArtistEveryFour) {
    playFromCommandLine({longTrack_});
    // Tick 0 takes the song change. The artist stays for 15 ticks (7.5 s):
    // the first turn at tick 7 shows the artist again; then the album for 8
    // ticks, the artist for 8, and so on.
    for (int tick = 0; tick < 40; ++tick) {
        app_->performSlowUpdate();
        const bool artist = tick < 15 || ((tick - 15) / 8) % 2 == 1;
        const QString expected = artist ? QStringLiteral("Long Artist") : QStringLiteral("Long Album");
        ASSERT_EQ(v().info2View->text(), expected) << "tick " << tick;
    }
    EXPECT_EQ(v().info1View->text(), QStringLiteral("Long Title"));
}

TEST_F(PlayerArea, APausedTrackKeepsItsSecondLine) {
    playFromCommandLine({longTrack_});
    app_->performSlowUpdate();
    pc().playPause();
    ASSERT_TRUE(
        pollFor([&] { return BASS_ChannelIsActive(player().stream->handle) == BASS_ACTIVE_PAUSED; }, 3s));
    const std::int32_t counter = pc().infoChangeTickCounter();
    for (int tick = 0; tick < 20; ++tick) app_->performSlowUpdate();
    EXPECT_EQ(pc().infoChangeTickCounter(), counter);
    EXPECT_EQ(v().info2View->text(), QStringLiteral("Long Artist"));
}

TEST_F(PlayerArea, TimeAndLengthFollowThePlayingTrack) {
    playFromCommandLine({seventy_});
    app_->performSlowUpdate();
    EXPECT_EQ(v().lengthView->text(), QStringLiteral("01:10"));
    EXPECT_TRUE(v().statusSlider->isEnabled());
    EXPECT_NEAR(v().statusSlider->maxValue(), 70.0, 0.1);
    EXPECT_FALSE(v().timeView->isHidden());

    // A click on the slider seeks at once.
    pc().statusSliderChange(61.0);
    ASSERT_TRUE(pollFor([&] { return player().stream->position() >= 61.0; }, 3s));
    app_->performSlowUpdate();
    EXPECT_EQ(v().timeView->text(), QStringLiteral("01:01"));
    EXPECT_GE(v().statusSlider->doubleValue(), 61.0);
    EXPECT_LT(v().statusSlider->doubleValue(), 63.0);
}

TEST_F(PlayerArea, TheSlowUpdateLeavesTheSeekSliderToTheUserWhoHoldsItAndTheReleaseSeeks) {
    playFromCommandLine({seventy_});
    app_->window()->show();
    app_->performSlowUpdate();
    LADSlider* slider = v().statusSlider;
    (void)render(*app_->window());  // the knob's place is known after a paint
    const QPointF knob = slider->cell()->knobImageRect().center();
    const QPointF target(slider->width() * 0.75, knob.y());

    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, slider->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(slider, &event);
    };
    send(QEvent::MouseButtonPress, knob, Qt::LeftButton);
    send(QEvent::MouseMove, target, Qt::LeftButton);
    ASSERT_TRUE(slider->isDragging());
    const double held = slider->doubleValue();
    ASSERT_GT(held, 40.0);
    EXPECT_EQ(v().timeView->text(), timeText(held));
    const double before = player().stream->position();
    EXPECT_LT(before, 5.0);  // nothing sought while dragging

    for (int tick = 0; tick < 3; ++tick) app_->performSlowUpdate();
    EXPECT_EQ(slider->doubleValue(), held);
    EXPECT_EQ(v().timeView->text(), timeText(held));

    send(QEvent::MouseButtonRelease, target, Qt::NoButton);
    EXPECT_FALSE(slider->isDragging());
    ASSERT_TRUE(pollFor([&] { return player().stream->position() >= held - 0.5; }, 3s));
    app_->performSlowUpdate();
    EXPECT_NEAR(slider->doubleValue(), held, 1.5);
}

TEST_F(PlayerArea, TextsThatAreNotValidUtf8GiveTheErrorDisplay) {
    const struct {
        const char* title;
        const char* artist;
    } cases[] = {{"Bad \xff title", "Fine Artist"}, {"Fine Title", "Caf\xe9 Latin-1"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(addSources(*app_, {longTrack_}));
        QMPlaylistEntry& entry = player().playlist->entryAt(player().playlist->count() - 1);
        entry.title = c.title;
        entry.artist = c.artist;
        player().playlist->select(player().playlist->count() - 1);
        player().playCurrent();
        // Opened (on its stream's thread): its length is known.
        ASSERT_TRUE(pollFor([&] { return player().isPlaying() && player().stream->length() > 0.0; }, 5s));
        LogCapture log;
        app_->performSlowUpdate();
        EXPECT_TRUE(log.contains(QStringLiteral("Faulty info for view"))) << c.title;
        EXPECT_EQ(v().info1View->text(), QStringLiteral("Error"));
        EXPECT_EQ(v().info2View->text(), QStringLiteral("Got faulty song info"));
        // What does not depend on the texts is shown all the same.
        EXPECT_EQ(v().lengthView->text(), QStringLiteral("00:30"));
        EXPECT_TRUE(v().playPauseButton->image().isNull());
    }
}

TEST_F(PlayerArea, PlayPauseShowsItsImageAndTheViewsOfAPlayingTrackAtOnce) {
    playFromCommandLine({longTrack_});
    app_->performSlowUpdate();
    EXPECT_TRUE(v().playPauseButton->image().isNull());
    EXPECT_EQ(imagePath(v().controlsBackground->image()),
              QStringLiteral(":/images/controls_background_with_separator.svg"));
    EXPECT_FALSE(v().spectrumAnalyzerView->isHidden());
    EXPECT_FALSE(v().lengthView->isHidden());
    EXPECT_FALSE(v().timeView->isHidden());

    QTest::mouseClick(v().playPauseButton, Qt::LeftButton);  // fading out for 300 ms
    EXPECT_EQ(imagePath(v().playPauseButton->image()), QStringLiteral(":/images/btn_img_play.svg"));
    EXPECT_EQ(imagePath(v().controlsBackground->image()), QStringLiteral(":/images/controls_background.svg"));
    EXPECT_TRUE(v().spectrumAnalyzerView->isHidden());
    // Paused, the time and the length stay (WhilePausedTheTime... below).
    EXPECT_FALSE(v().lengthView->isHidden());
    EXPECT_FALSE(v().timeView->isHidden());

    QTest::mouseClick(v().playPauseButton, Qt::LeftButton);
    EXPECT_TRUE(player().isPlaying());
    EXPECT_TRUE(v().playPauseButton->image().isNull());
    EXPECT_FALSE(v().timeView->isHidden());
}

TEST_F(PlayerArea, ThePlayButtonFollowsATrackThatStopsByItself) {
    const std::string shortTrack = scratchPath("short.wav");
    ASSERT_TRUE(makeTone(shortTrack, 0.4));
    playFromCommandLine({shortTrack});
    app_->performSlowUpdate();
    ASSERT_TRUE(v().playPauseButton->image().isNull());
    // A cleared playlist plays its last track to the end and stops there.
    app_->clearPlaylist();
    ASSERT_TRUE(pollFor([&] { return !player().isPlaying(); }, 5s));
    ASSERT_TRUE(
        waitFor([&] { return BASS_ChannelIsActive(player().stream->handle) != BASS_ACTIVE_PLAYING; }, 5s));
    app_->performSlowUpdate();
    EXPECT_EQ(imagePath(v().playPauseButton->image()), QStringLiteral(":/images/btn_img_play.svg"));
}

TEST_F(PlayerArea, TheAnalyzerSwitchStopsAndHidesTheBarsUntilItIsOnAgain) {
    playFromCommandLine({longTrack_, second_});
    app_->performSlowUpdate();
    ZDSpectrumAnalyzerView* view = v().spectrumAnalyzerView;
    ASSERT_TRUE(pollFor(
        [&] {
            app_->performFastUpdate();
            return view->spectrumValues().has_value() && view->spectrumValues()->size() == 8;
        },
        3s));

    app_->toggleSpectrumAnalyzer();
    EXPECT_FALSE(pc().renderSpectrumAnalyzer());
    EXPECT_TRUE(view->isHidden());
    const auto frozen = view->spectrumValues();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(60ms);
        app_->performFastUpdate();
    }
    EXPECT_EQ(view->spectrumValues(), frozen);

    // Switched off, it stays hidden through a change of track.
    pc().next();
    ASSERT_TRUE(pollFor([&] { return player().isPlaying(); }, 5s));
    app_->performSlowUpdate();
    EXPECT_EQ(v().info1View->text(), QStringLiteral("Second Title"));
    EXPECT_TRUE(view->isHidden());

    app_->toggleSpectrumAnalyzer();
    EXPECT_FALSE(view->isHidden());
    EXPECT_TRUE(pollFor(
        [&] {
            app_->performFastUpdate();
            return view->spectrumValues() != frozen;
        },
        3s));
}

TEST_F(PlayerArea, VolumeAndBalanceFromTheirSlidersReachTheNextStream) {
    v().volumeSlider->setFocus();
    QTest::keyClick(v().volumeSlider, Qt::Key_PageDown);  // 10 % of the range
    EXPECT_NEAR(player().volume, 0.4f, 1e-4);
    QTest::keyClick(v().balanceSlider, Qt::Key_Home);
    EXPECT_EQ(player().balance, -1.0f);
    playFromCommandLine({longTrack_});
    EXPECT_NEAR(player().volume, 0.4f, 1e-4);

    // Given a player, the sliders move to where it stands.
    player().volume = 0.25f;
    player().balance = 0.5f;
    pc().setPlayer(&player());
    EXPECT_NEAR(v().volumeSlider->doubleValue(), 0.25, 1e-6);
    EXPECT_NEAR(v().balanceSlider->doubleValue(), 0.5, 1e-6);
}

TEST_F(PlayerArea, AStreamWithoutALengthShowsDashesAndCannotBeSought) {
    const std::string body = readFile(longTrack_);
    ASSERT_FALSE(body.empty());
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    server.route("/radio",
                 {HttpTestServer::Behaviour::CloseMidway, 200, "audio/mpeg", body, "", "", body.size()});
    playFromCommandLine({server.url("/radio")});
    app_->performSlowUpdate();
    EXPECT_EQ(v().lengthView->text(), QStringLiteral("--:--"));
    EXPECT_FALSE(v().statusSlider->isEnabled());
    std::this_thread::sleep_for(600ms);
    app_->performSlowUpdate();
    EXPECT_EQ(v().lengthView->text(), QStringLiteral("--:--"));
    EXPECT_FALSE(v().statusSlider->isEnabled());
    EXPECT_NE(v().timeView->text(), QString());
}

// A plain file served over http carries its tags as on disk: once the
// address has connected, its title, artist and album replace the name of
// the address in the player area and in its row; an untagged one keeps the
// name.
TEST_F(PlayerArea, AnAddressOfATaggedFileShowsTheTitleArtistAndAlbumOfItsTags) {
    const std::string title = "Ünïcødé — 東京の夜";
    const std::string artist = "Björk Guðmundsdóttir";
    const std::string album = "Homogénic";
    const std::string tagged = scratchPath("tagged for http.mp3");
    ASSERT_TRUE(makeTaggedTone(tagged, 30.0, title, artist, album));
    const std::string untagged = scratchPath("untagged for http.mp3");
    ASSERT_TRUE(makeTone(untagged, 30.0));
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    server.route("/stream", {HttpTestServer::Behaviour::Serve, 200, "audio/mpeg", readFile(tagged), "", "", 0});
    server.route("/plain", {HttpTestServer::Behaviour::Serve, 200, "audio/mpeg", readFile(untagged), "", "", 0});
    app_->slowTimer().stop();  // ticked by hand

    playFromCommandLine({server.url("/stream"), server.url("/plain")});
    ASSERT_TRUE(pollFor(
        [&] {
            app_->performSlowUpdate();
            return v().info1View->text() == QString::fromStdString(title);
        },
        5s))
        << v().info1View->text().toStdString();
    EXPECT_EQ(v().info2View->text(), QString::fromStdString(artist));
    const QMPlaylistEntry& entry = player().playlist->entryAt(0);
    EXPECT_EQ(entry.title, title);
    EXPECT_EQ(entry.artist, artist);
    EXPECT_EQ(entry.album, album);
    EXPECT_EQ(entry.infoLine, artist + " - " + album);
    EXPECT_EQ(player().stream->album, album);
    QAbstractItemModel* rows = app_->playlistController()->model();
    EXPECT_EQ(rows->data(rows->index(0, 0)).toString(), QString::fromStdString(title));
    EXPECT_EQ(rows->data(rows->index(1, 0)).toString(), QStringLiteral("plain"));

    // Without tags: the address's name stays, once it plays (its tags would
    // have been read before its first sound).
    pc().next();
    ASSERT_TRUE(pollFor([&] { return player().isPlaying(); }, 5s));
    app_->performSlowUpdate();
    app_->performSlowUpdate();
    EXPECT_EQ(v().info1View->text(), QStringLiteral("plain"));
    EXPECT_EQ(player().playlist->entryAt(1).title, "plain");
    EXPECT_EQ(player().playlist->entryAt(0).title, title);
}

// A station's song now playing (ICY metadata, about a second apart at the
// stream's own rate) shows in the player area and its row as each song
// comes; the entry keeps its own title, which is what a saved playlist holds.
TEST_F(PlayerArea, AStationsSongNowPlayingShowsInThePlayerAreaAndItsRow) {
    const std::string tone = scratchPath("station.mp3");
    ASSERT_TRUE(makeTone(tone, 12.0));
    constexpr std::size_t kMetaint = 16000;  // a second of 128 kbit/s
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    HttpTestServer::Route r;
    r.body = icyBody(readFile(tone),
                     {icyBlock("StreamTitle='Band - First Song';"), std::string(1, '\0'),
                      icyBlock("StreamTitle='Solo Piece';")},
                     kMetaint);
    r.headers = "icy-name: Test Radio\r\nicy-metaint: " + std::to_string(kMetaint) + "\r\n";
    r.bytesPerSecond = 16000;
    server.route("/live", r);
    app_->slowTimer().stop();  // ticked by hand

    playFromCommandLine({server.url("/live")});
    const auto shows = [&](const char* title) {
        return pollFor(
            [&] {
                QCoreApplication::processEvents();  // the title sync's hand-over
                app_->performSlowUpdate();
                return v().info1View->text() == QString::fromUtf8(title);
            },
            10s);
    };
    ASSERT_TRUE(shows("First Song")) << v().info1View->text().toStdString();
    EXPECT_EQ(v().info2View->text(), QStringLiteral("Band"));
    const QMPlaylistEntry& entry = player().playlist->entryAt(0);
    PlaylistEntryCell cell = ZDPlaylistEntryDelegate::cellForEntry(entry, 0, false, SvgImage());
    EXPECT_EQ(cell.info1, QStringLiteral("First Song"));
    EXPECT_EQ(cell.info2, QStringLiteral("Band"));
    EXPECT_EQ(entry.title, "live");  // the entry's own, as saved
    EXPECT_EQ(entry.album, "Test Radio");

    // No " - ": all of it is the title, and the second line has no artist.
    ASSERT_TRUE(shows("Solo Piece")) << v().info1View->text().toStdString();
    cell = ZDPlaylistEntryDelegate::cellForEntry(entry, 0, false, SvgImage());
    EXPECT_EQ(cell.info1, QStringLiteral("Solo Piece"));
    EXPECT_EQ(entry.title, "live");
}

// A station whose connection closes: the second line says "Reconnecting"
// while it is connected again, the same entry's stream plays on from where
// it stood once the server answers again, and the line shows the artist
// again; a server that stays down is given up after [Network] ReconnectFor
// (2 s here) with its reason.
TEST_F(PlayerArea, AStationThatDropsSaysReconnectingUntilItPlaysAgainOrIsGivenUp) {
    app_.reset();
    QSettings().setValue(QStringLiteral("Network/ReconnectFor"), 2);
    app_ = std::make_unique<ZDAppDelegate>();
    app_->applicationDidFinishLaunching();
    const std::string tone = scratchPath("dropping station.mp3");
    ASSERT_TRUE(makeTone(tone, 4.0));
    const std::string body = readFile(tone);
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    HttpTestServer::Route station;
    station.behaviour = HttpTestServer::Behaviour::CloseMidway;
    station.body = body;
    station.closeAfter = body.size() / 4;  // a second of it, as it plays
    station.bytesPerSecond = body.size() / 4;
    station.headers = "icy-name: Dropping Radio\r\n";
    // The first request asks whether the address answers a station's list,
    // the second plays it; then the server is down (503).
    station.answers = 2;
    app_->slowTimer().stop();  // ticked by hand
    const auto lineSays = [&](const QString& text, std::chrono::milliseconds timeout) {
        return pollFor(
            [&] {
                QCoreApplication::processEvents();
                app_->performSlowUpdate();
                return v().info2View->text() == text;
            },
            timeout);
    };

    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "comes back" : "stays down");
        const std::string path = comesBack ? "/back" : "/down";
        server.route(path, station);
        playFromCommandLine({server.url(path)});
        app_->performSlowUpdate();  // the change of track
        const QString artist = v().info2View->text();
        const HSTREAM handle = player().stream->handle;
        const std::int64_t index = player().playlist->currentIndex;
        ASSERT_TRUE(lineSays(QStringLiteral("Reconnecting"), 5s)) << qPrintable(v().info2View->text());
        EXPECT_TRUE(player().stream->reconnecting());
        const double atDrop = player().stream->position();
        if (comesBack) {
            ASSERT_TRUE(pollFor([&] { return server.requests(path) > station.answers; }, 5s));  // one turned away
            HttpTestServer::Route again = station;
            again.closeAfter = body.size();
            again.answers = 0;
            server.route(path, again);
            ASSERT_TRUE(lineSays(artist, 5s)) << qPrintable(v().info2View->text());
            EXPECT_FALSE(player().stream->reconnecting());
            EXPECT_TRUE(pollFor([&] { return player().stream->position() > atDrop + 0.3; }, 5s));
            EXPECT_EQ(player().stream->handle, handle);  // the same stream, not started again
            EXPECT_EQ(player().playlist->currentIndex, index);
        } else {
            ASSERT_TRUE(lineSays(QStringLiteral("The server answered with an error"), 8s))
                << qPrintable(v().info2View->text());
            EXPECT_FALSE(player().isPlaying());
            for (int tick = 0; tick < 10; ++tick) app_->performSlowUpdate();  // it stays said
            EXPECT_EQ(v().info2View->text(), QStringLiteral("The server answered with an error"));
        }
        player().stop();
    }
    QSettings().remove(QStringLiteral("Network/ReconnectFor"));
}

TEST_F(PlayerArea, ASourceThatCannotBePlayedSaysWhyAndThePlayButtonShowsPlay) {
    const std::string garbage = scratchPath("not audio.mp3");
    ASSERT_TRUE(writeFile(garbage, std::string(4096, 'x')));
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    server.route("/gone", {HttpTestServer::Behaviour::Serve, 404, "text/html", "no", "", "", 0});
    server.route("/broken", {HttpTestServer::Behaviour::Serve, 500, "text/html", "oops", "", "", 0});
    server.route("/moved",
                 {HttpTestServer::Behaviour::Serve, 302, "text/html", "", "file:///etc/hostname", "", 0});
    server.route("/page", {HttpTestServer::Behaviour::Serve, 200, "text/html",
                           "<html>" + std::string(8000, 'p'), "", "", 0});
    server.route("/loop", {HttpTestServer::Behaviour::Serve, 302, "text/html", "", server.url("/loop"), "", 0});
    const struct {
        std::string source;
        const char* why;
    } cases[] = {
        {scratchPath("missing.flac"), "The file cannot be opened"},
        {"C:\\Music\\x.mp3", "The file cannot be opened"},  // a Windows list's drive path, kept as written
        {garbage, "No audio that can be played"},
        {"http://127.0.0.1:1/closed", "The server cannot be reached"},
        {server.url("/gone"), "The server has no such stream"},
        {server.url("/broken"), "The server answered with an error"},
        {server.url("/moved"), "Only http and https addresses play"},
        {server.url("/page"), "The server sent no audio"},
        {server.url("/loop"), "The server redirects in a loop"},
        {"MMS://127.0.0.1/live.wma", "This kind of address cannot be played"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_TRUE(addSources(*app_, {c.source}));
        app_->playlistController()->doubleClick(static_cast<int>(player().playlist->count() - 1));
        EXPECT_TRUE(pollFor(
            [&] {
                app_->performSlowUpdate();
                return v().info2View->text() == QString::fromUtf8(c.why);
            },
            8s))
            << qPrintable(v().info2View->text());
        EXPECT_FALSE(player().isPlaying());
        EXPECT_EQ(imagePath(v().playPauseButton->image()), QStringLiteral(":/images/btn_img_play.svg"));
        for (int tick = 0; tick < 10; ++tick) app_->performSlowUpdate();  // it stays said
        EXPECT_EQ(v().info2View->text(), QString::fromUtf8(c.why));
    }
}

// Records the paint events of every widget of a window, with the area each
// one painted in the window's coordinates.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* window) : window_(window) {
        window->installEventFilter(this);
        for (QWidget* child : window->findChildren<QWidget*>()) child->installEventFilter(this);
    }
    int paints = 0;
    QStringList painted;
    QRegion area;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(watched);
            const QRect rect = static_cast<QPaintEvent*>(event)->rect();
            ++paints;
            painted.push_back(widget->objectName());
            area += rect.translated(widget->mapTo(window_, QPoint(0, 0)));
        }
        return false;
    }

private:
    QWidget* window_;
};

QRect inWindow(QWidget* widget) {
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

TEST_F(PlayerArea, WhilePausedTheWindowDrawsNothingAndWhilePlayingOnlyWhatMoves) {
    app_->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
    playFromCommandLine({noise_});
    runEvents(1200ms);  // the timers show the track

    {
        // Playing: the analyzer, the time and the seek slider (with what is
        // behind them, as none of them is opaque), nothing else.
        PaintCounter counter(app_->window());
        runEvents(1100ms);
        const QRect moving =
            inWindow(v().spectrumAnalyzerView) | inWindow(v().timeView) | inWindow(v().statusSlider);
        EXPECT_TRUE((counter.area - moving).isEmpty()) << qPrintable(counter.painted.join(QLatin1Char(' ')));
        EXPECT_TRUE(counter.area.intersects(inWindow(v().spectrumAnalyzerView)));
        const QStringList allowed{"MainWindow",   "background", "controlsBackground",
                                  "statusSlider", "timeView",   "spectrumAnalyzerView"};
        for (const QString& name : counter.painted) EXPECT_TRUE(allowed.contains(name)) << qPrintable(name);
    }

    pc().playPause();
    runEvents(1300ms);  // the fade, and two ticks after it that show where it stopped
    PaintCounter counter(app_->window());
    runEvents(1500ms);
    EXPECT_EQ(counter.paints, 0) << qPrintable(counter.painted.join(QLatin1Char(' ')));
}

// Pixels of the player area's grey text (time and length) in `area`.
int greyTextPixels(const QImage& image, const QRect& area) {
    const QColor grey(0x8f, 0xa3, 0xb8);
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - grey.red()) < 40 && std::abs(c.green() - grey.green()) < 40 &&
                std::abs(c.blue() - grey.blue()) < 40)
                ++count;
        }
    return count;
}

// Paused, the window still says where the track stands: the elapsed time
// and the length are drawn, and the seek slider's knob stays where the
// sound stopped, tick after tick.
TEST_F(PlayerArea, WhilePausedTheTimeTheLengthAndTheKnobStayWhereTheTrackStopped) {
    app_->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
    playFromCommandLine({longTrack_});
    app_->performSlowUpdate();
    player().seek(12.0);
    ASSERT_TRUE(pollFor([&] { return player().stream->position() >= 12.3; }, 5s));
    pc().playPause();
    ASSERT_TRUE(
        pollFor([&] { return BASS_ChannelIsActive(player().stream->handle) == BASS_ACTIVE_PAUSED; }, 3s));
    for (int tick = 0; tick < 3; ++tick) app_->performSlowUpdate();
    const double at = player().stream->position();
    ASSERT_GE(at, 12.0);
    EXPECT_FALSE(v().timeView->isHidden());
    EXPECT_FALSE(v().lengthView->isHidden());
    EXPECT_EQ(v().timeView->text(), timeText(at));
    EXPECT_EQ(v().lengthView->text(), QStringLiteral("00:30"));
    EXPECT_NEAR(v().statusSlider->doubleValue(), at, 0.05);
    EXPECT_GT(v().statusSlider->doubleValue(), 10.0);

    // Drawn: the grey digits in both places; hidden, there are none there,
    // so the count tells the two apart.
    const QImage paused = render(*app_->window());
    EXPECT_GT(greyTextPixels(paused, inWindow(v().timeView)), 10);
    EXPECT_GT(greyTextPixels(paused, inWindow(v().lengthView)), 10);
    v().timeView->hide();
    v().lengthView->hide();
    const QImage hidden = render(*app_->window());
    EXPECT_EQ(greyTextPixels(hidden, inWindow(v().timeView)), 0);
    EXPECT_EQ(greyTextPixels(hidden, inWindow(v().lengthView)), 0);
    pc().updatePlayPauseButtonState();
    EXPECT_FALSE(v().timeView->isHidden());

    // Playing again, from where it stopped.
    pc().playPause();
    ASSERT_TRUE(pollFor([&] { return player().isPlaying(); }, 3s));
    EXPECT_GE(player().stream->position(), at - 0.05);
    EXPECT_LT(player().stream->position(), at + 1.0);
}

// The fast update paints the bars it changed before it returns, within the
// timer's own turn of the event loop, rather than asking for a paint that
// costs the loop another wake-up twenty times a second.
TEST_F(PlayerArea, TheFastUpdatePaintsTheBarsItChangedAtOnce) {
    app_->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
    playFromCommandLine({noise_});
    runEvents(1200ms);  // the timers show the track
    ASSERT_FALSE(v().spectrumAnalyzerView->isHidden());
    bool changed = false;
    for (int attempt = 0; attempt < 20 && !changed; ++attempt) {
        runEvents(60ms);  // the music moves on
        const auto before = v().spectrumAnalyzerView->spectrumValues();
        PaintCounter counter(app_->window());
        pc().updatePlayerViewFast();
        changed = v().spectrumAnalyzerView->spectrumValues() != before;
        if (changed) EXPECT_TRUE(counter.painted.contains(QStringLiteral("spectrumAnalyzerView")));
        else EXPECT_EQ(counter.paints, 0);
    }
    EXPECT_TRUE(changed) << "the bars never moved";
}

}  // namespace
