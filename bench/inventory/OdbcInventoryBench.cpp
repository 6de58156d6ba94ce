// The full-room inventory load and first import through SQL Server's client path (Qt's ODBC
// driver, unixODBC, FreeTDS) to the embedded server served over TDS on loopback, against the
// same work on the embedded driver in the same process, in the same run; and the round trips
// the server counts for each scanned item. A demo agency with an item master of 25,000
// (VARROWBY_BENCH_ITEMS), every item scanned once.
//
//   BM_LoadDirect / BM_LoadOdbc                 LoadScannedItems of the room
//   BM_FirstImportDirect / BM_FirstImportOdbc   ImportScannedItems into a new inventory
//
// Run with --benchmark_repetitions=3: each run is printed, the ratio is of the fastest.
#include "../BenchSupport.h"
#include "BenchAgency.h"
#include "access/AccessDialogs.h"
#include "access/dmAccess.h"
#include "agencydb/AgencyServer.h"
#include "agencydb/DemoData.h"
#include "dbframework/WrenfoldCfg.h"
#include "inventory/DeviceExchangeFiles.h"
#include "inventory/UEvidenceAccess.h"
#include "inventory/dmInventory.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/SqlLogins.h"
#include "support/TdsFront.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <random>

namespace {

// A login of its own: the overlay of a connection string takes no ";" in a value.
const QString BenchLogin = QStringLiteral("benchclient");
const QString BenchPassword = QStringLiteral("Bench-Pass-9");

QString GFolder;
QString GPassword;
QStringList GLines; // Items.dat of the whole room
int GScans = 0;
int GInventories = 0;
TTdsFront* GFront = nullptr;
TdtmInventory* GDirect = nullptr;
TdtmInventory* GOdbc = nullptr;

class TCustodianLogin : public TAccessDialogs {
public:
    TLoginDialogAnswer ShowLoginDialog(const QString&, bool) override {
        return TLoginDialogAnswer{true, QStringLiteral("CUSTODIAN"), GPassword, false};
    }
    bool ShowChangePasswordDialog(const QString&, bool, const QString&) override { return false; }
};

int Items() {
    const int n = qEnvironmentVariableIntValue("VARROWBY_BENCH_ITEMS");
    return n > 0 ? n : 25000;
}

QString NewInventory(TdtmInventory& AModule) {
    const QString key =
        QStringLiteral("0BenchInventory%1").arg(++GInventories, 7, 10, QLatin1Char('0'));
    AModule.dbEvidence->ExecSQL(
        QStringLiteral("INSERT INTO EvidenceInv (UniqueKey, Description, DateStart, IsPartial) "
                       "VALUES (:K, 'Bench', '2025-01-01', 0)"),
        {key});
    return key;
}

void Load(TdtmInventory& AModule, const QString& AKey) {
    QStringList lines = GLines;
    AModule.LoadScannedItems(AKey, ScansFromLines(lines));
}

// The requests the server answered since the last reset, per scanned item, by kind.
void CountRoundTrips(benchmark::State& AState) {
    if (!GFront) {
        return;
    }
    qint64 total = 0;
    for (auto it = GFront->Tds().RequestCounts().cbegin();
         it != GFront->Tds().RequestCounts().cend(); ++it) {
        total += it.value();
        AState.counters[it.key().toStdString()] = double(it.value());
    }
    AState.counters["round_trips_per_scan"] = double(total) / GScans;
}

void LoadBench(benchmark::State& AState, TdtmInventory& AModule, bool ACount) {
    for (auto _ : AState) {
        AState.PauseTiming();
        AModule.ClearScannedItems();
        if (ACount) {
            GFront->Tds().ResetRequestCounts();
        }
        AState.ResumeTiming();
        Load(AModule, QStringLiteral("LOAD"));
        AState.PauseTiming();
        AState.counters["rows"] = AModule.DistinctScannedItems();
        if (ACount) {
            CountRoundTrips(AState);
        }
        AState.ResumeTiming();
    }
}

void ImportBench(benchmark::State& AState, TdtmInventory& AModule, bool ACount) {
    for (auto _ : AState) {
        AState.PauseTiming();
        Load(AModule, NewInventory(AModule));
        if (ACount) {
            GFront->Tds().ResetRequestCounts();
        }
        AState.ResumeTiming();
        AModule.ImportScannedItems();
        AState.PauseTiming();
        if (ACount) {
            CountRoundTrips(AState);
        }
        AState.ResumeTiming();
    }
}

void BM_LoadDirect(benchmark::State& AState) {
    LoadBench(AState, *GDirect, false);
}
BENCHMARK(BM_LoadDirect)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadOdbc(benchmark::State& AState) {
    LoadBench(AState, *GOdbc, true);
}
BENCHMARK(BM_LoadOdbc)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstImportDirect(benchmark::State& AState) {
    ImportBench(AState, *GDirect, false);
}
BENCHMARK(BM_FirstImportDirect)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstImportOdbc(benchmark::State& AState) {
    ImportBench(AState, *GOdbc, true);
}
BENCHMARK(BM_FirstImportOdbc)->Unit(benchmark::kMillisecond)->Iterations(1);

void Prepare(const QString& AFolder) {
    GFolder = AFolder;
    GPassword = CreateBenchAgency(GFolder, Items(), true);

    // Every item once, room by room; one in twenty turns up somewhere else.
    TEmbeddedDriver driver;
    driver.Open(TConnectionParams::Parse(
        TEmbeddedServer::ConnectionString(GFolder, QStringLiteral("EVIDENCE"))));
    const TExecResult items = driver.Execute(
        QStringLiteral("SELECT EVPNO, LOCNO FROM EVP_PRP ORDER BY LOCNO, EVPNO"), {});
    std::mt19937 random(11);
    QMap<qint64, QStringList> rooms;
    for (const QList<QVariant>& row : items.ResultSet.Rows) {
        const qint64 found =
            random() % 20 == 0 ? 1001 + qint64(random() % 100) : row[1].toLongLong();
        rooms[found].append(row[0].toString());
        ++GScans;
    }
    for (auto it = rooms.cbegin(); it != rooms.cend(); ++it) {
        GLines.append(QStringLiteral("LOCNO%1").arg(it.key(), 10, 10, QLatin1Char('0')));
        GLines += it.value();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    Prepare(QDir(temp.path()).filePath(QStringLiteral("server")));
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
    TTdsFront front(GFolder);
    GFront = &front;
    SetSqlLogin(GFolder, BenchLogin, BenchPassword.toUtf8());
    TdtmInventory direct(nullptr);
    GDirect = &direct;
    // The site's form: the program's connection strings laid over with the server's address
    // and a SQL login, the password last.
    TdtmInventory odbc(nullptr, QStringLiteral("Provider=SQLOLEDB.1;Data Source=127.0.0.1,%1;User "
                                               "ID=%2;Password=%3")
                                    .arg(front.Port())
                                    .arg(BenchLogin, BenchPassword));
    GOdbc = &odbc;
    const int result = RunWithRatios(
        argc, argv,
        {{"BM_LoadOdbc", "BM_LoadDirect"}, {"BM_FirstImportOdbc", "BM_FirstImportDirect"}});
    GOdbc = nullptr;
    GDirect = nullptr;
    GFront = nullptr;
    dtmAccess = nullptr;
    return result;
}
