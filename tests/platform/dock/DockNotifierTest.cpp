/*
 * Tests the dock notifier against a handheld simulated by a folder under a temporary tree. A
 * recording sink appends the name of every callback it receives, and each test compares that list
 * with the Docked and Undocked sequences. Changes are noticed by watching folders, by a timed
 * poll, or by an explicit CheckDevice call; WaitUntil waits for the ones that arrive
 * asynchronously. Sinks register with Advise, which hands back a cookie, and are removed with
 * Unadvise.
 */
#include "platform/dock/DockNotifier.h"

#include "support/TestWait.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Every callback returns 0 after recording its name. OnActive lets a test run code in the middle
// of a notification, before Active is recorded.
class TRecordingSink : public IDccManSink {
public:
    QStringList Heard;
    std::function<void()> OnActive;

    qint32 OnLogIpAddr(quint32 AIpAddr) override { return Record(QStringLiteral("IpAddr")); }
    qint32 OnLogTerminated() override { return Record(QStringLiteral("Terminated")); }
    qint32 OnLogActive() override {
        if (OnActive) {
            OnActive();
        }
        return Record(QStringLiteral("Active"));
    }
    qint32 OnLogInactive() override { return Record(QStringLiteral("Inactive")); }
    qint32 OnLogAnswered() override { return Record(QStringLiteral("Answered")); }
    qint32 OnLogListen() override { return Record(QStringLiteral("Listen")); }
    qint32 OnLogDisconnection() override { return Record(QStringLiteral("Disconnection")); }
    qint32 OnLogError() override { return Record(QStringLiteral("Error")); }

private:
    qint32 Record(const QString& AName) {
        Heard.append(AName);
        return 0;
    }
};

// Sinks hear a docking as Answered then Active, and an undocking as Disconnection then Listen.
const QStringList Docked{"Answered", "Active"};
const QStringList Undocked{"Disconnection", "Listen"};

// The simulator's folder alone: no MTP device or mounted storage on the test machine may dock.
class DockNotifier : public ::testing::Test {
protected:
    // The folder sits two levels below the temporary folder, so at first neither it nor its parent
    // exists.
    QString Root() const { return FTemp.path() + QStringLiteral("/media/handheld"); }
    // A handheld's folder has something in it; an empty one is a mount point without a mount.
    static bool MakeHandheld(const QString& APath) {
        return QDir().mkpath(APath + QStringLiteral("/My Documents"));
    }
    // The environment variable is process-wide, so TearDown removes it for the tests that follow.
    void SetUp() override { qputenv("VARROWBY_HANDHELD", "folder"); }
    void TearDown() override { qunsetenv("VARROWBY_HANDHELD"); }

    QTemporaryDir FTemp;
};

// Registering reports nothing while no device is present. Creating the folder docks and renaming
// it away undocks, and a second Unadvise with the same cookie returns nonzero.
TEST_F(DockNotifier, ReportsTheDeviceFolderAppearingAndVanishing) {
    TDockNotifier notifier(Root());
    TRecordingSink sink;
    quint32 cookie = 0;
    ASSERT_EQ(notifier.Advise(&sink, &cookie), 0);
    EXPECT_NE(cookie, 0u);
    EXPECT_FALSE(notifier.DevicePresent());

    // The parent does not exist yet either: the nearest folder that does is watched.
    ASSERT_TRUE(MakeHandheld(Root()));
    ASSERT_TRUE(WaitUntil([&] { return sink.Heard == Docked; }))
        << sink.Heard.join(' ').toStdString();
    EXPECT_TRUE(notifier.DevicePresent());

    ASSERT_TRUE(QDir().rename(Root(), Root() + QStringLiteral(".parked")));
    ASSERT_TRUE(WaitUntil([&] { return sink.Heard == Docked + Undocked; }))
        << sink.Heard.join(' ').toStdString();
    EXPECT_FALSE(notifier.DevicePresent());
    EXPECT_EQ(notifier.Unadvise(cookie), 0);
    EXPECT_NE(notifier.Unadvise(cookie), 0);
}

// Renaming the folder away and recreating it before CheckDevice looks must be reported as a
// replacement, an undock then a dock, not as no change. Both are delivered within the CheckDevice
// call itself.
TEST_F(DockNotifier, AnotherFolderUnderTheSameNameIsANewDocking) {
    ASSERT_TRUE(MakeHandheld(Root()));
    TDockNotifier notifier(Root());
    TRecordingSink sink;
    quint32 cookie = 0;
    notifier.Advise(&sink, &cookie);
    EXPECT_TRUE(notifier.DevicePresent());
    EXPECT_TRUE(sink.Heard.isEmpty()) << "registering reports no change";

    // Both changes happen before the notifier looks.
    ASSERT_TRUE(QDir().rename(Root(), Root() + QStringLiteral(".old")));
    ASSERT_TRUE(MakeHandheld(Root()));
    notifier.CheckDevice();
    EXPECT_EQ(sink.Heard, Undocked + Docked);
    notifier.Unadvise(cookie);
}

// Mounts that raise no events are seen by the poll alone.
TEST_F(DockNotifier, TheSlowPollAloneSeesTheDeviceGoComeBackAndBeReplaced) {
    ASSERT_TRUE(MakeHandheld(Root()));
    TDockNotifier notifier(Root());
    notifier.SetWatchFolders(false);
    notifier.SetPollInterval(20);
    TRecordingSink sink;
    quint32 cookie = 0;
    notifier.Advise(&sink, &cookie);
    EXPECT_TRUE(notifier.DevicePresent());

    ASSERT_TRUE(QDir().rename(Root(), Root() + QStringLiteral(".away")));
    ASSERT_TRUE(WaitUntil([&] { return sink.Heard == Undocked; }))
        << sink.Heard.join(' ').toStdString();
    EXPECT_FALSE(notifier.DevicePresent());

    ASSERT_TRUE(QDir().rename(Root() + QStringLiteral(".away"), Root()));
    ASSERT_TRUE(WaitUntil([&] { return sink.Heard == Undocked + Docked; }))
        << sink.Heard.join(' ').toStdString();
    EXPECT_TRUE(notifier.DevicePresent());

    // Both changes happen between two looks of the poll.
    ASSERT_TRUE(QDir().rename(Root(), Root() + QStringLiteral(".old")));
    ASSERT_TRUE(MakeHandheld(Root()));
    // Even when the swap falls between two polls, it must be reported as an undock followed by a
    // new dock.
    ASSERT_TRUE(WaitUntil([&] { return sink.Heard == Undocked + Docked + Undocked + Docked; }))
        << sink.Heard.join(' ').toStdString();
    EXPECT_TRUE(notifier.DevicePresent());
    notifier.Unadvise(cookie);
}

// A fixed mount point stays behind as an empty folder when its handheld is unmounted: that is no
// handheld. It becomes one when something appears in it, and stops being one when emptied.
TEST_F(DockNotifier, AnEmptyFolderIsNotADockedHandheld) {
    // The folder exists but is empty, so nothing is docked at registration.
    ASSERT_TRUE(QDir().mkpath(Root()));
    TDockNotifier notifier(Root());
    TRecordingSink sink;
    quint32 cookie = 0;
    notifier.Advise(&sink, &cookie);
    EXPECT_FALSE(notifier.DevicePresent());

    ASSERT_TRUE(QDir().mkpath(Root() + QStringLiteral("/My Documents")));
    ASSERT_TRUE(WaitUntil([&] { return sink.Heard == Docked; }))
        << sink.Heard.join(' ').toStdString();
    // A folder handheld's key is folder: followed by its path.
    EXPECT_EQ(notifier.Handheld().Key(), QStringLiteral("folder:") + Root());

    ASSERT_TRUE(QDir().rmdir(Root() + QStringLiteral("/My Documents")));
    ASSERT_TRUE(WaitUntil([&] { return sink.Heard == Docked + Undocked; }))
        << sink.Heard.join(' ').toStdString();
    // Emptying the folder undocks it, and Handheld() becomes none.
    EXPECT_TRUE(notifier.Handheld().IsNone());
    notifier.Unadvise(cookie);
}

// The sink unregisters itself while handling Active and still records Active. After that,
// SinkCount is 0 and removing the folder brings no undock.
TEST_F(DockNotifier, TheLastSinkMayUnregisterInsideANotification) {
    TDockNotifier notifier(Root());
    TRecordingSink sink;
    quint32 cookie = 0;
    notifier.Advise(&sink, &cookie);
    sink.OnActive = [&] { notifier.Unadvise(cookie); };
    ASSERT_TRUE(MakeHandheld(Root()));
    ASSERT_TRUE(WaitUntil([&] { return sink.Heard == Docked; }));
    EXPECT_EQ(notifier.SinkCount(), 0);
    ASSERT_TRUE(QDir(Root()).removeRecursively());
    // DeliverPosted flushes any queued notification, so a stray one would show up in Heard before
    // the check.
    DeliverPosted();
    EXPECT_EQ(sink.Heard, Docked) << "nothing is heard after unregistering";
}

// Notify returns true and calls the matching callback of every registered sink, one callback for
// each of the eight notifications.
TEST_F(DockNotifier, EverySinkHearsEveryNotificationUntilItUnregisters) {
    TDockNotifier notifier(Root());
    TRecordingSink first;
    TRecordingSink second;
    quint32 firstCookie = 0;
    quint32 secondCookie = 0;
    notifier.Advise(&first, &firstCookie);
    notifier.Advise(&second, &secondCookie);
    EXPECT_NE(firstCookie, secondCookie);
    EXPECT_EQ(notifier.SinkCount(), 2);

    const TDccNotification all[] = {
        TDccNotification::IpAddr,        TDccNotification::Terminated, TDccNotification::Active,
        TDccNotification::Inactive,      TDccNotification::Answered,   TDccNotification::Listen,
        TDccNotification::Disconnection, TDccNotification::Error,
    };
    for (const TDccNotification notification : all) {
        EXPECT_TRUE(notifier.Notify(notification));
    }
    const QStringList eight{"IpAddr",   "Terminated", "Active",        "Inactive",
                            "Answered", "Listen",     "Disconnection", "Error"};
    EXPECT_EQ(first.Heard, eight);
    EXPECT_EQ(second.Heard, eight);

    // A sink that unregisters another during a round: the other is not called any more.
    first.OnActive = [&] { notifier.Unadvise(secondCookie); };
    // first must be called before second in this round, and its Unadvise stops second from being
    // called, so first reaches 9 entries while second stays at 8.
    notifier.Notify(TDccNotification::Active);
    EXPECT_EQ(first.Heard.size(), 9);
    EXPECT_EQ(second.Heard.size(), 8);
    EXPECT_EQ(notifier.SinkCount(), 1);
    // Advise rejects a null sink with this specific error code.
    EXPECT_EQ(notifier.Advise(nullptr, &firstCookie), static_cast<qint32>(0x80004003u));
    notifier.Unadvise(firstCookie);
}

} // namespace
