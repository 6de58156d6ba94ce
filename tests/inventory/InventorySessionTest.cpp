// The inventory session with a handheld that gives it trouble: files it cannot read, lines that
// are no scans, work the custodian stops. It always ends in a state the custodian can act on,
// says why, and keeps nothing half-read.
#include "inventory/InventorySession.h"

#include "device/UActiveSync.h"
#include "inventory/DeviceExchangeFiles.h"
#include "inventory/InventoryTestSupport.h"
#include "platform/runtime/Exception.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"
#include "support/TestHandheld.h"
#include "support/TestWait.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

const QString ItemsHost = DeviceRelativePath(ItemsFilePath);

class InventorySessionTest : public InventoryServerTest {
protected:
    void SetUp() override {
        InventoryServerTest::SetUp();
        FHandheld.Write(DeviceRelativePath(HandheldAppPath), "MZ");
        FHandheld.Write(DeviceRelativePath(InventoryFilePath), FullKey.toUtf8() + "\r\nTest\r\n");
        UActiveSync::initialization();
        FSession = std::make_unique<TInventorySession>(nullptr, FModule.get(), FAccess.get());
        FSession->OnLog = [this](const QString& AText) { FLog.append(AText); };
    }
    void TearDown() override {
        FSession.reset();
        UActiveSync::finalization();
        InventoryServerTest::TearDown();
    }
    // Starts the session with the handheld docked, and waits until it has been read.
    void StartDocked() {
        FSession->Start();
        ASSERT_TRUE(WaitUntil([&] {
            return FSession->State() != ppNoDevice && FSession->State() != ppSynchronizing;
        }));
    }

    TTestHandheld FHandheld;
    TScriptedDialogs FDialogs;
    std::unique_ptr<TInventorySession> FSession;
    QStringList FLog;
};

TEST_F(InventorySessionTest, AHandheldThatCannotBeReadIsShownWhyAndReadAgainOnRefresh) {
    FHandheld.Write(ItemsHost, "LOCNO1001\r\nA-1\r\n" + QByteArray(4096, 'x'));
    FSession->SetMaxScanFileBytes(1024);
    StartDocked();
    EXPECT_EQ(FSession->State(), ppNotRead);
    EXPECT_EQ(FSession->Title(), QStringLiteral("Varrowby - handheld not read"));
    EXPECT_TRUE(FSession->NotReadReason().contains(QStringLiteral("more than the 1 KB")));
    EXPECT_TRUE(FSession->ReadyText().startsWith(QStringLiteral("The handheld could not be read")));
    EXPECT_TRUE(
        FLog.contains(QStringLiteral("Reading the handheld failed: ") + FSession->NotReadReason()));
    EXPECT_EQ(FModule->DistinctScannedItems(), 0);
    // What the custodian can do: read it again, or clear it; not import.
    EXPECT_FALSE(FSession->CanImport());
    EXPECT_FALSE(FSession->CanPrepare());
    EXPECT_TRUE(FSession->CanRefresh());
    EXPECT_TRUE(FSession->CanClear());

    // The same fault again is shown again.
    FSession->Refresh();
    EXPECT_EQ(FSession->State(), ppNotRead);
    EXPECT_EQ(
        FLog.count(QStringLiteral("Reading the handheld failed: ") + FSession->NotReadReason()), 2);

    FHandheld.Write(ItemsHost, "LOCNO1001\r\nA-1\r\n");
    FSession->Refresh();
    EXPECT_EQ(FSession->State(), ppReady);
    EXPECT_EQ(FModule->DistinctScannedItems(), 1);
    EXPECT_TRUE(FSession->CanImport());

    // Docked again with the file too large, it can be cleared; the question says what is lost.
    FHandheld.Pull();
    ASSERT_TRUE(WaitUntil([&] { return FSession->State() == ppNoDevice; }));
    const QString away = FHandheld.Root() + QStringLiteral(".away");
    WriteTestFile(away + QLatin1Char('/') + ItemsHost, QByteArray(4096, 'x'));
    ASSERT_TRUE(QDir().rename(away, FHandheld.Root()));
    ASSERT_TRUE(WaitUntil([&] { return FSession->State() == ppNotRead; }));
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FSession->Clear();
    EXPECT_TRUE(FDialogs.Shown.last().Text.contains(QStringLiteral("which could not be read")));
    EXPECT_FALSE(QFile::exists(FHandheld.Host(ItemsHost)));
    EXPECT_EQ(FSession->State(), ppReady);
}

TEST_F(InventorySessionTest, LinesThatAreNoScansAreCountedAndLogged) {
    FHandheld.Write(ItemsHost, QByteArray("LOCNO1001\r\nA-1\r\n\r\nB-") + '\0' +
                                   "2\r\nLOCNOX\r\nC-3\r\nLOCNO1002\r\nB-2\r\n");
    StartDocked();
    ASSERT_EQ(FSession->State(), ppReady);
    EXPECT_EQ(FModule->DistinctScannedItems(), 2);
    EXPECT_EQ(FSession->UnreadLines().size(), 4);
    EXPECT_TRUE(FSession->ReadyText().endsWith(
        QStringLiteral("4 lines of Items.dat could not be read (see the log)")));
    EXPECT_TRUE(FLog.contains(UnreadLinesText(FSession->UnreadLines())));
}

TEST_F(InventorySessionTest, StoppedWorkKeepsNothingOfIt) {
    FHandheld.Write(ItemsHost, "LOCNO1001\r\nA-1\r\nB-2\r\nLOCNO1002\r\nD-4\r\n");
    // The custodian stops the load as soon as it shows progress.
    FSession->OnProgress = [this](int, int) { FSession->RequestStop(); };
    StartDocked();
    EXPECT_EQ(FSession->State(), ppNotRead);
    EXPECT_EQ(FSession->NotReadReason(),
              QStringLiteral("Reading the scanned items was stopped; Refresh reads them again."));
    EXPECT_EQ(FModule->DistinctScannedItems(), 0) << "no scans half loaded";

    FSession->OnProgress = nullptr;
    FSession->Refresh();
    ASSERT_EQ(FSession->State(), ppReady);
    ASSERT_EQ(FModule->DistinctScannedItems(), 3);

    // Stopping the import takes back what it wrote.
    const QStringList before = Snapshot();
    int steps = 0;
    FSession->OnProgress = [&](int, int) {
        if (++steps == 2) {
            FSession->RequestStop();
        }
    };
    FDialogs.SetNextAnswer(TModalResult::Yes);
    try {
        FSession->Import();
        ADD_FAILURE() << "imported";
    } catch (const EUserError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The import was stopped. Nothing was imported; the "
                                              "scans stay loaded and on the handheld."));
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(FModule->DistinctScannedItems(), 3);
    EXPECT_TRUE(QFile::exists(FHandheld.Host(ItemsHost)));
    EXPECT_FALSE(FSession->Busy());
}

} // namespace
