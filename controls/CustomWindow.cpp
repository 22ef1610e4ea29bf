/*
 * Gives a frameless window that is dragged by its surface and stretched by a strip along its
 * bottom edge, with its height limits tied to the screen's available area. The geometry sums sit
 * in free functions that touch no widget; the handlers feed them pointer, frame and screen values
 * and apply the results. A press first offers the move or resize to the platform, and only if that
 * is refused do flags let the following mouse moves do it by hand. Fitting reads the minimum
 * stored by setResizableHeight, so that call has to come first to count.
 */
#include "controls/CustomWindow.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

// The offset is how far the pointer has strayed from the pressed spot. Pressed at (100, 20) and
// now at (130, 10), a frame at (500, 5) goes to x 530 and y -5, which a screen top of 0 turns into
// 0. The other three sides are not limited; an empty rectangle from QRect() has top 0, so y still
// stays at 0 or below it on the screen.
QPoint draggedWindowOrigin(QPointF pointerInWindow, QPointF initialLocation, QRect windowFrame,
                           QRect availableGeometry) {
    const QPointF offset = pointerInWindow - initialLocation;
    const int x = windowFrame.x() + static_cast<int>(std::lround(offset.x()));
    int y = windowFrame.y() + static_cast<int>(std::lround(offset.y()));
    if (y < availableGeometry.top()) y = availableGeometry.top();
    return QPoint(x, y);
}

QRect fittedWindowGeometry(QRect wanted, int minimumHeight, QRect available) {
    if (available.isEmpty()) return wanted;
    // The available height is applied last, so it wins over the minimum on a small screen.
    const int height = std::min(std::max(wanted.height(), minimumHeight), available.height());
    QRect fitted(wanted.topLeft(), QSize(wanted.width(), height));
    // Right and bottom first, so that a window wider than the screen keeps
    // its left edge (and the menu button) on it.
    if (fitted.right() > available.right()) fitted.moveRight(available.right());
    if (fitted.bottom() > available.bottom()) fitted.moveBottom(available.bottom());
    // Left and top come last and therefore win when the window is larger than the area.
    if (fitted.left() < available.left()) fitted.moveLeft(available.left());
    if (fitted.top() < available.top()) fitted.moveTop(available.top());
    return fitted;
}

int draggedWindowHeight(int startHeight, qreal travel, int minimumHeight, int maximumHeight) {
    const int height = startHeight + static_cast<int>(std::lround(travel));
    // The inner max keeps the upper bound from falling under the minimum: with 400 and 300 the
    // result is 400. With limits 400 and 800, a start of 600 and a travel of 250 give 850, cut to
    // 800.
    return std::max(minimumHeight, std::min(height, std::max(minimumHeight, maximumHeight)));
}

// The strip along the window's bottom edge that resizes it.
class CustomWindowBottomEdge : public QWidget {
public:
    explicit CustomWindowBottomEdge(CustomWindow* window) : QWidget(window), window_(window) {
        setCursor(Qt::SizeVerCursor);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        event->accept();
        window_->beginEdgeResize(event->globalPosition());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        event->accept();
        if (event->buttons() & Qt::LeftButton) window_->dragEdge(event->globalPosition());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        if (event->button() != Qt::LeftButton) return;
        // Where the pointer was let go, whatever moves were merged on the way.
        window_->dragEdge(event->globalPosition());
        window_->endEdgeResize();
    }

private:
    CustomWindow* window_;
};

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
    // A press on the window's surface ends the span in which height changes count as the user's.
    userResizing_ = false;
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
    // The event position is relative to the window, which moves along, so initialLocation_ stays
    // as pressed and each move adds only the remaining offset to the current frame.
    move(draggedWindowOrigin(event->position(), initialLocation_, frameGeometry(), available));
}

// Can be called again to change the minimum, since the strip is created once. The value is only
// stored here; fitToScreen and keepWithin turn it into the widget's limits.
void CustomWindow::setResizableHeight(int minimumHeight) {
    resizableMinimum_ = minimumHeight;
    if (bottomEdge_ == nullptr) bottomEdge_ = new CustomWindowBottomEdge(this);
    bottomEdge_->setGeometry(0, height() - kResizeEdge, width(), kResizeEdge);
    bottomEdge_->raise();
    bottomEdge_->show();
}

void CustomWindow::fitToScreen(int preferredHeight, QPoint centre) {
    const QScreen* screen = this->screen();
    if (screen == nullptr) return;
    const QRect available = screen->availableGeometry();
    // Cleared before the limits change, because those can resize the window and resizeEvent would
    // report that as a height the user chose.
    userResizing_ = false;
    resizingByHand_ = false;
    const int minimum = std::min(resizableMinimum_ > 0 ? resizableMinimum_ : preferredHeight,
                                 available.height());
    // The limits are set before the geometry, as Qt holds a new size to them. A preferred 700
    // without a resizable minimum, on 600 available, gives a minimum of 600 and a window that
    // high.
    setMinimumHeight(std::max(0, minimum));
    setMaximumHeight(std::max(minimum, available.height()));
    // QPoint(0, 0) counts as null, so it means the middle of the screen.
    if (centre.isNull()) centre = available.center();
    QRect wanted(QPoint(0, 0), QSize(width(), preferredHeight));
    wanted.moveCenter(centre);
    setGeometry(fittedWindowGeometry(wanted, minimum, available));
}

void CustomWindow::keepWithin(QRect available) {
    if (resizableMinimum_ <= 0 || available.isEmpty()) return;
    const bool wasResizing = userResizing_;
    // The flag is put aside so that a shrink forced by the screen is not emitted as heightChosen,
    // then restored because a resize by the user may still be under way.
    userResizing_ = false;
    const int minimum = std::min(resizableMinimum_, available.height());
    setMinimumHeight(minimum);
    setMaximumHeight(std::max(minimum, available.height()));
    if (height() > available.height()) resize(width(), available.height());
    userResizing_ = wasResizing;
}

void CustomWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The native window handle is needed for the signal, hence the wait for a show; the flag keeps
    // later shows from connecting twice.
    if (followingScreens_ || windowHandle() == nullptr) return;
    followingScreens_ = true;
    connect(windowHandle(), &QWindow::screenChanged, this, &CustomWindow::followScreen);
    followScreen(windowHandle()->screen());
}

void CustomWindow::followScreen(QScreen* screen) {
    // Without this, a screen the window has left would go on changing its height limits.
    disconnect(screenWatch_);
    if (screen == nullptr) return;
    screenWatch_ = connect(screen, &QScreen::availableGeometryChanged, this, &CustomWindow::keepWithin);
    keepWithin(screen->availableGeometry());
}

void CustomWindow::beginEdgeResize(QPointF globalPosition) {
    // Set before the platform is asked, and not cleared by endEdgeResize: a platform resize
    // delivers its size changes after this method has returned.
    userResizing_ = true;
    resizingByHand_ = false;
    // The window manager or compositor resizes where it can; by hand
    // where the platform has no such resize (X11 without a window manager).
    if (systemMoveEnabled_ && windowHandle() != nullptr && windowHandle()->startSystemResize(Qt::BottomEdge))
        return;
    resizingByHand_ = true;
    // Global coordinates and the height at the press are kept, so every drag step is worked out
    // from the start and rounding does not add up.
    pressGlobalY_ = globalPosition.y();
    pressHeight_ = height();
}

void CustomWindow::dragEdge(QPointF globalPosition) {
    if (!resizingByHand_) return;
    // Never past the bottom of the screen's available area.
    int maximum = maximumHeight();
    if (const QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        // QRect::bottom() is the last row inside, hence the + 1: with bottom 1039 and the frame's
        // top at 300, the height may reach 740.
        if (!available.isEmpty()) maximum = std::min(maximum, available.bottom() + 1 - frameGeometry().top());
    }
    const int h = draggedWindowHeight(pressHeight_, globalPosition.y() - pressGlobalY_, minimumHeight(), maximum);
    if (h != height()) resize(width(), h);
}

void CustomWindow::endEdgeResize() {
    resizingByHand_ = false;
}

void CustomWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (bottomEdge_ != nullptr) {
        bottomEdge_->setGeometry(0, height() - kResizeEdge, width(), kResizeEdge);
        bottomEdge_->raise();
    }
    // A change of width alone is not reported.
    if (userResizing_ && event->size().height() != event->oldSize().height()) emit heightChosen(height());
}

void CustomWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) movingByHand_ = false;
    QWidget::mouseReleaseEvent(event);
}
