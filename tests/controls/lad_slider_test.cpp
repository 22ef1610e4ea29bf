#include "controls/LADSlider.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "tests/controls/render_support.h"

using namespace halyard::test;

namespace {

// Solid bar images, each its own colour, so a pixel tells which one drew it.
struct BarImages {
    QTemporaryDir dir;
    SvgImage fill, fillBefore, leftCap, rightCap;

    BarImages() {
        fill = make("fill", 4, "#ff0000");
        fillBefore = make("before", 4, "#00ff00");
        leftCap = make("left", 2, "#0000ff");
        rightCap = make("right", 2, "#00ffff");
    }
    SvgImage make(const QString& name, int width, const char* colour) {
        const QString path = dir.filePath(name + ".svg");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return SvgImage();
        file.write(QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='4' "
                                  "viewBox='0 0 %1 4'><rect width='%1' height='4' fill='%2'/></svg>")
                       .arg(width)
                       .arg(colour)
                       .toUtf8());
        file.close();
        return SvgImage(path);
    }
};

const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kCyan(0, 255, 255);

LADSlider* knobSlider(QWidget& parent, const char* knob = "slider_knob") {
    auto* slider = new LADSlider(&parent);
    slider->setKnobImage(SvgImage::named(knob));
    slider->cell()->setControlSize(LADSliderCell::ControlSize::Mini);
    slider->setGeometry(0, 0, 200, 20);
    return slider;
}

void send(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void key(QWidget* widget, int k) {
    QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void wheel(QWidget* widget, int angle) {
    QWheelEvent event(QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

}  // namespace

TEST(LADSliderGeometry, BarRectangles) {
    const struct {
        QRectF bar, knob;
        qreal knobImageWidth;
        QRectF before, after;
    } cases[] = {
        // Knob at the left end, in the middle, at the right end of a bar from x = 0.
        {{0, 8, 200, 4}, {0, 4, 12, 12}, 12, {0, 8, 6, 4}, {6, 8, 194, 4}},
        {{0, 8, 200, 4}, {94, 4, 12, 12}, 12, {0, 8, 100, 4}, {100, 8, 100, 4}},
        {{0, 8, 200, 4}, {188, 4, 12, 12}, 12, {0, 8, 194, 4}, {194, 8, 6, 4}},
        // A knob image wider than the knob rectangle moves the split to its centre.
        {{0, 8, 200, 4}, {94, 4, 12, 12}, 20, {0, 8, 104, 4}, {104, 8, 96, 4}},
        // A bar that does not start at 0: the parts overlap by the bar's x.
        {{10, 8, 180, 4}, {94, 4, 12, 12}, 12, {10, 8, 100, 4}, {100, 8, 80, 4}},
        // The strips are centred on the bar whatever their height.
        {{0, 0, 100, 20}, {44, 4, 12, 12}, 12, {0, 7, 50, 6}, {50, 7, 50, 6}},
    };
    for (const auto& c : cases) {
        const QSizeF strip(4, c.before.height());
        EXPECT_EQ(createBeforeKnobRect(c.bar, c.knob, c.knobImageWidth, strip), c.before) << c.knob.x();
        EXPECT_EQ(createAfterKnobRect(c.bar, c.knob, c.knobImageWidth, strip), c.after) << c.knob.x();
    }
    // An unset image has no size: the strip is zero high.
    EXPECT_EQ(createBeforeKnobRect({0, 8, 200, 4}, {94, 4, 12, 12}, 12, SvgImage().size()).height(), 0);
    // The after part never gets a negative width.
    EXPECT_EQ(createAfterKnobRect({0, 8, 10, 4}, {0, 4, 12, 12}, 40, QSizeF(4, 4)).width(), 0);
}

TEST(LADSliderGeometry, KnobPositions) {
    const struct {
        qreal bar, image, x, width, expected;
    } images[] = {
        {200, 12, 94, 12, 94},          // image as wide as the knob: where the knob is
        {200, 20, 90, 12, 86.4},        // (200 - 8) * 90 / 200
        {200, 8, 100, 12, 102},         // (200 + 4) * 100 / 200
        {200, 20, 0, 12, 0},            // the left end stays
        {0, 12, 5, 12, 5},              // no bar: no scaling, no division by zero
    };
    for (const auto& c : images) EXPECT_NEAR(knobImageX(c.bar, c.image, c.x, c.width), c.expected, 1e-9) << c.x;

    const QRectF bar(0, 8, 200, 4), bounds(0, 0, 200, 20);
    const QSizeF knob(12, 12);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value, min, max;
        qreal x;
    } values[] = {
        {0, 0, 1, 0}, {1, 0, 1, 188}, {0.5, 0, 1, 94}, {-1, -1, 1, 0}, {0, -1, 1, 94}, {2, 0, 1, 188},
        {-5, 0, 1, 0}, {30, 0, 3600, 30 * 188 / 3600.0}, {0.5, 1, 1, 0}, {0.5, 1, 0, 0}, {nan, 0, 1, 0},
    };
    for (const auto& c : values) {
        const QRectF r = knobRectForValue(bar, knob, bounds, c.value, c.min, c.max);
        EXPECT_NEAR(r.x(), c.x, 1e-9) << c.value << " in " << c.min << ".." << c.max;
        EXPECT_EQ(r.y(), 4);
        EXPECT_EQ(r.size(), knob);
    }
}

TEST(LADSliderCell, ControlSizeMiniHasTheSmallestKnob) {
    LADSliderCell cell;
    QSizeF previous(1e9, 1e9);
    for (auto size : {LADSliderCell::ControlSize::Regular, LADSliderCell::ControlSize::Small,
                      LADSliderCell::ControlSize::Mini}) {
        cell.setControlSize(size);
        EXPECT_EQ(cell.controlSize(), size);
        EXPECT_LT(cell.knobSize().width(), previous.width());
        previous = cell.knobSize();
    }
}

TEST(LADSliderCell, ConstructorsFailOnlyWithoutImages) {
    const SvgImage knob = SvgImage::named("slider_knob"), none;
    const BarImages bar;
    EXPECT_EQ(LADSliderCell::create(none), nullptr);
    ASSERT_NE(LADSliderCell::create(knob), nullptr);
    EXPECT_TRUE(LADSliderCell::create(knob)->barFillImage().isNull());

    EXPECT_EQ(LADSliderCell::create(none, none, none, none), nullptr);
    EXPECT_EQ(LADSliderCell::create(none, none, none, none, none), nullptr);
    // Any one image is enough, in each position.
    for (int i = 0; i < 4; ++i) {
        auto cell = LADSliderCell::create(i == 0 ? knob : none, i == 1 ? bar.fill : none, i == 2 ? bar.leftCap : none,
                                          i == 3 ? bar.rightCap : none);
        ASSERT_NE(cell, nullptr) << i;
        EXPECT_TRUE(cell->barFillBeforeKnobImage() == cell->barFillImage()) << "the fill serves both sides";
    }
    for (int i = 0; i < 5; ++i) {
        SvgImage images[5];
        images[i] = knob;
        EXPECT_NE(LADSliderCell::create(images[0], images[1], images[2], images[3], images[4]), nullptr) << i;
    }
    auto five = LADSliderCell::create(knob, bar.fill, bar.fillBefore, bar.leftCap, bar.rightCap);
    ASSERT_NE(five, nullptr);
    EXPECT_TRUE(five->knobImage() == knob);
    EXPECT_TRUE(five->barFillImage() == bar.fill);
    EXPECT_TRUE(five->barFillBeforeKnobImage() == bar.fillBefore);
    EXPECT_TRUE(five->barLeftAgeImage() == bar.leftCap);
    EXPECT_TRUE(five->barRightAgeImage() == bar.rightCap);
}

// Setting one fill also sets the other while that one is unset, on the cell
// and through the slider.
TEST(LADSliderCell, FillSetters) {
    const BarImages bar;
    QWidget parent;
    for (bool throughSlider : {false, true}) {
        SCOPED_TRACE(throughSlider);
        LADSlider slider(&parent);
        auto fill = [&](SvgImage i) { throughSlider ? slider.setBarFillImage(i) : slider.cell()->setBarFillImage(i); };
        auto before = [&](SvgImage i) {
            throughSlider ? slider.setBarFillBeforeKnobImage(i) : slider.cell()->setBarFillBeforeKnobImage(i);
        };
        fill(bar.fill);
        EXPECT_TRUE(slider.barFillImage() == bar.fill);
        EXPECT_TRUE(slider.barFillBeforeKnobImage() == bar.fill);
        fill(bar.leftCap);  // the other is set now: only the fill changes
        EXPECT_TRUE(slider.barFillImage() == bar.leftCap);
        EXPECT_TRUE(slider.barFillBeforeKnobImage() == bar.fill);

        slider.setCell(nullptr);  // a plain cell again
        ASSERT_NE(slider.cell(), nullptr);
        EXPECT_FALSE(slider.cell()->hasImages());
        before(bar.fillBefore);
        EXPECT_TRUE(slider.barFillImage() == bar.fillBefore);
        before(bar.rightCap);
        EXPECT_TRUE(slider.barFillImage() == bar.fillBefore);
        EXPECT_TRUE(slider.barFillBeforeKnobImage() == bar.rightCap);
    }
}

// A knob-only slider shows its knob and nothing else, wherever the knob is.
TEST(LADSlider, KnobOnlyPaintsNothingButTheKnob) {
    QWidget parent;
    LADSlider* slider = knobSlider(parent, "slider_knob_yellow");
    for (qreal ratio : {1.0, 1.5}) {
        for (double value : {0.0, 0.37, 1.0}) {
            SCOPED_TRACE(testing::Message() << "ratio " << ratio << " value " << value);
            slider->setDoubleValue(value);
            const QImage image = renderWidget(*slider, ratio);
            const QRectF knob = slider->cell()->knobImageRect();
            EXPECT_EQ(knob.size(), QSizeF(12, 12));
            EXPECT_NEAR(knob.x(), value * 188, 1e-9);
            EXPECT_GT(countOther(image, knob, Qt::transparent), 60);
            EXPECT_EQ(countOther(image, QRectF(), Qt::transparent), countOther(image, knob, Qt::transparent));
        }
    }
}

// The bar left of the knob is drawn only above the minimum, the bar right of
// it only below the maximum; each side in its own images.
TEST(LADSlider, BarSidesFollowTheValue) {
    const BarImages bar;
    QWidget parent;
    LADSlider* slider = knobSlider(parent);
    slider->setCell(LADSliderCell::create(SvgImage::named("slider_knob"), bar.fill, bar.fillBefore, bar.leftCap,
                                          bar.rightCap));
    slider->cell()->setControlSize(LADSliderCell::ControlSize::Mini);
    const struct {
        double value;
        bool before, after;
    } cases[] = {{0.0, false, true}, {0.5, true, true}, {1.0, true, false}};
    for (qreal ratio : {1.0, 1.5}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "ratio " << ratio << " value " << c.value);
            slider->setDoubleValue(c.value);
            const QImage image = renderWidget(*slider, ratio);
            const QRectF knob = slider->cell()->knobImageRect();
            const QRectF left(0, 0, knob.left(), 20), right(knob.right(), 0, 200 - knob.right(), 20);
            EXPECT_EQ(countNear(image, QRectF(), kGreen, 0) > 0, c.before);
            EXPECT_EQ(countNear(image, QRectF(), kBlue, 0) > 0, c.before) << "left cap";
            EXPECT_EQ(countNear(image, QRectF(), kRed, 0) > 0, c.after);
            EXPECT_EQ(countNear(image, QRectF(), kCyan, 0) > 0, c.after) << "right cap";
            // Each fill stays on its side of the knob.
            EXPECT_EQ(countNear(image, right, kGreen, 0), 0);
            EXPECT_EQ(countNear(image, left, kRed, 0), 0);
            // The bar is 4 tall around the middle.
            EXPECT_EQ(countOther(image, QRectF(0, 0, 200, 7.5), Qt::transparent),
                      countOther(image, knob & QRectF(0, 0, 200, 7.5), Qt::transparent));
        }
    }
    slider->setDoubleValue(0.5);
    const QImage image = renderWidget(*slider, 1);
    EXPECT_EQ(pixelAt(image, QPointF(0.5, 10)), kBlue);
    EXPECT_EQ(pixelAt(image, QPointF(50, 10)), kGreen);
    EXPECT_EQ(pixelAt(image, QPointF(150, 10)), kRed);
    EXPECT_EQ(pixelAt(image, QPointF(199.5, 10)), kCyan);
}

// Without images it is a QSlider: the same pixels for the same position.
TEST(LADSlider, WithoutImagesPaintsAsQSlider) {
    QWidget parent;
    LADSlider slider(&parent);
    QSlider plain(Qt::Horizontal, &parent);
    plain.setRange(0, LADSlider::kResolution);
    for (QWidget* w : {static_cast<QWidget*>(&slider), static_cast<QWidget*>(&plain)}) w->setGeometry(0, 0, 160, 24);
    slider.setMinValue(-1);
    slider.setDoubleValue(0.5);
    plain.setValue(LADSlider::kResolution * 3 / 4);
    for (qreal ratio : {1.0, 1.5}) {
        const QImage ours = renderWidget(slider, ratio, Qt::white);
        EXPECT_EQ(ours, renderWidget(plain, ratio, Qt::white)) << ratio;
        EXPECT_GT(countOther(ours, QRectF(), Qt::white), 0);
    }
}

TEST(LADSlider, RepaintsAreWhole) {
    class Recorder : public LADSlider {
    public:
        using LADSlider::LADSlider;
        QList<QRegion> regions;
        void paintEvent(QPaintEvent* event) override {
            regions.append(event->region());
            LADSlider::paintEvent(event);
        }
    };
    QWidget window;
    window.resize(220, 40);
    auto* slider = new Recorder(&window);
    slider->setKnobImage(SvgImage::named("slider_knob"));
    slider->setGeometry(10, 10, 200, 20);
    window.show();
    for (int i = 0; i < 20 && slider->regions.isEmpty(); ++i) QApplication::processEvents();
    slider->regions.clear();
    slider->update(QRect(3, 3, 4, 4));
    for (int i = 0; i < 20 && slider->regions.size() < 2; ++i) QApplication::processEvents();
    ASSERT_FALSE(slider->regions.isEmpty());
    EXPECT_EQ(slider->regions.last(), QRegion(slider->rect()));
}

TEST(LADSlider, DoubleValue) {
    QWidget parent;
    LADSlider slider(&parent);
    QSignalSpy actions(&slider, &LADSlider::action);
    QSignalSpy moved(&slider, &QSlider::valueChanged);
    EXPECT_EQ(slider.minValue(), 0);
    EXPECT_EQ(slider.maxValue(), 1);

    slider.setMaxValue(3600);
    const struct {
        double set, expected;
    } cases[] = {{1234.567, 1234.567}, {-5, 0}, {5000, 3600}, {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), 3600}, {0.004, 0.004}};
    for (const auto& c : cases) {
        slider.setDoubleValue(c.set);
        EXPECT_EQ(slider.doubleValue(), c.expected) << c.set;
        EXPECT_EQ(slider.value(), std::lround(c.expected / 3600 * LADSlider::kResolution));
    }
    // 3.6 ms steps over an hour: fine enough for a seek slider.
    slider.setDoubleValue(1800.0036);
    EXPECT_EQ(slider.value(), LADSlider::kResolution / 2 + 1);

    // A smaller range clamps the value; an empty or inverted one pins it to the minimum.
    slider.setDoubleValue(3000);
    slider.setMaxValue(60);
    EXPECT_EQ(slider.doubleValue(), 60);
    slider.setMaxValue(0);
    EXPECT_EQ(slider.doubleValue(), 0);
    slider.setMinValue(-1);
    slider.setMaxValue(1);
    slider.setDoubleValue(-0.25);
    EXPECT_EQ(slider.doubleValue(), -0.25);
    EXPECT_EQ(slider.value(), LADSlider::kResolution * 3 / 8);
    // The same through the properties a .ui file sets.
    slider.setProperty("minValue", 0.0);
    slider.setProperty("maxValue", 2.0);
    slider.setProperty("doubleValue", 1.5);
    EXPECT_EQ(slider.doubleValue(), 1.5);
    EXPECT_EQ(slider.value(), LADSlider::kResolution * 3 / 4);
    EXPECT_EQ(actions.count(), 0);
    EXPECT_EQ(moved.count(), 0);
}

TEST(LADSlider, KeysAndWheel) {
    QWidget parent;
    LADSlider* slider = knobSlider(parent);
    slider->setMinValue(-1);  // a balance slider
    QSignalSpy actions(slider, &LADSlider::action);
    const struct {
        int key;     // 0: one wheel notch up, -1: one down
        double expected;
    } steps[] = {
        {Qt::Key_Right, 0.02}, {Qt::Key_Up, 0.04},  {Qt::Key_PageUp, 0.24}, {Qt::Key_Left, 0.22},
        {Qt::Key_Down, 0.20},  {Qt::Key_PageDown, 0.0}, {0, 0.02}, {-1, 0.0}, {Qt::Key_End, 1},
        {Qt::Key_Right, 1},    {Qt::Key_Home, -1},
    };
    slider->setDoubleValue(0);
    for (const auto& s : steps) {
        const qsizetype before = actions.count();
        const double was = slider->doubleValue();
        if (s.key > 0)
            key(slider, s.key);
        else
            wheel(slider, s.key == 0 ? 120 : -120);
        EXPECT_NEAR(slider->doubleValue(), s.expected, 1e-12) << s.key;
        EXPECT_EQ(actions.count(), before + (was != slider->doubleValue() ? 1 : 0)) << "action only on a change";
        if (actions.count() > before) {
            EXPECT_EQ(actions.last().at(0).toDouble(), slider->doubleValue());
        }
    }
    // Steps of the caller's own size.
    slider->setSingleStepValue(0.5);
    slider->setDoubleValue(0);
    key(slider, Qt::Key_Right);
    EXPECT_EQ(slider->doubleValue(), 0.5);
    // Half notches of a touchpad add up.
    slider->setDoubleValue(0);
    wheel(slider, 60);
    EXPECT_EQ(slider->doubleValue(), 0);
    wheel(slider, 60);
    EXPECT_EQ(slider->doubleValue(), 0.5);
}

// A press on the bar puts the knob's centre under the pointer; dragging
// follows the pointer with action sent at each move; the release sends
// dragFinished. A press on the knob keeps the grabbed point.
TEST(LADSlider, MouseDrag) {
    QWidget parent;
    LADSlider* slider = knobSlider(parent);
    slider->setMaxValue(188);  // one unit per point of knob travel
    QSignalSpy actions(slider, &LADSlider::action);
    QSignalSpy finished(slider, &LADSlider::dragFinished);

    send(slider, QEvent::MouseButtonPress, {106, 10}, Qt::LeftButton);
    EXPECT_TRUE(slider->isDragging());
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 100);
    ASSERT_EQ(actions.count(), 1);
    for (qreal x : {116.0, 126.0, 500.0, -50.0, 36.5}) send(slider, QEvent::MouseMove, {x, 10}, Qt::LeftButton);
    EXPECT_EQ(actions.count(), 6);
    EXPECT_DOUBLE_EQ(actions.at(1).at(0).toDouble(), 110);
    EXPECT_DOUBLE_EQ(actions.at(3).at(0).toDouble(), 188);
    EXPECT_DOUBLE_EQ(actions.at(4).at(0).toDouble(), 0);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 30.5);
    EXPECT_EQ(finished.count(), 0);
    send(slider, QEvent::MouseButtonRelease, {36.5, 10}, Qt::NoButton);
    EXPECT_FALSE(slider->isDragging());
    ASSERT_EQ(finished.count(), 1);
    EXPECT_DOUBLE_EQ(finished.at(0).at(0).toDouble(), 30.5);

    // Grab the knob (now at x 30.5 .. 42.5) off its centre: no jump.
    send(slider, QEvent::MouseButtonPress, {32, 10}, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 30.5);
    EXPECT_EQ(actions.count(), 6);
    send(slider, QEvent::MouseMove, {42, 10}, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 40.5);
    send(slider, QEvent::MouseButtonRelease, {42, 10}, Qt::NoButton);
    EXPECT_EQ(finished.count(), 2);

    // Moves without a press change nothing.
    send(slider, QEvent::MouseMove, {150, 10}, Qt::NoButton);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 40.5);
    EXPECT_EQ(actions.count(), 7);
}

// A disabled slider (a stream's seek slider) shows its images faded.
TEST(LADSlider, DisabledIsFaded) {
    QWidget parent;
    LADSlider* slider = knobSlider(parent, "slider_knob_yellow");
    slider->setDoubleValue(0.5);
    const QImage image = renderWidget(*slider, 1);
    const QRectF knob = slider->cell()->knobImageRect();  // where the last paint put it
    const QColor enabled = pixelAt(image, knob.center() - QPointF(3, 0));
    slider->setEnabled(false);
    const QColor disabled = pixelAt(renderWidget(*slider, 1), knob.center() - QPointF(3, 0));
    EXPECT_EQ(enabled.alpha(), 255);
    EXPECT_LT(disabled.alpha(), 128);
    EXPECT_GT(disabled.alpha(), 0);
}
