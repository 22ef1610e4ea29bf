#include "controls/SvgImage.h"

#include <pthread.h>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QThread>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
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

// A picture rendered ahead by SvgImage::prepare (its document and ratio
// are its batch's).
struct PreparedPicture {
    QSize devicePixels;
    QImage image;
};

// One call of SvgImage::prepare. The list of batches is the main thread's;
// `paths` and `shapes` are set before the batch's thread starts and read by
// both. The thread first reads every document, handing each one's natural
// size (empty for one it cannot read) over through its promise in
// `natural` as soon as it has it; the main thread takes the sizes from the
// futures in `naturalSizes`. The thread then waits for the ratio, which
// the main thread hands over once through `ratioGiven` (0: render
// nothing) and notes in `ratio`. It renders at that ratio, handing each
// picture over the same way through `rendered` (a null image for one it
// could not render), then the opaque region of each of `shapes` through
// `shapeMade` (nullopt for none), and touches nothing else; the main
// thread takes the pictures from `pictures`, waiting only for the one it
// needs, and marks them `taken`, and the regions from `shapeRegions`.
// `done` is ready once the thread has ended; a batch that is dropped
// before it was given a ratio gives it 0 first, so the thread ends.
struct PreparedBatch {
    std::vector<QString> paths;
    std::vector<std::size_t> shapes;  // indexes into paths
    std::vector<std::promise<QSize>> natural;
    std::vector<std::shared_future<QSize>> naturalSizes;
    std::promise<qreal> ratioGiven;
    qreal ratio = 0;  // 0 until given
    bool ratioHandedOver = false;
    std::vector<std::promise<PreparedPicture>> rendered;
    std::vector<std::shared_future<PreparedPicture>> pictures;
    std::vector<bool> taken;
    std::vector<std::promise<std::optional<QRegion>>> shapeMade;
    std::vector<std::shared_future<std::optional<QRegion>>> shapeRegions;
    std::future<void> done;  // last: the thread has ended before the rest goes

    void giveRatio(qreal given) {
        if (ratioHandedOver) return;
        ratioHandedOver = true;
        ratio = given > 0 ? given : 0;
        ratioGiven.set_value(ratio);
    }
    ~PreparedBatch() {
        if (done.valid()) giveRatio(0);
    }
};

std::vector<std::unique_ptr<PreparedBatch>>& preparedBatches() {
    static std::vector<std::unique_ptr<PreparedBatch>> batches;
    return batches;
}

// The picture rendered ahead of `path` for exactly these device pixels at
// this ratio, waiting for the thread to have rendered it if needed; null
// when there is none.
// `keep` leaves it for another use (it shares its pixels with the copy).
QImage takePrepared(const QString& path, QSize devicePixels, qreal ratio, bool keep) {
    for (const auto& batch : preparedBatches()) {
        if (batch->ratio == 0 || batch->ratio != ratio) continue;
        const auto it = std::find(batch->paths.begin(), batch->paths.end(), path);
        if (it == batch->paths.end()) continue;
        const auto index = static_cast<std::size_t>(it - batch->paths.begin());
        if (batch->taken[index]) continue;
        PreparedPicture picture;
        try {
            picture = batch->pictures[index].get();
        } catch (...) {
            continue;  // the thread ran out of memory: render it here
        }
        if (picture.devicePixels != devicePixels || picture.image.isNull()) continue;
        if (!keep) batch->taken[index] = true;
        return picture.image;
    }
    return QImage();
}

// The natural size the images thread read for `path`, waiting for it to
// have read its documents if needed; nullopt when no batch has the path.
// An empty size: the document could not be read.
std::optional<QSize> preparedNaturalSize(const QString& path) {
    for (const auto& batch : preparedBatches()) {
        const auto it = std::find(batch->paths.begin(), batch->paths.end(), path);
        if (it == batch->paths.end()) continue;
        try {
            return batch->naturalSizes[static_cast<std::size_t>(it - batch->paths.begin())].get();
        } catch (...) {
            return std::nullopt;  // the thread ran out of memory: read it here
        }
    }
    return std::nullopt;
}

// The opaque region the images thread made for `path`, waiting for it if
// needed; nullopt when no batch made one.
std::optional<QRegion> preparedShape(const QString& path) {
    for (const auto& batch : preparedBatches()) {
        if (batch->ratio == 0) continue;
        for (std::size_t k = 0; k < batch->shapes.size(); ++k) {
            if (batch->paths[batch->shapes[k]] != path) continue;
            try {
                if (std::optional<QRegion> region = batch->shapeRegions[k].get()) return region;
            } catch (...) {
                // the thread ran out of memory: make it here
            }
        }
    }
    return std::nullopt;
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

    // Read when first needed: an image whose pictures were all rendered
    // ahead on the images thread is never read on the main thread.
    QSvgRenderer& renderer() {
        if (!renderer_) {
            renderer_ = std::make_unique<QSvgRenderer>();
            renderer_->load(path);
        }
        return *renderer_;
    }

    const QPixmap& pixmap(QSize devicePixels, qreal ratio) {
        for (std::size_t i = 0; i < cache.size(); ++i) {
            if (cache[i].devicePixels == devicePixels && cache[i].ratio == ratio) {
                if (i + 1 != cache.size()) std::rotate(cache.begin() + i, cache.begin() + i + 1, cache.end());
                return cache.back().pixmap;
            }
        }
        if (cache.size() >= kCacheEntries) cache.erase(cache.begin());
        // A picture at ratio 1 is also what toImage of the natural size
        // gives: it is kept for that.
        QImage image = takePrepared(path, devicePixels, ratio, ratio == 1.0);
        if (image.isNull()) image = renderDevicePixels(renderer(), devicePixels);
        cache.push_back(CachedPixmap{devicePixels, ratio, QPixmap::fromImage(std::move(image))});
        return cache.back().pixmap;
    }

private:
    std::unique_ptr<QSvgRenderer> renderer_;
};

SvgImage::SvgImage() = default;

SvgImage::SvgImage(const QString& path) {
    initControlResources();
    auto data = std::make_shared<Data>();
    data->path = path;
    QSize natural;
    if (const std::optional<QSize> prepared = preparedNaturalSize(path)) {
        natural = *prepared;
    } else {
        QSvgRenderer& renderer = data->renderer();
        if (!renderer.isValid()) return;
        natural = renderer.defaultSize();
    }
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
        d_->renderer().render(&painter, target);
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
    // At ratio 1 and the natural size, a picture rendered ahead is this
    // very render: the document scaled into the same pixels.
    if (d_ && devicePixelRatio == 1.0 && points == d_->size && QSizeF(pixels) == points) {
        QImage prepared = takePrepared(d_->path, pixels, 1.0, false);
        if (!prepared.isNull()) {
            prepared.setDevicePixelRatio(1.0);
            return prepared;
        }
    }
    QImage image(pixels.expandedTo(QSize(0, 0)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    if (d_ && !image.isNull()) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        d_->renderer().render(&p, QRectF(QPointF(0, 0), points));
    }
    return image;
}

QRegion SvgImage::opaqueRegion() const {
    if (!d_) return QRegion();
    if (!d_->shape) {
        d_->shape = preparedShape(d_->path);
        if (!d_->shape) d_->shape = ::opaqueRegion(toImage(size(), 1.0));
    }
    return *d_->shape;
}

void SvgImage::prepare(const QStringList& names, const QStringList& shapes) {
    if (names.isEmpty()) return;
    initControlResources();
    // Qt takes the first thread that asks for its thread data (as making a
    // QObject does) for the main thread: this one, before the thread below.
    (void)QThread::currentThread();
    auto batch = std::make_unique<PreparedBatch>();
    for (const QString& name : names)
        batch->paths.push_back(QStringLiteral(":/images/") + name + QStringLiteral(".svg"));
    for (const QString& name : shapes) {
        const qsizetype at = names.indexOf(name);
        if (at >= 0) batch->shapes.push_back(static_cast<std::size_t>(at));
    }
    batch->natural.resize(batch->paths.size());
    for (auto& promise : batch->natural) batch->naturalSizes.push_back(promise.get_future().share());
    batch->rendered.resize(batch->paths.size());
    for (auto& promise : batch->rendered) batch->pictures.push_back(promise.get_future().share());
    batch->taken.assign(batch->paths.size(), false);
    batch->shapeMade.resize(batch->shapes.size());
    for (auto& promise : batch->shapeMade) batch->shapeRegions.push_back(promise.get_future().share());
    PreparedBatch* const work = batch.get();
    std::shared_future<qreal> ratioGiven = batch->ratioGiven.get_future().share();
    try {
        batch->done = std::async(std::launch::async, [work, ratioGiven] {
            pthread_setname_np(pthread_self(), "halyard-images");
            // Every document is read before any is rendered: the main thread
            // waits for their sizes as it builds the window.
            std::vector<std::unique_ptr<QSvgRenderer>> renderers;
            std::vector<QSize> sizes;
            std::size_t handed = 0;  // sizes handed over
            std::size_t done = 0;    // pictures handed over
            std::size_t shaped = 0;  // regions handed over
            try {
                for (; handed < work->paths.size(); ++handed) {
                    auto renderer = std::make_unique<QSvgRenderer>();
                    const bool read = renderer->load(work->paths[handed]) && renderer->isValid();
                    sizes.push_back(read ? renderer->defaultSize() : QSize());
                    renderers.push_back(std::move(renderer));
                    work->natural[handed].set_value(sizes.back());
                }
                const qreal ratio = ratioGiven.get();
                std::vector<QImage> pictures;
                for (; done < work->paths.size(); ++done) {
                    const QSize natural = sizes[done];
                    // As draw() covers the natural size from a whole device pixel.
                    const QSize pixels(qRound(natural.width() * ratio), qRound(natural.height() * ratio));
                    PreparedPicture picture{pixels, QImage()};
                    if (!pixels.isEmpty()) picture.image = renderDevicePixels(*renderers[done], pixels);
                    pictures.push_back(picture.image);
                    work->rendered[done].set_value(std::move(picture));
                }
                // A shape is the picture at ratio 1, as toImage of the
                // natural size renders it.
                for (; shaped < work->shapes.size(); ++shaped) {
                    const std::size_t index = work->shapes[shaped];
                    std::optional<QRegion> region;
                    if (ratio > 0 && !sizes[index].isEmpty()) {
                        const QImage picture = ratio == 1.0 ? pictures[index]
                                                            : renderDevicePixels(*renderers[index], sizes[index]);
                        if (!picture.isNull()) region = ::opaqueRegion(picture);
                    }
                    work->shapeMade[shaped].set_value(std::move(region));
                }
            } catch (...) {
                // Out of memory: the main thread is not left waiting, and
                // reads and renders what was not handed over itself.
                for (; handed < work->paths.size(); ++handed)
                    work->natural[handed].set_exception(std::current_exception());
                for (; done < work->paths.size(); ++done)
                    work->rendered[done].set_exception(std::current_exception());
                for (; shaped < work->shapes.size(); ++shaped)
                    work->shapeMade[shaped].set_exception(std::current_exception());
                throw;
            }
        });
    } catch (const std::system_error&) {
        return;  // no thread to be had: every image renders when first drawn, as without this
    }
    preparedBatches().push_back(std::move(batch));
}

bool SvgImage::renderPrepared(qreal ratio) {
    bool waiting = false;
    for (const auto& batch : preparedBatches()) {
        if (batch->ratioHandedOver) continue;
        batch->giveRatio(ratio);
        waiting = true;
    }
    return waiting;
}

void SvgImage::releasePrepared() {
    renderPrepared(0);  // a batch still waiting for its ratio renders nothing
    for (const auto& batch : preparedBatches()) batch->done.wait();
    preparedBatches().clear();
}
