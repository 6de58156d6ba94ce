// Reconciliation of a full property room, against raw sqlite3 on the same files in the same
// run: a demo agency with an item master of 250,000 (VARROWBY_BENCH_ITEMS), every item but one
// in ten scanned, for a full inventory.
//
//   BM_MissingItems        FindMissingItems: the scanned numbers loaded into the connection's
//                          temporary table in batches, the one statement, its rows read
//   BM_MissingItemsStored  FindMissingStoredItems: the same against the stored items
//   BM_MissingRaw          the same temporary table filled through one prepared insert and the
//                          same statement, its rows stepped through, in sqlite3
//   BM_MissingStoredRaw    the stored side's statement, its rows stepped through, in sqlite3
//   BM_LocationProgress    TLocationProgress::Count: the scanned numbers with their locations
//                          loaded into the temporary table, the covered locations, the
//                          grouped counts per location, the table of locations filled
//   BM_LocationProgressRaw the same temporary table filled through one prepared insert and
//                          the same three statements stepped through, in sqlite3
//   BM_StoredItems         OpenStoredItems and Summarize over every stored item
//   BM_Csv                 the CSV of the stored and the missing items
//   BM_Pdf                 the PDF of the stored and the missing items
#include "../BenchSupport.h"
#include "../RawServer.h"
#include "BenchAgency.h"
#include "agencydb/AgencyServer.h"
#include "agencydb/DemoData.h"
#include "inventory/LocationProgress.h"
#include "inventory/Reconciliation.h"
#include "inventory/ReconciliationReport.h"
#include "platform/data/Connection.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/SqlFunctions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <sqlite3.h>

namespace {

// The one inventory used by every benchmark. Prepare inserts it, and its scanned items are stored
// under it.
const QString InventoryKey = QStringLiteral("0BenchReconciliation01");

QString GFolder;
// The numbers of every item Prepare stored as scanned, in the order EVP_PRP returned them.
QStringList GScans;
// Kept parallel to GScans by index, since Prepare appends to both for each stored row. Each value
// is the item's own LOCNO, so every scan counts as found where it was expected.
QList<qint64> GScanLocnos; // where each of GScans was found
// Created only after Prepare has committed and closed its raw sqlite3 writes, so this connection
// sees the finished data.
std::unique_ptr<TMSConnection> GConnection;
std::unique_ptr<TReconciliation> GReconciliation;

int Items() {
    const int n = qEnvironmentVariableIntValue("VARROWBY_BENCH_ITEMS");
    return n > 0 ? n : 250000;
}

// Any failure prints the statement with sqlite's message and ends the process, so a benchmark
// never goes on against a half-built table.
void Exec(sqlite3* ADb, const char* ASql) {
    char* error = nullptr;
    if (sqlite3_exec(ADb, ASql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", ASql, error);
        sqlite3_free(error);
        std::exit(1);
    }
}

void BM_MissingItems(benchmark::State& AState) {
    // Every location was scanned: the scanned locations are the whole inventory.
    GReconciliation->SetMissingScope(msWholeInventory);
    for (auto _ : AState) {
        GReconciliation->FindMissingItems(InventoryKey, GScans);
    }
    // With Iterations(1) the loop runs once, and the count is read from the query that run left
    // open.
    AState.counters["missing"] = GReconciliation->qryMissingItems->RecordCount();
}
BENCHMARK(BM_MissingItems)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MissingItemsStored(benchmark::State& AState) {
    GReconciliation->SetMissingScope(msWholeInventory);
    for (auto _ : AState) {
        GReconciliation->FindMissingStoredItems(InventoryKey);
    }
    AState.counters["missing"] = GReconciliation->qryMissingItems->RecordCount();
}
BENCHMARK(BM_MissingItemsStored)->Unit(benchmark::kMillisecond)->Iterations(1);

// The scanned numbers in the connection's temporary table through one prepared insert, in one
// transaction.
void LoadRawScans(sqlite3* ADb) {
    // PRIMARY KEY on Evpno with the TSQL_CI collation gives the raw side the same case-insensitive
    // lookup the NOT EXISTS probe uses.
    Exec(ADb, "CREATE TEMP TABLE Scanned (Evpno TEXT COLLATE TSQL_CI NOT NULL PRIMARY KEY)");
    // All inserts share one transaction, so sqlite commits once rather than once per row.
    Exec(ADb, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(ADb, "INSERT INTO temp.Scanned (Evpno) VALUES (?1)", -1, &insert, nullptr);
    for (const QString& scan : GScans) {
        const QByteArray text = scan.toUtf8();
        // SQLITE_TRANSIENT makes sqlite copy the bytes, because text is destroyed at the end of
        // each pass.
        sqlite3_bind_text(insert, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // The reset readies the statement for the next row. The binding is simply replaced on the
        // next pass.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(ADb, "COMMIT");
}

// Mirrors FindMissingItems (AStored false) or FindMissingStoredItems (AStored true) with
// hand-written sqlite3 calls, as the baseline for the ratio.
void MissingRaw(benchmark::State& AState, bool AStored) {
    sqlite3* db = OpenRawEvidence(GFolder);
    const QByteArray key = InventoryKey.toUtf8();
    int missing = 0;
    // The stored side reads the scans from the stored items, as FindMissingStoredItems does: no
    // numbers to load.
    const char* const scanned = AStored ? "SELECT 1 FROM main.EvidenceInvItems S WHERE "
                                          "S.EvidenceInvKey = ?1 AND S.Evpno = P.EVPNO"
                                        : "SELECT 1 FROM temp.Scanned S WHERE S.Evpno = P.EVPNO";
    // When the table is needed, it is created, filled and dropped inside the loop, so the raw time
    // includes loading the scans just as the measured side does.
    for (auto _ : AState) {
        if (!AStored) {
            LoadRawScans(db);
        }
        sqlite3_stmt* query = nullptr;
        // The expected items are those in custody and not archived, in a covered location. Every
        // location is covered when the inventory is not partial (IsPartial 0 or NULL); otherwise
        // only those listed in EvidenceInvLocations are. Prepare inserts IsPartial 0, so every
        // location is covered here.
        const QByteArray sql =
            QByteArray(
                "SELECT P.EVPNO, Cfg.Description, P.DESCRIPT, P.SERNO, P.LOCNO FROM main.EVP_PRP P "
                "LEFT JOIN Cfg.CfgPropertyType Cfg ON Cfg.UniqueKey = P.FK_PropertyType "
                "WHERE P.CUSTODY = 1 AND (P.ARCHIVE = 0 OR P.ARCHIVE IS NULL) "
                "AND P.LOCNO IN (SELECT L.LOCNO FROM main.EVP_LOC L JOIN main.EvidenceInv I ON "
                "I.UniqueKey = ?1 WHERE I.IsPartial = 0 OR I.IsPartial IS NULL OR L.LOCNO IN "
                "(SELECT IL.LOCNO FROM main.EvidenceInvLocations IL WHERE IL.EvidenceInvKey = "
                "?1)) AND NOT EXISTS (") +
            scanned + ") ORDER BY P.LOCNO, P.EVPNO";
        sqlite3_prepare_v2(db, sql.constData(), -1, &query, nullptr);
        // ?1 appears in the covered-locations subquery and, on the stored side, in the scanned
        // subquery too. One bind fills every use, since numbered parameters share a slot.
        sqlite3_bind_text(query, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        missing = 0;
        while (sqlite3_step(query) == SQLITE_ROW) {
            // Five columns, matching the SELECT list. DoNotOptimize keeps each text read from
            // being dropped, so the raw side pays for fetching its rows as the measured side does.
            for (int c = 0; c < 5; ++c) {
                benchmark::DoNotOptimize(sqlite3_column_text(query, c));
            }
            ++missing;
        }
        sqlite3_finalize(query);
        if (!AStored) {
            Exec(db, "DROP TABLE temp.Scanned");
        }
    }
    // Only the last iteration's count survives the loop, and it should match BM_MissingItems'
    // missing counter.
    sqlite3_close_v2(db);
    AState.counters["missing"] = missing;
}

void BM_MissingRaw(benchmark::State& AState) {
    MissingRaw(AState, false);
}
BENCHMARK(BM_MissingRaw)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MissingStoredRaw(benchmark::State& AState) {
    MissingRaw(AState, true);
}
BENCHMARK(BM_MissingStoredRaw)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LocationProgress(benchmark::State& AState) {
    // Built once outside the loop. Only Count is timed.
    TLocationProgress progress(nullptr, GConnection.get(), nullptr);
    for (auto _ : AState) {
        progress.Count(InventoryKey, GScans, GScanLocnos);
    }
    AState.counters["locations"] = progress.Totals().Locations;
    AState.counters["expected"] = progress.Totals().ItemsExpected;
    AState.counters["missing"] = progress.Totals().Missing;
}
BENCHMARK(BM_LocationProgress)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LocationProgressRaw(benchmark::State& AState) {
    sqlite3* db = OpenRawEvidence(GFolder);
    const QByteArray key = InventoryKey.toUtf8();
    const char* covered =
        "SELECT L.LOCNO FROM main.EVP_LOC L JOIN main.EvidenceInv I ON I.UniqueKey = ?1 WHERE "
        "I.IsPartial = 0 OR I.IsPartial IS NULL OR L.LOCNO IN (SELECT IL.LOCNO FROM "
        "main.EvidenceInvLocations IL WHERE IL.EvidenceInvKey = ?1)";
    // Three queries in order: the covered locations; per location, the expected items, how many
    // were scanned, and how many were scanned while placed elsewhere; then the scans per found
    // location. Since GScanLocnos holds each item's own LOCNO, the third figure of the second
    // query comes out 0 for every location here.
    const QByteArray statements[] = {
        QByteArray(covered) + " ORDER BY L.LOCNO",
        QByteArray("SELECT P.LOCNO, count(*), sum(CASE WHEN S.Evpno IS NULL THEN 0 ELSE 1 END), "
                   "sum(CASE WHEN S.Evpno IS NOT NULL AND (S.Locno IS NULL OR S.Locno <> "
                   "P.LOCNO) THEN 1 ELSE 0 END) FROM main.EVP_PRP P LEFT JOIN temp.Scanned S "
                   "ON S.Evpno = P.EVPNO WHERE P.CUSTODY = 1 AND (P.ARCHIVE = 0 OR P.ARCHIVE "
                   "IS NULL) AND P.LOCNO IN (") +
            covered + ") GROUP BY P.LOCNO",
        QByteArray("SELECT S.Locno, count(*) FROM temp.Scanned S GROUP BY S.Locno"),
    };
    int rows = 0;
    // The temporary table now also carries Locno and is rebuilt each iteration, as Count loads
    // both the numbers and their locations.
    for (auto _ : AState) {
        Exec(db, "CREATE TEMP TABLE Scanned (Evpno TEXT COLLATE TSQL_CI NOT NULL PRIMARY KEY, "
                 "Locno INTEGER)");
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO temp.Scanned (Evpno, Locno) VALUES (?1, ?2)", -1,
                           &insert, nullptr);
        for (qsizetype i = 0; i < GScans.size(); ++i) {
            const QByteArray text = GScans[i].toUtf8();
            sqlite3_bind_text(insert, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, GScanLocnos[i]);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");
        // Sums the rows of all three queries in the last iteration. It is a check of work done,
        // not a count of locations.
        rows = 0;
        for (const QByteArray& sql : statements) {
            sqlite3_stmt* query = nullptr;
            sqlite3_prepare_v2(db, sql.constData(), -1, &query, nullptr);
            sqlite3_bind_text(query, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(query) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_int64(query, 0));
                ++rows;
            }
            sqlite3_finalize(query);
        }
        // Dropped so the next iteration's CREATE TEMP TABLE does not fail and end the process
        // through Exec.
        Exec(db, "DROP TABLE temp.Scanned");
    }
    sqlite3_close_v2(db);
    AState.counters["rows"] = rows;
}
BENCHMARK(BM_LocationProgressRaw)->Unit(benchmark::kMillisecond)->Iterations(1);

// Assembled outside the timed loops of BM_Csv and BM_Pdf, so only the writing of the file is
// measured.
TReconciliationReport Report() {
    TReconciliationReport report;
    report.Agency = GReconciliation->AgencyName();
    report.Inventory = GReconciliation->InventoryFacts(InventoryKey);
    report.ScanDate = QDateTime::currentDateTime();
    // Matches the UserID Prepare stored on every scanned item.
    report.UserName = QStringLiteral("1001");
    // The third argument is the number of scans, for instance 225,000 with the default item master
    // of 250,000.
    report.Summary = GReconciliation->Summarize(GReconciliation->qryStoredItems,
                                                QStringLiteral("ItemKey"), int(GScans.size()));
    report.Tables = {GReconciliation->StoredItemsTable(), GReconciliation->MissingTable()};
    return report;
}

void BM_StoredItems(benchmark::State& AState) {
    for (auto _ : AState) {
        // Each iteration reopens the stored items, then summarizes them. DoNotOptimize keeps the
        // summary from being discarded.
        GReconciliation->OpenStoredItems(InventoryKey);
        benchmark::DoNotOptimize(GReconciliation->Summarize(
            GReconciliation->qryStoredItems, QStringLiteral("ItemKey"), int(GScans.size())));
    }
    AState.counters["stored"] = GReconciliation->qryStoredItems->RecordCount();
}
BENCHMARK(BM_StoredItems)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Csv(benchmark::State& AState) {
    const TReconciliationReport report = Report();
    const QString file = QDir(GFolder).filePath(QStringLiteral("report.csv"));
    for (auto _ : AState) {
        WriteReconciliationCsv(report, file);
    }
    // Size of the last file written, in units of 10^6 bytes.
    AState.counters["MB"] = double(QFileInfo(file).size()) / 1e6;
}
BENCHMARK(BM_Csv)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Pdf(benchmark::State& AState) {
    const TReconciliationReport report = Report();
    const QString file = QDir(GFolder).filePath(QStringLiteral("report.pdf"));
    for (auto _ : AState) {
        WriteReconciliationPdf(report, file);
    }
    AState.counters["MB"] = double(QFileInfo(file).size()) / 1e6;
}
BENCHMARK(BM_Pdf)->Unit(benchmark::kMillisecond)->Iterations(1);

// Builds the agency, the full inventory and its stored scans with raw sqlite3, then opens the
// connection the measured benchmarks share.
void Prepare(const QString& AFolder) {
    GFolder = AFolder;
    CreateBenchAgency(GFolder, Items(), false);

    // Every item but one in ten is scanned, and stored as an import would store it.
    sqlite3* db = OpenRawEvidence(GFolder);
    // One transaction covers the inventory row and every stored item.
    Exec(db, "BEGIN");
    const QByteArray key = InventoryKey.toUtf8();
    sqlite3_stmt* inventory = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO EvidenceInv (UniqueKey, Description, DateStart, IsPartial) "
                       "VALUES (?1, 'Bench full inventory', '2025-01-01 08:00:00', 0)",
                       -1, &inventory, nullptr);
    sqlite3_bind_text(inventory, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    sqlite3_step(inventory);
    sqlite3_finalize(inventory);
    sqlite3_stmt* items = nullptr;
    sqlite3_prepare_v2(db, "SELECT EVPNO, LOCNO, ARCHIVE, CUSTODY FROM EVP_PRP", -1, &items,
                       nullptr);
    sqlite3_stmt* store = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO EvidenceInvItems (UniqueKey, EvidenceInvKey, Evpno, "
                       "FoundLocno, ExpectedLocno, Archive, Custody, ScanDate, UserID) VALUES "
                       "(?1, ?2, ?3, ?4, ?4, ?5, ?6, '2025-01-02 10:00:00', '1001')",
                       -1, &store, nullptr);
    int n = 0;
    while (sqlite3_step(items) == SQLITE_ROW) {
        // n counts from 1 and every tenth row is skipped. With the default 250,000 items, 25,000
        // go unscanned and 225,000 are stored.
        if (++n % 10 == 0) {
            continue;
        }
        const QByteArray evpno = reinterpret_cast<const char*>(sqlite3_column_text(items, 0));
        GScans.append(QString::fromUtf8(evpno));
        GScanLocnos.append(sqlite3_column_int64(items, 1));
        // n zero-padded to 22 characters, for example 7 becomes twenty-one zeros then 7. Keys are
        // unique because n never repeats.
        const QByteArray unique = QByteArray::number(n).rightJustified(22, '0');
        sqlite3_bind_text(store, 1, unique.constData(), int(unique.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(store, 2, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(store, 3, evpno.constData(), int(evpno.size()), SQLITE_TRANSIENT);
        // ?4 fills both FoundLocno and ExpectedLocno, so each stored item is recorded as found
        // where it belongs.
        sqlite3_bind_int64(store, 4, sqlite3_column_int64(items, 1));
        // Archive and Custody are copied from the item, as an import would record them.
        sqlite3_bind_int(store, 5, sqlite3_column_int(items, 2));
        sqlite3_bind_int(store, 6, sqlite3_column_int(items, 3));
        sqlite3_step(store);
        sqlite3_reset(store);
    }
    sqlite3_finalize(store);
    sqlite3_finalize(items);
    Exec(db, "COMMIT");
    sqlite3_close_v2(db);

    GConnection = std::make_unique<TMSConnection>();
    GConnection->SetConnectString(
        TEmbeddedServer::ConnectionString(GFolder, QStringLiteral("EVIDENCE")));
    // Receives GConnection's pointer, so it must not outlive GConnection.
    GReconciliation = std::make_unique<TReconciliation>(nullptr, GConnection.get());
}

} // namespace

int main(int argc, char** argv) {
    // The PDF is drawn with the GUI's fonts; no screen is needed for that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Set only when unset, so a platform chosen in the environment still wins. The offscreen
        // platform lets QGuiApplication start with no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QTemporaryDir temp;
    Prepare(QDir(temp.path()).filePath(QStringLiteral("server")));
    // Each pair names a measured benchmark and its raw sqlite3 counterpart, whose times are
    // compared.
    const int result = RunWithRatios(argc, argv,
                                     {{"BM_MissingItems", "BM_MissingRaw"},
                                      {"BM_MissingItemsStored", "BM_MissingStoredRaw"},
                                      {"BM_LocationProgress", "BM_LocationProgressRaw"}});
    // Released here, reconciliation before the connection it was given, while app and temp still
    // exist. Left to namespace-scope destruction, both would go only after main has returned.
    GReconciliation.reset();
    GConnection.reset();
    return result;
}
