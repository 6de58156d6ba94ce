// Record locks are global temporary tables: one connection creates, everyone else is refused
// until it drops the table, closes, or its process dies.

#include "ChildProcess.h"
#include "TestServer.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/runtime/Exception.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString Key = QStringLiteral("09ikmUDRX9mfvvJLic|22I");
const QString LockName = QStringLiteral("LOCK-EVIDENCE.EvidenceInvItems.") + Key;
const QString LockTable = QStringLiteral("[tempdb].[dbo].[##") + LockName + QLatin1Char(']');

QString CreateLock(const QString& ATable = LockTable) {
    return QStringLiteral("CREATE TABLE ") + ATable +
           QStringLiteral("(  DatabaseName VARCHAR(30),  TableName    VARCHAR(100),  UniqueKey    "
                          "VARCHAR(22),  ComputerName VARCHAR(30),  UserName     VARCHAR(30),  "
                          "ProgramName  VARCHAR(30),  TimeLocked   DateTime)");
}

void WriteHolder(TDbDriver& ADriver, const QDateTime& AWhen) {
    Exec(ADriver,
         QStringLiteral("INSERT INTO ") + LockTable +
             QStringLiteral("  (DatabaseName, TableName, UniqueKey, ComputerName, UserName, "
                            "ProgramName, TimeLocked) VALUES  (?, ?, ?, ?, ?, ?, ?)"),
         {QStringLiteral("EVIDENCE"), QStringLiteral("EvidenceInvItems"), Key,
          QStringLiteral("DESK-7"), QStringLiteral("o'hara"), QStringLiteral("Varrowby.exe"),
          AWhen});
}

QString CreateError(TDbDriver& ADriver, const QString& ATable = LockTable) {
    try {
        Exec(ADriver, CreateLock(ATable));
    } catch (const EDatabaseError& e) {
        return e.Message().section(QStringLiteral("\r\n"), 0, 0);
    }
    return QString();
}

const QString Refusal = QStringLiteral("There is already an object named '##") + LockName +
                        QStringLiteral("' in the database.");

TEST(GlobalTempTest, OneConnectionHoldsALockAndTheOthersReadWhoHoldsIt) {
    TTestServer server(false);
    auto holder = server.Connect(QStringLiteral("EVIDENCE"));
    auto other = server.Connect(QStringLiteral("EmpMast"));
    const QDateTime when(QDate(2026, 3, 1), QTime(14, 5, 9));
    Exec(*holder, CreateLock());
    WriteHolder(*holder, when);

    EXPECT_EQ(CreateError(*other), Refusal);
    // Names of objects in tempdb compare without regard to letter case.
    EXPECT_EQ(CreateError(*other, LockTable.toLower()).isEmpty(), false);
    const TExecResult who = Exec(*other, QStringLiteral("SELECT * FROM ") + LockTable);
    EXPECT_EQ(ColumnNames(who),
              (QStringList{"DatabaseName", "TableName", "UniqueKey", "ComputerName", "UserName",
                           "ProgramName", "TimeLocked"}));
    EXPECT_EQ(Rows(who),
              QStringList{QStringLiteral("EVIDENCE|EvidenceInvItems|") + Key +
                          QStringLiteral("|DESK-7|o'hara|Varrowby.exe|2026-03-01 14:05:09")});
    EXPECT_EQ(who.ResultSet.Columns[6].DataType, ftDateTime);

    Exec(*holder, QStringLiteral("DROP TABLE ") + LockTable);
    EXPECT_EQ(CreateError(*other), QString());
    // The lock of a connection that closes goes with it.
    other->Close();
    EXPECT_EQ(CreateError(*holder), QString());
    try {
        Exec(*holder, QStringLiteral("DROP TABLE [tempdb].[dbo].[##nothing]"));
        ADD_FAILURE() << "dropped a table that does not exist";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral(
            "Cannot drop the table '##nothing', because it does not exist or you do not have "
            "permission.")));
    }
    Exec(*holder, QStringLiteral("DROP TABLE IF EXISTS [tempdb].[dbo].[##nothing]"));
}

// The lock is taken on a connection of its own: it holds at once for everyone, and it stays
// when the data transaction around it rolls back (the locking component drops it on cancel).
TEST(GlobalTempTest, ACompetingCreateInsideAnOpenTransactionIsRefusedAtOnce) {
    TTestServer server;
    auto importer = server.Connect(QStringLiteral("EVIDENCE"));
    auto other = server.Connect(QStringLiteral("EVIDENCE"));
    importer->StartTransaction();
    Exec(*importer, QStringLiteral("update EVP_PRP set LOCNO = ? where EVPNO = ?"),
         {QStringLiteral("1003"), QStringLiteral("19-000001")});
    Exec(*importer, CreateLock());
    EXPECT_EQ(CreateError(*other), Refusal);
    importer->Rollback();
    EXPECT_EQ(CreateError(*other), Refusal);
    EXPECT_EQ(
        Rows(Exec(*other, QStringLiteral("SELECT LOCNO FROM EVP_PRP WHERE EVPNO = '19-000001'"))),
        QStringList{"1006"});
    Exec(*importer, QStringLiteral("DROP TABLE ") + LockTable);
    EXPECT_EQ(CreateError(*other), QString());
}

// Another process holds the lock, and this one is refused.
class GlobalTempAcrossProcessesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Child.WaitFor(QStringLiteral("locked")), QStringLiteral("locked"))
            << Child.Errors().toStdString();
        EXPECT_EQ(CreateError(*Driver), Refusal);
    }

    TTestServer Server{false};
    TChildProcess Child{{QStringLiteral("hold-lock"), Server.Folder(), LockName}};
    std::unique_ptr<TEmbeddedDriver> Driver = Server.Connect(QStringLiteral("EVIDENCE"));
};

TEST_F(GlobalTempAcrossProcessesTest, ALockHoldsUntilReleased) {
    EXPECT_EQ(
        Rows(Exec(*Driver, QStringLiteral("SELECT ComputerName, ProgramName FROM ") + LockTable)),
        QStringList{"CHILDPC|embedded_test_child"});
    Child.Send("release");
    ASSERT_EQ(Child.WaitFor(QStringLiteral("released")), QStringLiteral("released"));
    EXPECT_EQ(CreateError(*Driver), QString());
}

TEST_F(GlobalTempAcrossProcessesTest, ALockOfAKilledProcessIsGoneBeforeAnyoneIsRefused) {
    Child.Kill();
    // The reader no longer finds the holder of a dead process either.
    EXPECT_THROW(Exec(*Driver, QStringLiteral("SELECT * FROM ") + LockTable), EDatabaseError);
    EXPECT_EQ(CreateError(*Driver), QString());
}

// Each lock names a table of its own; texts that differ only in that name share one rewrite,
// and the right name reaches tempdb however the text spells it.
TEST(GlobalTempTest, EveryWayOfWritingTheNameReachesTheRightTable) {
    TTestServer server(false);
    auto one = server.Connect(QStringLiteral("EVIDENCE"));
    auto other = server.Connect(QStringLiteral("EVIDENCE"));
    struct TCase {
        QString Written; // as the text writes it
        QString Name;    // as tempdb calls it
    };
    const QList<TCase> cases = {
        {QStringLiteral("[tempdb].[dbo].[##LOCK-EVIDENCE.T.key000001]"),
         QStringLiteral("##LOCK-EVIDENCE.T.key000001")},
        // Same length, so the same shape as the one before.
        {QStringLiteral("[tempdb].[dbo].[##LOCK-EVIDENCE.T.key000002]"),
         QStringLiteral("##LOCK-EVIDENCE.T.key000002")},
        {QStringLiteral("[tempdb]..[##LOCK-EVIDENCE.T.a]]b'c]"),
         QStringLiteral("##LOCK-EVIDENCE.T.a]b'c")},
        {QStringLiteral("##plain_name_0123"), QStringLiteral("##plain_name_0123")},
        {QStringLiteral("\"##quoted \"\"name\""), QStringLiteral("##quoted \"name")},
        {QStringLiteral("##ab"), QStringLiteral("##ab")}, // too short to share a shape
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Written.toStdString());
        Exec(*one,
             QStringLiteral("CREATE TABLE ") + c.Written + QStringLiteral(" (A VARCHAR(30))"));
        EXPECT_EQ(
            CreateError(*other, c.Written),
            QStringLiteral("There is already an object named '%1' in the database.").arg(c.Name));
        // A ## in a literal or a comment is no table.
        Exec(*one, QStringLiteral("INSERT INTO ") + c.Written +
                       QStringLiteral(" (A) VALUES ('##literal') /* ##comment */ -- ##line"));
        Exec(*one, QStringLiteral("INSERT INTO ") + c.Written + QStringLiteral(" (A) VALUES (?)"),
             {c.Name});
        QStringList stored = Rows(Exec(*other, QStringLiteral("SELECT A FROM ") + c.Written));
        stored.sort();
        QStringList expected = {QStringLiteral("##literal"), c.Name};
        expected.sort();
        EXPECT_EQ(stored, expected);
        Exec(*one, QStringLiteral("DROP TABLE ") + c.Written);
        EXPECT_EQ(CreateError(*other, c.Written), QString());
        Exec(*other, QStringLiteral("DROP TABLE ") + c.Written);
    }
}

// A long run of locks leaves the texts that repeat in the rewrite cache.
TEST(GlobalTempTest, LocksPushNoOtherStatementOutOfTheCache) {
    TTestServer server(false);
    auto driver = server.Connect(QStringLiteral("EVIDENCE"));
    const QString hot = QStringLiteral("SELECT LOCNO FROM EVP_PRP WHERE EVPNO = ?");
    Exec(*driver, hot, {QStringLiteral("19-000001")});
    const auto cached = TSqlRewriter(QStringLiteral("EVIDENCE")).Rewrite(hot);
    for (int i = 0; i < 1500; ++i) {
        const QString table =
            QStringLiteral("[tempdb].[dbo].[##LOCK-EVIDENCE.EvidenceInvItems.key%1]").arg(i, 6);
        Exec(*driver, CreateLock(table));
        Exec(*driver,
             QStringLiteral("INSERT INTO ") + table +
                 QStringLiteral("  (DatabaseName, UniqueKey) VALUES  (?, ?)"),
             {QStringLiteral("EVIDENCE"), QString::number(i)});
        Exec(*driver, QStringLiteral("DROP TABLE ") + table);
    }
    EXPECT_EQ(TSqlRewriter(QStringLiteral("EVIDENCE")).Rewrite(hot), cached);
}

// tempdb lives for one boot of the machine: what an earlier boot left in it is gone at the first
// connection, and a file the machine's going down left damaged is made anew.
TEST(GlobalTempTest, TempdbOfAnEarlierBootIsEmptiedAndADamagedOneMadeAnew) {
    TTestServer server(false);
    const QString tempdb =
        TEmbeddedServer::DatabaseFile(server.Folder(), TEmbeddedServer::TempDatabase);
    {
        auto holder = server.Connect(QStringLiteral("EVIDENCE"));
        Exec(*holder, CreateLock());
        TSqliteDatabase file;
        file.Open(tempdb, false);
        file.Execute(QStringLiteral("PRAGMA user_version = 12345"));
        // The next connection finds the mark of another boot.
        auto next = server.Connect(QStringLiteral("EVIDENCE"));
        EXPECT_EQ(CreateError(*next), QString());
        EXPECT_EQ(CreateError(*holder), Refusal);
    }
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(tempdb + suffix);
    }
    {
        QFile file(tempdb);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(QByteArray(4096, 'x'));
    }
    auto first = server.Connect(QStringLiteral("EVIDENCE"));
    auto second = server.Connect(QStringLiteral("EVIDENCE"));
    EXPECT_EQ(CreateError(*first), QString());
    EXPECT_EQ(CreateError(*second), Refusal);
}

} // namespace

namespace {

TEST(GlobalTempTest, TempdbsCatalogListsTheLocksHeldByAnyConnection) {
    TTestServer server(false);
    auto holder = server.Connect(QStringLiteral("EVIDENCE"));
    auto reader = server.Connect(QStringLiteral("Cfg"));
    const auto held = [&](const char* ASql) { return Rows(Exec(*reader, QLatin1String(ASql))); };
    EXPECT_TRUE(held("SELECT name FROM tempdb.sys.tables WHERE name LIKE '##LOCK-%'").isEmpty());

    Exec(*holder, CreateLock());
    EXPECT_EQ(held("SELECT name FROM tempdb.sys.tables WHERE name LIKE '##LOCK-%'"),
              QStringList({QStringLiteral("##") + LockName}));
    EXPECT_EQ(held("SELECT o.name FROM [tempdb].[sys].[objects] o WHERE o.type = 'U'"),
              QStringList({QStringLiteral("##") + LockName}));

    holder.reset(); // a closed connection's locks are gone
    EXPECT_TRUE(held("SELECT name FROM tempdb.sys.tables").isEmpty());
}

} // namespace

namespace {

// Locks are kept in a registry of fixed room: one taken when it is full fails as tempdb being
// full, never as someone else's lock, and the room comes back as locks are let go.
TEST(GlobalTempTest, LocksBeyondTheRoomFailAsFullNotAsTaken) {
    TTestServer server(false);
    auto holder = server.Connect(QStringLiteral("EVIDENCE"));
    auto other = server.Connect(QStringLiteral("EVIDENCE"));
    const auto table = [](int AIndex) {
        return QStringLiteral("[tempdb].[dbo].[##LOCK-EVIDENCE.EvidenceInvItems.k%1]").arg(AIndex);
    };
    int taken = 0;
    qint32 refusal = 0;
    for (; taken < 10000; ++taken) {
        try {
            Exec(*holder, CreateLock(table(taken)));
        } catch (const EDatabaseError& e) {
            refusal = e.NativeError();
            break;
        }
    }
    EXPECT_GE(taken, 1000);
    EXPECT_LT(taken, 10000);
    EXPECT_EQ(refusal, 1105);
    Exec(*holder, QStringLiteral("DROP TABLE ") + table(0));
    EXPECT_EQ(CreateError(*other, table(taken)), QString());
    EXPECT_EQ(CreateError(*other, table(1)).isEmpty(), false);
    holder.reset(); // the holder's locks go with its connection
    EXPECT_EQ(CreateError(*other, table(1)), QString());
}

} // namespace
