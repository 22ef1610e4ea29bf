// The pages below the player area: the page stack changed by drag, scroll
// and keys with the page name following, the cover art page and the
// release notes page.
#include "app/ZDPageStack.h"

#include <gtest/gtest.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QTest>
#include <QTextBrowser>
#include <QWheelEvent>
#include <memory>

#include "app/ZDAppDelegate.h"
#include "app/ZDCoverArtController.h"
#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistView.h"
#include "app/ZDReleaseNotesController.h"
#include "controls/CustomWindow.h"
#include "core/QMPlayer.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        QSettings().clear();
        app_ = launchWithoutTimers();
        app_->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
    }
    void TearDown() override { app_.reset(); }

    ZDPageStack& stack() { return *app_->pageController(); }
    // Waits for a slide to end; the page name then.
    QString settled() {
        waitFor([&] { return !stack().isSliding(); }, 3s);
        return app_->pageName()->text();
    }

    std::unique_ptr<ZDAppDelegate> app_;
};

void wheel(QWidget* target, QPoint pixels, QPoint angle, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false);
    QApplication::sendEvent(target, &event);
}

TEST_F(Pages, TheBaseAndEachPageHaveTheirNames) {
    ZDMultiFunctionalViewController base;
    base.initialize();
    EXPECT_EQ(base.displayName(), QStringLiteral("Default View"));
    EXPECT_EQ(app_->playlistController()->displayName(), QStringLiteral("Playlist"));
    EXPECT_EQ(app_->coverArtController()->displayName(), QStringLiteral("Cover Art"));
    EXPECT_EQ(app_->releaseNotesController()->displayName(), QStringLiteral("Release Notes"));
}

TEST_F(Pages, AHorizontalScrollChangesOnePagePerSwipeAndTheNameFollows) {
    QWidget* table = app_->playlistController()->playlistView()->viewport();
    wheel(table, {}, {0, -120});  // vertical: the table's own
    EXPECT_EQ(settled(), QStringLiteral("Playlist"));
    EXPECT_EQ(stack().currentIndex(), 0);

    // A touchpad swipe to the left, in pixels with phases: one page.
    wheel(table, {-10, 0}, {-40, 0}, Qt::ScrollBegin);
    for (int i = 0; i < 12; ++i) wheel(table, {-30, 0}, {-90, 0}, Qt::ScrollUpdate);
    wheel(table, {}, {}, Qt::ScrollEnd);
    EXPECT_EQ(settled(), QStringLiteral("Cover Art"));
    EXPECT_EQ(stack().currentIndex(), 1);

    // A tilt wheel: a notch to the right.
    QWidget* cover = app_->coverArtController()->coverArtView();
    wheel(cover, {}, {-120, 0});
    EXPECT_EQ(settled(), QStringLiteral("Release Notes"));
    wheel(app_->releaseNotesController()->releaseNotesView()->viewport(), {}, {-120, 0});
    QTest::qWait(400);
    wheel(app_->releaseNotesController()->releaseNotesView()->viewport(), {}, {-120, 0});
    EXPECT_EQ(settled(), QStringLiteral("Release Notes"));  // no page after the last
    QTest::qWait(400);
    wheel(app_->releaseNotesController()->releaseNotesView()->viewport(), {}, {120, 0});
    EXPECT_EQ(settled(), QStringLiteral("Cover Art"));
}

TEST_F(Pages, AHorizontalDragOnAPagesBackgroundChangesThePage) {
    stack().slideTo(1);
    ASSERT_EQ(settled(), QStringLiteral("Cover Art"));
    QWidget* cover = app_->coverArtController()->coverArtView();
    auto drag = [&](int dx, int dy) {
        const QPointF from(150, 150);
        QMouseEvent press(QEvent::MouseButtonPress, from, cover->mapToGlobal(from), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(cover, &press);  // not the label's: it reaches the page stack
        for (int step = 1; step <= 4; ++step) {
            const QPointF to =
                stack().mapFromGlobal(cover->mapToGlobal(from + QPointF(dx * step / 4.0, dy * step / 4.0)));
            QMouseEvent move(QEvent::MouseMove, to, stack().mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(&stack(), &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(), QPointF(), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&stack(), &release);
    };
    drag(-20, 0);  // too short
    EXPECT_EQ(settled(), QStringLiteral("Cover Art"));
    drag(-80, -70);  // more down than across
    EXPECT_EQ(settled(), QStringLiteral("Cover Art"));
    drag(90, 10);  // to the right: the page before
    EXPECT_EQ(settled(), QStringLiteral("Playlist"));
    EXPECT_EQ(stack().currentWidget(), app_->playlistController());
    EXPECT_TRUE(app_->playlistController()->isVisible());
    EXPECT_FALSE(app_->coverArtController()->isVisible());
    EXPECT_EQ(app_->playlistController()->geometry(), stack().rect());
}

// An MP3 with `picture` as its ID3v2 front cover (none when empty).
std::string trackWithPicture(const std::string& name, const QByteArray& picture) {
    const std::string path = scratchPath(name);
    if (!makeTaggedTone(path, 1.0, name, "Painter", "Gallery")) return {};
    if (picture.isEmpty()) return path;
    TagLib::MPEG::File file(path.c_str());
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType("image/png");
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(picture.constData(), static_cast<unsigned int>(picture.size())));
    file.ID3v2Tag(true)->addFrame(frame);
    return file.save() ? path : std::string();
}

TEST_F(Pages, TheCoverArtPageShowsThePictureOfTheTrackOrTheDefault) {
    QImage red(64, 40, QImage::Format_RGB32);
    red.fill(qRgb(220, 20, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "PNG"));
    const std::string painted = trackWithPicture("painted.mp3", png);
    const std::string plain = trackWithPicture("plain.mp3", {});
    const std::string broken = trackWithPicture("broken.mp3", QByteArray("this is not a picture at all"));
    ASSERT_FALSE(painted.empty());
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(broken.empty());

    ZDCoverArtController& page = *app_->coverArtController();
    QLabel* view = page.coverArtView();
    auto play = [&](int row) {
        app_->playlistController()->doubleClick(row);
        app_->performSlowUpdate();  // the change of track reaches the page
    };
    ASSERT_TRUE(addSources(*app_, {painted, plain, broken}));

    play(0);
    ASSERT_FALSE(page.shownImage().isNull());
    EXPECT_FALSE(page.showsDefaultCoverArt());
    EXPECT_EQ(page.shownImage().pixel(5, 5), qRgb(220, 20, 30));
    QImage shown = view->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2), qRgb(220, 20, 30));

    play(1);
    EXPECT_TRUE(page.showsDefaultCoverArt());
    shown = view->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), view->size());
    EXPECT_EQ(shown.pixel(150, 125), qRgb(0x4a, 0x90, 0xe2));  // the record's label

    // Bytes that are no picture leave the page empty.
    play(2);
    EXPECT_TRUE(page.shownImage().isNull());
    EXPECT_FALSE(page.showsDefaultCoverArt());
    EXPECT_TRUE(view->pixmap().isNull());

    // With an empty playlist the page keeps what it shows.
    play(1);
    app_->clearPlaylist();
    page.updateCoverArt();
    EXPECT_TRUE(page.showsDefaultCoverArt());
    EXPECT_FALSE(view->pixmap().isNull());
}

TEST_F(Pages, TheReleaseNotesPageShowsTheProjectsNotesAsMarkdown) {
    QTextBrowser* notes = app_->releaseNotesController()->releaseNotesView();
    const QString text = notes->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Halyard " HALYARD_VERSION))) << qPrintable(text.left(80));
    EXPECT_TRUE(text.contains(QStringLiteral("The first release with a window.")));
    EXPECT_FALSE(text.contains(QStringLiteral("# Halyard")));  // drawn, not shown as its source
    EXPECT_FALSE(text.contains(QStringLiteral("No release notes in this build.")));
    EXPECT_TRUE(notes->isReadOnly());
}

}  // namespace
