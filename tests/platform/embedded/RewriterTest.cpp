/*
 * Checks how TSqlRewriter turns T-SQL text into SQLite text for one catalog. Each case goes
 * through the helpers below and is compared with the exact SQL, statement count, statement kind or
 * error message expected. Rewrite skips the rewriter's cache so every case is parsed afresh. The
 * cache tests instead call Rewrite on one long-lived rewriter and compare the returned objects to
 * tell a cached result from a new one. ResolveTable is checked on its own for how schema and table
 * come out of one-, two- and three-part names.
 */
#include "platform/embedded/TSqlRewriter.h"
#include "platform/runtime/Exception.h"

#include <gtest/gtest.h>

namespace {

// Builds a new rewriter on each call and uses RewriteUncached, so no case can see a result left by
// an earlier one; the catalog defaults to EVIDENCE, which the expected texts show mapped to the
// schema main.
TRewrittenBatch Rewrite(const QString& ASql, const QString& ACatalog = QStringLiteral("EVIDENCE")) {
    return TSqlRewriter(ACatalog).RewriteUncached(ASql);
}

// Expects exactly one statement and returns its SQL. On a count mismatch the failure names the
// input, and an empty batch gives an empty string rather than calling front() on an empty
// container.
QString Single(const QString& ASql, const QString& ACatalog = QStringLiteral("EVIDENCE")) {
    const TRewrittenBatch batch = Rewrite(ASql, ACatalog);
    EXPECT_EQ(batch.Statements.size(), 1u) << ASql.toStdString();
    return batch.Statements.empty() ? QString() : batch.Statements.front().Sql;
}

// The expected texts show the rules: TOP n becomes a trailing LIMIT, and ? parameters are numbered
// ?1, ?2 in the order they appear. Bracketed or quoted names become double-quoted with inner
// double quotes doubled, table hints are dropped and N'x' loses its N. Every + becomes tsql_add
// while - and * stay as they are, and a select-list item with no name of its own gets the alias
// "".
TEST(RewriterTest, RewritesTheConstructsTheAgencyUses) {
    struct TCase {
        const char* Catalog;
        const char* TSql;
        const char* Sqlite;
    };
    // In TOP (?) the TOP parameter comes first, so it is ?1 even though LIMIT ?1 ends up last, and
    // b = ? becomes ?2. Comparisons with a function result, tsql_add, a negation or a parameter on
    // the left gain COLLATE TSQL_CI, while a plain column against a literal stays as it is. !<
    // becomes >= and != becomes <>.
    const TCase cases[] = {
        {"EmpMast", "SELECT TOP 1 PerNo FROM dbo.Users WHERE UserName = ?",
         R"(SELECT "PerNo" AS "PerNo" FROM main."Users" WHERE "UserName" = ?1 LIMIT 1)"},
        {"EVIDENCE", "SELECT * FROM Cfg..CfgPropertyType c WITH (NOLOCK)",
         R"(SELECT * FROM "Cfg"."CfgPropertyType" "c")"},
        {"EVIDENCE", "SELECT x FROM EVIDENCE.dbo.EVP_PRP (readuncommitted)",
         R"(SELECT "x" AS "x" FROM main."EVP_PRP")"},
        {"EVIDENCE", "SELECT a + b * c - d + 'x' AS v FROM t",
         R"(SELECT tsql_add(tsql_add("a", "b" * "c") - "d", 'x') AS "v" FROM main."t")"},
        {"EVIDENCE",
         "SELECT CASE WHEN x = 1 THEN 'a' END + (CASE WHEN y = 2 THEN 'b' ELSE 'c' END)",
         R"(SELECT tsql_add(CASE WHEN "x" = 1 THEN 'a' END, (CASE WHEN "y" = 2 THEN 'b' ELSE 'c' END)) AS "")"},
        {"EVIDENCE", "SELECT -a - 2 FROM t", R"(SELECT - "a" - 2 AS "" FROM main."t")"},
        {"EVIDENCE", "SELECT 'a''b -- c /* d */ [e] ?' AS [x]]y] -- trailing\n",
         R"(SELECT 'a''b -- c /* d */ [e] ?' AS "x]y")"},
        {"EVIDENCE", R"(SELECT [we"ird] FROM "quoted table")",
         R"(SELECT "we""ird" AS "we""ird" FROM main."quoted table")"},
        {"EVIDENCE", "SELECT TOP (?) a FROM t WHERE b = ? ORDER BY a",
         R"(SELECT "a" AS "a" FROM main."t" WHERE "b" = ?2 ORDER BY "a" LIMIT ?1)"},
        {"EVIDENCE", "select count(*) from t where a != 1 and b !< 2",
         R"(SELECT count(*) AS "" FROM main."t" WHERE "a" <> 1 AND "b" >= 2)"},
        {"EVIDENCE", "DELETE t WHERE a = N'x'", R"(DELETE FROM main."t" WHERE "a" = 'x')"},
        {"EVIDENCE", "INSERT t (a, [b]) VALUES (?, ?)",
         R"(INSERT INTO main."t" ("a" , "b") VALUES (?1 , ?2))"},
        {"EVIDENCE", "SELECT EVIDENCE.dbo.EVP_PRP.EVPNO, dbo.EVP_PRP.DESCRIPT FROM EVP_PRP",
         R"(SELECT main."EVP_PRP"."EVPNO" AS "EVPNO" , "EVP_PRP"."DESCRIPT" AS "DESCRIPT" FROM main."EVP_PRP")"},
        // Text compares under the server's collation also where no column gives it.
        {"EmpMast", "SELECT UserName FROM Users WHERE RTRIM(UserName) = ? AND UserName <> 'x'",
         R"(SELECT "UserName" AS "UserName" FROM main."Users" WHERE rtrim("UserName") COLLATE TSQL_CI = ?1 AND "UserName" <> 'x')"},
        {"EVIDENCE", "SELECT 1 WHERE 'a' + ? >= b + 'c' AND 'd' < e AND -f = 'g'",
         R"(SELECT 1 AS "" WHERE tsql_add('a', ?1) COLLATE TSQL_CI >= tsql_add("b", 'c') AND 'd' < "e" AND (- "f") COLLATE TSQL_CI = 'g')"},
        {"EVIDENCE", "SELECT a FROM t WHERE LTRIM(a) NOT IN ('x') AND ? BETWEEN a AND 'c'",
         R"(SELECT "a" AS "a" FROM main."t" WHERE ltrim("a") COLLATE TSQL_CI NOT IN ('x') AND ?1 COLLATE TSQL_CI BETWEEN "a" AND 'c')"},
        {"EVIDENCE", "SELECT CASE UPPER(a) WHEN 'X' THEN 1 END, CASE a WHEN 'x' THEN 2 END FROM t",
         R"(SELECT CASE (tsql_upper("a")) COLLATE TSQL_CI WHEN 'X' THEN 1 END AS "" , CASE "a" WHEN 'x' THEN 2 END AS "" FROM main."t")"},
        {"EVIDENCE", "SELECT ISNULL((SELECT a FROM t), ''), SUBSTRING(b, 0, 2) FROM t",
         R"(SELECT ifnull((SELECT "a" AS "a" FROM main."t") , '') AS "" , tsql_substring("b" , 0 , 2) AS "" FROM main."t")"},
    };
    // Catalog names go through QLatin1String and must be Latin-1, while the T-SQL and expected
    // text are read as UTF-8; the input is streamed on failure so a reader can tell which case
    // broke.
    for (const TCase& c : cases) {
        EXPECT_EQ(Single(QString::fromUtf8(c.TSql), QLatin1String(c.Catalog)),
                  QString::fromUtf8(c.Sqlite))
            << c.TSql;
    }
}

// Statements written back to back with no separator must split, while INSERT ... SELECT and UNION
// ALL stay one statement. A keyword inside a string literal, as in x = 'DELETE', starts nothing.
// Empty statements between semicolons are dropped, so "SELECT a FROM t; ; SELECT 2;" gives 2.
TEST(RewriterTest, SplitsStatementsThatFollowEachOtherWithoutSeparators) {
    struct TCase {
        const char* TSql;
        int Statements;
    };
    const TCase cases[] = {
        {"UPDATE Users SET a = ? WHERE b = ? SELECT @@ROWCOUNT AS Successful", 2},
        {"DELETE FROM a WHERE x = 'DELETE' DELETE FROM b WHERE y = 2", 2},
        {"INSERT INTO t (a) SELECT b FROM u", 1},
        {"SELECT a FROM t UNION ALL SELECT b FROM u", 1},
        {"SELECT a FROM t; ; SELECT 2;", 2},
        {"UPDATE t SET a = 1 SET NOCOUNT ON", 2},
        {"DROP TABLE IF EXISTS t CREATE TABLE t (a INT)", 2},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(int(Rewrite(QString::fromUtf8(c.TSql)).Statements.size()), c.Statements)
            << c.TSql;
    }
    // Parameters are counted across the whole batch, so two ? markers give ParamCount 2. The
    // UPDATE is marked as DML writing main, because EmpMast is this rewriter's own catalog. The
    // @@ROWCOUNT right after it becomes tsql_rowcount().
    const TRewrittenBatch update = Rewrite(
        QStringLiteral(
            "UPDATE Users SET EncryptedPassword = dbo.fnqv_EncryptPassword (?), PwdLastChanged = "
            "GETDATE(), PwdChangeNow = 0 WHERE UserName = ? SELECT @@ROWCOUNT AS Successful"),
        QStringLiteral("EmpMast"));
    ASSERT_EQ(update.Statements.size(), 2u);
    EXPECT_EQ(update.ParamCount, 2);
    EXPECT_TRUE(update.Statements[0].IsDml);
    EXPECT_EQ(update.Statements[0].WriteSchema, QStringLiteral("main"));
    EXPECT_EQ(update.Statements[1].Sql,
              QStringLiteral(R"(SELECT tsql_rowcount() AS "Successful")"));
}

// A ## name counts as a global temporary table whether it is bare, written [tempdb].[dbo].[##...]
// or written [tempdb]..[##...]. Each statement on one gets its own kind, as do SET LOCK_TIMEOUT,
// SET NOCOUNT, BEGIN TRANSACTION and COMMIT TRAN.
TEST(RewriterTest, RecognisesGlobalTemporaryTablesAndSessionStatements) {
    const QString create = QStringLiteral(
        "CREATE TABLE [tempdb].[dbo].[##LOCK-EVIDENCE.EvidenceInvItems.09ikmUDRX9mfvvJLic|22I](  "
        "DatabaseName VARCHAR(30),  TableName    VARCHAR(100),  UniqueKey    VARCHAR(22),  "
        "ComputerName VARCHAR(30),  UserName     VARCHAR(30),  ProgramName  VARCHAR(30),  "
        "TimeLocked   DateTime)");
    // The full name, dots and pipe included, stays one quoted identifier in main. VARCHAR columns
    // gain COLLATE TSQL_CI and DateTime is written DATETIME.
    const TRewrittenStatement c = Rewrite(create).Statements.at(0);
    EXPECT_EQ(c.Kind, skGlobalTempCreate);
    EXPECT_EQ(c.TempTable,
              QStringLiteral("##LOCK-EVIDENCE.EvidenceInvItems.09ikmUDRX9mfvvJLic|22I"));
    EXPECT_TRUE(c.Sql.startsWith(QStringLiteral(
        R"(CREATE TABLE main."##LOCK-EVIDENCE.EvidenceInvItems.09ikmUDRX9mfvvJLic|22I" ()")));
    EXPECT_TRUE(c.Sql.contains(QStringLiteral(R"("DatabaseName" VARCHAR(30) COLLATE TSQL_CI)")));
    EXPECT_TRUE(c.Sql.contains(QStringLiteral(R"("TimeLocked" DATETIME)")));

    EXPECT_EQ(Rewrite(QStringLiteral("DROP TABLE [tempdb].[dbo].[##LOCK-x]")).Statements[0].Kind,
              skGlobalTempDrop);
    const TRewrittenStatement select =
        Rewrite(QStringLiteral("SELECT * FROM ##LOCK-x")).Statements.at(0);
    EXPECT_EQ(select.Kind, skGlobalTemp);
    const TRewrittenStatement insert =
        Rewrite(QStringLiteral("INSERT INTO [tempdb]..[##x]  (a, b) VALUES  (?, ?)"))
            .Statements.at(0);
    EXPECT_EQ(insert.Kind, skGlobalTemp);
    EXPECT_EQ(insert.ParamCount, 2);

    // The number after LOCK_TIMEOUT is parsed into LockTimeout, keeping the sign of -1.
    const TRewrittenStatement timeout =
        Rewrite(QStringLiteral("SET LOCK_TIMEOUT -1")).Statements.at(0);
    EXPECT_EQ(timeout.Kind, skLockTimeout);
    EXPECT_EQ(timeout.LockTimeout, -1);
    EXPECT_EQ(Rewrite(QStringLiteral("SET NOCOUNT ON")).Statements.at(0).Kind, skNoOp);
    EXPECT_EQ(Rewrite(QStringLiteral("BEGIN TRANSACTION")).Statements.at(0).Kind, skBegin);
    EXPECT_EQ(Rewrite(QStringLiteral("COMMIT TRAN")).Statements.at(0).Kind, skCommit);
}

// Each unsupported or malformed input must throw EDatabaseError whose message contains the listed
// text. An input that throws nothing is reported by its first 80 characters. Both 100000-deep
// inputs, one of parentheses and one of CASE, must be refused as "nested too deeply", and the
// 128-deep one afterwards must still rewrite.
TEST(RewriterTest, ConstructsItDoesNotKnowAreErrorsThatNameThem) {
    struct TCase {
        // QString rather than const char*, so a case can be built at run time from repeated text
        // and can hold an embedded NUL.
        QString TSql;
        const char* Message;
    };
    const TCase cases[] = {
        {"MERGE INTO t USING u ON 1 = 1", "the statement MERGE"},
        {"EXEC qvsp_Login 'a'", "the statement EXEC"},
        {"SELECT SOUNDEX(a) FROM t", "the function SOUNDEX"},
        {"SELECT CAST(a AS INT) FROM t", "the function CAST"},
        {"SELECT a FROM t WITH (READPAST)", "the table hint READPAST"},
        {"SELECT TOP 10 PERCENT a FROM t", "TOP ... PERCENT"},
        {"SELECT TOP 1 WITH TIES a FROM t ORDER BY a", "TOP ... WITH TIES"},
        {"SELECT a FROM t UNION SELECT TOP 1 b FROM u", "TOP in a UNION"},
        {"SELECT @x", "the variable @x"},
        {"SELECT @@IDENTITY", "@@IDENTITY"},
        {"SELECT @@ROWCOUNT", "@@ROWCOUNT other than right after"},
        {"SELECT a FROM Cfg..#tmp", "Temporary tables live in tempdb, not in Cfg"},
        {"SELECT a FROM srv.db.dbo.t", "four-part"},
        {"SELECT a FROM sales.t", "the schema sales"},
        {"SELECT a FROM Nowhere..t", "Database 'Nowhere' does not exist"},
        {"SELECT a FROM tempdb..t", "tables in tempdb other than global temporary tables"},
        {"SELECT a FROM t FOR XML AUTO", "the keyword FOR"},
        {"SELECT a & b FROM t", "the bitwise operator &"},
        {"SELECT Total = a FROM t", "alias form"},
        {"SELECT 'Total' = 5 + 1", R"(the select-list alias form "'alias' = expression")"},
        {"SELECT a, N'Total' = b FROM t", "alias form"},
        {"SELECT ISNULL(a, 'none') FROM t", "ISNULL with a replacement other than '' or NULL"},
        {"SELECT ISNULL(a, 0) FROM t", "ISNULL with a replacement other than '' or NULL"},
        {"SELECT ISNULL(a) FROM t", "The isnull function requires 2 argument(s)."},
        {"SELECT SUBSTRING('abc', 2)", "The substring function requires 3 argument(s)."},
        {"SELECT @@ROWCOUNT AS n FROM ##x",
         "@@ROWCOUNT in a statement on a global temporary table"},
        {"SELECT " + QString(100000, QLatin1Char('(')) + "1" + QString(100000, QLatin1Char(')')),
         "nested too deeply"},
        {"SELECT " + QStringLiteral("CASE WHEN 1 = 1 THEN ").repeated(100000) + "1" +
             QStringLiteral(" END").repeated(100000),
         "nested too deeply"},
        {"SELECT a INTO copy FROM t", "SELECT ... INTO"},
        {"UPDATE t SET a = 1 FROM t JOIN u ON t.k = u.k", "UPDATE ... FROM with a join"},
        {"CREATE TABLE x (id INT IDENTITY)", "IDENTITY columns"},
        {"CREATE TABLE x (id GEOGRAPHY)", "the data type GEOGRAPHY"},
        {"SELECT a FROM ##x JOIN t ON 1 = 1", "together with other tables"},
        {"SELECT dbo.fnqv_CheckPassword('a', 'b')",
         "Cannot find the function dbo.fnqv_CheckPassword in database EVIDENCE"},
        {"WITH c AS (SELECT 1 AS a) SELECT a FROM c", "the statement WITH"},
        {"SELECT 0x1F", "the binary literal 0x1F"},
        {"SELECT 'abc", "Unclosed quotation mark after the character string 'abc'"},
        {"SELECT a FROM [t", "Unclosed quotation mark after the name [t"},
        {"SELECT a /* x", "Missing end comment mark"},
        // The NUL would end the text SQLite is given in the middle of the string or the name.
        {QStringLiteral("SELECT 'a") + QChar(0) + QStringLiteral("b'"),
         "NUL character at position 9"},
        {QStringLiteral("SELECT [a") + QChar(0) + QStringLiteral("b] FROM t"), "NUL character"},
        {"SELECT (a FROM t", "is not closed"},
        {"SELECT a) FROM t", "Incorrect syntax near ')'"},
        {"SELECT CASE WHEN a = 1 THEN b FROM t", "CASE without END"},
        {"SELECT a FROM t WHERE b = :Name", "Incorrect syntax near ':'"},
        {"SELECT a FROM", "a table name is missing"},
        {"  -- nothing\n", "The statement text is empty"},
    };
    // Only EDatabaseError is caught, so any other exception escapes the loop and fails the whole
    // test.
    for (const TCase& c : cases) {
        try {
            Rewrite(c.TSql);
            ADD_FAILURE() << "no error for " << c.TSql.left(80).toStdString();
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Message)))
                << c.TSql.left(80).toStdString() << " gave: " << e.Message().toStdString();
        }
    }
    // Nesting as deep as any real statement goes is fine.
    EXPECT_EQ(
        Single("SELECT " + QString(128, QLatin1Char('(')) + "1" + QString(128, QLatin1Char(')'))),
        "SELECT " + QString(128, QLatin1Char('(')) + "1" + QString(128, QLatin1Char(')')) +
            " AS \"\"");
}

// The same text on the same rewriter must return the very same object, so equal get() results
// prove the second call was served from the cache. A rewriter for Cfg must return a different
// object, as its names resolve elsewhere.
TEST(RewriterTest, ATextSeenBeforeIsNotRewrittenAgain) {
    const TSqlRewriter rewriter(QStringLiteral("EVIDENCE"));
    const QString text = QStringLiteral("SELECT EVPNO FROM EVP_PRP WHERE EVPNO = ? -- cache probe");
    const auto first = rewriter.Rewrite(text);
    const auto second = rewriter.Rewrite(text);
    EXPECT_EQ(first.get(), second.get());
    // The same text on another database resolves its names there.
    EXPECT_NE(TSqlRewriter(QStringLiteral("Cfg")).Rewrite(text).get(), first.get());
}

// A text in steady use stays cached however many others pass through once.
TEST(RewriterTest, TheCacheLetsGoOfTheTextUsedLeastRecently) {
    // Rewrites CacheCapacity * 3 one-off texts and reuses the busy text after every CacheCapacity
    // / 2 of them; that text's object must never change. For example, with a capacity of 64 the
    // busy text is touched at i = 32, 64, 96 and so on. Each touch makes it recently used again,
    // so the many new texts never push it out. CacheCapacity must be at least 2, or the modulo
    // divides by zero.
    const TSqlRewriter rewriter(QStringLiteral("EVIDENCE"));
    const QString busy = QStringLiteral("SELECT EVPNO FROM EVP_PRP WHERE EVPNO = ? -- busy");
    const auto kept = rewriter.Rewrite(busy);
    const auto passing = [](int AIndex) {
        return QStringLiteral("SELECT %1 -- passing").arg(AIndex);
    };
    const auto early = rewriter.Rewrite(passing(0));
    for (int i = 1; i < TSqlRewriter::CacheCapacity * 3; ++i) {
        rewriter.Rewrite(passing(i));
        if (i % (TSqlRewriter::CacheCapacity / 2) == 0) {
            ASSERT_EQ(rewriter.Rewrite(busy).get(), kept.get()) << i;
        }
    }
    EXPECT_EQ(rewriter.Rewrite(busy).get(), kept.get());
    // The text used once at the start has made room.
    EXPECT_NE(rewriter.Rewrite(passing(0)).get(), early.get());
}

// dbo and the own catalog resolve to main, and another catalog resolves to its name as the server
// spells it, so cfg gives Cfg. Brackets are removed and ]] becomes ]. A two-part name whose first
// part is no known schema, such as x.y, throws.
TEST(RewriterTest, ResolvesTableNamesAsTheDataLayerWritesThem) {
    const TSqlRewriter rewriter(QStringLiteral("EVIDENCE"));
    struct TCase {
        const char* Name;
        const char* Schema;
        const char* Table;
    };
    const TCase cases[] = {{"EvidenceInvItems", "main", "EvidenceInvItems"},
                           {"[dbo].[EVP_PRP]", "main", "EVP_PRP"},
                           {"cfg..CfgPropertyType", "Cfg", "CfgPropertyType"},
                           {"EVIDENCE.dbo.[a]]b]", "main", "a]b"}};
    for (const TCase& c : cases) {
        QString schema;
        QString table;
        rewriter.ResolveTable(QString::fromUtf8(c.Name), schema, table);
        EXPECT_EQ(schema, QLatin1String(c.Schema)) << c.Name;
        EXPECT_EQ(table, QLatin1String(c.Table)) << c.Name;
    }
    QString schema;
    QString table;
    EXPECT_THROW(rewriter.ResolveTable(QStringLiteral("x.y"), schema, table), EDatabaseError);
}

} // namespace
