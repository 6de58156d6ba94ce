// Reconciliation of an inventory on the small agency server: the items not found in the
// locations an inventory covers, and the counts of the scanned items.
#include "inventory/Reconciliation.h"

#include "inventory/InventoryTestSupport.h"
#include "inventory/LocationProgress.h"
#include "platform/runtime/Exception.h"

namespace {

const QString Quoted = QStringLiteral("Q'1,\"x\"");

class ReconciliationTest : public InventoryServerTest {
protected:
    void SetUp() override {
        InventoryServerTest::SetUp();
        // Beside the shared items: one found by a scan in other letters and with a trailing
        // blank, one with quotes and a comma in its number, one in a location the partial
        // inventory does not cover.
        const auto item = [this](const QString& AEvpno, int ALocno) {
            Exec(QStringLiteral("EVIDENCE"),
                 QStringLiteral("INSERT INTO EVP_PRP (UNIQUEKEY, EVPNO, DESCRIPT, LOCNO, "
                                "ARCHIVE, CUSTODY, FK_PropertyType) VALUES (:K, :E, 'Extra', :L, "
                                "0, 1, 'PT1')"),
                 {QVariant(QStringLiteral("X-") + AEvpno), QVariant(AEvpno), QVariant(ALocno)});
        };
        item(QStringLiteral("E-5"), 1002);
        item(Quoted, 1001);
        item(QStringLiteral("F-6"), 1003);
        FReconciliation = std::make_unique<TReconciliation>(nullptr, FModule->dbEvidence,
                                                            FModule->qryEvpLocLookup);
    }
    void TearDown() override {
        FReconciliation.reset();
        InventoryServerTest::TearDown();
    }

    // Evidence number, expected location and its description, status of each missing item.
    QStringList Missing() {
        QStringList rows;
        const TReportTable table = FReconciliation->MissingTable();
        for (int row = 0; row < table.RowCount(); ++row) {
            rows.append(QStringList{table.Text(row, rcEvpno), table.Text(row, rcExpectedLocno),
                                    table.Text(row, rcExpectedLocation), table.Text(row, rcStatus)}
                            .join(QLatin1Char('|')));
        }
        return rows;
    }
    QStringList Numbers() {
        QStringList numbers;
        for (const QString& row : Missing()) {
            numbers.append(row.section(QLatin1Char('|'), 0, 0));
        }
        return numbers;
    }

    std::unique_ptr<TReconciliation> FReconciliation;
};

// The cases that run over both providers: the engine itself and ODBC to it over TDS.
class Reconciliation : public OverBothProviders<ReconciliationTest> {};

TEST_P(Reconciliation, MissingItemsAreTheUnscannedOnesInCustodyInCoveredLocations) {
    struct TCase {
        const char* Name;
        QString Key;
        QStringList Scans;
        QStringList Missing;
    };
    const TCase cases[] = {
        // Archived C-3 and the released D-4 are never missing; scans compare without regard
        // to letter case or trailing blanks, and an unknown scan changes nothing.
        {"full",
         FullKey,
         {"a-1", "e-5 ", "q'1,\"X\"", "NOPE-9"},
         {"B-2", "F-6", "ABCDEFGHIJKLMNO"}},
        {"full, nothing scanned",
         FullKey,
         {},
         {"A-1", Quoted, "B-2", "E-5", "F-6", "ABCDEFGHIJKLMNO"}},
        // 1001 and 1002 are linked, 1002 twice: each item still comes once.
        {"partial", PartKey, {"a-1", "e-5 ", "q'1,\"X\""}, {"B-2"}},
        {"partial, nothing scanned", PartKey, {}, {"A-1", Quoted, "B-2", "E-5"}},
        {"partial, everything scanned", PartKey, {"A-1", Quoted, "B-2", "E-5", "A-1"}, {}},
        {"no such inventory", QStringLiteral("NoSuchInventoryKey0000"), {}, {}},
    };
    // Every covered location counts, scanned or not.
    FReconciliation->SetMissingScope(msWholeInventory);
    for (const TCase& c : cases) {
        FReconciliation->FindMissingItems(c.Key, c.Scans);
        EXPECT_EQ(Numbers(), c.Missing) << c.Name;
    }
    FReconciliation->FindMissingItems(PartKey, {});
    EXPECT_EQ(Missing().value(0),
              QStringLiteral("A-1|1001|MAIN STATION/EVID-1/SHELF A/BAY 1|Missing"));
    // The scans' table is gone again, and only tables of its own connection were touched.
    EXPECT_THROW(FModule->dbEvidence->ExecSQL(QStringLiteral("select Evpno from #ScannedEvpno")),
                 EDatabaseError);
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from EvidenceInvItems")), QStringList{"0"});
}

TEST_F(ReconciliationTest, ScansOfTheModuleAreSummedUpAsTheGridShowsThem) {
    QStringList lines = {"LOCNO0000001001", "a-1", "C-3", "D-4", "NOPE-9",
                         "LOCNO0000001003", "B-2", "b-2"};
    FModule->LoadScannedItems(FullKey, ScansFromLines(lines));
    // The user drops the row of D-4: it counts as not scanned.
    ASSERT_TRUE(FModule->tblItems->Locate(QStringLiteral("Evpno"), QStringLiteral("D-4"), 0));
    FModule->tblItems->Delete();
    FModule->tblItems->First();
    FModule->tblItems->Next();
    const int current = FModule->tblItems->RecNo();

    FReconciliation->FindMissingScannedItems(FModule.get());
    const TReconciliationSummary s = FReconciliation->Summarize(
        FModule->tblItems, QStringLiteral("Custody"), FModule->TotalScannedItems());
    EXPECT_EQ(s.TotalScanned, 6);
    EXPECT_EQ(s.DistinctScanned, 4);
    EXPECT_EQ(s.Match, 1);         // a-1
    EXPECT_EQ(s.WrongLocation, 1); // b-2, found in 1003
    EXPECT_EQ(s.Archived, 1);      // C-3
    EXPECT_EQ(s.NotInCustody, 0);  // D-4 was dropped
    EXPECT_EQ(s.Unknown, 1);       // NOPE-9
    // Only the scanned locations 1001 and 1003 count items as missing.
    EXPECT_EQ(Numbers(), (QStringList{Quoted, "F-6"}));
    EXPECT_EQ(s.Missing, 2);
    EXPECT_EQ(FModule->tblItems->RecNo(), current);
}

TEST_P(Reconciliation, StoredItemsOfAnImportGiveTheSameReconciliation) {
    QStringList lines = {"LOCNO0000001001", "a-1", "C-3", "NOPE-9", "LOCNO0000001003", "b-2"};
    FModule->LoadScannedItems(PartKey, ScansFromLines(lines));
    FReconciliation->FindMissingScannedItems(FModule.get());
    const QStringList beforeImport = Missing();
    const TReconciliationSummary scanned =
        FReconciliation->Summarize(FModule->tblItems, QStringLiteral("Custody"), 4);
    FModule->ImportScannedItems();

    FReconciliation->FindMissingStoredItems(PartKey);
    EXPECT_EQ(Missing(), beforeImport);
    // Of the covered 1001 and 1002 only 1001 was scanned.
    EXPECT_EQ(Numbers(), (QStringList{Quoted}));
    FReconciliation->OpenStoredItems(PartKey);
    const TReconciliationSummary stored =
        FReconciliation->Summarize(FReconciliation->qryStoredItems, QStringLiteral("ItemKey"), 4);
    for (const auto& [name, a, b] :
         {std::tuple{"distinct", scanned.DistinctScanned, stored.DistinctScanned},
          {"match", scanned.Match, stored.Match},
          {"wrong location", scanned.WrongLocation, stored.WrongLocation},
          {"archived", scanned.Archived, stored.Archived},
          {"not in custody", scanned.NotInCustody, stored.NotInCustody},
          {"unknown", scanned.Unknown, stored.Unknown},
          {"missing", scanned.Missing, stored.Missing}}) {
        EXPECT_EQ(a, b) << name;
    }
    EXPECT_EQ(stored.WrongLocation, 1);
    EXPECT_EQ(stored.Unknown, 1);

    const TReportTable table = FReconciliation->StoredItemsTable();
    QStringList rows;
    for (int row = 0; row < table.RowCount(); ++row) {
        rows.append(QStringList{table.Text(row, rcEvpno), table.Text(row, rcStatus),
                                table.Text(row, rcFoundLocation), table.Text(row, rcCustody),
                                table.Text(row, rcUserID)}
                        .join(QLatin1Char('|')));
    }
    EXPECT_EQ(rows, (QStringList{"A-1|Match|MAIN STATION/EVID-1/SHELF A/BAY 1|Yes|1001",
                                 "B-2|Wrong Location|MAIN STATION/EVID-1/SHELF A/BAY 3|Yes|1001",
                                 "C-3|Archived|MAIN STATION/EVID-1/SHELF A/BAY 1|No|1001",
                                 "NOPE-9|Unknown|MAIN STATION/EVID-1/SHELF A/BAY 1|No|1001"}));
    EXPECT_TRUE(QDateTime::fromString(table.Text(0, rcScanDate), Qt::ISODate).isValid());

    FReconciliation->SetMissingScope(msWholeInventory);
    FReconciliation->FindMissingStoredItems(PartKey);
    EXPECT_EQ(Numbers(), (QStringList{Quoted, "E-5"}));
}

TEST_P(Reconciliation, MissingItemsOfTheScannedLocationsOrOfTheWholeInventory) {
    struct TCase {
        const char* Name;
        QString Key;
        TMissingScope Scope;
        QStringList Missing;
    };
    // a-1 and NOPE-9 in 1001, e-5 (at home in 1002) in 1003.
    const QStringList numbers = {"a-1", "NOPE-9", "e-5"};
    const QList<qint64> locations = {1001, 1001, 1003};
    const TCase cases[] = {
        {"full, scanned locations", FullKey, msScannedLocations, {Quoted, "F-6"}},
        {"full, whole", FullKey, msWholeInventory, {Quoted, "B-2", "F-6", "ABCDEFGHIJKLMNO"}},
        // 1003 is not covered by the partial inventory.
        {"partial, scanned locations", PartKey, msScannedLocations, {Quoted}},
        {"partial, whole", PartKey, msWholeInventory, {Quoted, "B-2"}},
    };
    for (const TCase& c : cases) {
        FReconciliation->SetMissingScope(c.Scope);
        FReconciliation->FindMissingItems(c.Key, numbers, locations);
        EXPECT_EQ(Numbers(), c.Missing) << c.Name;
    }
}

TEST_P(Reconciliation, ProgressByLocationCountsWhatTheMissingItemsList) {
    TLocationProgress progress(nullptr, FModule->dbEvidence, FModule->qryEvpLocLookup);
    // a-1, e-5 (at home in 1002) and the unknown NOPE-9 in 1001; B-2 (at home in 1002) and the
    // archived C-3 in 1003.
    QStringList lines = {"LOCNO0000001001", "a-1", "e-5", "NOPE-9",
                         "LOCNO0000001003", "B-2", "C-3"};
    FModule->LoadScannedItems(FullKey, ScansFromLines(lines));
    const auto rows = [&progress] {
        QStringList rows;
        TVirtualTable* t = progress.tblLocations;
        for (int row = 0; row < t->RecordCount(); ++row) {
            QStringList values;
            for (const char* name : {"Locno", "Expected", "Scanned", "FoundElsewhere", "Missing"}) {
                const QVariant v = t->FieldValueAt(row, t->FieldByName(QLatin1String(name)));
                values.append(v.isNull() ? QStringLiteral("-") : v.toString());
            }
            if (values.mid(1) != QStringList{"0", "0", "0", "-"} &&
                values.mid(1) != QStringList{"0", "0", "0", "0"}) {
                rows.append(values.join(QLatin1Char('|')));
            }
        }
        return rows;
    };
    const int locations = Rows(QStringLiteral("select count(*) from EVP_LOC")).value(0).toInt();
    struct TCase {
        const char* Name;
        QString Key;
        TMissingScope Scope;
        QStringList Rows; // locations with something to count: number, expected, scanned,
                          // found elsewhere, missing ("-": not counted)
        TInventoryProgress Totals;
    };
    const TCase cases[] = {
        {"full, scanned locations",
         FullKey,
         msScannedLocations,
         {"1001|2|3|0|1", "1002|2|0|2|-", "1003|1|2|0|1", "1004|1|0|0|-"},
         {locations, 2, 6, 3, 2, msScannedLocations}},
        {"full, whole",
         FullKey,
         msWholeInventory,
         {"1001|2|3|0|1", "1002|2|0|2|0", "1003|1|2|0|1", "1004|1|0|0|1"},
         {locations, 2, 6, 3, 3, msWholeInventory}},
        // Only 1001 and 1002 are covered (1002 linked twice, counted once).
        {"partial, scanned locations",
         PartKey,
         msScannedLocations,
         {"1001|2|3|0|1", "1002|2|0|2|-"},
         {2, 1, 4, 3, 1, msScannedLocations}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        progress.SetMissingScope(c.Scope);
        QStringList numbers;
        QList<qint64> found;
        ScannedNumbers(FModule.get(), numbers, found);
        progress.Count(c.Key, numbers, found);
        EXPECT_EQ(rows(), c.Rows);
        const TInventoryProgress& t = progress.Totals();
        EXPECT_EQ(t.Locations, c.Totals.Locations);
        EXPECT_EQ(t.LocationsScanned, c.Totals.LocationsScanned);
        EXPECT_EQ(t.ItemsExpected, c.Totals.ItemsExpected);
        EXPECT_EQ(t.ItemsFound, c.Totals.ItemsFound);
        EXPECT_EQ(t.Missing, c.Totals.Missing);
        // The same missing items as the list of them.
        FReconciliation->SetMissingScope(c.Scope);
        FReconciliation->FindMissingItems(c.Key, numbers, found);
        EXPECT_EQ(FReconciliation->qryMissingItems->RecordCount(), t.Missing);
    }
    EXPECT_EQ(InventoryProgressText(progress.Totals()),
              QStringLiteral("Locations scanned 1 of 2; items found 3 of 4 (75%); missing 1 in "
                             "the scanned locations"));
    // The scans' table is gone again, and the module's own count is the same.
    EXPECT_THROW(FModule->dbEvidence->ExecSQL(QStringLiteral("select Evpno from #ScannedEvpno")),
                 EDatabaseError);
    progress.CountScannedItems(FModule.get());
    EXPECT_EQ(progress.Totals().ItemsFound, 3);
    progress.Clear();
    EXPECT_FALSE(progress.Counted());
    EXPECT_EQ(progress.tblLocations->RecordCount(), 0);
}

TEST_F(ReconciliationTest, UsersAreNamedByLoginName) {
    EXPECT_EQ(
        FReconciliation->UserNameByPerNo(QStringLiteral("1001")),
        Rows(QStringLiteral("select UserName from EmpMast..Users where PerNo = '1001'")).value(0));
    EXPECT_FALSE(FReconciliation->UserNameByPerNo(QStringLiteral("1001")).isEmpty());
    EXPECT_EQ(FReconciliation->UserNameByPerNo(QStringLiteral("nobody")), QStringLiteral("nobody"));
}

TEST_P(Reconciliation, InventoryFactsAndAgency) {
    const TInventoryFacts facts = FReconciliation->InventoryFacts(PartKey);
    EXPECT_EQ(facts.Description, QStringLiteral("Test partial inventory"));
    EXPECT_TRUE(facts.IsPartial);
    EXPECT_FALSE(FReconciliation->AgencyName().isEmpty());
    EXPECT_THROW(FReconciliation->InventoryFacts(QStringLiteral("x' or '1'='1")), EDatabaseError);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Providers, Reconciliation, BothProviders());
