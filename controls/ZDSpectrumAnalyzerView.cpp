#include "controls/ZDSpectrumAnalyzerView.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

QList<QRectF> spectrumBarRects(const QList<int>& values, const QRectF& area) {
    constexpr qreal kPitch = 5.8;
    constexpr qreal kWidth = 3.8;
    QList<QRectF> rects;
    rects.reserve(values.size());
    const qreal bottom = area.y() + area.height();
    for (qsizetype i = 0; i < values.size(); ++i) {
        const qreal height = std::max(0, values[i]);
        rects.append(QRectF(static_cast<qreal>(i) * kPitch, bottom - height, kWidth, height));
    }
    return rects;
}

ZDSpectrumAnalyzerView::ZDSpectrumAnalyzerView(QWidget* parent) : QWidget(parent) {
    // Every paint covers the whole view (backdrop, then bars), so Qt need
    // not paint the widgets beneath it first: twenty times a second that
    // was most of a tick's painting.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAutoFillBackground(false);
}

void ZDSpectrumAnalyzerView::setSpectrumValues(std::optional<QList<int>> values) {
    values_ = std::move(values);
}

void ZDSpectrumAnalyzerView::repaintBars() {
    barsOnly_ = true;
    repaint();
    barsOnly_ = false;
}

void ZDSpectrumAnalyzerView::invalidateBackdrop() {
    backdrop_ = QPixmap();
    update();
}

QColor ZDSpectrumAnalyzerView::barColour() { return QColor::fromRgbF(0.29f, 0.565f, 0.886f); }

QSize ZDSpectrumAnalyzerView::sizeHint() const { return QSize(45, 25); }

// Qt repaints a moved or resized view by itself.
void ZDSpectrumAnalyzerView::resizeEvent(QResizeEvent* /*event*/) { backdrop_ = QPixmap(); }

void ZDSpectrumAnalyzerView::moveEvent(QMoveEvent* /*event*/) { backdrop_ = QPixmap(); }

void ZDSpectrumAnalyzerView::renderBackdrop(const QTransform& toDevice) {
    const qreal ratio = std::abs(toDevice.m11());
    // Where the view's origin falls inside its first device pixel: the
    // backdrop starts at that pixel's edge, so that it holds whole device
    // pixels as the window's own painting does, at a fractional ratio too.
    const QPointF fraction(toDevice.dx() - std::floor(toDevice.dx()), toDevice.dy() - std::floor(toDevice.dy()));
    QPixmap pixmap(QSize(static_cast<int>(std::ceil(width() * ratio + fraction.x())),
                         static_cast<int>(std::ceil(height() * ratio + fraction.y()))));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.translate(fraction / ratio);
    // From the window down to the parent: each one's own painting, then its
    // children beneath the next one down (those before it in the stacking
    // order), with theirs, as Qt paints them in the window. A widget paints
    // its background only where Qt would: the window, and widgets that fill
    // their background.
    QList<QWidget*> chain{this};
    while (!chain.front()->isWindow() && chain.front()->parentWidget() != nullptr)
        chain.prepend(chain.front()->parentWidget());
    // `area`: the view in the widget's coordinates.
    const auto paint = [&](QWidget* widget, const QRect& area, QWidget::RenderFlags flags) {
        const QRect inside = area & widget->rect();
        if (inside.isEmpty()) return;
        if (widget->isWindow() || widget->autoFillBackground()) flags |= QWidget::DrawWindowBackground;
        widget->render(&painter, inside.topLeft() - area.topLeft(), QRegion(inside), flags);
    };
    for (qsizetype level = 0; level + 1 < chain.size(); ++level) {
        QWidget* widget = chain[level];
        const QRect area(mapTo(widget, QPoint(0, 0)), size());
        paint(widget, area, {});
        for (QObject* child : widget->children()) {
            if (child == chain[level + 1]) break;
            auto* sibling = qobject_cast<QWidget*>(child);
            if (sibling == nullptr || sibling->isWindow() || sibling->isHidden()) continue;
            paint(sibling, area.translated(-sibling->pos()), QWidget::DrawChildren);
        }
    }
    painter.end();
    backdrop_ = pixmap;
    backdropOrigin_ = -fraction / ratio;
    backdropViewSize_ = size();
}

void ZDSpectrumAnalyzerView::paintEvent(QPaintEvent* /*event*/) {
    if (!barsOnly_ || backdrop_.isNull() || backdrop_.devicePixelRatio() != devicePixelRatioF() ||
        backdropViewSize_ != size()) {
        // The device painted on (the window's backing store, or an image
        // the view is rendered into) and where the view lies on it.
        QPainter probe(this);
        const QTransform toDevice = probe.deviceTransform();
        probe.end();
        renderBackdrop(toDevice);
    }
    QPainter painter(this);
    painter.drawPixmap(backdropOrigin_, backdrop_);
    if (!values_ || values_->isEmpty()) return;
    // Without antialiasing every bar edge falls on a pixel boundary: the
    // bars keep the exact blue and sharp sides at any scale, and a bar is
    // at most one device pixel wider than another.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QColor colour = barColour();
    // The bars stand on the view's bottom edge even when only part of the
    // view is repainted (an expose), so a partial repaint shows the same
    // pixels as a whole one; Qt clips the painting to the repainted area.
    for (const QRectF& bar : spectrumBarRects(*values_, QRectF(rect()))) painter.fillRect(bar, colour);
}
