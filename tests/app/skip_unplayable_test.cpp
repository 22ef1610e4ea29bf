// Entries that cannot be played, in the window over the real player and the
// null output (paced in real time): with "Skip Entries That Cannot Be
// Played" on, the player goes past them in its direction of travel (at the
// join of a queued follower, at the start of a file, when an address fails
// later), a lap of them stops once; with it off the player stays on the first
// one. Either way each broken entry's row says why, muted.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDImageButton.h"
#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistEntryDelegate.h"
#include "app/ZDPlaylistView.h"
#include "app/display_text.h"
#include "app/playback_settings.h"
#include "controls/CustomWindow.h"
#include "player/QMPlayer.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_test_server.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

const QString kCannotOpen = QStringLiteral("The file cannot be opened");
const QString kNotAudio = QStringLiteral("No audio that can be played");

class SkipUnplayable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (int i = 0; i < 3; ++i) {
            good_[i] = scratchPath("good" + std::to_string(i) + ".flac");
            ASSERT_TRUE(makeTaggedTone(good_[i], 1.0, "Good " + std::to_string(i), "Artist " + std::to_string(i),
                                       "Album", 330.0 + 110.0 * i));
        }
        corrupt_ = scratchPath("corrupt.mp3");
        std::string noise(8192, '\0');
        for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
        ASSERT_TRUE(writeFile(corrupt_, noise));
        missing_ = scratchPath("missing.ogg");
        // A download cut short: the first half of an AAC file whose index
        // (the moov atom, written last) is gone.
        const std::string whole = scratchPath("whole.m4a");
        ASSERT_TRUE(makeTone(whole, 2.0));
        const std::string bytes = readFile(whole);
        ASSERT_GT(bytes.size(), 1000u);
        truncated_ = scratchPath("truncated.m4a");
        ASSERT_TRUE(writeFile(truncated_, bytes.substr(0, bytes.size() / 2)));
    }

    void SetUp() override {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        QSettings().clear();
    }
    void TearDown() override { app_.reset(); }

    // The window with its timers running, the setting as given.
    void start(bool skip) {
        {
            QSettings settings;
            rememberSkipUnplayable(settings, skip);
        }
        app_ = std::make_unique<ZDAppDelegate>();
        app_->applicationDidFinishLaunching();
        ASSERT_EQ(player().skipUnplayable, skip);
        ASSERT_EQ(app_->actions().skipUnplayable->isChecked(), skip);
    }
    QMPlayer& player() { return *app_->player(); }
    QString secondLine() { return app_->playerController()->views().info2View->text(); }
    // What the row of `row` shows in its second line, and whether muted.
    std::pair<QString, bool> rowSecondLine(int row) {
        const PlaylistEntryCell cell = ZDPlaylistEntryDelegate::cellForEntry(player().playlist->entryAt(row), row,
                                                                             false, SvgImage());
        return {cell.info2.value_or(QString()), cell.info2Muted};
    }

    // The entries that play, in order, until `done` or `timeout`: each new
    // current index while a stream plays.
    std::vector<int> playedUntil(const std::function<bool(const std::vector<int>&)>& done,
                                 std::chrono::milliseconds timeout) {
        std::vector<int> played;
        waitFor(
            [&] {
                if (player().isPlaying() && (played.empty() || played.back() != player().playlist->currentIndex))
                    played.push_back(player().playlist->currentIndex);
                return done(played);
            },
            timeout);
        return played;
    }

    static std::string good_[3];
    static std::string corrupt_, missing_, truncated_;
    std::unique_ptr<ZDAppDelegate> app_;
};
std::string SkipUnplayable::good_[3];
std::string SkipUnplayable::corrupt_;
std::string SkipUnplayable::missing_;
std::string SkipUnplayable::truncated_;

TEST_F(SkipUnplayable, OnThePlaylistPlaysItsGoodEntriesInOrderAndEachBrokenRowSaysWhy) {
    start(true);
    app_->openCommandLine({good_[0], corrupt_, missing_, good_[1], truncated_, good_[2]});
    ASSERT_TRUE(settle(*app_));
    // In the first track's last seconds the two broken files after it are
    // passed and the good one behind them is queued, to start at the frame
    // after its last one.
    EXPECT_TRUE(waitFor(
        [&] {
            return player().playlist->currentIndex == 0 && player().queuedStream() != nullptr &&
                   player().queuedStream()->title == "Good 1";
        },
        3s));
    // Round the playlist once and back to the first: the broken ones are
    // passed before each join, and the playlist repeats.
    const std::vector<int> played =
        playedUntil([](const std::vector<int>& p) { return p.size() >= 4; }, 20s);
    EXPECT_EQ(played, (std::vector<int>{0, 3, 5, 0}));
    const struct {
        int row;
        QString why;
    } broken[] = {{1, kNotAudio}, {2, kCannotOpen}, {4, kNotAudio}};
    for (const auto& b : broken) {
        SCOPED_TRACE(b.row);
        EXPECT_EQ(rowSecondLine(b.row), std::make_pair(b.why, true));
    }
    for (int row : {0, 3, 5}) EXPECT_FALSE(rowSecondLine(row).second) << row;
    EXPECT_GE(player().lastSkipped().serial, 2u);
}

TEST_F(SkipUnplayable, OnTheSecondLineSaysForAMomentWhyAnEntryWasSkippedThenShowsTheArtist) {
    start(true);
    ASSERT_TRUE(addSources(*app_, {good_[0], missing_, good_[1]}));
    app_->slowTimer().stop();
    player().playlist->select(0);
    player().playCurrent();
    app_->performSlowUpdate();
    // Next from the first: the missing file fails as its stream opens it,
    // and the player goes on.
    app_->actions().next->trigger();
    ASSERT_TRUE(waitFor([&] { return player().playlist->currentIndex == 2 && player().isPlaying(); }, 3s));
    app_->performSlowUpdate();
    EXPECT_EQ(secondLine(), kCannotOpen + QStringLiteral(" \u2014 skipped \u201cmissing\u201d"));
    EXPECT_EQ(app_->playerController()->views().info1View->text(), QStringLiteral("Good 1"));
    for (int tick = 1; tick < ZDPlayerController::kSkipTextTicks; ++tick) {
        app_->performSlowUpdate();
        EXPECT_TRUE(secondLine().startsWith(kCannotOpen)) << tick;
    }
    app_->performSlowUpdate();
    EXPECT_EQ(secondLine(), QStringLiteral("Artist 1"));
}

TEST_F(SkipUnplayable, NextAndPreviousSkipInTheirDirectionAlsoPastAnAddressThatFailsLater) {
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    server.route("/gone", {HttpTestServer::Behaviour::Serve, 404, "text/html", "no", "", "", 0});
    start(true);
    app_->slowTimer().stop();
    ASSERT_TRUE(addSources(*app_, {good_[0], corrupt_, server.url("/gone"), good_[1], missing_, good_[2]}));
    player().playlist->select(0);
    player().playCurrent();

    const struct {
        const char* step;
        QAction* action;
        int lands;
    } steps[] = {
        {"next past a corrupt file and an address the server refuses", app_->actions().next, 3},
        {"next past a missing file", app_->actions().next, 5},
        {"previous past the missing file", app_->actions().previous, 3},
        {"previous past the address and the corrupt file", app_->actions().previous, 0},
        {"previous wraps to the last", app_->actions().previous, 5},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.action->trigger();
        // The address fails some time after it was opened.
        EXPECT_TRUE(waitFor([&] { return player().isPlaying() && player().playlist->currentIndex == s.lands; }, 8s))
            << player().playlist->currentIndex;
        EXPECT_EQ(player().stream->title, player().playlist->entryAt(s.lands).title);
    }
    EXPECT_EQ(rowSecondLine(2), std::make_pair(QStringLiteral("The server has no such stream"), true));
    EXPECT_EQ(rowSecondLine(1), std::make_pair(kNotAudio, true));
    EXPECT_EQ(rowSecondLine(4), std::make_pair(kCannotOpen, true));
}

TEST_F(SkipUnplayable, OnTheCommandLinesFirstFilesGiveWayToTheFirstThatPlays) {
    start(true);
    app_->openCommandLine({missing_, corrupt_, good_[1]});
    ASSERT_TRUE(settle(*app_));
    EXPECT_TRUE(waitFor([&] { return player().isPlaying() && player().playlist->currentIndex == 2; }, 3s));
    EXPECT_EQ(rowSecondLine(0), std::make_pair(kCannotOpen, true));
    EXPECT_EQ(rowSecondLine(1), std::make_pair(kNotAudio, true));
}

TEST_F(SkipUnplayable, ALapOfBrokenEntriesStopsOnceWithItsReason) {
    start(true);
    ASSERT_TRUE(addSources(*app_, {corrupt_, missing_, truncated_}));
    app_->slowTimer().stop();
    app_->actions().playPause->trigger();
    // Each was tried once, forward from the first; the player stays on the last.
    ASSERT_TRUE(waitFor(
        [&] { return player().stream && player().stream->failure() != QMStreamFailure::None &&
                     player().lastSkipped().serial == 2u; },
        5s));
    EXPECT_EQ(player().playlist->currentIndex, 2);
    EXPECT_FALSE(player().isPlaying());
    const QMStream* stopped = player().stream.get();
    EXPECT_EQ(player().lastSkipped().serial, 2u);
    app_->performSlowUpdate();
    EXPECT_EQ(secondLine(), kNotAudio);
    // It stays there: nothing is tried again.
    runEvents(1500ms);
    app_->performSlowUpdate();
    EXPECT_EQ(player().stream.get(), stopped);
    EXPECT_EQ(player().lastSkipped().serial, 2u);
    EXPECT_FALSE(player().takeSongChanged());
    EXPECT_EQ(secondLine(), kNotAudio);
    for (int row = 0; row < 3; ++row) EXPECT_TRUE(rowSecondLine(row).second) << row;
}

TEST_F(SkipUnplayable, OffTheEndOfATrackStopsAtTheBrokenEntryThatFollowsAndItsRowSaysWhy) {
    start(false);
    app_->openCommandLine({good_[0], corrupt_, good_[1]});
    ASSERT_TRUE(settle(*app_));
    ASSERT_TRUE(waitFor([&] { return player().isPlaying(); }, 3s));
    // The first plays to its end; the player moves to the corrupt file and
    // stays there, silent, with play shown.
    ASSERT_TRUE(waitFor([&] { return player().playlist->currentIndex == 1; }, 5s));
    runEvents(1500ms);
    EXPECT_EQ(player().playlist->currentIndex, 1);
    EXPECT_FALSE(player().isPlaying());
    EXPECT_EQ(player().lastSkipped().serial, 0u);
    EXPECT_EQ(secondLine(), kNotAudio);
    EXPECT_EQ(app_->playerController()->views().playPauseButton->image().path(),
              QStringLiteral(":/images/btn_img_play.svg"));
    EXPECT_EQ(rowSecondLine(1), std::make_pair(kNotAudio, true));
    EXPECT_FALSE(rowSecondLine(0).second);
    // A chosen broken entry is not passed either, even with skipping on.
    app_->setSkipUnplayable(true);
    app_->playlistController()->doubleClick(1);
    ASSERT_TRUE(waitFor([&] { return player().stream->failure() != QMStreamFailure::None; }, 3s));
    runEvents(300ms);
    EXPECT_EQ(player().playlist->currentIndex, 1);
    EXPECT_FALSE(player().isPlaying());
    // Once it can be played, its row shows its artist again.
    ASSERT_TRUE(writeFile(corrupt_ + ".good", readFile(good_[1])));
    player().playlist->entryAt(1).source = corrupt_ + ".good";
    app_->playlistController()->doubleClick(1);
    ASSERT_TRUE(waitFor([&] { return player().isPlaying(); }, 3s));
    EXPECT_FALSE(rowSecondLine(1).second);
}

// The brightest blue of the text in `area`, and how many pixels are text
// (bluer than the row's grey background).
std::pair<int, int> blueText(const QImage& image, const QRect& area) {
    int brightest = 0;
    int pixels = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qBlue(c) > qRed(c) + 30) {
                ++pixels;
                brightest = std::max(brightest, qBlue(c));
            }
        }
    }
    return {brightest, pixels};
}

TEST_F(SkipUnplayable, ABrokenRowsSecondLineIsDrawnInTheRowsMutedColour) {
    start(false);
    app_->slowTimer().stop();
    ASSERT_TRUE(addSources(*app_, {good_[0], missing_, good_[1]}));
    app_->playlistController()->doubleClick(1);
    ASSERT_TRUE(waitFor([&] { return player().playlist->entryAt(1).failure == QMStreamFailure::CannotOpen; }, 3s));
    app_->playlistController()->doubleClick(2);  // the broken row is not the playing one
    app_->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
    ZDPlaylistView& view = *app_->playlistController()->playlistView();
    const QImage image = render(*view.viewport()).convertToFormat(QImage::Format_RGB32);
    const int row = ZDPlaylistEntryDelegate::kRowHeight;
    const int w = view.viewport()->width();
    // The second line of each row (the title's is above it, the length's to
    // the right).
    const auto secondLine = [&](int r) { return QRect(34, r * row + 30, w - 100, 14); };
    const auto [plainBlue, plainPixels] = blueText(image, secondLine(0));
    const auto [mutedBlue, mutedPixels] = blueText(image, secondLine(1));
    EXPECT_GT(plainPixels, 20);
    EXPECT_GT(mutedPixels, 60);  // "The file cannot be opened" is drawn
    // The accent blue (226) in an ordinary row; at 55 % over the row's grey
    // (34) in the broken one: about 140.
    EXPECT_GE(plainBlue, 215);
    EXPECT_GE(mutedBlue, 120);
    EXPECT_LE(mutedBlue, 160);
    // The title above it keeps the row's full colour.
    EXPECT_GE(blueText(image, QRect(34, row + 8, w - 100, 18)).first, 215);
}

TEST_F(SkipUnplayable, TheMenuItemIsKeptInTheSettingsFile) {
    start(false);
    QAction* item = app_->actions().skipUnplayable;
    EXPECT_EQ(item->text(), QStringLiteral("Skip Entries That Cannot Be Played"));
    EXPECT_TRUE(item->isCheckable());
    EXPECT_TRUE(app_->menu()->actions().contains(item));
    item->trigger();
    EXPECT_TRUE(player().skipUnplayable);
    app_.reset();
    EXPECT_EQ(QSettings().value(QStringLiteral("Playback/SkipUnplayable")).toString(), QStringLiteral("true"));
    // The file itself holds the plain words.
    const std::string conf = readFile(QSettings().fileName().toStdString());
    EXPECT_NE(conf.find("[Playback]\nSkipUnplayable=true"), std::string::npos) << conf;

    const struct {
        const char* stored;
        bool skip;
        bool logged;
    } values[] = {{"true", true, false}, {"false", false, false}, {"TRUE", true, false}, {"maybe", false, true}};
    for (const auto& v : values) {
        SCOPED_TRACE(v.stored);
        QSettings settings;
        settings.setValue(QStringLiteral("Playback/SkipUnplayable"), QString::fromLatin1(v.stored));
        LogCapture log;
        EXPECT_EQ(skipUnplayableSetting(settings), v.skip);
        EXPECT_EQ(!log.messages().isEmpty(), v.logged);
    }
    QSettings().remove(QStringLiteral("Playback/SkipUnplayable"));
    EXPECT_FALSE(skipUnplayableSetting(QSettings()));  // off by default
}

}  // namespace
