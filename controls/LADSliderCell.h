// How an image slider is drawn: a knob image over an optional bar of
// three-part images (left cap, repeated fill, right cap) before and after
// the knob. The geometry is in pure functions that tests call.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <memory>

#include "controls/SvgImage.h"

class QPainter;
class QSlider;

// The bar's part left of the knob: from the bar's left edge to the centre of
// a knob image of width knobImageWidth over the knob rectangle, as tall as the
// fill image and centred on the bar.
QRectF createBeforeKnobRect(const QRectF& barRect, const QRectF& knobRect, qreal knobImageWidth,
                            QSizeF fillBeforeKnobSize);
// The bar's part right of the knob: from that centre to x = the bar's width.
QRectF createAfterKnobRect(const QRectF& barRect, const QRectF& knobRect, qreal knobImageWidth,
                           QSizeF fillSize);
// The knob image's left edge: (B - (K - w)) * k / B, with B the bar's width,
// K the image's width, k and w the knob rectangle's x and width (0 when the
// bar has no width).
qreal knobImageX(qreal barWidth, qreal knobImageWidth, qreal knobX, qreal knobWidth);
// The knob rectangle for a value: knobSize wide and tall, vertically centred
// in bounds, its left edge from bar.x (at minValue) to bar.x + bar.width -
// knobSize.width (at maxValue). An empty or invalid range puts it at the left.
QRectF knobRectForValue(const QRectF& barRect, QSizeF knobSize, const QRectF& bounds, double value,
                        double minValue, double maxValue);
// Draws three-part image: caps at natural width at both ends, the fill
// stretched over the rest, each image at the rectangle's height.
void drawThreePartImage(QPainter& painter, const QRectF& rect, const SvgImage& leftCap,
                        const SvgImage& fill, const SvgImage& rightCap);

class LADSliderCell {
public:
    enum class ControlSize { Regular, Small, Mini };

    LADSliderCell();  // no images
    virtual ~LADSliderCell() = default;
    static std::unique_ptr<LADSliderCell> create(SvgImage knob);  // nullptr if knob is null
    // The fill is also used before the knob; nullptr if all four are null.
    static std::unique_ptr<LADSliderCell> create(SvgImage knob, SvgImage barFill, SvgImage barLeftAge,
                                                 SvgImage barRightAge);
    // nullptr if all five are null.
    static std::unique_ptr<LADSliderCell> create(SvgImage knob, SvgImage barFill,
                                                 SvgImage barFillBeforeKnob, SvgImage barLeftAge,
                                                 SvgImage barRightAge);

    SvgImage knobImage() const { return knob_; }
    void setKnobImage(SvgImage image) { knob_ = std::move(image); }
    SvgImage barFillImage() const { return barFill_; }
    void setBarFillImage(SvgImage image);  // also before the knob if that one is unset
    SvgImage barFillBeforeKnobImage() const { return barFillBeforeKnob_; }
    void setBarFillBeforeKnobImage(SvgImage image);  // also the fill if that one is unset
    SvgImage barLeftAgeImage() const { return barLeftAge_; }
    void setBarLeftAgeImage(SvgImage image) { barLeftAge_ = std::move(image); }
    SvgImage barRightAgeImage() const { return barRightAge_; }
    void setBarRightAgeImage(SvgImage image) { barRightAge_ = std::move(image); }

    ControlSize controlSize() const { return controlSize_; }
    void setControlSize(ControlSize size) { controlSize_ = size; }

    bool hasImages() const;       // any of the five set
    QSizeF knobSize() const;      // the standard knob rectangle's size for the control size
    // The bar rectangle in a slider of these bounds: the whole width, a
    // 4-point tall strip centred vertically.
    static QRectF barRectForBounds(const QRectF& bounds);

    // Draws the bar and the knob for the value, and stores the rectangles
    // used. Needs hasImages(); the slider draws the standard look otherwise.
    // Without a knob image the standard knob of `standardKnobFrom` is drawn
    // (when given) and its rectangle splits the bar.
    void draw(QPainter& painter, const QRectF& bounds, double value, double minValue, double maxValue,
              const QSlider* standardKnobFrom = nullptr);

    // The rectangles of the last draw (zero before it).
    QRectF currentKnobRect() const { return currentKnobRect_; }
    QRectF barRect() const { return barRect_; }
    QRectF beforeKnobRect() const;  // from the stored rectangles and images
    QRectF afterKnobRect() const;
    QRectF knobImageRect() const;  // where the knob image was drawn

private:
    QRectF currentKnobRect_;
    QRectF barRect_;
    SvgImage knob_;
    SvgImage barFill_;
    SvgImage barFillBeforeKnob_;
    SvgImage barLeftAge_;
    SvgImage barRightAge_;
    ControlSize controlSize_ = ControlSize::Regular;
};
