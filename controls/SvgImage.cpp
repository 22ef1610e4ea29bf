#include "controls/SvgImage.h"

#include <pthread.h>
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
// `paths` and `ratio` are set before the batch's thread starts and read by
// both. The thread first reads every document, handing each one's natural
// size (empty for one it cannot read) over through its promise in
// `natural` as soon as it has it; the main thread takes the sizes from the
// futures in `naturalSizes`. The thread then renders, handing each
// picture over the same way through `rendered` (a null image for one it
// could not render), and touches nothing else; the main thread takes them
// from `pictures`, waiting only for the one it needs, and marks them
// `taken`. `done` is ready once the thread has ended.
struct PreparedBatch {
    std::vector<QString> paths;
    qreal ratio = 1;
    std::vector<std::promise<QSize>> natural;
    std::vector<std::shared_future<QSize>> naturalSizes;
    std::vector<std::promise<PreparedPicture>> rendered;
    std::vector<std::shared_future<PreparedPicture>> pictures;
    std::vector<bool> taken;
    std::future<void> done;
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
        if (batch->ratio != ratio) continue;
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

}  // namespace

struct SvgImage::Data {
    QString path;
    QSizeF size;
    std::vector<CachedPixmap> cache;  // most recently used last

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
    painter.drawPixmap(pixels.topLeft(), pm);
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

void SvgImage::prepare(const QStringList& names, qreal ratio) {
    if (names.isEmpty() || !(ratio > 0)) return;
    initControlResources();
    // Qt takes the first thread that asks for its thread data (as making a
    // QObject does) for the main thread: this one, before the thread below.
    (void)QThread::currentThread();
    auto batch = std::make_unique<PreparedBatch>();
    for (const QString& name : names)
        batch->paths.push_back(QStringLiteral(":/images/") + name + QStringLiteral(".svg"));
    batch->ratio = ratio;
    batch->natural.resize(batch->paths.size());
    for (auto& promise : batch->natural) batch->naturalSizes.push_back(promise.get_future().share());
    batch->rendered.resize(batch->paths.size());
    for (auto& promise : batch->rendered) batch->pictures.push_back(promise.get_future().share());
    batch->taken.assign(batch->paths.size(), false);
    PreparedBatch* const work = batch.get();
    try {
        batch->done = std::async(std::launch::async, [work] {
            pthread_setname_np(pthread_self(), "halyard-images");
            // Every document is read before any is rendered: the main thread
            // waits for their sizes as it builds the window.
            std::vector<std::unique_ptr<QSvgRenderer>> renderers;
            std::vector<QSize> sizes;
            std::size_t handed = 0;  // sizes handed over
            std::size_t done = 0;    // pictures handed over
            try {
                for (; handed < work->paths.size(); ++handed) {
                    auto renderer = std::make_unique<QSvgRenderer>();
                    const bool read = renderer->load(work->paths[handed]) && renderer->isValid();
                    sizes.push_back(read ? renderer->defaultSize() : QSize());
                    renderers.push_back(std::move(renderer));
                    work->natural[handed].set_value(sizes.back());
                }
                for (; done < work->paths.size(); ++done) {
                    const QSize natural = sizes[done];
                    // As draw() covers the natural size from a whole device pixel.
                    const QSize pixels(qRound(natural.width() * work->ratio),
                                       qRound(natural.height() * work->ratio));
                    PreparedPicture picture{pixels, QImage()};
                    if (!pixels.isEmpty()) picture.image = renderDevicePixels(*renderers[done], pixels);
                    work->rendered[done].set_value(std::move(picture));
                }
            } catch (...) {
                // Out of memory: the main thread is not left waiting, and
                // reads and renders what was not handed over itself.
                for (; handed < work->paths.size(); ++handed)
                    work->natural[handed].set_exception(std::current_exception());
                for (; done < work->paths.size(); ++done)
                    work->rendered[done].set_exception(std::current_exception());
                throw;
            }
        });
    } catch (const std::system_error&) {
        return;  // no thread to be had: every image renders when first drawn, as without this
    }
    preparedBatches().push_back(std::move(batch));
}

void SvgImage::releasePrepared() {
    for (const auto& batch : preparedBatches()) batch->done.wait();
    preparedBatches().clear();
}
