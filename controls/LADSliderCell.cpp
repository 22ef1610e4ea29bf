#include "controls/LADSliderCell.h"

#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

namespace {

// The bar's strips share the bar's vertical centre, whatever their height.
qreal stripTop(const QRectF& barRect, qreal height) { return barRect.center().y() - height / 2; }

}  // namespace

QRectF createBeforeKnobRect(const QRectF& barRect, const QRectF& knobRect, qreal knobImageWidth,
                            QSizeF fillBeforeKnobSize) {
    const qreal h = fillBeforeKnobSize.height();
    const qreal width = std::max<qreal>(0, knobRect.x() + knobImageWidth * 0.5);
    return QRectF(barRect.x(), stripTop(barRect, h), width, h);
}

QRectF createAfterKnobRect(const QRectF& barRect, const QRectF& knobRect, qreal knobImageWidth,
                           QSizeF fillSize) {
    const qreal h = fillSize.height();
    const qreal a = knobRect.x() + knobImageWidth * 0.5;
    return QRectF(a, stripTop(barRect, h), std::max<qreal>(0, barRect.width() - a), h);
}

qreal knobImageX(qreal barWidth, qreal knobImageWidth, qreal knobX, qreal knobWidth) {
    if (!(barWidth > 0)) return knobX;
    return (barWidth - (knobImageWidth - knobWidth)) * knobX / barWidth;
}

QRectF knobRectForValue(const QRectF& barRect, QSizeF knobSize, const QRectF& bounds, double value,
                        double minValue, double maxValue) {
    double fraction = 0;
    const double range = maxValue - minValue;
    if (range > 0 && std::isfinite(range) && std::isfinite(value))
        fraction = std::clamp((value - minValue) / range, 0.0, 1.0);
    const qreal travel = std::max<qreal>(0, barRect.width() - knobSize.width());
    const qreal x = barRect.x() + static_cast<qreal>(fraction) * travel;
    const qreal y = bounds.y() + (bounds.height() - knobSize.height()) / 2;
    return QRectF(QPointF(x, y), knobSize);
}

void drawThreePartImage(QPainter& painter, const QRectF& rect, const SvgImage& leftCap,
                        const SvgImage& fill, const SvgImage& rightCap) {
    if (rect.isEmpty()) return;
    // Caps keep their width; on a rectangle narrower than both they share it.
    qreal left = leftCap.size().width();
    qreal right = rightCap.size().width();
    if (left + right > rect.width()) {
        const qreal scale = (left + right) > 0 ? rect.width() / (left + right) : 0;
        left *= scale;
        right *= scale;
    }
    const qreal middle = rect.width() - left - right;
    leftCap.draw(painter, QRectF(rect.x(), rect.y(), left, rect.height()));
    fill.draw(painter, QRectF(rect.x() + left, rect.y(), middle, rect.height()));
    rightCap.draw(painter, QRectF(rect.right() - right, rect.y(), right, rect.height()));
}

LADSliderCell::LADSliderCell() = default;

std::unique_ptr<LADSliderCell> LADSliderCell::create(SvgImage knob) {
    if (knob.isNull()) return nullptr;
    auto cell = std::make_unique<LADSliderCell>();
    cell->knob_ = std::move(knob);
    return cell;
}

std::unique_ptr<LADSliderCell> LADSliderCell::create(SvgImage knob, SvgImage barFill, SvgImage barLeftAge,
                                                     SvgImage barRightAge) {
    SvgImage before = barFill;
    return create(std::move(knob), std::move(barFill), std::move(before), std::move(barLeftAge),
                  std::move(barRightAge));
}

std::unique_ptr<LADSliderCell> LADSliderCell::create(SvgImage knob, SvgImage barFill,
                                                     SvgImage barFillBeforeKnob, SvgImage barLeftAge,
                                                     SvgImage barRightAge) {
    if (knob.isNull() && barFill.isNull() && barFillBeforeKnob.isNull() && barLeftAge.isNull() &&
        barRightAge.isNull())
        return nullptr;
    auto cell = std::make_unique<LADSliderCell>();
    cell->knob_ = std::move(knob);
    cell->barFill_ = std::move(barFill);
    cell->barFillBeforeKnob_ = std::move(barFillBeforeKnob);
    cell->barLeftAge_ = std::move(barLeftAge);
    cell->barRightAge_ = std::move(barRightAge);
    return cell;
}

void LADSliderCell::setBarFillImage(SvgImage image) {
    if (barFillBeforeKnob_.isNull()) barFillBeforeKnob_ = image;
    barFill_ = std::move(image);
}

void LADSliderCell::setBarFillBeforeKnobImage(SvgImage image) {
    if (barFill_.isNull()) barFill_ = image;
    barFillBeforeKnob_ = std::move(image);
}

bool LADSliderCell::hasImages() const {
    return !knob_.isNull() || !barFill_.isNull() || !barFillBeforeKnob_.isNull() || !barLeftAge_.isNull() ||
           !barRightAge_.isNull();
}

QSizeF LADSliderCell::knobSize() const {
    switch (controlSize_) {
        case ControlSize::Regular:
            return QSizeF(20, 20);
        case ControlSize::Small:
            return QSizeF(16, 16);
        case ControlSize::Mini:
            return QSizeF(12, 12);
    }
    return QSizeF(20, 20);
}

QRectF LADSliderCell::barRectForBounds(const QRectF& bounds) {
    constexpr qreal kBarHeight = 4;
    return QRectF(bounds.x(), bounds.center().y() - kBarHeight / 2, bounds.width(), kBarHeight);
}

QRectF LADSliderCell::beforeKnobRect() const {
    return createBeforeKnobRect(barRect_, currentKnobRect_, knob_.size().width(), barFillBeforeKnob_.size());
}

QRectF LADSliderCell::afterKnobRect() const {
    return createAfterKnobRect(barRect_, currentKnobRect_, knob_.size().width(), barFill_.size());
}

QRectF LADSliderCell::knobImageRect() const {
    if (knob_.isNull()) return QRectF();
    const qreal x = knobImageX(barRect_.width(), knob_.size().width(), currentKnobRect_.x(),
                               currentKnobRect_.width());
    return QRectF(QPointF(x, currentKnobRect_.y()), knob_.size());
}

void LADSliderCell::draw(QPainter& painter, const QRectF& bounds, double value, double minValue,
                         double maxValue, const QSlider* standardKnobFrom) {
    barRect_ = barRectForBounds(bounds);
    currentKnobRect_ = knobRectForValue(barRect_, knobSize(), bounds, value, minValue, maxValue);

    QStyleOptionSlider option;
    const bool standardKnob = knob_.isNull() && standardKnobFrom != nullptr;
    if (standardKnob) {
        option.initFrom(standardKnobFrom);
        option.orientation = Qt::Horizontal;
        option.minimum = standardKnobFrom->minimum();
        option.maximum = standardKnobFrom->maximum();
        option.sliderPosition = standardKnobFrom->sliderPosition();
        option.sliderValue = standardKnobFrom->value();
        option.upsideDown = standardKnobFrom->invertedAppearance();
        option.subControls = QStyle::SC_SliderHandle;
        if (standardKnobFrom->isSliderDown()) {
            option.activeSubControls = QStyle::SC_SliderHandle;
            option.state |= QStyle::State_Sunken;
        }
        currentKnobRect_ = QRectF(standardKnobFrom->style()->subControlRect(
            QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, standardKnobFrom));
    }

    // The bar left of the knob is absent at the minimum, right of it at the
    // maximum: an empty side shows nothing, not even its cap.
    if (value != minValue) drawThreePartImage(painter, beforeKnobRect(), barLeftAge_, barFillBeforeKnob_, barFillBeforeKnob_);
    if (value != maxValue) drawThreePartImage(painter, afterKnobRect(), barFill_, barFill_, barRightAge_);

    if (!knob_.isNull())
        knob_.drawAt(painter, knobImageRect().topLeft());
    else if (standardKnob)
        standardKnobFrom->style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, standardKnobFrom);
}
