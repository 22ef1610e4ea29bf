// Painting widgets and cells into images and reading their pixels, for the
// tests of the controls (Qt's offscreen platform).
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>

namespace halyard::test {

// An image of `points` at `ratio` device pixels per point, filled with `fill`.
QImage blankImage(QSizeF points, qreal ratio, QColor fill = Qt::transparent);

// The widget (with its children) painted into an image of its size at
// `ratio`, over `fill`.
QImage renderWidget(QWidget& widget, qreal ratio, QColor fill = Qt::transparent);

// The colour of the device pixel that holds the point (in points).
QColor pixelAt(const QImage& image, QPointF point);

// Each channel (alpha included) within `tolerance` of the other's.
bool nearColour(const QColor& a, const QColor& b, int tolerance = 8);

// How many device pixels whose centres lie inside `area` (in points; the
// whole image when null) satisfy `test`.
int countPixels(const QImage& image, const QRectF& area, const std::function<bool(const QColor&)>& test);

// Device pixels in `area` near `colour`.
int countNear(const QImage& image, const QRectF& area, const QColor& colour, int tolerance = 8);

// Device pixels in `area` that differ from `colour` by more than `tolerance`.
int countOther(const QImage& image, const QRectF& area, const QColor& colour, int tolerance = 0);

// The device pixels that an aliased fill of `points` covers at `ratio`:
// each edge rounded to the nearest pixel boundary.
QRect deviceRect(const QRectF& points, qreal ratio);

// Device pixels inside `pixels` (device coordinates) near / not near `colour`.
int countNearInDevice(const QImage& image, const QRect& pixels, const QColor& colour, int tolerance = 0);
int countOtherInDevice(const QImage& image, const QRect& pixels, const QColor& colour, int tolerance = 0);

}  // namespace halyard::test
