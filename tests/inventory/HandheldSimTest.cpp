#include "device/TestHandheld.h"
#include "device/UPocketPC.h"
#include "device/UPocketPCStream.h"
#include "inventory/DeviceExchangeFiles.h"
#include "platform/dock/TestWait.h"
#include "platform/runtime/Exception.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct TRun {
    int ExitCode;
    QString Out;
    QString Err;
};

TRun Sim(const QStringList& AArguments) {
    QProcess process;
    process.start(QStringLiteral(VARROWBY_TEST_HANDHELD_SIM), AArguments);
    EXPECT_TRUE(process.waitForFinished(10000));
    return TRun{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
}

// The simulator plays the handheld against the desktop's own device component and files.
class HandheldSim : public ::testing::Test {
protected:
    void SetUp() override {
        FHandheld.Pull(); // starts out of its cradle
        ASSERT_EQ(Sim({"reset"}).ExitCode, 0);
        UActiveSync::initialization();
        FPocketPC = std::make_unique<TPocketPC>();
    }
    void TearDown() override {
        FPocketPC.reset();
        UActiveSync::finalization();
    }

    void Dock() {
        ASSERT_EQ(Sim({"dock"}).ExitCode, 0);
        ASSERT_TRUE(WaitUntil([&] { return FPocketPC->Connected(); }));
    }
    void Undock() {
        ASSERT_EQ(Sim({"undock"}).ExitCode, 0);
        ASSERT_TRUE(WaitUntil([&] { return !FPocketPC->Connected(); }));
    }

    TTestHandheld FHandheld;
    std::unique_ptr<TPocketPC> FPocketPC;
};

TEST_F(HandheldSim, PlaysAWholeInventoryCycleWithTheDesktop) {
    Dock();
    EXPECT_FALSE(HandheldAppInstalled());
    EXPECT_EQ(Sim({"install"}).ExitCode, 0);
    EXPECT_TRUE(HandheldAppInstalled());
    WriteInventoryFile(InventoryFileLines("KEY", "Count", {{5, "MAIN", true}, {7, "ANNEX", true}}));
    Undock();

    EXPECT_EQ(Sim({"scan", "5", "A1", "B2"}).ExitCode, 0);
    EXPECT_EQ(Sim({"scan", "5", "C\u00c93"}).ExitCode, 0);
    EXPECT_EQ(Sim({"scan", "7", "a1"}).ExitCode, 0);
    Dock();
    const QStringList lines = ReadDeviceFileLines(ItemsFilePath);
    EXPECT_EQ(lines,
              QStringList({"LOCNO0000000005", "A1", "B2", "C\u00c93", "LOCNO0000000007", "a1"}));
    EXPECT_EQ(FHandheld.Read("My Documents/Evidence/Items.dat"),
              QByteArray("LOCNO0000000005\r\nA1\r\nB2\r\nC\xc9"
                         "3\r\nLOCNO0000000007\r\na1\r\n"))
        << "the handheld writes what the desktop reads: ANSI, CR LF";
    EXPECT_EQ(LastScanPerItem(ScansFromLines(lines)).size(), 3);

    const TRun show = Sim({"show"});
    EXPECT_TRUE(show.Out.contains("docked")) << show.Out.toStdString();
    EXPECT_TRUE(show.Out.contains("Application: installed"));
    EXPECT_TRUE(show.Out.contains("  LOCNO0000000007\n  a1\n"));
    EXPECT_TRUE(show.Out.contains("  KEY\n  Count\n"));

    DeleteExchangeFiles();
    EXPECT_TRUE(Sim({"show"}).Out.contains("Items.dat: none"));
}

TEST_F(HandheldSim, UndockingLooksLikeAHandheldPulledFromItsCradle) {
    Sim({"scan", "5", "A1"});
    Dock();
    TPocketPCFileStream stream(ItemsFilePath, fmOpenRead);
    int disconnects = 0;
    FPocketPC->SetOnDisconnect([&](TComponent*) { ++disconnects; });
    ASSERT_EQ(Sim({"undock"}).ExitCode, 0);
    // Before the desktop has even heard of it, the device no longer answers.
    try {
        ReadDeviceStreamToEnd(stream);
        FAIL() << "no error raised";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), 1167u);
    }
    ASSERT_TRUE(WaitUntil([&] { return !FPocketPC->Connected(); }));
    EXPECT_EQ(disconnects, 1);
    // Docking again is a new connection, and the scans are still there.
    Dock();
    EXPECT_EQ(ReadDeviceFileLines(ItemsFilePath), QStringList({"LOCNO0000000005", "A1"}));
}

TEST_F(HandheldSim, RefusesWhatTheDesktopWouldMisread) {
    struct TCase {
        QStringList Arguments;
        int ExitCode;
    };
    const TCase cases[] = {
        {{"scan", "abc", "A1"}, 1},
        {{"scan", "-5", "A1"}, 1},
        {{"scan", "99999999999", "A1"}, 1},
        {{"scan", "5"}, 1},
        {{"scan", "5", "LOCNO7"}, 1},
        {{"scan", "5", ""}, 1},
        {{"scan", "5", "A\r\nB"}, 1},
        {{"scan"}, 2},
        {{"fly"}, 2},
        {{"dock", "now"}, 2},
        {{}, 2},
    };
    for (const TCase& c : cases) {
        const TRun run = Sim(c.Arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Arguments.join(' ').toStdString();
        EXPECT_FALSE(run.Err.isEmpty()) << c.Arguments.join(' ').toStdString();
    }
    EXPECT_TRUE(Sim({"show"}).Out.contains("Items.dat: none"));
}

TEST_F(HandheldSim, KeepsAUtf16ScanFileInItsOwnEncoding) {
    Dock();
    const QString text = QStringLiteral("LOCNO0000000005\r\nA1\r\n");
    FHandheld.Write("My Documents/Evidence/Items.dat",
                    "\xFF\xFE" +
                        QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    EXPECT_EQ(Sim({"scan", "5", "\u4e2d"}).ExitCode, 0);
    EXPECT_EQ(ReadDeviceFileLines(ItemsFilePath), QStringList({"LOCNO0000000005", "A1", "\u4e2d"}));
}

} // namespace
