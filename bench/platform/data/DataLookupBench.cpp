// 10,000 single-row lookups by key: through a new TMSQuery per lookup, as the inventory load
// does, and through one sqlite3 prepared statement, on the same file in the same run.
#include "../../BenchSupport.h"

#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"
#include "platform/data/SqliteDatabase.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <random>

namespace {

// Rows is how many rows the fixture inserts; Lookups is how many keys each timed iteration reads.
// Keys is indexed from 0 to Lookups - 1, so Lookups must not exceed Rows.
constexpr int Rows = 10000;
constexpr int Lookups = 10000;

// One database file shared by both benchmarks, with the keys of all its rows kept in the shuffled
// order in which both benchmarks look them up.
struct TFixture {
    QTemporaryDir Dir;
    QString File;
    std::vector<QString> Keys;

    // Creates the table, inserts Rows rows inside one explicit transaction, then shuffles the key
    // list so that lookups do not follow insertion order.
    TFixture() {
        File = Dir.filePath("bench.db");
        TSqliteDatabase db;
        db.Open(File, true);
        db.Execute(QStringLiteral("CREATE TABLE Items (UniqueKey VARCHAR(22) PRIMARY KEY, "
                                  "Evpno VARCHAR(15), Descript VARCHAR(50), Locno INT, Archive BIT)"));
        db.Execute(QStringLiteral("BEGIN"));
        for (int i = 0; i < Rows; ++i) {
            // The key is "K" followed by i zero-padded to 21 digits, 22 characters in all to fit
            // UniqueKey; i = 5 gives "K" followed by twenty zeros and a 5.
            const QString key = QStringLiteral("K%1").arg(i, 21, 10, QLatin1Char('0'));
            db.Execute(QStringLiteral("INSERT INTO Items VALUES (?, ?, ?, ?, ?)"),
                       {TBoundValue{ftString, 22, key},
                        TBoundValue{ftString, 15, QStringLiteral("E%1").arg(i)},
                        TBoundValue{ftString, 50, QStringLiteral("Item number %1").arg(i)},
                        TBoundValue{ftInteger, 0, i % 300}, TBoundValue{ftBoolean, 0, i % 7 == 0}});
            Keys.push_back(key);
        }
        db.Execute(QStringLiteral("COMMIT"));
        // A fixed seed gives the same lookup order in every run.
        std::mt19937 random(42);
        std::shuffle(Keys.begin(), Keys.end(), random);
    }
};

// As a function-local static, the fixture is built on the first call only, so both benchmarks read
// the same file and key order.
TFixture& Fixture() {
    static TFixture fixture;
    return fixture;
}

// The connection is opened once, outside the timed loop. Each lookup builds, binds and opens a
// fresh TMSQuery, so the cost of setting up a query is part of every timed lookup.
void BM_ComponentLookups(benchmark::State& AState) {
    TFixture& f = Fixture();
    TMSConnection connection;
    connection.SetConnectString(QStringLiteral("Provider=Varrowby.SQLite;Data Source=") + f.File);
    connection.Connect();
    // For each hit, found adds Locno plus the length of Descript. DoNotOptimize keeps the field
    // reads from being dropped.
    qint64 found = 0;
    for (auto _ : AState) {
        for (int i = 0; i < Lookups; ++i) {
            TMSQuery q;
            q.SetConnection(&connection);
            q.SetSQL(QStringLiteral("SELECT Evpno, Descript, Locno, Archive FROM Items "
                                    "WHERE UniqueKey = :Key"));
            q.ParamByName(QStringLiteral("Key")).SetAsString(f.Keys[size_t(i)]);
            q.Open();
            // A key with no row adds nothing.
            if (!q.IsEmpty()) {
                found += q.FieldByName(QStringLiteral("Locno"))->AsInteger() +
                         q.FieldByName(QStringLiteral("Descript"))->AsString().size();
            }
        }
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_ComponentLookups)->Unit(benchmark::kMillisecond);

// Opens the same file and prepares the statement once. Each lookup then only binds, steps and
// resets.
void BM_RawSqliteLookups(benchmark::State& AState) {
    TFixture& f = Fixture();
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.File.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT Evpno, Descript, Locno, Archive FROM Items WHERE UniqueKey = ?",
                       -1, &stmt, nullptr);
    qint64 found = 0;
    for (auto _ : AState) {
        for (int i = 0; i < Lookups; ++i) {
            const QByteArray key = f.Keys[size_t(i)].toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the text, because the key buffer is destroyed at
            // the end of each pass.
            sqlite3_bind_text(stmt, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                // Column indexes are zero-based in the SELECT list: 2 is Locno and 1 is Descript,
                // giving the same sum as the component benchmark.
                found += sqlite3_column_int(stmt, 2) +
                         QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)))
                             .size();
            }
            // The reset returns the statement to its start so the next key can be bound and
            // stepped.
            sqlite3_reset(stmt);
        }
    }
    // The statement is finalized before the connection that owns it is closed.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_RawSqliteLookups)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The one pair names the component benchmark and the raw SQLite benchmark that does the same
    // lookups.
    return RunWithRatios(argc, argv, {{"BM_ComponentLookups", "BM_RawSqliteLookups"}});
}
