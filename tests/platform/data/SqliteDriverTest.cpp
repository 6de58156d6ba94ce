// The SQLite engine under the components: types, several statements per text, errors.
#include "platform/data/SqliteDriver.h"

#include "DataFixture.h"
#include "platform/runtime/Exception.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using SqliteDriver = DataFixture;

// Declared column types drive the result types: Archive reads back as a boolean and ScanDate as a
// date-time. The computed Locno * 2 is typed ftLargeint and has no base table, and the untyped
// NULL column comes back as a null ftString.
TEST_F(SqliteDriver, ValuesComeBackInTheirDeclaredTypes) {
    TDbDriver& d = FConnection->Driver();
    // The one ? is bound by position to the key k1, so exactly one fixture row matches.
    const TExecResult r =
        d.Execute(QStringLiteral(
                      "SELECT UniqueKey, Locno, Archive, ScanDate, Note, Code, Locno * 2 AS Twice, "
                      "NULL AS Blank FROM Items WHERE UniqueKey = ?"),
                  {TBoundValue{ftString, 22, QStringLiteral("k1")}});
    ASSERT_TRUE(r.HasResultSet);
    ASSERT_EQ(r.ResultSet.Rows.size(), 1u);
    const auto& cols = r.ResultSet.Columns;
    const auto& row = r.ResultSet.Rows[0];
    EXPECT_EQ(cols[0].DataType, ftString);
    EXPECT_EQ(cols[0].Size, 22);
    EXPECT_EQ(cols[0].BaseTable, QStringLiteral("Items"));
    EXPECT_EQ(cols[1].DataType, ftInteger);
    EXPECT_EQ(row[1], QVariant(1));
    EXPECT_EQ(cols[2].DataType, ftBoolean);
    EXPECT_EQ(row[2], QVariant(false));
    EXPECT_EQ(cols[3].DataType, ftDateTime);
    EXPECT_EQ(row[3].toDateTime(), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    // Note and Code are both read from Items, but only Code is expected to report a fixed length.
    EXPECT_FALSE(cols[4].FixedLength);
    EXPECT_TRUE(cols[5].FixedLength);
    EXPECT_EQ(cols[6].DataType, ftLargeint);
    EXPECT_TRUE(cols[6].BaseTable.isEmpty());
    EXPECT_EQ(row[6], QVariant(qlonglong(2)));
    EXPECT_EQ(cols[7].DataType, ftString);
    EXPECT_TRUE(row[7].isNull());
}

// Three values serve two statements in order: the UPDATE takes the first two and the SELECT takes
// the third. Only the last statement's rows become the result set.
TEST_F(SqliteDriver, SeveralStatementsShareTheValuesInOrder) {
    TDbDriver& d = FConnection->Driver();
    const TExecResult r = d.Execute(
        QStringLiteral(
            "UPDATE Items SET Note = ? WHERE Locno < ?; SELECT changes() AS Done, ? AS Echo"),
        {TBoundValue{ftString, 0, QStringLiteral("set")}, TBoundValue{ftInteger, 0, 5},
         TBoundValue{ftString, 0, QStringLiteral("x")}});
    ASSERT_TRUE(r.HasResultSet);
    // changes() gives the UPDATE's count, so two Items rows are expected to have Locno below 5.
    EXPECT_EQ(r.ResultSet.Rows[0][0].toInt(), 2);
    EXPECT_EQ(r.ResultSet.Rows[0][1].toString(), QStringLiteral("x"));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Items WHERE Note = 'set'").toInt(), 2);

    // A statement without rows reports RowsAffected instead of a result set.
    const TExecResult del =
        d.Execute(QStringLiteral("DELETE FROM Plain WHERE Id = ?"), {TBoundValue{ftInteger, 0, 2}});
    EXPECT_FALSE(del.HasResultSet);
    EXPECT_EQ(del.RowsAffected, 1);
}

// Each failing call must raise EDatabaseError, leave the data untouched and leave the connection
// open.
TEST_F(SqliteDriver, ErrorsNameTheStatementAndChangeNothing) {
    TDbDriver& d = FConnection->Driver();
    try {
        d.Execute(QStringLiteral("SELEC * FROM Items"), {});
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("syntax error"))) << qPrintable(e.Message());
        EXPECT_TRUE(e.Message().contains(QLatin1String("Statement: SELEC * FROM Items")));
    }
    try {
        // Two placeholders but only one value: the mismatch is reported, and the row count checked
        // below shows that k1 was not deleted.
        d.Execute(QStringLiteral("DELETE FROM Items WHERE UniqueKey = ? OR Evpno = ?"),
                  {TBoundValue{ftString, 0, QStringLiteral("k1")}});
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().startsWith(
            QLatin1String("The statement takes 2 parameter value(s) but 1 were given")));
    }
    EXPECT_THROW(d.Execute(QStringLiteral("SELECT * FROM Missing"), {}), EDatabaseError);
    // 3 is the fixture's Items count, so none of the failed statements changed the table.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Items").toInt(), 3);
    // The connection is still usable.
    EXPECT_EQ(d.Execute(QStringLiteral("SELECT 1"), {}).ResultSet.Rows.size(), 1u);
}

// Rollback undoes the ExecSQL delete. A second StartTransaction while one is open throws, and so
// does a Commit when none is open.
TEST_F(SqliteDriver, TransactionsRollBack) {
    FConnection->StartTransaction();
    EXPECT_TRUE(FConnection->InTransaction());
    EXPECT_THROW(FConnection->StartTransaction(), EDatabaseError);
    FConnection->ExecSQL(QStringLiteral("DELETE FROM Items WHERE UniqueKey = :K"),
                         {QStringLiteral("k1")});
    FConnection->Rollback();
    EXPECT_FALSE(FConnection->InTransaction());
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Items").toInt(), 3);
    EXPECT_THROW(FConnection->Commit(), EDatabaseError);
}

// Connecting to a file that does not exist raises EConnectError and leaves the connection closed.
// The file is not created as a side effect.
TEST_F(SqliteDriver, MissingFileAndDataSourceAreClearErrors) {
    TMSConnection c;
    c.SetConnectString(QStringLiteral("Provider=Varrowby.SQLite;Data Source=") +
                       FDir.filePath("none.db"));
    // A connection that cannot be made is the site's matter: its own class, the driver's
    // reason kept, and what to check.
    try {
        c.Connect();
        ADD_FAILURE() << "connected to a missing file";
    } catch (const EConnectError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("The database could not be opened: ")));
        EXPECT_TRUE(e.Message().contains(QStringLiteral("none.db"))) << qPrintable(e.Message());
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("then try again.")))
            << qPrintable(e.Message());
    }
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(QFile::exists(FDir.filePath("none.db")));
    // A connect string without a Data Source cannot connect at all and raises EDatabaseError.
    c.SetConnectString(QStringLiteral("Provider=Varrowby.SQLite"));
    EXPECT_THROW(c.Connect(), EDatabaseError);
}

// PrimaryKey accepts a plain table name or one qualified with a bracketed schema, and returns the
// key column names.
TEST_F(SqliteDriver, PrimaryKeyAndDatabaseName) {
    TDbDriver& d = FConnection->Driver();
    EXPECT_EQ(d.PrimaryKey(QStringLiteral("Plain")), QStringList({"Id"}));
    EXPECT_EQ(d.PrimaryKey(QStringLiteral("[main].[Items]")), QStringList({"UniqueKey"}));
    // With the fixture's connect string the database name is agency. Appending Initial Catalog,
    // done here while disconnected, overrides it.
    EXPECT_EQ(FConnection->Database(), QStringLiteral("agency"));
    FConnection->Disconnect();
    FConnection->SetConnectString(ConnectString() + QStringLiteral(";Initial Catalog=EVIDENCE"));
    EXPECT_EQ(FConnection->Database(), QStringLiteral("EVIDENCE"));
}

// The cache holds MaxCachedTexts texts and drops the one unused longest. With Max = M, the loop
// runs 2M new texts, SELECT 2 through SELECT 2M+1, with hot run after each one. Because of that,
// hot stays cached, SELECT 2 is evicted, and the last text, SELECT 2M+1, is still cached.
TEST(SqliteDatabase, TheStatementCacheKeepsWhatIsUsedAndNothingRunOnce) {
    TSqliteDatabase db;
    db.Open(QStringLiteral(":memory:"), true);
    const QString hot = QStringLiteral("SELECT 1");
    db.Execute(hot);
    for (int i = 0; i < 2 * TSqliteDatabase::MaxCachedTexts; ++i) {
        db.Execute(QStringLiteral("SELECT %1").arg(i + 2));
        db.Execute(hot);
    }
    EXPECT_TRUE(db.IsCached(hot));
    EXPECT_FALSE(db.IsCached(QStringLiteral("SELECT 2")));
    EXPECT_TRUE(
        db.IsCached(QStringLiteral("SELECT %1").arg(2 * TSqliteDatabase::MaxCachedTexts + 1)));

    // ExecuteOnce binds ?1 to the first value and runs the text without caching it, yet still
    // raises EDatabaseError on bad SQL.
    const QString once = QStringLiteral("SELECT ?1 || 'once'");
    const TExecResult r = db.ExecuteOnce(once, {TBoundValue{ftString, 0, QStringLiteral("just ")}});
    EXPECT_EQ(r.ResultSet.Rows.front().value(0).toString(), QStringLiteral("just once"));
    EXPECT_FALSE(db.IsCached(once));
    EXPECT_THROW(db.ExecuteOnce(QStringLiteral("SELECT FROM nothing")), EDatabaseError);
}

// The descriptors that keep SQLite's locks go with the database: a closed database leaves
// nothing of its files open in the process (its folder can be unmounted, say).
TEST(SqliteDatabase, AClosedDatabaseKeepsNoneOfItsFilesOpen) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("closed.db"));
    const auto openHere = [&] {
        QStringList open;
        // Reads the process's open descriptors from /proc/self/fd and keeps those whose link
        // target lies under the temporary folder. The prefix is canonicalised so that it matches
        // the resolved link targets.
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& fd :
             fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            if (target.startsWith(QDir(dir.path()).canonicalPath())) {
                open << target;
            }
        }
        return open;
    };
    {
        TSqliteDatabase a;
        TSqliteDatabase b;
        a.Open(file, true);
        // WAL mode adds -wal and -shm files beside the database, which gives more descriptors that
        // must be released.
        a.Execute(QStringLiteral("PRAGMA journal_mode = WAL"));
        a.Execute(QStringLiteral("CREATE TABLE T (X INTEGER)"));
        b.Open(file, false);
        b.Execute(QStringLiteral("INSERT INTO T VALUES (1)"));
        EXPECT_FALSE(openHere().isEmpty());
        // Closing b must release its descriptors even though a has the same files open, and a must
        // still be able to take a write lock and commit afterwards.
        b.Close();
        // The other connection still holds its locks on the file.
        a.Execute(QStringLiteral("BEGIN IMMEDIATE"));
        a.Execute(QStringLiteral("INSERT INTO T VALUES (2)"));
        a.Execute(QStringLiteral("COMMIT"));
    }
    // Once both databases are destroyed, nothing under the folder may remain open.
    EXPECT_EQ(openHere(), QStringList());
}
