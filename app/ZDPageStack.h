// The pages of the window's lower area (playlist, cover art, release
// notes), one at a time, with a sliding transition between them. The user
// changes pages with a horizontal drag on a page's background, a horizontal
// scroll (touchpad swipe or tilt wheel), or the keys the application binds
// to slideToNext and slideToPrevious. There is no wrap-around.
#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QStackedWidget>

class QParallelAnimationGroup;

class ZDPageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit ZDPageStack(QWidget* parent = nullptr);

    // Slides to page `index` (an index outside the pages, or the page on
    // display, does nothing). A slide already running is finished first.
    void slideTo(int index);
    void slideToNext() { slideTo(targetIndex() + 1); }
    void slideToPrevious() { slideTo(targetIndex() - 1); }
    bool isSliding() const;
    // The page on display once the running slide, if any, is over.
    int targetIndex() const;

    int slideDuration() const { return slideDuration_; }
    void setSlideDuration(int milliseconds) { slideDuration_ = milliseconds; }

    // Horizontal travel that changes the page: of a drag in points, of a
    // scroll in pixels (touchpads) or eighths of a degree (wheels, 120 a notch).
    static constexpr int kDragDistance = 40;
    static constexpr int kScrollPixels = 80;
    static constexpr int kScrollAngle = 120;

signals:
    // The slide to `index` is over and that page is on display.
    void transitionFinished(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finishSlide();
    // A horizontal scroll changes the page wherever the pointer is over the
    // pages (no page scrolls sideways); true when it was one.
    bool handleWheel(QWheelEvent* event);

    int slideDuration_ = 220;
    QPointer<QParallelAnimationGroup> animation_;
    QPointer<QWidget> leaving_;
    int target_ = -1;

    bool tracking_ = false;  // a press on a page's background is being dragged
    bool slidThisDrag_ = false;
    QPoint pressPosition_;

    int scrolled_ = 0;              // horizontal scroll since the gesture began
    bool slidThisGesture_ = false;  // one page per swipe
    QElapsedTimer sinceScroll_;     // a pause ends a gesture of a wheel without phases
};
