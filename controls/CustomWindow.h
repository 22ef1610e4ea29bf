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

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointF initialLocation_;
    bool movingByHand_ = false;
    bool systemMoveEnabled_ = true;
};
