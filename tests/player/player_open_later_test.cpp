// Every start of a local file opens it on the stream's own thread, over the
// real audio library into the null output (paced in real time): the file
// lies on a mount whose opens stall, and each way of starting returns while
// the open still waits in the kernel; what the user did meanwhile (a seek, a
// pause, a step to another entry) holds once it has opened; and a file that
// then does not open fails as an address does, later, with its reason.
#include "player/QMPlayer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/main_queue.h"
#include "tests/support/stalling_mount.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

constexpr auto kStall = 1500ms;

class OpenLater : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        const std::string source = scratchPath("open-later");
        std::filesystem::create_directories(source);
        for (const char* name : {"first.flac", "slow.flac", "third.flac"}) {
            ASSERT_TRUE(makeTone(source + "/" + name, 4.0, 440.0));
        }
        ASSERT_TRUE(writeFile(source + "/notes.mp3", "liner notes, not audio\n"));
        mount_ = new StallingMount(source);
        queue_ = new MainQueue;
        player_ = new QMPlayer([](std::function<void()> work) { queue_->post(std::move(work)); });
    }
    static void TearDownTestSuite() {
        delete player_;
        delete queue_;
        delete mount_;
    }
    void SetUp() override {
        if (!mount_->mounted()) GTEST_SKIP() << "no stalling mount here: " << mount_->reason();
        player_->skipUnplayable = false;
        player_->setPlaylist(std::make_unique<QMPlaylist>());
    }
    void TearDown() override {
        if (!mount_->mounted()) return;
        mount_->stall("slow.flac", 0ms);
        // No open of this test is left waiting when the next one begins.
        queue_->runUntil([] { return mount_->opensAnswered("slow.flac") == mount_->opensBegun("slow.flac"); },
                         10s);
    }

    // The playlist first, slow, third (through the mount), its entry
    // `current` selected, nothing started.
    static void playlistAt(std::int64_t current, std::vector<std::string> names = {"first.flac", "slow.flac",
                                                                                   "third.flac"}) {
        auto playlist = std::make_unique<QMPlaylist>();
        for (const std::string& name : names) playlist->addEntry(mount_->path(name));
        player_->clearPlaylist();
        player_->playlist->addEntries(std::move(playlist->entries));
        player_->playlist->currentIndex = static_cast<std::int32_t>(current);
    }
    static bool heardFrom(double seconds) {
        return player_->stream && player_->isPlaying() && player_->stream->position() > seconds;
    }

    static StallingMount* mount_;
    static MainQueue* queue_;
    static QMPlayer* player_;
};
StallingMount* OpenLater::mount_ = nullptr;
MainQueue* OpenLater::queue_ = nullptr;
QMPlayer* OpenLater::player_ = nullptr;

TEST_F(OpenLater, EveryWayOfStartingReturnsWhileTheFileStillOpensAndThenPlaysIt) {
    // The playlists are made (their tags read) before the opens stall.
    std::unique_ptr<QMPlaylist> fresh;
    const struct {
        const char* way;
        std::function<void()> prepare;
        std::function<void()> start;
        bool plays;  // a cue holds it ready instead
    } cases[] = {
        {"chosen", [] { playlistAt(1); }, [] { player_->playCurrent(); }, true},
        {"next", [] { playlistAt(0); }, [] { player_->next(); }, true},
        {"previous", [] { playlistAt(2); }, [] { player_->previous(); }, true},
        {"a new playlist (the command line)",
         [&] {
             fresh = std::make_unique<QMPlaylist>();
             fresh->addEntry(mount_->path("slow.flac"));
             fresh->addEntry(mount_->path("third.flac"));
         },
         [&] { player_->setPlaylist(std::move(fresh)); }, true},
        {"the advance past a file that does not play",
         [] {
             player_->skipUnplayable = true;
             playlistAt(0, {"notes.mp3", "slow.flac"});
         },
         [] { player_->playCurrent(QMPlayer::Travel::Forward); }, true},
        {"the session's cue", [] { playlistAt(1); }, [] { player_->cueCurrent(1.5); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        c.prepare();
        mount_->stall("slow.flac", kStall);
        const int begun = mount_->opensBegun("slow.flac");
        const int answered = mount_->opensAnswered("slow.flac");
        c.start();
        // Back before the open of the file was even answered.
        EXPECT_EQ(mount_->opensAnswered("slow.flac"), answered);
        ASSERT_TRUE(queue_->runUntil([&] { return mount_->opensBegun("slow.flac") > begun; }, 10s));
        ASSERT_TRUE(player_->stream);
        EXPECT_EQ(player_->playlist->currentEntry()->source, mount_->path("slow.flac"));
        EXPECT_NE(player_->stream->handle, 0u);
        EXPECT_EQ(player_->stream->failure(), QMStreamFailure::None);
        EXPECT_EQ(mount_->opensAnswered("slow.flac"), answered);
        ASSERT_TRUE(queue_->runUntil([&] { return mount_->opensAnswered("slow.flac") > answered; }, 10s));
        mount_->stall("slow.flac", 0ms);
        if (c.plays) {
            EXPECT_TRUE(queue_->runUntil([] { return heardFrom(0.2); }, 10s));
        } else {
            queue_->runFor(200ms);
            EXPECT_FALSE(player_->isPlaying());
            EXPECT_NEAR(player_->stream->position(), 1.5, 1e-6);
            EXPECT_NEAR(player_->stream->length(), 4.0, 0.05);
            player_->play();
            EXPECT_TRUE(queue_->runUntil([] { return heardFrom(1.7); }, 10s));
        }
        EXPECT_NEAR(player_->stream->length(), 4.0, 0.05);
        EXPECT_EQ(player_->playlist->currentEntry()->failure, QMStreamFailure::None);
    }
}

// What the user does while the file opens holds once it has opened.
TEST_F(OpenLater, ASeekAPauseOrAStepMadeWhileTheFileOpensHoldsOnceItHasOpened) {
    const struct {
        const char* what;
        std::function<void()> act;
        std::function<bool()> then;
    } cases[] = {
        {"a seek", [] { player_->seek(2.5); },
         [] { return heardFrom(2.6) && player_->stream->position() < 3.5; }},
        {"a seek past its end (its start)", [] { player_->seek(60.0); },
         [] { return heardFrom(0.1) && player_->stream->position() < 1.0; }},
        {"a pause",
         [] { player_->pause(); },
         [] {
             return player_->stream->isPaused() && player_->stream->position() == 0.0 &&
                    player_->stream->length() > 3.9;
         }},
        // Freeing the stream whose file still opens does not wait for it.
        {"a step to the next entry",
         [] {
             const int answered = mount_->opensAnswered("slow.flac");
             player_->next();
             EXPECT_EQ(mount_->opensAnswered("slow.flac"), answered);
         },
         [] {
             return player_->playlist->currentIndex == 2 && heardFrom(0.2) &&
                    mount_->opensAnswered("slow.flac") == mount_->opensBegun("slow.flac");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        playlistAt(1);
        mount_->stall("slow.flac", kStall);
        const int begun = mount_->opensBegun("slow.flac");
        player_->playCurrent();
        ASSERT_TRUE(queue_->runUntil([&] { return mount_->opensBegun("slow.flac") > begun; }, 10s));
        c.act();
        mount_->stall("slow.flac", 0ms);
        EXPECT_TRUE(queue_->runUntil(c.then, 10s));
    }
}

// A file that does not open gives a stream all the same, which fails a
// moment later with its reason; chosen, the player stays on it; on a way of
// travel with skipping on, it goes on to the next entry that plays.
TEST_F(OpenLater, AFileThatDoesNotOpenFailsLaterWithItsReasonAndIsSkippedAsAnAddressIs) {
    const std::string fifo = scratchPath("open-later-pipe.flac");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string source;
        QMStreamFailure why;
    } cases[] = {
        {mount_->path("notes.mp3"), QMStreamFailure::NotAudio},
        {mount_->path("missing.flac"), QMStreamFailure::CannotOpen},
        {fifo, QMStreamFailure::CannotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        for (const bool skipping : {false, true}) {
            SCOPED_TRACE(skipping ? "skipping, by next" : "chosen");
            player_->skipUnplayable = skipping;
            auto playlist = std::make_unique<QMPlaylist>();
            playlist->addEntry(mount_->path("first.flac"));
            playlist->addEntry(c.source);
            playlist->addEntry(mount_->path("third.flac"));
            player_->clearPlaylist();
            player_->playlist->addEntries(std::move(playlist->entries));
            const std::uint64_t skipped = player_->lastSkipped().serial;
            if (skipping) {
                player_->playlist->currentIndex = 0;
                player_->next();
            } else {
                player_->playlist->currentIndex = 1;
                player_->playCurrent();
            }
            // Not known at once: the file is opened on the stream's thread.
            ASSERT_TRUE(player_->stream);
            EXPECT_NE(player_->stream->handle, 0u);
            QMPlaylistEntry& entry = player_->playlist->entryAt(1);
            ASSERT_TRUE(queue_->runUntil([&] { return entry.failure != QMStreamFailure::None; }, 10s));
            EXPECT_EQ(entry.failure, c.why);
            if (skipping) {
                EXPECT_TRUE(queue_->runUntil([] { return heardFrom(0.2); }, 10s));
                EXPECT_EQ(player_->playlist->currentIndex, 2);
                EXPECT_EQ(player_->lastSkipped().serial, skipped + 1);
                EXPECT_EQ(player_->lastSkipped().failure, c.why);
            } else {
                queue_->runFor(300ms);
                EXPECT_EQ(player_->playlist->currentIndex, 1);
                EXPECT_EQ(player_->stream->failure(), c.why);
                EXPECT_FALSE(player_->isPlaying());
                EXPECT_EQ(player_->lastSkipped().serial, skipped);
            }
        }
    }
}

}  // namespace
