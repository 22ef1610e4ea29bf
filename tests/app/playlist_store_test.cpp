// The store of playlists as the window uses it, over the real player: a
// name typed into the selector is the name saved, shown and remembered (one
// item per file); a save that fails says so over the window and changes
// nothing; a store of 300,000 items is read while the window goes on.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDInternalPlaylistModel.h"
#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistLoader.h"
#include "app/app_paths.h"
#include "app/save_failure.h"
#include "controls/CustomWindow.h"
#include "controls/InternalPlaylistComboBoxCell.h"
#include "player/QMPlayer.h"
#include "storage/QMInternalPlaylistManager.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Items = std::vector<QMInternalPlaylistManager::Item>;

// Key presses that carry each character as their text (QTest's own key
// clicks know ASCII only), sent where a key of the keyboard goes.
void typeText(QWidget* target, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &release);
    }
}

class PlaylistStore : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        QSettings().clear();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = scratchPath("store-" + name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        store_ = folder_ + "/playlists.json";
        QSettings().setValue(QLatin1String(kInternalPlaylistStorageKey), QString::fromStdString(store_));
    }
    void TearDown() override {
        app_.reset();
        QSettings().clear();
    }

    void start() {
        app_ = launchWithoutTimers();
        app_->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
        QApplication::setActiveWindow(app_->window());
    }
    QMPlayer& player() { return *app_->player(); }
    InternalPlaylistComboBoxCell& selector() { return *app_->playlistController()->playlistSelector(); }
    Items stored() { return QMInternalPlaylistManager::read(store_).items; }

    // As the user types: a click into the field, the keys to whatever has
    // the keyboard focus then, Return.
    void typeName(const QString& text) {
        QLineEdit* edit = selector().lineEdit();
        QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() != nullptr; }, 3s));
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(focus, Qt::Key_Backspace);
        typeText(focus, text);
        QTest::keyClick(focus, Qt::Key_Return);
        ASSERT_TRUE(settle(*app_));
    }

    // The visible dialog of type T over the window.
    template <class T>
    T* dialog() {
        return visibleDialog<T>(app_->window());
    }

    // Save through the dialog into `path`.
    void saveAs(const std::string& path) {
        app_->savePlaylist();
        QFileDialog* d = dialog<QFileDialog>();
        ASSERT_NE(d, nullptr);
        d->setDirectory(QString::fromStdString(fs::path(path).parent_path().string()));
        d->selectFile(QString::fromStdString(fs::path(path).filename().string()));
        d->setOption(QFileDialog::DontConfirmOverwrite);  // the user's answer to "Replace?"
        static_cast<QDialog*>(d)->accept();
        ASSERT_TRUE(waitFor([&] { return !d->isVisible(); }, 3s));
        ASSERT_TRUE(settle(*app_));
    }

    std::string nameInFile(const std::string& path) {
        const std::unique_ptr<QMPlaylist> loaded = QMPlayer::loadPlaylistFile(path);
        return loaded->name;
    }

    std::string folder_, store_;
    std::unique_ptr<ZDAppDelegate> app_;
};

TEST_F(PlaylistStore, ATypedNameIsTheNameSavedShownAndRememberedWithOneItemPerFile) {
    const std::string track = scratchPath("store-track.flac");
    ASSERT_TRUE(makeTaggedTone(track, 5.0, "Title", "Artist", "Album", 440.0));
    start();
    ASSERT_TRUE(addSources(*app_, {track}));

    typeName(QStringLiteral("Morning Run"));
    EXPECT_EQ(player().playlist->name, "Morning Run");
    const std::string run = folder_ + "/run.qm3";
    saveAs(run);
    EXPECT_EQ(nameInFile(run), "Morning Run");
    EXPECT_EQ(stored(), (Items{{run, "Morning Run"}}));
    EXPECT_EQ(selector().currentText(), QStringLiteral("Morning Run"));
    EXPECT_EQ(selector().count(), 1);

    // Renamed and saved to the same file: still one item, with the new name.
    typeName(QStringLiteral("Évening Rün"));
    saveAs(run);
    EXPECT_EQ(nameInFile(run), "Évening Rün");
    EXPECT_EQ(stored(), (Items{{run, "Évening Rün"}}));
    EXPECT_EQ(selector().count(), 1);
    EXPECT_EQ(selector().currentText(), QStringLiteral("Évening Rün"));

    // Opened again from the selector and from the file.
    app_->clearPlaylist();
    app_->playlistController()->playlistNameChange(0);
    ASSERT_TRUE(settle(*app_));
    EXPECT_EQ(player().playlist->name, "Évening Rün");
    EXPECT_EQ(player().playlist->count(), 1);
    EXPECT_EQ(selector().currentText(), QStringLiteral("Évening Rün"));
    app_->clearPlaylist();
    app_->openPlaylistFile(run);
    ASSERT_TRUE(settle(*app_));
    EXPECT_EQ(selector().currentText(), QStringLiteral("Évening Rün"));
    EXPECT_EQ(stored(), (Items{{run, "Évening Rün"}}));

    // The same name in a second file: two items, told apart by their folders.
    fs::create_directories(folder_ + "/copy");
    const std::string copy = folder_ + "/copy/run.qm3";
    saveAs(copy);
    EXPECT_EQ(stored(), (Items{{run, "Évening Rün"}, {copy, "Évening Rün"}}));
    ASSERT_EQ(selector().count(), 2);
    const QAbstractItemModel* list = selector().model();
    const QString first = list->index(0, 0).data(Qt::DisplayRole).toString();
    const QString second = list->index(1, 0).data(Qt::DisplayRole).toString();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.startsWith(QStringLiteral("Évening Rün — "))) << first.toStdString();
    EXPECT_TRUE(second.endsWith(QStringLiteral("/copy"))) << second.toStdString();
    EXPECT_EQ(selector().itemText(1), QStringLiteral("Évening Rün"));  // what the field takes

    // An untitled playlist saved is named after its file, everywhere.
    app_->clearPlaylist();
    ASSERT_TRUE(addSources(*app_, {track}));
    const std::string untitled = folder_ + "/late night.qm3";
    saveAs(untitled);
    EXPECT_EQ(player().playlist->name, "late night");
    EXPECT_EQ(nameInFile(untitled), "late night");
    EXPECT_EQ(selector().currentText(), QStringLiteral("late night"));
    EXPECT_EQ(stored().back(), (QMInternalPlaylistManager::Item{untitled, "late night"}));

    // Escape, where the keys arrive, gives the field its name back.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    typeText(focus, QStringLiteral(" typed"));
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_EQ(selector().currentText(), QStringLiteral("late night"));
    EXPECT_EQ(player().playlist->name, "late night");
}

// The message over the window names the file and the reason; the playlist,
// the old file and the store stay as they were. Root writes past permission
// bits, so the cases are ones that root cannot write either.
TEST_F(PlaylistStore, AFailedSaveSaysWhyOverTheWindowAndChangesNothing) {
    start();
    ASSERT_TRUE(addSources(*app_, {"/music/a.mp3", "/music/b.mp3"}));
    player().playlist->name = "Keep";
    const std::string good = folder_ + "/good.qm3";
    saveAs(good);
    const Items storeBefore = stored();
    const std::string oldFile = readFile(good);

    struct Case {
        std::string path;
        const char* reason;
    };
    std::vector<Case> cases = {{good + "/inside.qm3", "Not a directory"},
                               {"/proc/halyard-no-such.qm3", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        saveAs(c.path);
        auto* box = dialog<QMessageBox>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->parentWidget(), app_->window());
        const QString all = box->text() + QLatin1Char('\n') + box->informativeText();
        EXPECT_TRUE(all.contains(QString::fromStdString(fs::path(c.path).filename().string()))) << all.toStdString();
        EXPECT_TRUE(all.contains(QString::fromStdString(c.path))) << all.toStdString();
        if (c.reason != nullptr) {
            EXPECT_TRUE(all.contains(QLatin1String(c.reason))) << all.toStdString();
        }
        box->accept();
        EXPECT_EQ(player().playlist->name, "Keep");
        EXPECT_EQ(player().playlist->count(), 2);
        EXPECT_EQ(stored(), storeBefore);
        EXPECT_EQ(readFile(good), oldFile);
    }
}

// A full file system and a read-only one, with the old file on it, where
// this process may mount a small one (root, as in the test command).
TEST_F(PlaylistStore, ASaveToAFullOrReadOnlyFileSystemKeepsTheOldFile) {
    const std::string mountPoint = folder_ + "/small";
    fs::create_directories(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    start();
    std::vector<std::string> many;
    for (int i = 0; i < 400; ++i) many.push_back("/music/a rather long folder name/track " + std::to_string(i) + ".mp3");
    ASSERT_TRUE(addSources(*app_, many));
    player().playlist->name = "Big";
    const std::string path = mountPoint + "/old.qm3";
    const std::string old = R"({"name":"Old","entries":[]})";
    ASSERT_TRUE(writeFile(path, old));
    // The rest of the file system filled.
    {
        std::FILE* filler = std::fopen((mountPoint + "/filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    const Items storeBefore = stored();

    for (const char* reason : {"No space left on device", "Read-only file system"}) {
        SCOPED_TRACE(reason);
        if (std::string(reason) == "Read-only file system") {
            ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
        }
        saveAs(path);
        auto* box = dialog<QMessageBox>();
        ASSERT_NE(box, nullptr);
        const QString all = box->text() + QLatin1Char('\n') + box->informativeText();
        EXPECT_TRUE(all.contains(QStringLiteral("old.qm3"))) << all.toStdString();
        EXPECT_TRUE(all.contains(QLatin1String(reason))) << all.toStdString();
        box->accept();
        EXPECT_EQ(readFile(path), old);
        EXPECT_EQ(player().playlist->count(), 400);
        EXPECT_EQ(stored(), storeBefore);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(mountPoint)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "old.qm3"}));  // no temporary file left
}

// The store is read on the loader's thread: right after the start it is not
// there yet, the event loop runs while it is read, and the selector fills in
// when it arrives. A playlist saved before it arrives is kept in it.
TEST_F(PlaylistStore, AStoreOf300000ItemsIsReadWhileTheWindowGoesOn) {
    constexpr int kItems = 300000;
    Items items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        items.emplace_back("/lists/" + std::to_string(i) + ".qm3", "Playlist " + std::to_string(i));
    }
    ASSERT_TRUE(writeFile(store_, QMInternalPlaylistManager::compose(items)));

    for (const bool saveMeanwhile : {false, true}) {
        SCOPED_TRACE(saveMeanwhile);
        app_ = std::make_unique<ZDAppDelegate>();
        app_->applicationDidFinishLaunching();
        EXPECT_EQ(selector().count(), 0);
        EXPECT_EQ(player().internalPlaylistManager->count(), 0);

        int ticks = 0;
        int ticksWhenFilled = -1;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(0);
        QObject::connect(app_->playlistController()->storeModel(), &QAbstractItemModel::modelReset, &ticker, [&] {
            if (ticksWhenFilled < 0 && selector().count() > 0) ticksWhenFilled = ticks;
        });
        std::string saved;
        if (saveMeanwhile) {
            saved = folder_ + "/meanwhile.qm3";
            player().playlist->name = "Meanwhile";
            ASSERT_TRUE(player().savePlaylistFile(saved));
            app_->playlistController()->reloadPlaylistData();
        }
        ASSERT_TRUE(waitFor([&] { return !app_->playlistLoader()->isBusy(); }, 120s));
        const int expected = kItems + (saveMeanwhile ? 1 : 0);
        EXPECT_EQ(selector().count(), expected);
        EXPECT_EQ(player().internalPlaylistManager->count(), expected);
        if (!saveMeanwhile) {
            EXPECT_GT(ticksWhenFilled, 0) << "the event loop did not run while the store was read";
        } else {
            EXPECT_EQ(player().internalPlaylistManager->itemAt(kItems),
                      (QMInternalPlaylistManager::Item{saved, "Meanwhile"}));
            EXPECT_EQ(stored().size(), static_cast<std::size_t>(expected));
        }
        EXPECT_EQ(selector().itemText(kItems - 1), QStringLiteral("Playlist 299999"));
        app_.reset();
    }
}

}  // namespace
