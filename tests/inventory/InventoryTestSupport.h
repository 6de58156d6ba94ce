#pragma once

#include "access/AccessTestSupport.h"
#include "access/dmAccess.h"
#include "inventory/dmInventory.h"

#include <QStringList>

#include <memory>

// The demo agency server of the access tests, with a handful of items and two inventories of
// our own, the custodian logged in for the evidence module, and an inventory data module whose
// connection goes through the statement-counting provider.
//
// Items: A-1 in custody at 1001; B-2 in custody at 1002; C-3 archived at 1051; D-4 not in
// custody at 1003; the 15-character ABCDEFGHIJKLMNO in custody at 1004. Locations 1001 to
// 1004 are MAIN STATION/EVID-1/SHELF A/BAY 1 to 4; 9001 and 9002 have no building.
// Inventories: FullKey (full, open) and PartKey (partial, open; 1001 linked once, 1002 twice).
class InventoryServerTest : public AccessServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static const QString FullKey;
    static const QString PartKey;

    // A new module, as the program makes it.
    std::unique_ptr<TdtmInventory> NewInventoryModule();
    // Every row of a statement on EVIDENCE, each row's values joined by "|".
    QStringList Rows(const QString& ASql);
    // EvidenceInvItems and EVP_PRP, whole.
    QStringList Snapshot();
    // Runs a statement on the EVIDENCE file itself, below the server (triggers and the like).
    void ExecNative(const QString& ASql);
    // The lock tables in tempdb.
    QStringList LockTables();

    std::unique_ptr<TdtmAccess> FAccess;
    std::unique_ptr<TdtmInventory> FModule;
};
