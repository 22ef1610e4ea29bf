#include "app/ZDImageView.h"

#include <QPainter>

ZDImageView::ZDImageView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ZDImageView::setImage(SvgImage image) {
    if (image == image_) return;
    image_ = std::move(image);
    update();
}

void ZDImageView::setImageName(const QString& name) {
    name_ = name;
    setImage(SvgImage::named(name));
}

QSize ZDImageView::sizeHint() const {
    return image_.size().toSize();
}

void ZDImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    image_.draw(painter, QRectF(rect()));
}
