#include "tests/controls/render_support.h"

#include <QApplication>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace halyard::test {

QImage blankImage(QSizeF points, qreal ratio, QColor fill) {
    QImage image(QSize(static_cast<int>(std::ceil(points.width() * ratio)),
                       static_cast<int>(std::ceil(points.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(fill);
    return image;
}

QImage renderWidget(QWidget& widget, qreal ratio, QColor fill) {
    QImage image = blankImage(QSizeF(widget.size()), ratio, fill);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QColor pixelAt(const QImage& image, QPointF point) {
    const qreal r = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(std::floor(point.x() * r)),
                            static_cast<int>(std::floor(point.y() * r)));
}

bool nearColour(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

int countPixels(const QImage& image, const QRectF& area, const std::function<bool(const QColor&)>& test) {
    const qreal r = image.devicePixelRatio();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QPointF centre((x + 0.5) / r, (y + 0.5) / r);
            if (!area.isNull() && !area.contains(centre)) continue;
            if (test(image.pixelColor(x, y))) ++count;
        }
    }
    return count;
}

int countNear(const QImage& image, const QRectF& area, const QColor& colour, int tolerance) {
    return countPixels(image, area, [&](const QColor& c) { return nearColour(c, colour, tolerance); });
}

int countOther(const QImage& image, const QRectF& area, const QColor& colour, int tolerance) {
    return countPixels(image, area, [&](const QColor& c) { return !nearColour(c, colour, tolerance); });
}

QRect deviceRect(const QRectF& points, qreal ratio) {
    return QRect(QPoint(qRound(points.left() * ratio), qRound(points.top() * ratio)),
                 QPoint(qRound(points.right() * ratio) - 1, qRound(points.bottom() * ratio) - 1));
}

int countNearInDevice(const QImage& image, const QRect& pixels, const QColor& colour, int tolerance) {
    int count = 0;
    const QRect inside = pixels & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (nearColour(image.pixelColor(x, y), colour, tolerance)) ++count;
    return count;
}

int countOtherInDevice(const QImage& image, const QRect& pixels, const QColor& colour, int tolerance) {
    const QRect inside = pixels & image.rect();
    return inside.width() * inside.height() - countNearInDevice(image, inside, colour, tolerance);
}

}  // namespace halyard::test

// The controls need a QApplication: one for the whole test program.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
