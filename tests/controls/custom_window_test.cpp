#include "controls/CustomWindow.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

void send(QWidget* widget, QEvent::Type type, QPointF pos) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

template <typename Done>
bool waitFor(Done done) {
    for (int i = 0; i < 200 && !done(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

}  // namespace

TEST(DraggedWindowOrigin, ClampsOnlyAtTheTop) {
    const QRect available(0, 30, 1280, 770);  // a panel across the top
    const QRect frame(100, 100, 400, 300);
    const QPointF grabbed(50, 20);
    const struct {
        QPointF pointer;
        QPoint origin;
    } cases[] = {
        {{50, 20}, {100, 100}},      // not moved
        {{60, 25}, {110, 105}},      // follows the pointer
        {{50, -50}, {100, 30}},      // up: stops with the top on the available top
        {{50, -500}, {100, 30}},     // further up: stays
        {{250, -500}, {300, 30}},    // and still moves sideways
        {{50, -40}, {100, 40}},      // just below the top: free
        {{50, -50.4}, {100, 30}},    // exactly at the top
        {{-900, 20}, {-850, 100}},   // left: unlimited
        {{3000, 20}, {3050, 100}},   // right: unlimited
        {{50, 2000}, {100, 2080}},   // down: unlimited
        {{50.6, 20.4}, {101, 100}},  // fractional pointer positions round
    };
    for (const auto& c : cases)
        EXPECT_EQ(draggedWindowOrigin(c.pointer, grabbed, frame, available), c.origin)
            << c.pointer.x() << "," << c.pointer.y();
    // Without a screen the clamp is at y = 0.
    EXPECT_EQ(draggedWindowOrigin({50, -500}, grabbed, frame, QRect()), QPoint(100, 0));
    // A screen whose top is not at 0 (a second screen below the first).
    EXPECT_EQ(draggedWindowOrigin({50, -500}, grabbed, QRect(0, 1000, 400, 300), QRect(0, 800, 1280, 800)),
              QPoint(0, 800));
}

TEST(CustomWindow, FramelessTranslucentAndFocusable) {
    CustomWindow window(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    EXPECT_TRUE(window.isWindow());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowTitleHint);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window.windowOpacity(), 1.0);
    EXPECT_EQ(window.focusPolicy(), Qt::StrongFocus);
    window.resize(200, 100);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(waitFor([&] { return window.isActiveWindow(); })) << "takes the keyboard without a title bar";
}

// Where the platform has no system move (the offscreen one has none), the
// drag moves the window by hand; presses on controls do not move it.
TEST(CustomWindow, DragsByItsBackgroundOnly) {
    CustomWindow window;
    window.resize(300, 200);
    auto* label = new QLabel("background text", &window);
    label->setGeometry(100, 100, 100, 20);
    auto* button = new QPushButton("button", &window);
    button->setGeometry(10, 150, 80, 30);
    window.show();
    const QRect available = window.screen()->availableGeometry();
    window.move(available.left() + 200, available.top() + 150);
    ASSERT_TRUE(waitFor([&] { return window.pos() == QPoint(available.left() + 200, available.top() + 150); }));
    const QPoint start = window.pos();

    send(&window, QEvent::MouseButtonPress, {50, 20});
    EXPECT_EQ(window.initialLocation(), QPointF(50, 20));
    send(&window, QEvent::MouseMove, {80, 45});
    EXPECT_EQ(window.pos(), start + QPoint(30, 25));
    send(&window, QEvent::MouseMove, {60, -1000});  // far up: the top edge stops at the top
    EXPECT_EQ(window.pos(), QPoint(start.x() + 40, available.top()));
    send(&window, QEvent::MouseButtonRelease, {60, -1000});
    send(&window, QEvent::MouseMove, {150, 120});  // released: no move
    EXPECT_EQ(window.pos(), QPoint(start.x() + 40, available.top()));

    // A label takes no presses: it is background.
    const QPoint before = window.pos();
    send(label, QEvent::MouseButtonPress, {10, 5});
    EXPECT_EQ(window.initialLocation(), QPointF(110, 105));
    send(label, QEvent::MouseMove, {20, 5});
    EXPECT_EQ(window.pos(), before + QPoint(10, 0));
    send(label, QEvent::MouseButtonRelease, {20, 5});

    // A button does.
    const QPoint atButton = window.pos();
    send(button, QEvent::MouseButtonPress, {10, 10});
    send(button, QEvent::MouseMove, {60, 40});
    send(button, QEvent::MouseButtonRelease, {60, 40});
    EXPECT_EQ(window.pos(), atButton);
}
