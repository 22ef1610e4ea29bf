// An image of ours: an SVG document drawn crisp at every scale factor,
// fractional ones included.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QString>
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

    // Same document (copies of one image, or both null).
    bool operator==(const SvgImage& other) const { return d_ == other.d_; }

private:
    struct Data;
    std::shared_ptr<Data> d_;
};
