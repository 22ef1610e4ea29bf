// The pages below the player area: the page stack changed by drag, scroll
// and keys with the page name following, the cover art page and the
// release notes page.
#include "app/ZDPageStack.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QTest>
#include <QTextBrowser>
#include <QFileInfo>
#include <QImageWriter>
#include <QWheelEvent>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDCoverArtController.h"
#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistView.h"
#include "app/ZDReleaseNotesController.h"
#include "controls/CustomWindow.h"
#include "player/QMPlayer.h"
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
std::string trackWithPicture(const std::string& name, const QByteArray& picture, double seconds = 1.0) {
    const std::string path = scratchPath(name);
    if (!makeTaggedTone(path, seconds, name, "Painter", "Gallery")) return {};
    if (picture.isEmpty()) return path;
    return addFrontCover(path, picture) ? path : std::string();
}

// The bytes of a PNG picture of one colour.
QByteArray pngOf(QSize size, QRgb colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "PNG") ? png : QByteArray();
}

TEST_F(Pages, TheCoverArtPageShowsThePictureOfTheTrackOrTheDefault) {
    const QByteArray png = pngOf({64, 40}, qRgb(220, 20, 30));
    ASSERT_FALSE(png.isEmpty());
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
        ASSERT_TRUE(waitFor([&] { return !page.isReadingCoverArt(); }, 10s));  // read off the main thread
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

// A picture of one colour at `path`, in the format its name says; false when
// it could not be written.
bool writePicture(const std::string& path, QSize size, QRgb colour, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(QString::fromStdString(path), format, 100);
}

// How far apart two colours are, channel by channel (JPEG is lossy).
int colourDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Without an embedded picture, the page shows the folder's: cover, folder or
// front in any case, JPEG, PNG or WebP, the largest file of several; an
// embedded picture comes first; other names, folders and FIFOs by those
// names are not pictures.
TEST_F(Pages, ATrackWithoutAnEmbeddedPictureShowsItsFoldersPicture) {
    constexpr QRgb kRed = qRgb(220, 20, 30);
    constexpr QRgb kGreen = qRgb(30, 200, 40);
    constexpr QRgb kBlue = qRgb(20, 40, 210);
    const bool webp = QImageWriter::supportedImageFormats().contains("webp");
    const QByteArray png = pngOf({64, 40}, kRed);
    ASSERT_FALSE(png.isEmpty());

    namespace fs = std::filesystem;
    const fs::path root = scratchPath("folder pictures");
    fs::remove_all(root);
    struct Case {
        const char* folder;
        bool embedded;  // the track has the red picture in its tag
        std::vector<std::pair<const char*, QSize>> pictures;  // green for the first, blue for the rest
        std::optional<QRgb> shown;  // nothing: the default cover art
    };
    std::vector<Case> cases = {
        {"jpeg and a smaller png", false, {{"Cover.JPG", {300, 300}}, {"folder.png", {16, 16}}}, kGreen},
        {"the larger of two", false, {{"FRONT.png", {200, 200}}, {"cover.jpeg", {8, 8}}}, kGreen},
        {"embedded first", true, {{"cover.png", {200, 200}}}, kRed},
        {"other names", false, {{"back.jpg", {200, 200}}, {"cover.bmp", {200, 200}}, {"covers.png", {200, 200}}},
         std::nullopt},
        {"unreadable", false, {{"cover.png", {0, 0}}}, std::nullopt},  // an empty file
    };
    if (webp) cases.push_back({"webp", false, {{"folder.WebP", {100, 100}}}, kGreen});
    std::vector<std::string> tracks;
    for (const Case& c : cases) {
        const fs::path folder = root / c.folder;
        fs::create_directories(folder);
        const std::string track = (folder / "track.mp3").string();
        fs::copy_file(trackWithPicture("folder picture track.mp3", c.embedded ? png : QByteArray()), track);
        for (std::size_t i = 0; i < c.pictures.size(); ++i) {
            const auto& [name, size] = c.pictures[i];
            const std::string path = (folder / name).string();
            if (size.isEmpty()) {
                ASSERT_TRUE(writeFile(path, ""));
                continue;
            }
            const std::string type = QFileInfo(QString::fromUtf8(name)).suffix().toLower().toStdString();
            ASSERT_TRUE(writePicture(path, size, i == 0 ? kGreen : kBlue, type == "jpg" ? "jpeg" : type.c_str()))
                << path;
        }
        tracks.push_back(track);
    }
    // Names of pictures that are no regular files.
    fs::create_directories(root / "other names" / "front.jpg");
    ASSERT_EQ(::mkfifo((root / "other names" / "folder.png").c_str(), 0600), 0);

    ZDCoverArtController& page = *app_->coverArtController();
    ASSERT_TRUE(addSources(*app_, tracks));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].folder);
        app_->playlistController()->doubleClick(static_cast<int>(i));
        app_->performSlowUpdate();
        ASSERT_TRUE(waitFor([&] { return !page.isReadingCoverArt(); }, 10s));
        if (!cases[i].shown) {
            EXPECT_TRUE(page.showsDefaultCoverArt());
            continue;
        }
        ASSERT_FALSE(page.showsDefaultCoverArt());
        const QImage shown = page.shownImage();
        ASSERT_FALSE(shown.isNull());
        EXPECT_LE(colourDistance(shown.pixel(shown.width() / 2, shown.height() / 2), *cases[i].shown), 8);
        // Decoded to fit the page, never larger.
        EXPECT_LE(shown.width(), page.coverArtView()->width());
        EXPECT_LE(shown.height(), page.coverArtView()->height());
    }
    if (!webp) std::printf("No WebP image plugin (Debian's qt6-image-formats-plugins): its case was left out\n");
}

// A picture decoded for a short page is read again, sharper, when the page
// grows; a page that shrinks scales what it has.
TEST_F(Pages, APictureIsReadAgainAtItsNewSizeWhenThePageGrows) {
    namespace fs = std::filesystem;
    const fs::path folder = scratchPath("growing page");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string track = (folder / "track.mp3").string();
    fs::copy_file(trackWithPicture("growing page track.mp3", {}, 20.0), track);
    ASSERT_TRUE(writePicture((folder / "cover.jpg").string(), {900, 900}, qRgb(30, 200, 40), "jpeg"));

    stack().slideTo(1);
    ASSERT_EQ(settled(), QStringLiteral("Cover Art"));
    ZDCoverArtController& page = *app_->coverArtController();
    const QSize full = page.size();
    const int shortSide = 120;
    page.resize(full.width(), shortSide + 2 * ZDCoverArtController::kPictureMargin);
    ASSERT_EQ(page.coverArtView()->width(), shortSide);
    ASSERT_TRUE(addSources(*app_, {track}));
    app_->playlistController()->doubleClick(0);
    app_->performSlowUpdate();
    ASSERT_TRUE(waitFor([&] { return !page.isReadingCoverArt(); }, 10s));
    const qreal ratio = page.coverArtView()->devicePixelRatioF();
    EXPECT_EQ(page.shownImage().width(), qRound(shortSide * ratio));

    page.resize(full);
    const int side = page.coverArtView()->width();
    ASSERT_GT(side, shortSide);
    EXPECT_TRUE(waitFor([&] { return page.shownImage().width() == qRound(side * ratio); }, 10s))
        << page.shownImage().width();
    EXPECT_FALSE(page.isReadingCoverArt());

    // Smaller again: scaled, not read.
    page.resize(full.width(), shortSide + 2 * ZDCoverArtController::kPictureMargin);
    EXPECT_FALSE(page.isReadingCoverArt());
    EXPECT_EQ(page.shownImage().width(), qRound(side * ratio));
}

// A field of /proc/self/status in bytes ("VmRSS:", "VmHWM:"), or -1.
std::int64_t statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size())) * 1024;
    }
    return -1;
}

// The resident set of this process now, in bytes: what it holds, once the
// allocator has given back what is free.
std::int64_t residentBytes() {
    ::malloc_trim(0);
    return statusBytes("VmRSS:");
}

// The resident set's peak is counted from now on.
void resetResidentPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A picture is read, shown at the page's size and let go: while its track
// plays, neither a picture of 200 MB (passed over, with a warning) nor one of
// 8000 x 6000 pixels (192 MB decoded) keeps more than 60 MB beyond what a
// track without a picture does.
TEST_F(Pages, ALargePictureIsNotKeptInMemoryWhileItsTrackPlays) {
    constexpr std::int64_t kMargin = 60 << 20;
    namespace fs = std::filesystem;
    const fs::path root = scratchPath("large pictures");
    fs::remove_all(root);
    for (const char* name : {"plain", "huge", "wide"}) fs::create_directories(root / name);
    const std::string plain = (root / "plain" / "track.mp3").string();
    // Long enough that each is still playing when measured.
    fs::copy_file(trackWithPicture("large picture track.mp3", {}, 20.0), plain);

    // 200 MB in the tag: a real PNG with 200 MB after its end.
    QByteArray huge = pngOf({32, 32}, qRgb(1, 2, 3));
    ASSERT_FALSE(huge.isEmpty());
    huge.append(QByteArray(200 << 20, '\x5a'));
    const std::string hugeTrack = (root / "huge" / "track.mp3").string();
    fs::copy_file(trackWithPicture("huge picture track.mp3", huge, 20.0), hugeTrack);
    huge = QByteArray();

    // 8000 x 6000 pixels beside the track.
    const std::string wideTrack = (root / "wide" / "track.mp3").string();
    fs::copy_file(plain, wideTrack);
    {
        QImage wide(8000, 6000, QImage::Format_RGB32);
        wide.fill(qRgb(30, 200, 40));
        ASSERT_TRUE(wide.save(QString::fromStdString((root / "wide" / "cover.jpg").string()), "JPEG", 90));
    }

    ZDCoverArtController& page = *app_->coverArtController();
    ASSERT_TRUE(addSources(*app_, {plain, hugeTrack, wideTrack}));
    LogCapture log;
    std::vector<std::int64_t> peaks;  // for the record, not checked: they depend on the libraries
    const auto playAndMeasure = [&](int row) {
        resetResidentPeak();
        app_->playlistController()->doubleClick(row);
        app_->performSlowUpdate();
        EXPECT_TRUE(waitFor([&] { return !page.isReadingCoverArt(); }, 30s));
        runEvents(200ms);  // playing on
        EXPECT_TRUE(app_->player()->isPlaying());
        peaks.push_back(statusBytes("VmHWM:"));
        return residentBytes();
    };
    const std::int64_t without = playAndMeasure(0);
    ASSERT_GT(without, 0);
    EXPECT_TRUE(page.showsDefaultCoverArt());

    const std::int64_t withHuge = playAndMeasure(1);
    EXPECT_TRUE(page.showsDefaultCoverArt());  // passed over
    EXPECT_TRUE(log.contains(QStringLiteral("The picture in %1 is 200.0 MB, over the 32.0 MB a picture may have: not shown")
                                 .arg(QString::fromStdString(hugeTrack))))
        << log.messages().join('\n').toStdString();
    EXPECT_LT(withHuge - without, kMargin) << without << " then " << withHuge;

    const std::int64_t withWide = playAndMeasure(2);
    ASSERT_FALSE(page.showsDefaultCoverArt());
    EXPECT_LE(page.shownImage().width(), page.coverArtView()->width());
    EXPECT_LT(withWide - without, kMargin) << without << " then " << withWide;
    std::printf("resident while playing (peak on the way): without a picture %lld MB (%lld), with 200 MB in the "
                "tag %lld MB (%lld), with 8000 x 6000 beside it %lld MB (%lld)\n",
                static_cast<long long>(without >> 20), static_cast<long long>(peaks[0] >> 20),
                static_cast<long long>(withHuge >> 20), static_cast<long long>(peaks[1] >> 20),
                static_cast<long long>(withWide >> 20), static_cast<long long>(peaks[2] >> 20));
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
