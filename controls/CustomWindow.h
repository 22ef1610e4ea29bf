// The application's top-level window: frameless, translucent outside what
// its content paints, and moved by dragging its background.
#pragma once

#include <QPointF>
#include <QRect>
#include <QWidget>

// The window's new top-left in screen coordinates (y down) for a drag by
// hand: the frame moved by the pointer's offset from where it was pressed,
// but never with its top above the available geometry's top. Left, right
// and down are unlimited.
QPoint draggedWindowOrigin(QPointF pointerInWindow, QPointF initialLocation, QRect windowFrame,
                           QRect availableGeometry);

// The window's geometry on a screen: `wanted` with its height brought into
// [minimumHeight, the available height] (where the minimum does not fit,
// the available height wins: every part of the window stays reachable),
// then moved to lie wholly inside `available` (its top-left corner kept
// inside where it is wider than the screen).
QRect fittedWindowGeometry(QRect wanted, int minimumHeight, QRect available);

// The height a drag of the bottom edge gives: the height at the press plus
// the pointer's travel since, within [minimumHeight, maximumHeight].
int draggedWindowHeight(int startHeight, qreal travel, int minimumHeight, int maximumHeight);

// A press that no child takes (the background) stores the pointer's position
// and asks the platform to move the window (QWindow::startSystemMove: the
// compositor or window manager moves it, so Wayland works too); where the
// platform refuses, the following drag events move the window by hand with
// draggedWindowOrigin. Keys reach it like any focused window.
class CustomWindow : public QWidget {
    Q_OBJECT
public:
    explicit CustomWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});  // flags ignored

    QPointF initialLocation() const { return initialLocation_; }
    void setInitialLocation(QPointF location) { initialLocation_ = location; }

    // For tests and platforms without a system move: drag by hand only.
    void setSystemMoveEnabled(bool enabled) { systemMoveEnabled_ = enabled; }

    // The height may change: a strip along the bottom edge (kResizeEdge
    // points tall, with the vertical resize cursor) resizes the window
    // when dragged, through the platform (QWindow::startSystemResize) or by
    // hand where it refuses, between `minimumHeight` and the screen's
    // available bottom. The width stays.
    void setResizableHeight(int minimumHeight);
    int resizableMinimumHeight() const { return resizableMinimum_; }
    static constexpr int kResizeEdge = 6;
    // The window resized to `preferredHeight` and placed on its screen as
    // fittedWindowGeometry has it, centred on `centre` (the screen's
    // available centre when null); the maximum height becomes the
    // available height. Not a choice of the user: heightChosen stays
    // silent.
    void fitToScreen(int preferredHeight, QPoint centre = QPoint());
    // Once the height may change: when the window moves to another screen,
    // or its screen's available area changes, a window taller than that
    // area is made as tall as it (the height's limits follow the area);
    // where it stands is left to the user. keepWithin is that step for the
    // area given.
    void keepWithin(QRect available);

signals:
    // The user's drag of the bottom edge gave the window this height.
    void heightChosen(int height);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void followScreen(QScreen* screen);
    friend class CustomWindowBottomEdge;
    void beginEdgeResize(QPointF globalPosition);
    void dragEdge(QPointF globalPosition);
    void endEdgeResize();

    QPointF initialLocation_;
    bool movingByHand_ = false;
    bool systemMoveEnabled_ = true;
    QWidget* bottomEdge_ = nullptr;  // a child, once the height may change
    int resizableMinimum_ = 0;
    bool userResizing_ = false;      // resizes come from the user's drag of the edge
    bool resizingByHand_ = false;
    qreal pressGlobalY_ = 0;
    int pressHeight_ = 0;
    QMetaObject::Connection screenWatch_;  // the available area of the screen it is on
    bool followingScreens_ = false;
};
