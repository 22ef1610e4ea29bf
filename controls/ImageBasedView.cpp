#include "controls/ImageBasedView.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>
#include <utility>
#include <vector>

QRegion opaqueRegion(const QImage& source) {
    if (source.isNull()) return QRegion();
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qreal ratio = image.devicePixelRatio();
    auto toPoints = [ratio](int begin, int end) {
        return std::pair<int, int>(static_cast<int>(std::floor(begin / ratio)),
                                   static_cast<int>(std::ceil(end / ratio)));
    };

    // Runs of non-transparent pixels per row; rows with the same runs as
    // the row above extend its rectangles, so a shape with straight sides
    // is a handful of rectangles.
    QRegion region;
    std::vector<std::pair<int, int>> previous;  // runs of the rows above, in device pixels
    int previousTop = 0;
    auto flush = [&](int bottom) {
        const auto [y0, y1] = toPoints(previousTop, bottom);
        for (const auto& [begin, end] : previous) {
            const auto [x0, x1] = toPoints(begin, end);
            region |= QRect(x0, y0, x1 - x0, y1 - y0);
        }
    };
    std::vector<std::pair<int, int>> runs;
    // Read once: a call into Qt for every pixel was a good part of the
    // window's start.
    const int width = image.width();
    const int height = image.height();
    for (int y = 0; y < height; ++y) {
        runs.clear();
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width;) {
            if (qAlpha(line[x]) == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && qAlpha(line[x]) != 0) ++x;
            runs.emplace_back(start, x);
        }
        if (runs != previous) {
            flush(y);
            previous = runs;
            previousTop = y;
        }
    }
    flush(image.height());
    return region;
}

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
                        : opaqueRegion(image_.toImage(image_.size(), 1.0)).translated(imageOrigin) & viewInWindow;
    QRegion shape = (QRegion(top->rect()) - viewInWindow) | imageShape;
    if (shape.isEmpty()) {
        // Nothing would stay: an empty mask would mean no mask at all, so
        // keep a window that still takes the pointer where it was.
        top->clearMask();
        return;
    }
    top->setMask(shape);
}
