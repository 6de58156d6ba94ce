#include "device/ThreadAllocHWND.h"
#include "platform/dock/TestWait.h"

#include <gtest/gtest.h>

namespace {

TEST(HiddenWindow, DeliversPostedMessagesInOrderFromTheEventLoop) {
    QList<TMessage> received;
    const HWND window =
        AllocateHiddenWindow([&](TMessage& AMessage) { received.append(AMessage); });
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(PostMessage(window, WM_USER + 1, 7, -3));
    EXPECT_TRUE(PostMessage(window, WM_USER + 2, 0, 0));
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
    DeliverPosted();
    EXPECT_EQ(received, 1);
}

} // namespace
