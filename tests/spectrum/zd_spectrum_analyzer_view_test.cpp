#include "spectrum/ZDSpectrumAnalyzerView.h"

#include <QApplication>
#include <QPaintEvent>
#include <gtest/gtest.h>

#include "tests/controls/render_support.h"

using namespace halyard::test;

namespace {

const QColor kBlue(74, 144, 226);
const QColor kWindow(40, 40, 40);

// The window's content behind the view: a plain colour, and a record of
// what it was asked to repaint.
class Background : public QWidget {
public:
    Background() {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, kWindow);
        setPalette(p);
        resize(80, 50);
    }
    QList<QRegion> painted;

protected:
    void paintEvent(QPaintEvent* event) override { painted.append(event->region()); }
};

}  // namespace

TEST(SpectrumBarRects, Geometry) {
    const QList<int> eight{1, 2, 3, 25, 5, 6, 7, 8};
    const QList<QRectF> rects = spectrumBarRects(eight, QRectF(0, 0, 45, 25));
    ASSERT_EQ(rects.size(), 8);
    const qreal lefts[] = {0, 5.8, 11.6, 17.4, 23.2, 29.0, 34.8, 40.6};
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(rects[i].x(), lefts[i], 1e-9) << i;
        EXPECT_EQ(rects[i].width(), 3.8);
        EXPECT_EQ(rects[i].height(), eight[i]);
        EXPECT_EQ(rects[i].bottom(), 25) << "stands on the bottom edge";
    }
    EXPECT_NEAR(rects[7].right(), 44.4, 1e-9);

    // x counts from the view's origin, the bottom is the area's.
    const QList<QRectF> moved = spectrumBarRects({4, 9}, QRectF(10, 5, 30, 20));
    EXPECT_EQ(moved[0], QRectF(0, 21, 3.8, 4));
    EXPECT_EQ(moved[1], QRectF(5.8, 16, 3.8, 9));

    EXPECT_TRUE(spectrumBarRects({}, QRectF(0, 0, 45, 25)).isEmpty());
    // One bar per value, however many: the width of the view is no limit.
    const QList<QRectF> many = spectrumBarRects(QList<int>(20, 3), QRectF(0, 0, 45, 25));
    ASSERT_EQ(many.size(), 20);
    EXPECT_NEAR(many[19].x(), 19 * 5.8, 1e-9);
    // A negative level draws no bar rather than one hanging below the edge.
    EXPECT_EQ(spectrumBarRects({-4}, QRectF(0, 0, 45, 25))[0].height(), 0);
}

TEST(ZDSpectrumAnalyzerView, PaintsBarsOverTheWindow) {
    Background window;
    auto* view = new ZDSpectrumAnalyzerView(&window);
    view->setGeometry(10, 10, 50, 26);
    const QList<int> values{1, 4, 9, 25, 2, 12, 7, 26};
    view->setSpectrumValues(values);
    EXPECT_EQ(view->spectrumValues(), values);
    for (qreal ratio : {1.0, 1.5}) {
        SCOPED_TRACE(ratio);
        const QImage image = renderWidget(window, ratio);
        const QList<QRectF> bars = spectrumBarRects(values, QRectF(0, 0, 50, 26));
        int blue = 0;
        for (const QRectF& bar : bars) {
            const QRect pixels = deviceRect(bar.translated(10, 10), ratio);
            EXPECT_EQ(countOtherInDevice(image, pixels, kBlue), 0) << bar.x();
            blue += pixels.width() * pixels.height();
            EXPECT_EQ(pixels.bottom(), qRound(36 * ratio) - 1) << "on the bottom edge";
        }
        // Nothing but the bars is blue, and the window shows everywhere else.
        EXPECT_EQ(countNear(image, QRectF(), kBlue, 0), blue);
        EXPECT_EQ(countNear(image, QRectF(), kWindow, 0), image.width() * image.height() - blue);
        // The gaps are 2 points: the middle of each gap is window.
        for (int i = 0; i < 7; ++i) EXPECT_EQ(pixelAt(image, QPointF(10 + i * 5.8 + 4.8, 35.5)), kWindow) << i;
    }
}

TEST(ZDSpectrumAnalyzerView, AbsentOrEmptyPaintsNothing) {
    Background window;
    auto* view = new ZDSpectrumAnalyzerView(&window);
    view->setGeometry(10, 10, 50, 26);
    for (const std::optional<QList<int>>& values : {std::optional<QList<int>>(), std::optional<QList<int>>(QList<int>())}) {
        view->setSpectrumValues(values);
        const QImage image = renderWidget(window, 1.5);
        EXPECT_EQ(countOther(image, QRectF(), kWindow), 0);
    }
}

// A repaint of the view repaints the window's content behind the view and
// nothing outside it; what the bars would draw outside is cut off.
TEST(ZDSpectrumAnalyzerView, RepaintStaysInsideItsRectangle) {
    Background window;
    auto* view = new ZDSpectrumAnalyzerView(&window);
    view->setGeometry(10, 10, 30, 20);
    view->setSpectrumValues(QList<int>(12, 60));  // taller and wider than the view
    window.show();
    for (int i = 0; i < 50 && window.painted.isEmpty(); ++i) QApplication::processEvents();
    ASSERT_FALSE(window.painted.isEmpty());
    window.painted.clear();
    view->update();
    for (int i = 0; i < 50 && window.painted.isEmpty(); ++i) QApplication::processEvents();
    ASSERT_FALSE(window.painted.isEmpty()) << "the content behind the bars is repainted";
    for (const QRegion& region : window.painted) EXPECT_TRUE((region - view->geometry()).isEmpty());

    const QImage image = renderWidget(window, 1.5);
    EXPECT_EQ(countNear(image, QRectF(), kBlue, 0), countNear(image, view->geometry(), kBlue, 0));
    EXPECT_GT(countNear(image, view->geometry(), kBlue, 0), 0);
}
