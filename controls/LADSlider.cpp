#include "controls/LADSlider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

LADSlider::LADSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent), cell_(std::make_unique<LADSliderCell>()) {
    setRange(0, kResolution);
    setTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    syncPosition();
}

LADSlider::~LADSlider() = default;

void LADSlider::setCell(std::unique_ptr<LADSliderCell> cell) {
    cell_ = cell ? std::move(cell) : std::make_unique<LADSliderCell>();
    updateGeometry();
    update();
}

void LADSlider::setDoubleValue(double value) {
    if (std::isnan(value)) value = min_;
    value_ = std::clamp(value, min_, std::max(min_, max_));
    syncPosition();
    update();
}

void LADSlider::setMinValue(double value) {
    if (!std::isfinite(value)) return;
    min_ = value;
    setDoubleValue(value_);
}

void LADSlider::setMaxValue(double value) {
    if (!std::isfinite(value)) return;
    max_ = value;
    setDoubleValue(value_);
}

void LADSlider::setSingleStepValue(double step) {
    singleStepValue_ = std::isfinite(step) && step > 0 ? step : 0;
}

void LADSlider::setPageStepValue(double step) {
    pageStepValue_ = std::isfinite(step) && step > 0 ? step : 0;
}

void LADSlider::setKnobImage(SvgImage image) {
    cell_->setKnobImage(std::move(image));
    updateGeometry();
    update();
}

void LADSlider::setBarFillImage(SvgImage image) {
    cell_->setBarFillImage(std::move(image));
    update();
}

void LADSlider::setBarFillBeforeKnobImage(SvgImage image) {
    cell_->setBarFillBeforeKnobImage(std::move(image));
    update();
}

void LADSlider::setBarLeftAgeImage(SvgImage image) {
    cell_->setBarLeftAgeImage(std::move(image));
    update();
}

void LADSlider::setBarRightAgeImage(SvgImage image) {
    cell_->setBarRightAgeImage(std::move(image));
    update();
}

QSize LADSlider::sizeHint() const {
    if (!cell_->hasImages()) return QSlider::sizeHint();
    const qreal h = std::max(cell_->knobSize().height(), cell_->knobImage().size().height());
    return QSize(84, static_cast<int>(std::ceil(h)));
}

QSize LADSlider::minimumSizeHint() const {
    if (!cell_->hasImages()) return QSlider::minimumSizeHint();
    const QSize hint = sizeHint();
    return QSize(hint.height() * 2, hint.height());
}

void LADSlider::syncPosition() {
    const double range = max_ - min_;
    const double fraction = range > 0 ? (value_ - min_) / range : 0.0;
    const int position = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kResolution));
    // QSlider's position only mirrors the double value, for the standard
    // look and accessibility: its own signals would repeat ours.
    const QSignalBlocker blocker(this);
    setValue(position);
}

double LADSlider::effectiveStep(bool page) const {
    const double set = page ? pageStepValue_ : singleStepValue_;
    if (set > 0) return set;
    return std::max(0.0, max_ - min_) * (page ? 0.1 : 0.01);
}

void LADSlider::userSetValue(double value) {
    const double before = value_;
    setDoubleValue(value);
    if (value_ != before) emit action(value_);
}

LADSlider::Track LADSlider::track() const {
    Track t;
    if (cell_->hasImages()) {
        const QRectF bar = LADSliderCell::barRectForBounds(QRectF(rect()));
        t.knobWidth = cell_->knobSize().width();
        t.left = bar.x();
        t.travel = std::max<qreal>(0, bar.width() - t.knobWidth);
        return t;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    t.knobWidth = handle.width();
    t.left = groove.x();
    t.travel = std::max(0, groove.width() - handle.width());
    return t;
}

QRectF LADSlider::knobRect() const {
    if (cell_->hasImages()) {
        const QRectF bounds(rect());
        const QRectF knob = knobRectForValue(LADSliderCell::barRectForBounds(bounds), cell_->knobSize(),
                                             bounds, value_, min_, max_);
        if (cell_->knobImage().isNull()) return knob;
        const qreal x = knobImageX(bounds.width(), cell_->knobImage().size().width(), knob.x(), knob.width());
        return knob.united(QRectF(QPointF(x, knob.y()), cell_->knobImage().size()));
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    return QRectF(style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this));
}

double LADSlider::valueAtKnobLeft(qreal knobLeft) const {
    const Track t = track();
    if (t.travel <= 0) return min_;
    const double fraction = std::clamp(static_cast<double>((knobLeft - t.left) / t.travel), 0.0, 1.0);
    return min_ + fraction * (max_ - min_);
}

void LADSlider::paintEvent(QPaintEvent* event) {
    // A request for part of the slider (the style's hover or knob area)
    // becomes a repaint of all of it.
    if (!(QRegion(rect()) - event->region()).isEmpty()) update();
    if (!cell_->hasImages()) {
        QSlider::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled slider (the seek slider of a stream without a length) is
    // drawn faded, as the standard look does.
    if (!isEnabled()) painter.setOpacity(0.35);
    cell_->draw(painter, QRectF(rect()), value_, min_, max_, this);
}

void LADSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || max_ <= min_) {
        event->ignore();
        return;
    }
    event->accept();
    const QPointF pos = event->position();
    const QRectF knob = knobRect();
    const Track t = track();
    if (knob.contains(pos)) {
        // Keep the point grabbed under the pointer.
        const qreal knobLeft = t.left + (max_ > min_ ? (value_ - min_) / (max_ - min_) : 0.0) * t.travel;
        grabOffset_ = pos.x() - knobLeft;
    } else {
        grabOffset_ = t.knobWidth / 2;
        userSetValue(valueAtKnobLeft(pos.x() - grabOffset_));
    }
    dragging_ = true;
    setSliderDown(true);
    update();
}

void LADSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        event->ignore();
        return;
    }
    event->accept();
    userSetValue(valueAtKnobLeft(event->position().x() - grabOffset_));
}

void LADSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    userSetValue(valueAtKnobLeft(event->position().x() - grabOffset_));
    dragging_ = false;
    setSliderDown(false);
    update();
    emit dragFinished(value_);
}

void LADSlider::keyPressEvent(QKeyEvent* event) {
    const double single = effectiveStep(false);
    const double page = effectiveStep(true);
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    switch (event->key()) {
        case Qt::Key_Left:
            userSetValue(value_ + (rightToLeft ? single : -single));
            break;
        case Qt::Key_Right:
            userSetValue(value_ + (rightToLeft ? -single : single));
            break;
        case Qt::Key_Down:
            userSetValue(value_ - single);
            break;
        case Qt::Key_Up:
            userSetValue(value_ + single);
            break;
        case Qt::Key_PageDown:
            userSetValue(value_ - page);
            break;
        case Qt::Key_PageUp:
            userSetValue(value_ + page);
            break;
        case Qt::Key_Home:
            userSetValue(min_);
            break;
        case Qt::Key_End:
            userSetValue(max_);
            break;
        default:
            event->ignore();
            return;
    }
    event->accept();
}

void LADSlider::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    // The dominant axis counts, horizontal with QAbstractSlider's sign.
    const int delta = std::abs(angle.x()) > std::abs(angle.y()) ? -angle.x() : angle.y();
    wheelRemainder_.ry() += delta;
    const int notches = wheelRemainder_.y() / 120;
    wheelRemainder_.ry() -= notches * 120;
    if (notches == 0) {
        event->accept();
        return;
    }
    const double before = value_;
    userSetValue(value_ + notches * effectiveStep(false));
    // At an end the wheel scrolls whatever is under the slider instead.
    if (value_ == before) {
        wheelRemainder_ = QPoint();
        event->ignore();
    } else {
        event->accept();
    }
}
