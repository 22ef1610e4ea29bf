#include "controls/ImageBasedView.h"

#include <QApplication>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/controls/render_support.h"

using namespace halyard::test;

namespace {

const QColor kShape(51, 102, 204);

// An SVG document of a test's own, written to a temporary folder.
struct TestSvg {
    QTemporaryDir dir;
    SvgImage image;
    explicit TestSvg(const char* document) {
        const QString path = dir.filePath("image.svg");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(document);
            file.close();
        }
        image = SvgImage(path);
    }
};

// A 20 x 10 frame with a 10 x 6 hole: its shape is a ring.
struct RingImage : TestSvg {
    RingImage()
        : TestSvg("<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10' viewBox='0 0 20 10'>"
                  "<path fill-rule='evenodd' fill='#3366cc' d='M0 0H20V10H0Z M5 2H15V8H5Z'/></svg>") {}
};

QRegion ring(QPoint origin) {
    return (QRegion(0, 0, 20, 10) - QRegion(5, 2, 10, 6)).translated(origin);
}

class CountingView : public ImageBasedView {
public:
    using ImageBasedView::ImageBasedView;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        ImageBasedView::paintEvent(event);
        ++paints;
    }
};

template <typename Done>
bool waitFor(Done done) {
    for (int i = 0; i < 200 && !done(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

}  // namespace

TEST(OpaqueRegion, RowsOfVisiblePixels) {
    QImage image(4, 3, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixel(1, 0, qRgba(0, 0, 0, 1));  // faint is still visible
    image.setPixel(2, 0, qRgba(9, 9, 9, 255));
    image.setPixel(1, 1, qRgba(9, 9, 9, 255));
    image.setPixel(2, 1, qRgba(9, 9, 9, 255));
    image.setPixel(0, 2, qRgba(9, 9, 9, 255));
    image.setPixel(3, 2, qRgba(9, 9, 9, 255));
    EXPECT_EQ(opaqueRegion(image), QRegion(1, 0, 2, 2) | QRegion(0, 2, 1, 1) | QRegion(3, 2, 1, 1));

    image.setDevicePixelRatio(2);  // in points: rounded out
    EXPECT_EQ(opaqueRegion(image), QRegion(0, 0, 2, 2));
    EXPECT_TRUE(opaqueRegion(QImage()).isEmpty());
    QImage clear(5, 5, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EXPECT_TRUE(opaqueRegion(clear).isEmpty());
}

TEST(ImageBasedView, WithoutImageIsTransparent) {
    QWidget window;
    auto* view = new ImageBasedView(&window);
    view->setGeometry(0, 0, 30, 20);
    for (qreal ratio : {1.0, 1.5}) {
        const QImage image = renderWidget(*view, ratio, Qt::red);
        EXPECT_EQ(countOther(image, QRectF(), Qt::transparent), 0) << ratio;
    }
}

// The image at its natural size, its bottom left on the view's; everything
// else, the hole included, transparent, whatever was there before.
TEST(ImageBasedView, PaintsItsImageBottomLeft) {
    const RingImage ringImage;
    QWidget window;
    auto* view = new ImageBasedView(&window);
    view->setViewImage(ringImage.image);
    view->setGeometry(0, 0, 30, 25);
    EXPECT_EQ(view->sizeHint(), QSize(20, 10));
    {
        const QImage image = renderWidget(*view, 1, Qt::red);
        for (const QRect& r : ring(QPoint(0, 15))) EXPECT_EQ(countOther(image, QRectF(r), kShape), 0);
        EXPECT_EQ(countNear(image, QRectF(), kShape, 0), 20 * 10 - 10 * 6);
        EXPECT_EQ(countOther(image, QRectF(), Qt::transparent), 20 * 10 - 10 * 6);
    }
    {
        // At 1.5 the hole's sides fall inside device pixels: away from the
        // edges the same picture.
        const QImage image = renderWidget(*view, 1.5, Qt::red);
        EXPECT_EQ(countOther(image, QRectF(0.7, 15.7, 3.6, 8.6), kShape), 0);
        EXPECT_EQ(countOther(image, QRectF(15.7, 15.7, 3.6, 8.6), kShape), 0);
        EXPECT_EQ(countOther(image, QRectF(5.7, 17.7, 8.6, 4.6), Qt::transparent), 0) << "the hole";
        EXPECT_EQ(countOther(image, QRectF(0, 0, 30, 14.3), Qt::transparent), 0) << "above the image";
        EXPECT_EQ(countOther(image, QRectF(20.7, 0, 10, 25), Qt::transparent), 0) << "right of the image";
        EXPECT_EQ(countNear(image, QRectF(), Qt::red, 0), 0) << "what was behind shows";
    }
    // A view lower than its image shows the image's bottom, cut at the top.
    view->resize(10, 5);
    const QImage cut = renderWidget(*view, 1, Qt::red);
    EXPECT_EQ(pixelAt(cut, QPointF(2, 1)), kShape);
    EXPECT_EQ(pixelAt(cut, QPointF(7, 1)).alpha(), 0);
    EXPECT_EQ(pixelAt(cut, QPointF(7, 4)), kShape);
}

// The first paint gives the window the image's shape (inside the view; the
// window outside the view keeps its area); later paints leave the mask
// alone until setRepaint(true).
TEST(ImageBasedView, ReshapesTheWindowOncePerRequest) {
    const RingImage ringImage;
    QWidget window;
    window.resize(60, 40);
    auto* view = new CountingView(&window);
    view->setViewImage(ringImage.image);
    view->setGeometry(10, 5, 30, 25);
    EXPECT_TRUE(view->repaint());
    window.show();
    ASSERT_TRUE(waitFor([&] { return view->paints > 0; }));
    EXPECT_FALSE(view->repaint());
    const QRegion outsideView = QRegion(window.rect()) - view->geometry();
    const QRegion expected = outsideView | ring(QPoint(10, 20));
    EXPECT_EQ(window.mask(), expected);

    // Another paint: the shape stays as anyone else set it.
    window.setMask(QRegion(0, 0, 60, 40));
    const int paints = view->paints;
    view->update();
    ASSERT_TRUE(waitFor([&] { return view->paints > paints; }));
    EXPECT_EQ(window.mask(), QRegion(0, 0, 60, 40));

    // Asked again: the next paint reshapes, once.
    view->setRepaint(true);
    view->update();
    ASSERT_TRUE(waitFor([&] { return !view->repaint(); }));
    EXPECT_EQ(window.mask(), expected);
}

TEST(ImageBasedView, ImageByNameForUiFiles) {
    ImageBasedView view;
    view.setProperty("viewImageName", "playlist_play_icon");
    EXPECT_EQ(view.viewImageName(), "playlist_play_icon");
    EXPECT_EQ(view.viewImage().path(), ":/images/playlist_play_icon.svg");
    EXPECT_EQ(view.viewImage().size(), QSizeF(6, 8));
}

namespace {

const QColor kTop(200, 0, 0);
const QColor kBand(0, 160, 0);
const QColor kBottom(0, 0, 200);

// 20 x 20: five red rows, ten green ones, five blue ones, with a 4 x 3
// notch cut out of the bottom right corner.
struct BandedImage : TestSvg {
    BandedImage()
        : TestSvg("<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20' viewBox='0 0 20 20'>"
                  "<rect x='0' y='0' width='20' height='5' fill='#c80000'/>"
                  "<rect x='0' y='5' width='20' height='10' fill='#00a000'/>"
                  "<path fill='#0000c8' d='M0 15H20V17H16V20H0Z'/></svg>") {}
};

}  // namespace

TEST(StretchedRegion, CapsStayOrMoveAndTheBandScales) {
    EXPECT_EQ(stretchedRow(3, 20, 40, 5, 15), 3);
    EXPECT_EQ(stretchedRow(5, 20, 40, 5, 15), 5);
    EXPECT_EQ(stretchedRow(10, 20, 40, 5, 15), 20);
    EXPECT_EQ(stretchedRow(15, 20, 40, 5, 15), 35);
    EXPECT_EQ(stretchedRow(20, 20, 40, 5, 15), 40);
    EXPECT_EQ(stretchedRow(10, 20, 14, 5, 15), 7);
    const QRegion shape = QRegion(0, 0, 20, 20) - QRegion(16, 17, 4, 3);
    EXPECT_EQ(stretchedRegion(shape, 20, 40, 5, 15), QRegion(0, 0, 20, 40) - QRegion(16, 37, 4, 3));
    EXPECT_EQ(stretchedRegion(shape, 20, 14, 5, 15), QRegion(0, 0, 20, 14) - QRegion(16, 11, 4, 3));
    EXPECT_EQ(stretchedRegion(shape, 20, 20, 5, 15), shape);
}

// With a stretch band the image follows the view's height: the top rows at
// the top, the bottom rows (and the notch) at the bottom, the band between,
// at every ratio; the window's shape follows each resize.
TEST(ImageBasedView, StretchesItsBandToTheViewsHeight) {
    const BandedImage banded;
    QWidget window;
    window.resize(20, 40);
    auto* view = new CountingView(&window);
    view->setViewImage(banded.image);
    view->setStretchFrom(5);
    view->setStretchTo(15);
    ASSERT_TRUE(view->stretches());
    for (int height : {40, 14, 20}) {
        SCOPED_TRACE(height);
        view->setGeometry(0, 0, 20, height);
        for (qreal ratio : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(ratio);
            const QImage image = renderWidget(*view, ratio, Qt::transparent);
            const int bottom = height - 5;
            EXPECT_EQ(countOther(image, QRectF(0, 0, 20, 4.4), kTop, 2), 0);
            EXPECT_EQ(countOther(image, QRectF(0, 5.7, 20, bottom - 6.4), kBand, 2), 0);
            EXPECT_EQ(countOther(image, QRectF(0, bottom + 0.7, 20, 0.9), kBottom, 2), 0);
            EXPECT_EQ(countOther(image, QRectF(0, bottom + 2.7, 15.3, 2.3), kBottom, 2), 0);
            EXPECT_EQ(countOther(image, QRectF(16.7, bottom + 2.7, 3.3, 2.3), Qt::transparent, 0), 0)
                << "the notch";
        }
    }
    // The shape: the notch at the new bottom.
    window.show();
    view->setGeometry(0, 0, 20, 40);
    ASSERT_TRUE(waitFor([&] { return !view->repaint() && view->paints > 0; }));
    EXPECT_EQ(window.mask(), QRegion(0, 0, 20, 40) - QRegion(16, 37, 4, 3));
    view->resize(20, 30);
    EXPECT_TRUE(view->repaint());
    ASSERT_TRUE(waitFor([&] { return !view->repaint(); }));
    EXPECT_EQ(window.mask(), (QRegion(0, 0, 20, 30) - QRegion(16, 27, 4, 3)) | QRegion(0, 30, 20, 10));

    // Without a valid band: drawn bottom-left at its natural size, as ever.
    view->setStretchTo(30);
    EXPECT_FALSE(view->stretches());
    const QImage plain = renderWidget(*view, 1, Qt::transparent);
    EXPECT_EQ(countOther(plain, QRectF(0, 0, 20, 10), Qt::transparent, 0), 0);
    EXPECT_EQ(countOther(plain, QRectF(0, 10, 20, 4.4), kTop, 2), 0);
}
