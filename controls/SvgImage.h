// An image of ours: an SVG document drawn crisp at every scale factor,
// fractional ones included.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <memory>

class QPainter;

// The region of `image`'s pixels whose alpha is not zero, in the image's
// device-independent coordinates (rounded out to whole points).
QRegion opaqueRegion(const QImage& image);

// A shared, immutable image: copies share the document and the cache of
// rendered pixmaps. The pixmaps are rendered at the painter's device pixel
// ratio and kept per (device size, ratio), so drawing the same image again
// at the same size is a blit. Main thread only (the cache is not locked).
class SvgImage {
public:
    SvgImage();                                    // null: size (0, 0), draws nothing
    explicit SvgImage(const QString& path);        // e.g. ":/images/slider_knob.svg"; null when unreadable
    static SvgImage named(const QString& name);    // ":/images/" + name + ".svg"

    bool isNull() const;
    QString path() const;                          // the path it was loaded from ("" when null)
    QSizeF size() const;                           // natural size in points (the SVG's width/height)

    void draw(QPainter& painter, const QRectF& target) const;      // scaled into target
    void drawAt(QPainter& painter, const QPointF& topLeft) const;  // at natural size
    QImage toImage(QSizeF points, qreal devicePixelRatio) const;   // premultiplied ARGB, transparent around

    // The region of the image's pixels that are not transparent at its
    // natural size at ratio 1, in points: opaqueRegion(toImage(size(), 1)).
    QRegion opaqueRegion() const;

    // For a window about to be made and shown: reads the named images'
    // documents (as named() names them) on a thread of its own
    // ("halyard-images") at once, and renders them once renderPrepared()
    // gives the ratio the window draws at, each at its natural size, then
    // the opaqueRegion() of those of them named in `shapes`. Making one of
    // these images takes its size from the thread (which reads the
    // documents before it renders any) and reads the document itself only
    // when it must draw a picture that was not rendered ahead; the first
    // draw of one at natural size on the device pixel grid at that ratio
    // (and, at ratio 1, toImage of its natural size) takes the rendered
    // picture instead of rendering, and opaqueRegion() the region made,
    // waiting for the thread if it has not finished. Called on the main
    // thread, before the application object exists if need be; the thread
    // renders with renderers of its own and touches nothing else.
    static void prepare(const QStringList& names, const QStringList& shapes = {});
    // Gives every prepared batch still waiting for it the ratio to render
    // at (0 or less: render nothing); false when none was waiting.
    static bool renderPrepared(qreal ratio);
    // Drops what prepare rendered and no draw has taken (for a ratio the
    // window did not get), once the window has painted; a batch that was
    // given no ratio renders nothing. Waits for the thread to end.
    static void releasePrepared();

    // Same document (copies of one image, or both null).
    bool operator==(const SvgImage& other) const { return d_ == other.d_; }

private:
    struct Data;
    std::shared_ptr<Data> d_;
};
