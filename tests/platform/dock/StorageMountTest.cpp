#include "platform/dock/DockNotifier.h"
#include "platform/rapi/RapiExports.h"
#include "support/TestFiles.h"
#include "support/TestWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>

// Handhelds that are USB storage: a real file system image, loop-mounted and unmounted by the
// test as the desktop's automounter would. Needs root (or the right to mount); skipped with the
// reason otherwise.

namespace {

class TSink : public IDccManSink {
public:
    int Docked = 0;
    int Undocked = 0;
    qint32 OnLogIpAddr(quint32) override { return 0; }
    qint32 OnLogTerminated() override { return 0; }
    qint32 OnLogActive() override { return ++Docked, 0; }
    qint32 OnLogInactive() override { return 0; }
    qint32 OnLogAnswered() override { return 0; }
    qint32 OnLogListen() override { return 0; }
    qint32 OnLogDisconnection() override { return ++Undocked, 0; }
    qint32 OnLogError() override { return 0; }
};

QString RunTool(const QString& AProgram, const QStringList& AArguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(AProgram, AArguments);
    if (!process.waitForFinished(60000)) {
        return AProgram + QStringLiteral(" did not finish");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return AProgram + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll());
    }
    return QString();
}

class StorageMount : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FTemp.isValid());
        FMountPoint = FTemp.path() + QStringLiteral("/media/SCANNER");
        ASSERT_TRUE(QDir().mkpath(FMountPoint));
    }
    void TearDown() override {
        if (FMounted) {
            Unmount();
        }
        qunsetenv("VARROWBY_HANDHELD");
        qunsetenv("VARROWBY_HANDHELD_FOLDER");
        qunsetenv("VARROWBY_HANDHELD_ROOT");
    }

    // An ext2 image made from AContent (a folder), mounted at the mount point. Empty when done,
    // else why not.
    QString Mount(const QString& AContent) {
        const QString image = FTemp.path() + QStringLiteral("/scanner.img");
        QFile::remove(image);
        if (QString error = RunTool(QStringLiteral("mkfs.ext2"),
                                {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-d"),
                                 AContent, image, QStringLiteral("4M")});
            !error.isEmpty()) {
            return error;
        }
        if (QString error = RunTool(QStringLiteral("mount"),
                                {QStringLiteral("-o"), QStringLiteral("loop"), image, FMountPoint});
            !error.isEmpty()) {
            return error;
        }
        FMounted = true;
        return QString();
    }
    void Unmount() {
        EXPECT_EQ(RunTool(QStringLiteral("umount"), {FMountPoint}), QString());
        FMounted = false;
    }

    QTemporaryDir FTemp;
    QString FMountPoint;
    bool FMounted = false;
};

#define MOUNT_OR_SKIP(content)                                                                     \
    do {                                                                                           \
        const QString why = Mount(content);                                                        \
        if (!why.isEmpty()) {                                                                      \
            GTEST_SKIP() << "cannot loop-mount a file system image here: " << why.toStdString();   \
        }                                                                                          \
    } while (false)

// The simulator's folder named as a fixed mount point: empty while nothing is mounted on it,
// the handheld while the scanner's file system is.
TEST_F(StorageMount, AFixedMountPointIsDockedOnlyWhileSomethingIsMounted) {
    const QString content = FTemp.path() + QStringLiteral("/content");
    WriteTestFile(content + QStringLiteral("/My Documents/Evidence/Items.dat"), "A1\r\n");
    qputenv("VARROWBY_HANDHELD", "folder");
    TDockNotifier notifier(FMountPoint);
    notifier.SetPollInterval(20);
    TSink sink;
    quint32 cookie = 0;
    notifier.Advise(&sink, &cookie);
    EXPECT_FALSE(notifier.DevicePresent()) << "an empty mount point is no handheld";

    MOUNT_OR_SKIP(content);
    ASSERT_TRUE(WaitUntil([&] { return sink.Docked == 1; }));
    Unmount();
    ASSERT_TRUE(WaitUntil([&] { return sink.Undocked == 1; }));
    EXPECT_FALSE(notifier.DevicePresent());
    notifier.CheckDevice();
    EXPECT_EQ(sink.Docked, 1);
    notifier.Unadvise(cookie);
}

// A storage device mounted where the automounter puts it, with the handheld application's folder
// on it. The simulator's folder was docked first: the scanner is ignored until the simulator
// undocks, then it is docked and served by the provider, until it is unmounted.
TEST_F(StorageMount, AMountedScannerDocksAfterTheFirstHandheldAndIsServed) {
    const QString content = FTemp.path() + QStringLiteral("/content");
    WriteTestFile(content + QStringLiteral("/Quillet/My Documents/Evidence/Items.dat"),
                  "LOCNO0000000001\r\nA1\r\n");
    WriteTestFile(content + QStringLiteral("/DCIM/photo.jpg"), "x");
    const QString simulator = FTemp.path() + QStringLiteral("/simulator");
    ASSERT_TRUE(QDir().mkpath(simulator + QStringLiteral("/My Documents")));
    qputenv("VARROWBY_HANDHELD_FOLDER", "Quillet");
    qputenv("VARROWBY_HANDHELD_ROOT", QFile::encodeName(simulator));
    TDockNotifier notifier(simulator);
    ASSERT_EQ(notifier.Choice(), THandheldChoice::Any);
    TSink sink;
    quint32 cookie = 0;
    notifier.Advise(&sink, &cookie);
    ASSERT_TRUE(notifier.DevicePresent());
    EXPECT_EQ(notifier.Handheld().Kind, THandheldKind::Folder);

    MOUNT_OR_SKIP(content);
    notifier.CheckDevice();
    EXPECT_EQ(notifier.Handheld().Kind, THandheldKind::Folder) << "the first docked stays";
    EXPECT_EQ(sink.Undocked, 0);

    ASSERT_TRUE(QDir(simulator).removeRecursively());
    ASSERT_TRUE(WaitUntil([&] { return sink.Undocked == 1 && sink.Docked == 1; }));
    EXPECT_EQ(notifier.Handheld().Key(),
              QStringLiteral("storage:") + FMountPoint + QStringLiteral("/Quillet"));

    // The provider serves the scanner's folder, as the notifier named it.
    RAPIINIT init{sizeof(RAPIINIT), -1, -1};
    ASSERT_EQ(CeRapiInitEx(&init), S_OK);
    pollfd event{init.heRapiInit, POLLIN, 0};
    EXPECT_EQ(poll(&event, 1, 0), 1);
    CE_FIND_DATA data{};
    const CeHandle search = CeFindFirstFile(u"\\My Documents\\Evidence\\Items.dat", &data);
    EXPECT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 21u);
    CeFindClose(search);
    EXPECT_EQ(CeFindFirstFile(u"\\DCIM", &data), INVALID_HANDLE_VALUE);

    Unmount();
    ASSERT_TRUE(WaitUntil([&] { return sink.Undocked == 2; }));
    EXPECT_EQ(CeFindFirstFile(u"\\My Documents\\Evidence\\Items.dat", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    CeRapiUninit();
    notifier.Unadvise(cookie);
}

} // namespace
