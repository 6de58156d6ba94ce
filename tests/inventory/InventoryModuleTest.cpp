// The inventory data module on a small agency server: open inventories, the prepared-inventory
// lines, scanned items with their status, and the one-transaction import.
#include "inventory/InventoryTestSupport.h"
#include "inventory/dmInventory.h"
#include "platform/data/DataSetModel.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/runtime/Exception.h"

#include <QDateTime>
#include <QProcess>

namespace {

// The location descriptions for 1001 and 1003, as the location lookup gives them; the cases
// compare the FoundLocation and ExpectedLocation lookups with these.
const QString MainShelfA1 = QStringLiteral("MAIN STATION/EVID-1/SHELF A/BAY 1");
const QString MainShelfA3 = QStringLiteral("MAIN STATION/EVID-1/SHELF A/BAY 3");

// The helpers read tblItems and the stored tables as short text rows, so a failing expectation
// prints a whole table at once.
class InventoryModule : public InventoryServerTest {
protected:
    // The rows of tblItems: evidence number, found and expected location, status.
    QStringList Items() {
        QStringList rows;
        TVirtualTable* t = FModule->tblItems;
        for (int row = 0; row < t->RecordCount(); ++row) {
            QStringList values;
            for (const char* name : {"Evpno", "FoundLocno", "ExpectedLocno", "Status"}) {
                // Each row is read by index through FieldValueAt. A null becomes "<null>", so an
                // item with no expected location is told apart from an empty string, as in
                // "NOPE-8|1001|<null>|Unknown".
                const QVariant v = t->FieldValueAt(row, t->FieldByName(QLatin1String(name)));
                values.append(v.isNull() ? QStringLiteral("<null>") : v.toString());
            }
            // The fields are joined with '|' in the same order as the Rows column of the loading
            // cases.
            rows.append(values.join(QLatin1Char('|')));
        }
        return rows;
    }
    void Load(const QString& AKey, QStringList ALines) {
        // The cases give the handheld's lines as text, and ScansFromLines turns them into the
        // scans that LoadScannedItems takes.
        FModule->LoadScannedItems(AKey, ScansFromLines(ALines));
    }
    // Accepts the current row's found location, as Update Location does.
    void AcceptFoundLocation(const QString& AEvpno) {
        TVirtualTable* t = FModule->tblItems;
        // The row must exist and already be isWrongLocation before acceptance, so every caller
        // starts from that status. Once accepted, GetItemStatus reports isLocationUpdated, as the
        // import case checks.
        ASSERT_TRUE(t->Locate(QStringLiteral("Evpno"), AEvpno, 0));
        ASSERT_EQ(FModule->GetItemStatus(t), isWrongLocation);
        FModule->SetFoundLocationAccepted(true);
    }
    QStringList StoredItems(const QString& AKey) {
        // Archive and Custody come back as the texts False and True. The rows are sorted by
        // number, so the expected lists are in alphabetical order.
        return Rows(QStringLiteral("SELECT Evpno, FoundLocno, ExpectedLocno, Archive, Custody, "
                                   "UserID FROM EvidenceInvItems WHERE EvidenceInvKey = '%1' "
                                   "ORDER BY Evpno")
                        .arg(AKey));
    }
    QString ItemLocation(const QString& AEvpno) {
        // value(0) gives an empty string when the number has no EVP_PRP row, so a missing item
        // never equals a location number.
        return Rows(QStringLiteral("SELECT LOCNO FROM EVP_PRP WHERE EVPNO = '%1'").arg(AEvpno))
            .value(0);
    }
};

// The cases that run over both providers: the engine itself and ODBC to it over TDS.
class InventoryModuleOverProviders : public OverBothProviders<InventoryModule> {};

TEST_F(InventoryModule, ComponentsAndTheScannedItemsTable) {
    TVirtualTable* t = FModule->tblItems;
    struct TCase {
        const char* Name;
        TFieldType Type;
        int Size;
        TFieldKind Kind;
        const char* Label;
    };
    // There is one entry per field in table order, and entry i is compared with Fields(i). The
    // lookup fields are 79 long and Status is calculated, so only the fkData fields hold loaded
    // values.
    const TCase fields[] = {
        {"Evpno", ftString, 255, fkData, "Evidence Number"},
        {"FoundLocation", ftString, 79, fkLookup, "Found Location"},
        {"ExpectedLocation", ftString, 79, fkLookup, "Expected Location"},
        {"Archive", ftBoolean, 0, fkData, "Archive"},
        {"Custody", ftBoolean, 0, fkData, "Custody"},
        {"Article", ftString, 25, fkData, "Article"},
        {"Description", ftString, 50, fkData, "Description"},
        {"Serno", ftString, 20, fkData, "Serial Number"},
        {"OAN", ftString, 20, fkData, "OAN"},
        {"Modelno", ftString, 20, fkData, "Model Number"},
        {"Brand", ftString, 40, fkData, "Brand"},
        {"FoundLocno", ftLargeint, 0, fkData, "Found Location Number"},
        {"ExpectedLocno", ftLargeint, 0, fkData, "Expected Location Number"},
        {"Status", ftString, 20, fkCalculated, "Status"},
        {"LocationAccepted", ftBoolean, 0, fkData, "LocationAccepted"},
    };
    // There are fifteen fields; the last one, LocationAccepted, is the one expected to be hidden.
    ASSERT_EQ(t->FieldCount(), 15);
    EXPECT_FALSE(t->Fields(14)->Visible()) << "the status shows it";
    for (int i = 0; i < 15; ++i) {
        const TField* f = t->Fields(i);
        EXPECT_EQ(f->FieldName(), QLatin1String(fields[i].Name));
        EXPECT_EQ(f->DataType(), fields[i].Type) << fields[i].Name;
        EXPECT_EQ(f->Size(), fields[i].Size) << fields[i].Name;
        EXPECT_EQ(f->FieldKind(), fields[i].Kind) << fields[i].Name;
        EXPECT_EQ(f->DisplayLabel(), QLatin1String(fields[i].Label));
    }
    EXPECT_EQ(t->Fields(0)->DisplayWidth(), 15);
    EXPECT_TRUE(t->Active());
    EXPECT_EQ(FModule->dsItems->DataSet(), t);
    EXPECT_EQ(FModule->dsEvidenceInv->DataSet(), FModule->qryEvidenceInv);
    EXPECT_EQ(FModule->dbEvidence->ProgramName(), QStringLiteral("EVIDENCE"));
    EXPECT_EQ(FModule->dbEvidence->Options().WriteProvider(), QStringLiteral("SQLOLEDB.1"));
    EXPECT_EQ(FModule->dbEvidence->QvConfigInfo(), FModule->QvConfigInfo);
    // The location list was read when the module was made.
    EXPECT_TRUE(FModule->qryEvpLocLookup->Active());
    EXPECT_TRUE(FModule->qryEvpLocLookup->SQL().startsWith(QStringLiteral("-- ")));
    // A fresh module holds no scans, and with an empty table the status of the current item is
    // isUnknown.
    EXPECT_EQ(FModule->DistinctScannedItems(), 0);
    EXPECT_EQ(FModule->GetItemStatus(t), isUnknown);

    const QString texts[] = {"Unknown", "Match",          "Archived",
                             "Missing", "Wrong Location", "Not In Custody"};
    // texts[s] is indexed by the enum value itself, so this loop needs isUnknown to be 0 and the
    // statuses up to isNotInCustody to follow one another.
    for (int s = isUnknown; s <= isNotInCustody; ++s) {
        EXPECT_EQ(ItemStatusText(TItemStatus(s)), texts[s]);
    }
}

TEST_P(InventoryModuleOverProviders, LoadingKeepsTheLastScanOfEachNumberInReverseFileOrder) {
    struct TCase {
        const char* Name;
        QStringList Lines;
        QStringList Rows; // Evpno|FoundLocno|ExpectedLocno|Status, first row first
        int Total;
    };
    // Location lines carry the number padded to ten digits. Short forms such as LOCNO1004 and
    // LOCNO4 are read as location numbers too.
    const QString l1001 = QStringLiteral("LOCNO0000001001");
    const QString l1002 = QStringLiteral("LOCNO0000001002");
    // Worked case "reverse order": A-1 and B-2 are scanned under 1001 and D-4 under 1002. The rows
    // come out D-4, B-2, A-1, each with its expected location from the item records, so B-2,
    // expected at 1002, is Wrong Location. In the next case, a-1 at 1001 and A-1 at 1002 leave one
    // row found at 1002, while the total still counts both scans.
    const TCase cases[] = {
        {"empty list", {}, {}, 0},
        {"reverse order",
         {l1001, "A-1", "B-2", l1002, "D-4"},
         {"D-4|1002|1003|Not In Custody", "B-2|1001|1002|Wrong Location", "A-1|1001|1001|Match"},
         3},
        {"one number in two locations, letter case ignored",
         {l1001, "a-1", l1002, "A-1"},
         {"A-1|1002|1001|Wrong Location"},
         2},
        // Lines that are no scan are never loaded as one, not even into a location 0.
        {"a number above every location line, and a blank line",
         {"NOPE-9", "", l1001, "C-3", "NOPE-8"},
         {"NOPE-8|1001|<null>|Unknown", "C-3|1001|1051|Archived"},
         2},
        {"location lines in any case, and one that is not a number",
         {"locno0000001002", "B-2", "LocNoXYZ", "A-1"},
         {"B-2|1002|1002|Match"},
         1},
        {"a 16-character number is kept whole, never taken for the 15-character item",
         {"LOCNO1004", "ABCDEFGHIJKLMNOP"},
         {"ABCDEFGHIJKLMNOP|1004|<null>|Number Too Long"},
         1},
    };
    // Each case loads under its own key, and each expectation lists only that case's rows, so a
    // load replaces whatever the case before left.
    for (const TCase& c : cases) {
        const QStringList lines = c.Lines;
        FModule->LoadScannedItems(QStringLiteral("KEY-") + QLatin1String(c.Name),
                                  ScansFromLines(lines));
        EXPECT_EQ(Items(), c.Rows) << c.Name;
        EXPECT_EQ(FModule->TotalScannedItems(), c.Total) << c.Name;
        // The distinct count is the number of rows left once repeated numbers are dropped.
        EXPECT_EQ(FModule->DistinctScannedItems(), c.Rows.size()) << c.Name;
        EXPECT_EQ(FModule->InventoryKey(), QStringLiteral("KEY-") + QLatin1String(c.Name));
    }
    // Of equal numbers the later scan stays; the rows list the kept scans last first.
    FModule->LoadScannedItems(FullKey,
                              ScansFromLines({"LOCNO4", "A-1", "LOCNO5", "b-2", "a-1", "B-2"}));
    // Lines: A-1 under 4, then b-2, a-1 and B-2 under 5. The last A-1 and the last B-2 are kept,
    // and B-2, scanned last, is the first row.
    QStringList kept;
    for (const QString& row : Items()) {
        kept.append(row.section(QLatin1Char('|'), 0, 0));
    }
    // In the statement count that follows, the sum is the kept rows of each non-empty case in
    // order (3, 1, 2, 1, 1), then the 2 of this load; the empty case adds nothing.
    EXPECT_EQ(kept, QStringList({"B-2", "A-1"})) << "as the records spell them";
    // One item query per kept scan, none for the dropped ones.
    EXPECT_EQ(StatementLog().Count(QStringLiteral("FROM EVP_PRP LEFT JOIN")),
              3 + 1 + 2 + 1 + 1 + 2);

    // Clearing empties the table, sets both counts to zero and sets the key to an empty string.
    FModule->ClearScannedItems();
    EXPECT_EQ(FModule->DistinctScannedItems(), 0);
    EXPECT_EQ(FModule->TotalScannedItems(), 0);
    EXPECT_EQ(FModule->InventoryKey(), QString());
}

TEST_P(InventoryModuleOverProviders, RowsCarryTheItemMastersFactsCutToTheirFields) {
    // A-1 is scanned under 1001; the 15-character number and the unknown NOPE-9 are scanned under
    // 1003. Rows come in reverse scan order, so First is NOPE-9, the row before Last is the long
    // number, and Last is A-1.
    Load(FullKey, {"LOCNO1001", "A-1", "LOCNO1003", "ABCDEFGHIJKLMNO", "NOPE-9"});
    TVirtualTable* t = FModule->tblItems;
    const auto value = [t](const char* AName) {
        return t->FieldByName(QLatin1String(AName))->AsVariant();
    };
    t->Last();
    EXPECT_EQ(value("Evpno"), QVariant(QStringLiteral("A-1")));
    // Article is cut to its 25 characters. The long number's Description below is cut to exactly
    // 50.
    EXPECT_EQ(value("Article"), QVariant(QStringLiteral("Firearm, handgun, semi-au")));
    EXPECT_EQ(value("Description"), QVariant(QStringLiteral("Pistol")));
    EXPECT_EQ(value("Serno"), QVariant(QStringLiteral("SN1")));
    EXPECT_EQ(value("OAN"), QVariant(QStringLiteral("OAN1")));
    EXPECT_EQ(value("Modelno"), QVariant(QStringLiteral("M1")));
    EXPECT_EQ(value("Brand"), QVariant(QStringLiteral("Brand")));
    // Not archived and in custody, and found where the records have it: this is the case that
    // gives Match.
    EXPECT_EQ(value("Archive"), QVariant(false));
    EXPECT_EQ(value("Custody"), QVariant(true));
    EXPECT_EQ(value("FoundLocation"), QVariant(MainShelfA1));
    EXPECT_EQ(value("ExpectedLocation"), QVariant(MainShelfA1));
    t->Prior();
    EXPECT_EQ(value("Description").toString(),
              QStringLiteral("A description far longer than the fifty characters"));
    EXPECT_EQ(value("FoundLocation"), QVariant(MainShelfA3));
    // The first row is NOPE-9, which has no item record.
    t->First();
    // An unknown number has only its number and its location.
    for (const char* name : {"Article", "Description", "Serno", "OAN", "Modelno", "Brand",
                             "Archive", "Custody", "ExpectedLocno", "ExpectedLocation"}) {
        EXPECT_TRUE(value(name).isNull()) << name;
    }
    // The found location comes from the scan's location line, so it is filled even for a number no
    // record knows.
    EXPECT_EQ(value("FoundLocation"), QVariant(MainShelfA3));
}

TEST_F(InventoryModule, ALocationAddedAfterStartHasNoDescription) {
    // This location is inserted after the fixture made the module, so the location list the module
    // read when it was made lacks 4711.
    Exec(QStringLiteral("EVIDENCE"),
         QStringLiteral("INSERT INTO EVP_LOC (UNIQUEKEY, LOCNO, BUILDING, ROOM) VALUES ('NEW', "
                        "4711, 'NEW BUILDING', 'R1')"));
    Load(FullKey, {"LOCNO4711", "A-1"});
    // The stored found location is 4711, but its lookup has no entry, so the description stays
    // null.
    EXPECT_TRUE(FModule->tblItems->FieldByName("FoundLocation")->IsNull());
    FModule->qryEvidenceInv->Open();
    ASSERT_TRUE(FModule->qryEvidenceInv->Locate("UniqueKey", FullKey, 0));
    // The prepared lines still list 4711, with an empty description line and include flag 1, like
    // every location of the full inventory.
    EXPECT_TRUE(FModule->PreparedInventoryLines().join('\n').contains("LOCNO0000004711\n\n1"));
    // The list was read once, when the module was made.
    EXPECT_EQ(StatementLog().Count(QStringLiteral("lookup lists")), 0);
}

TEST_F(InventoryModule, InventoryInfoByKey) {
    // The value is preset to show that a key the database lacks leaves the out parameter as it
    // was.
    QString description = QStringLiteral("untouched");
    EXPECT_FALSE(FModule->GetInventoryInfo(QStringLiteral("no such key"), description));
    EXPECT_EQ(description, QStringLiteral("untouched"));
    EXPECT_TRUE(FModule->GetInventoryInfo(PartKey, description));
    EXPECT_EQ(description, QStringLiteral("Test partial inventory"));
}

TEST_F(InventoryModule, PreparedLinesFlagOnlyAPartialInventorysUnlinkedLocations) {
    const QStringList locations =
        Rows(QStringLiteral("SELECT LOCNO FROM EVP_LOC")); // the order the database gives
    FModule->qryEvidenceInv->Open();

    ASSERT_TRUE(FModule->qryEvidenceInv->Locate("UniqueKey", FullKey, 0));
    const QStringList full = FModule->PreparedInventoryLines();
    // Layout: the key, the description, then three lines per location: LOCNO with the number
    // padded to ten digits, the location's description, and an include flag. For 1001 that is
    // LOCNO0000001001, MainShelfA1, 1.
    ASSERT_EQ(full.size(), 2 + 3 * locations.size());
    EXPECT_EQ(full.mid(0, 2), QStringList({FullKey, "Test full inventory"}));
    for (qsizetype k = 0; k < locations.size(); ++k) {
        EXPECT_EQ(full[2 + 3 * k],
                  QStringLiteral("LOCNO%1").arg(locations[k].toInt(), 10, 10, QLatin1Char('0')));
        EXPECT_EQ(full[4 + 3 * k], QStringLiteral("1"));
    }
    EXPECT_TRUE(full.join('\n').contains("LOCNO0000001001\n" + MainShelfA1 + "\n1\n"));
    EXPECT_TRUE(full.join('\n').contains("LOCNO0000009001\n\n1\n")) << "no building";

    ASSERT_TRUE(FModule->qryEvidenceInv->Locate("UniqueKey", PartKey, 0));
    const QStringList partial = FModule->PreparedInventoryLines();
    // The partial inventory gets one triple per location plus one per extra link. Only the linked
    // triples carry 1; every other flag must be 0.
    ASSERT_EQ(partial.size(), full.size() + 3) << "1002 is linked twice";
    QStringList included;
    for (qsizetype i = 2; i < partial.size(); i += 3) {
        if (partial[i + 2] == QLatin1String("1")) {
            included.append(partial[i]);
        } else {
            EXPECT_EQ(partial[i + 2], QStringLiteral("0"));
        }
    }
    // The entries are sorted because only which locations are flagged is fixed here, not where
    // they appear.
    included.sort();
    EXPECT_EQ(included, QStringList({"LOCNO0000001001", "LOCNO0000001002", "LOCNO0000001002"}));

    FModule->qryEvidenceInv->Close();
    // With the inventory query closed there is no current inventory, and the call throws
    // EDatabaseError instead of returning lines.
    EXPECT_THROW(FModule->PreparedInventoryLines(), EDatabaseError);
}

TEST_F(InventoryModule, DetailQueriesFollowTheCurrentInventory) {
    TQvMSQuery* inv = FModule->qryEvidenceInv;
    TQvMSQuery* locations = FModule->qryEvidenceInvLocations;
    inv->Open();
    EXPECT_EQ(inv->RecordCount(), 4) << "two of the demo and two of ours are open";
    ASSERT_TRUE(inv->Locate("UniqueKey", PartKey, 0));
    // Moving to an inventory opens both detail queries, which follow the current row of
    // qryEvidenceInv.
    EXPECT_TRUE(locations->Active());
    EXPECT_TRUE(FModule->qryEvidenceInvItems->Active());
    int linked = 0;
    // The locations query returns every location. A row whose UniqueKey is null has no link to
    // this inventory; every linked row carries the inventory's key.
    for (locations->First(); !locations->Eof(); locations->Next()) {
        if (!locations->FieldByName("UniqueKey")->IsNull()) {
            ++linked;
            EXPECT_EQ(locations->FieldByName("EvidenceInvKey")->AsString(), PartKey);
        }
    }
    // Three links: 1001 once and 1002 twice, the same count the prepared-lines case finds.
    EXPECT_EQ(linked, 3);
    ASSERT_TRUE(locations->Locate("Locno", 1001, 0));
    EXPECT_EQ(locations->FieldByName("Description")->AsString(), MainShelfA1);
    // The full inventory has no link rows, so after moving to it every location comes back
    // unlinked.
    ASSERT_TRUE(inv->Locate("UniqueKey", FullKey, 0));
    for (locations->First(); !locations->Eof(); locations->Next()) {
        EXPECT_TRUE(locations->FieldByName("UniqueKey")->IsNull());
    }
}

TEST_P(InventoryModuleOverProviders, ImportFilesTheScansUnderTheKeyTheyWereLoadedWith) {
    // Five rows: A-1, B-2 and C-3 found at 1001, D-4 and NOPE-9 at 1002. By the records, B-2
    // belongs at 1002, C-3 at 1051 and archived, and D-4 at 1003 and out of custody; NOPE-9 is
    // unknown.
    Load(FullKey, {"LOCNO1001", "A-1", "B-2", "C-3", "LOCNO1002", "D-4", "NOPE-9"});
    AcceptFoundLocation(QStringLiteral("B-2"));
    EXPECT_EQ(FModule->GetItemStatus(FModule->tblItems), isLocationUpdated);
    EXPECT_EQ(FModule->tblItems->FieldByName("Status")->AsString(),
              QStringLiteral("Location Updated"));
    // The grid of open inventories stands on another inventory: it does not count.
    FModule->qryEvidenceInv->Open();
    ASSERT_TRUE(FModule->qryEvidenceInv->Locate("UniqueKey", PartKey, 0));

    // The start is set one second early, so a scan date written in the same second as the import
    // still counts as at or after it.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
    const TdtmInventory::TImportResult result = FModule->ImportScannedItems();
    // All five scans are new rows for this inventory. Moved counts only B-2, the one accepted
    // location.
    EXPECT_EQ(result.Rows, 5);
    EXPECT_EQ(result.Inserted, 5);
    EXPECT_EQ(result.Moved, 1);
    // The key comes from the load, not from the grid's current inventory, which stands on PartKey.
    EXPECT_EQ(result.InventoryKey, FullKey);
    // The stored row still shows where the records had it: found misplaced, then moved.
    EXPECT_EQ(StoredItems(FullKey), QStringList({
                                        "A-1|1001|1001|False|True|1001",
                                        "B-2|1001|1002|False|True|1001",
                                        "C-3|1001|1051|True|False|1001",
                                        "D-4|1002|1003|False|False|1001",
                                        "NOPE-9|1002|0|False|False|1001",
                                    }));
    // NOPE-9 has no expected location in the table, yet its stored ExpectedLocno is 0. The partial
    // inventory, current in the grid, receives no rows.
    EXPECT_TRUE(StoredItems(PartKey).isEmpty());
    EXPECT_EQ(ItemLocation("B-2"), QStringLiteral("1001")) << "moved where it was found";
    EXPECT_EQ(ItemLocation("D-4"), QStringLiteral("1003"));
    // C-3 was found away from 1051 but not accepted, so its record keeps 1051; the same holds for
    // D-4 at 1003.
    EXPECT_EQ(ItemLocation("C-3"), QStringLiteral("1051"));
    EXPECT_EQ(Scalar(QStringLiteral("EVIDENCE"),
                     QStringLiteral("SELECT COUNT(*) FROM EvidenceInvItems WHERE EvidenceInvKey "
                                    "= :K AND ScanDate >= :S"),
                     {QVariant(FullKey), QVariant(start)})
                  .toInt(),
              5);
    // After the import the table is empty, while the total still reports the five scans and the
    // key stays set.
    EXPECT_EQ(FModule->DistinctScannedItems(), 0);
    EXPECT_EQ(FModule->TotalScannedItems(), 5);
    EXPECT_EQ(FModule->InventoryKey(), FullKey);
    // No lock table remains once the import ends.
    EXPECT_TRUE(LockTables().isEmpty());

    // The same scans again update the stored rows: same keys, new scan date.
    const QStringList keys = Rows("SELECT UniqueKey, Evpno FROM EvidenceInvItems WHERE "
                                  "EvidenceInvKey = '" +
                                  FullKey + "' ORDER BY Evpno");
    // Every row is back-dated so the check further down can show that the second import rewrote
    // each one. The keys just read show it updated rows rather than inserting new ones.
    ExecNative("UPDATE EvidenceInvItems SET ScanDate = '2000-01-01 00:00:00.000'");
    // These are the same five numbers, now all found at 1003, with a-1 and b-2 in lower case. They
    // still land on the stored A-1 and B-2 rows.
    Load(FullKey, {"LOCNO1003", "a-1", "b-2", "NOPE-9", "D-4", "C-3"});
    FModule->ImportScannedItems();
    EXPECT_EQ(Rows("SELECT UniqueKey, Evpno FROM EvidenceInvItems WHERE EvidenceInvKey = '" +
                   FullKey + "' ORDER BY Evpno"),
              keys);
    // A-1 keeps its expected 1001 while its found location becomes 1003.
    EXPECT_EQ(StoredItems(FullKey)[0], QStringLiteral("A-1|1003|1001|False|True|1001"));
    EXPECT_TRUE(Rows("SELECT Evpno FROM EvidenceInvItems WHERE ScanDate < '2001-01-01'").isEmpty());
    EXPECT_EQ(ItemLocation("A-1"), QStringLiteral("1001")) << "found elsewhere, not accepted";
    // Each edit took and gave back its row's lock.
    EXPECT_EQ(StatementLog().Count(QStringLiteral("^CREATE TABLE \\[tempdb\\]")), 5);
    EXPECT_TRUE(LockTables().isEmpty());
}

TEST_P(InventoryModuleOverProviders, AFailingPostInTheMiddleLeavesBothTablesAsTheyWere) {
    // A first import stores A-1, so the next import edits that row instead of inserting it.
    Load(FullKey, {"LOCNO1001", "A-1"});
    FModule->ImportScannedItems();
    // The trigger aborts only NOPE-9's insert. It is reached after writes to both tables, so the
    // snapshot comparison shows those writes were undone.
    ExecNative("CREATE TRIGGER FailNope BEFORE INSERT ON EvidenceInvItems WHEN NEW.Evpno = "
               "'NOPE-9' BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
    // The snapshot is taken before the second load, so any leftover write from the failed import
    // shows as a difference.
    const QStringList before = Snapshot();
    // Walked in table order: B-2 (moved to 1003), A-1 (edited under its lock), NOPE-9 fails.
    Load(FullKey, {"LOCNO1001", "NOPE-9", "A-1", "LOCNO1003", "B-2"});
    AcceptFoundLocation(QStringLiteral("B-2"));
    try {
        FModule->ImportScannedItems();
        FAIL() << "the import succeeded";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("the disk is full")))
            << e.Message().toStdString();
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(FModule->DistinctScannedItems(), 3) << "the scans stay for another try";
    // The failed import leaves no open transaction and no row lock behind.
    EXPECT_FALSE(FModule->dbEvidence->InTransaction());
    EXPECT_TRUE(LockTables().isEmpty());

    ExecNative("DROP TRIGGER FailNope");
    // Without the trigger the same scans import, and B-2, found at 1003 and accepted, is moved
    // there.
    FModule->ImportScannedItems();
    EXPECT_EQ(StoredItems(FullKey).size(), 3);
    EXPECT_EQ(ItemLocation("B-2"), QStringLiteral("1003"));
}

TEST_P(InventoryModuleOverProviders, ARowLockedByAnotherProgramFailsTheImportWholly) {
    Load(FullKey, {"LOCNO1001", "A-1", "B-2", "D-4"});
    FModule->ImportScannedItems();
    // This is the stored key of B-2's row, which the helper process is asked to lock.
    const QString b2 = Rows("SELECT UniqueKey FROM EvidenceInvItems WHERE Evpno = 'B-2'").value(0);
    QProcess holder;
    // The helper program connects with the client connection string and the row key; the test
    // waits for it to print "locked" before going on.
    holder.start(QStringLiteral(LOCK_HOLDER),
                 QStringList{ClientConnectionString(QStringLiteral("EVIDENCE")), b2});
    ASSERT_TRUE(holder.waitForStarted(10000));
    QByteArray output;
    // Output may arrive in pieces. Reading goes on until the whole "locked" line has come, or
    // until no data arrives within 20 seconds.
    while (!output.contains("locked\n") && holder.waitForReadyRead(20000)) {
        output += holder.readAllStandardOutput();
    }
    ASSERT_TRUE(output.contains("locked\n")) << holder.readAllStandardError().constData();

    const QStringList before = Snapshot();
    // A-1 is moved and edited, D-4 edited, NEW-1 inserted, then B-2 is refused.
    Load(FullKey, {"LOCNO1002", "B-2", "NEW-1", "D-4", "A-1"});
    // B-2 is scanned first, so it is the last row in the table, and its lock is requested only
    // after the other three rows were written.
    AcceptFoundLocation(QStringLiteral("A-1"));
    try {
        FModule->ImportScannedItems();
        FAIL() << "the import succeeded";
    } catch (const EQvDBLockError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral(
            "The requested lock could not be granted.\r\n\r\nThe record is already being edited.")))
            << e.Message().toStdString();
        // The error names the locked row's key and the program holding it.
        EXPECT_EQ(e.UniqueKey, b2);
        EXPECT_EQ(e.ProgramName, QStringLiteral("dbframework_lock_holder"));
    }
    EXPECT_EQ(Snapshot(), before);
    // Only the helper's lock on B-2 remains; the import's own locks are gone.
    EXPECT_EQ(LockTables(), QStringList({"##LOCK-EVIDENCE.EvidenceInvItems." + b2}));
    EXPECT_EQ(FModule->DistinctScannedItems(), 4);
    // The helper ends after its input is closed, and the wait below checks that it does.
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(10000));
}

TEST_P(InventoryModuleOverProviders, QuotesBracketsAndCommentMarkersStayData) {
    // These numbers hold quotes, brackets, comment and batch markers. They are inserted through
    // bound parameters, so they reach the database unchanged.
    const QStringList odd = {"Q'1", "B]2[", "C--3", "D/*4", "E;5 GO", "F'' OR 1=1"};
    for (const QString& evpno : odd) {
        Exec(QStringLiteral("EVIDENCE"),
             QStringLiteral("INSERT INTO EVP_PRP (UNIQUEKEY, EVPNO, LOCNO, ARCHIVE, CUSTODY) "
                            "VALUES (:K, :E, 1001, 0, 1)"),
             {QVariant(QStringLiteral("P-") + evpno), QVariant(evpno)});
    }
    // The inventory key mixes a quote, brackets, comment markers and a semicolon.
    const QString key = QStringLiteral("K'1]--/*[x;");
    Exec(QStringLiteral("EVIDENCE"),
         QStringLiteral("INSERT INTO EvidenceInv (UniqueKey, Description, IsPartial) VALUES "
                        "(:K, 'Odd key', 0)"),
         {QVariant(key)});
    QString description;
    EXPECT_TRUE(FModule->GetInventoryInfo(key, description));
    EXPECT_EQ(description, QStringLiteral("Odd key"));

    Load(key, QStringList({"LOCNO1001"}) + odd);
    // Each odd number is recorded at 1001 and scanned at 1001, so every row must be Match.
    // SetRecNo counts from 1.
    for (int row = 0; row < FModule->tblItems->RecordCount(); ++row) {
        FModule->tblItems->SetRecNo(row + 1);
        EXPECT_EQ(FModule->GetItemStatus(FModule->tblItems), isMatch)
            << FModule->tblItems->FieldByName("Evpno")->AsString().toStdString();
    }
    FModule->ImportScannedItems();
    // The check writes the key as an SQL literal with its quote doubled, apart from the module's
    // own statements.
    QStringList stored =
        Rows("SELECT Evpno FROM EvidenceInvItems WHERE EvidenceInvKey = 'K''1]--/*[x;'");
    stored.sort();
    QStringList expected = odd;
    expected.sort();
    EXPECT_EQ(stored, expected);
    // No logged statement contains any of these texts, so every value went to the database as a
    // parameter, not as part of the SQL.
    for (const QString& statement : StatementLog().Statements) {
        for (const QString& text : odd + QStringList{key}) {
            EXPECT_FALSE(statement.contains(text)) << statement.toStdString();
        }
    }
}

TEST_F(InventoryModule, ImportWithoutAnInventoryKeyIsRefused) {
    // Loading accepts an empty key, but the import throws before writing anything and keeps the
    // scan loaded.
    Load(QString(), {"LOCNO1001", "A-1"});
    EXPECT_THROW(FModule->ImportScannedItems(), EDatabaseError);
    EXPECT_TRUE(Rows("SELECT * FROM EvidenceInvItems WHERE Evpno = 'A-1'").isEmpty());
    EXPECT_EQ(FModule->DistinctScannedItems(), 1);
}

// Refused before anything is written, with what to do: a number that does not fit the database
// is never cut into another item's number, and scans go only into an open inventory.
TEST_P(InventoryModuleOverProviders, ImportRefusesNumbersTooLongAndInventoriesNotOpen) {
    // Giving the partial inventory an end date makes it the closed inventory of the third case.
    FModule->dbEvidence->ExecSQL(
        QStringLiteral("UPDATE EvidenceInv SET DateEnd = '2025-06-01 17:00:00' WHERE UniqueKey = "
                       ":K"),
        {PartKey});
    struct TCase {
        const char* Name;
        QString Key;
        QStringList Lines;
        QString Message;
    };
    // In the first case A-1 alone would fit, yet the one 16-character number refuses the whole
    // import.
    const TCase cases[] = {
        {"a number longer than the column",
         FullKey,
         {"LOCNO1004", "A-1", "ABCDEFGHIJKLMNOP"},
         "1 of the scanned evidence numbers is longer than the 15 characters the database keeps, "
         "for example \"ABCDEFGHIJKLMNOP\". Nothing was imported. Delete that row (status "
         "\"Number Too Long\") or correct the label and scan again."},
        {"an unknown inventory",
         "NoSuchInventory0000000",
         {"LOCNO1001", "A-1"},
         "The handheld was prepared for an inventory the database does not know (key "
         "NoSuchInventory0000000). Nothing was imported; the scans stay on the handheld. Prepare "
         "the handheld for an open inventory and scan again."},
        {"a closed inventory",
         PartKey,
         {"LOCNO1001", "A-1"},
         "The handheld was prepared for the inventory \"Test partial inventory\" (key " + PartKey +
             "), which is closed. Nothing was imported; the scans stay on the handheld. Prepare "
             "the handheld for an open inventory and scan again."},
    };
    // One snapshot serves all cases, since none of them may write anything.
    const QStringList before = Snapshot();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Load(c.Key, c.Lines);
        try {
            FModule->ImportScannedItems();
            ADD_FAILURE() << "imported";
        } catch (const EUserError& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        EXPECT_EQ(Snapshot(), before);
        // Each case has one location line and distinct numbers, so every other line stays loaded
        // as a scan.
        EXPECT_EQ(FModule->DistinctScannedItems(), c.Lines.size() - 1);
    }
}

TEST_F(InventoryModule, ProgressOfLoadAndImport) {
    // There are 1000 distinct numbers, N-0 to N-999, at 1001, then the first ten again. Progress
    // totals stay at 1000.
    QStringList lines = {"LOCNO1001"};
    for (int i = 0; i < 1000; ++i) {
        lines.append(QStringLiteral("N-%1").arg(i));
    }
    lines.append(lines.mid(1, 10)); // duplicates count in the total, not in the progress
    for (const char* phase : {"load", "import"}) {
        QList<QPair<int, int>> calls;
        // Each report is recorded. For 1000 items there must be 50 to 202 calls, starting at (0,
        // 1000), ending at (1000, 1000), with the done count strictly rising.
        FModule->OnProgress = [&calls](int ADone, int ATotal) { calls.append({ADone, ATotal}); };
        if (QLatin1String(phase) == QLatin1String("load")) {
            Load(FullKey, lines);
        } else {
            // The import runs over the 1000 rows just loaded.
            FModule->ImportScannedItems();
        }
        ASSERT_GE(calls.size(), 50) << phase;
        EXPECT_LE(calls.size(), 202) << phase;
        EXPECT_EQ(calls.first(), qMakePair(0, 1000)) << phase;
        EXPECT_EQ(calls.last(), qMakePair(1000, 1000)) << phase;
        for (qsizetype i = 1; i < calls.size(); ++i) {
            EXPECT_GT(calls[i].first, calls[i - 1].first) << phase;
        }
    }
    // With OnProgress cleared a load still runs, so no handler is needed.
    FModule->OnProgress = {};
    Load(FullKey, {"LOCNO1001", "A-1"});
    EXPECT_EQ(FModule->DistinctScannedItems(), 1);
}

TEST_F(InventoryModule, AGridReadsTheLoadAndTheImportOnceEach) {
    // The grid model over tblItems shows Status, Evpno and FoundLocation.
    TDataSetModel grid(FModule->tblItems,
                       {{"Status", "", 100}, {"Evpno", "", 0}, {"FoundLocation", "", 200}});
    // A grid told of every row of a full room spends more than the load itself.
    int rowsTold = 0;
    int resets = 0;
    QObject::connect(&grid, &QAbstractItemModel::rowsInserted, [&] { ++rowsTold; });
    QObject::connect(&grid, &QAbstractItemModel::rowsRemoved, [&] { ++rowsTold; });
    QObject::connect(&grid, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // The grid must learn of the three loaded rows through one model reset, with no per-row
    // signals.
    Load(FullKey, {"LOCNO1001", "A-1", "B-2", "LOCNO1002", "D-4"});
    EXPECT_EQ(rowsTold, 0);
    EXPECT_EQ(resets, 1);
    ASSERT_EQ(grid.rowCount(), 3);
    // Row 0 is D-4, scanned last, whose status is Not In Custody; row 2 is A-1, found at 1001.
    EXPECT_EQ(grid.data(grid.index(0, 0)), QVariant(QStringLiteral("Not In Custody")));
    EXPECT_EQ(grid.data(grid.index(2, 1)), QVariant(QStringLiteral("A-1")));
    EXPECT_EQ(grid.data(grid.index(2, 2)), QVariant(MainShelfA1));
    // The import empties tblItems, which again reaches the grid as one reset.
    FModule->ImportScannedItems();
    EXPECT_EQ(rowsTold, 0);
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(grid.rowCount(), 0);
}

} // namespace

// An import sends the item master's moves many to a request: every one of them lands, full
// requests and the rest alike, and with them the one location the custodian accepted.
TEST_P(InventoryModuleOverProviders, EveryMoveOfALargeImportReachesTheItemMaster) {
    const int items = 450; // two full requests and a part of one
    QStringList lines = {QStringLiteral("LOCNO1001")};
    for (int i = 0; i < items; ++i) {
        // The number is padded to three digits, so i = 7 gives M-007 and the last item is M-449.
        const QString evpno = QStringLiteral("M-%1").arg(i, 3, 10, QLatin1Char('0'));
        // Only M-449 is recorded at 1002. All items are scanned at 1001, so M-449 alone is Wrong
        // Location and is the one accepted.
        Exec(QStringLiteral("EVIDENCE"),
             QStringLiteral("INSERT INTO EVP_PRP (UNIQUEKEY, EVPNO, LOCNO, ARCHIVE, CUSTODY) "
                            "VALUES (:K, :E, :L, 0, 1)"),
             {QVariant(QStringLiteral("PM-") + evpno), QVariant(evpno),
              QVariant(i == items - 1 ? 1002 : 1001)});
        lines.append(evpno);
    }
    Load(FullKey, lines);
    AcceptFoundLocation(QStringLiteral("M-449"));
    // Meanwhile someone moves them all: what was found where the records had it goes back there.
    ExecNative(QStringLiteral("UPDATE EVP_PRP SET LOCNO = 1051 WHERE EVPNO LIKE 'M-%'"));

    // Moved counts only the accepted item, although the import puts every record back to 1001.
    const TdtmInventory::TImportResult result = FModule->ImportScannedItems();
    EXPECT_EQ(result.Rows, items);
    EXPECT_EQ(result.Moved, 1);
    // All 450 records end at 1001: 449 found where the records had them, and M-449 where it was
    // found.
    EXPECT_EQ(Rows(QStringLiteral("SELECT LOCNO, COUNT(*) FROM EVP_PRP WHERE EVPNO LIKE 'M-%' "
                                  "GROUP BY LOCNO")),
              QStringList({QStringLiteral("1001|%1").arg(items)}));
}

// Every TEST_P of InventoryModuleOverProviders runs once for each provider that BothProviders
// returns.
INSTANTIATE_TEST_SUITE_P(Providers, InventoryModuleOverProviders, BothProviders());
