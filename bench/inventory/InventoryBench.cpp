// The inventory data module at the size of a full property room, against raw sqlite3 on the same
// files in the same run: a demo agency with an item master of 250,000 (VARROWBY_BENCH_ITEMS),
// every item scanned once (one in twenty away from its recorded location), loaded into tblItems
// and imported.
//
//   BM_LoadScans          LoadScannedItems: one item query per scan on a new query object
//   BM_LoadScansWithGrid  the same with a grid model on tblItems, as the main window shows it
//   BM_LookupsRaw         the same lookups through one prepared statement
//   BM_FirstImport        ImportScannedItems into an inventory without stored items (inserts)
//   BM_InsertsRaw         the same rows inserted through one prepared statement, one transaction
//                         with the page cache the embedded server's write transaction keeps
//   BM_InsertsMovesRaw    the same, plus the item master updates the import makes
//                         (the raw sides run first; each side's rows are taken out again, so
//                         BM_FirstImport starts on the same table)
//   BM_Reimport           ImportScannedItems again: every row edited under its record lock
//   BM_ReimportNoLocks    the same with record locks off
//   BM_Cycle              load and first import together
//   BM_SessionLoad        the handheld docked with the room's Items.dat: the inventory session
//                         reads and loads it as the program does, the items grid visible
//   BM_SessionFirstImport the session's Import of the loaded room into a new inventory, with
//                         the grid visible (the device read again afterwards included)
//   BM_SessionCycle       dock, load and first import through the session
//   BM_ApplyKeptEdits     the custodian's kept edits (a deletion of every tenth scan and an
//                         accepted location for every scan away from home) read from their file
//                         and applied again to the loaded room, as after a restart
//   BM_EditsRaw           the same rows found and changed directly on tblItems, no file
#include "../BenchSupport.h"
#include "../RawServer.h"
#include "BenchAgency.h"
#include "access/AccessDialogs.h"
#include "access/dmAccess.h"
#include "agencydb/AgencyServer.h"
#include "agencydb/DemoData.h"
#include "dbframework/QvUniqueID.h"
#include "dbframework/WrenfoldCfg.h"
#include "device/UActiveSync.h"
#include "device/URAPI.h"
#include "forms/DBGrid.h"
#include "inventory/DeviceExchangeFiles.h"
#include "inventory/InventorySession.h"
#include "inventory/ItemColumns.h"
#include "inventory/ScanEdits.h"
#include "inventory/UEvidenceAccess.h"
#include "inventory/dmInventory.h"
#include "platform/data/DataSetModel.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/SqlFunctions.h"
#include "support/YesDialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

const char* const RawItemQuery =
    "SELECT Cfg.Description AS ARTICLE, EVP_PRP.DESCRIPT, EVP_PRP.SERNO, EVP_PRP.OAN, "
    "EVP_PRP.MODELNO, EVP_PRP.BRAND, EVP_PRP.LOCNO, EVP_PRP.ARCHIVE, EVP_PRP.CUSTODY FROM "
    "main.EVP_PRP LEFT JOIN Cfg.CfgPropertyType Cfg ON Cfg.UniqueKey = EVP_PRP.FK_PropertyType "
    "WHERE EVP_PRP.EVPNO = ?1";
const char* const RawItemInsert =
    "INSERT INTO EvidenceInvItems (UniqueKey, EvidenceInvKey, Evpno, FoundLocno, ExpectedLocno, "
    "Archive, Custody, ScanDate, UserID) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
const char* const RawMove = "UPDATE EVP_PRP SET LOCNO = ?1 WHERE EVPNO = ?2";

struct TScan {
    QByteArray Evpno;
    qint64 Found = 0;
    qint64 Expected = 0;
};

QString GFolder;
QString GPassword;
QStringList GLines;        // Items.dat of the whole room
std::vector<TScan> GScans; // the same scans, for the raw side
TdtmInventory* GModule = nullptr;
QString GImportedKey; // an inventory that holds every scan
int GInventories = 0;

class TCustodianLogin : public TAccessDialogs {
public:
    TLoginDialogAnswer ShowLoginDialog(const QString&, bool) override {
        return TLoginDialogAnswer{true, QStringLiteral("CUSTODIAN"), GPassword, false};
    }
    bool ShowChangePasswordDialog(const QString&, bool, const QString&) override { return false; }
};

int Items() {
    const int n = qEnvironmentVariableIntValue("VARROWBY_BENCH_ITEMS");
    return n > 0 ? n : 250000;
}

// A new inventory to import into.
QString NewInventory() {
    const QString key =
        QStringLiteral("0BenchInventory%1").arg(++GInventories, 7, 10, QLatin1Char('0'));
    GModule->dbEvidence->ExecSQL(
        QStringLiteral("INSERT INTO EvidenceInv (UniqueKey, Description, DateStart, IsPartial) "
                       "VALUES (:K, 'Bench', '2025-01-01', 0)"),
        {key});
    return key;
}

// Takes an inventory's stored items out again, so that the next side starts on the table the
// last one started on: both sides of a comparison insert into a table of the same size.
void DropStoredItems(const QString& AKey) {
    GModule->dbEvidence->ExecSQL(
        QStringLiteral("DELETE FROM EvidenceInvItems WHERE EvidenceInvKey = :Key"), {AKey});
}

void Load(const QString& AKey) {
    QStringList lines = GLines;
    GModule->LoadScannedItems(AKey, ScansFromLines(lines));
}

qint64 HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

qint64 StatusKiB(const char* AField) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(AField)) {
            return line.mid(qstrlen(AField)).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

void BM_LoadScans(benchmark::State& AState) {
    for (auto _ : AState) {
        AState.PauseTiming();
        GModule->ClearScannedItems();
        malloc_trim(0);
        const qint64 heap = HeapInUse();
        const qint64 rss = StatusKiB("VmRSS:");
        AState.ResumeTiming();
        Load(QStringLiteral("LOAD"));
        AState.PauseTiming();
        AState.counters["rows"] = GModule->DistinctScannedItems();
        AState.counters["table_MiB"] = double(HeapInUse() - heap) / (1 << 20);
        AState.counters["rss_growth_MiB"] = double(StatusKiB("VmRSS:") - rss) / 1024;
        AState.counters["peak_rss_MiB"] = double(StatusKiB("VmHWM:")) / 1024;
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_LoadScans)->Unit(benchmark::kMillisecond)->Iterations(1);

// The edits of the loaded room: every tenth row deleted, every row in a wrong location accepted.
QList<TScanEdit> RoomEdits() {
    TVirtualTable* t = GModule->tblItems;
    const TField* evpno = t->FieldByName(QStringLiteral("Evpno"));
    const TField* found = t->FieldByName(QStringLiteral("FoundLocno"));
    const TField* expected = t->FieldByName(QStringLiteral("ExpectedLocno"));
    const TField* archive = t->FieldByName(QStringLiteral("Archive"));
    const TField* custody = t->FieldByName(QStringLiteral("Custody"));
    QList<TScanEdit> edits;
    for (int row = 0; row < t->RecordCount(); ++row) {
        TScanEdit edit;
        edit.Evpno = t->FieldValueAt(row, evpno).toString();
        edit.FoundLocno = t->FieldValueAt(row, found).toLongLong();
        edit.ExpectedLocno = t->FieldValueAt(row, expected);
        edit.UserName = QStringLiteral("CUSTODIAN");
        edit.When = QDateTime::currentDateTime();
        if (row % 10 == 0) {
            edit.Kind = ekDelete;
        } else if (!edit.ExpectedLocno.isNull() &&
                   edit.ExpectedLocno.toLongLong() != edit.FoundLocno &&
                   !t->FieldValueAt(row, archive).toBool() &&
                   t->FieldValueAt(row, custody).toBool()) {
            edit.Kind = ekAcceptLocation;
        } else {
            continue;
        }
        edits.append(edit);
    }
    return edits;
}

void BM_ApplyKeptEdits(benchmark::State& AState) {
    QTemporaryDir folder;
    TScanEditor editor(GModule);
    editor.SetFolder(folder.path());
    for (auto _ : AState) {
        AState.PauseTiming();
        Load(QStringLiteral("EDITS"));
        const QList<TScanEdit> edits = RoomEdits();
        WriteScanEdits(editor.FileName(), QStringLiteral("EDITS"), edits);
        AState.ResumeTiming();
        editor.ApplyKept();
        AState.PauseTiming();
        AState.counters["edits"] = editor.KeptApplied();
        AState.counters["dropped"] = editor.KeptDropped();
        AState.counters["rows"] = GModule->DistinctScannedItems();
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_ApplyKeptEdits)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EditsRaw(benchmark::State& AState) {
    for (auto _ : AState) {
        AState.PauseTiming();
        Load(QStringLiteral("EDITS"));
        const QList<TScanEdit> edits = RoomEdits();
        TVirtualTable* t = GModule->tblItems;
        AState.ResumeTiming();
        {
            TControlsDisabled quiet(t);
            for (const TScanEdit& edit : edits) {
                t->Locate(QStringLiteral("Evpno"), edit.Evpno, loCaseInsensitive);
                if (edit.Kind == ekDelete) {
                    t->Delete();
                } else {
                    GModule->SetFoundLocationAccepted(true);
                }
            }
        }
        AState.PauseTiming();
        AState.counters["edits"] = double(edits.size());
        AState.counters["rows"] = GModule->DistinctScannedItems();
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_EditsRaw)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadScansWithGrid(benchmark::State& AState) {
    TDataSetModel grid(GModule->tblItems, {{QStringLiteral("Status"), QString(), 100},
                                           {QStringLiteral("Evpno"), QString(), 0},
                                           {QStringLiteral("FoundLocation"), QString(), 200}});
    for (auto _ : AState) {
        AState.PauseTiming();
        GModule->ClearScannedItems();
        AState.ResumeTiming();
        Load(QStringLiteral("LOAD"));
        // What the grid shows first.
        for (int row = 0; row < std::min(40, grid.rowCount()); ++row) {
            for (int column = 0; column < 3; ++column) {
                benchmark::DoNotOptimize(grid.data(grid.index(row, column)));
            }
        }
    }
}
BENCHMARK(BM_LoadScansWithGrid)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LookupsRaw(benchmark::State& AState) {
    sqlite3* db = OpenRawEvidence(GFolder);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v3(db, RawItemQuery, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    for (auto _ : AState) {
        int found = 0;
        for (const TScan& scan : GScans) {
            sqlite3_reset(stmt);
            sqlite3_bind_text(stmt, 1, scan.Evpno.constData(), int(scan.Evpno.size()),
                              SQLITE_STATIC);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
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
        AState.counters["rows"] = found;
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
}
BENCHMARK(BM_LookupsRaw)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstImport(benchmark::State& AState) {
    for (auto _ : AState) {
        AState.PauseTiming();
        const QString key = NewInventory();
        Load(key);
        AState.ResumeTiming();
        GModule->ImportScannedItems();
        AState.PauseTiming();
        DropStoredItems(key);
        AState.ResumeTiming();
    }
}

void RawInserts(benchmark::State& AState, bool AMoves) {
    sqlite3* db = OpenRawEvidence(GFolder);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* move = nullptr;
    sqlite3_prepare_v3(db, RawItemInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
    sqlite3_prepare_v3(db, RawMove, -1, SQLITE_PREPARE_PERSISTENT, &move, nullptr);
    std::vector<QByteArray> keys;
    for (size_t i = 0; i < GScans.size(); ++i) {
        keys.push_back(CreateUniqueKey().toUtf8());
    }
    for (auto _ : AState) {
        AState.PauseTiming();
        const QByteArray inventory = NewInventory().toUtf8();
        AState.ResumeTiming();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        // The page cache the embedded server's write transaction keeps.
        const QByteArray cache =
            "PRAGMA main.cache_size = -" + QByteArray::number(TEmbeddedDriver::TransactionCacheKiB);
        sqlite3_exec(db, cache.constData(), nullptr, nullptr, nullptr);
        for (size_t i = 0; i < GScans.size(); ++i) {
            const TScan& scan = GScans[i];
            const QByteArray now = QDateTime::currentDateTime()
                                       .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                       .toUtf8();
            sqlite3_reset(insert);
            sqlite3_bind_text(insert, 1, keys[i].constData(), int(keys[i].size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, inventory.constData(), int(inventory.size()),
                              SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, scan.Evpno.constData(), int(scan.Evpno.size()),
                              SQLITE_STATIC);
            sqlite3_bind_int64(insert, 4, scan.Found);
            sqlite3_bind_int64(insert, 5, scan.Expected);
            sqlite3_bind_int(insert, 6, 0);
            sqlite3_bind_int(insert, 7, 1);
            sqlite3_bind_text(insert, 8, now.constData(), int(now.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 9, "1001", 4, SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) {
                AState.SkipWithError(sqlite3_errmsg(db));
            }
            if (AMoves && scan.Found == scan.Expected) {
                sqlite3_reset(move);
                const QByteArray locno = QByteArray::number(scan.Found);
                sqlite3_bind_text(move, 1, locno.constData(), int(locno.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(move, 2, scan.Evpno.constData(), int(scan.Evpno.size()),
                                  SQLITE_STATIC);
                if (sqlite3_step(move) != SQLITE_DONE) {
                    AState.SkipWithError(sqlite3_errmsg(db));
                }
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA main.cache_size = -2000", nullptr, nullptr, nullptr);
        AState.PauseTiming();
        DropStoredItems(QString::fromUtf8(inventory));
        AState.ResumeTiming();
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(move);
    sqlite3_close_v2(db);
}

void BM_InsertsRaw(benchmark::State& AState) {
    RawInserts(AState, false);
}
BENCHMARK(BM_InsertsRaw)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InsertsMovesRaw(benchmark::State& AState) {
    RawInserts(AState, true);
}
BENCHMARK(BM_InsertsMovesRaw)->Unit(benchmark::kMillisecond)->Iterations(1);
// After the raw sides, on the table they started on.
BENCHMARK(BM_FirstImport)->Unit(benchmark::kMillisecond)->Iterations(1);

void Reimport(benchmark::State& AState, bool ALocks) {
    for (auto _ : AState) {
        AState.PauseTiming();
        if (GImportedKey.isEmpty()) {
            GImportedKey = NewInventory();
            Load(GImportedKey);
            GModule->ImportScannedItems();
        }
        Load(GImportedKey);
        GModule->qryEvidenceInvItems->SetRecordLocksMake(ALocks);
        AState.ResumeTiming();
        GModule->ImportScannedItems();
        AState.PauseTiming();
        GModule->qryEvidenceInvItems->SetRecordLocksMake(true);
        AState.ResumeTiming();
    }
}

void BM_Reimport(benchmark::State& AState) {
    Reimport(AState, true);
}
BENCHMARK(BM_Reimport)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReimportNoLocks(benchmark::State& AState) {
    Reimport(AState, false);
    DropStoredItems(GImportedKey);
    GImportedKey.clear();
}
BENCHMARK(BM_ReimportNoLocks)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Cycle(benchmark::State& AState) {
    for (auto _ : AState) {
        AState.PauseTiming();
        const QString key = NewInventory();
        AState.ResumeTiming();
        Load(key);
        GModule->ImportScannedItems();
        AState.PauseTiming();
        DropStoredItems(key);
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_Cycle)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- The inventory session, as the main window runs it --------------------------------------

QString GHandheld; // the device root the provider serves
TInventorySession* GSession = nullptr;

void WriteWhole(const QString& APath, const QByteArray& AContent) {
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(APath));
        std::exit(1);
    }
}

void WaitFor(const std::function<bool()>& ACondition) {
    QDeadlineTimer deadline(600000);
    while (!ACondition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

// The handheld comes into its cradle prepared for AKey with the room's scans, whole at once.
void Dock(const QString& AKey) {
    const QString staging = GHandheld + QStringLiteral(".staging");
    QDir(staging).removeRecursively();
    WriteWhole(staging + QLatin1Char('/') + DeviceRelativePath(HandheldAppPath), "MZ");
    WriteWhole(staging + QLatin1Char('/') + DeviceRelativePath(InventoryFilePath),
               AKey.toUtf8() + "\r\nBench\r\n");
    WriteWhole(staging + QLatin1Char('/') + DeviceRelativePath(ItemsFilePath),
               GLines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");
    QDir().rename(staging, GHandheld);
}

void Undock() {
    QDir(GHandheld).removeRecursively();
    WaitFor([] { return GSession->State() == ppNoDevice; });
}

void DockAndLoad(const QString& AKey) {
    Dock(AKey);
    WaitFor([] { return GSession->CanImport(); });
}

void BM_SessionLoad(benchmark::State& AState) {
    for (auto _ : AState) {
        DockAndLoad(QStringLiteral("LOAD"));
        AState.PauseTiming();
        AState.counters["rows"] = GModule->DistinctScannedItems();
        Undock();
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_SessionLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SessionFirstImport(benchmark::State& AState) {
    for (auto _ : AState) {
        AState.PauseTiming();
        const QString key = NewInventory();
        DockAndLoad(key);
        AState.ResumeTiming();
        GSession->Import();
        AState.PauseTiming();
        Undock();
        DropStoredItems(key);
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_SessionFirstImport)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SessionCycle(benchmark::State& AState) {
    for (auto _ : AState) {
        AState.PauseTiming();
        const QString key = NewInventory();
        AState.ResumeTiming();
        DockAndLoad(key);
        GSession->Import();
        AState.PauseTiming();
        Undock();
        DropStoredItems(key);
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_SessionCycle)->Unit(benchmark::kMillisecond)->Iterations(1);

void Prepare(const QString& AFolder) {
    GFolder = AFolder;
    GPassword = CreateBenchAgency(GFolder, Items(), true);

    // Every item once, room by room; one in twenty turns up somewhere else.
    sqlite3* db = OpenRawEvidence(GFolder);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT EVPNO, LOCNO FROM EVP_PRP", -1, &stmt, nullptr);
    std::mt19937 random(11);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        TScan scan;
        scan.Evpno = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        scan.Expected = sqlite3_column_int64(stmt, 1);
        scan.Found = random() % 20 == 0 ? 1001 + qint64(random() % 100) : scan.Expected;
        GScans.push_back(scan);
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    std::stable_sort(GScans.begin(), GScans.end(),
                     [](const TScan& A, const TScan& B) { return A.Found < B.Found; });
    qint64 current = -1;
    for (const TScan& scan : GScans) {
        if (scan.Found != current) {
            current = scan.Found;
            GLines.append(QStringLiteral("LOCNO%1").arg(current, 10, 10, QLatin1Char('0')));
        }
        GLines.append(QString::fromUtf8(scan.Evpno));
    }
    // The import walks the table last scan first; so does the raw side.
    std::reverse(GScans.begin(), GScans.end());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTemporaryDir temp;
    Prepare(QDir(temp.path()).filePath(QStringLiteral("server")));
    GHandheld = QDir(temp.path()).filePath(QStringLiteral("handheld"));
    qputenv("VARROWBY_HANDHELD_ROOT", QFile::encodeName(GHandheld));
    URAPI::initialization();
    UActiveSync::initialization();
    TYesDialogs yes;
    dmAccess::initialization();
    UEvidenceAccess::initialization();
    TCustodianLogin login;
    SetAccessDialogs(&login);
    TdtmAccess access(nullptr);
    dtmAccess = &access;
    if (EvidenceUserPerNo().isEmpty()) {
        std::fprintf(stderr, "the custodian could not log in\n");
        return 1;
    }
    TdtmInventory inventory(nullptr);
    GModule = &inventory;
    // The session with the items grid shown as the main window shows it; paint events are let
    // through while it works, as the window's progress bar does.
    TInventorySession session(nullptr, &inventory, &access);
    GSession = &session;
    qint64 lastPaint = 0;
    session.OnProgress = [&lastPaint](int ADone, int ATotal) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (ADone == 0 || ADone >= ATotal || now - lastPaint >= 40) {
            lastPaint = now;
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    };
    TDBGrid grid;
    grid.SetDataSource(inventory.dsItems, ItemGridColumns(ScannedItemsGridColumns()));
    grid.resize(780, 420);
    grid.show();
    session.Start();
    const int result = RunWithRatios(argc, argv,
                                     {{"BM_SessionLoad", "BM_LookupsRaw"},
                                      {"BM_SessionFirstImport", "BM_InsertsMovesRaw"},
                                      {"BM_LoadScans", "BM_LookupsRaw"},
                                      {"BM_LoadScansWithGrid", "BM_LookupsRaw"},
                                      {"BM_FirstImport", "BM_InsertsRaw"},
                                      {"BM_FirstImport", "BM_InsertsMovesRaw"},
                                      {"BM_Reimport", "BM_ReimportNoLocks"},
                                      {"BM_Reimport", "BM_InsertsMovesRaw"}});
    GSession = nullptr;
    GModule = nullptr;
    dtmAccess = nullptr;
    return result;
}
