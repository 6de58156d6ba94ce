// The whole inventory cycle on the demo agency, driven through the inventory session as the main
// window drives it: the open inventory prepared on a simulated handheld, scanned there, read
// back, loaded with statuses, a location accepted, imported and cleared.
#include "device/UPocketPC.h"
#include "inventory/DeviceExchangeFiles.h"
#include "inventory/HandheldSimRun.h"
#include "inventory/InventorySession.h"
#include "inventory/InventoryTestSupport.h"
#include "support/ScriptedDialogs.h"
#include "support/TestHandheld.h"
#include "support/TestWait.h"

namespace {

class InventoryCycle : public InventoryServerTest {
protected:
    int DemoItems() const override { return 2000; }
    void SetUp() override {
        InventoryServerTest::SetUp();
        FHandheld.Pull();
        ASSERT_EQ(Sim({"reset"}).ExitCode, 0);
        UActiveSync::initialization();
        FSession = std::make_unique<TInventorySession>(nullptr, FModule.get(), FAccess.get());
        FSession->OnLog = [this](const QString& AText) { FLog.append(AText); };
        FSession->Start();
    }
    void TearDown() override {
        FSession.reset();
        UActiveSync::finalization();
        InventoryServerTest::TearDown();
    }
    void Dock() {
        ASSERT_EQ(Sim({"dock"}).ExitCode, 0);
        ASSERT_TRUE(WaitUntil([&] { return FSession->State() == ppReady; }));
    }
    void Undock() {
        ASSERT_EQ(Sim({"undock"}).ExitCode, 0);
        ASSERT_TRUE(WaitUntil([&] { return FSession->State() == ppNoDevice; }));
    }
    // Evidence number and location of items in the demo's item master.
    QList<QPair<QString, QString>> Items(const QString& AWhere, int ACount) {
        QList<QPair<QString, QString>> items;
        for (const QString& row :
             Rows(QStringLiteral("SELECT TOP %1 EVPNO, LOCNO FROM EVP_PRP WHERE %2 AND EVPNO "
                                 "LIKE '__-%' ORDER BY EVPNO")
                      .arg(ACount)
                      .arg(AWhere))) {
            items.append({row.section('|', 0, 0), row.section('|', 1, 1)});
        }
        return items;
    }

    TTestHandheld FHandheld;
    TScriptedDialogs FDialogs;
    std::unique_ptr<TInventorySession> FSession;
    QStringList FLog;
};

// The cases that run over both providers: the engine itself and ODBC to it over TDS.
class InventoryCycleOverProviders : public OverBothProviders<InventoryCycle> {};

TEST_P(InventoryCycleOverProviders, PrepareScanLoadAndImportTheDemosOpenInventory) {
    TdtmInventory& inv = *FModule;
    ASSERT_EQ(Sim({"install"}).ExitCode, 0);
    Dock();
    EXPECT_TRUE(FSession->Installed());
    EXPECT_EQ(FSession->Title(), QStringLiteral("Varrowby - installed"));
    EXPECT_TRUE(FSession->InventoryKey().isEmpty());

    // Prepare: the current open inventory goes to the handheld.
    ASSERT_TRUE(inv.qryEvidenceInv->Locate("Description", "2025 annual full inventory", 0));
    const QString key = inv.qryEvidenceInv->FieldByName("UniqueKey")->AsString();
    ASSERT_TRUE(FSession->CanPrepare());
    FSession->Prepare();
    EXPECT_EQ(FSession->InventoryKey(), key);
    EXPECT_EQ(FSession->InventoryDescription(), QStringLiteral("2025 annual full inventory"));
    EXPECT_FALSE(FSession->CanPrepare());
    EXPECT_TRUE(FSession->CanClear());
    Undock();

    // Scanning: two items where they belong, one elsewhere, one twice, an unknown number.
    const auto held = Items(QStringLiteral("CUSTODY = 1 AND ARCHIVE = 0"), 4);
    ASSERT_EQ(held.size(), 4);
    const QString elsewhere = held[2].second == "1001" ? "1002" : "1001";
    ASSERT_EQ(Sim({"scan", held[0].second, held[0].first, held[3].first}).ExitCode, 0);
    ASSERT_EQ(Sim({"scan", held[1].second, held[1].first}).ExitCode, 0);
    ASSERT_EQ(Sim({"scan", elsewhere, held[2].first, "99-UNKNOWN"}).ExitCode, 0);
    ASSERT_EQ(Sim({"scan", held[3].second, held[3].first}).ExitCode, 0);
    Dock();

    // The session read the device back and loaded the scans.
    EXPECT_EQ(FSession->InventoryKey(), key);
    EXPECT_EQ(inv.TotalScannedItems(), 6);
    EXPECT_EQ(inv.DistinctScannedItems(), 5);
    EXPECT_TRUE(FSession->CanImport());
    EXPECT_TRUE(
        FSession->ReadyText().endsWith(QStringLiteral("Scanned Items: 6 total, 5 distinct")));

    TVirtualTable* t = inv.tblItems;
    const auto status = [&](const QString& AEvpno) {
        EXPECT_TRUE(t->Locate("Evpno", AEvpno, loCaseInsensitive)) << AEvpno.toStdString();
        return inv.GetItemStatus(t);
    };
    EXPECT_EQ(status(held[0].first), isMatch);
    EXPECT_EQ(status(held[1].first), isMatch);
    EXPECT_EQ(status(held[3].first), isMatch) << "the later scan, in its own location";
    EXPECT_EQ(status("99-UNKNOWN"), isUnknown);
    EXPECT_FALSE(FSession->CanUpdateLocation());
    EXPECT_EQ(status(held[2].first), isWrongLocation);
    EXPECT_EQ(t->FieldByName("Status")->AsString(), QStringLiteral("Wrong Location"));
    // Update Location, then Import.
    ASSERT_TRUE(FSession->CanUpdateLocation());
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FSession->UpdateLocation();
    EXPECT_EQ(inv.GetItemStatus(t), isLocationUpdated);
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FSession->Import();
    ASSERT_FALSE(FDialogs.Shown.isEmpty());
    EXPECT_EQ(FDialogs.Shown.last().Text,
              QStringLiteral("Import successful! 5 rows were written to 2025 annual full "
                             "inventory."));

    const auto stored = [&](const QString& AEvpno) {
        return Rows("SELECT FoundLocno, ExpectedLocno, UserID FROM EvidenceInvItems WHERE "
                    "EvidenceInvKey = '" +
                    key + "' AND Evpno = '" + AEvpno + "'");
    };
    EXPECT_EQ(stored(held[0].first),
              QStringList({held[0].second + "|" + held[0].second + "|1001"}));
    EXPECT_EQ(stored(held[3].first),
              QStringList({held[3].second + "|" + held[3].second + "|1001"}));
    // Found misplaced, and moved: the stored row keeps where the records had it.
    EXPECT_EQ(stored(held[2].first), QStringList({elsewhere + "|" + held[2].second + "|1001"}));
    EXPECT_EQ(stored("99-UNKNOWN"), QStringList({elsewhere + "|0|1001"}));
    EXPECT_EQ(Rows("SELECT LOCNO FROM EVP_PRP WHERE EVPNO = '" + held[2].first + "'"),
              QStringList({elsewhere}));
    // The device was read again: its scans are gone, it is still prepared.
    EXPECT_EQ(inv.DistinctScannedItems(), 0);
    EXPECT_TRUE(ReadDeviceFileLines(ItemsFilePath).isEmpty());
    EXPECT_EQ(ReadDeviceFileLines(InventoryFilePath).value(0), key);
    EXPECT_EQ(FSession->State(), ppReady);

    // Clear: asked, then both files go.
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FSession->Clear();
    EXPECT_EQ(FDialogs.Shown.last().Text,
              QStringLiteral("This will un-prepare the device. Do you wish to continue?"));
    EXPECT_TRUE(ReadDeviceFileLines(InventoryFilePath).isEmpty());
    EXPECT_TRUE(FSession->InventoryKey().isEmpty());
    EXPECT_TRUE(FSession->CanPrepare());
    EXPECT_EQ(FLog.first(), QStringLiteral("Connected"));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Providers, InventoryCycleOverProviders, BothProviders());
