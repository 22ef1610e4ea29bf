// The window's timers while nothing plays: paused in a track, or stopped at
// the end of the last one, the main thread gets no timer event at all; and
// each way the player can be told to go on (the play key, MPRIS Play on the
// session bus, a second start's command, files handed over by a second
// start, files dropped) starts the ticks again, which show it: the seek
// slider moves on, the new rows arrive. Controllers offscreen over the real
// player and the null output, paced in real time, with the timers running
// as at launch; the bus is a session bus of the test's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDMprisService.h"
#include "app/ZDPlayerController.h"
#include "app/ZDPlaylistModel.h"
#include "app/ZDPlaylistController.h"
#include "app/remote_commands.h"
#include "controls/CustomWindow.h"
#include "controls/LADSlider.h"
#include "player/QMPlayer.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/private_session_bus.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

// Counts the timer events of the main thread's objects (every QTimer and
// startTimer of the application, ours and Qt's) while it exists.
class TimerEventCounter : public QObject {
public:
    TimerEventCounter() { QCoreApplication::instance()->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            ++count;
            last = watched->metaObject()->className();
            if (!watched->objectName().isEmpty()) last += " " + watched->objectName().toStdString();
            if (const auto* timer = qobject_cast<const QTimer*>(watched)) {
                last += " of " + std::to_string(timer->interval()) + " ms";
                if (timer->parent() != nullptr) last += std::string(" in ") + timer->parent()->metaObject()->className();
            }
        }
        return false;
    }
    int count = 0;
    std::string last;  // the receiver of the last one, for the message
};

enum class Idle { Paused, AtTheEnd };
enum class WayBack { PlayKey, MprisPlay, RemotePlay, RemoteOpen, Drop };

struct Case {
    const char* name;
    Idle idle;
    WayBack way;
};

class IdleTicks : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        bus_ = new PrivateSessionBus;
        ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
        for (int i = 0; i < 2; ++i) {
            tracks_.push_back(scratchPath("idle-ticks" + std::to_string(i) + ".ogg"));
            ASSERT_TRUE(makeTaggedTone(tracks_.back(), 30.0, "Long " + std::to_string(i), "Band", "LP"));
        }
        shortTrack_ = scratchPath("idle-ticks-short.ogg");
        ASSERT_TRUE(makeTaggedTone(shortTrack_, 1.0, "Short", "Band", "LP", 660.0));
    }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }

    void SetUp() override {
        app_ = launchShowing({});
        ASSERT_NE(app_, nullptr);
        window_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(bus_->address()), QStringLiteral("idle-ticks-window")));
        ASSERT_TRUE(window_->isConnected());
        ASSERT_TRUE(app_->publishOnSessionBus(*window_));
    }
    void TearDown() override {
        app_.reset();
        window_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("idle-ticks-window"));
    }

    LADSlider* seekSlider() const { return app_->playerController()->views().statusSlider; }
    int rows() const { return app_->playlistController()->model()->rowCount(); }

    // Paused 0.4 s into a long track, or at the end of a short one with
    // repeat off (the end's work done: the first entry made ready at its
    // start); then the slow timer has stopped by itself.
    void becomeIdle(Idle idle) {
        const std::string& track = idle == Idle::Paused ? tracks_[0] : shortTrack_;
        if (idle == Idle::AtTheEnd) app_->playerController()->setRepeatMode(QMRepeatMode::Off);
        ASSERT_TRUE(addSources(*app_, {track}));
        app_->playlistController()->doubleClick(0);
        ASSERT_TRUE(waitFor([&] { return seekSlider()->doubleValue() > 0.4; }, 5s))
            << "the seek slider did not follow the track";
        if (idle == Idle::Paused) app_->playerController()->pause();
        const auto settled = [&] {
            if (app_->slowTimer().isActive() || app_->fastTimer().isActive()) return false;
            return idle == Idle::Paused || (app_->player()->stream && app_->player()->stream->cued());
        };
        ASSERT_TRUE(waitFor(settled, 5s)) << "the ticks go on while nothing plays";
        // What the change of track set going elsewhere (the cover art read
        // on its thread, the notification's answer) arrives, and wakes one
        // tick more at most.
        runEvents(1000ms);
        ASSERT_TRUE(waitFor(settled, 5s)) << "the ticks go on while nothing plays";
        ASSERT_FALSE(app_->player()->isPlaying());
    }

    // A call of the Player interface from a client's connection, answered
    // by the window from this thread.
    void mprisCall(const char* method) {
        QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(bus_->address()),
                                                               QStringLiteral("idle-ticks-client"));
        QDBusMessage message =
            QDBusMessage::createMethodCall(QString::fromLatin1(ZDMprisService::kServiceName),
                                           QString::fromLatin1(ZDMprisService::kObjectPath),
                                           QString::fromLatin1(ZDMprisService::kPlayerInterface),
                                           QString::fromLatin1(method));
        QDBusPendingCall pending = client.asyncCall(message);
        EXPECT_TRUE(waitFor([&] { return pending.isFinished(); }, 10s));
        EXPECT_EQ(pending.reply().type(), QDBusMessage::ReplyMessage) << pending.reply().errorMessage().toStdString();
        QDBusConnection::disconnectFromBus(QStringLiteral("idle-ticks-client"));
    }
    // What a second start of halyard does, on a thread of its own (its
    // calls block until the window, on this thread, has answered).
    void asSecondStart(const std::function<bool(const QDBusConnection&)>& send) {
        std::atomic<int> result{-1};
        const std::string address = bus_->address();
        std::thread second([&] {
            const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address),
                                                                      QStringLiteral("idle-ticks-second"));
            result = send(bus) ? 1 : 0;
            QDBusConnection::disconnectFromBus(QStringLiteral("idle-ticks-second"));
        });
        waitFor([&] { return result != -1; }, 10s);
        second.join();
        EXPECT_EQ(result, 1) << "the window did not take the second start's call";
    }

    void comeBack(WayBack way, const std::string& file) {
        switch (way) {
            case WayBack::PlayKey:
                QTest::keyClick(app_->window(), Qt::Key_Space);
                break;
            case WayBack::MprisPlay:
                mprisCall("Play");
                break;
            case WayBack::RemotePlay:
                asSecondStart([](const QDBusConnection& bus) { return remote::sendPlayerCommand(bus, "Play") == 0; });
                break;
            case WayBack::RemoteOpen:
                asSecondStart([&](const QDBusConnection& bus) { return remote::openInWindow(bus, {file}); });
                break;
            case WayBack::Drop:
                app_->addDroppedSources({file});
                break;
        }
    }

    static PrivateSessionBus* bus_;
    static std::vector<std::string> tracks_;
    static std::string shortTrack_;
    std::unique_ptr<ZDAppDelegate> app_;
    std::unique_ptr<QDBusConnection> window_;
};
PrivateSessionBus* IdleTicks::bus_ = nullptr;
std::vector<std::string> IdleTicks::tracks_;
std::string IdleTicks::shortTrack_;

TEST_P(IdleTicks, NoTimerWakesTheIdleWindowAndEachWayBackStartsTheTicks) {
    const Case& c = GetParam();
    becomeIdle(c.idle);
    if (HasFatalFailure()) return;
    const double idleAt = seekSlider()->doubleValue();
    const QString idleTime = app_->playerController()->views().timeView->text();

    {
        TimerEventCounter timers;
        runEvents(1500ms);
        EXPECT_EQ(timers.count, 0) << "last woken: " << timers.last;
    }
    // Nothing moved meanwhile: what the window showed when it went to sleep.
    EXPECT_EQ(seekSlider()->doubleValue(), idleAt);
    EXPECT_EQ(app_->playerController()->views().timeView->text(), idleTime);

    const int rowsBefore = rows();
    comeBack(c.way, tracks_[1]);
    if (c.way == WayBack::Drop) {
        // Files dropped while a track is loaded are appended: their arrival
        // wakes the ticks, and as playback stays as it was, they stop again.
        EXPECT_TRUE(waitFor([&] { return rows() == rowsBefore + 1; }, 10s));
        EXPECT_TRUE(app_->slowTimer().isActive()) << "the rows' arrival did not wake the ticks";
        EXPECT_TRUE(waitFor([&] { return !app_->slowTimer().isActive(); }, 5s));
        EXPECT_FALSE(app_->player()->isPlaying());
        return;
    }
    EXPECT_TRUE(app_->slowTimer().isActive()) << "the way back did not wake the ticks";
    // Playing again, and the ticks show it: the seek slider moves on from
    // where the track was, or from the start of the track started anew.
    EXPECT_TRUE(waitFor([&] { return app_->player()->isPlaying(); }, 5s));
    const double from = seekSlider()->doubleValue();
    EXPECT_TRUE(waitFor([&] { return seekSlider()->doubleValue() > from + 0.4; }, 5s))
        << "the seek slider stayed at " << seekSlider()->doubleValue();
    EXPECT_TRUE(app_->slowTimer().isActive());
    EXPECT_TRUE(app_->fastTimer().isActive());  // the analyzer is on
    if (c.way == WayBack::RemoteOpen) {
        EXPECT_EQ(rows(), rowsBefore + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, IdleTicks,
                         ::testing::Values(Case{"PausedThenPlayKey", Idle::Paused, WayBack::PlayKey},
                                           Case{"PausedThenMprisPlay", Idle::Paused, WayBack::MprisPlay},
                                           Case{"PausedThenRemotePlay", Idle::Paused, WayBack::RemotePlay},
                                           Case{"PausedThenRemoteOpen", Idle::Paused, WayBack::RemoteOpen},
                                           Case{"PausedThenDrop", Idle::Paused, WayBack::Drop},
                                           Case{"EndedThenPlayKey", Idle::AtTheEnd, WayBack::PlayKey},
                                           Case{"EndedThenMprisPlay", Idle::AtTheEnd, WayBack::MprisPlay},
                                           Case{"EndedThenRemoteOpen", Idle::AtTheEnd, WayBack::RemoteOpen},
                                           Case{"EndedThenDrop", Idle::AtTheEnd, WayBack::Drop}),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
