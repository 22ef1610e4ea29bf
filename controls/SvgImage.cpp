#include "controls/SvgImage.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

// The controls' images are compiled into halyard_controls, a static library:
// its resource initialiser is only linked in when something refers to it.
static void initControlResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(controls);
        return true;
    }();
    (void)done;
}

namespace {

struct CachedPixmap {
    QSize devicePixels;
    qreal ratio = 1;
    QPixmap pixmap;
};

// How many pixmaps one image keeps: a few sizes and ratios are in use at a
// time (a window on two screens, a test at 1 and 1.5).
constexpr std::size_t kCacheEntries = 6;

// The scale from points to device pixels of a transform that only scales
// and translates; 0 for one that rotates or shears.
qreal axisAlignedScale(const QTransform& t) {
    if (t.type() > QTransform::TxScale) return 0;
    const qreal sx = t.m11();
    const qreal sy = t.m22();
    if (sx <= 0 || sy <= 0 || std::abs(sx - sy) > 1e-6) return 0;
    return sx;
}

// The picture a pixmap of `devicePixels` is made from: the whole document
// scaled into it, at ratio 1 (it is drawn in device pixels).
QImage renderDevicePixels(QSvgRenderer& renderer, QSize devicePixels) {
    QImage image(devicePixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(devicePixels)));
    return image;
}

}  // namespace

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

struct SvgImage::Data {
    QString path;
    QSizeF size;
    std::vector<CachedPixmap> cache;  // most recently used last
    std::optional<QRegion> shape;     // opaqueRegion(), once asked for

    QSvgRenderer renderer;

    const QPixmap& pixmap(QSize devicePixels, qreal ratio) {
        for (std::size_t i = 0; i < cache.size(); ++i) {
            if (cache[i].devicePixels == devicePixels && cache[i].ratio == ratio) {
                if (i + 1 != cache.size()) std::rotate(cache.begin() + i, cache.begin() + i + 1, cache.end());
                return cache.back().pixmap;
            }
        }
        if (cache.size() >= kCacheEntries) cache.erase(cache.begin());
        cache.push_back(
            CachedPixmap{devicePixels, ratio, QPixmap::fromImage(renderDevicePixels(renderer, devicePixels))});
        return cache.back().pixmap;
    }
};

SvgImage::SvgImage() = default;

SvgImage::SvgImage(const QString& path) {
    initControlResources();
    auto data = std::make_shared<Data>();
    data->path = path;
    if (!data->renderer.load(path) || !data->renderer.isValid()) return;
    const QSize natural = data->renderer.defaultSize();
    if (natural.isEmpty()) return;
    data->size = QSizeF(natural);
    d_ = std::move(data);
}

SvgImage SvgImage::named(const QString& name) {
    return SvgImage(QStringLiteral(":/images/") + name + QStringLiteral(".svg"));
}

bool SvgImage::isNull() const { return !d_; }

QString SvgImage::path() const { return d_ ? d_->path : QString(); }

QSizeF SvgImage::size() const { return d_ ? d_->size : QSizeF(0, 0); }

void SvgImage::draw(QPainter& painter, const QRectF& target) const {
    if (!d_ || target.isEmpty()) return;
    const qreal scale = axisAlignedScale(painter.deviceTransform());
    if (scale == 0) {
        // Rotated or sheared: let the renderer draw the vectors themselves.
        d_->renderer.render(&painter, target);
        return;
    }
    // Render at exactly the device pixels the target covers, so the image
    // lands on the pixel grid at any ratio (1.25, 1.5, ...).
    const QRectF device = painter.deviceTransform().mapRect(target);
    const QRect pixels(QPoint(qRound(device.left()), qRound(device.top())),
                       QPoint(qRound(device.right()) - 1, qRound(device.bottom()) - 1));
    if (pixels.isEmpty()) return;
    const QPixmap& pm = d_->pixmap(pixels.size(), scale);
    painter.save();
    // Without a world transform what remains of the device transform is the
    // device's own ratio and offset (also when the painter is redirected, as
    // in QWidget::render): undo them too, so the pixmap lands in device pixels.
    painter.setWorldTransform(QTransform());
    painter.setWorldTransform(painter.deviceTransform().inverted());
    // Qt blits a picture straight into the device only inside a rectangular
    // clip. Within a widget's paint region of several rectangles (a widget
    // with an opaque child cut out of it) it composes the picture span by
    // span instead, on a pool of threads that it starts for the purpose:
    // draw it once per rectangle that it covers.
    const QPaintEngine* engine = painter.paintEngine();
    const QRegion visible = engine != nullptr && !painter.hasClipping() ? engine->systemClip() & pixels : QRegion();
    if (visible.rectCount() > 1) {
        for (const QRect& part : visible) {
            painter.setClipRect(part);
            painter.drawPixmap(pixels.topLeft(), pm);
        }
    } else {
        painter.drawPixmap(pixels.topLeft(), pm);
    }
    painter.restore();
}

void SvgImage::drawAt(QPainter& painter, const QPointF& topLeft) const {
    draw(painter, QRectF(topLeft, size()));
}

QImage SvgImage::toImage(QSizeF points, qreal devicePixelRatio) const {
    const QSize pixels(static_cast<int>(std::ceil(points.width() * devicePixelRatio - 1e-9)),
                       static_cast<int>(std::ceil(points.height() * devicePixelRatio - 1e-9)));
    QImage image(pixels.expandedTo(QSize(0, 0)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    if (d_ && !image.isNull()) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        d_->renderer.render(&p, QRectF(QPointF(0, 0), points));
    }
    return image;
}

QRegion SvgImage::opaqueRegion() const {
    if (!d_) return QRegion();
    if (!d_->shape) d_->shape = ::opaqueRegion(toImage(size(), 1.0));
    return *d_->shape;
}
