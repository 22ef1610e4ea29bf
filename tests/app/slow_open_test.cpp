// A track whose file opens late, in the window over the real player and the
// null output (paced in real time): the file lies on a FUSE mount whose
// open of it waits 3 s in the kernel, as on a stalled network mount or a
// disk that spins up. While it waits the main thread answers: a timer on it
// fires every 20 ms with no gap over 100 ms, a key press reaches the
// playlist, the analyzer keeps the bars of the track before. Then the track
// plays. The same for a track whose 50 MB picture the cover art page reads
// through that mount.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDCoverArtController.h"
#include "app/ZDPlayerController.h"
#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistView.h"
#include "player/QMPlayer.h"
#include "controls/ZDSpectrumAnalyzerView.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/stalling_mount.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

constexpr auto kStall = 3s;

// `path`, a tagged tone, with `pictureBytes` of picture in its ID3v2 tag (a
// small PNG and what follows its end); false when it could not be made.
bool toneWithPicture(const std::string& path, const std::string& title, int pictureBytes) {
    if (!makeTaggedTone(path, 10.0, title, "Artist", "Album")) return false;
    if (pictureBytes == 0) return true;
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(qRgb(200, 30, 40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return false;
    png.append(QByteArray(pictureBytes - static_cast<int>(png.size()), '\x5a'));
    return addFrontCover(path, png);
}

class SlowOpen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        source_ = scratchPath("slow-open");
        std::filesystem::create_directories(source_);
        ASSERT_TRUE(toneWithPicture(source_ + "/before.mp3", "Before", 0));
        ASSERT_TRUE(toneWithPicture(source_ + "/slow.mp3", "Slow", 0));
        ASSERT_TRUE(toneWithPicture(source_ + "/painted.mp3", "Painted", 50 << 20));
        ASSERT_TRUE(toneWithPicture(source_ + "/after.mp3", "After", 0));
    }
    void TearDown() override { app_.reset(); }

    static std::string source_;
    std::unique_ptr<ZDAppDelegate> app_;
};
std::string SlowOpen::source_;

TEST_F(SlowOpen, WhileATracksFileOpensLateTheWindowAnswersThenItPlays) {
    StallingMount mount(source_);
    if (!mount.mounted()) GTEST_SKIP() << "no stalling mount here: " << mount.reason();
    const struct {
        const char* what;
        const char* name;
        bool picture;  // the cover art page reads 50 MB of it as well
    } cases[] = {{"a file that opens late", "slow.mp3", false},
                 {"a file with a 50 MB picture that opens late", "painted.mp3", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app_ = launchShowing({mount.path("before.mp3"), mount.path(c.name), mount.path("after.mp3")});
        ASSERT_TRUE(app_);
        QMPlayer& player = *app_->player();
        ZDPlaylistView& table = *app_->playlistController()->playlistView();
        ZDSpectrumAnalyzerView& analyzer = *app_->playerController()->views().spectrumAnalyzerView;
        ZDCoverArtController& art = *app_->coverArtController();

        // The track before plays, its bars up.
        app_->playlistController()->doubleClick(0);
        ASSERT_TRUE(waitFor([&] { return player.isPlaying() && player.stream->position() > 1.0; }, 10s));
        ASSERT_TRUE(waitFor([&] { return !art.isReadingCoverArt(); }, 10s));
        ASSERT_TRUE(analyzer.spectrumValues().has_value());

        mount.stall(c.name, kStall);
        std::vector<qint64> ticks;
        QElapsedTimer clock;
        clock.start();
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
        timer.start(20);
        ASSERT_TRUE(waitFor([&] { return ticks.size() >= 3; }, 2s));

        LogCapture log;
        app_->playlistController()->doubleClick(1);
        ASSERT_TRUE(waitFor([&] { return mount.opensBegun(c.name) > 0; }, 5s));
        // The bars of the track before, as they were last drawn.
        const std::optional<QList<int>> bars = analyzer.spectrumValues();
        const QImage picture = render(analyzer);
        if (c.picture) {
            EXPECT_TRUE(waitFor([&] { return art.isReadingCoverArt(); }, 2s));
        }

        // A key reaches the playlist through the event queue: its current
        // row moves.
        table.setFocus();
        const int row = table.currentIndex().row();
        const Qt::Key key = row > 0 ? Qt::Key_Up : Qt::Key_Down;
        QCoreApplication::postEvent(&table, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        QCoreApplication::postEvent(&table, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
        EXPECT_TRUE(waitFor([&] { return table.currentIndex().row() != row; }, 1s));

        // A while later the open still waits, and the analyzer is as it was.
        runEvents(1s);
        EXPECT_EQ(mount.opensAnswered(c.name), 0);
        EXPECT_EQ(player.playlist->currentIndex, 1);
        EXPECT_TRUE(player.stream->opening());
        EXPECT_EQ(analyzer.spectrumValues(), bars);
        EXPECT_EQ(render(analyzer), picture);

        // Then it plays.
        EXPECT_TRUE(waitFor([&] { return mount.opensAnswered(c.name) > 0; }, 10s));
        mount.stall(c.name, 0ms);
        EXPECT_TRUE(waitFor([&] { return player.isPlaying() && player.stream->position() > 0.3; }, 10s));
        EXPECT_EQ(player.playlist->currentIndex, 1);
        if (c.picture) {
            EXPECT_TRUE(waitFor([&] { return !art.isReadingCoverArt(); }, 20s));
            EXPECT_TRUE(art.showsDefaultCoverArt());  // over the bound: passed over
            EXPECT_TRUE(log.contains(QStringLiteral("The picture in %1 is 50.0 MB, over the 32.0 MB a picture may have: not shown")
                                         .arg(QString::fromStdString(mount.path(c.name)))))
                << log.messages().join(u'\n').toStdString();
        }
        timer.stop();

        // The main thread never stopped answering.
        EXPECT_GE(ticks.size(), 100u);
        qint64 longest = 0;
        for (std::size_t i = 1; i < ticks.size(); ++i) longest = std::max(longest, ticks[i] - ticks[i - 1]);
        EXPECT_LE(longest, 100) << "ms without the 20 ms timer firing";
        app_.reset();
    }
}

}  // namespace
