/*
 * Tests TPocketPC, the component that follows the device's docking state. The fixture points the
 * handheld root at a temporary folder, starts UActiveSync, and plays docking notifications by hand
 * through the process-wide notifier. A notification only queues a request; the connect or
 * disconnect happens when DeliverPosted runs, calls into the fake Remote API library, and fires
 * OnConnect or OnDisconnect after Connected has changed. Other tests cover failed construction,
 * failed connects, errors from handlers, destruction, and the whole chain on a real folder.
 */
#include "device/AllocationFaults.h"
#include "device/CaughtErrors.h"
#include "device/FakeRapiLibrary.h"
#include "device/UPocketPC.h"
#include "platform/dock/DockNotifier.h"
#include "support/TestHandheld.h"
#include "support/TestWait.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

// A device component on a fake Remote API library, with the docking notifications played by
// hand through the process-wide connection manager.
class PocketPC : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("VARROWBY_HANDHELD_ROOT", QFile::encodeName(FTemp.path() + "/device"));
        UActiveSync::initialization();
    }
    void TearDown() override {
        // The component is destroyed before finalization because its destructor unregisters its
        // sink from the connection manager.
        FPocketPC.reset();
        UActiveSync::finalization();
        qunsetenv("VARROWBY_HANDHELD_ROOT");
    }

    // The connection manager is taken to be a TDockNotifier, which gives the tests Notify and
    // SinkCount.
    TDockNotifier& Notifier() { return *dynamic_cast<TDockNotifier*>(UActiveSync::DccMan()); }

    // The default of 300 matches the component's own, checked by the first test.
    void Create(quint32 ATimeout = 300) {
        FPocketPC = std::make_unique<TPocketPC>();
        FPocketPC->SetConnectTimeout(ATimeout);
        FPocketPC->SetOnConnect([this](TComponent* ASender) {
            EXPECT_EQ(ASender, FPocketPC.get());
            // Records Connected as seen inside the event, which shows whether the state changed
            // before the event fired.
            FConnectedInConnect.append(FPocketPC->Connected());
            // Lets a test run extra work inside OnConnect, such as pumping messages or raising an
            // error.
            if (FOnConnectExtra) {
                FOnConnectExtra();
            }
        });
        FPocketPC->SetOnDisconnect([this](TComponent* ASender) {
            EXPECT_EQ(ASender, FPocketPC.get());
            FConnectedInDisconnect.append(FPocketPC->Connected());
        });
    }

    QTemporaryDir FTemp;
    std::unique_ptr<TPocketPC> FPocketPC;
    QList<bool> FConnectedInConnect;
    QList<bool> FConnectedInDisconnect;
    std::function<void()> FOnConnectExtra;
};

TEST_F(PocketPC, StartsDisconnectedWithTheDefaultTimeoutAndRegistersItsSink) {
    TPocketPC pocketPC;
    EXPECT_FALSE(pocketPC.Connected());
    EXPECT_EQ(pocketPC.ConnectTimeout(), 300u);
    EXPECT_NE(pocketPC.Handle(), 0u);
    EXPECT_EQ(Notifier().SinkCount(), 1);
}

// Every allocation the constructor makes is failed in turn: what was made before it must go
// again, and no sink may stay registered with the connection manager.
TEST_F(PocketPC, AConstructorThatFailsLeavesNoWindowAndNoRegistration) {
    // Window count before any attempt, compared after each failed construction.
    const int windows = HiddenWindowCount();
    // k picks which allocation fails: 1 the first, 2 the second, and so on, until a construction
    // outlasts all its allocations.
    for (long k = 1;; ++k) {
        TAllocationFault fault(k);
        try {
            TPocketPC pocketPC;
            fault.Disarm();
            EXPECT_EQ(Notifier().SinkCount(), 1);
            break; // every allocation of the constructor has failed once
        } catch (const std::bad_alloc&) {
            fault.Disarm();
        }
        // Each failure must come from the injected fault and must leave the window count and sink
        // count as they were.
        ASSERT_TRUE(fault.Struck());
        EXPECT_EQ(HiddenWindowCount(), windows) << "allocation " << k;
        EXPECT_EQ(Notifier().SinkCount(), 0) << "allocation " << k;
        // Stops a constructor that keeps failing from looping without end.
        ASSERT_LT(k, 1000);
    }
    // The constructed component went out of scope inside the loop, so its window and its sink are
    // gone too.
    EXPECT_EQ(HiddenWindowCount(), windows);
    EXPECT_EQ(Notifier().SinkCount(), 0);
}

TEST_F(PocketPC, ConnectsOnlyFromTheEventLoopAndOnlyOnce) {
    TFakeRapi fake(FAKE_RAPI_OK);
    Create();
    EXPECT_TRUE(Notifier().Notify(TDccNotification::Active));
    EXPECT_TRUE(Notifier().Notify(TDccNotification::Active));
    // Notify returns at once; the connect waits for DeliverPosted, and the two requests lead to a
    // single CeRapiInitEx.
    EXPECT_FALSE(FPocketPC->Connected()) << "nothing may happen inside the notification";
    EXPECT_EQ(fake.Calls("CeRapiInitEx"), 0);
    DeliverPosted();
    EXPECT_TRUE(FPocketPC->Connected());
    EXPECT_EQ(FConnectedInConnect, QList<bool>{true});
    EXPECT_EQ(fake.Calls("CeRapiInitEx"), 1);
}

TEST_F(PocketPC, ARequestArrivingInsideOnConnectDoesNotConnectAgain) {
    TFakeRapi fake(FAKE_RAPI_OK);
    Create();
    // Pumping inside OnConnect delivers the second request while the first connect is still being
    // reported; it must find the component connected and do nothing.
    FOnConnectExtra = [] { DeliverPosted(); };
    Notifier().Notify(TDccNotification::Active);
    Notifier().Notify(TDccNotification::Active);
    DeliverPosted();
    EXPECT_EQ(FConnectedInConnect.size(), 1);
    EXPECT_EQ(fake.Calls("CeRapiInitEx"), 1);
}

TEST_F(PocketPC, DisconnectsOnceAndTellsAfterTheStateChanged) {
    TFakeRapi fake(FAKE_RAPI_OK);
    Create();
    // Disconnecting a component that never connected fires no event and uninitialises nothing.
    Notifier().Notify(TDccNotification::Disconnection);
    DeliverPosted();
    EXPECT_TRUE(FConnectedInDisconnect.isEmpty()) << "disconnecting a disconnected device";
    EXPECT_EQ(fake.Calls("CeRapiUninit"), 0);

    // SetConnected(true) connects directly, with no notification.
    FPocketPC->SetConnected(true);
    ASSERT_TRUE(FPocketPC->Connected());
    Notifier().Notify(TDccNotification::Disconnection);
    Notifier().Notify(TDccNotification::Disconnection);
    DeliverPosted();
    EXPECT_FALSE(FPocketPC->Connected());
    // A single false: two requests give one event, and Connected is already false inside it.
    EXPECT_EQ(FConnectedInDisconnect, QList<bool>{false});
    EXPECT_EQ(fake.Calls("CeRapiUninit"), 1);
}

TEST_F(PocketPC, AFailedConnectStaysDisconnectedSilently) {
    struct TCase {
        const char* Library;
        quint32 Timeout;
        bool WaitsTheTimeout;
    };
    // FAKE_RAPI_NEVER never signals its init event, so the connect waits out the whole 40 ms;
    // FAKE_RAPI_FAILED_INIT answers with a failure without that wait. Either way the component
    // stays disconnected, fires no OnConnect and uninitialises once.
    const TCase cases[] = {
        {FAKE_RAPI_NEVER, 40, true},
        {FAKE_RAPI_FAILED_INIT, 40, false},
    };
    for (const TCase& c : cases) {
        TFakeRapi fake(c.Library);
        Create(c.Timeout);
        const auto start = std::chrono::steady_clock::now();
        FPocketPC->SetConnected(true);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(FPocketPC->Connected()) << c.Library;
        EXPECT_TRUE(FConnectedInConnect.isEmpty()) << c.Library;
        EXPECT_EQ(fake.Calls("CeRapiUninit"), 1) << c.Library;
        if (c.WaitsTheTimeout) {
            // A millisecond of slack for the clock; no upper bound on a shared machine.
            EXPECT_GE(waited, std::chrono::milliseconds(c.Timeout - 1)) << c.Library;
        }
        FPocketPC.reset();
        // Destroying the component after a failed connect must not uninitialise a second time.
        EXPECT_EQ(fake.Calls("CeRapiUninit"), 1) << c.Library;
    }
}

// Re-reading the device inside OnConnect may fail; the error must not unwind through the event
// loop, and the component goes on hearing about the device.
TEST_F(PocketPC, ADeviceErrorRaisedInOnConnectGoesToTheUnhandledErrorHandler) {
    TCaughtErrors errors;
    TFakeRapi fake(FAKE_RAPI_OK);
    Create();
    // With last error 1167, RaiseLastDeviceError inside OnConnect raises that code's EOSError.
    fake.SetLastError(1167);
    FOnConnectExtra = [] { RaiseLastDeviceError(); };
    Notifier().Notify(TDccNotification::Active);
    DeliverPosted();
    // The connect had already finished when the error was raised, so Connected stays true and the
    // message reaches TCaughtErrors.
    EXPECT_TRUE(FPocketPC->Connected());
    EXPECT_EQ(errors.Messages,
              QStringList({"System Error.  Code: 1167.\r\nThe device is not connected"}));

    // Docking notifications still reach the component after the error.
    Notifier().Notify(TDccNotification::Disconnection);
    DeliverPosted();
    EXPECT_FALSE(FPocketPC->Connected());
    EXPECT_EQ(FConnectedInDisconnect, QList<bool>{false});
}

TEST_F(PocketPC, TheOtherSixNotificationsAreAnsweredAndChangeNothing) {
    TFakeRapi fake(FAKE_RAPI_OK);
    Create();
    for (const TDccNotification notification :
         {TDccNotification::IpAddr, TDccNotification::Terminated, TDccNotification::Inactive,
          TDccNotification::Answered, TDccNotification::Listen, TDccNotification::Error}) {
        // Each notification is answered true but queues nothing, so delivery makes no library
        // call.
        EXPECT_TRUE(Notifier().Notify(notification, 0x0100A8C0));
    }
    DeliverPosted();
    EXPECT_FALSE(FPocketPC->Connected());
    EXPECT_EQ(fake.TotalCalls(), 0);
}

TEST_F(PocketPC, DestructionDisconnectsSilentlyAndUnregisters) {
    TFakeRapi fake(FAKE_RAPI_OK);
    Create();
    FPocketPC->SetConnected(true);
    ASSERT_TRUE(FPocketPC->Connected());
    // Destruction while connected uninitialises once but fires no OnDisconnect.
    FPocketPC.reset();
    EXPECT_EQ(fake.Calls("CeRapiUninit"), 1);
    EXPECT_TRUE(FConnectedInDisconnect.isEmpty());
    EXPECT_EQ(Notifier().SinkCount(), 0);
}

TEST_F(PocketPC, ARequestPostedJustBeforeDestructionIsNeverHandled) {
    TFakeRapi fake(FAKE_RAPI_OK);
    Create();
    Notifier().Notify(TDccNotification::Active);
    // The request queued by Active is still waiting when the component dies; delivering afterwards
    // must not reach it.
    FPocketPC.reset();
    DeliverPosted();
    EXPECT_EQ(fake.TotalCalls(), 0);
}

// The whole chain on a real folder: it appears, the notifier reports it, the component connects
// through the provider; it goes away, and the component disconnects.
TEST(PocketPCDocking, FollowsARealFolderAppearingAndVanishing) {
    // The handheld's folder is moved aside to root plus ".away" and renamed back here, so docking
    // is driven by the real folder with no notification played by hand.
    TTestHandheld handheld;
    const QString root = handheld.Root();
    handheld.Pull();
    UActiveSync::initialization();
    {
        TPocketPC pocketPC;
        int connects = 0;
        int disconnects = 0;
        pocketPC.SetOnConnect([&](TComponent*) { ++connects; });
        pocketPC.SetOnDisconnect([&](TComponent*) { ++disconnects; });

        ASSERT_TRUE(QDir().rename(root + ".away", root));
        EXPECT_TRUE(WaitUntil([&] { return pocketPC.Connected(); }));
        EXPECT_EQ(connects, 1);
        // The component connected through the real provider, so the device's folders can be seen
        // through it.
        EXPECT_TRUE(DeviceDirectoryExists(QStringLiteral("\\My Documents")));

        handheld.Pull();
        EXPECT_TRUE(WaitUntil([&] { return !pocketPC.Connected(); }));
        EXPECT_EQ(disconnects, 1);

        // Docking a second time connects again and fires a second OnConnect.
        ASSERT_TRUE(QDir().rename(root + ".away", root));
        EXPECT_TRUE(WaitUntil([&] { return pocketPC.Connected(); }));
        EXPECT_EQ(connects, 2);
        EXPECT_TRUE(DeviceDirectoryExists(QStringLiteral("\\My Documents")));
    }
    UActiveSync::finalization();
}

} // namespace
