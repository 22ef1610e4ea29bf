#include "controls/CustomWindow.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

#include <vector>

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

TEST(FittedWindowGeometry, TheWholeWindowLiesInTheAvailableArea) {
    const QRect screen(0, 0, 1280, 800);
    const QRect panel(0, 30, 1280, 770);  // a panel across the top
    const struct {
        QRect wanted;
        int minimum;
        QRect available;
        QRect fitted;
    } cases[] = {
        {{470, 90, 340, 620}, 450, screen, {470, 90, 340, 620}},       // fits: unchanged
        {{386, -65, 340, 930}, 450, {0, 0, 853, 533}, {386, 0, 340, 533}},  // scale 1.5: as tall as the screen
        {{100, 400, 340, 620}, 450, screen, {100, 180, 340, 620}},     // too low: moved up
        {{100, 10, 340, 620}, 450, panel, {100, 30, 340, 620}},        // under the panel: moved down
        {{1100, 90, 340, 620}, 450, screen, {940, 90, 340, 620}},      // off the right edge
        {{-50, 90, 340, 620}, 450, screen, {0, 90, 340, 620}},         // off the left edge
        {{10, 10, 340, 300}, 450, screen, {10, 10, 340, 450}},         // below the minimum: raised to it
        {{10, 10, 340, 620}, 450, {0, 0, 640, 400}, {10, 0, 340, 400}},  // a screen under the minimum wins
        {{10, 10, 900, 620}, 450, {0, 0, 640, 700}, {0, 10, 900, 620}},  // wider than the screen: left edge kept
        {{2000, 900, 340, 620}, 450, {1280, 0, 1920, 1080}, {2000, 460, 340, 620}},  // a second screen
    };
    for (const auto& c : cases) {
        const QRect fitted = fittedWindowGeometry(c.wanted, c.minimum, c.available);
        EXPECT_EQ(fitted, c.fitted) << c.wanted.x() << "," << c.wanted.y() << " " << c.wanted.height();
        if (c.wanted.width() <= c.available.width()) {
            EXPECT_TRUE(c.available.contains(fitted));
        }
    }
    // No screen: left as it is.
    EXPECT_EQ(fittedWindowGeometry({5, -5, 340, 620}, 450, QRect()), QRect(5, -5, 340, 620));
}

TEST(DraggedWindowHeight, FollowsThePointerWithinTheLimits) {
    const struct {
        int start;
        qreal travel;
        int height;
    } cases[] = {{600, 0, 600}, {600, 40.4, 640}, {600, -100, 500}, {600, -400, 450},
                 {600, 300, 800}, {600, -0.6, 599}, {450, -10, 450}};
    for (const auto& c : cases)
        EXPECT_EQ(draggedWindowHeight(c.start, c.travel, 450, 800), c.height) << c.start << " " << c.travel;
    // A maximum under the minimum (a small screen): the minimum.
    EXPECT_EQ(draggedWindowHeight(600, 0, 450, 400), 450);
}

// The strip along the bottom edge resizes the window by hand (where the
// platform has no resize of its own) between the minimum and the screen's
// available height, and says which height the user chose; fitting the
// window to its screen is not the user's choice.
TEST(CustomWindow, TheBottomEdgeResizesTheHeight) {
    CustomWindow window;
    window.setSystemMoveEnabled(false);
    window.resize(300, 400);
    auto* content = new QLabel("content", &window);
    content->setGeometry(0, 0, 300, 400);
    window.setResizableHeight(200);
    std::vector<int> chosen;
    QObject::connect(&window, &CustomWindow::heightChosen, [&](int h) { chosen.push_back(h); });
    window.show();
    const QRect available = window.screen()->availableGeometry();
    window.fitToScreen(350);
    ASSERT_TRUE(waitFor([&] { return window.height() == 350; }));
    EXPECT_TRUE(available.contains(window.frameGeometry()));
    EXPECT_TRUE(chosen.empty());

    // The edge: the bottom kResizeEdge points, above the content.
    QWidget* edge = window.childAt(150, window.height() - 2);
    ASSERT_NE(edge, nullptr);
    EXPECT_NE(edge, content);
    EXPECT_EQ(edge->cursor().shape(), Qt::SizeVerCursor);
    EXPECT_EQ(window.childAt(150, window.height() - CustomWindow::kResizeEdge - 1), content);

    // The pointer's travel on the screen, wherever the edge has moved to.
    const QPointF pressed = edge->mapToGlobal(QPointF(150, 3));
    const auto at = [&](QEvent::Type type, qreal travel) {
        const QPointF global = pressed + QPointF(0, travel);
        const QPointF local = global - edge->mapToGlobal(QPointF(0, 0));
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, local, global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(edge, &event);
    };
    at(QEvent::MouseButtonPress, 0);
    at(QEvent::MouseMove, -60);
    EXPECT_EQ(window.height(), 290);
    at(QEvent::MouseMove, -1000);  // never under the minimum
    EXPECT_EQ(window.height(), 200);
    at(QEvent::MouseMove, 5000);  // never past the screen's bottom
    EXPECT_EQ(window.frameGeometry().bottom(), available.bottom());
    at(QEvent::MouseMove, 20);
    EXPECT_EQ(window.height(), 370);
    at(QEvent::MouseButtonRelease, 20);
    at(QEvent::MouseMove, 200);  // released: no resize
    EXPECT_EQ(window.height(), 370);
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(chosen.back(), 370);
    EXPECT_EQ(window.width(), 300);
    // The edge moved with the bottom.
    EXPECT_EQ(window.childAt(150, window.height() - 2), edge);

    const std::size_t before = chosen.size();
    window.fitToScreen(380);
    ASSERT_TRUE(waitFor([&] { return window.height() == 380; }));
    EXPECT_EQ(chosen.size(), before);
}

// On another screen, or when its screen's free area shrinks (a panel
// appears, the resolution drops), a window taller than that area becomes
// as tall as it; one that fits keeps its height; the user's drag then stops
// at the new limits.
TEST(CustomWindow, KeepsWithinTheAvailableHeightOfItsScreen) {
    CustomWindow window;
    window.setSystemMoveEnabled(false);
    window.resize(300, 600);
    window.setResizableHeight(200);
    std::vector<int> chosen;
    QObject::connect(&window, &CustomWindow::heightChosen, [&](int h) { chosen.push_back(h); });
    window.show();
    window.fitToScreen(600);
    ASSERT_TRUE(waitFor([&] { return window.height() == 600; }));
    window.keepWithin(QRect(0, 0, 1280, 450));
    EXPECT_EQ(window.height(), 450);
    EXPECT_EQ(window.maximumHeight(), 450);
    window.keepWithin(QRect(0, 0, 1280, 1000));  // more room: the height stays
    EXPECT_EQ(window.height(), 450);
    EXPECT_EQ(window.maximumHeight(), 1000);
    window.keepWithin(QRect(0, 0, 1280, 150));  // under the minimum: the screen wins
    EXPECT_EQ(window.height(), 150);
    EXPECT_EQ(window.minimumHeight(), 150);
    EXPECT_TRUE(chosen.empty());
}
