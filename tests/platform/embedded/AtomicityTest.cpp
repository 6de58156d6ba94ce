// A writer killed in the middle of a transaction leaves the databases as they were before it,
// the files intact, and no lock behind; a transaction that reads before it writes waits for
// another process's writer instead of failing.

#include "ChildProcess.h"
#include "TestServer.h"
#include "platform/data/SqliteDatabase.h"
#include "platform/embedded/SqlFunctions.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

QStringList IntegrityOf(const TTestServer& AServer, const QString& ADatabase) {
    TSqliteDatabase db;
    db.Open(TEmbeddedServer::DatabaseFile(AServer.Folder(), ADatabase), false);
    RegisterTSqlCollation(db.Handle());
    return Rows(db.Execute(QStringLiteral("PRAGMA integrity_check")));
}

TEST(AtomicityTest, AWriterKilledInsideItsTransactionLeavesNothingOfIt) {
    TTestServer server;
    auto driver = server.Connect(QStringLiteral("EVIDENCE"));
    const QString& snapshot = TTestServer::ItemSnapshot;
    const QStringList before = Rows(Exec(*driver, snapshot));

    TChildProcess child({QStringLiteral("mid-transaction"), server.Folder()});
    ASSERT_EQ(child.WaitFor(QStringLiteral("inside")), QStringLiteral("inside"))
        << child.Errors().toStdString();
    child.Kill();

    EXPECT_EQ(Rows(Exec(*driver, snapshot)), before);
    for (const QString& database : TEmbeddedServer::DatabaseNames()) {
        EXPECT_EQ(IntegrityOf(server, database), QStringList{"ok"}) << database.toStdString();
    }
    // Its record lock went with it.
    Exec(*driver,
         QStringLiteral("CREATE TABLE [tempdb].[dbo].[##LOCK-EVIDENCE.EvidenceInvItems.ITM1] "
                        "(DatabaseName VARCHAR(30))"));
}

TEST(AtomicityTest, AWriterKilledAtAnyMomentLeavesOnlyWholeTransactions) {
    TTestServer server;
    TChildProcess child({QStringLiteral("writer"), server.Folder()});
    ASSERT_FALSE(child.WaitFor(QStringLiteral("committed 5")).isEmpty())
        << child.Errors().toStdString();
    child.Kill(); // it is already writing the next batch

    auto driver = server.Connect(QStringLiteral("EVIDENCE"));
    const TExecResult last =
        Exec(*driver, QStringLiteral("SELECT LOCNO FROM EVP_PRP WHERE EVPNO = '19-000003'"));
    const int batches = last.ResultSet.Rows.at(0).at(0).toInt();
    EXPECT_GE(batches, 5);
    const TExecResult perBatch =
        Exec(*driver,
             QStringLiteral("SELECT FoundLocno, COUNT(*) FROM EvidenceInvItems WHERE "
                            "EvidenceInvKey = 'BATCHES' GROUP BY FoundLocno ORDER BY FoundLocno"));
    ASSERT_EQ(int(perBatch.ResultSet.Rows.size()), batches);
    for (int b = 0; b < batches; ++b) {
        EXPECT_EQ(perBatch.ResultSet.Rows[b][0].toInt(), b + 1);
        EXPECT_EQ(perBatch.ResultSet.Rows[b][1].toInt(), 50);
    }
    EXPECT_EQ(IntegrityOf(server, QStringLiteral("EVIDENCE")), QStringList{"ok"});
}

// The import reads the inventory's items and then writes; another program commits all the while.
TEST(AtomicityTest, AReadThenWriteTransactionWaitsForAnotherProcesssWriter) {
    TTestServer server;
    TChildProcess child({QStringLiteral("writer"), server.Folder()});
    ASSERT_FALSE(child.WaitFor(QStringLiteral("committed 1")).isEmpty())
        << child.Errors().toStdString();
    auto driver = server.Connect(QStringLiteral("EVIDENCE"));
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        driver->StartTransaction();
        Exec(*driver,
             QStringLiteral("select *\r\nfrom EvidenceInvItems\r\nwhere EvidenceInvKey = ?"),
             {QStringLiteral("BATCHES")});
        Exec(*driver,
             QStringLiteral("INSERT INTO [EvidenceInvItems] ([UniqueKey], [EvidenceInvKey], "
                            "[Evpno]) VALUES (?, ?, ?)"),
             {QStringLiteral("READER%1").arg(round), QStringLiteral("READER"),
              QStringLiteral("R%1").arg(round)});
        driver->Commit();
        // A text that reads before it writes is one transaction too.
        Exec(*driver,
             QStringLiteral("SELECT COUNT(*) FROM EvidenceInvItems UPDATE EVP_PRP SET DESCRIPT = "
                            "? WHERE EVPNO = '19-000002'"),
             {QStringLiteral("Ring %1").arg(round)});
    }
    // Only the connection's own database is held: the others stay open to other writers.
    driver->StartTransaction();
    sqlite3* db = driver->Database().Handle();
    EXPECT_EQ(sqlite3_txn_state(db, "main"), SQLITE_TXN_WRITE);
    for (const char* other : {"Agency", "Cfg", "EmpMast", "UserAccess"}) {
        EXPECT_EQ(sqlite3_txn_state(db, other), SQLITE_TXN_NONE) << other;
    }
    driver->Rollback();
    child.Kill();
    EXPECT_EQ(Rows(Exec(*driver, QStringLiteral("SELECT COUNT(*) FROM EvidenceInvItems WHERE "
                                                "EvidenceInvKey = 'READER'"))),
              QStringList{QString::number(rounds)});
}

} // namespace

namespace {

// A process that closes some other descriptor of a database file (a file dialog reading it to
// pick an icon) keeps its locks: another process's connection that comes and goes is not taken
// for the last one, so the write-ahead log stays, and what the first process commits stays
// after it is killed.
TEST(AtomicityTest, LocksSurviveTheProcessClosingAnotherDescriptorOfTheFile) {
    TTestServer server;
    TChildProcess child({QStringLiteral("sniffed-import"), server.Folder()});
    ASSERT_EQ(child.WaitFor(QStringLiteral("sniffed")), QStringLiteral("sniffed"))
        << child.Errors().toStdString();
    {
        auto passing = server.Connect(QStringLiteral("EVIDENCE"));
        Exec(*passing, QStringLiteral("SELECT COUNT(*) FROM EvidenceInvItems"));
    }
    EXPECT_TRUE(QFile::exists(
        TEmbeddedServer::DatabaseFile(server.Folder(), QStringLiteral("EVIDENCE")) + "-wal"));
    child.Send("go");
    ASSERT_EQ(child.WaitFor(QStringLiteral("committed")), QStringLiteral("committed"))
        << child.Errors().toStdString();
    child.Kill();

    auto reader = server.Connect(QStringLiteral("EVIDENCE"));
    EXPECT_EQ(Rows(Exec(*reader, QStringLiteral("SELECT COUNT(*) FROM EvidenceInvItems WHERE "
                                                "EvidenceInvKey = 'BATCHES'"))),
              QStringList{"100"});
}

} // namespace
