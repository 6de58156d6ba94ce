// 1,000 edit-post cycles on rows of the embedded server: with record locks (lock table made,
// holder row written, table dropped for every row) and the same edits without locks; each post
// on its own (committed, so written to disk, row by row), and all of them in one transaction as
// an import makes them.
#include "../BenchSupport.h"
#include "agencydb/AgencyServer.h"
#include "dbframework/QvMSAccess.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/EmbeddedServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

constexpr int Rows = 1000;

// Made once: a new server folder with 1,000 items rows inserted in one transaction.
struct TFixture {
    QTemporaryDir Dir;
    QString Folder;
    TFixture() {
        RegisterAgencyServer();
        Folder = Dir.filePath(QStringLiteral("server"));
        TServerOptions options;
        options.Settings = TServerSettings::MinimalHashCost();
        CreateEmbeddedServer(Folder, options);
        TMSConnection c;
        c.SetConnectString(TEmbeddedServer::ConnectionString(Folder, QStringLiteral("EVIDENCE")));
        c.StartTransaction();
        for (int i = 0; i < Rows; ++i) {
            // Keys are padded to six digits, "key000000" to "key000999", so ordering by UniqueKey
            // follows i.
            c.ExecSQL(QStringLiteral("INSERT INTO EvidenceInvItems (UniqueKey, EvidenceInvKey, "
                                     "Evpno, FoundLocno) VALUES (:K, 'inv', :E, 0)"),
                      {QStringLiteral("key%1").arg(i, 6, 10, QLatin1Char('0')),
                       QStringLiteral("E%1").arg(i)});
        }
        c.Commit();
    }
};

TFixture& Fixture() {
    static TFixture fixture;
    return fixture;
}

// Each bench opens its own connection and a query over all rows. Round 1 writes 1 and round 2
// writes 2, so every post in an iteration changes FoundLocno from the value it had.
void EditPostCycles(benchmark::State& AState, bool ALocks, bool ATransaction = false) {
    TMSConnection connection;
    connection.SetConnectString(
        TEmbeddedServer::ConnectionString(Fixture().Folder, QStringLiteral("EVIDENCE")));
    TQvMSQuery q;
    q.SetConnection(&connection);
    q.SetSQL(QStringLiteral("select * from EvidenceInvItems order by UniqueKey"));
    // Must be set before Open.
    q.SetRecordLocksMake(ALocks);
    q.Open();
    int round = 0;
    for (auto _ : AState) {
        ++round;
        // With a transaction, the 1,000 posts commit once per iteration; without one, each post
        // commits by itself.
        if (ATransaction) {
            connection.StartTransaction();
        }
        for (q.First(); !q.Eof(); q.Next()) {
            q.Edit();
            q.FieldByName(QStringLiteral("FoundLocno"))->SetAsInteger(round);
            q.Post();
        }
        if (ATransaction) {
            connection.Commit();
        }
    }
    // Items per second then counts posts: iterations times 1,000.
    AState.SetItemsProcessed(AState.iterations() * Rows);
}

void BM_EditPostWithLocks(benchmark::State& AState) {
    EditPostCycles(AState, true);
}
void BM_EditPostWithoutLocks(benchmark::State& AState) {
    EditPostCycles(AState, false);
}
void BM_EditPostWithLocksInTransaction(benchmark::State& AState) {
    EditPostCycles(AState, true, true);
}
void BM_EditPostWithoutLocksInTransaction(benchmark::State& AState) {
    EditPostCycles(AState, false, true);
}
BENCHMARK(BM_EditPostWithLocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditPostWithoutLocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditPostWithLocksInTransaction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditPostWithoutLocksInTransaction)->Unit(benchmark::kMillisecond);

} // namespace

// Each pair compares the same edits with and without locks, under the same commit mode.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return RunWithRatios(
        argc, argv,
        {{"BM_EditPostWithLocks", "BM_EditPostWithoutLocks"},
         {"BM_EditPostWithLocksInTransaction", "BM_EditPostWithoutLocksInTransaction"}});
}
