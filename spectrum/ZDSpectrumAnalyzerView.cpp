#include "spectrum/ZDSpectrumAnalyzerView.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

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
    // Not opaque and no background of its own: Qt repaints the window's
    // content behind the view before each paint, so old bar tops go away.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_NoSystemBackground, false);
    setAutoFillBackground(false);
}

void ZDSpectrumAnalyzerView::setSpectrumValues(std::optional<QList<int>> values) {
    values_ = std::move(values);
}

QColor ZDSpectrumAnalyzerView::barColour() { return QColor::fromRgbF(0.29f, 0.565f, 0.886f); }

QSize ZDSpectrumAnalyzerView::sizeHint() const { return QSize(45, 25); }

void ZDSpectrumAnalyzerView::paintEvent(QPaintEvent* /*event*/) {
    if (!values_ || values_->isEmpty()) return;
    QPainter painter(this);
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
