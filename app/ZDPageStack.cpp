#include "app/ZDPageStack.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWheelEvent>
#include <cstdlib>

namespace {

// A wheel or touchpad that sends no phases: a scroll after this pause is a
// new gesture.
constexpr qint64 kGesturePauseMs = 350;

}  // namespace

ZDPageStack::ZDPageStack(QWidget* parent) : QStackedWidget(parent) {}

bool ZDPageStack::isSliding() const {
    return animation_ != nullptr;
}

int ZDPageStack::targetIndex() const {
    return isSliding() ? target_ : currentIndex();
}

void ZDPageStack::slideTo(int index) {
    if (isSliding()) {
        animation_->stop();
        finishSlide();
    }
    if (index < 0 || index >= count() || index == currentIndex()) return;

    QWidget* from = currentWidget();
    QWidget* to = widget(index);
    const int direction = index > currentIndex() ? 1 : -1;
    const QRect area = rect();
    const QPoint offset(direction * area.width(), 0);

    target_ = index;
    leaving_ = from;
    to->setGeometry(area.translated(offset));
    to->show();
    to->raise();

    auto* group = new QParallelAnimationGroup(this);
    auto* out = new QPropertyAnimation(from, "pos", group);
    out->setDuration(slideDuration_);
    out->setStartValue(area.topLeft());
    out->setEndValue(area.topLeft() - offset);
    out->setEasingCurve(QEasingCurve::OutCubic);
    auto* in = new QPropertyAnimation(to, "pos", group);
    in->setDuration(slideDuration_);
    in->setStartValue(area.topLeft() + offset);
    in->setEndValue(area.topLeft());
    in->setEasingCurve(QEasingCurve::OutCubic);
    group->addAnimation(out);
    group->addAnimation(in);
    animation_ = group;
    connect(group, &QParallelAnimationGroup::finished, this, &ZDPageStack::finishSlide);
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void ZDPageStack::finishSlide() {
    if (!animation_) return;
    animation_->disconnect(this);
    animation_ = nullptr;  // deletes itself once stopped
    const int index = target_;
    setCurrentIndex(index);
    for (QWidget* page : {leaving_.data(), widget(index)}) {
        if (page != nullptr) page->setGeometry(rect());
    }
    leaving_ = nullptr;
    emit transitionFinished(index);
}

void ZDPageStack::mousePressEvent(QMouseEvent* event) {
    // Only presses that no page's control took arrive here.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    tracking_ = true;
    slidThisDrag_ = false;
    pressPosition_ = event->position().toPoint();
    event->accept();
}

void ZDPageStack::mouseMoveEvent(QMouseEvent* event) {
    if (!tracking_ || slidThisDrag_) return;
    const QPoint moved = event->position().toPoint() - pressPosition_;
    if (std::abs(moved.x()) < kDragDistance || std::abs(moved.x()) < 2 * std::abs(moved.y())) return;
    slidThisDrag_ = true;
    // The page follows the pointer: dragging to the left brings the next one.
    if (moved.x() < 0) {
        slideToNext();
    } else {
        slideToPrevious();
    }
}

void ZDPageStack::mouseReleaseEvent(QMouseEvent*) {
    tracking_ = false;
}

void ZDPageStack::childEvent(QChildEvent* event) {
    QStackedWidget::childEvent(event);
    // A page's own views (the table, the text) would take a horizontal
    // scroll for themselves; the stack sees it first.
    if (event->added() && event->child()->isWidgetType()) {
        auto* page = static_cast<QWidget*>(event->child());
        page->installEventFilter(this);
        for (QWidget* inner : page->findChildren<QWidget*>()) inner->installEventFilter(this);
    }
}

bool ZDPageStack::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window()) {
        return handleWheel(static_cast<QWheelEvent*>(event));
    }
    return QStackedWidget::eventFilter(watched, event);
}

void ZDPageStack::wheelEvent(QWheelEvent* event) {
    if (handleWheel(event)) {
        event->accept();
    } else {
        event->ignore();
    }
}

bool ZDPageStack::handleWheel(QWheelEvent* event) {
    const bool pixels = !event->pixelDelta().isNull();
    const QPoint delta = pixels ? event->pixelDelta() : event->angleDelta();
    if (event->phase() == Qt::ScrollBegin ||
        (sinceScroll_.isValid() && sinceScroll_.elapsed() > kGesturePauseMs)) {
        scrolled_ = 0;
        slidThisGesture_ = false;
    }
    sinceScroll_.start();
    if (event->phase() == Qt::ScrollEnd) {
        scrolled_ = 0;
        slidThisGesture_ = false;
        return false;
    }
    if (std::abs(delta.x()) <= std::abs(delta.y())) return false;
    // The fling after the fingers left, and the rest of a swipe that has
    // changed the page already, change nothing more.
    if (slidThisGesture_ || event->phase() == Qt::ScrollMomentum) return true;
    scrolled_ += delta.x();
    const int threshold = pixels ? kScrollPixels : kScrollAngle;
    if (std::abs(scrolled_) < threshold) return true;
    slidThisGesture_ = true;
    // As a horizontal scroll bar reads it: a negative delta scrolls to the
    // right, which brings the next page.
    if (scrolled_ < 0) {
        slideToNext();
    } else {
        slideToPrevious();
    }
    scrolled_ = 0;
    return true;
}
