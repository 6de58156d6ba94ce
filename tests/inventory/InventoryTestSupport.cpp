/*
 * Builds the fixture for the inventory tests on top of the access-server fixture. SetUp creates
 * the access module, starts the evidence unit and logs in the custodian. It then seeds one
 * property type, five items, two inventories and three location links for the partial one. Last,
 * it creates the inventory module and clears the statement log. TearDown releases these in the
 * reverse order, and the helpers read the EVIDENCE database back through the server or write to
 * its file directly.
 */
#include "inventory/InventoryTestSupport.h"

#include "access/dmAccess.h"
#include "inventory/UEvidenceAccess.h"
#include "inventory/dmInventory.h"
#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"
#include "platform/data/SqliteDatabase.h"
#include "platform/embedded/EmbeddedServer.h"
#include "support/HeldLocks.h"

const QString InventoryServerTest::FullKey = QStringLiteral("0FullInventoryKey00001");
const QString InventoryServerTest::PartKey = QStringLiteral("0PartInventoryKey00002");

void InventoryServerTest::SetUp() {
    // The base fixture runs first because the server and its databases must exist before anything
    // here connects.
    AccessServerTest::SetUp();
    FAccess = NewModule();
    dtmAccess = FAccess.get();
    UEvidenceAccess::initialization();
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper());
    // The fixture relies on the custodian resolving to personnel number 1001, so it stops here
    // rather than seed data under another user.
    ASSERT_EQ(EvidenceUserPerNo(), QStringLiteral("1001"));

    Exec(QStringLiteral("Cfg"),
         QStringLiteral("INSERT INTO CfgPropertyType (UniqueKey, Description) VALUES ('PT1', "
                        "'Firearm, handgun, semi-automatic pistol')"));
    // Each item's key is "P-" plus its item number, so two calls with the same number would
    // collide. Every item shares serial, model, brand and property type PT1, which the statement
    // above inserts first.
    const auto item = [this](const char* AEvpno, int ALocno, bool AArchive, bool ACustody,
                             const QString& ADescription) {
        Exec(QStringLiteral("EVIDENCE"),
             QStringLiteral("INSERT INTO EVP_PRP (UNIQUEKEY, EVPNO, DESCRIPT, SERNO, OAN, MODELNO, "
                            "BRAND, LOCNO, ARCHIVE, CUSTODY, FK_PropertyType) VALUES (:K, :E, :D, "
                            "'SN1', 'OAN1', 'M1', 'Brand', :L, :A, :C, 'PT1')"),
             {QVariant(QStringLiteral("P-") + QLatin1String(AEvpno)),
              QVariant(QLatin1String(AEvpno)), QVariant(ADescription), QVariant(ALocno),
              QVariant(AArchive), QVariant(ACustody)});
    };
    item("A-1", 1001, false, true, QStringLiteral("Pistol"));
    item("B-2", 1002, false, true, QStringLiteral("Wallet"));
    item("C-3", 1051, true, false, QStringLiteral("Old radio"));
    item("D-4", 1003, false, false, QStringLiteral("Released bicycle"));
    item("ABCDEFGHIJKLMNO", 1004, false, true,
         QStringLiteral("A description far longer than the fifty characters a row shows"));

    // Both inventories start at the same moment and differ only in key, description and the
    // IsPartial flag.
    const auto inventory = [this](const QString& AKey, const char* ADescription, bool APartial) {
        Exec(QStringLiteral("EVIDENCE"),
             QStringLiteral("INSERT INTO EvidenceInv (UniqueKey, Description, DateStart, "
                            "IsPartial) VALUES (:K, :D, '2025-05-01 09:00:00', :P)"),
             {QVariant(AKey), QVariant(QLatin1String(ADescription)), QVariant(APartial)});
    };
    inventory(FullKey, "Test full inventory", false);
    inventory(PartKey, "Test partial inventory", true);
    // All three links belong to the partial inventory; L2 and L3 both point at 1002, giving it a
    // duplicate location.
    for (const auto& [key, locno] : {std::pair{"L1", 1001}, {"L2", 1002}, {"L3", 1002}}) {
        Exec(QStringLiteral("EVIDENCE"),
             QStringLiteral("INSERT INTO EvidenceInvLocations (UniqueKey, EvidenceInvKey, LOCNO) "
                            "VALUES (:K, :I, :L)"),
             {QVariant(QLatin1String(key)), QVariant(PartKey), QVariant(locno)});
    }
    // The module is made only after all seeding, and the log is cleared after it, so a test's
    // statement count starts at zero and excludes the fixture's own inserts.
    FModule = NewInventoryModule();
    StatementLog().Clear();
}

void InventoryServerTest::TearDown() {
    // Teardown mirrors SetUp: the inventory module goes before the evidence unit is finalized, and
    // the access module before the base server.
    FModule.reset();
    UEvidenceAccess::finalization();
    FAccess.reset();
    AccessServerTest::TearDown();
}

std::unique_ptr<TdtmInventory> InventoryServerTest::NewInventoryModule() {
    return std::make_unique<TdtmInventory>(nullptr, QStringLiteral("Provider=Test.Counting"));
}

QStringList InventoryServerTest::Rows(const QString& ASql) {
    return AccessServerTest::Rows(QStringLiteral("EVIDENCE"), ASql);
}

// Both tables are read in key order, so two snapshots compare equal only when neither table
// changed in any row.
QStringList InventoryServerTest::Snapshot() {
    return Rows(QStringLiteral("SELECT * FROM EvidenceInvItems ORDER BY UniqueKey")) +
           Rows(QStringLiteral("SELECT * FROM EVP_PRP ORDER BY UNIQUEKEY"));
}

void InventoryServerTest::ExecNative(const QString& ASql) {
    // Opens the database file itself rather than a server connection, so the statement bypasses
    // whatever the server adds.
    TSqliteDatabase db;
    db.Open(TEmbeddedServer::DatabaseFile(Folder(), QStringLiteral("EVIDENCE")), false);
    db.Execute(ASql);
}

QStringList InventoryServerTest::LockTables() {
    return HeldLockTables(TEmbeddedServer::ConnectionString(Folder(), QStringLiteral("EVIDENCE")));
}
