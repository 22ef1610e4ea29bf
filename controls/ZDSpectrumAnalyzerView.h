// The analyzer's bars: one accent-blue bar per band level, standing on the
// bottom edge, over the window's content behind the view.
#pragma once

#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QWidget>
#include <optional>

// Bar i at x = i * 5.8 (fractional, not rounded), 3.8 wide, values[i] tall,
// standing on area's bottom edge. One rectangle per value.
QList<QRectF> spectrumBarRects(const QList<int>& values, const QRectF& area);

// Opaque to Qt, so that a repaint of the bars does not repaint the widgets
// beneath it: the view paints the window's content behind it itself, from a
// copy of that content (its backdrop, rendered from the widgets beneath at
// the painter's device pixel ratio, from the edge of a device pixel) kept
// until it may have changed. The picture is the one a transparent view over
// those widgets would give.
//
// The backdrop is rendered again for every paint that repaintBars() did not
// ask for (the view shown, an expose, the window repainted at another
// ratio, the view rendered into an image), when the view moved or was
// resized, when the ratio differs, and after invalidateBackdrop(). Qt does
// not repaint an opaque view when a widget beneath it repaints: whoever
// changes what lies beneath the view while it may be shown calls
// invalidateBackdrop() (as the player controller does when it changes the
// controls' background).
class ZDSpectrumAnalyzerView : public QWidget {
    Q_OBJECT
public:
    explicit ZDSpectrumAnalyzerView(QWidget* parent = nullptr);

    std::optional<QList<int>> spectrumValues() const { return values_; }
    void setSpectrumValues(std::optional<QList<int>> values);  // does not repaint by itself
    // Paints the current values now, over the kept backdrop.
    void repaintBars();
    // What lies beneath the view has changed: the view is repainted (as Qt
    // does not), rendering it again.
    void invalidateBackdrop();
    // The kept backdrop (null until the first paint and after invalidateBackdrop()).
    const QPixmap& backdrop() const { return backdrop_; }

    static QColor barColour();  // (0.29, 0.565, 0.886)
    QSize sizeHint() const override;  // 45 x 25: eight bars of up to 25

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // The widgets beneath the view, painted over transparency into a pixmap
    // of the view's size at the ratio of `toDevice` (the view's painting
    // transform on the device it is painted on).
    void renderBackdrop(const QTransform& toDevice);

    std::optional<QList<int>> values_;
    QPixmap backdrop_;
    QPointF backdropOrigin_;  // where it is drawn: the edge of a device pixel
    QSize backdropViewSize_;  // the view's size it was rendered for
    bool barsOnly_ = false;  // inside repaintBars(): the backdrop is still good
};
