#include "controls/ImageBasedView.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>
#include <utility>
#include <vector>

ImageBasedView::ImageBasedView(QWidget* parent) : QWidget(parent) {}

void ImageBasedView::setViewImage(SvgImage image) {
    image_ = std::move(image);
    updateGeometry();
    update();
}

void ImageBasedView::setViewImageName(const QString& name) {
    imageName_ = name;
    setViewImage(SvgImage::named(name));
}

QSize ImageBasedView::sizeHint() const {
    const QSizeF size = image_.size();
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

void ImageBasedView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    // Replace what lies behind (the window's own background too) with
    // transparency; the image alone gives the window its look.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    image_.drawAt(painter, QPointF(0, height() - image_.size().height()));
    painter.end();
    if (repaint_) {
        repaint_ = false;
        reshapeWindow();
    }
}

void ImageBasedView::reshapeWindow() {
    // The window keeps what lies outside this view; inside it, only the
    // image's visible pixels: there the window is drawn and takes the
    // pointer, elsewhere the desktop shows and clicks go through.
    QWidget* top = window();
    const QRect viewInWindow(mapTo(top, QPoint(0, 0)), size());
    const QPoint imageOrigin =
        viewInWindow.topLeft() + QPoint(0, height() - static_cast<int>(std::lround(image_.size().height())));
    const QRegion imageShape =
        image_.isNull() ? QRegion()
                        : image_.opaqueRegion().translated(imageOrigin) & viewInWindow;
    QRegion shape = (QRegion(top->rect()) - viewInWindow) | imageShape;
    if (shape.isEmpty()) {
        // Nothing would stay: an empty mask would mean no mask at all, so
        // keep a window that still takes the pointer where it was.
        top->clearMask();
        return;
    }
    top->setMask(shape);
}
