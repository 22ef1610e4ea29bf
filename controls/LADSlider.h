// A horizontal slider drawn from images by its LADSliderCell, with a double
// value over QSlider's integer range.
#pragma once

#include <QSlider>
#include <memory>

#include "controls/LADSliderCell.h"

// The value is a double between minValue and maxValue, kept exactly as set;
// QSlider's integer position follows it at kResolution steps over the range,
// fine enough for a seek over hours (3.6 ms an hour) and for volume 0..1 and
// balance -1..1. Keys, wheel and mouse act on the double value:
//   Left/Down, Right/Up     one single step (1% of the range unless set)
//   PageDown, PageUp        one page step (10% of the range unless set)
//   Home, End               minimum, maximum
//   wheel                   one single step per notch
//   press on the bar        jumps so that the knob's centre is under the pointer,
//                           then drags; press on the knob drags from where it was grabbed
// Without images it paints exactly as QSlider does; with any image it
// paints only the cell's images. Every repaint covers the whole slider.
class LADSlider : public QSlider {
    Q_OBJECT
    // For .ui files: the range and value in value units (QSlider's integer
    // minimum, maximum and value are the slider's own and follow these).
    Q_PROPERTY(double minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(double maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(double doubleValue READ doubleValue WRITE setDoubleValue)
public:
    static constexpr int kResolution = 1'000'000;

    explicit LADSlider(QWidget* parent = nullptr);  // plain cell, no images
    ~LADSlider() override;

    LADSliderCell* cell() const { return cell_.get(); }  // never null
    void setCell(std::unique_ptr<LADSliderCell> cell);   // nullptr installs a plain cell

    double doubleValue() const { return value_; }
    void setDoubleValue(double value);  // clamped to the range (NaN gives the minimum); emits nothing
    double minValue() const { return min_; }
    void setMinValue(double value);  // the value is clamped again; emits nothing
    double maxValue() const { return max_; }
    void setMaxValue(double value);
    // Steps in value units; 0 (the default) means 1% / 10% of the range.
    double singleStepValue() const { return singleStepValue_; }
    void setSingleStepValue(double step);
    double pageStepValue() const { return pageStepValue_; }
    void setPageStepValue(double step);

    SvgImage knobImage() const { return cell_->knobImage(); }
    void setKnobImage(SvgImage image);
    SvgImage barFillImage() const { return cell_->barFillImage(); }
    void setBarFillImage(SvgImage image);
    SvgImage barFillBeforeKnobImage() const { return cell_->barFillBeforeKnobImage(); }
    void setBarFillBeforeKnobImage(SvgImage image);
    SvgImage barLeftAgeImage() const { return cell_->barLeftAgeImage(); }
    void setBarLeftAgeImage(SvgImage image);
    SvgImage barRightAgeImage() const { return cell_->barRightAgeImage(); }
    void setBarRightAgeImage(SvgImage image);

    bool isDragging() const { return dragging_; }  // the user holds the knob

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user changed the value (drag, click, keys, wheel); sent
    // continuously while dragging.
    void action(double value);
    // The knob was released after a drag (also after a press on the bar).
    void dragFinished(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Track {  // where the knob can travel, in widget coordinates
        qreal left = 0;
        qreal travel = 0;   // width of the bar minus the knob's
        qreal knobWidth = 0;
    };
    Track track() const;
    QRectF knobRect() const;
    double valueAtKnobLeft(qreal knobLeft) const;
    void syncPosition();         // QSlider's integer position from value_
    void userSetValue(double v); // clamps, stores, emits action when changed
    double effectiveStep(bool page) const;

    std::unique_ptr<LADSliderCell> cell_;
    double value_ = 0;
    double min_ = 0;
    double max_ = 1;
    double singleStepValue_ = 0;
    double pageStepValue_ = 0;
    bool dragging_ = false;
    qreal grabOffset_ = 0;  // pointer x minus knob left at the press
    QPoint wheelRemainder_; // angle delta not yet turned into steps
};
