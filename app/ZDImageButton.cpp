#include "app/ZDImageButton.h"

#include <QPainter>

ZDImageButton::ZDImageButton(QWidget* parent) : QAbstractButton(parent) {
    // Keys reach the window's shortcuts (Space plays and pauses), never a
    // focused button.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void ZDImageButton::setImage(SvgImage image) {
    if (image == image_) return;
    image_ = std::move(image);
    update();
}

void ZDImageButton::setImageName(const QString& name) {
    name_ = name;
    setImage(SvgImage::named(name));
}

QSize ZDImageButton::sizeHint() const {
    const QSize natural = image_.size().toSize();
    return natural.isEmpty() ? QSize(20, 20) : natural;
}

void ZDImageButton::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    // Dimmed at rest, full when the pointer is over it, darker while held.
    painter.setOpacity(isDown() ? 0.6 : (hovered_ ? 1.0 : 0.85));
    const QSizeF natural = image_.size();
    const QRectF target(QPointF((width() - natural.width()) / 2.0, (height() - natural.height()) / 2.0),
                        natural);
    image_.draw(painter, target);
}

void ZDImageButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ZDImageButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}
