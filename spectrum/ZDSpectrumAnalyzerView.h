// The analyzer's bars: one accent-blue bar per band level, standing on the
// bottom edge, with nothing painted around them.
#pragma once

#include <QList>
#include <QRectF>
#include <QWidget>
#include <optional>

// Bar i at x = i * 5.8 (fractional, not rounded), 3.8 wide, values[i] tall,
// standing on area's bottom edge. One rectangle per value.
QList<QRectF> spectrumBarRects(const QList<int>& values, const QRectF& area);

// Not opaque: it paints no background, so the window's content is repainted
// behind it and shows around the bars. update() repaints only its rectangle.
class ZDSpectrumAnalyzerView : public QWidget {
    Q_OBJECT
public:
    explicit ZDSpectrumAnalyzerView(QWidget* parent = nullptr);

    std::optional<QList<int>> spectrumValues() const { return values_; }
    void setSpectrumValues(std::optional<QList<int>> values);  // does not repaint by itself

    static QColor barColour();  // (0.29, 0.565, 0.886)
    QSize sizeHint() const override;  // 45 x 25: eight bars of up to 25

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QList<int>> values_;
};
