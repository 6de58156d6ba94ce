// The embedded server through the dataset components and through its driver, against raw
// sqlite3 prepared statements on the same files, in the same run: 10,000 lookups of the inventory
// load's item query on an item master of 100,000, and 10,000 and 250,000 inserts of scanned items
// in one transaction (a full room's first import).

#include "../../BenchSupport.h"
#include "../../RawServer.h"
#include "agencydb/AgencyServer.h"
#include "agencydb/DemoData.h"
#include "dbframework/QvMSAccess.h"
#include "platform/data/Connection.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/SqlFunctions.h"
#include "platform/runtime/UniqueKey.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// Builds an embedded server holding a demo item master in a temporary folder, then times the same
// work three ways on it: the embedded driver's Execute, the dataset components (TMSConnection with
// TQvMSQuery), and raw sqlite3 statements opened on the server's files. main fills the shared
// globals before RunWithRatios runs any benchmark, and the benchmarks only read them. Each lookup
// run checks that its Work lookups found Work rows. Insert runs tag their rows with EvidenceInvKey
// 'BENCH' and delete them with timing paused, so every iteration starts from the same table.
constexpr int ItemMaster = 100000;
constexpr int Work = 10000;
constexpr int FullRoom = 250000;

// In the server's dialect, Cfg..CfgPropertyType names a table in another database and ? is the one
// parameter.
const QString ItemQuery = QStringLiteral(
    "SELECT Cfg.Description AS ARTICLE, EVP_PRP.DESCRIPT, EVP_PRP.SERNO, EVP_PRP.OAN, "
    "EVP_PRP.MODELNO, EVP_PRP.BRAND, EVP_PRP.LOCNO, EVP_PRP.ARCHIVE, EVP_PRP.CUSTODY FROM "
    "EVP_PRP LEFT JOIN Cfg..CfgPropertyType Cfg ON Cfg.UniqueKey = EVP_PRP.FK_PropertyType WHERE "
    "EVP_PRP.EVPNO = ?");
// ItemQuery as SQLite reads it: main and Cfg as schema names and ?1 as a numbered parameter.
// BM_ItemLookupRaw reads columns 0 to 5 as text and 6 to 8 as integers, so the select list's order
// must stay in step with it.
const char* const RawItemQuery =
    "SELECT Cfg.Description AS ARTICLE, EVP_PRP.DESCRIPT, EVP_PRP.SERNO, EVP_PRP.OAN, "
    "EVP_PRP.MODELNO, EVP_PRP.BRAND, EVP_PRP.LOCNO, EVP_PRP.ARCHIVE, EVP_PRP.CUSTODY FROM "
    "main.EVP_PRP LEFT JOIN Cfg.CfgPropertyType Cfg ON Cfg.UniqueKey = EVP_PRP.FK_PropertyType "
    "WHERE EVP_PRP.EVPNO = ?1";
// As the dataset layer writes an inserted row.
const QString ItemInsert = QStringLiteral(
    "INSERT INTO [EvidenceInvItems] ([UniqueKey], [EvidenceInvKey], [Evpno], [FoundLocno], "
    "[ExpectedLocno], [Archive], [Custody], [ScanDate], [UserID]) VALUES (?, ?, ?, ?, ?, ?, ?, "
    "?, ?)");
// The same nine columns in the same order as ItemInsert, bound by position 1 to 9 in BM_InsertRaw.
const char* const RawItemInsert =
    "INSERT INTO EvidenceInvItems (UniqueKey, EvidenceInvKey, Evpno, FoundLocno, ExpectedLocno, "
    "Archive, Custody, ScanDate, UserID) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

QString GFolder;
// Holds Work entries, each an EVPNO read from EVP_PRP when main runs.
std::vector<QString> GLookups; // evidence numbers, in a fixed random order
// GKeys and GScans hold FullRoom entries each, and index i of both belongs to the same new row, so
// a run may insert up to FullRoom rows.
std::vector<QString> GKeys;    // new row keys
std::vector<QString> GScans;   // evidence numbers of new rows

std::unique_ptr<TEmbeddedDriver> Connect() {
    auto driver = std::make_unique<TEmbeddedDriver>();
    driver->Open(TConnectionParams::Parse(
        TEmbeddedServer::ConnectionString(GFolder, QStringLiteral("EVIDENCE"))));
    return driver;
}

// Opens its own driver and deletes every row tagged 'BENCH', whichever benchmark wrote it.
void Cleanup() {
    auto driver = Connect();
    driver->Execute(QStringLiteral("DELETE FROM EvidenceInvItems WHERE EvidenceInvKey = 'BENCH'"),
                    {});
}

void BM_ItemLookupDriver(benchmark::State& AState) {
    auto driver = Connect();
    for (auto _ : AState) {
        int found = 0;
        for (const QString& evpno : GLookups) {
            // The number is bound as a string of size 15. Each Execute returns the whole result
            // set, whose row count is added up.
            const TExecResult r = driver->Execute(ItemQuery, {TBoundValue{ftString, 15, evpno}});
            found += int(r.ResultSet.Rows.size());
        }
        // Every number was taken from EVP_PRP, so the count equals Work only when each lookup
        // finds exactly one row. A miss or a duplicate marks the run as an error instead of
        // reporting a time for different work.
        if (found != Work) {
            AState.SkipWithError("lookups missed");
        }
    }
}
BENCHMARK(BM_ItemLookupDriver)->Unit(benchmark::kMillisecond);

// As the inventory load looks a scan up: a new query object for every evidence number.
void BM_ItemLookupComponents(benchmark::State& AState) {
    TMSConnection connection;
    connection.SetConnectString(
        TEmbeddedServer::ConnectionString(GFolder, QStringLiteral("EVIDENCE")));
    // The components take named parameters, so the single ? becomes :Evpno, which ParamByName then
    // sets.
    const QString sql = QString(ItemQuery).replace(QLatin1Char('?'), QStringLiteral(":Evpno"));
    for (auto _ : AState) {
        int found = 0;
        for (const QString& evpno : GLookups) {
            // A new query object is set up, opened and dropped for every number, so its setup cost
            // falls inside the timing.
            TQvMSQuery q;
            q.SetConnection(&connection);
            q.SetSQL(sql);
            q.ParamByName(QStringLiteral("Evpno")).SetAsString(evpno);
            q.Open();
            if (!q.IsEmpty()) {
                // Reading three fields makes this path fetch values as the other two do, and
                // DoNotOptimize keeps the reads from being discarded.
                benchmark::DoNotOptimize(q.FieldByName(QStringLiteral("LOCNO"))->AsString());
                benchmark::DoNotOptimize(q.FieldByName(QStringLiteral("ARTICLE"))->AsString());
                benchmark::DoNotOptimize(q.FieldByName(QStringLiteral("CUSTODY"))->AsBoolean());
                ++found;
            }
        }
        if (found != Work) {
            AState.SkipWithError("lookups missed");
        }
    }
}
BENCHMARK(BM_ItemLookupComponents)->Unit(benchmark::kMillisecond);

void BM_ItemLookupRaw(benchmark::State& AState) {
    sqlite3* db = OpenRawEvidence(GFolder);
    sqlite3_stmt* stmt = nullptr;
    // Prepared once, before timing starts, so the timed loop only resets, binds and steps.
    sqlite3_prepare_v3(db, RawItemQuery, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    std::vector<QByteArray> numbers;
    for (const QString& evpno : GLookups) {
        // Converted to UTF-8 once, outside timing. SQLITE_STATIC tells SQLite to use the bound
        // buffer without copying it, so these arrays must outlive every step.
        numbers.push_back(evpno.toUtf8());
    }
    for (auto _ : AState) {
        int found = 0;
        for (const QByteArray& evpno : numbers) {
            // Reset comes before bind, so the statement left over from the previous number can
            // take the next one.
            sqlite3_reset(stmt);
            sqlite3_bind_text(stmt, 1, evpno.constData(), int(evpno.size()), SQLITE_STATIC);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                // Copying the six text columns into strings stands for the work the other paths do
                // to hand values out.
                std::string texts[6];
                for (int c = 0; c < 6; ++c) {
                    if (const auto* t = sqlite3_column_text(stmt, c)) {
                        texts[c] = reinterpret_cast<const char*>(t);
                    }
                }
                benchmark::DoNotOptimize(texts);
                benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 6) +
                                         sqlite3_column_int(stmt, 7) + sqlite3_column_int(stmt, 8));
                ++found;
            }
        }
        if (found != Work) {
            AState.SkipWithError("lookups missed");
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
}
BENCHMARK(BM_ItemLookupRaw)->Unit(benchmark::kMillisecond);

void BM_InsertDriver(benchmark::State& AState) {
    // The row count comes from the benchmark's Arg. For the driver it is only Work.
    const int rows = int(AState.range(0));
    auto driver = Connect();
    const QDateTime now = QDateTime::currentDateTime();
    for (auto _ : AState) {
        driver->StartTransaction();
        for (int i = 0; i < rows; ++i) {
            driver->Execute(
                ItemInsert,
                {TBoundValue{ftString, 22, GKeys[i]},
                 TBoundValue{ftString, 22, QStringLiteral("BENCH")},
                 TBoundValue{ftString, 15, GScans[i]}, TBoundValue{ftInteger, 0, 1001 + i % 50},
                 TBoundValue{ftInteger, 0, 1001 + i % 50}, TBoundValue{ftBoolean, 0, false},
                 TBoundValue{ftBoolean, 0, true}, TBoundValue{ftDateTime, 0, now},
                 TBoundValue{ftString, 10, QStringLiteral("1001")}});
        }
        // The commit is timed, and the delete that follows is not.
        driver->Commit();
        AState.PauseTiming();
        Cleanup();
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_InsertDriver)->Arg(Work)->Unit(benchmark::kMillisecond);

// As the import stores new rows: append to the inventory's items query, set the fields, post.
void BM_InsertComponents(benchmark::State& AState) {
    const int rows = int(AState.range(0));
    TMSConnection connection;
    connection.SetConnectString(
        TEmbeddedServer::ConnectionString(GFolder, QStringLiteral("EVIDENCE")));
    const QDateTime now = QDateTime::currentDateTime();
    for (auto _ : AState) {
        TQvMSQuery q;
        q.SetConnection(&connection);
        q.SetSQL(QStringLiteral(
            "select * from EvidenceInvItems where EvidenceInvKey = :EvidenceInvKey"));
        q.ParamByName(QStringLiteral("EvidenceInvKey")).SetAsString(QStringLiteral("BENCH"));
        // The transaction starts before Open. The query's filter is the same 'BENCH' key that
        // every appended row gets.
        connection.StartTransaction();
        q.Open();
        for (int i = 0; i < rows; ++i) {
            q.Append();
            q.FieldByName(QStringLiteral("UniqueKey"))->SetAsString(GKeys[i]);
            q.FieldByName(QStringLiteral("EvidenceInvKey"))->SetAsString(QStringLiteral("BENCH"));
            q.FieldByName(QStringLiteral("Evpno"))->SetAsString(GScans[i]);
            q.FieldByName(QStringLiteral("FoundLocno"))->SetAsInteger(1001 + i % 50);
            q.FieldByName(QStringLiteral("ExpectedLocno"))->SetAsInteger(1001 + i % 50);
            q.FieldByName(QStringLiteral("Archive"))->SetAsBoolean(false);
            q.FieldByName(QStringLiteral("Custody"))->SetAsBoolean(true);
            q.FieldByName(QStringLiteral("ScanDate"))->SetAsDateTime(now);
            q.FieldByName(QStringLiteral("UserID"))->SetAsString(QStringLiteral("1001"));
            q.Post();
        }
        connection.Commit();
        AState.PauseTiming();
        // Closed with timing paused, before Cleanup deletes the posted rows through another
        // connection.
        q.Close();
        Cleanup();
        AState.ResumeTiming();
    }
}
// Runs at both sizes: Work rows, and FullRoom rows for a full room's first import.
BENCHMARK(BM_InsertComponents)->Arg(Work)->Arg(FullRoom)->Unit(benchmark::kMillisecond);

void BM_InsertRaw(benchmark::State& AState) {
    const int rows = int(AState.range(0));
    sqlite3* db = OpenRawEvidence(GFolder);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v3(db, RawItemInsert, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    std::vector<QByteArray> keys;
    std::vector<QByteArray> numbers;
    for (int i = 0; i < rows; ++i) {
        keys.push_back(GKeys[i].toUtf8());
        numbers.push_back(GScans[i].toUtf8());
    }
    // Formatted once for every row and bound as text, where the driver and component runs pass a
    // QDateTime.
    const QByteArray now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    for (auto _ : AState) {
        // BEGIN and COMMIT put all rows in one transaction, as the other insert runs do. Their
        // results are not checked.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < rows; ++i) {
            sqlite3_reset(stmt);
            sqlite3_bind_text(stmt, 1, keys[i].constData(), int(keys[i].size()), SQLITE_STATIC);
            sqlite3_bind_text(stmt, 2, "BENCH", 5, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 3, numbers[i].constData(), int(numbers[i].size()),
                              SQLITE_STATIC);
            sqlite3_bind_int(stmt, 4, 1001 + i % 50);
            sqlite3_bind_int(stmt, 5, 1001 + i % 50);
            // Archive false and Custody true are bound as 0 and 1.
            sqlite3_bind_int(stmt, 6, 0);
            sqlite3_bind_int(stmt, 7, 1);
            sqlite3_bind_text(stmt, 8, now.constData(), int(now.size()), SQLITE_STATIC);
            sqlite3_bind_text(stmt, 9, "1001", 4, SQLITE_STATIC);
            if (sqlite3_step(stmt) != SQLITE_DONE) {
                // A failed step marks the run as an error, but the loop still goes on through the
                // remaining rows.
                AState.SkipWithError(sqlite3_errmsg(db));
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        AState.PauseTiming();
        // The delete runs on the same connection with timing paused.
        sqlite3_exec(db, "DELETE FROM EvidenceInvItems WHERE EvidenceInvKey = 'BENCH'", nullptr,
                     nullptr, nullptr);
        AState.ResumeTiming();
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
}
BENCHMARK(BM_InsertRaw)->Arg(Work)->Arg(FullRoom)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    RegisterAgencyServer();
    // temp lives until main returns, so the server folder stays in place for every benchmark.
    QTemporaryDir temp;
    GFolder = QDir(temp.path()).filePath(QStringLiteral("server"));
    TServerOptions options;
    options.Settings = TServerSettings::MinimalHashCost();
    TDemoOptions demo;
    demo.Items = ItemMaster;
    std::fprintf(stderr, "building an item master of %d...\n", ItemMaster);
    // The callback fills the new server with ItemMaster demo items before the benchmarks connect.
    CreateEmbeddedServer(GFolder, options,
                         [&](const QString& ABuild) { PopulateDemoData(ABuild, GFolder, demo); });
    {
        auto driver = Connect();
        // Reads every evidence number once through the driver. The lookups are drawn from these.
        const TExecResult all = driver->Execute(QStringLiteral("SELECT EVPNO FROM EVP_PRP"), {});
        std::vector<QString> numbers;
        for (const QList<QVariant>& row : all.ResultSet.Rows) {
            numbers.push_back(row[0].toString());
        }
        // The fixed seed gives the same numbers in the same order on every run. Numbers are drawn
        // with replacement, so one may repeat.
        std::mt19937 random(7);
        for (int i = 0; i < Work; ++i) {
            GLookups.push_back(numbers[random() % numbers.size()]);
        }
        for (int i = 0; i < FullRoom; ++i) {
            GKeys.push_back(CreateUniqueKey());
            // A scan number is "24-" followed by i padded to seven digits: i = 42 gives
            // 24-0000042.
            GScans.push_back(QStringLiteral("24-%1").arg(i, 7, 10, QLatin1Char('0')));
        }
    }
    // Each pair sets a driver or components run against the raw run of the same size, named as
    // name/arg, for example BM_InsertComponents/250000 against BM_InsertRaw/250000.
    return RunWithRatios(argc, argv,
                         {{"BM_ItemLookupDriver", "BM_ItemLookupRaw"},
                          {"BM_ItemLookupComponents", "BM_ItemLookupRaw"},
                          {"BM_InsertDriver/10000", "BM_InsertRaw/10000"},
                          {"BM_InsertComponents/10000", "BM_InsertRaw/10000"},
                          {"BM_InsertComponents/250000", "BM_InsertRaw/250000"}});
}
