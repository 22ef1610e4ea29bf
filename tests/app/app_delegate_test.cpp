// The application's start-up, update loop and menu actions, over the real
// player into the null output: where the store of playlists lives, the
// order of the slow tick's calls, the dialogs (cancelled and answered), the
// command line and the keys.
#include "app/ZDAppDelegate.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSettings>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/ZDCoverArtController.h"
#include "app/ZDImageButton.h"
#include "app/ZDPageStack.h"
#include "app/ZDPlaylistEntryDelegate.h"
#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistModel.h"
#include "app/ZDPlaylistView.h"
#include "app/ZDReleaseNotesController.h"
#include "app/app_paths.h"
#include "controls/CustomWindow.h"
#include "controls/InternalPlaylistComboBoxCell.h"
#include "player/QMPlayer.h"
#include "storage/QMInternalPlaylistManager.h"
#include "storage/QMPlaylistFileM3U.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/https_test_server.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Calls = std::vector<std::string>;

class RecordingPlayerController : public ZDPlayerController {
public:
    RecordingPlayerController(const Views& views, ZDDesktopNotifier* notifier, Calls& calls)
        : ZDPlayerController(views, notifier), calls_(calls) {}
    void handleSongChange() override {
        calls_.push_back("handleSongChange");
        ZDPlayerController::handleSongChange();
    }
    void updatePlayerViewSlow() override {
        calls_.push_back("updatePlayerViewSlow");
        ZDPlayerController::updatePlayerViewSlow();
    }
    void updatePlayerViewFast() override {
        calls_.push_back("updatePlayerViewFast");
        ZDPlayerController::updatePlayerViewFast();
    }

private:
    Calls& calls_;
};

class RecordingPlaylistController : public ZDPlaylistController {
public:
    explicit RecordingPlaylistController(Calls& calls) : calls_(calls) {}
    void initialize() override {
        calls_.push_back("playlist initialize");
        ZDPlaylistController::initialize();
    }
    void reloadPlaylistData() override {
        calls_.push_back("reloadPlaylistData");
        ZDPlaylistController::reloadPlaylistData();
    }
    void appendEntries(std::vector<std::unique_ptr<QMPlaylistEntry>> entries) override {
        calls_.push_back("appendEntries");
        ZDPlaylistController::appendEntries(std::move(entries));
    }
    void updatePlaylistViewSlow() override {
        calls_.push_back("updatePlaylistViewSlow");
        ZDPlaylistController::updatePlaylistViewSlow();
    }

private:
    Calls& calls_;
};

class RecordingCoverArtController : public ZDCoverArtController {
public:
    explicit RecordingCoverArtController(Calls& calls) : calls_(calls) {}
    void updateCoverArt() override {
        calls_.push_back("updateCoverArt");
        ZDCoverArtController::updateCoverArt();
    }

private:
    Calls& calls_;
};

class RecordingDelegate : public ZDAppDelegate {
public:
    Calls calls;
    int count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

protected:
    ZDPlayerController* createPlayerController(const ZDPlayerController::Views& views,
                                               ZDDesktopNotifier* notifier) override {
        return new RecordingPlayerController(views, notifier, calls);
    }
    ZDPlaylistController* createPlaylistController() override {
        return new RecordingPlaylistController(calls);
    }
    ZDCoverArtController* createCoverArtController() override {
        return new RecordingCoverArtController(calls);
    }
};

class Delegate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (int i = 0; i < 3; ++i) {
            tracks_.push_back(scratchPath("track" + std::to_string(i) + ".flac"));
            ASSERT_TRUE(makeTaggedTone(tracks_.back(), 20.0, "Title " + std::to_string(i),
                                       "Artist " + std::to_string(i), "Album", 300.0 + 100.0 * i));
        }
    }

    void SetUp() override {
        // In real time: a track plays on while the test looks at it.
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        QSettings().clear();
        fs::remove_all(testHome() + "/Documents");
    }
    void TearDown() override {
        app_.reset();
        QSettings().clear();
    }

    // The application started; its timers stopped unless asked, so that
    // the test ticks by hand.
    void start(bool keepTimers = false) {
        app_ = std::make_unique<RecordingDelegate>();
        app_->applicationDidFinishLaunching();
        if (!keepTimers) {
            app_->slowTimer().stop();
            app_->fastTimer().stop();
        }
    }
    QMPlayer& player() { return *app_->player(); }
    std::string storePath() { return player().internalPlaylistManager->storagePath; }

    // The dialog of type T that the last action opened.
    template <class T>
    T* dialog() {
        return visibleDialog<T>(app_->window());
    }

    static std::vector<std::string> tracks_;
    std::unique_ptr<RecordingDelegate> app_;
};
std::vector<std::string> Delegate::tracks_;

TEST_F(Delegate, TheStoreOfPlaylistsLivesInTheDocumentsFolderUnlessTheSettingNamesAFile) {
    const std::string documents = testHome() + "/Documents/playlists.json";
    const struct {
        const char* name;
        QVariant stored;
        std::string expected;
        bool warned;
    } cases[] = {
        {"no setting", QVariant(), documents, false},
        {"a path", QStringLiteral("/srv/music/lists.json"), "/srv/music/lists.json", false},
        {"an empty text", QString(), documents, true},
        {"a list", QStringList{"/a", "b.json"}, documents, true},
        {"a map", QVariantMap{{"path", "/x.json"}}, documents, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        if (c.stored.isValid()) QSettings().setValue(QLatin1String(kInternalPlaylistStorageKey), c.stored);
        QSettings().sync();
        LogCapture log;
        start();
        EXPECT_EQ(storePath(), c.expected);
        const QStringList messages = log.messages();
        const bool warned = std::any_of(messages.begin(), messages.end(), [](const QString& m) {
            return m.contains(QLatin1String(kInternalPlaylistStorageKey));
        });
        EXPECT_EQ(warned, c.warned);
        app_.reset();
    }
}

// An https server with a certificate nobody trusts: refused, and the second
// line says why, unless the setting [Network] VerifyCertificates switches
// verification off (as text, as the file has it, or as a boolean set through
// QSettings). A value that is not a boolean keeps it on, and is logged.
TEST_F(Delegate, TheNetworkSettingDecidesWhetherAnUntrustedHttpsServerPlays) {
    const std::string folder = scratchPath("https-window");
    fs::create_directories(folder);
    ASSERT_TRUE(makeTone(folder + "/tone.mp3", 3.0));
    HttpsTestServer tls(folder);
    ASSERT_TRUE(tls.listening());
    ::unsetenv("SSL_CERT_FILE");
    const QString key = QStringLiteral("Network/VerifyCertificates");
    const struct {
        const char* name;
        QVariant stored;
        bool plays;
        bool warned;
    } cases[] = {
        {"no setting", QVariant(), false, false},
        {"false, as the file has it", QStringLiteral("false"), true, false},
        {"false, a boolean", QVariant(false), true, false},
        {"true", QStringLiteral("true"), false, false},
        {"not a boolean", QStringLiteral("perhaps"), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        if (c.stored.isValid()) QSettings().setValue(key, c.stored);
        QSettings().sync();
        LogCapture log;
        start();
        ASSERT_TRUE(addSources(*app_, {tls.url("tone.mp3")}));
        app_->playlistController()->doubleClick(0);
        auto* info2 = app_->window()->findChild<QLabel*>(QStringLiteral("info2View"));
        ASSERT_NE(info2, nullptr);
        if (c.plays) {
            EXPECT_TRUE(waitFor([&] { return player().stream && player().stream->position() > 0.2; }, 10s));
            EXPECT_EQ(player().stream->failure(), QMStreamFailure::None);
        } else {
            EXPECT_TRUE(waitFor(
                [&] {
                    app_->performSlowUpdate();
                    return info2->text() == QStringLiteral("The server's certificate is not trusted");
                },
                10s))
                << qPrintable(info2->text());
            EXPECT_FALSE(player().isPlaying());
        }
        const QStringList messages = log.messages();
        EXPECT_EQ(std::any_of(messages.begin(), messages.end(), [&](const QString& m) { return m.contains(key); }),
                  c.warned);
        app_.reset();
    }
}

TEST_F(Delegate, AtStartUpThePlaylistPageListsTheStoreAtTheConfiguredPath) {
    const std::string store = scratchPath("custom/store.json");
    fs::create_directories(scratchPath("custom"));
    ASSERT_TRUE(writeFile(
        store,
        R"({"entries":[{"source":"/x/a.qm3","name":"Evening"},{"source":"/x/b.qm3","name":"Morning"}]})"));
    QSettings().setValue(QLatin1String(kInternalPlaylistStorageKey), QString::fromStdString(store));
    start();
    EXPECT_EQ(storePath(), store);
    // Read on the loader's thread: the selector fills in once it has arrived.
    ASSERT_TRUE(settle(*app_));
    EXPECT_EQ(player().internalPlaylistManager->count(), 2);
    EXPECT_EQ(app_->playlistController()->playlistSelector()->count(), 2);
    EXPECT_EQ(app_->playlistController()->playlistSelector()->itemText(1), QStringLiteral("Morning"));
}

TEST_F(Delegate, PagesByIdentifierInTheirOrderWithTheFirstOnDisplay) {
    start(true);
    EXPECT_EQ(ZDAppDelegate::pageIdentifiers(), (QStringList{"playlist", "coverart", "releasenotes"}));
    EXPECT_EQ(app_->viewControllerForIdentifier("playlist"), app_->playlistController());
    EXPECT_EQ(app_->viewControllerForIdentifier("coverart"), app_->coverArtController());
    EXPECT_EQ(app_->viewControllerForIdentifier("releasenotes"), app_->releaseNotesController());
    EXPECT_EQ(app_->viewControllerForIdentifier("Playlist"), nullptr);
    EXPECT_EQ(app_->viewControllerForIdentifier(""), nullptr);
    ASSERT_EQ(app_->pageController()->count(), 3);
    EXPECT_EQ(app_->pageController()->currentWidget(), app_->playlistController());
    EXPECT_EQ(app_->pageController()->widget(2), app_->releaseNotesController());
    EXPECT_EQ(app_->pageName()->text(), QStringLiteral("Playlist"));
    EXPECT_EQ(app_->slowTimer().interval(), 500);
    EXPECT_EQ(app_->fastTimer().interval(), 50);
    EXPECT_TRUE(app_->slowTimer().isActive());
}

TEST_F(Delegate, TheFastTimerRunsWhileTheAnalyzerIsShown) {
    start(true);
    EXPECT_FALSE(app_->fastTimer().isActive());  // nothing plays
    ASSERT_TRUE(addSources(*app_, {tracks_[0]}));
    app_->playlistController()->doubleClick(0);
    ASSERT_TRUE(waitFor([&] { return player().isPlaying() && app_->count("handleSongChange") == 1; }, 3s));
    EXPECT_TRUE(app_->fastTimer().isActive());
    EXPECT_TRUE(waitFor([&] { return app_->count("updatePlayerViewFast") >= 3; }, 3s));
    app_->toggleSpectrumAnalyzer();
    EXPECT_FALSE(app_->fastTimer().isActive());
    app_->toggleSpectrumAnalyzer();
    EXPECT_TRUE(app_->fastTimer().isActive());
    app_->playerController()->playPause();  // paused: the analyzer stops; the slow tick runs until it finds nothing to do
    EXPECT_FALSE(app_->fastTimer().isActive());
    EXPECT_TRUE(app_->slowTimer().isActive());
}

TEST_F(Delegate, TheSlowTickCallsTheControllersInOrderAndTheSongChangeOnlyOnce) {
    start();
    ASSERT_TRUE(addSources(*app_, {tracks_[0]}));
    app_->playlistController()->doubleClick(0);
    app_->calls.clear();
    app_->performSlowUpdate();
    EXPECT_EQ(app_->calls, (Calls{"handleSongChange", "updateCoverArt", "updatePlayerViewSlow",
                                  "updatePlaylistViewSlow", "reloadPlaylistData"}));
    app_->calls.clear();
    app_->performSlowUpdate();
    EXPECT_EQ(app_->calls, (Calls{"updatePlayerViewSlow", "updatePlaylistViewSlow"}));
    app_->calls.clear();
    app_->performFastUpdate();
    EXPECT_EQ(app_->calls, (Calls{"updatePlayerViewFast"}));
}

TEST_F(Delegate, CancelledDialogsChangeNothing) {
    const struct {
        const char* name;
        void (ZDAppDelegate::*action)();
        bool fileDialog;
    } cases[] = {
        {"add files", &ZDAppDelegate::openDocument, true},
        {"add folder", &ZDAppDelegate::openFolder, true},
        {"open playlist", &ZDAppDelegate::openPlaylist, true},
        {"save playlist", &ZDAppDelegate::savePlaylist, true},
        {"export playlist", &ZDAppDelegate::exportPlaylist, true},
        {"stream address", &ZDAppDelegate::openStream, false},
    };
    start();
    ASSERT_TRUE(addSources(*app_, {tracks_[0], tracks_[1]}));
    app_->playlistController()->doubleClick(1);
    app_->performSlowUpdate();
    const QMStream* stream = player().stream.get();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_->calls.clear();
        (app_.get()->*c.action)();
        QDialog* d = c.fileDialog ? static_cast<QDialog*>(dialog<QFileDialog>())
                                  : static_cast<QDialog*>(dialog<QInputDialog>());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowModality(), Qt::WindowModal);
        d->reject();
        runEvents(50ms);
        EXPECT_EQ(app_->count("reloadPlaylistData"), 0);
        EXPECT_EQ(sourcesOf(*player().playlist), (std::vector<std::string>{tracks_[0], tracks_[1]}));
        EXPECT_EQ(player().stream.get(), stream);
        EXPECT_EQ(player().playlist->currentIndex, 1);
        EXPECT_FALSE(fs::exists(storePath()));
    }
}

TEST_F(Delegate, TheAddFilesDialogAppendsItsFilesInItsOrderAndReloadsTheTableOnce) {
    start();
    ASSERT_TRUE(addSources(*app_, {tracks_[0]}));
    app_->playlistController()->doubleClick(0);
    app_->performSlowUpdate();
    const QMStream* stream = player().stream.get();
    app_->calls.clear();

    app_->openDocument();
    QFileDialog* d = dialog<QFileDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Add a file to the current playlist"));
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_TRUE(d->nameFilters().first().contains(QStringLiteral("*.mpg *.mpeg")));
    EXPECT_TRUE(d->nameFilters().first().contains(QStringLiteral("*.opus *.wv")));
    d->setDirectory(QString::fromStdString(scratchDir()));
    d->selectFile(QStringLiteral("\"track2.flac\" \"track0.flac\" \"track1.flac\""));
    QSignalSpy inserted(app_->playlistController()->model(), &QAbstractItemModel::rowsInserted);
    static_cast<QDialog*>(d)->accept();
    ASSERT_TRUE(settle(*app_));

    // The table gains the three rows in one go.
    EXPECT_EQ(app_->count("appendEntries"), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(app_->playlistController()->model()->rowCount(), 4);
    EXPECT_EQ(sourcesOf(*player().playlist),
              (std::vector<std::string>{tracks_[0], tracks_[2], tracks_[0], tracks_[1]}));
    EXPECT_EQ(player().playlist->entryAt(1).title, "Title 2");
    EXPECT_EQ(player().stream.get(), stream);
    EXPECT_EQ(player().playlist->currentIndex, 0);
}

TEST_F(Delegate, TheStreamDialogAppendsWhatWasTypedEvenNothing) {
    start();
    for (const std::string& typed : {std::string("http://127.0.0.1:9/radio.mp3"), std::string()}) {
        app_->calls.clear();
        app_->openStream();
        QInputDialog* d = dialog<QInputDialog>();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Stream address"));
        EXPECT_EQ(d->labelText(),
                  QStringLiteral("Add the address of the stream here. It should start with http/https."));
        d->setTextValue(QString::fromStdString(typed));
        static_cast<QDialog*>(d)->accept();
        ASSERT_TRUE(settle(*app_));
        EXPECT_EQ(app_->count("appendEntries"), 1);
        EXPECT_EQ(player().playlist->entries.back()->source, typed);
    }
    EXPECT_EQ(player().playlist->count(), 2);
    EXPECT_FALSE(player().stream);
}

TEST_F(Delegate, OpeningAPlaylistReplacesThePlaylistStartsItAndRemembersItInANewDocumentsFolder) {
    const std::string file = scratchPath("evening.qm3");
    writePlaylistFile(file, "Evening", {tracks_[1], tracks_[2]});
    start();
    ASSERT_FALSE(fs::exists(testHome() + "/Documents"));
    ASSERT_TRUE(addSources(*app_, {tracks_[0]}));
    app_->calls.clear();

    app_->openPlaylist();
    QFileDialog* d = dialog<QFileDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Open a playlist file"));
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(d->nameFilters().first(), QStringLiteral("Playlists (*.qm3 *.qmx *.qm2 *.m3u *.m3u8 *.pls *.xspf)"));
    d->selectFile(QString::fromStdString(file));
    static_cast<QDialog*>(d)->accept();
    ASSERT_TRUE(settle(*app_));

    EXPECT_EQ(app_->count("reloadPlaylistData"), 1);
    EXPECT_EQ(sourcesOf(*player().playlist), (std::vector<std::string>{tracks_[1], tracks_[2]}));
    ASSERT_TRUE(player().stream);
    EXPECT_EQ(player().stream->title, "Title 1");
    EXPECT_EQ(app_->playlistController()->playlistSelector()->currentText(), QStringLiteral("Evening"));
    // The store is saved into the documents folder, made for it.
    const std::string store = readFile(testHome() + "/Documents/playlists.json");
    EXPECT_NE(store.find("\"name\":\"Evening\""), std::string::npos) << store;
    EXPECT_NE(store.find(file), std::string::npos) << store;
}

TEST_F(Delegate, TheSaveDialogProposesThePlaylistsNameAndSavesIntoTheChosenFile) {
    start();
    ASSERT_TRUE(addSources(*app_, {tracks_[0], tracks_[1]}));
    player().playlist->name = "Road trip";

    app_->savePlaylist();
    QFileDialog* d = dialog<QFileDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Save playlist..."));
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d->nameFilters(), (QStringList{"Halyard playlists (*.qm3)"}));
    const QLineEdit* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("Road trip"));
    d->setDirectory(QString::fromStdString(scratchDir()));
    d->selectFile(QStringLiteral("saved"));
    static_cast<QDialog*>(d)->accept();
    runEvents(50ms);

    const std::string saved = readFile(scratchPath("saved.qm3"));
    EXPECT_NE(saved.find("\"name\":\"Road trip\""), std::string::npos) << saved;
    EXPECT_NE(saved.find(tracks_[1]), std::string::npos);
    EXPECT_NE(readFile(storePath()).find("Road trip"), std::string::npos);
    EXPECT_EQ(app_->playlistController()->playlistSelector()->itemText(0), QStringLiteral("Road trip"));

    // After clearing, the name proposed is empty.
    app_->clearPlaylist();
    app_->savePlaylist();
    d = dialog<QFileDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), QString());
    d->reject();
}

TEST_F(Delegate, TheExportDialogWritesM3U8ThatReadsBackAndRegistersNothing) {
    start();
    ASSERT_TRUE(addSources(*app_, {tracks_[0], tracks_[1]}));
    player().playlist->name = "For the car";
    const std::string storeBefore = readFile(storePath());

    app_->exportPlaylist();
    QFileDialog* d = dialog<QFileDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Export playlist as M3U8..."));
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d->nameFilters(), (QStringList{"M3U playlists (*.m3u8)"}));
    const QLineEdit* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("For the car"));
    d->setDirectory(QString::fromStdString(scratchDir()));
    d->selectFile(QStringLiteral("car"));
    app_->calls.clear();
    static_cast<QDialog*>(d)->accept();
    runEvents(50ms);

    // The suffix added; the entries read back as they were.
    const std::string path = scratchPath("car.m3u8");
    EXPECT_EQ(readFile(path).rfind("#EXTM3U\n#EXTINF:20,Artist 0 - Title 0\ntrack0.flac\n", 0), 0u)
        << readFile(path);
    auto back = QMPlaylistFileM3U().load(path);
    ASSERT_EQ(back->count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(back->entryAt(i).source, tracks_[i]);
        EXPECT_EQ(back->entryAt(i).title, player().playlist->entryAt(i).title);
    }
    // Not a playlist of the store: the selector and its file stay as they were.
    EXPECT_EQ(readFile(storePath()), storeBefore);
    EXPECT_EQ(player().internalPlaylistManager->count(), 0);
    EXPECT_EQ(app_->count("reloadPlaylistData"), 0);
    EXPECT_EQ(app_->window()->findChild<QMessageBox*>(), nullptr);
}

TEST_F(Delegate, AFailedExportSaysWhichFileAndWhyOverTheWindow) {
    start();
    ASSERT_TRUE(addSources(*app_, {tracks_[0]}));
    const fs::path folder = scratchPath("export onto a folder.m3u8");
    fs::create_directories(folder);
    app_->exportPlaylistFile(QString::fromStdString(folder.string()));
    QMessageBox* box = dialog<QMessageBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    const QString said = box->text() + QLatin1Char('\n') + box->informativeText();
    EXPECT_TRUE(said.contains(QStringLiteral("export onto a folder.m3u8"))) << qPrintable(said);
    // The reason the writer gives for that path.
    std::string reason;
    EXPECT_FALSE(QMPlaylistFileM3U::write(*player().playlist, folder.string(), &reason));
    ASSERT_FALSE(reason.empty());
    EXPECT_TRUE(said.contains(QString::fromStdString(reason))) << qPrintable(said);
    EXPECT_TRUE(fs::is_directory(folder));
    box->accept();
}

TEST_F(Delegate, ClearingEmptiesThePlaylistAndItsNameButTheTrackPlaysOn) {
    start();
    ASSERT_TRUE(addSources(*app_, {tracks_[0], tracks_[1]}));
    player().playlist->name = "Old";
    app_->playlistController()->doubleClick(0);
    const QMStream* stream = player().stream.get();
    (void)player().takeSongChanged();
    app_->calls.clear();
    app_->clearPlaylist();
    EXPECT_EQ(app_->count("reloadPlaylistData"), 1);
    EXPECT_EQ(player().playlist->count(), 0);
    EXPECT_EQ(app_->playlistController()->playlistView()->model()->rowCount(), 0);
    EXPECT_EQ(app_->playlistController()->playlistSelector()->currentText(), QString());
    EXPECT_EQ(player().stream.get(), stream);
    EXPECT_FALSE(player().takeSongChanged());
}

TEST_F(Delegate, TheCommandLineAppendsFilesFoldersAndPlaylistsAndStartsTheFirst) {
    const fs::path folder = scratchPath("cli album");
    fs::create_directories(folder);
    fs::copy_file(tracks_[2], folder / "10 last.flac", fs::copy_options::overwrite_existing);
    fs::copy_file(tracks_[1], folder / "2 first.flac", fs::copy_options::overwrite_existing);
    const std::string list = scratchPath("cli.m3u8");
    ASSERT_TRUE(writeFile(list, "#EXTM3U\n" + tracks_[0] + "\n"));
    start();
    ASSERT_TRUE(addSources(*app_, {tracks_[1]}));  // already there before
    app_->calls.clear();

    const std::string relative = fs::relative(tracks_[2], fs::current_path()).string();
    app_->openCommandLine({folder.string(), list, relative, "http://127.0.0.1:9/live"});
    ASSERT_TRUE(settle(*app_));

    EXPECT_EQ(sourcesOf(*player().playlist),
              (std::vector<std::string>{tracks_[1], (folder / "2 first.flac").string(),
                                        (folder / "10 last.flac").string(), tracks_[0], tracks_[2],
                                        "http://127.0.0.1:9/live"}));
    // The files first, handed over before the address is asked whether it
    // answers a station's list; then the address.
    EXPECT_EQ(app_->count("appendEntries"), 2);
    EXPECT_EQ(app_->playlistController()->model()->rowCount(), 6);
    EXPECT_EQ(player().playlist->currentIndex, 1);
    ASSERT_TRUE(player().stream);
    EXPECT_EQ(player().stream->title, "Title 1");
    int active = 0;
    for (const auto& e : player().playlist->entries) active += e->active ? 1 : 0;
    EXPECT_EQ(active, 1);
}

// Each file dialog starts in the music folder, then where it was last used,
// also in the next run (the settings file); a remembered folder that is gone
// gives way to the music folder, and without one to the home folder.
TEST_F(Delegate, EachFileDialogOpensWhereItWasLastUsedAlsoInTheNextRun) {
    const fs::path music = fs::path(testHome()) / "Music";
    fs::remove_all(music);
    const fs::path root = scratchPath("dialog folders");
    fs::remove_all(root);
    for (const char* name : {"files", "folders/album", "lists", "saved", "exported"}) {
        fs::create_directories(root / name);
    }
    fs::copy_file(tracks_[0], root / "files" / "a.flac");
    fs::copy_file(tracks_[1], root / "folders" / "album" / "b.flac");
    writePlaylistFile((root / "lists" / "list.qm3").string(), "List", {tracks_[2]});

    const struct {
        const char* name;
        void (ZDAppDelegate::*action)();
        QString key;
        fs::path folder;  // where the user goes
        QString choice;   // and what is chosen there
        fs::path remembered;
    } cases[] = {
        {"add files", &ZDAppDelegate::openDocument, "AddFilesFolder", root / "files", "a.flac", root / "files"},
        {"add folder", &ZDAppDelegate::openFolder, "AddFolderFolder", root / "folders", "album", root / "folders"},
        {"open playlist", &ZDAppDelegate::openPlaylist, "OpenPlaylistFolder", root / "lists", "list.qm3",
         root / "lists"},
        {"save playlist", &ZDAppDelegate::savePlaylist, "SavePlaylistFolder", root / "saved", "new.qm3",
         root / "saved"},
        {"export playlist", &ZDAppDelegate::exportPlaylist, "ExportPlaylistFolder", root / "exported",
         "new.m3u8", root / "exported"},
    };
    const auto folderOf = [](QFileDialog* d) { return d->directory().absolutePath().toStdString(); };

    // A first run, without a music folder, then with one.
    start();
    app_->savePlaylist();
    QFileDialog* d = dialog<QFileDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(folderOf(d), fs::path(testHome()).string());
    d->reject();
    fs::create_directories(music);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (app_.get()->*c.action)();
        d = dialog<QFileDialog>();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(folderOf(d), music.string());
        d->setDirectory(QString::fromStdString(c.folder.string()));
        d->selectFile(c.choice);
        static_cast<QDialog*>(d)->accept();
        ASSERT_TRUE(settle(*app_));
        runEvents(50ms);
    }
    // What was chosen was taken.
    EXPECT_EQ(sourcesOf(*player().playlist), (std::vector<std::string>{tracks_[2]}));
    EXPECT_TRUE(fs::exists(root / "saved" / "new.qm3"));
    EXPECT_TRUE(fs::exists(root / "exported" / "new.m3u8"));
    app_.reset();

    const std::string written = readFile(QSettings().fileName().toStdString());
    EXPECT_NE(written.find("[Dialogs]"), std::string::npos) << written;
    for (const auto& c : cases) {
        EXPECT_NE(written.find(c.key.toStdString() + "=" + c.remembered.string()), std::string::npos)
            << c.name << "\n"
            << written;
    }

    // The next run: each where it was left.
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (app_.get()->*c.action)();
        d = dialog<QFileDialog>();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(folderOf(d), c.remembered.string());
        d->reject();
        runEvents(20ms);
    }
    // A folder since removed: the music folder again.
    fs::remove_all(root / "lists");
    app_->openPlaylist();
    d = dialog<QFileDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(folderOf(d), music.string());
    d->reject();
    fs::remove_all(music);
}

TEST_F(Delegate, AddFolderAppendsItsAudioFilesInNameOrderAndPlaybackGoesOn) {
    const fs::path folder = scratchPath("added album");
    fs::remove_all(folder);
    fs::create_directories(folder / "CD 2");
    fs::copy_file(tracks_[2], folder / "10 last.flac");
    fs::copy_file(tracks_[1], folder / "2 first.flac");
    fs::copy_file(tracks_[0], folder / "CD 2" / "1 bonus.flac");
    fs::copy_file(tracks_[0], folder / ".hidden.flac");
    ASSERT_TRUE(writeFile((folder / "cover.jpg").string(), "not audio"));
    ASSERT_TRUE(writeFile((folder / "notes.txt").string(), "not audio"));
    start();
    ASSERT_TRUE(addSources(*app_, {tracks_[0]}));
    app_->playlistController()->doubleClick(0);
    const QMStream* stream = player().stream.get();
    app_->calls.clear();

    app_->openFolder();
    QFileDialog* d = dialog<QFileDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Add a folder to the current playlist"));
    EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
    d->setDirectory(QString::fromStdString(scratchDir()));
    d->selectFile(QStringLiteral("added album"));
    static_cast<QDialog*>(d)->accept();
    ASSERT_TRUE(settle(*app_));

    EXPECT_EQ(sourcesOf(*player().playlist),
              (std::vector<std::string>{tracks_[0], (folder / "2 first.flac").string(),
                                        (folder / "10 last.flac").string(),
                                        (folder / "CD 2" / "1 bonus.flac").string()}));
    EXPECT_EQ(player().playlist->entryAt(1).title, "Title 1");
    EXPECT_EQ(app_->count("appendEntries"), 1);
    EXPECT_EQ(player().stream.get(), stream);
    EXPECT_EQ(player().playlist->currentIndex, 0);
}

// Records each paint of a widget, and whether the player existed then.
// The first picture is painted before the player exists. The player area in
// it must be what stays once the player has started: no time texts or knobs
// that move a moment later. (The page area fills in once the pages exist.)
TEST_F(Delegate, TheFirstPictureShowsThePlayerAreaAsTheStartedPlayerLeavesIt) {
    app_ = std::make_unique<RecordingDelegate>();
    app_->loadMainInterface();
    ASSERT_EQ(app_->player(), nullptr);
    QWidget& window = *app_->window();
    const int pagesTop = window.findChild<ZDPageStack*>()->geometry().top();
    ASSERT_GT(pagesTop, 0);
    auto playerArea = [&] { return render(window).copy(0, 0, window.width(), pagesTop); };
    const QImage first = playerArea();
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("timeView"))->isHidden());
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("lengthView"))->isHidden());
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("info2View"))->text(),
              ZDPlayerController::versionText());

    app_->applicationDidFinishLaunching();
    runEvents(50ms);
    const QImage started = playerArea();
    ASSERT_EQ(first.size(), started.size());
    int differing = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) differing += first.pixel(x, y) != started.pixel(x, y) ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
}

class PaintRecorder : public QObject {
public:
    PaintRecorder(ZDAppDelegate& app, Calls& calls) : app_(app), calls_(calls) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            calls_.push_back(app_.player() == nullptr ? "paint without player" : "paint with player");
        return false;
    }

private:
    ZDAppDelegate& app_;
    Calls& calls_;
};

TEST_F(Delegate, TheWindowPaintsBeforeThePlayerStartsAndTheCommandLineThenPlays) {
    app_ = std::make_unique<RecordingDelegate>();
    app_->loadMainInterface();
    ASSERT_EQ(app_->player(), nullptr);
    PaintRecorder recorder(*app_, app_->calls);
    app_->window()->installEventFilter(&recorder);
    // Before the start-up the menu does nothing but quit.
    EXPECT_FALSE(app_->actions().addFiles->isEnabled());
    EXPECT_FALSE(app_->actions().playPause->isEnabled());
    EXPECT_TRUE(app_->actions().quit->isEnabled());
    app_->actions().playPause->trigger();

    int launched = 0;
    app_->showWindowThenLaunch([&] {
        ++launched;
        app_->calls.push_back("launched");
        ASSERT_NE(app_->player(), nullptr);
        app_->openCommandLine({tracks_[0]});
    });
    app_->showWindowThenLaunch([&] { ++launched; });  // once only
    EXPECT_EQ(app_->player(), nullptr);  // nothing started before the event loop ran
    ASSERT_TRUE(waitFor([&] { return app_->player() != nullptr && app_->player()->stream; }, 10s));
    ASSERT_TRUE(settle(*app_));
    runEvents(100ms);
    EXPECT_EQ(launched, 1);

    const Calls& calls = app_->calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "paint without player");
    const auto initialised = std::find(calls.begin(), calls.end(), "playlist initialize");
    const auto afterLaunch = std::find(calls.begin(), calls.end(), "launched");
    ASSERT_NE(initialised, calls.end());
    EXPECT_LT(initialised, afterLaunch);
    EXPECT_EQ(std::find(calls.begin(), initialised, "paint with player"), initialised);
    EXPECT_TRUE(app_->actions().addFiles->isEnabled());
    EXPECT_TRUE(app_->actions().playPause->isEnabled());
    EXPECT_EQ(player().stream->title, "Title 0");
    EXPECT_TRUE(waitFor([&] { return player().isPlaying(); }, 3s));
    app_->window()->removeEventFilter(&recorder);
}

TEST_F(Delegate, KeysPlayPauseAndChangePagesAndTheMenuOffersEveryAction) {
    start();
    ASSERT_TRUE(addSources(*app_, {tracks_[0]}));
    CustomWindow* window = app_->window();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(player().stream);
    EXPECT_TRUE(waitFor([&] { return player().isPlaying(); }, 3s));
    QTest::keyClick(window, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return app_->pageName()->text() == QStringLiteral("Cover Art"); }, 3s));
    QTest::keyClick(window, Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return app_->pageName()->text() == QStringLiteral("Playlist"); }, 3s));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(app_->playerController()->renderSpectrumAnalyzer());

    const ZDAppDelegate::Actions& a = app_->actions();
    const struct {
        QAction* action;
        QKeySequence key;
    } keys[] = {
        {a.addFiles, QKeySequence(QStringLiteral("Ctrl+O"))},
        {a.addFolder, QKeySequence(QStringLiteral("Ctrl+Shift+F"))},
        {a.openPlaylist, QKeySequence(QStringLiteral("Ctrl+Shift+O"))},
        {a.savePlaylist, QKeySequence(QStringLiteral("Ctrl+S"))},
        {a.exportPlaylist, QKeySequence(QStringLiteral("Ctrl+Shift+S"))},
        {a.clearPlaylist, QKeySequence(QStringLiteral("Ctrl+Shift+Del"))},
        {a.addStream, QKeySequence(QStringLiteral("Ctrl+U"))},
        {a.toggleAnalyzer, QKeySequence(QStringLiteral("Ctrl+Shift+A"))},
        {a.playPause, QKeySequence(QStringLiteral("Space"))},
        {a.previous, QKeySequence(QStringLiteral("Ctrl+Left"))},
        {a.next, QKeySequence(QStringLiteral("Ctrl+Right"))},
        {a.quit, QKeySequence(QStringLiteral("Ctrl+Q"))},
    };
    for (const auto& k : keys) {
        ASSERT_NE(k.action, nullptr);
        EXPECT_EQ(k.action->shortcut(), k.key) << qPrintable(k.action->text());
        EXPECT_TRUE(app_->menu()->actions().contains(k.action)) << qPrintable(k.action->text());
    }

    // The context menu of the window is the same menu.
    emit window->customContextMenuRequested(QPoint(100, 20));
    EXPECT_TRUE(waitFor([&] { return app_->menu()->isVisible(); }, 3s));
    app_->menu()->hide();
}

// The menu of the menu button and of the window's context menu wears the
// window's dark colours and its font, not the desktop's light menu.
TEST_F(Delegate, TheMenuIsDarkWithTheWindowsFont) {
    start();
    CustomWindow* window = app_->window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* button = window->findChild<ZDImageButton*>(QStringLiteral("menuButton"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    QMenu* menu = app_->menu();
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }, 3s));
    const QImage picture = menu->grab().toImage();
    menu->hide();
    ASSERT_FALSE(picture.isNull());
    int dark = 0, light = 0, bright = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (std::abs(c.red() - 0x1c) <= 4 && std::abs(c.green() - 0x1e) <= 4 && std::abs(c.blue() - 0x21) <= 4)
                ++dark;
            if (c.lightness() > 200) ++light;
            if (c.lightness() > 128) ++bright;
        }
    }
    const int all = picture.width() * picture.height();
    // Mostly the window's background grey; light text on it, and no light
    // background anywhere (what is bright is text).
    EXPECT_GT(dark, all * 6 / 10) << dark << " of " << all;
    EXPECT_GT(light, 50);
    EXPECT_LT(bright, all / 5);
    // A point between two entries' texts, right of them: background.
    const QColor corner = picture.pixelColor(picture.width() - 6, picture.height() / 2);
    EXPECT_LT(corner.lightness(), 60) << qPrintable(corner.name());
    // The window's face and size (its labels are Roboto by the window's
    // style sheet, whatever the application's default font).
    const QFontInfo menuFont(menu->font());
    EXPECT_EQ(menuFont.family(), QStringLiteral("Roboto"));
    EXPECT_EQ(menuFont.family(), QFontInfo(app_->pageName()->font()).family());
    EXPECT_EQ(menuFont.pixelSize(), 12);

    // The context menu is the same dark menu.
    emit window->customContextMenuRequested(QPoint(100, 20));
    ASSERT_TRUE(waitFor([&] { return app_->menu()->isVisible(); }, 3s));
    EXPECT_EQ(app_->menu(), menu);
    menu->hide();
}

// The window's height: the one the user chose by dragging the bottom edge,
// kept in the settings across runs; a setting that is no height gives the
// natural one. The pages and the table take what the height leaves, never
// less than three rows, and the window lies on its screen.
TEST_F(Delegate, TheWindowKeepsTheHeightTheUserDraggedItToAndThePlaylistTakesWhatIsLeft) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(available.height(), ZDAppDelegate::kNaturalHeight) << "the test screen is too small";
    QSettings().setValue(QLatin1String(kWindowHeightKey), 500);
    start();
    CustomWindow* window = app_->window();
    window->setSystemMoveEnabled(false);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->height(), 500);
    EXPECT_TRUE(available.contains(window->frameGeometry()));
    ZDPlaylistView* table = app_->playlistController()->playlistView();
    const auto tableBottom = [&] { return table->mapTo(window, QPoint(0, table->height())).y(); };
    EXPECT_EQ(app_->pageController()->height(), 500 - app_->pageController()->y() - 10);
    EXPECT_EQ(tableBottom(), 500 - 10);

    // The user drags the bottom edge down by 60 points.
    QWidget* edge = window->childAt(window->width() / 2, window->height() - 2);
    ASSERT_NE(edge, nullptr);
    const QPointF pressed = edge->mapToGlobal(QPointF(10, 2));
    const auto mouse = [&](QEvent::Type type, qreal travel) {
        const QPointF global = pressed + QPointF(0, travel);
        QMouseEvent event(type, global - edge->mapToGlobal(QPointF(0, 0)), global,
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edge, &event);
    };
    mouse(QEvent::MouseButtonPress, 0);
    mouse(QEvent::MouseMove, 30);
    mouse(QEvent::MouseMove, 60);
    mouse(QEvent::MouseButtonRelease, 60);
    EXPECT_EQ(window->height(), 560);
    EXPECT_EQ(tableBottom(), 560 - 10);
    EXPECT_TRUE(waitFor([] { return QSettings().value(QLatin1String(kWindowHeightKey)).toInt() == 560; }, 3s));

    // Up as far as it goes: the player area and three rows stay.
    mouse(QEvent::MouseButtonPress, 60);
    mouse(QEvent::MouseMove, -2000);
    mouse(QEvent::MouseButtonRelease, -2000);
    EXPECT_EQ(window->height(), app_->minimumWindowHeight());
    EXPECT_GE(table->viewport()->height(), ZDAppDelegate::kMinimumVisibleRows * ZDPlaylistEntryDelegate::kRowHeight);
    // The cover art, once its page is shown, is a smaller square that
    // still fits the page.
    app_->pageController()->setSlideDuration(0);
    app_->pageController()->slideToNext();
    const int pageHeight = app_->pageController()->height();
    EXPECT_TRUE(waitFor([&] { return app_->coverArtController()->height() == pageHeight; }, 3s));
    const QRect cover = app_->coverArtController()->coverArtView()->geometry();
    EXPECT_EQ(cover.width(), cover.height());
    EXPECT_EQ(cover.height(), pageHeight - 2 * ZDCoverArtController::kPictureMargin);
    EXPECT_LE(cover.bottom(), pageHeight - 1);
    EXPECT_EQ(cover.left() + cover.width() / 2, app_->pageController()->width() / 2);
    EXPECT_TRUE(waitFor(
        [&] { return QSettings().value(QLatin1String(kWindowHeightKey)).toInt() == app_->minimumWindowHeight(); },
        3s));

    // The next run starts at that height.
    app_.reset();
    start();
    EXPECT_EQ(app_->window()->height(), app_->minimumWindowHeight());

    // What is not a height the window can have gives the natural one.
    for (const QVariant& stored : {QVariant(QStringLiteral("tall")), QVariant(12), QVariant(1000000000)}) {
        app_.reset();
        QSettings().setValue(QLatin1String(kWindowHeightKey), stored);
        start();
        EXPECT_EQ(app_->window()->height(), ZDAppDelegate::kNaturalHeight) << qPrintable(stored.toString());
    }
}

// The menu's three ReplayGain choices, one checked: the one kept in the
// settings at start (off without one, and for a value that is no mode, which
// is logged), and the one chosen since, which the playing stream takes at
// once and the settings keep for the next start.
TEST_F(Delegate, TheReplayGainChoiceOfTheMenuIsThePlayersAndIsKept) {
    const std::string tagged = scratchPath("replaygain-window.flac");
    ASSERT_TRUE(makeTone(tagged, 20.0));
    {
        TagLib::FLAC::File file(tagged.c_str());
        ASSERT_TRUE(file.isValid());
        file.xiphComment(true)->addField("REPLAYGAIN_TRACK_GAIN", "-5.00 dB");
        file.xiphComment(true)->addField("REPLAYGAIN_ALBUM_GAIN", "-7.00 dB");
        ASSERT_TRUE(file.save());
    }
    const QString key = QStringLiteral("Playback/ReplayGain");
    const struct {
        const char* name;
        QVariant stored;
        QMReplayGainMode mode;
        bool warned;
    } cases[] = {
        {"no setting", QVariant(), QMReplayGainMode::Off, false},
        {"album", QStringLiteral("album"), QMReplayGainMode::Album, false},
        {"Track", QStringLiteral("Track"), QMReplayGainMode::Track, false},
        {"not a mode", QStringLiteral("loud"), QMReplayGainMode::Off, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        if (c.stored.isValid()) QSettings().setValue(key, c.stored);
        QSettings().sync();
        LogCapture log;
        start();
        const ZDAppDelegate::Actions& a = app_->actions();
        EXPECT_EQ(player().replayGainMode(), c.mode);
        const std::pair<QAction*, QMReplayGainMode> choices[] = {{a.replayGainOff, QMReplayGainMode::Off},
                                                                  {a.replayGainTrack, QMReplayGainMode::Track},
                                                                  {a.replayGainAlbum, QMReplayGainMode::Album}};
        for (const auto& [action, mode] : choices) {
            ASSERT_NE(action, nullptr);
            EXPECT_TRUE(action->isCheckable());
            EXPECT_EQ(action->isChecked(), mode == c.mode) << qPrintable(action->text());
            EXPECT_TRUE(app_->menu()->actions().contains(action)) << qPrintable(action->text());
        }
        const QStringList messages = log.messages();
        EXPECT_EQ(std::any_of(messages.begin(), messages.end(), [&](const QString& m) { return m.contains(key); }),
                  c.warned);
        app_.reset();
    }

    QSettings().clear();
    start();
    ASSERT_TRUE(addSources(*app_, {tagged}));
    app_->playlistController()->doubleClick(0);
    ASSERT_TRUE(player().stream);
    const auto heardDb = [&] {
        float factor = 0.0f;
        EXPECT_TRUE(BASS_ChannelGetAttribute(player().stream->handle, HALYARD_ATTRIB_REPLAYGAIN, &factor));
        return 20.0 * std::log10(static_cast<double>(factor));
    };
    EXPECT_NEAR(heardDb(), 0.0, 1e-6);
    const ZDAppDelegate::Actions& a = app_->actions();
    a.replayGainAlbum->trigger();
    EXPECT_NEAR(heardDb(), -7.0, 1e-4);
    EXPECT_TRUE(a.replayGainAlbum->isChecked());
    EXPECT_FALSE(a.replayGainOff->isChecked());
    a.replayGainTrack->trigger();
    EXPECT_NEAR(heardDb(), -5.0, 1e-4);
    EXPECT_EQ(QSettings().value(key).toString(), QStringLiteral("track"));
    app_.reset();
    // The next start plays in the mode chosen.
    start();
    EXPECT_EQ(player().replayGainMode(), QMReplayGainMode::Track);
    EXPECT_TRUE(app_->actions().replayGainTrack->isChecked());
    app_->actions().replayGainOff->trigger();
    EXPECT_EQ(QSettings().value(key).toString(), QStringLiteral("off"));
}

}  // namespace
