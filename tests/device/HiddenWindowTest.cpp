/*
 * Tests the hidden-window message queue. Messages sent to a handle from AllocateHiddenWindow with
 * PostMessage reach its handler, in posting order, only when DeliverPosted or the Qt event loop
 * runs. The cases cover removing a window while messages wait, handlers that destroy their own
 * window, even from inside a nested dispatch, and handlers that throw, whose errors TCaughtErrors
 * collects from the unhandled-error handler.
 */
#include "device/CaughtErrors.h"
#include "device/ThreadAllocHWND.h"
#include "support/TestWait.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(HiddenWindow, DeliversPostedMessagesInOrderFromTheEventLoop) {
    QList<TMessage> received;
    const HWND window =
        AllocateHiddenWindow([&](TMessage& AMessage) { received.append(AMessage); });
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(PostMessage(window, WM_USER + 1, 7, -3));
    EXPECT_TRUE(PostMessage(window, WM_USER + 2, 0, 0));
    // Posting only queues; nothing runs until delivery.
    EXPECT_TRUE(received.isEmpty());
    DeliverPosted();
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0].Msg, WM_USER + 1);
    EXPECT_EQ(received[0].WParam, 7u);
    EXPECT_EQ(received[0].LParam, -3);
    EXPECT_EQ(received[1].Msg, WM_USER + 2);
    DeallocateHiddenWindow(window);
}

TEST(HiddenWindow, AGoneWindowDropsWaitingMessagesAndRefusesNewOnes) {
    int received = 0;
    const HWND window = AllocateHiddenWindow([&](TMessage&) { ++received; });
    PostMessage(window, WM_USER, 0, 0);
    // Deallocating drops the message still waiting for the window, and later posts to the dead
    // handle return false.
    DeallocateHiddenWindow(window);
    DeliverPosted();
    EXPECT_EQ(received, 0);
    EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
    const HWND next = AllocateHiddenWindow([](TMessage&) {});
    EXPECT_NE(next, window) << "handles are never reused";
    DeallocateHiddenWindow(next);
}

TEST(HiddenWindow, AHandlerMayDestroyItsOwnWindow) {
    int received = 0;
    HWND window = 0;
    window = AllocateHiddenWindow([&](TMessage&) {
        ++received;
        DeallocateHiddenWindow(window);
    });
    PostMessage(window, WM_USER, 0, 0);
    PostMessage(window, WM_USER, 0, 0);
    DeliverPosted();
    // The second delivery finds the window gone and drops its message, so the handler ran once.
    DeliverPosted();
    EXPECT_EQ(received, 1);
}

// A handler that pumps messages runs a second dispatch of its window inside the first; the
// window it then destroys must outlive the first dispatch.
TEST(HiddenWindow, AHandlerMayPumpMessagesAndThenDestroyItsOwnWindow) {
    QList<quint32> received;
    HWND window = 0;
    window = AllocateHiddenWindow([&](TMessage& AMessage) {
        received.append(AMessage.Msg);
        if (AMessage.Msg == WM_USER + 1) {
            // This nested delivery hands over WM_USER + 2 while the first dispatch is still
            // running; the window is destroyed only after both have been seen.
            DeliverPosted();
            DeallocateHiddenWindow(window);
        }
    });
    PostMessage(window, WM_USER + 1, 0, 0);
    PostMessage(window, WM_USER + 2, 0, 0);
    DeliverPosted();
    DeliverPosted();
    EXPECT_EQ(received, (QList<quint32>{WM_USER + 1, WM_USER + 2}));
    EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
}

// Qt's event loop cannot carry an exception; an error raised by a handler goes to the program's
// handler instead, and the loop delivers the next message.
TEST(HiddenWindow, AnErrorRaisedByAHandlerGoesToTheUnhandledErrorHandler) {
    TCaughtErrors errors;
    QEventLoop loop;
    QList<quint32> received;
    HWND window = 0;
    window = AllocateHiddenWindow([&](TMessage& AMessage) {
        received.append(AMessage.Msg);
        if (AMessage.Msg == WM_USER + 2) {
            DeallocateHiddenWindow(window);
            loop.quit();
        }
        // Thrown for both messages, including the one after which the window is destroyed and the
        // loop asked to quit.
        throw EOSError(QStringLiteral("failed %1").arg(AMessage.Msg - WM_USER), 5);
    });
    PostMessage(window, WM_USER + 1, 0, 0);
    PostMessage(window, WM_USER + 2, 0, 0);
    // If delivery stalls, the timer ends the loop with 1 after five seconds, so the test fails
    // instead of hanging.
    QTimer::singleShot(5000, &loop, [&] { loop.exit(1); });
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_EQ(received, (QList<quint32>{WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(errors.Messages, QStringList({"failed 1", "failed 2"}));
}

} // namespace
