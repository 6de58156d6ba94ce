// Record locks between datasets, connections and processes on the embedded server, reached
// directly and through ODBC.
#include "EmbeddedFixture.h"
#include "dbframework/QvMSAccess.h"
#include "platform/runtime/OsInfo.h"
#include "platform/runtime/Text.h"

#include <QFileInfo>
#include <QProcess>

#include <functional>
#include <memory>

namespace {

// Fixture with two connections to the EVIDENCE database that tests use as two separate clients.
// Index 0 usually holds a lock and index 1 tries to take it. SetUp builds both connections fresh
// for every test.
class RecordLocks : public EmbeddedFixture {
protected:
    void SetUp() override {
        // The base fixture's setup runs first, because the connect strings below come from its
        // ClientConnection.
        EmbeddedFixture::SetUp();
        for (auto& c : FConnections) {
            c = std::make_unique<TMSConnection>();
            c->SetConnectString(ClientConnection(QStringLiteral("EVIDENCE")));
        }
    }

    // Opens a query on connection 0 or 1; the index goes straight into the two-element array. The
    // default SQL sorts by UniqueKey so row positions are fixed across queries: the first row is
    // k1, Next reaches k2 and Last reaches k3 in the three-row table.
    std::unique_ptr<TQvMSQuery> Items(
        int AConnection,
        const QString& ASql = QStringLiteral("select * from EvidenceInvItems order by UniqueKey")) {
        auto q = std::make_unique<TQvMSQuery>();
        q->SetConnection(FConnections[size_t(AConnection)].get());
        q->SetSQL(ASql);
        q->Open();
        return q;
    }

    // Edits the current row and expects the lock to be refused.
    EQvDBLockError Refused(TQvMSQuery& AQuery) {
        // The refusal must leave the dataset in browse state, and the caught error is returned so
        // callers can check the holder's details.
        try {
            AQuery.Edit();
        } catch (const EQvDBLockError& e) {
            EXPECT_EQ(AQuery.State(), dsBrowse);
            return e;
        }
        ADD_FAILURE() << "the lock was granted";
        // Cancelling a wrongly granted edit releases that lock, so the next steps of the test are
        // not blocked by it.
        AQuery.Cancel();
        // Every field of this error is empty, so any later check of its details fails as well.
        return EQvDBLockError({}, {}, {}, {}, {}, {}, {}, {});
    }

    // Reads the child's output until it holds ALine; false when the child ends or stays silent.
    static bool WaitForLine(QProcess& AChild, const QByteArray& ALine, QByteArray& AOutput) {
        // Each wait allows up to 20 seconds for more output. The loop ends when the line has
        // arrived or when waitForReadyRead returns false, which happens on timeout or when the
        // child ends. Output gathered by an earlier call still counts.
        while (!AOutput.contains(ALine) && AChild.waitForReadyRead(20000)) {
            AOutput += AChild.readAllStandardOutput();
        }
        if (!AOutput.contains(ALine)) {
            // The child's standard error is attached to the failure to explain why the line never
            // came.
            ADD_FAILURE() << AChild.readAllStandardError().constData();
            return false;
        }
        return true;
    }

    // Starts the second program editing the row with AKey and waits until it holds the lock.
    bool StartHolder(QProcess& AChild, const QString& AKey, QByteArray& AOutput) {
        // The helper program gets the connection string and the key as its two arguments.
        AChild.start(QStringLiteral(LOCK_HOLDER),
                     {ClientConnection(QStringLiteral("EVIDENCE")), AKey});
        // If the child has not started within 10 seconds, the output is not awaited.
        return AChild.waitForStarted(10000) && WaitForLine(AChild, "locked\n", AOutput);
    }

    // Connections the server has open; 0 without a TDS front end.
    int ServerConnections() const { return FFront ? FFront->Tds().OpenConnections() : 0; }
    // A server notices a client gone on its own time: waits until it has ended the sessions
    // beyond AConnections (at once on the embedded server, where the client is the session).
    void AwaitSessionsEnded(int AConnections) {
        if (FFront) {
            ASSERT_TRUE(FFront->Tds().WaitForConnections(AConnections, 10000));
        }
    }

    // One connection per simulated client, replaced in every SetUp.
    std::unique_ptr<TMSConnection> FConnections[2];
};

// The cases that run over both providers: the engine itself and ODBC to it over TDS.
class RecordLocksOverProviders : public OverBothProviders<RecordLocks> {};

// Entry the lock table shows for row k1: the prefix, then database, table and key joined by dots.
const QString LockedK1 = QStringLiteral("##LOCK-EVIDENCE.EvidenceInvItems.k1");

} // namespace

TEST_P(RecordLocksOverProviders, SecondEditorIsRefusedWithTheHoldersDetails) {
    auto holder = Items(0);
    auto other = Items(1);
    // One second of slack on either side of the reported lock time.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    holder->Edit();
    // Only the holder's row is listed.
    EXPECT_EQ(LockTables(), QStringList({LockedK1}));
    const EQvDBLockError e = Refused(*other);
    const QString program = QFileInfo(ProgramFilePath()).fileName();
    EXPECT_EQ(e.DatabaseName, QStringLiteral("EVIDENCE"));
    EXPECT_EQ(e.TableName, QStringLiteral("EvidenceInvItems"));
    EXPECT_EQ(e.UniqueKey, QStringLiteral("k1"));
    // User, computer and program names are cut to 30 characters in the lock details.
    EXPECT_EQ(e.UserName, CurrentUserName().left(30));
    EXPECT_EQ(e.ComputerName, ComputerName().left(30));
    EXPECT_EQ(e.ProgramName, program.left(30));
    EXPECT_GE(e.TimeLocked, before);
    EXPECT_LE(e.TimeLocked, QDateTime::currentDateTime().addSecs(1));
    // Message lines are joined with CRLF, and the time appears as DateTimeToStr formats it.
    EXPECT_EQ(e.Message(),
              QStringLiteral("The requested lock could not be granted.\r\n\r\n"
                             "The record is already being edited.\r\n"
                             "     User Name: %1\r\n     Computer Name: %2\r\n"
                             "     Program Name: %3\r\n     Time Locked: %4\r\n"
                             "     Table Name: EvidenceInvItems")
                  .arg(e.UserName, e.ComputerName, e.ProgramName, DateTimeToStr(e.TimeLocked)));
    // Other rows are free.
    other->Next();
    // On k2, which nobody holds, the edit is granted; Cancel frees it again.
    other->Edit();
    other->Cancel();
}

// Bracketed, schema-qualified and three-part names all resolve to the same table, so each one
// collides with the lock on k1 and reports the plain table name.
TEST_F(RecordLocks, EverySpellingOfTheTableLocksTheSameRow) {
    auto plain = Items(0);
    plain->Edit();
    for (const char* table :
         {"[EvidenceInvItems]", "dbo.EvidenceInvItems", "EVIDENCE.dbo.[EvidenceInvItems]"}) {
        auto other = Items(
            1, QStringLiteral("select * from %1 order by UniqueKey").arg(QLatin1String(table)));
        EXPECT_EQ(Refused(*other).TableName, QStringLiteral("EvidenceInvItems")) << table;
    }
    // The refused attempts added no entries of their own.
    EXPECT_EQ(LockTables(), QStringList({LockedK1}));
    plain->Cancel();
}

TEST_F(RecordLocks, FailedReadBeforeEditReleasesTheLock) {
    auto q = Items(0);
    // The row is removed behind the open query, so the re-read that Edit does fails.
    Exec(QStringLiteral("EVIDENCE"),
         QStringLiteral("DELETE FROM EvidenceInvItems WHERE UniqueKey = 'k1'"));
    try {
        q->Edit();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Refresh failed. Found 0 records."));
    }
    // Neither edit state nor a lock entry survives the failed re-read.
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_TRUE(LockTables().isEmpty());
}

TEST_P(RecordLocksOverProviders, LockIsFreeAgainAfterPostCancelCloseOrDisconnect) {
    auto other = Items(1);
    // Four ways to end an edit, tried in order, each on a fresh holder of k1. After each one the
    // lock table must be empty and the other connection must get the lock.
    const std::function<void(TQvMSQuery&)> releases[] = {
        [](TQvMSQuery& q) {
            // This is the only release that writes anything. The P1 it posts is checked after the
            // loop.
            q.FieldByName("UserID")->SetAsString("P1");
            q.Post();
        },
        [](TQvMSQuery& q) { q.Cancel(); },
        [](TQvMSQuery& q) { q.Close(); },
        [&](TQvMSQuery&) {
            // On the embedded server there is no TDS front end, so the count is 0 and no wait
            // happens.
            const int open = ServerConnections();
            FConnections[0]->Disconnect();
            AwaitSessionsEnded(open - 1);
        },
    };
    for (const auto& release : releases) {
        auto holder = Items(0);
        holder->Edit();
        Refused(*other);
        release(*holder);
        EXPECT_TRUE(LockTables().isEmpty());
        other->Edit();
        EXPECT_EQ(other->State(), dsEdit);
        other->Cancel();
    }
    // Only the first release posted, so UserID still holds P1.
    EXPECT_EQ(
        Scalar("EVIDENCE", "SELECT UserID FROM EvidenceInvItems WHERE UniqueKey = 'k1'").toString(),
        QStringLiteral("P1"));
}

// Both queries share connection 0, yet the lock still excludes the second dataset.
TEST_P(RecordLocksOverProviders, TwoDatasetsOfOneProgramExcludeEachOther) {
    auto first = Items(0);
    auto second = Items(0);
    first->Edit();
    Refused(*second);
    // IsLocked reports, while browsing, that another dataset holds the current row, and it turns
    // false once that holder cancels.
    EXPECT_TRUE(second->IsLocked());
    EXPECT_EQ(second->State(), dsBrowse);
    first->Cancel();
    EXPECT_FALSE(second->IsLocked());
    EXPECT_EQ(second->State(), dsBrowse);
    EXPECT_TRUE(LockTables().isEmpty());
}

TEST_P(RecordLocksOverProviders, DeletingALockedRowDeletesNothing) {
    auto holder = Items(0);
    auto other = Items(1);
    holder->Edit();
    // The refused delete leaves the row both in the dataset and in the table.
    EXPECT_THROW(other->Delete(), EQvDBLockError);
    EXPECT_EQ(other->RecordCount(), 3);
    EXPECT_EQ(Scalar("EVIDENCE", "SELECT COUNT(*) FROM EvidenceInvItems").toInt(), 3);
    holder->Cancel();
    // Once the lock is gone the delete goes through, taking the count from 3 to 2.
    other->Delete();
    EXPECT_EQ(Scalar("EVIDENCE", "SELECT COUNT(*) FROM EvidenceInvItems").toInt(), 2);
    EXPECT_TRUE(LockTables().isEmpty());
}

TEST_F(RecordLocks, InsertsTakeNoLockAndRowsWithoutKeyEditFreely) {
    auto q = Items(0);
    // Neither the inserted row nor its post creates a lock entry.
    q->Insert();
    q->FieldByName("UniqueKey")->SetAsString("k9");
    q->FieldByName("EvidenceInvKey")->SetAsString("inv");
    q->FieldByName("Evpno")->SetAsString("E-9");
    EXPECT_TRUE(LockTables().isEmpty());
    q->Post();
    EXPECT_TRUE(LockTables().isEmpty());

    // Neither query selects UniqueKey, so there is no key to lock. Both connections can edit the
    // same first row at once.
    auto a = Items(0, QStringLiteral("select Evpno, FoundLocno from EvidenceInvItems"));
    auto b = Items(1, QStringLiteral("select Evpno, FoundLocno from EvidenceInvItems"));
    a->Edit();
    b->Edit();
    EXPECT_EQ(b->State(), dsEdit);
    EXPECT_TRUE(LockTables().isEmpty());
    a->Cancel();
    b->Cancel();
}

TEST_P(RecordLocksOverProviders, FailingPostKeepsTheLockUntilCancel) {
    auto holder = Items(0);
    auto other = Items(1);
    holder->Edit();
    // Evpno is NOT NULL, so clearing it makes the post fail.
    holder->FieldByName("Evpno")->Clear(); // NOT NULL
    EXPECT_THROW(holder->Post(), EDatabaseError);
    // After the failed post the dataset stays in edit mode and keeps its lock until Cancel.
    EXPECT_EQ(holder->State(), dsEdit);
    Refused(*other);
    holder->Cancel();
    other->Edit();
    other->Cancel();
}

TEST_F(RecordLocks, SwitchedOffLocksAreNeitherTakenNorChecked) {
    auto holder = Items(0);
    auto other = Items(1);
    // With checks off this dataset takes no lock, reports none, and edits k1 even though holder
    // has it.
    other->SetRecordLocksCheck(false);
    EXPECT_FALSE(other->RecordLocksMake());
    holder->Edit();
    other->Edit();
    EXPECT_FALSE(other->IsLocked());
    other->Cancel();
    holder->Cancel();
}

TEST_P(RecordLocksOverProviders, LockOfAKilledProgramIsGone) {
    QProcess child;
    QByteArray output;
    // The helper process holds k2, the second row.
    ASSERT_TRUE(StartHolder(child, QStringLiteral("k2"), output));

    auto other = Items(1);
    // Moves to k2, the row the helper holds.
    other->Next();
    const EQvDBLockError e = Refused(*other);
    EXPECT_EQ(e.ProgramName, QStringLiteral("dbframework_lock_holder"));
    EXPECT_TRUE(other->IsLocked());

    const int open = ServerConnections();
    // Killing the process gives it no chance to release. The lock must go away when the server
    // ends its session.
    child.kill();
    child.waitForFinished(10000);
    AwaitSessionsEnded(open - 1);
    EXPECT_FALSE(other->IsLocked());
    other->Edit();
    EXPECT_EQ(other->State(), dsEdit);
    other->Cancel();
    EXPECT_TRUE(LockTables().isEmpty());
}

TEST_P(RecordLocksOverProviders, AnotherProgramPostingReleasesItsLock) {
    QProcess child;
    QByteArray output;
    ASSERT_TRUE(StartHolder(child, QStringLiteral("k3"), output));
    auto other = Items(1);
    // k3 is the last of the three rows and is held by the helper.
    other->Last();
    Refused(*other);
    // The helper posts on this command and answers "posted".
    child.write("post\n");
    ASSERT_TRUE(WaitForLine(child, "posted\n", output));
    other->Edit();
    // The edit re-reads the row, so it sees the value the helper posted.
    EXPECT_EQ(other->FieldByName("UserID")->AsString(), QStringLiteral("HOLDER")); // read again
    other->Cancel();
    // Closing the helper's input lets it exit, which must happen within 10 seconds.
    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished(10000));
}

// Each TEST_P above runs once for every provider BothProviders yields.
INSTANTIATE_TEST_SUITE_P(Providers, RecordLocksOverProviders, BothProviders());

namespace {
// The embedded driver takes a lock without statements; a program over ODBC sends the lock
// table's statements to the same server. Connection 0 is direct, connection 1 over ODBC.
class RecordLocksAcrossPaths : public RecordLocks {
protected:
    // Switches the ClientConnection strings to ODBC; SetUp then points connection 0 back at the
    // direct connection.
    TTestProvider Provider() const override { return TTestProvider::Odbc; }
    void SetUp() override {
        RecordLocks::SetUp();
        // The inserted row k]4 sorts after k3, so the table now has four rows and k]4 is last.
        FConnections[0]->SetConnectString(Connection(QStringLiteral("EVIDENCE")));
        // A key that the lock table's bracketed name must double.
        Exec(QStringLiteral("EVIDENCE"),
             QStringLiteral("INSERT INTO EvidenceInvItems (UniqueKey, EvidenceInvKey, Evpno, "
                            "FoundLocno) VALUES ('k]4', 'inv', 'E4', 0)"));
    }
};
} // namespace

TEST_F(RecordLocksAcrossPaths, EachPathRefusesTheOthersLockWithItsHolder) {
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // Each path takes a turn as holder. Both queries walk all four rows in step, so holder and
    // other are always on the same row.
    for (const int holding : {0, 1}) {
        auto holder = Items(holding);
        auto other = Items(1 - holding);
        for (int row = 0; row < 4; ++row) {
            holder->Edit();
            const EQvDBLockError e = Refused(*other);
            // The refusal names the row the holder is on, including k]4 with its bracket.
            EXPECT_EQ(e.UniqueKey, holder->FieldByName(QStringLiteral("UniqueKey"))->AsString());
            EXPECT_EQ(e.TableName, QStringLiteral("EvidenceInvItems"));
            EXPECT_EQ(e.UserName, CurrentUserName().left(30));
            EXPECT_GE(e.TimeLocked, before);
            holder->Cancel();
            other->Edit(); // free again
            other->Cancel();
            holder->Next();
            other->Next();
        }
        EXPECT_TRUE(LockTables().isEmpty()) << holding;
    }
    // Listed under the same name whichever path took it.
    auto direct = Items(0);
    direct->Last();
    direct->Edit();
    // The lock table lists the key k]4 with its single bracket.
    EXPECT_EQ(LockTables(), QStringList({QStringLiteral("##LOCK-EVIDENCE.EvidenceInvItems.k]4")}));
    direct->Cancel();
}
