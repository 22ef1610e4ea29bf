// Drops onto the window from elsewhere, sent as Qt's drag events to the
// widgets under the pointer, over the real player into the null output:
// files, folders, playlist files and addresses are added in their order,
// a row of the table still moves, and every other drag is refused.
#include "app/ZDFileDropTarget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/ZDAppDelegate.h"
#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistEntryDelegate.h"
#include "app/ZDPlaylistModel.h"
#include "app/ZDPlaylistView.h"
#include "controls/CustomWindow.h"
#include "controls/InternalPlaylistComboBoxCell.h"
#include "player/QMPlayer.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
namespace fs = std::filesystem;

constexpr int kRow = ZDPlaylistEntryDelegate::kRowHeight;

// A file manager's URL for a path: its bytes percent-encoded, "/" kept.
QByteArray fileUri(const std::string& path) {
    return "file://" + QByteArray::fromStdString(path).toPercentEncoding("/");
}

// What a file manager puts into a drag of these URLs: the list, and the
// same as plain text.
QMimeData* uriList(const std::vector<QByteArray>& uris) {
    QByteArray list;
    for (const QByteArray& uri : uris) list += uri + "\r\n";
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), list);
    data->setText(QString::fromLatin1(list.trimmed()));
    return data;
}

struct Outcome {
    bool enterAccepted = false;
    bool dropAccepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// Qt's events of a drag over `target` at `at`, as the window delivers them.
Outcome dragOnto(QWidget* target, QMimeData* data, QPoint at, Qt::DropActions offered) {
    Outcome out;
    QDragEnterEvent enter(at, offered, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    out.enterAccepted = enter.isAccepted();
    QDragMoveEvent move(at, offered, data, Qt::LeftButton, Qt::NoModifier);
    move.setAccepted(enter.isAccepted());
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), offered, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    out.dropAccepted = drop.isAccepted();
    out.action = drop.dropAction();
    return out;
}

class FileDrops : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* name : {"a", "b", "c"}) {
            tracks_.push_back(scratchPath(std::string("drop ") + name + ".flac"));
            ASSERT_TRUE(makeTaggedTone(tracks_.back(), 20.0, std::string("Title ") + name, "Artist", "Album"));
        }
        folder_ = scratchPath("drop album");
        fs::create_directories(folder_);
        fs::copy_file(tracks_[0], folder_ + "/10 ten.flac", fs::copy_options::overwrite_existing);
        fs::copy_file(tracks_[1], folder_ + "/2 two.flac", fs::copy_options::overwrite_existing);
        ASSERT_TRUE(writeFile(folder_ + "/cover.jpg", "not audio"));
        notes_ = scratchPath("drop notes.txt");
        ASSERT_TRUE(writeFile(notes_, "not audio"));
        list_ = scratchPath("drop list.m3u8");
        ASSERT_TRUE(writeFile(list_, "#EXTM3U\n" + tracks_[2] + "\n" + tracks_[1] + "\n"));
        latin1_ = scratchPath("caf\xe9.flac");  // a name that is not UTF-8
        fs::copy_file(tracks_[2], latin1_, fs::copy_options::overwrite_existing);
    }

    void SetUp() override {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        QSettings().clear();
        app_ = launchWithoutTimers();
        app_->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
    }
    void TearDown() override { app_.reset(); }

    QMPlayer& player() { return *app_->player(); }
    ZDPlaylistView& table() { return *app_->playlistController()->playlistView(); }

    static std::vector<std::string> tracks_;
    static std::string folder_, notes_, list_, latin1_;
    std::unique_ptr<ZDAppDelegate> app_;
};
std::vector<std::string> FileDrops::tracks_;
std::string FileDrops::folder_, FileDrops::notes_, FileDrops::list_, FileDrops::latin1_;

TEST_F(FileDrops, DroppedFilesFoldersPlaylistsAndAddressesAreAddedInOrderAndOtherDragsRefused) {
    enum class Onto { Table, PlayerArea, Selector, Window };
    const Qt::DropActions fileManager = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    const std::string a = tracks_[0], b = tracks_[1], c = tracks_[2];
    const struct {
        const char* name;
        std::function<QMimeData*()> data;
        Onto onto;
        Qt::DropActions offered;
        Qt::DropAction taken;  // IgnoreAction: refused
        std::vector<std::string> after;
    } cases[] = {
        {"files in their order, without what is not audio",
         [&] { return uriList({fileUri(c), fileUri(notes_), fileUri(a)}); }, Onto::Table, fileManager,
         Qt::CopyAction, {a, b, c, a}},
        {"a folder's audio files in name order", [&] { return uriList({fileUri(folder_)}); }, Onto::PlayerArea,
         fileManager, Qt::CopyAction, {a, b, folder_ + "/2 two.flac", folder_ + "/10 ten.flac"}},
        {"a playlist file's entries, not its path as the selector's text",
         [&] { return uriList({fileUri(list_)}); }, Onto::Selector, fileManager, Qt::CopyAction, {a, b, c, b}},
        {"a name that is not UTF-8, of a link that names this machine",
         [&] { return uriList({"file://localhost" + fileUri(latin1_).mid(7)}); }, Onto::Window,
         Qt::LinkAction, Qt::LinkAction, {a, b, latin1_}},
        {"an address as typed into the stream dialog, before a file",
         [&] { return uriList({"http://127.0.0.1:9/live%20radio.mp3?x=1", fileUri(c)}); }, Onto::Table,
         Qt::CopyAction, Qt::CopyAction, {a, b, "http://127.0.0.1:9/live%20radio.mp3?x=1", c}},
        {"a row of the table moved below the last row",
         [&] { return table().model()->mimeData({table().model()->index(0, 0)}); }, Onto::Table,
         Qt::MoveAction, Qt::MoveAction, {b, a}},
        {"a row of the table dropped on the player area, even one that also names a file",
         [&] {
             QMimeData* row = table().model()->mimeData({table().model()->index(0, 0)});
             row->setData(QStringLiteral("text/uri-list"), fileUri(c) + "\r\n");
             return row;
         },
         Onto::PlayerArea, Qt::CopyAction | Qt::MoveAction, Qt::IgnoreAction, {a, b}},
        {"plain text naming a file",
         [&] {
             auto* data = new QMimeData;
             data->setText(QString::fromStdString(c));
             return data;
         },
         Onto::Table, fileManager, Qt::IgnoreAction, {a, b}},
        {"URLs of other schemes and other machines",
         [&] {
             return uriList({"ftp://127.0.0.1/a.flac", "smb://127.0.0.1/share/a.flac",
                             "file://elsewhere.invalid" + fileUri(c).mid(7), "http:no-host.mp3"});
         },
         Onto::Window, fileManager, Qt::IgnoreAction, {a, b}},
        {"files offered only to be moved away", [&] { return uriList({fileUri(c)}); }, Onto::Window,
         Qt::MoveAction, Qt::IgnoreAction, {a, b}},
    };

    // A track is loaded: nothing dropped starts by itself.
    ASSERT_TRUE(addSources(*app_, {c}));
    app_->playlistController()->doubleClick(0);
    ASSERT_TRUE(player().stream);
    const QMStream* stream = player().stream.get();
    QLineEdit* selector = app_->playlistController()->playlistSelector()->lineEdit();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        app_->clearPlaylist();
        ASSERT_TRUE(addSources(*app_, {a, b}));
        selector->setText(QStringLiteral("Mix"));
        QWidget* target = nullptr;
        QPoint at;
        switch (k.onto) {
            case Onto::Table:
                target = table().viewport();
                at = QPoint(60, 2 * kRow + 40);  // below the last row
                break;
            case Onto::PlayerArea:
                target = app_->playerController()->views().info1View;
                at = target->rect().center();
                break;
            case Onto::Selector:
                target = selector;
                at = target->rect().center();
                break;
            case Onto::Window:
                target = app_->window();
                at = QPoint(5, 5);
                break;
        }
        const std::unique_ptr<QMimeData> data(k.data());
        ASSERT_TRUE(data);
        const Outcome out = dragOnto(target, data.get(), at, k.offered);
        const bool taken = k.taken != Qt::IgnoreAction;
        EXPECT_EQ(out.enterAccepted, taken);
        EXPECT_EQ(out.dropAccepted, taken);
        if (taken) {
            EXPECT_EQ(out.action, k.taken);
        }
        ASSERT_TRUE(settle(*app_));
        EXPECT_EQ(sourcesOf(*player().playlist), k.after);
        EXPECT_EQ(app_->playlistController()->model()->rowCount(), static_cast<int>(k.after.size()));
        EXPECT_EQ(selector->text(), QStringLiteral("Mix"));
        EXPECT_EQ(player().stream.get(), stream);
    }
}

TEST_F(FileDrops, WithNoTrackLoadedTheFirstDroppedEntryPlays) {
    ASSERT_TRUE(addSources(*app_, {tracks_[2]}));  // listed, never played
    ASSERT_FALSE(player().stream);
    std::unique_ptr<QMimeData> data(uriList({fileUri(folder_)}));
    EXPECT_TRUE(dragOnto(table().viewport(), data.get(), QPoint(60, 20), Qt::CopyAction).dropAccepted);
    ASSERT_TRUE(settle(*app_));
    ASSERT_TRUE(player().stream);
    EXPECT_EQ(player().playlist->currentIndex, 1);
    EXPECT_EQ(player().stream->title, "Title b");  // "2 two.flac"
    EXPECT_TRUE(player().playlist->entryAt(1).active);

    // Now one is: the next drop only adds.
    const QMStream* stream = player().stream.get();
    data.reset(uriList({fileUri(tracks_[0])}));
    EXPECT_TRUE(dragOnto(app_->window(), data.get(), QPoint(5, 5), Qt::CopyAction).dropAccepted);
    ASSERT_TRUE(settle(*app_));
    EXPECT_EQ(sourcesOf(*player().playlist).back(), tracks_[0]);
    EXPECT_EQ(player().stream.get(), stream);
    EXPECT_EQ(player().playlist->currentIndex, 1);
}

}  // namespace
