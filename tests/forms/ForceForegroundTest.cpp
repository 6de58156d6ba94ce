/*
 * Tests that ForceForeground restores a minimised window and makes it active, accepts a child
 * widget in place of its window, leaves an already active window's state alone and returns false
 * for a null widget.
 */
#include "forms/ForceForeground.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace {
void Settle() {
    // Window state and activation change through queued events, so several passes are needed
    // before they can be checked.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}
} // namespace

TEST(ForceForeground, RestoresAMinimisedWindowAndActivatesIt) {
    QWidget other;
    other.show();
    other.activateWindow();
    QWidget window;
    window.resize(200, 100);
    window.showMinimized();
    Settle();
    ASSERT_TRUE(window.isMinimized());

    EXPECT_TRUE(ForceForeground(&window));
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isActiveWindow());
    EXPECT_FALSE(other.isActiveWindow());
}

TEST(ForceForeground, BringsAnotherWindowForwardAndLeavesAnActiveOneAlone) {
    QWidget first;
    QWidget second;
    first.show();
    second.show();
    first.activateWindow();
    Settle();
    ASSERT_TRUE(first.isActiveWindow());

    // A child stands for its window.
    auto* child = new QWidget(&second);
    EXPECT_TRUE(ForceForeground(child));
    EXPECT_TRUE(second.isActiveWindow());

    // Calling it again on the window that is now active must not change its state.
    const Qt::WindowStates before = second.windowState();
    EXPECT_TRUE(ForceForeground(&second));
    EXPECT_EQ(second.windowState(), before);
    EXPECT_FALSE(ForceForeground(nullptr));
}
