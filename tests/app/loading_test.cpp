// Adding many files, the command line and opening playlist files read on the
// playlist loader's thread, over the real player into the null output and
// two thousand real tagged files: the main thread keeps running meanwhile,
// the table fills slice by slice, the entries are those of reading one file
// after another (unreadable files included), what the user does meanwhile
// wins, and quitting does not wait for the rest of a batch.
#include "app/ZDPlaylistLoader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "app/ZDAppDelegate.h"
#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistModel.h"
#include "app/app_paths.h"
#include "app/playlist_sources.h"
#include "controls/CustomWindow.h"
#include "player/QMPlayer.h"
#include "storage/QMInternalPlaylistManager.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kTaggedFiles = 2000;

// What the window shows of an entry and keeps of it, on one line.
std::string describe(const QMPlaylistEntry& e) {
    std::ostringstream line;
    line << e.source << " | " << e.title << " | " << e.artist << " | " << e.album << " | " << e.infoLine
         << " | " << e.length << " | " << e.coverArtSize << " | " << e.active;
    return line.str();
}

std::vector<std::string> describe(const QMPlaylist& playlist) {
    std::vector<std::string> lines;
    for (const auto& entry : playlist.entries) lines.push_back(describe(*entry));
    return lines;
}

// The first difference between two descriptions, or nothing.
std::string difference(const std::vector<std::string>& got, const std::vector<std::string>& expected) {
    for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
        if (got[i] != expected[i]) {
            return "entry " + std::to_string(i) + ":\n  got      " + got[i] + "\n  expected " + expected[i];
        }
    }
    if (got.size() != expected.size()) {
        return std::to_string(got.size()) + " entries, expected " + std::to_string(expected.size());
    }
    return {};
}

template <class T>
std::vector<T> repeated(const std::vector<T>& items, int times) {
    std::vector<T> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), items.begin(), items.end());
    return out;
}

class Loading : public ::testing::Test {
protected:
    // Made once: a short tone per format, copied and tagged two thousand
    // times in one folder with files that cannot be read among them; then
    // the sources to add (the folder's files and more that cannot be read),
    // what reading them one after another gives, and two playlist files.
    static void SetUpTestSuite() {
        library_ = scratchPath("library");
        fs::create_directories(library_);
        const std::vector<std::string> formats{"mp3", "flac", "ogg", "m4a"};
        std::vector<std::string> tones;
        for (const std::string& format : formats) {
            tones.push_back(scratchPath("tone." + format));
            ASSERT_TRUE(makeTone(tones.back(), 1.0, 330.0)) << format;
        }
        for (int i = 0; i < kTaggedFiles; ++i) {
            const std::size_t f = static_cast<std::size_t>(i) % formats.size();
            const std::string path = library_ + "/" + std::to_string(i + 1) + " song." + formats[f];
            fs::copy_file(tones[f], path, fs::copy_options::overwrite_existing);
            ASSERT_TRUE(tagFile(path, "Song " + std::to_string(i + 1), "Artist " + std::to_string(i % 37),
                                "Album " + std::to_string(i % 11)))
                << path;
        }
        const std::string m4a = readFile(tones[3]);
        ASSERT_TRUE(writeFile(library_ + "/100 junk.mp3", "not audio at all"));
        ASSERT_TRUE(writeFile(library_ + "/500 empty.flac", ""));
        ASSERT_TRUE(writeFile(library_ + "/900 truncated.m4a", m4a.substr(0, 300)));
        ASSERT_TRUE(writeFile(library_ + "/1500 noise.ogg", std::string(4096, '\x5a')));
        const std::string fifo = scratchPath("pipe.mp3");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        fs::create_directories(scratchPath("a folder.flac"));

        folderFiles_ = audioFilesInFolder(library_);
        ASSERT_EQ(folderFiles_.size(), static_cast<std::size_t>(kTaggedFiles + 4));
        sources_ = folderFiles_;
        sources_.insert(sources_.begin() + 700, scratchPath("missing.mp3"));
        sources_.insert(sources_.begin() + 1200, fifo);
        sources_.insert(sources_.begin() + 1300, scratchPath("a folder.flac"));
        sources_.insert(sources_.begin() + 1800, "http://127.0.0.1:9/live.mp3");
        for (const std::string& source : sources_) {
            oneByOne_[source] = describe(QMPlaylistEntry(source));
        }

        // A native playlist of many entries and a small one, written by the
        // player's own save (before any window test starts its player).
        big_ = scratchPath("big.qm3");
        small_ = scratchPath("small.qm3");
        writePlaylistFile(big_, "Big", repeated(sources_, 2));
        smallSources_ = {folderFiles_[3], folderFiles_[1]};
        writePlaylistFile(small_, "Small", smallSources_);
        many_ = scratchPath("many.m3u8");
        std::string m3u = "#EXTM3U\n";
        for (const std::string& source : repeated(sources_, 2)) m3u += source + "\n";
        ASSERT_TRUE(writeFile(many_, m3u));
    }

    void SetUp() override {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        QSettings().clear();
        store_ = scratchPath("loading-store.json");
        fs::remove(store_);
        QSettings().setValue(QLatin1String(kInternalPlaylistStorageKey), QString::fromStdString(store_));
    }
    void TearDown() override {
        app_.reset();
        QSettings().clear();
    }

    void start() {
        app_ = launchWithoutTimers();
    }
    QMPlayer& player() { return *app_->player(); }
    ZDPlaylistLoader& loader() { return *app_->playlistLoader(); }
    ZDPlaylistModel& model() { return *app_->playlistController()->model(); }
    std::int64_t count() { return player().playlist->count(); }
    // Runs every event (the timers included) until the loader is done.
    bool waitUntilLoaded() {
        return waitFor([&] { return !loader().isBusy(); }, 120s);
    }

    // The playlist's description, with the entries up to the playing one
    // (the player marks and reads those; the tracks are short) as read.
    static std::vector<std::string> unplayed(const QMPlaylist& playlist) {
        std::vector<std::string> lines = describe(playlist);
        for (std::int32_t i = 0; i <= playlist.currentIndex && i < playlist.count(); ++i) {
            lines[static_cast<std::size_t>(i)] = describe(QMPlaylistEntry(playlist.entryAt(i).source));
        }
        return lines;
    }
    // What reading `sources` one after another gives.
    static std::vector<std::string> oneByOne(const std::vector<std::string>& sources) {
        std::vector<std::string> lines;
        for (const std::string& source : sources) lines.push_back(oneByOne_.at(source));
        return lines;
    }

    static std::string library_, big_, small_, many_;
    static std::vector<std::string> folderFiles_, sources_, smallSources_;
    static std::map<std::string, std::string> oneByOne_;
    std::string store_;
    std::unique_ptr<ZDAppDelegate> app_;
};
std::string Loading::library_;
std::string Loading::big_;
std::string Loading::small_;
std::string Loading::many_;
std::vector<std::string> Loading::folderFiles_;
std::vector<std::string> Loading::sources_;
std::vector<std::string> Loading::smallSources_;
std::map<std::string, std::string> Loading::oneByOne_;

// A timer that fires whenever the main thread's event loop runs, and what
// it saw each time.
class Ticker {
public:
    explicit Ticker(std::function<void()> onTick) {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this, onTick] {
            ++ticks;
            onTick();
        });
        timer_.start();
    }
    int ticks = 0;

private:
    QTimer timer_;
};

TEST_F(Loading, AddedFilesArriveInOrderSliceBySliceWhileTheMainThreadRuns) {
    start();
    // The two thousand files and those that cannot be read, three times
    // over: long enough for the event loop to run many times meanwhile.
    const std::vector<std::string> sources = repeated(sources_, 3);
    const auto total = static_cast<std::int64_t>(sources.size());
    QSignalSpy inserted(&model(), &QAbstractItemModel::rowsInserted);
    int whileFilling = 0;
    int busyCursor = 0;
    Ticker ticker([&] {
        if (count() > 0 && count() < total) ++whileFilling;
        if (loader().isBusy() && app_->window()->cursor().shape() == Qt::BusyCursor) ++busyCursor;
    });

    app_->addSources(sources);
    EXPECT_EQ(count(), 0);  // nothing was read on this thread
    ASSERT_TRUE(waitUntilLoaded());

    EXPECT_GT(whileFilling, 0);
    EXPECT_GT(inserted.count(), 1);
    EXPECT_GT(busyCursor, 0);
    EXPECT_EQ(app_->window()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(model().rowCount(), total);
    EXPECT_EQ(difference(describe(*player().playlist), oneByOne(sources)), "");
    EXPECT_FALSE(player().stream);
}

TEST_F(Loading, TheCommandLinesFirstEntryPlaysBeforeTheRestHasArrived) {
    start();
    const std::vector<std::string> expected = repeated(folderFiles_, 3);
    const auto total = static_cast<std::int64_t>(expected.size());
    std::int64_t arrivedWhenPlaying = -1;
    std::int32_t firstPlayed = -1;
    Ticker ticker([&] {
        if (arrivedWhenPlaying >= 0 || !player().stream) return;
        arrivedWhenPlaying = count();
        firstPlayed = player().playlist->currentIndex;
    });

    app_->openCommandLine({library_, library_, library_});
    ASSERT_TRUE(waitUntilLoaded());

    EXPECT_GT(arrivedWhenPlaying, 0);
    EXPECT_LT(arrivedWhenPlaying, total);
    EXPECT_EQ(firstPlayed, 0);
    ASSERT_TRUE(player().stream);
    EXPECT_EQ(difference(unplayed(*player().playlist), oneByOne(expected)), "");
}

TEST_F(Loading, APlaylistOfManyEntriesIsReadWhileTheMainThreadRuns) {
    const std::unique_ptr<QMPlaylist> blocking = QMPlayer::loadPlaylistFile(big_);
    ASSERT_EQ(blocking->count(), static_cast<std::int64_t>(2 * sources_.size()));
    start();
    ASSERT_TRUE(addSources(*app_, {folderFiles_[0]}));
    const QMPlaylist* before = player().playlist.get();
    int beforeAdoption = 0;
    Ticker ticker([&] {
        if (player().playlist.get() == before) ++beforeAdoption;
    });

    app_->openPlaylistFile(big_);
    EXPECT_EQ(player().playlist.get(), before);
    ASSERT_TRUE(waitUntilLoaded());

    EXPECT_GT(beforeAdoption, 0);
    EXPECT_EQ(player().playlist->name, "Big");
    EXPECT_EQ(model().rowCount(), blocking->count());
    EXPECT_EQ(difference(unplayed(*player().playlist), describe(*blocking)), "");
    ASSERT_TRUE(player().stream);
    EXPECT_EQ(player().stream->title, blocking->entryAt(player().playlist->currentIndex).title);
    EXPECT_EQ(player().internalPlaylistManager->indexOfName("Big"), 0);
}

TEST_F(Loading, WhatTheUserDoesDuringALoadWins) {
    // The store lists the small playlist and the big one.
    const std::string stored = "{\"entries\":[{\"source\":\"" + small_ +
                               "\",\"name\":\"Small\"},{\"source\":\"" + big_ + "\",\"name\":\"Big\"}]}";
    using Step = std::function<void()>;
    const Step addMany = [this] { app_->addSources(repeated(sources_, 3)); };
    const Step addManyUntilSomeArrived = [this] {
        app_->addSources(repeated(sources_, 3));
        ASSERT_TRUE(waitFor([&] { return count() > 0; }, 60s));
    };
    const Step openMany = [this] { app_->openPlaylistFile(many_); };
    const Step openSmall = [this] { app_->openPlaylistFile(small_); };
    const Step clear = [this] { app_->clearPlaylist(); };
    const Step chooseSmall = [this] { app_->playlistController()->playlistNameChange(0); };
    const Step chooseBig = [this] { app_->playlistController()->playlistNameChange(1); };
    const Step addOne = [this] { app_->addSources({folderFiles_[7]}); };
    const Step loaded = [this] { ASSERT_TRUE(waitUntilLoaded()); };

    std::vector<std::string> smallThenOne = smallSources_;
    smallThenOne.push_back(folderFiles_[7]);
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> sources;  // of the playlist at the end
        std::string playlistName;
    } cases[] = {
        {"clearing while files are added", {addMany, clear}, {}, ""},
        {"clearing once some files have arrived", {addManyUntilSomeArrived, clear}, {}, ""},
        {"clearing while a playlist opens", {openMany, clear}, {}, ""},
        {"opening a playlist while files are added", {addMany, openSmall}, smallSources_, "Small"},
        {"opening a playlist while another opens", {openMany, openSmall}, smallSources_, "Small"},
        {"choosing a stored playlist while another opens", {openMany, chooseSmall}, smallSources_, "Small"},
        {"choosing a stored playlist while files are added", {addMany, chooseSmall}, smallSources_, "Small"},
        {"choosing the open playlist again while another loads",
         {chooseSmall, loaded, chooseBig, chooseSmall},
         smallSources_,
         "Small"},
        {"adding files after an opening adds them to it", {openSmall, addOne}, smallThenOne, "Small"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(store_, stored));
        start();
        for (const Step& step : c.steps) {
            step();
            if (HasFatalFailure()) return;
        }
        ASSERT_TRUE(waitUntilLoaded());
        runEvents(20ms);  // nothing stale arrives later either
        EXPECT_EQ(sourcesOf(*player().playlist), c.sources);
        EXPECT_EQ(player().playlist->name, c.playlistName);
        EXPECT_EQ(model().rowCount(), count());
        // A playlist that was dropped was never remembered as opened.
        EXPECT_EQ(player().internalPlaylistManager->indexOfName("many"), -1);
        app_.reset();
    }
}

TEST_F(Loading, QuittingDuringALoadCancelsItAndReturns) {
    start();
    const std::vector<std::string> sources = repeated(sources_, 20);
    const auto total = static_cast<std::int64_t>(sources.size());
    app_->addSources(sources);
    ASSERT_TRUE(waitFor([&] { return count() > 0; }, 60s));

    // As the user quits: the event loop ends through the quit action; a
    // watchdog ends it with another code if quitting hangs.
    QTimer::singleShot(0, app_.get(), [this] { app_->actions().quit->trigger(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    watchdog.start(60s);
    const int code = QCoreApplication::exec();
    watchdog.stop();

    EXPECT_EQ(code, 0);
    EXPECT_FALSE(loader().isBusy());
    EXPECT_LT(loader().sourcesRead(), static_cast<std::size_t>(total));  // the rest was never read
    const std::int64_t arrived = count();
    runEvents(50ms);
    EXPECT_EQ(count(), arrived);  // and nothing arrives afterwards
    EXPECT_LT(arrived, total);
    // Later requests are dropped.
    app_->addSources({folderFiles_[0]});
    EXPECT_FALSE(loader().isBusy());
}

}  // namespace
