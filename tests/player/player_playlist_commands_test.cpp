// The player's playlist commands through the real player and audio library
// (null output): opening starts the stored position and registers the file,
// an empty file leaves the track playing, saving registers, the selector
// opens only a different item inside the store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/QMPlayer.h"
#include "storage/QMInternalPlaylistManager.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
namespace fs = std::filesystem;
using Items = std::vector<QMInternalPlaylistManager::Item>;

// Each test gets a fresh player over a store file of its own, while the three tagged tracks are
// made once and shared. The tracks carry different titles, so the title on the player's stream
// tells which file was opened.
class PlayerPlaylistCommands : public ::testing::Test {
protected:
    // The output is chosen before SetUp makes the first player, so each player here runs on the
    // null output.
    static void SetUpTestSuite() {
        setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        folder_ = scratchPath("commands");
        fs::create_directories(folder_);
        int i = 0;
        for (const char* title : {"One", "Two", "Three"}) {
            // The counter goes up here, before the tone and the tags use it: the first round gives
            // 1.mp3 at 220 Hz titled One, the third 3.mp3 at 660 Hz titled Three.
            const std::string file = folder_ + "/" + std::to_string(++i) + ".mp3";
            // Twenty seconds outlast the short waits of these tests, so a track is still playing
            // when isPlaying is checked. The same length comes back as "length":20 in the saved
            // playlist below.
            ASSERT_TRUE(makeTone(file, 20.0, 220.0 * i));
            ASSERT_TRUE(tagFile(file, title, "Artist", "Album"));
        }
    }

    void SetUp() override {
        // The store is named after the running test, so tests that share the folder do not read
        // each other's items. Removing it first also drops what an earlier run may have left.
        storePath_ = folder_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                     ".json";
        fs::remove(storePath_);
        // The callback only collects the work. It takes the lock because work may be posted from a
        // thread other than the test's.
        player_ = std::make_unique<QMPlayer>([this](std::function<void()> work) {
            std::lock_guard<std::mutex> lock(postedMutex_);
            posted_.push_back(std::move(work));
        });
        // The path has to be set before load, which reads from it. The file was just removed, so
        // each test begins with an empty store.
        player_->setInternalPlaylistStoragePath(storePath_);
        player_->internalPlaylistManager->load();
    }

    // The player goes first because its callback uses the mutex and the vector. Both are declared
    // after player_ and would otherwise be destroyed before it.
    void TearDown() override { player_.reset(); }

    // Writes a playlist file beside the tracks, so that a relative source such as 1.mp3 finds
    // them. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    std::string list(const std::string& name, const std::string& text) {
        const std::string path = folder_ + "/" + name;
        EXPECT_TRUE(writeFile(path, text));
        return path;
    }

    // The null output starts a stream within moments.
    bool becomesPlaying() {
        // Waits at most 200 times 10 ms, about two seconds, and then reports the state as it is,
        // so a stream that never starts fails the test instead of hanging it.
        for (int i = 0; i < 200 && !player_->isPlaying(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return player_->isPlaying();
    }

    // Parses the file on disk, not the manager's items in memory, so a comparison with it shows
    // what was really saved.
    Items storedItems() {
        Items items;
        QMInternalPlaylistManager::parse(readFile(storePath_), items);
        return items;
    }

    static std::string folder_;
    std::string storePath_;
    std::unique_ptr<QMPlayer> player_;
    std::mutex postedMutex_;
    std::vector<std::function<void()>> posted_;  // never run: no track ends here
};

std::string PlayerPlaylistCommands::folder_;

// The start position counts from zero: "start":1 is the second entry, 2.mp3, whose tag gives the
// title Two. The list itself holds no titles.
TEST_F(PlayerPlaylistCommands, OpeningAFileStartsItsStoredPositionAndRegistersIt) {
    const std::string path = list("evening.qm3", R"({"name":"Evening","start":1,"entries":[)"
                                                 R"({"source":"1.mp3"},{"source":"2.mp3"},{"source":"3.mp3"}]})");
    player_->openPlaylistFile(path);
    ASSERT_EQ(player_->playlist->count(), 3);
    EXPECT_EQ(player_->playlist->name, "Evening");
    EXPECT_EQ(player_->playlist->currentIndex, 1);
    EXPECT_TRUE(player_->playlist->entryAt(1).active);
    ASSERT_NE(player_->stream, nullptr);
    EXPECT_EQ(player_->stream->title, "Two");
    EXPECT_TRUE(becomesPlaying());
    EXPECT_TRUE(player_->takeSongChanged());

    EXPECT_EQ(player_->internalPlaylistManager->items, (Items{{path, "Evening"}}));
    EXPECT_EQ(player_->internalPlaylistManager->currentIndex, 0);
    EXPECT_EQ(storedItems(), (Items{{path, "Evening"}}));
}

TEST_F(PlayerPlaylistCommands, AFileWithoutEntriesLeavesTheCurrentTrackPlaying) {
    player_->openPlaylistFile(list("three.qm3", R"({"name":"Three","entries":[{"source":"3.mp3"}]})"));
    ASSERT_TRUE(becomesPlaying());
    const QMStream* playing = player_->stream.get();
    // Takes the change that opening the first list reported, so that the check in the loop can
    // only see a change made by the file opened there.
    EXPECT_TRUE(player_->takeSongChanged());

    struct Case {
        const char* file;
        const char* text;
        const char* name;
    };
    // An untitled playlist is named after its file, so every file opened is
    // remembered, under the name the playlist then has.
    for (const Case& c : {Case{"empty.qm3", R"({"name":"Nothing","entries":[]})", "Nothing"},
                          Case{"broken.qm3", "{\"name\":", "broken"},
                          Case{"missing.qm3", nullptr, "missing"},
                          Case{"comments.m3u", "#EXTM3U\n# only a comment\n", "comments"},
                          Case{".qm3", R"({"name":"","entries":[]})", ".qm3"}}) {
        SCOPED_TRACE(c.file);
        // A case with null text writes no file, so its path leads nowhere when it is opened.
        const std::string path = c.text ? list(c.file, c.text) : folder_ + "/" + c.file;
        // New items go to the end, so the count before opening is also the index of the item that
        // opening adds.
        const std::int64_t before = player_->internalPlaylistManager->count();
        player_->openPlaylistFile(path);
        EXPECT_EQ(player_->playlist->count(), 0);
        EXPECT_EQ(player_->playlist->name, c.name);
        EXPECT_EQ(player_->stream.get(), playing);
        EXPECT_TRUE(player_->isPlaying());
        EXPECT_FALSE(player_->takeSongChanged());
        EXPECT_EQ(player_->internalPlaylistManager->count(), before + 1);
        EXPECT_EQ(player_->internalPlaylistManager->itemAt(before), (QMInternalPlaylistManager::Item{path, c.name}));
        EXPECT_EQ(storedItems(), player_->internalPlaylistManager->items);
    }
}

// One file, one item: saving registers the file under the playlist's name
// (an untitled playlist takes its file's name), saving to it again renames
// its item; a save that fails changes nothing and says why.
TEST_F(PlayerPlaylistCommands, SavingRegistersEachFileOnceUnderThePlaylistsNameOfNow) {
    player_->playlist->addEntry(folder_ + "/1.mp3");
    player_->playlist->addEntry(folder_ + "/2.mp3");

    const std::string unnamed = folder_ + "/unnamed.qm3";
    ASSERT_TRUE(player_->savePlaylistFile(unnamed));
    // The whole text is compared. It carries the name taken from the file, so an untitled playlist
    // must be named before it is written, and the titles, artists and lengths come from the
    // tracks.
    EXPECT_EQ(readFile(unnamed),
              R"({"name":"unnamed","entries":[{"source":")" + folder_ +
                  R"(/1.mp3","title":"One","artist":"Artist","album":"Album","length":20},{"source":")" +
                  folder_ + R"(/2.mp3","title":"Two","artist":"Artist","album":"Album","length":20}]})");
    EXPECT_EQ(player_->playlist->name, "unnamed");
    EXPECT_EQ(storedItems(), (Items{{unnamed, "unnamed"}}));

    player_->playlist->name = "Saved";
    const std::string named = folder_ + "/named.qm3";
    ASSERT_TRUE(player_->savePlaylistFile(named));
    EXPECT_EQ(storedItems(), (Items{{unnamed, "unnamed"}, {named, "Saved"}}));
    EXPECT_EQ(player_->internalPlaylistManager->currentIndex, 1);

    player_->playlist->name = "Renamed";
    // The first file already has item 0, so this save changes that item's name in place and makes
    // it current again. The order and the number of items stay as they were.
    ASSERT_TRUE(player_->savePlaylistFile(unnamed));
    EXPECT_EQ(storedItems(), (Items{{unnamed, "Renamed"}, {named, "Saved"}}));
    EXPECT_EQ(player_->internalPlaylistManager->currentIndex, 0);

    // Failures: a missing folder, a folder that is a file (root cannot
    // write there either), and an untitled playlist keeps no name.
    const std::string storeBefore = readFile(storePath_);
    for (const bool untitled : {false, true}) {
        SCOPED_TRACE(untitled);
        // A save that works would name an untitled playlist after its file. With the name cleared,
        // the second round shows that a failed save leaves it empty.
        if (untitled) player_->playlist->name.clear();
        const std::string before = player_->playlist->name;
        struct Failure {
            std::string path;
            const char* reason;
        };
        // The reasons are the system's own texts for the two errors. In the second path a regular
        // file, the playlist saved above, stands where a folder is needed.
        for (const Failure& f : {Failure{folder_ + "/no such folder/x.qm3", "No such file or directory"},
                                 Failure{named + "/x.qm3", "Not a directory"}}) {
            std::string reason;
            EXPECT_FALSE(player_->savePlaylistFile(f.path, &reason)) << f.path;
            EXPECT_EQ(reason, f.reason);
            EXPECT_FALSE(fs::exists(f.path));
            EXPECT_EQ(player_->playlist->name, before);
            EXPECT_EQ(readFile(storePath_), storeBefore);
            EXPECT_EQ(player_->internalPlaylistManager->count(), 2);
        }
    }
    // The first 16 characters end just after the comma that follows the name. They still read
    // Saved although the playlist was renamed since, so the failed save beneath this path did not
    // touch the file.
    EXPECT_EQ(readFile(named).substr(0, 16), R"({"name":"Saved",)");
}

TEST_F(PlayerPlaylistCommands, TheSelectorOpensOnlyADifferentItemInsideTheStore) {
    const std::string a = list("a.qm3", R"({"name":"A","entries":[{"source":"1.mp3"}]})");
    const std::string b = list("b.qm3", R"({"name":"B","entries":[{"source":"2.mp3"},{"source":"3.mp3"}],"start":1})");
    ASSERT_TRUE(writeFile(storePath_, QMInternalPlaylistManager::compose({{a, "A"}, {b, "B"}})));
    // The stored text holds the items but no current one, so after loading the index is -1 and
    // even item 0 counts as a different item.
    player_->internalPlaylistManager->load();  // as after a restart
    QMInternalPlaylistManager& store = *player_->internalPlaylistManager;
    ASSERT_EQ(store.currentIndex, -1);

    // With two items the valid indices are 0 and 1, so these are the values just outside on both
    // sides and one far beyond.
    for (std::int32_t index : {-1, 2, 99}) {
        const QMPlaylist* before = player_->playlist.get();
        player_->selectInternalPlaylist(index);
        EXPECT_EQ(player_->playlist.get(), before) << index;
        EXPECT_EQ(store.currentIndex, -1) << index;
    }

    struct Step {
        std::int32_t index;
        bool opens;
        const char* playing;
    };
    // A save renames a new file over the store: its inode tells a write.
    auto inode = [this] {
        struct stat st {};
        return ::stat(storePath_.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    // Each item is selected twice in a row, and only the first time opens it. The last step goes
    // back to item 0, which opens again because item 1 had become current. Item 1 plays Three
    // since its list starts at index 1.
    for (const Step& step : {Step{0, true, "One"}, Step{0, false, "One"}, Step{1, true, "Three"},
                             Step{1, false, "Three"}, Step{0, true, "One"}}) {
        SCOPED_TRACE(step.index);
        const QMPlaylist* before = player_->playlist.get();
        const auto writtenBefore = inode();
        player_->selectInternalPlaylist(step.index);
        EXPECT_EQ(player_->playlist.get() != before, step.opens);
        EXPECT_EQ(store.currentIndex, step.index);
        EXPECT_EQ(inode() != writtenBefore, step.opens);  // written by each open only
        ASSERT_NE(player_->stream, nullptr);
        EXPECT_EQ(player_->stream->title, step.playing);
        // Opening an item registers its file again, which must find the existing item and not add
        // a second one.
        EXPECT_EQ(store.items, (Items{{a, "A"}, {b, "B"}}));
    }
}

// The two steps the window takes: the load on a thread of its own, the
// adoption on the main thread, as opening in one step does; for a store
// item, an adoption that the store no longer matches is dropped.
TEST_F(PlayerPlaylistCommands, ALoadedPlaylistAdoptedOnTheMainThreadOpensAsOneStepDoes) {
    const std::string path =
        list("evening2.qm3", R"({"name":"Evening","start":1,"entries":[)"
                             R"({"source":"1.mp3"},{"source":"2.mp3"},{"source":"3.mp3"}]})");
    std::unique_ptr<QMPlaylist> loaded;
    // The load is a static function and needs no player. The join makes its result visible to this
    // thread before it is used.
    std::thread([&] { loaded = QMPlayer::loadPlaylistFile(path); }).join();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(player_->playlist->count(), 0);  // nothing of the player changed yet
    player_->adoptPlaylistFile(std::move(loaded), path);
    ASSERT_EQ(player_->playlist->count(), 3);
    EXPECT_EQ(player_->playlist->entryAt(0).title, "One");
    EXPECT_EQ(player_->playlist->currentIndex, 1);
    ASSERT_NE(player_->stream, nullptr);
    EXPECT_EQ(player_->stream->title, "Two");
    EXPECT_EQ(storedItems(), (Items{{path, "Evening"}}));

    const std::string a = list("a2.qm3", R"({"name":"A","entries":[{"source":"1.mp3"}]})");
    const std::string b =
        list("b2.qm3", R"({"name":"B","entries":[{"source":"2.mp3"},{"source":"3.mp3"}],"start":1})");
    // Overwriting the store and loading it again replaces the item registered above, so b is item
    // 1 and no item is current.
    ASSERT_TRUE(writeFile(storePath_, QMInternalPlaylistManager::compose({{a, "A"}, {b, "B"}})));
    player_->internalPlaylistManager->load();
    std::string toOpen;
    ASSERT_TRUE(player_->internalPlaylistToOpen(1, toOpen));
    EXPECT_EQ(toOpen, b);
    std::thread([&] { loaded = QMPlayer::loadPlaylistFile(toOpen); }).join();
    // The index and the path go in together, so the adoption can check that the item still names
    // the file that was loaded.
    EXPECT_TRUE(player_->adoptInternalPlaylist(1, toOpen, std::move(loaded)));
    EXPECT_EQ(player_->internalPlaylistManager->currentIndex, 1);
    EXPECT_EQ(player_->stream->title, "Three");

    EXPECT_FALSE(player_->internalPlaylistToOpen(1, toOpen));  // current already
    const QMPlaylist* before = player_->playlist.get();
    // Three adoptions are refused: item 1 is current already, item 0 names another file, and 5
    // lies past the end. Each call loads the file anew because it takes over the playlist given to
    // it.
    EXPECT_FALSE(player_->adoptInternalPlaylist(1, b, QMPlayer::loadPlaylistFile(b)));
    EXPECT_FALSE(player_->adoptInternalPlaylist(0, b, QMPlayer::loadPlaylistFile(b)));  // not item 0's file
    EXPECT_FALSE(player_->adoptInternalPlaylist(5, b, QMPlayer::loadPlaylistFile(b)));
    EXPECT_EQ(player_->playlist.get(), before);
    EXPECT_EQ(player_->internalPlaylistManager->currentIndex, 1);
}

}  // namespace
