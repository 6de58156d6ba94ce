// The whole inventory cycle on the demo agency: the open inventory prepared on a simulated
// handheld, scanned there, read back, loaded with statuses, a location accepted, and imported.
#include "device/UPocketPC.h"
#include "inventory/DeviceExchangeFiles.h"
#include "inventory/HandheldSimRun.h"
#include "inventory/InventoryTestSupport.h"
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
        FPocketPC = std::make_unique<TPocketPC>();
    }
    void TearDown() override {
        FPocketPC.reset();
        UActiveSync::finalization();
        InventoryServerTest::TearDown();
    }
    void Dock() {
        ASSERT_EQ(Sim({"dock"}).ExitCode, 0);
        ASSERT_TRUE(WaitUntil([&] { return FPocketPC->Connected(); }));
    }
    void Undock() {
        ASSERT_EQ(Sim({"undock"}).ExitCode, 0);
        ASSERT_TRUE(WaitUntil([&] { return !FPocketPC->Connected(); }));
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
    std::unique_ptr<TPocketPC> FPocketPC;
};

TEST_F(InventoryCycle, PrepareScanLoadAndImportTheDemosOpenInventory) {
    TdtmInventory& inv = *FModule;
    Dock();
    ASSERT_EQ(Sim({"install"}).ExitCode, 0);
    ASSERT_TRUE(HandheldAppInstalled());

    // Prepare: the current open inventory goes to the handheld.
    inv.qryEvidenceInv->Open();
    ASSERT_TRUE(inv.qryEvidenceInv->Locate("Description", "2025 annual full inventory", 0));
    const QString key = inv.qryEvidenceInv->FieldByName("UniqueKey")->AsString();
    WriteInventoryFile(inv.PreparedInventoryLines());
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

    // Reading the device back, as the main window does.
    const QStringList prepared = ReadDeviceFileLines(InventoryFilePath);
    ASSERT_FALSE(prepared.isEmpty());
    EXPECT_EQ(prepared[0], key);
    QString description;
    ASSERT_TRUE(inv.GetInventoryInfo(prepared[0], description));
    EXPECT_EQ(description, QStringLiteral("2025 annual full inventory"));
    QStringList scans = ReadDeviceFileLines(ItemsFilePath);
    inv.ClearScannedItems();
    inv.LoadScannedItems(prepared[0], scans);
    EXPECT_EQ(inv.TotalScannedItems(), 6);
    EXPECT_EQ(inv.DistinctScannedItems(), 5);

    TVirtualTable* t = inv.tblItems;
    const auto status = [&](const QString& AEvpno) {
        EXPECT_TRUE(t->Locate("Evpno", AEvpno, loCaseInsensitive)) << AEvpno.toStdString();
        return inv.GetItemStatus(t);
    };
    EXPECT_EQ(status(held[0].first), isMatch);
    EXPECT_EQ(status(held[1].first), isMatch);
    EXPECT_EQ(status(held[3].first), isMatch) << "the later scan, in its own location";
    EXPECT_EQ(status("99-UNKNOWN"), isNotInCustody);
    EXPECT_EQ(status(held[2].first), isWrongLocation);
    EXPECT_EQ(t->FieldByName("Status")->AsString(), QStringLiteral("Wrong Location"));
    // Update Location, then Import.
    t->Edit();
    t->FieldByName("ExpectedLocno")->SetAsLargeInt(t->FieldByName("FoundLocno")->AsLargeInt());
    t->Post();
    EXPECT_EQ(inv.GetItemStatus(t), isMatch);
    inv.ImportScannedItems();
    DeleteItemsFile();

    const auto stored = [&](const QString& AEvpno) {
        return Rows("SELECT FoundLocno, ExpectedLocno, UserID FROM EvidenceInvItems WHERE "
                    "EvidenceInvKey = '" +
                    key + "' AND Evpno = '" + AEvpno + "'");
    };
    EXPECT_EQ(stored(held[0].first),
              QStringList({held[0].second + "|" + held[0].second + "|1001"}));
    EXPECT_EQ(stored(held[3].first),
              QStringList({held[3].second + "|" + held[3].second + "|1001"}));
    EXPECT_EQ(stored(held[2].first), QStringList({elsewhere + "|" + elsewhere + "|1001"}));
    EXPECT_EQ(stored("99-UNKNOWN"), QStringList({elsewhere + "|0|1001"}));
    EXPECT_EQ(Rows("SELECT LOCNO FROM EVP_PRP WHERE EVPNO = '" + held[2].first + "'"),
              QStringList({elsewhere}));
    EXPECT_EQ(inv.DistinctScannedItems(), 0);
    EXPECT_TRUE(ReadDeviceFileLines(ItemsFilePath).isEmpty());
    EXPECT_EQ(ReadDeviceFileLines(InventoryFilePath).value(0), key);
}

} // namespace
