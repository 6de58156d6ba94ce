// The server through the real client stack: Qt's ODBC driver, unixODBC and FreeTDS, as the
// program reaches SQL Server at a site.

#include "TdsTestServer.h"
#include "platform/runtime/Exception.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// A short name for Bound, used to pass a list of values as statement parameters.
QList<TBoundValue> Values(const QVariantList& AValues) {
    return Bound(AValues);
}

// The error a statement raises, or a failure of the test when it raises none.
EDatabaseError ErrorOf(const std::function<void()>& AStatement) {
    try {
        AStatement();
    } catch (const EDatabaseError& e) {
        return e;
    }
    // The empty error lets the caller's checks run and fail instead of crashing.
    ADD_FAILURE() << "no error";
    return EDatabaseError(QString());
}

// A kind the server never saw counts as 0, because QMap::value returns the default.
qint64 Count(const QMap<QString, qint64>& ACounts, const char* AKind) {
    return ACounts.value(QLatin1String(AKind));
}

// A global temporary table in tempdb, named after the locked table and the key. The dots and dash
// in the name need the brackets.
QString LockTable(const QString& AKey) {
    return QStringLiteral("[tempdb].[dbo].[##LOCK-EVIDENCE.EvidenceInvItems.%1]").arg(AKey);
}

// Creates the lock table with seven columns, matching the insert in the global temporary table
// test.
QString CreateLock(const QString& AKey) {
    return QStringLiteral("CREATE TABLE %1(  DatabaseName VARCHAR(30),  TableName    VARCHAR(100),"
                          "  UniqueKey    VARCHAR(22),  ComputerName VARCHAR(30),  UserName     "
                          "VARCHAR(30),  ProgramName  VARCHAR(30),  TimeLocked   DateTime)")
        .arg(LockTable(AKey));
}

} // namespace

TEST(TdsClient, LoginIsCheckedAgainstTheServersSqlLogins) {
    TTdsTestServer server(false);
    // The agency's strings end with the password; this one has ";" and a blank in it.
    auto driver = server.Connect();
    EXPECT_EQ(driver->DatabaseName(), QStringLiteral("EVIDENCE"));
    // Rows turns a result into one string per row.
    EXPECT_EQ(Rows(driver->Execute(QStringLiteral("SELECT 1 + 1"), {})), QStringList{"2"});

    struct TCase {
        QString User;
        QString Password;
    };
    // A wrong password, the right password in another case, and an unknown login are all refused,
    // so passwords are case-sensitive.
    const QList<TCase> refused = {
        {TTdsTestServer::Login, QStringLiteral("wrong")},
        {TTdsTestServer::Login, TTdsTestServer::Password.toUpper()},
        {QStringLiteral("nobody"), TTdsTestServer::Password},
    };
    for (const TCase& c : refused) {
        TOdbcDriver other;
        const EDatabaseError e = ErrorOf([&] {
            other.Open(TConnectionParams::Parse(
                server.ConnectionString(QStringLiteral("EVIDENCE"), c.User, c.Password)));
        });
        // 18456 is SQL Server's login-failed number.
        EXPECT_EQ(e.NativeError(), 18456) << e.Message().toStdString();
        // The same words whichever part was wrong.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Login failed for user '%1'.").arg(c.User)))
            << e.Message().toStdString();
        // The error text never repeats the password.
        EXPECT_FALSE(e.Message().contains(TTdsTestServer::Password));
    }
    // Login names are not case-sensitive, as SQL Server's are not.
    TOdbcDriver upper;
    upper.Open(TConnectionParams::Parse(server.ConnectionString(
        QStringLiteral("EVIDENCE"), TTdsTestServer::Login.toUpper(), TTdsTestServer::Password)));
    // The login name in upper case is accepted, unlike the upper-cased password above.
    EXPECT_TRUE(upper.IsOpen());
    const EDatabaseError unknownDb = ErrorOf([&] {
        TOdbcDriver d;
        d.Open(TConnectionParams::Parse(server.ConnectionString(QStringLiteral("NoSuchDb"))));
    });
    // An unknown database fails at open, with SQL Server's wording.
    EXPECT_TRUE(unknownDb.Message().contains(QStringLiteral("Cannot open database \"NoSuchDb\"")))
        << unknownDb.Message().toStdString();
}

TEST(TdsClient, PasswordLastWhereverTheStringEnds) {
    TTdsTestServer server(false);
    // Qt's driver hands FreeTDS one character more than the string has: the password at the
    // end must still arrive without it.
    const QString base = QStringLiteral("Provider=SQLOLEDB.1;Data Source=127.0.0.1,%1;Initial "
                                        "Catalog=EVIDENCE;User ID=%2;Password=")
                             .arg(server.Port())
                             .arg(TTdsTestServer::Login);
    // The password is quoted with double quotes, with or without a final semicolon, or with single
    // quotes; each form must log in.
    for (const QString& ending :
         {QStringLiteral("\"Tds;Pass 1\""), QStringLiteral("\"Tds;Pass 1\";"),
          QStringLiteral("'Tds;Pass 1'")}) {
        TOdbcDriver driver;
        EXPECT_NO_THROW(driver.Open(TConnectionParams::Parse(base + ending)))
            << ending.toStdString();
    }
}

TEST(TdsClient, TypesRoundTripWithTheirValues) {
    TTdsTestServer server(false);
    auto driver = server.Connect();
    driver->Execute(QStringLiteral("CREATE TABLE Kinds (Id INT NOT NULL PRIMARY KEY, Big BIGINT, "
                                   "Flag BIT, Amount FLOAT, Stamp DATETIME, Ascii VARCHAR(40), "
                                   "Wide NVARCHAR(40), Small VARBINARY(100), Large IMAGE)"),
                    {});
    // 70000 bytes is more than 65535, so the IMAGE value cannot fit a 16-bit length.
    const QByteArray large(70000, '\x5A');
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it only survives if BIGINT
    // never passes through floating point. -0.125 is exact in binary, and 123 ms lies on
    // DATETIME's steps of .000, .003 and .007 seconds, so both come back equal.
    const QVariantList values = {1,
                                 qlonglong(9007199254740993),
                                 true,
                                 -0.125,
                                 QDateTime(QDate(2026, 2, 28), QTime(23, 59, 58, 123)),
                                 QStringLiteral("EV-19-000001 O'Hara"),
                                 QStringLiteral("check \u2713 \u03A9 caf\u00E9"),
                                 QByteArray::fromHex("00FF10"),
                                 large};
    const QString insert = QStringLiteral(
        "INSERT INTO Kinds (Id, Big, Flag, Amount, Stamp, Ascii, Wide, Small, Large) VALUES (?, ?, "
        "?, ?, ?, ?, ?, ?, ?)");
    EXPECT_EQ(driver->Execute(insert, Values(values)).RowsAffected, 1);
    // A second row, Id 2, has every other column null, so each type's null is bound and read back
    // as well.
    QList<TBoundValue> nulls = Values(values);
    nulls[0].Value = 2;
    for (int i = 1; i < nulls.size(); ++i) {
        nulls[i].Value = QVariant();
    }
    driver->Execute(insert, nulls);

    const TExecResult r = driver->Execute(
        QStringLiteral("SELECT Id, Big, Flag, Amount, Stamp, Ascii, Wide, Small, Large FROM Kinds "
                       "ORDER BY Id"),
        {});
    ASSERT_EQ(r.ResultSet.Rows.size(), 2u);
    // VARCHAR and NVARCHAR both read as ftString, and VARBINARY and IMAGE both read as ftBlob.
    const QList<TFieldType> types = {ftInteger, ftLargeint, ftBoolean, ftFloat, ftDateTime,
                                     ftString,  ftString,   ftBlob,    ftBlob};
    for (int c = 0; c < types.size(); ++c) {
        EXPECT_EQ(r.ResultSet.Columns[c].DataType, types[c]) << c;
        const QVariant read = r.ResultSet.Rows[0][c];
        EXPECT_EQ(read, values[c]) << "column " << c;
        // Row 1 holds the nulls; its column 0 is the Id, which is never null.
        EXPECT_TRUE(r.ResultSet.Rows[1][c].isNull() || c == 0) << "column " << c;
    }
    // Column 5 is VARCHAR(40), so its reported size is the declared length.
    EXPECT_EQ(r.ResultSet.Columns[5].Size, 40);
    // A value bound again finds the row.
    EXPECT_EQ(Rows(driver->Execute(QStringLiteral("SELECT Id FROM Kinds WHERE Wide = ?"),
                                   {Bound(values[6])})),
              QStringList{"1"});
}

TEST(TdsClient, TextOutsideTheCodePageKeepsTheConnectionUsable) {
    TTdsTestServer server(false);
    auto driver = server.Connect();
    driver->Execute(QStringLiteral("CREATE TABLE Notes (Id INT, Body NVARCHAR(100))"), {});
    // Non-ASCII text is mixed with plain ASCII, and each piece is inserted as a bound value.
    const QStringList texts = {QStringLiteral("check \u2713"), QStringLiteral("\u041F\u0440\u0438"),
                               QStringLiteral("plain"), QStringLiteral("\u20AC 5")};
    for (int i = 0; i < texts.size(); ++i) {
        driver->Execute(QStringLiteral("INSERT INTO Notes (Id, Body) VALUES (?, ?)"),
                        Values({i, texts[i]}));
        // and the connection takes the next statement, with and without values
        EXPECT_EQ(Rows(driver->Execute(QStringLiteral("SELECT COUNT(*) FROM Notes"), {})),
                  QStringList{QString::number(i + 1)});
    }
    // All four texts come back unchanged and in order.
    const TExecResult r = driver->Execute(QStringLiteral("SELECT Body FROM Notes ORDER BY Id"), {});
    EXPECT_EQ(Rows(r), texts);
}

TEST(TdsClient, TempTableMadeWithoutValuesLivesForTheSession) {
    TTdsTestServer server;
    auto driver = server.Connect();
    // The reconciliation's shape: made alone, filled with bound values, then read.
    driver->Execute(QStringLiteral("CREATE TABLE #ScannedEvpno (Evpno VARCHAR(15) NOT NULL)"), {});
    // Each insert binds a value, yet the table made without values is still there.
    for (const QString& evpno : {QStringLiteral("19-000001"), QStringLiteral("19-000003")}) {
        driver->Execute(QStringLiteral("INSERT INTO #ScannedEvpno (Evpno) VALUES (?)"),
                        Values({evpno}));
    }
    // Only 19-000002 passes both conditions: its ARCHIVE matches the bound true, and it has no
    // scanned row.
    EXPECT_EQ(Rows(driver->Execute(
                  QStringLiteral("SELECT p.EVPNO FROM EVP_PRP p WHERE p.ARCHIVE = ? AND NOT "
                                 "EXISTS (SELECT 1 FROM #ScannedEvpno s WHERE s.Evpno = p.EVPNO)"),
                  Values({true}))),
              QStringList{"19-000002"});
    // Another session has its own #tables.
    auto other = server.Connect();
    // 208 is SQL Server's invalid-object-name number; the other connection cannot see the first
    // one's #table.
    EXPECT_EQ(ErrorOf([&] {
                  other->Execute(QStringLiteral("SELECT * FROM #ScannedEvpno"), {});
              }).NativeError(),
              208);
}

TEST(TdsClient, TempTableMadeInsideAParameterisedExecutionEndsWithIt) {
    TTdsTestServer server;
    auto driver = server.Connect();
    // SQL Server drops a #table made inside sp_prepexec or sp_executesql when it returns.
    driver->Execute(QStringLiteral("CREATE TABLE #Mine (Evpno VARCHAR(15)); INSERT INTO #Mine "
                                   "(Evpno) VALUES (?); SELECT Evpno FROM #Mine"),
                    Values({"19-000001"}));
    // Once the parameterised batch returns, the #table it made is gone.
    const EDatabaseError gone =
        ErrorOf([&] { driver->Execute(QStringLiteral("SELECT * FROM #Mine"), {}); });
    EXPECT_EQ(gone.NativeError(), 208);
    EXPECT_TRUE(gone.Message().contains(QStringLiteral("Invalid object name '#Mine'.")))
        << gone.Message().toStdString();
    // A #table the session had already is not touched by an execution that reads it.
    driver->Execute(QStringLiteral("CREATE TABLE #Kept (Evpno VARCHAR(15))"), {});
    driver->Execute(QStringLiteral("INSERT INTO #Kept (Evpno) VALUES (?)"), Values({"19-000001"}));
    EXPECT_EQ(Rows(driver->Execute(QStringLiteral("SELECT Evpno FROM #Kept"), {})),
              QStringList{"19-000001"});
}

TEST(TdsClient, GlobalTempTableLivesUntilItsCreatorDisconnects) {
    TTdsTestServer server;
    auto first = server.Connect();
    auto second = server.Connect();
    const QString key = QStringLiteral("ITM1");
    // The first connection takes the lock by creating the table, then records who holds it.
    first->Execute(CreateLock(key), {});
    first->Execute(QStringLiteral("INSERT INTO %1 (DatabaseName, TableName, UniqueKey, "
                                  "ComputerName, UserName, ProgramName, TimeLocked) VALUES (?, ?, "
                                  "?, ?, ?, ?, ?)")
                       .arg(LockTable(key)),
                   Values({"EVIDENCE", "EvidenceInvItems", key, "DESK-1", "clerk", "varrowby",
                           QDateTime(QDate(2026, 1, 5), QTime(9, 0))}));
    // The second connection sees the lock and cannot take it: SQL Server's 2714.
    EXPECT_EQ(Rows(second->Execute(
                  QStringLiteral("SELECT UserName, ComputerName FROM %1").arg(LockTable(key)), {})),
              QStringList{"clerk|DESK-1"});
    // Taking the lock is the CREATE itself, so a second CREATE fails while the table exists.
    const EDatabaseError taken = ErrorOf([&] { second->Execute(CreateLock(key), {}); });
    EXPECT_EQ(taken.NativeError(), 2714) << taken.Message().toStdString();
    // It lives on after a statement or an error of its creator, and goes with the creator.
    EXPECT_THROW(first->Execute(QStringLiteral("SELECT * FROM NoSuchTable"), {}), EDatabaseError);
    EXPECT_THROW(second->Execute(CreateLock(key), {}), EDatabaseError);
    first->Close();
    // The retry waits until the server is down to one connection, so the close has reached the
    // server first.
    ASSERT_TRUE(server.Tds().WaitForConnections(1, 10000));
    EXPECT_NO_THROW(second->Execute(CreateLock(key), {}));
}

TEST(TdsClient, ServerErrorsCarrySqlServersNumbers) {
    TTdsTestServer server;
    auto driver = server.Connect();
    struct TCase {
        const char* Sql;
        QVariantList Values;
        qint32 Number;
    };
    // These are SQL Server's numbers: 208 for an unknown table, 207 for an unknown column, 2627
    // for a duplicate primary key and 8134 for divide by zero. Errors raised through bound values
    // carry the same numbers, and sqlite_master must fail like any other unknown name.
    const QList<TCase> cases = {
        {"SELECT * FROM NoSuchTable", {}, 208},
        {"SELECT NoSuchColumn FROM EVP_PRP", {}, 207},
        {"SELECT * FROM EVP_PRP WHERE NoSuchColumn = ?", {1}, 207},
        {"INSERT INTO EVP_PRP (UNIQUEKEY, EVPNO) VALUES (?, ?)", {"PRP1", "x"}, 2627},
        {"SELECT 1/0", {}, 8134},
        {"SELECT EVPNO FROM EVP_PRP WHERE LOCNO % ? = 0", {0}, 8134},
        {"SELECT * FROM sqlite_master", {}, 208},
    };
    for (const TCase& c : cases) {
        const EDatabaseError e =
            ErrorOf([&] { driver->Execute(QLatin1String(c.Sql), Bound(c.Values)); });
        EXPECT_EQ(e.NativeError(), c.Number) << c.Sql << ": " << e.Message().toStdString();
        // and the connection goes on
        EXPECT_EQ(Rows(driver->Execute(QStringLiteral("SELECT COUNT(*) FROM EVP_PRP"), {})),
                  QStringList{"3"});
    }
}

TEST(TdsClient, TransactionsCommitAndRollBack) {
    TTdsTestServer server;
    auto driver = server.Connect();
    const QString update = QStringLiteral("UPDATE EVP_PRP SET LOCNO = ? WHERE EVPNO = ?");
    const QString read = QStringLiteral("SELECT LOCNO FROM EVP_PRP WHERE EVPNO = ?");
    // LOCNO of 19-000001 starts at 1006, and the rollback must bring it back.
    driver->StartTransaction();
    driver->Execute(update, Values({1001, "19-000001"}));
    driver->Rollback();
    EXPECT_EQ(Rows(driver->Execute(read, Values({"19-000001"}))), QStringList{"1006"});
    driver->StartTransaction();
    driver->Execute(update, Values({1002, "19-000001"}));
    driver->Commit();
    // A second connection reads the committed value, so the change reached the server.
    auto other = server.Connect();
    EXPECT_EQ(Rows(other->Execute(read, Values({"19-000001"}))), QStringList{"1002"});
    // Commit ends the transaction.
    EXPECT_FALSE(driver->InTransaction());
}

TEST(TdsClient, OneRoundTripPerLookup) {
    TTdsTestServer server;
    auto driver = server.Connect();
    // Counts start from zero after the connection is open, so only the lookups are measured.
    server.Tds().ResetRequestCounts();
    const QString lookup =
        QStringLiteral("SELECT EVPNO, DESCRIPT, LOCNO FROM EVP_PRP WHERE EVPNO = ?");
    const QStringList evpnos = {QStringLiteral("19-000001"), QStringLiteral("19-000002"),
                                QStringLiteral("19-000003"), QStringLiteral("19-999999")};
    // Four numbers over five rounds make 20 lookups; 19-999999 has no row.
    for (int round = 0; round < 5; ++round) {
        for (const QString& evpno : evpnos) {
            const TExecResult r = driver->Execute(lookup, Values({evpno}));
            EXPECT_EQ(r.ResultSet.Rows.size(), evpno.endsWith(QLatin1String("9")) ? 0u : 1u);
        }
    }
    const QMap<QString, qint64> counts = server.Tds().RequestCounts();
    qint64 requests = 0;
    for (const qint64 n : counts) {
        requests += n;
    }
    EXPECT_EQ(requests, 20) << "one request for each of the 20 lookups";
    // The first lookup prepares and runs in one request, and the other 19 reuse the handle with
    // sp_execute. The handle is never unprepared between them, and the total of 20 shows no other
    // request was sent.
    EXPECT_EQ(Count(counts, "sp_prepexec"), 1);
    EXPECT_EQ(Count(counts, "sp_execute"), 19);
    EXPECT_EQ(Count(counts, "sp_unprepare"), 0);
}

TEST(TdsClient, RowsReadOnceNeedNoServerCursor) {
    TTdsTestServer server;
    // What Qt's own driver opens when it connects, for comparison.
    server.Tds().ResetRequestCounts();
    {
        // Qt's QODBC driver, opened and closed on its own, gives the baseline of cursors opened at
        // connect.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("bare"));
        db.setDatabaseName(
            TOdbcDriver::OdbcConnectionString(TConnectionParams::Parse(server.ConnectionString())));
        ASSERT_TRUE(db.open());
        db.close();
    }
    // The QSqlDatabase copy has left scope before removeDatabase, which Qt expects to find no copy
    // still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    const qint64 bare = Count(server.Tds().RequestCounts(), "sp_cursoropen");
    server.Tds().ResetRequestCounts();
    auto driver = server.Connect();
    driver->Execute(QStringLiteral("SELECT EVPNO FROM EVP_PRP"), {});
    driver->Execute(QStringLiteral("SELECT EVPNO FROM EVP_PRP WHERE LOCNO = ?"), Values({1006}));
    const QMap<QString, qint64> counts = server.Tds().RequestCounts();
    // Execute opens no server cursor of its own and fetches nothing; the sp_cursoropen count
    // equals the bare connect's.
    EXPECT_EQ(Count(counts, "sp_cursoropen"), bare);
    EXPECT_EQ(Count(counts, "sp_cursorfetch"), 0);
}

TEST(TdsClient, MillisecondsSurviveWhateverTheDriverReportsOfTheServer) {
    TTdsTestServer server(false);
    // A server that does not tell the driver its date-time precision.
    server.Tds().SetCatalogProcedures(false);
    auto driver = server.Connect();
    driver->Execute(QStringLiteral("CREATE TABLE Stamps (Id INT, At DATETIME)"), {});
    // 120 ms lies on DATETIME's 1/300 s steps, so exact equality can be asked for.
    const QDateTime at(QDate(2026, 7, 1), QTime(8, 15, 30, 120));
    driver->Execute(QStringLiteral("INSERT INTO Stamps (Id, At) VALUES (?, ?)"), Values({1, at}));
    const TExecResult r = driver->Execute(QStringLiteral("SELECT At FROM Stamps"), {});
    ASSERT_EQ(r.ResultSet.Rows.size(), 1u);
    EXPECT_EQ(r.ResultSet.Rows[0][0].toDateTime(), at);
    // The same value bound in a WHERE finds the row, so the milliseconds are sent as well as read.
    EXPECT_EQ(
        Rows(driver->Execute(QStringLiteral("SELECT Id FROM Stamps WHERE At = ?"), Values({at}))),
        QStringList{"1"});
}

TEST(TdsClient, PrimaryKeysAndBitsReadAsTheEmbeddedDriverReadsThem) {
    TTdsTestServer server;
    auto driver = server.Connect();
    auto direct = server.Embedded().Connect(QStringLiteral("EVIDENCE"));
    // Three spellings must give the same key through TDS as through the embedded engine: a plain
    // name, a bracketed name with schema, and a name with a database and an empty schema.
    for (const QString& table : {QStringLiteral("EVP_PRP"), QStringLiteral("[dbo].[EvidenceInv]"),
                                 QStringLiteral("Cfg..CfgPropertyType")}) {
        EXPECT_EQ(driver->PrimaryKey(table), direct->PrimaryKey(table)) << table.toStdString();
        EXPECT_FALSE(driver->PrimaryKey(table).isEmpty()) << table.toStdString();
    }
    const QString sql =
        QStringLiteral("SELECT EVPNO, ARCHIVE, CUSTODY FROM EVP_PRP ORDER BY EVPNO");
    const TExecResult viaTds = driver->Execute(sql, {});
    const TExecResult viaEngine = direct->Execute(sql, {});
    EXPECT_EQ(Rows(viaTds), Rows(viaEngine));
    EXPECT_EQ(viaTds.ResultSet.Columns[1].DataType, ftBoolean);
    // BIT reads as a real bool, not as a number.
    EXPECT_EQ(viaTds.ResultSet.Rows[0][1].typeId(), QMetaType::Bool);
}

TEST(TdsClient, StoredProceduresWithOutputsAsTheAccessModuleCallsThem) {
    TTdsTestServer server;
    auto driver = server.Connect(QStringLiteral("EmpMast"));
    // Builds the login procedure's nine parameters and returns them after the call, with the
    // result and in-out values filled in by ExecuteProcedure.
    const auto login = [&](const QString& AUser, const QString& APassword) {
        QList<TProcParam> p = {
            TProcParam{QStringLiteral("RETURN_VALUE"), ftInteger, 0, ptResult, QVariant()},
            TProcParam{QStringLiteral("UserName"), ftString, 15, ptInput, AUser},
            TProcParam{QStringLiteral("Password"), ftString, 15, ptInput, APassword},
            TProcParam{QStringLiteral("PasswordExpired"), ftBoolean, 0, ptInputOutput, QVariant()},
            TProcParam{QStringLiteral("ErrorMessage"), ftString, 300, ptInputOutput, QVariant()},
            TProcParam{QStringLiteral("PrimaryLogin"), ftBoolean, 0, ptInput, true},
            TProcParam{QStringLiteral("ModuleName"), ftString, 128, ptInput, QStringLiteral("t")},
            TProcParam{QStringLiteral("ModuleVersion"), ftString, 128, ptInput,
                       QStringLiteral("1")},
            TProcParam{QStringLiteral("LoginSessionKey"), ftString, 22, ptInputOutput, QVariant()}};
        driver->ExecuteProcedure(QStringLiteral("dbo.qvsp_Login"), p);
        return p;
    };
    // Index 0 is RETURN_VALUE, index 4 is ErrorMessage and index 8 is LoginSessionKey.
    const QList<TProcParam> accepted = login(QStringLiteral("CUSTODIAN"), TTestServer::Password);
    EXPECT_NE(accepted[0].Value.toInt(), 0);
    // The session key fills the 22-character size declared for its parameter.
    EXPECT_EQ(accepted[8].Value.toString().size(), 22) << "a login session key";
    const QList<TProcParam> refused = login(QStringLiteral("CUSTODIAN"), QStringLiteral("wrong"));
    EXPECT_EQ(refused[0].Value.toInt(), 0);
    EXPECT_FALSE(refused[4].Value.toString().isEmpty()) << "the refusal says why";

    QList<TProcParam> strength = {
        TProcParam{QStringLiteral("RETURN_VALUE"), ftBoolean, 0, ptResult, QVariant()},
        TProcParam{QStringLiteral("UserName"), ftString, 15, ptInput, QStringLiteral("CUSTODIAN")},
        TProcParam{QStringLiteral("Password"), ftString, 15, ptInput, QStringLiteral("short")},
        TProcParam{QStringLiteral("ErrorMessage"), ftString, 300, ptInputOutput, QVariant()}};
    // The procedure is named here without dbo., and its return value is read as a boolean.
    driver->ExecuteProcedure(QStringLiteral("qvsp_CheckPasswordStrength"), strength);
    EXPECT_FALSE(strength[0].Value.toBool());
    EXPECT_TRUE(strength[3].Value.toString().contains(QStringLiteral("at least")))
        << strength[3].Value.toString().toStdString();
    const EDatabaseError unknown = ErrorOf([&] {
        QList<TProcParam> none = {
            TProcParam{QStringLiteral("RETURN_VALUE"), ftInteger, 0, ptResult, QVariant()}};
        driver->ExecuteProcedure(QStringLiteral("qvsp_NoSuchProcedure"), none);
    });
    // 2812 is SQL Server's number for a stored procedure it cannot find.
    EXPECT_EQ(unknown.NativeError(), 2812) << unknown.Message().toStdString();
}

TEST(TdsClient, ScrollableQueriesGetAServerCursor) {
    TTdsTestServer server;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("scroll"));
        db.setDatabaseName(
            TOdbcDriver::OdbcConnectionString(TConnectionParams::Parse(server.ConnectionString())));
        ASSERT_TRUE(db.open());
        // Counts are reset after the open, so only the query's requests are counted.
        server.Tds().ResetRequestCounts();
        {
            QSqlQuery q(db);
            // QSqlQuery is scrollable unless set forward-only, so moving back and forth here runs
            // over a server cursor.
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT EVPNO, LOCNO FROM EVP_PRP ORDER BY EVPNO")));
            ASSERT_TRUE(q.last());
            EXPECT_EQ(q.value(0).toString(), QStringLiteral("19-000003"));
            ASSERT_TRUE(q.first());
            EXPECT_EQ(q.value(0).toString(), QStringLiteral("19-000001"));
            ASSERT_TRUE(q.seek(1));
            EXPECT_EQ(q.value(0).toString(), QStringLiteral("19-000002"));
            ASSERT_TRUE(q.previous());
            // previous from row 1 lands on row 0, whose LOCNO is 1006.
            EXPECT_EQ(q.value(1).toInt(), 1006);
            // With three rows, seek(5) is past the end.
            EXPECT_FALSE(q.seek(5));
            // A statement that is no query runs at once, without a cursor.
            EXPECT_TRUE(q.exec(QStringLiteral("UPDATE EVP_PRP SET LOCNO = LOCNO WHERE 1 = 0")));
        }
        const QMap<QString, qint64> counts = server.Tds().RequestCounts();
        EXPECT_EQ(Count(counts, "sp_cursoropen"), 2);
        // Moving back and forth fetches from the server cursor at least four times.
        EXPECT_GE(Count(counts, "sp_cursorfetch"), 4);
        EXPECT_EQ(Count(counts, "sp_cursorclose"), 1);
        db.close();
    }
    // As above, the database is removed only after the QSqlDatabase copy has left scope.
    QSqlDatabase::removeDatabase(QStringLiteral("scroll"));
}
