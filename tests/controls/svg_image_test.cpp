#include "controls/SvgImage.h"

#include <QDir>
#include <QPaintEngine>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include "tests/controls/render_support.h"

using namespace halyard::test;

namespace {

const QColor kYellow(248, 231, 28);

// The device pixels of `image` that are not transparent, as a bounding box.
QRect inkBounds(const QImage& image, const QColor& background) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!nearColour(image.pixelColor(x, y), background, 0)) box |= QRect(x, y, 1, 1);
    return box;
}

// Writes `bytes` to `name` in `dir`; the file's path, or an empty one when
// it could not be written.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return QString();
    return path;
}

}  // namespace

TEST(SvgImage, NullWhenNothingReadable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notSvg = writeFile(dir, "not.svg", "this is not an image");
    ASSERT_FALSE(notSvg.isEmpty());
    const struct {
        const char* what;
        SvgImage image;
    } cases[] = {
        {"default", SvgImage()},
        {"missing file", SvgImage(dir.filePath("missing.svg"))},
        {"not an SVG", SvgImage(notSvg)},
        {"unknown name", SvgImage::named("no_such_image")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.image.isNull());
        EXPECT_EQ(c.image.size(), QSizeF(0, 0));
        EXPECT_TRUE(c.image.path().isEmpty());
        QImage canvas = blankImage(QSizeF(10, 10), 1.5, Qt::black);
        QPainter painter(&canvas);
        c.image.draw(painter, QRectF(0, 0, 10, 10));
        c.image.drawAt(painter, QPointF(0, 0));
        painter.end();
        EXPECT_EQ(countOther(canvas, QRectF(), Qt::black), 0);
    }
}

TEST(SvgImage, ControlImagesHaveTheirNaturalSizes) {
    const struct {
        const char* name;
        QSizeF size;
    } cases[] = {
        {"slider_knob", {12, 12}},
        {"slider_knob_yellow", {12, 12}},
        {"playlist_play_icon", {6, 8}},
        {"internal_playlist_selector_arrow", {21, 21}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SvgImage image = SvgImage::named(c.name);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image.path(), QStringLiteral(":/images/") + c.name + ".svg");
        EXPECT_TRUE(image == SvgImage(image));  // copies share the document
    }
}

// The play icon fills its 6 x 8 box: drawn at (2, 3) it covers exactly the
// device pixels of that box at every ratio, fractional ones too, and its
// middle is the icon's own yellow, not a blend.
TEST(SvgImage, DrawsOnTheDevicePixelGridAtEveryRatio) {
    const SvgImage icon = SvgImage::named("playlist_play_icon");
    for (qreal ratio : {1.0, 1.25, 1.5, 2.0, 3.0}) {
        SCOPED_TRACE(ratio);
        QImage canvas = blankImage(QSizeF(20, 20), ratio, Qt::black);
        QPainter painter(&canvas);
        icon.draw(painter, QRectF(2, 3, 6, 8));
        painter.end();
        const QRect expected(QPoint(qRound(2 * ratio), qRound(3 * ratio)),
                             QPoint(qRound(8 * ratio) - 1, qRound(11 * ratio) - 1));
        EXPECT_TRUE(expected.contains(inkBounds(canvas, Qt::black))) << "ink outside the target box";
        EXPECT_TRUE(nearColour(pixelAt(canvas, QPointF(3, 7)), kYellow, 2));
        // The left edge is the triangle's straight side: the first column is inked.
        EXPECT_EQ(inkBounds(canvas, Qt::black).left(), expected.left());
    }
}

// A second size must not come out of the first size's cached pixmap.
TEST(SvgImage, EachSizeIsRenderedForItself) {
    const SvgImage icon = SvgImage::named("playlist_play_icon");
    for (QSizeF size : {QSizeF(6, 8), QSizeF(12, 16), QSizeF(6, 8), QSizeF(3, 4)}) {
        SCOPED_TRACE(size.width());
        QImage canvas = blankImage(QSizeF(20, 20), 1.5, Qt::black);
        QPainter painter(&canvas);
        icon.draw(painter, QRectF(QPointF(0, 0), size));
        painter.end();
        const QRect ink = inkBounds(canvas, Qt::black);
        EXPECT_EQ(ink.top(), 0);
        EXPECT_EQ(ink.left(), 0);
        EXPECT_EQ(ink.bottom(), qRound(size.height() * 1.5) - 1);
    }
}

// QWidget::render into an image at an offset redirects the painter: the
// image must follow the widget, not land at the widget's own origin.
TEST(SvgImage, FollowsARedirectedPainter) {
    class IconWidget : public QWidget {
    public:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            SvgImage::named("playlist_play_icon").drawAt(painter, QPointF(1, 1));
        }
    };
    QWidget window;  // a child paints no window background of its own
    IconWidget widget;
    widget.setParent(&window);
    widget.resize(10, 10);
    QImage canvas = blankImage(QSizeF(30, 30), 1.5, Qt::black);
    widget.render(&canvas, QPoint(10, 6), QRegion(), QWidget::DrawChildren);
    const QRect ink = inkBounds(canvas, Qt::black);
    EXPECT_EQ(ink.topLeft(), QPoint(qRound(11 * 1.5), qRound(7 * 1.5)));
    EXPECT_EQ(ink.height(), 12);
}

TEST(SvgImage, ToImageIsTheImageAtTheRatio) {
    const SvgImage knob = SvgImage::named("slider_knob_yellow");
    const QImage image = knob.toImage(QSizeF(12, 12), 1.5);
    EXPECT_EQ(image.size(), QSize(18, 18));
    EXPECT_EQ(image.devicePixelRatio(), 1.5);
    EXPECT_TRUE(nearColour(pixelAt(image, QPointF(3, 6)), kYellow, 2));  // the round knob's body
    EXPECT_EQ(pixelAt(image, QPointF(0.2, 0.2)).alpha(), 0);                // outside the circle
    EXPECT_TRUE(SvgImage().toImage(QSizeF(4, 4), 1).allGray());
}

namespace {

int threadsOfThisProcess() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

}  // namespace

// A widget with an opaque child cut out of it paints through a clip of
// several rectangles. The picture lands there as it does without the clip,
// in one blit per rectangle: Qt's way for such clips composes it span by
// span on threads it starts for the purpose.
TEST(SvgImage, DrawsThroughAClipOfSeveralRectangles) {
    // As large as a window's background, with soft edges.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path =
        writeFile(dir, "backdrop.svg",
                  "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='300' viewBox='0 0 200 300'>"
                  "<rect x='4' y='4' width='192' height='292' rx='14' fill='#2a3b4c' fill-opacity='0.9'/>"
                  "<circle cx='100' cy='150' r='40' fill='#f8e71c'/></svg>");
    ASSERT_FALSE(path.isEmpty());
    const SvgImage background(path);
    ASSERT_FALSE(background.isNull());
    for (qreal ratio : {1.0, 1.5}) {
        SCOPED_TRACE(ratio);
        QImage reference = blankImage(background.size(), ratio, Qt::black);
        {
            QPainter painter(&reference);
            background.drawAt(painter, QPointF(0, 0));
        }
        const int threads = threadsOfThisProcess();
        QImage canvas = blankImage(background.size(), ratio, Qt::black);
        const QRect device(QPoint(0, 0), canvas.size());
        const QRect hole(device.width() / 4, device.height() / 3, device.width() / 2, device.height() / 4);
        const QRegion clip = QRegion(device) - QRegion(hole);
        ASSERT_GT(clip.rectCount(), 1);
        canvas.paintEngine()->setSystemClip(clip);
        {
            QPainter painter(&canvas);
            background.drawAt(painter, QPointF(0, 0));
        }
        canvas.paintEngine()->setSystemClip(QRegion());
        EXPECT_EQ(threadsOfThisProcess(), threads) << "threads started to draw a picture";
        EXPECT_EQ(countOtherInDevice(canvas, hole, Qt::black), 0) << "drawn inside the hole";
        QImage expected = reference;
        expected.setDevicePixelRatio(1);  // the hole is in device pixels
        {
            QPainter painter(&expected);
            painter.fillRect(hole, Qt::black);
        }
        expected.setDevicePixelRatio(ratio);
        EXPECT_EQ(canvas, expected);
    }
}

// The shape of an image (the window's, cut out of its background) is the
// opaque region of its picture at its natural size at ratio 1, made once
// and kept: asked again, it is the same.
TEST(SvgImage, ShapeIsTheOpaqueRegionOfItsPicture) {
    for (const QString name : {"slider_knob", "playlist_play_icon"}) {
        SCOPED_TRACE(name.toStdString());
        const SvgImage image = SvgImage::named(name);
        const QRegion made = opaqueRegion(image.toImage(image.size(), 1.0));
        ASSERT_FALSE(made.isEmpty());
        EXPECT_EQ(image.opaqueRegion(), made);
        EXPECT_EQ(image.opaqueRegion(), made);
    }
    EXPECT_TRUE(SvgImage().opaqueRegion().isEmpty());
}
