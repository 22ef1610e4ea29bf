#include "controls/ZDSpectrumAnalyzerView.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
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

// What lies beneath the view in a window like the player's: a window
// content that paints diagonal stripes (so that a backdrop shifted by a
// pixel or scaled wrongly shows), and beneath the view a sibling that covers
// part of it, painted before the view, with a translucent child of its own.
class Stripes : public QWidget {
public:
    explicit Stripes(QWidget* parent = nullptr) : QWidget(parent) {}
    QColor colour{200, 60, 30};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(20, 20, 20));
        p.setPen(QPen(colour, 1.5));
        for (int x = -height(); x < width(); x += 4) p.drawLine(QPointF(x, height()), QPointF(x + height(), 0));
    }
};

class Tint : public QWidget {
public:
    explicit Tint(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 200, 0, 90));
    }
};

struct PlayerLikeWindow {
    PlayerLikeWindow() {
        window.resize(120, 80);
        content = new Stripes(&window);
        content->setGeometry(0, 0, 120, 80);
        auto* panel = new Stripes(content);
        panel->colour = QColor(90, 90, 240);
        panel->setGeometry(5, 30, 40, 40);  // under the view's left part
        auto* tint = new Tint(panel);
        tint->setGeometry(20, 10, 15, 30);
        view = new ZDSpectrumAnalyzerView(content);
        view->setGeometry(23, 41, 45, 25);
        view->setSpectrumValues(values);
    }
    QWidget window;
    Stripes* content = nullptr;
    ZDSpectrumAnalyzerView* view = nullptr;
    const QList<int> values{1, 4, 9, 25, 2, 12, 7, 20};
};

// Pixels of `image` (the window with the view painted) that are not what a
// transparent view would show: blue where a bar is, `beneath` (the window
// painted without the view) elsewhere.
int wrongPixels(const QImage& image, const QImage& beneath, const PlayerLikeWindow& w) {
    const qreal ratio = image.devicePixelRatio();
    QImage expected = beneath.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    expected.setDevicePixelRatio(1.0);  // painted in device pixels
    const QRect viewPixels = deviceRect(QRectF(w.view->geometry()), ratio);
    {
        QPainter p(&expected);
        p.setClipRect(viewPixels);
        for (const QRectF& bar : spectrumBarRects(w.values, QRectF(w.view->geometry())))
            p.fillRect(deviceRect(bar.translated(w.view->x(), 0), ratio), ZDSpectrumAnalyzerView::barColour());
    }
    const QImage actual = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int wrong = 0;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y)) ++wrong;
    return wrong;
}

QImage beneathTheView(PlayerLikeWindow& w, qreal ratio) {
    w.view->hide();
    const QImage image = renderWidget(w.window, ratio);
    w.view->show();
    return image;
}

// What the window shows on screen (its backing store).
QImage onScreen(QWidget& window) {
    return window.screen()->grabWindow(window.winId()).toImage();
}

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

// The view is opaque and paints a kept copy of what is beneath it: the
// picture is the one of a transparent view over the window, at every ratio,
// painted by Qt for the window or by repaintBars() alone.
TEST(ZDSpectrumAnalyzerView, PaintsWhatIsBeneathItAndTheBarsOverIt) {
    PlayerLikeWindow w;
    EXPECT_TRUE(w.view->testAttribute(Qt::WA_OpaquePaintEvent));
    for (qreal ratio : {1.0, 1.5, 2.0, 1.25}) {
        SCOPED_TRACE(ratio);
        const QImage image = renderWidget(w.window, ratio);
        EXPECT_EQ(wrongPixels(image, beneathTheView(w, ratio), w), 0);
        EXPECT_EQ(w.view->backdrop().devicePixelRatio(), ratio) << "kept at the ratio painted";
    }

    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    const qreal screenRatio = w.window.devicePixelRatioF();
    const QImage beneath = beneathTheView(w, screenRatio);
    QApplication::processEvents();
    for (int tick = 0; tick < 3; ++tick) w.view->repaintBars();
    EXPECT_EQ(w.view->backdrop().devicePixelRatio(), screenRatio) << "rendered again for the screen's ratio";
    EXPECT_EQ(wrongPixels(onScreen(w.window), beneath, w), 0);
}

// A change beneath the view shows once the view is told (Qt does not
// repaint an opaque view for it), by itself or in the tick that comes
// first; a move or a new size shows by itself.
TEST(ZDSpectrumAnalyzerView, TheKeptBackdropFollowsChangesBeneathIt) {
    PlayerLikeWindow w;
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    const qreal ratio = w.window.devicePixelRatioF();
    w.view->repaintBars();

    w.content->colour = QColor(250, 250, 0);
    w.content->update();
    w.view->invalidateBackdrop();
    EXPECT_TRUE(w.view->backdrop().isNull());
    QApplication::processEvents();
    EXPECT_EQ(wrongPixels(onScreen(w.window), beneathTheView(w, ratio), w), 0);

    w.content->colour = QColor(0, 250, 250);
    w.content->update();
    w.view->invalidateBackdrop();
    w.view->repaintBars();
    EXPECT_EQ(wrongPixels(onScreen(w.window), beneathTheView(w, ratio), w), 0);

    w.view->setGeometry(10, 35, 50, 30);
    QApplication::processEvents();
    w.view->repaintBars();
    EXPECT_EQ(wrongPixels(onScreen(w.window), beneathTheView(w, ratio), w), 0);
}
