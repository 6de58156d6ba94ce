// Datasets at the size of a full property room (up to 250,000 rows), each against SQLite doing
// the same work in memory in the same run:
//  - N case-insensitive locates over N rows (index made on the first);
//  - N rows inserted in front of the current row of the scanned-items table (its fourteen
//    fields, two lookup fields and a calculated one) with a grid model attached, controls
//    disabled, then the first screen of the grid read; the same with the rows appended, and
//    with the controls left enabled (the model told of every row);
//  - N rows appended to a lookup source, a lookup read after each;
//  - the memory a loaded 250,000-row scanned-items table takes.
#include "../../BenchSupport.h"
#include "platform/data/DataSetModel.h"
#include "platform/data/VirtualTable.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <malloc.h>
#include <random>
#include <sqlite3.h>

namespace {

// Locations is the size of the location list and also the modulus for location numbers. Every
// FoundLocno, 1000 + i % 2000, is therefore a LOCNO that exists in the list.
constexpr int Locations = 2000;

// The index is zero-padded to seven digits, so 42 gives "24-0000042".
QString Evpno(int AIndex) {
    return QStringLiteral("24-%1").arg(AIndex, 7, 10, QLatin1Char('0'));
}

// Each call opens a separate, empty in-memory database.
sqlite3* OpenMemory() {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    return db;
}

void Exec(sqlite3* ADb, const char* ASql) {
    sqlite3_exec(ADb, ASql, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// N locates over N rows

void BM_Locate(benchmark::State& AState) {
    // The row count comes from the Arg attached to the registration.
    const int rows = int(AState.range(0));
    std::vector<QString> wanted;
    for (int i = 0; i < rows; ++i) {
        wanted.push_back(Evpno(i).toLower()); // asked for in another letter case
    }
    // This uses the same seed as BM_LocateRaw, so at equal row counts both benchmarks search in
    // the same order.
    std::shuffle(wanted.begin(), wanted.end(), std::mt19937(3));
    for (auto _ : AState) {
        // Building the table is excluded from the timing; only the locates are timed.
        AState.PauseTiming();
        TVirtualTable table;
        table.AddField("Evpno", ftString, 15);
        table.AddField("FoundLocno", ftLargeint);
        table.Open();
        for (int i = 0; i < rows; ++i) {
            table.Append();
            table.Fields(0)->SetAsString(Evpno(i).toUpper());
            table.Fields(1)->SetAsLargeInt(i % Locations);
            table.Post();
        }
        AState.ResumeTiming();
        int found = 0;
        for (const QString& evpno : wanted) {
            // Locate's bool result counts as 0 or 1, so found equals rows only when every key was
            // located.
            found += table.Locate(QStringLiteral("Evpno"), evpno, loCaseInsensitive);
        }
        if (found != rows) {
            AState.SkipWithError("locate missed");
        }
    }
    AState.SetItemsProcessed(AState.iterations() * rows);
}
BENCHMARK(BM_Locate)->Arg(10000)->Arg(50000)->Arg(250000)->Unit(benchmark::kMillisecond);

void BM_LocateRaw(benchmark::State& AState) {
    const int rows = int(AState.range(0));
    std::vector<QByteArray> wanted;
    for (int i = 0; i < rows; ++i) {
        wanted.push_back(Evpno(i).toLower().toUtf8());
    }
    std::shuffle(wanted.begin(), wanted.end(), std::mt19937(3));
    for (auto _ : AState) {
        AState.PauseTiming();
        sqlite3* db = OpenMemory();
        // COLLATE NOCASE makes the equality test case-insensitive, matching loCaseInsensitive in
        // BM_Locate.
        Exec(db, "CREATE TABLE Items (Evpno TEXT COLLATE NOCASE, FoundLocno INTEGER)");
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Items VALUES (?1, ?2)", -1, &insert, nullptr);
        for (int i = 0; i < rows; ++i) {
            const QByteArray evpno = Evpno(i).toUtf8();
            sqlite3_bind_text(insert, 1, evpno.constData(), int(evpno.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, i % Locations);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");
        AState.ResumeTiming();
        // The index is built inside the timed section, so it is charged to the raw side in the
        // same way as the index built during the first locate.
        Exec(db, "CREATE INDEX IX_Evpno ON Items (Evpno)");
        sqlite3_stmt* find = nullptr;
        sqlite3_prepare_v2(db, "SELECT rowid FROM Items WHERE Evpno = ?1 LIMIT 1", -1, &find,
                           nullptr);
        int found = 0;
        for (const QByteArray& evpno : wanted) {
            // SQLITE_STATIC is enough because wanted outlives each step.
            sqlite3_bind_text(find, 1, evpno.constData(), int(evpno.size()), SQLITE_STATIC);
            found += sqlite3_step(find) == SQLITE_ROW;
            sqlite3_reset(find);
        }
        sqlite3_finalize(find);
        // Closing the database is excluded from the timing.
        AState.PauseTiming();
        sqlite3_close(db);
        AState.ResumeTiming();
        if (found != rows) {
            AState.SkipWithError("lookup missed");
        }
    }
    AState.SetItemsProcessed(AState.iterations() * rows);
}
BENCHMARK(BM_LocateRaw)->Arg(10000)->Arg(50000)->Arg(250000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// The scanned-items table

// The location list the two lookup fields read.
struct TLocationList {
    // Holds Locations rows with LOCNO 1000 + i. The description holds room i / 40 and shelf i %
    // 40, so i = 85 gives ROOM 2/SHELF 5 with LOCNO 1085.
    TVirtualTable Table;
    TLocationList() {
        Table.AddField("Description", ftString, 79);
        Table.AddField("LOCNO", ftLargeint);
        Table.Open();
        for (int i = 0; i < Locations; ++i) {
            Table.Append();
            Table.Fields(0)->SetAsString(
                QStringLiteral("EVIDENCE BUILDING/ROOM %1/SHELF %2").arg(i / 40).arg(i % 40));
            Table.Fields(1)->SetAsLargeInt(1000 + i);
            Table.Post();
        }
    }
};

// The fourteen fields of the scanned items, in their order.
std::unique_ptr<TVirtualTable> ItemsTable(TDataSet* ALocations) {
    // The resulting field positions are Evpno 0, the two lookups 1 and 2, Archive 3, Custody 4,
    // Article 5 through Brand 10, FoundLocno 11, ExpectedLocno 12 and Status 13. FillItem and
    // BM_Memory address fields by these positions, so reordering them breaks both.
    auto t = std::make_unique<TVirtualTable>();
    t->AddField("Evpno", ftString, 15);
    // Each lookup matches its key field against LOCNO in ALocations and shows that row's
    // Description.
    t->AddLookupField("FoundLocation", ftString, 79, "FoundLocno", ALocations, "LOCNO",
                      "Description");
    t->AddLookupField("ExpectedLocation", ftString, 79, "ExpectedLocno", ALocations, "LOCNO",
                      "Description");
    t->AddField("Archive", ftBoolean);
    t->AddField("Custody", ftBoolean);
    t->AddField("Article", ftString, 25);
    t->AddField("Description", ftString, 50);
    t->AddField("Serno", ftString, 20);
    t->AddField("OAN", ftString, 20);
    t->AddField("Modelno", ftString, 20);
    t->AddField("Brand", ftString, 40);
    t->AddField("FoundLocno", ftLargeint);
    t->AddField("ExpectedLocno", ftLargeint);
    t->AddCalcField("Status", ftString, 20);
    // The checks run in order. Archived wins over everything else, then not in custody, then a
    // mismatch between found and expected location numbers (compared as strings); otherwise the
    // status is Match.
    t->OnCalcFields = [](TDataSet* ADataSet) {
        const bool archive = ADataSet->FieldByName("Archive")->AsBoolean();
        const bool custody = ADataSet->FieldByName("Custody")->AsBoolean();
        const bool moved = ADataSet->FieldByName("FoundLocno")->AsString() !=
                           ADataSet->FieldByName("ExpectedLocno")->AsString();
        ADataSet->FieldByName("Status")->SetAsString(archive    ? QStringLiteral("Archived")
                                                     : !custody ? QStringLiteral("Not In Custody")
                                                     : moved    ? QStringLiteral("Wrong Location")
                                                                : QStringLiteral("Match"));
    };
    // All data, lookup and calculated fields are added before Open.
    t->Open();
    return t;
}

// One scan as the inventory load fills it from the item master.
// Every text is made anew, as read from the server, and none is shared with another row.
void FillItem(TDataSet& ATable, int AIndex) {
    // Expected is found + 1 on every tenth row. Such rows have i % 2000 at most 1990, so expected
    // is at most 2991 and still has a location row.
    const int found = 1000 + AIndex % Locations;
    ATable.Fields(0)->SetAsString(Evpno(AIndex));
    // The flags give all four statuses. Row 0 is Archived, row 20 is Not In Custody, row 10 is
    // Wrong Location (found 1010, expected 1011), and row 1 is Match.
    ATable.Fields(3)->SetAsBoolean(AIndex % 50 == 0);
    ATable.Fields(4)->SetAsBoolean(AIndex % 20 != 0);
    ATable.Fields(5)->SetAsString(QStringLiteral("FIREARM - HANDGUN %1").arg(AIndex % 12));
    ATable.Fields(6)->SetAsString(
        QStringLiteral("BLACK SEMI-AUTOMATIC PISTOL, CASE #%1").arg(AIndex));
    ATable.Fields(7)->SetAsString(QStringLiteral("SN%1").arg(AIndex * 7919));
    ATable.Fields(8)->SetAsString(QStringLiteral("OAN-%1").arg(AIndex));
    ATable.Fields(9)->SetAsString(QStringLiteral("M%1").arg(AIndex % 300));
    ATable.Fields(10)->SetAsString(QStringLiteral("BRAND %1").arg(AIndex % 40));
    ATable.Fields(11)->SetAsLargeInt(found);
    ATable.Fields(12)->SetAsLargeInt(AIndex % 10 == 0 ? found + 1 : found);
}

// These modes select insert versus append, and whether controls stay enabled during the load.
enum class TLoad { InFront, AtEnd, InFrontControlsEnabled };

void LoadItems(benchmark::State& AState, TLoad ALoad) {
    const int rows = int(AState.range(0));
    TLocationList locations;
    for (auto _ : AState) {
        AState.PauseTiming();
        // A fresh table and grid model are built for each iteration, outside the timing.
        auto items = ItemsTable(&locations.Table);
        TDataSetModel grid(items.get());
        AState.ResumeTiming();
        // The DisableControls here must be balanced by the EnableControls after the loop under the
        // same condition.
        if (ALoad != TLoad::InFrontControlsEnabled) {
            items->DisableControls();
        }
        for (int i = 0; i < rows; ++i) {
            // Insert places the new row in front of the current row; Append adds it after the last
            // row.
            ALoad == TLoad::AtEnd ? items->Append() : items->Insert();
            FillItem(*items, i);
            items->Post();
        }
        if (ALoad != TLoad::InFrontControlsEnabled) {
            items->EnableControls();
        }
        // The first screen of the grid, lookups and status included.
        int shown = 0;
        // Reads up to 40 rows, every column, and counts the non-empty cells. Reading the cells
        // makes the lookups and the status get computed.
        for (int row = 0; row < 40 && row < grid.rowCount(); ++row) {
            for (int column = 0; column < grid.columnCount(); ++column) {
                shown += !grid.data(grid.index(row, column)).toString().isEmpty();
            }
        }
        // The check fails when the row count is wrong or the first screen comes back entirely
        // blank.
        if (grid.rowCount() != rows || shown == 0) {
            AState.SkipWithError("the grid does not show the rows");
        }
        // Destroying the table is excluded from the timing.
        AState.PauseTiming();
        items.reset();
        AState.ResumeTiming();
    }
    AState.SetItemsProcessed(AState.iterations() * rows);
}

void BM_LoadInFront(benchmark::State& AState) {
    LoadItems(AState, TLoad::InFront);
}
void BM_LoadAtEnd(benchmark::State& AState) {
    LoadItems(AState, TLoad::AtEnd);
}
void BM_LoadInFrontGridTold(benchmark::State& AState) {
    LoadItems(AState, TLoad::InFrontControlsEnabled);
}
BENCHMARK(BM_LoadInFront)->Arg(25000)->Arg(250000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAtEnd)->Arg(25000)->Arg(250000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadInFrontGridTold)->Arg(25000)->Arg(250000)->Unit(benchmark::kMillisecond);

// The same rows into a SQLite table in memory, one prepared insert, one transaction.
void BM_LoadRaw(benchmark::State& AState) {
    const int rows = int(AState.range(0));
    for (auto _ : AState) {
        // Creating the schema is untimed. Preparing, the transaction, the inserts and the commit
        // are timed.
        AState.PauseTiming();
        sqlite3* db = OpenMemory();
        // There are eleven stored columns. The lookup and status columns have no counterpart here
        // because they are derived rather than stored.
        Exec(db, "CREATE TABLE Items (Evpno TEXT, Archive INTEGER, Custody INTEGER, Article "
                 "TEXT, Description TEXT, Serno TEXT, OAN TEXT, Modelno TEXT, Brand TEXT, "
                 "FoundLocno INTEGER, ExpectedLocno INTEGER)");
        AState.ResumeTiming();
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO Items VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                           "?10, ?11)",
                           -1, &insert, nullptr);
        Exec(db, "BEGIN");
        for (int i = 0; i < rows; ++i) {
            const int found = 1000 + i % Locations;
            // The texts are built exactly as FillItem builds them, so both sides do the same
            // string formatting per row.
            const QByteArray texts[] = {
                Evpno(i).toUtf8(),
                QStringLiteral("FIREARM - HANDGUN %1").arg(i % 12).toUtf8(),
                QStringLiteral("BLACK SEMI-AUTOMATIC PISTOL, CASE #%1").arg(i).toUtf8(),
                QStringLiteral("SN%1").arg(i * 7919).toUtf8(),
                QStringLiteral("OAN-%1").arg(i).toUtf8(),
                QStringLiteral("M%1").arg(i % 300).toUtf8(),
                QStringLiteral("BRAND %1").arg(i % 40).toUtf8()};
            // A length of -1 reads up to the terminating NUL that QByteArray keeps after its data.
            sqlite3_bind_text(insert, 1, texts[0].constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, i % 50 == 0);
            sqlite3_bind_int(insert, 3, i % 20 != 0);
            // texts[1] through texts[6] bind to parameters ?4 through ?9; for example t = 1 binds
            // Article to ?4.
            for (int t = 1; t < 7; ++t) {
                sqlite3_bind_text(insert, 3 + t, texts[t].constData(), -1, SQLITE_TRANSIENT);
            }
            sqlite3_bind_int(insert, 10, found);
            sqlite3_bind_int(insert, 11, i % 10 == 0 ? found + 1 : found);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        Exec(db, "COMMIT");
        sqlite3_finalize(insert);
        AState.PauseTiming();
        sqlite3_close(db);
        AState.ResumeTiming();
    }
    AState.SetItemsProcessed(AState.iterations() * rows);
}
BENCHMARK(BM_LoadRaw)->Arg(25000)->Arg(250000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// A lookup source that grows, read after every row

void BM_LookupSourceAppend(benchmark::State& AState) {
    const int rows = int(AState.range(0));
    for (auto _ : AState) {
        AState.PauseTiming();
        TVirtualTable source;
        source.AddField("LOCNO", ftLargeint);
        source.AddField("Description", ftString, 79);
        // items holds a single row whose Locno is 0; its Location lookup reads from source, which
        // starts empty.
        TVirtualTable items;
        items.AddField("Locno", ftLargeint);
        items.AddLookupField("Location", ftString, 79, "Locno", &source, "LOCNO", "Description");
        items.Open();
        items.Append();
        items.Fields(0)->SetAsLargeInt(0);
        items.Post();
        TField* location = items.FieldByName("Location");
        AState.ResumeTiming();
        int found = 0;
        for (int i = 0; i < rows; ++i) {
            source.Append();
            source.Fields(0)->SetAsLargeInt(i);
            source.Fields(1)->SetAsString(QStringLiteral("BUILDING A/ROOM %1").arg(i));
            source.Post();
            // After each post, reads row 0's lookup value. LOCNO 0 is the first source row added,
            // so every read should find it and found should reach rows.
            found += !items.FieldValueAt(0, location).isNull();
        }
        if (found != rows) {
            AState.SkipWithError("lookup missed");
        }
    }
    AState.SetItemsProcessed(AState.iterations() * rows);
}
BENCHMARK(BM_LookupSourceAppend)->Arg(16000)->Arg(250000)->Unit(benchmark::kMillisecond);

void BM_LookupSourceAppendRaw(benchmark::State& AState) {
    const int rows = int(AState.range(0));
    for (auto _ : AState) {
        AState.PauseTiming();
        sqlite3* db = OpenMemory();
        Exec(db, "CREATE TABLE Locs (LOCNO INTEGER, Description TEXT)");
        // The index is created before any insert, so every insert in the timed loop also updates
        // it.
        Exec(db, "CREATE INDEX IX_Locs ON Locs (LOCNO)");
        AState.ResumeTiming();
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* find = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Locs VALUES (?1, ?2)", -1, &insert, nullptr);
        sqlite3_prepare_v2(db, "SELECT Description FROM Locs WHERE LOCNO = ?1 LIMIT 1", -1, &find,
                           nullptr);
        Exec(db, "BEGIN");
        int found = 0;
        for (int i = 0; i < rows; ++i) {
            const QByteArray text = QStringLiteral("BUILDING A/ROOM %1").arg(i).toUtf8();
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text(insert, 2, text.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            // Always looks up LOCNO 0, mirroring the single item row in BM_LookupSourceAppend.
            sqlite3_bind_int(find, 1, 0);
            found += sqlite3_step(find) == SQLITE_ROW;
            sqlite3_reset(find);
        }
        Exec(db, "COMMIT");
        sqlite3_finalize(insert);
        sqlite3_finalize(find);
        AState.PauseTiming();
        sqlite3_close(db);
        AState.ResumeTiming();
        if (found != rows) {
            AState.SkipWithError("lookup missed");
        }
    }
    AState.SetItemsProcessed(AState.iterations() * rows);
}
BENCHMARK(BM_LookupSourceAppendRaw)->Arg(16000)->Arg(250000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Memory of a loaded 250,000-row scanned-items table

qint64 StatusKiB(const char* AName) {
    // Reads the process's status file, finds the line that starts with AName, and returns the
    // first number after it. A line "VmRSS:   123456 kB" gives 123456. The result is 0 if the file
    // cannot be opened or no line matches.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(AName)) {
            return line.mid(qsizetype(qstrlen(AName))).trimmed().split(' ').front().toLongLong();
        }
    }
    return 0;
}

// Heap bytes in use, whatever the allocator keeps for later.
double HeapInUse() {
    // uordblks counts bytes in allocated heap chunks and hblkhd counts bytes in separately mapped
    // blocks. Free memory kept by the allocator is in neither.
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

// The table's own memory is the heap it takes; run it alone for the process's resident peak
// (--benchmark_filter=BM_Memory).
void BM_Memory(benchmark::State& AState) {
    const int rows = int(AState.range(0));
    TLocationList locations;
    for (auto _ : AState) {
        // Baselines are taken before the table is built, so the differences below are what the
        // loaded table, the model and the index add.
        const double heapBefore = HeapInUse();
        const qint64 residentBefore = StatusKiB("VmRSS:");
        auto items = ItemsTable(&locations.Table);
        TDataSetModel grid(items.get());
        items->DisableControls();
        for (int i = 0; i < rows; ++i) {
            items->Insert();
            FillItem(*items, i);
            items->Post();
        }
        items->EnableControls();
        // Every row's status worked out and shown, as scrolling through the grid does, and the
        // import's index on the evidence number.
        for (int row = 0; row < grid.rowCount(); ++row) {
            // Column 13 is Status; asking the model for it makes the calculated field be worked
            // out for each row.
            benchmark::DoNotOptimize(grid.data(grid.index(row, 13)));
        }
        // One locate is enough to make the table build its search index, whose memory is then
        // counted.
        items->Locate(QStringLiteral("Evpno"), Evpno(0), loCaseInsensitive);
        const double heap = HeapInUse() - heapBefore;
        AState.counters["heap_MiB"] = heap / 1048576.0;
        AState.counters["heap_per_row"] = heap / rows;
        // VmRSS is in KiB, so dividing by 1024 gives MiB. VmHWM is the peak for the whole process,
        // which is why it is only meaningful when this benchmark runs alone.
        AState.counters["rss_MiB"] = double(StatusKiB("VmRSS:") - residentBefore) / 1024.0;
        AState.counters["peak_rss_MiB"] = double(StatusKiB("VmHWM:")) / 1024.0;
    }
}
// A single iteration means the counters describe one load, not an average.
BENCHMARK(BM_Memory)->Arg(250000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The first six pairs compare each dataset benchmark with its SQLite counterpart. The last
    // three compare component variants with each other: insert against append, and controls
    // enabled against disabled.
    return RunWithRatios(argc, argv,
                         {{"BM_Locate/10000", "BM_LocateRaw/10000"},
                          {"BM_Locate/50000", "BM_LocateRaw/50000"},
                          {"BM_Locate/250000", "BM_LocateRaw/250000"},
                          {"BM_LoadInFront/25000", "BM_LoadRaw/25000"},
                          {"BM_LoadInFront/250000", "BM_LoadRaw/250000"},
                          {"BM_LoadInFront/250000", "BM_LoadAtEnd/250000"},
                          {"BM_LoadInFrontGridTold/250000", "BM_LoadInFront/250000"},
                          {"BM_LookupSourceAppend/16000", "BM_LookupSourceAppendRaw/16000"},
                          {"BM_LookupSourceAppend/250000", "BM_LookupSourceAppendRaw/250000"}});
}
