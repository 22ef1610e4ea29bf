#include "controls/ImageBasedView.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

qreal stretchedRow(qreal row, qreal imageHeight, qreal viewHeight, qreal from, qreal to) {
    if (row <= from) return row;
    const qreal bottomCap = imageHeight - to;
    if (row >= to) return viewHeight - (imageHeight - row);
    const qreal band = std::max<qreal>(0, viewHeight - from - bottomCap);
    return from + (row - from) * band / (to - from);
}

QRegion stretchedRegion(const QRegion& region, int imageHeight, int viewHeight, int from, int to) {
    QRegion out;
    for (const QRect& r : region) {
        // Each rectangle cut at the band's edges, each piece moved or scaled.
        const int edges[] = {r.top(), std::clamp(from, r.top(), r.bottom() + 1),
                             std::clamp(to, r.top(), r.bottom() + 1), r.bottom() + 1};
        for (int i = 0; i < 3; ++i) {
            if (edges[i + 1] <= edges[i]) continue;
            const qreal top = stretchedRow(edges[i], imageHeight, viewHeight, from, to);
            const qreal bottom = stretchedRow(edges[i + 1], imageHeight, viewHeight, from, to);
            const int y0 = static_cast<int>(std::floor(top));
            const int y1 = static_cast<int>(std::ceil(bottom));
            if (y1 > y0) out |= QRect(r.left(), y0, r.width(), y1 - y0);
        }
    }
    return out;
}

ImageBasedView::ImageBasedView(QWidget* parent) : QWidget(parent) {}

void ImageBasedView::setStretchFrom(int rows) {
    stretchFrom_ = rows;
    repaint_ = true;
    update();
}

void ImageBasedView::setStretchTo(int rows) {
    stretchTo_ = rows;
    repaint_ = true;
    update();
}

bool ImageBasedView::stretches() const {
    return !image_.isNull() && stretchFrom_ >= 0 && stretchFrom_ < stretchTo_ &&
           stretchTo_ <= image_.size().height();
}

void ImageBasedView::setViewImage(SvgImage image) {
    image_ = std::move(image);
    natural_ = QPixmap();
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
    const qreal imageHeight = image_.size().height();
    if (stretches() && std::abs(imageHeight - height()) > 0.01) {
        drawStretched(painter);
    } else {
        image_.drawAt(painter, QPointF(0, height() - imageHeight));
    }
    painter.end();
    if (repaint_) {
        repaint_ = false;
        reshapeWindow();
    }
}

void ImageBasedView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The shape follows the new size at the next paint.
    repaint_ = true;
}

void ImageBasedView::drawStretched(QPainter& painter) {
    // The image at its natural size (the window's first picture may have
    // been rendered ahead at exactly that), then three blits in device
    // pixels: the caps unscaled on the device grid, the band scaled.
    const qreal ratio = painter.device()->devicePixelRatioF();
    const QSizeF size = image_.size();
    const QSize device(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio)));
    if (natural_.size() != device || natural_.devicePixelRatioF() != ratio) {
        natural_ = QPixmap(device);
        natural_.setDevicePixelRatio(ratio);
        natural_.fill(Qt::transparent);
        QPainter into(&natural_);
        image_.drawAt(into, QPointF(0, 0));
    }
    const int from = static_cast<int>(std::lround(stretchFrom_ * ratio));
    const int to = static_cast<int>(std::lround(stretchTo_ * ratio));
    const int viewBottom = static_cast<int>(std::lround(height() * ratio));
    const int bottomCap = device.height() - to;
    const int bandTop = from;
    const int bandBottom = std::max(bandTop, viewBottom - bottomCap);
    painter.save();
    painter.scale(1.0 / ratio, 1.0 / ratio);
    painter.drawPixmap(QRect(0, 0, device.width(), from), natural_, QRect(0, 0, device.width(), from));
    if (bandBottom > bandTop) {
        painter.drawPixmap(QRect(0, bandTop, device.width(), bandBottom - bandTop), natural_,
                           QRect(0, from, device.width(), to - from));
    }
    painter.drawPixmap(QRect(0, viewBottom - bottomCap, device.width(), bottomCap), natural_,
                       QRect(0, to, device.width(), bottomCap));
    painter.restore();
}

void ImageBasedView::reshapeWindow() {
    // The window keeps what lies outside this view; inside it, only the
    // image's visible pixels: there the window is drawn and takes the
    // pointer, elsewhere the desktop shows and clicks go through.
    QWidget* top = window();
    const QRect viewInWindow(mapTo(top, QPoint(0, 0)), size());
    const QPoint imageOrigin =
        viewInWindow.topLeft() + QPoint(0, height() - static_cast<int>(std::lround(image_.size().height())));
    const int imageHeight = static_cast<int>(std::lround(image_.size().height()));
    QRegion imageShape;
    if (stretches() && imageHeight != height()) {
        imageShape = stretchedRegion(image_.opaqueRegion(), imageHeight, height(), stretchFrom_, stretchTo_)
                         .translated(viewInWindow.topLeft()) &
                     viewInWindow;
    } else if (!image_.isNull()) {
        imageShape = image_.opaqueRegion().translated(imageOrigin) & viewInWindow;
    }
    QRegion shape = (QRegion(top->rect()) - viewInWindow) | imageShape;
    if (shape.isEmpty()) {
        // Nothing would stay: an empty mask would mean no mask at all, so
        // keep a window that still takes the pointer where it was.
        top->clearMask();
        return;
    }
    top->setMask(shape);
}
