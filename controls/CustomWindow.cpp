#include "controls/CustomWindow.h"

#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <cmath>

QPoint draggedWindowOrigin(QPointF pointerInWindow, QPointF initialLocation, QRect windowFrame,
                           QRect availableGeometry) {
    const QPointF offset = pointerInWindow - initialLocation;
    const int x = windowFrame.x() + static_cast<int>(std::lround(offset.x()));
    int y = windowFrame.y() + static_cast<int>(std::lround(offset.y()));
    if (y < availableGeometry.top()) y = availableGeometry.top();
    return QPoint(x, y);
}

CustomWindow::CustomWindow(QWidget* parent, Qt::WindowFlags /*flags*/)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    // What the content leaves transparent shows the desktop: the window has
    // the shape of its background image.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowOpacity(1.0);
    setFocusPolicy(Qt::StrongFocus);
}

void CustomWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    initialLocation_ = event->position();
    movingByHand_ = false;
    // The compositor or window manager moves the window where it can
    // (Wayland cannot be moved by a client at all); false where the
    // platform has no such move, and the drags below move it instead.
    if (systemMoveEnabled_ && windowHandle() != nullptr && windowHandle()->startSystemMove()) return;
    movingByHand_ = true;
}

void CustomWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!movingByHand_ || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    const QScreen* screen = this->screen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    move(draggedWindowOrigin(event->position(), initialLocation_, frameGeometry(), available));
}

void CustomWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) movingByHand_ = false;
    QWidget::mouseReleaseEvent(event);
}
