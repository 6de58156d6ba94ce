// The agency's statement texts, exactly as the program sends them, on a small seeded server;
// the expected rows are what SQL Server answers (its default collation ignores letter case and
// trailing blanks).

#include "TestServer.h"
#include "platform/runtime/Exception.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

// Joins the lines with "\r\n", so the statement texts carry Windows line breaks, as the program
// sends them, into the parser unchanged.
QString Lines(std::initializer_list<const char*> ALines) {
    QStringList lines;
    for (const char* l : ALines) {
        lines.append(QString::fromUtf8(l));
    }
    return lines.join(QStringLiteral("\r\n"));
}

// Builds a slash-separated description from the location parts that are neither empty nor NULL.
// For example, BUILDING "MAIN", ROOM "EVID-1", SUBLOC1 "SHELF A", SUBLOC2 "BAY 1" and an empty
// SUBLOC3 give "MAIN/EVID-1/SHELF A/BAY 1". The leading "--" line must be passed over for the
// SELECT to run.
const QString LocationLookup = Lines(
    {"-- Meant only for lookup lists: not every location has a building.", "SELECT",
     "  (CASE WHEN (BUILDING <> '') AND (BUILDING IS NOT NULL) THEN BUILDING", "  ELSE '' END) +",
     "  (CASE WHEN (ROOM <> '') AND (ROOM IS NOT NULL) THEN '/' + ROOM", "  ELSE '' END) +",
     "  (CASE WHEN (SUBLOC1 <> '') AND (SUBLOC1 IS NOT NULL) THEN '/' + SUBLOC1",
     "  ELSE '' END) +",
     "  (CASE WHEN (SUBLOC2 <> '') AND (SUBLOC2 IS NOT NULL) THEN '/' + SUBLOC2",
     "  ELSE '' END) +",
     "  (CASE WHEN (SUBLOC3 <> '') AND (SUBLOC3 IS NOT NULL) THEN '/' + SUBLOC3",
     "  ELSE '' END) AS [Description],", "  LOCNO, UNIQUEKEY", "FROM", "  EVP_LOC", "WHERE",
     "  (BUILDING <> '') AND (BUILDING IS NOT NULL)", "ORDER BY",
     "  BUILDING, ROOM, SUBLOC1, SUBLOC2, SUBLOC3"});

// ":UniqueKey" is replaced by "?" so the case's single value binds by position. The left outer
// join keeps every location and gives NULL link columns wherever the chosen inventory has no row
// for that LOCNO.
const QString InventoryLocations =
    Lines({"select EL.LOCNO LOCNO, IL.UniqueKey, IL.EvidenceInvKey", "from EVP_LOC EL",
           "left outer join EvidenceInvLocations IL on ",
           "((EL.LOCNO = IL.LOCNO) and (IL.EvidenceInvKey = :UniqueKey))"})
        .replace(QStringLiteral(":UniqueKey"), QStringLiteral("?"));

// Each case fills "%s" either with a quoted literal or with "?". "Cfg..CfgPropertyType" names a
// table of another database with the schema left empty. The left join leaves ARTICLE NULL for an
// item without a property type.
const QString ItemLookup = QStringLiteral(
    "SELECT Cfg.Description AS ARTICLE, EVP_PRP.DESCRIPT, EVP_PRP.SERNO, EVP_PRP.OAN, "
    "EVP_PRP.MODELNO, EVP_PRP.BRAND, EVP_PRP.LOCNO, EVP_PRP.ARCHIVE, EVP_PRP.CUSTODY FROM "
    "EVP_PRP LEFT JOIN Cfg..CfgPropertyType Cfg ON Cfg.UniqueKey = EVP_PRP.FK_PropertyType WHERE "
    "EVP_PRP.EVPNO = %s");

// The text has a block comment between SELECT and the column list, two blanks before FROM and a
// "(readuncommitted)" table hint, and all three must be accepted. Cases append their "where"
// clause on a new "\r\n" line.
const QString UsersSql =
    QStringLiteral("SELECT /* 000042-000000 */ UserName, PerNo  FROM USERS (readuncommitted)");

// One reading case: the database to connect to, the statement, and the values bound to its "?"
// marks in order. Expected rows are written as their values joined by "|", with "NULL" for a null.
struct TCase {
    const char* Database;
    QString Sql;
    QVariantList Values;
    QStringList Columns; // empty: not compared
    QStringList Rows;    // compared in order when Ordered, else sorted
    // Only texts with ORDER BY set Ordered. Without it, both lists are sorted before they are
    // compared, because the engine may return rows in any order.
    bool Ordered = false;
};

// All tests of this fixture read from one seeded server built once for the suite. They must not
// change rows, because later tests see the same data. Tests that write use StatementsWriteTest
// with a server of their own.
class StatementsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Server = new TTestServer(); }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }
    // Set in SetUpTestSuite and deleted in TearDownTestSuite, so it is null outside the suite's
    // run.
    static TTestServer* Server;
};

TTestServer* StatementsTest::Server = nullptr;

TEST_F(StatementsTest, ReadingStatementsGiveSqlServersRows) {
    // These are the keys of the two open inventories, one full and one partial. Building the
    // expected rows from them keeps the cases free of the key text. One case instead spells the
    // partial key as a literal with a doubled quote.
    const QString open = TTestServer::InvOpenFull;
    const QString openPartial = TTestServer::InvOpenPartial;
    const QList<TCase> cases = {
        // Inventory data module
        {"EVIDENCE",
         QStringLiteral("select * from EvidenceInv where DateEnd is null"),
         {},
         {"UniqueKey", "Description", "DateStart", "IsPartial", "DateEnd"},
         {open + "|Annual full|2026-01-05 08:30:00|0|NULL",
          openPartial + "|O'Hara's shelf -- /* not a comment */|2026-01-06 08:30:00|1|NULL"}},
        {"EVIDENCE",
         LocationLookup,
         {},
         {"Description", "LOCNO", "UNIQUEKEY"},
         {"ANNEX|1003|LOC1003", "MAIN/EVID-1/SHELF A/BAY 1|1001|LOC1001",
          "MAIN/evid-1/SHELF B|1002|LOC1002", "MAIN/VAULT/CAB 1/DRAWER 2/TOP|1006|LOC1006"},
         true},
        {"EVIDENCE",
         InventoryLocations,
         {open},
         {"LOCNO", "UniqueKey", "EvidenceInvKey"},
         {"1001|LNK1|" + open, "1002|LNK2|" + open, "1003|NULL|NULL", "1004|NULL|NULL",
          "1005|NULL|NULL", "1006|NULL|NULL"}},
        {"EVIDENCE",
         InventoryLocations,
         {openPartial},
         {},
         {"1001|LNK3|" + openPartial, "1002|NULL|NULL", "1003|NULL|NULL", "1004|NULL|NULL",
          "1005|NULL|NULL", "1006|NULL|NULL"}},
        {"EVIDENCE",
         QStringLiteral("select *\r\nfrom EvidenceInvItems\r\nwhere EvidenceInvKey = ?"),
         {open},
         {"UniqueKey", "EvidenceInvKey", "Evpno", "FoundLocno", "ExpectedLocno", "Archive",
          "Custody", "ScanDate", "UserID"},
         {"ITM1|" + open + "|19-000001|1006|1006|0|1|2026-01-05 08:30:00|1001"}},
        {"EVIDENCE",
         QStringLiteral("select * from EvidenceInv where UniqueKey = 'INVopenPART{|''0000003'"),
         {},
         {},
         {openPartial + "|O'Hara's shelf -- /* not a comment */|2026-01-06 08:30:00|1|NULL"}},
        {"EVIDENCE",
         QStringLiteral("select * from EvidenceInv where UniqueKey = ?"),
         {openPartial},
         {},
         {openPartial + "|O'Hara's shelf -- /* not a comment */|2026-01-06 08:30:00|1|NULL"}},
        {"EVIDENCE",
         QString(ItemLookup).replace(QStringLiteral("%s"), QStringLiteral("'19-000001'")),
         {},
         {"ARTICLE", "DESCRIPT", "SERNO", "OAN", "MODELNO", "BRAND", "LOCNO", "ARCHIVE", "CUSTODY"},
         {"Firearm|Handgun|SN1|NULL|HX-9|Hartwell|1006|0|1"}},
        {"EVIDENCE",
         QString(ItemLookup).replace(QStringLiteral("%s"), QStringLiteral("?")),
         {QStringLiteral("19-000003  ")},
         {},
         {"NULL|Bicycle|NULL|NULL|NULL|NULL|1002|0|0"}},
        {"EVIDENCE",
         QString(ItemLookup).replace(QStringLiteral("%s"), QStringLiteral("?")),
         {QStringLiteral("19-000002")},
         {},
         {"Jewelry|Ring|NULL|OAN-7|NULL|NULL|1001|1|0"}},
        {"EVIDENCE",
         QString(ItemLookup).replace(QStringLiteral("%s"), QStringLiteral("?")),
         {QStringLiteral("19-999999")},
         {},
         {}},
        // Access data module
        {"EmpMast",
         QStringLiteral("SELECT COLUMNPROPERTY(OBJECT_ID('USERS'), ?, 'PRECISION') AS LENGTH"),
         {QStringLiteral("USERNAME")},
         {"LENGTH"},
         {"15"}},
        {"EmpMast",
         QStringLiteral("SELECT COLUMNPROPERTY(OBJECT_ID('USERS'), ?, 'PRECISION') AS LENGTH"),
         {QStringLiteral("NoSuchColumn")},
         {},
         {"NULL"}},
        {"EmpMast",
         UsersSql + QStringLiteral("\r\nwhere USERNAME = 'o''brien'"),
         {},
         {"UserName", "PerNo"},
         {"O'BRIEN|1002 "}},
        {"EmpMast",
         UsersSql + QStringLiteral("\r\nwhere PERNO = '1001'"),
         {},
         {},
         {"CUSTODIAN|1001"}},
        // Access-level helper
        {"EmpMast",
         QStringLiteral("SELECT TOP 1 PerNo FROM dbo.Users WHERE UserName = ?"),
         {QStringLiteral("custodian")},
         {"PerNo"},
         {"1001"}},
        {"UserAccess",
         QStringLiteral("SELECT TOP 1 [Level] FROM AccessV4 WHERE PerNo = ? AND Suite = ? AND "
                        "Module = ? AND Section = ?"),
         {QStringLiteral("1002"), QStringLiteral("kvt"), QStringLiteral("Evidence"),
          QStringLiteral("RUN")},
         {"Level"},
         {" fa "}},
        // User facts and access levels
        {"EmpMast",
         QStringLiteral("SELECT PERNO, SSN, FNAME, MNAME, LNAME, UNIT, RANK, NAME, "
                        "EMPID,BADGE_NUMBER FROM EMPMAST WHERE PERNO = ?"),
         {QStringLiteral("1001")},
         {"PERNO", "SSN", "FNAME", "MNAME", "LNAME", "UNIT", "RANK", "NAME", "EMPID",
          "BADGE_NUMBER"},
         {"1001|900-00-1001|JOHN||DOE|Evidence|Technician|DOE, JOHN|123|"}},
        {"EmpMast",
         QStringLiteral("SELECT Users.UserName, EmpMast.* FROM Users LEFT JOIN EmpMast ON "
                        "(Users.PerNo = EmpMast.PerNo) WHERE UserName = ?"),
         {QStringLiteral("O'Brien")},
         {"UserName", "UniqueKey", "PERNO", "SSN", "FNAME", "MNAME", "LNAME", "UNIT", "RANK",
          "NAME", "EMPID", "BADGE_NUMBER", "PrimaryAgency", "Office_No"},
         {"O'BRIEN|EMP1002000000000000002|1002|NULL|SIOBHAN|Q|O'BRIEN|NULL|NULL|O'BRIEN, SIOBHAN "
          "Q|NULL|NULL|O'N|NULL"}},
        {"EmpMast",
         QStringLiteral("SELECT Users.UserName, EmpMast.* FROM Users LEFT JOIN EmpMast ON "
                        "(Users.PerNo = EmpMast.PerNo) WHERE UserName = ?"),
         {QStringLiteral("NOPERNO")},
         {},
         {"NOPERNO|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"}},
        {"Cfg",
         QStringLiteral("SELECT ORG_STATEA FROM CFGAGNCY WHERE ORG_ABBREV = ?"),
         {QStringLiteral("mvpd")},
         {"ORG_STATEA"},
         {"VT"}},
        {"EmpMast",
         QStringLiteral("SELECT TOP 1 [Name] FROM EmpMast WITH (NOLOCK) WHERE PerNo = ?"),
         {QStringLiteral("1001")},
         {"Name"},
         {"DOE, JOHN"}},
        {"EmpMast",
         QStringLiteral("SELECT ISNULL((SELECT Office_No FROM EmpMast JOIN Users ON Users.PerNo = "
                        "EmpMast.PerNo WHERE UserName = ?), '')"),
         {QStringLiteral("Custodian")},
         {},
         {"802-555-1001"}},
        {"EmpMast",
         QStringLiteral("SELECT ISNULL((SELECT Office_No FROM EmpMast JOIN Users ON Users.PerNo = "
                        "EmpMast.PerNo WHERE UserName = ?), '')"),
         {QStringLiteral("O'BRIEN")},
         {},
         {""}},
        {"EmpMast",
         QStringLiteral("SELECT ISNULL((SELECT Office_No FROM EmpMast JOIN Users ON Users.PerNo = "
                        "EmpMast.PerNo WHERE UserName = ?), '')"),
         {QStringLiteral("NOBODY")},
         {},
         {""}},
        {"Cfg",
         QStringLiteral("SELECT ORG_ABBREV FROM CFGAGNCY WHERE [PRIMARY] = 1"),
         {},
         {"ORG_ABBREV"},
         {"MVPD"}},
        {"Cfg",
         QStringLiteral("SELECT ORG FROM CFGAGNCY WHERE ORG_ABBREV = 'O''N'"),
         {},
         {},
         {"O'Neil County Sheriff"}},
        {"UserAccess",
         QStringLiteral("SELECT SUITE, MODULE, SECTION, LEVEL, MODULEDESC, SECTIONDESC, LEVELDESC, "
                        "AVAILABLE, UNIQUEKEY FROM UAMODULES WHERE SUITE = 'KVT' AND MODULE = "
                        "'EVIDENCE' AND SECTION = 'RUN' AND LEVEL = 'la'"),
         {},
         {},
         {"KVT|EVIDENCE|RUN|LA|Evidence|Run|Own agency|1|MOD1000000000000000001"}},
        {"UserAccess",
         QStringLiteral("SELECT SUITE, MODULE, SECTION, LEVEL, PERNO, UNIQUEKEY FROM ACCESSv4 "
                        "WHERE SUITE = 'KVT' AND MODULE = 'EVIDENCE' AND SECTION = 'RUN' AND "
                        "PERNO = '1002'"),
         {},
         {},
         {"KVT|EVIDENCE|RUN| fa |1002|ACC2000000000000000002"}},
        {"UserAccess",
         QStringLiteral("SELECT * FROM UAMODULES"),
         {},
         {"UNIQUEKEY", "SUITE", "MODULE", "SECTION", "LEVEL", "MODULEDESC", "SECTIONDESC",
          "LEVELDESC", "AVAILABLE"},
         {"MOD1000000000000000001|KVT|EVIDENCE|RUN|LA|Evidence|Run|Own agency|1"}},
        {"UserAccess",
         QStringLiteral("SELECT * FROM ACCESSv4"),
         {},
         {"UNIQUEKEY", "SUITE", "MODULE", "SECTION", "LEVEL", "PERNO"},
         {"ACC1000000000000000001|KVT|EVIDENCE|RUN|FA|1001",
          "ACC2000000000000000002|KVT|EVIDENCE|RUN| fa |1002",
          "ACC3000000000000000003|KVT|ALL_APPS|VIEWJUV|LA|1002"}},
        // Connection library
        {"Agency",
         QStringLiteral("SELECT ConnString, UseInitial FROM ConnectLib (readuncommitted) WHERE "
                        "ProgramID = 'evidence'"),
         {},
         {"ConnString", "UseInitial"},
         {Server->ConnectionString(QStringLiteral("EVIDENCE")) + QStringLiteral("|0")}},
        {"Agency",
         QStringLiteral("SELECT HelpFile, UseInitial FROM ConnectLib (readuncommitted) WHERE "
                        "ProgramID = 'EmpMast'"),
         {},
         {},
         {"/help/emp.chm|1"}},
        {"Agency",
         QStringLiteral("SELECT LogFile, UseInitial FROM ConnectLib (readuncommitted) WHERE "
                        "ProgramID = 'O''PROG'"),
         {},
         {},
         {"NULL|0"}},
        {"Agency",
         QStringLiteral("SELECT ProgramID FROM ConnectLib (readuncommitted) ORDER BY ProgramID"),
         {},
         {"ProgramID"},
         {"EmpMast", "EVIDENCE", "O'PROG"},
         true},
    };
    for (const TCase& c : cases) {
        // Tags every failure with the statement text, because all cases run through this one loop.
        SCOPED_TRACE(c.Sql.toStdString());
        // Each case connects to the database it names, so cases for EVIDENCE, EmpMast, UserAccess,
        // Cfg and Agency can be mixed in one list.
        auto driver = Server->Connect(QLatin1String(c.Database));
        const TExecResult result = Exec(*driver, c.Sql, c.Values);
        // ASSERT ends the whole test at the first statement that yields no result set, since
        // comparing its rows would mean nothing.
        ASSERT_TRUE(result.HasResultSet);
        if (!c.Columns.isEmpty()) {
            EXPECT_EQ(ColumnNames(result), c.Columns);
        }
        QStringList rows = Rows(result);
        QStringList expected = c.Rows;
        // For the ordered LocationLookup case, "ANNEX" sorts before "MAIN". "MAIN/EVID-1/SHELF A"
        // comes before "MAIN/evid-1/SHELF B" because the rooms compare equal without case and
        // SUBLOC1 then decides. For ProgramID, "EmpMast" precedes "EVIDENCE" because "M" sorts
        // before "V" once case is ignored.
        if (!c.Ordered) {
            rows.sort();
            expected.sort();
        }
        EXPECT_EQ(rows, expected);
    }
}

TEST_F(StatementsTest, TSqlExpressionsBehaveAsOnSqlServer) {
    struct TCase {
        const char* Sql;
        const char* Row;
    };
    // "'1' + 1" gives 2 because a number operand turns the text into a number instead of joining
    // them. "7 / 2" gives 3 because integers divide as integers. LEN ignores trailing blanks, so
    // LEN('ab  ') is 2. SUBSTRING('evidence', 0, 3) gives "ev" because start 0 counts one place
    // before the text. Start -2 with length 4 covers positions -2 to 1 and yields "e". A start
    // past the end gives an empty string.
    const TCase cases[] = {
        {"SELECT 'a' + NULL, NULL + 1", "NULL|NULL"},
        {"SELECT '1' + 1, 1 + ' 2 ', 'x' + 'y', 2 + 3.5, 7 / 2, 7 % 4", "2|3|xy|5.5|3|3"},
        {"SELECT LEN('ab  '), LEN(''), LEN(NULL)", "2|0|NULL"},
        {"SELECT UPPER('straße'), LOWER('ÄB'), LTRIM('  a '), RTRIM(' a  ')", "STRAßE|äb|a | a"},
        {"SELECT ISNULL(NULL, 'z'), COALESCE(NULL, NULL, 3), NULLIF(1, 1)", "z|3|NULL"},
        {"SELECT SUBSTRING('evidence', 2, 3), ABS(-4)", "vid|4"},
        {"SELECT COUNT(*) FROM EVP_PRP WHERE DESCRIPT LIKE '[hr]%'", "2"},
        {"SELECT COUNT(*) FROM EVP_PRP WHERE EVPNO LIKE '19-00000[^1]'", "2"},
        {"SELECT COUNT(*) FROM EVP_PRP WHERE DESCRIPT LIKE 'H_NDGUN' OR DESCRIPT LIKE 'b%E'", "2"},
        {"SELECT CASE WHEN 'a%b' LIKE 'a!%b' ESCAPE '!' THEN 1 ELSE 0 END", "1"},
        {"SELECT COUNT(*) FROM Cfg..CFGAGNCY WHERE ORG_ABBREV = 'mvpd   '", "1"},
        {"SELECT COUNT(*) FROM Cfg..CFGAGNCY WHERE ORG_ABBREV IN ('o''n', 'x')", "1"},
        {"SELECT COUNT(DISTINCT ROOM) FROM EVP_LOC WHERE ROOM LIKE 'evid%'", "1"},
        {"SELECT EVPNO FROM EVP_PRP WHERE EVPNO = (SELECT TOP 1 EVPNO FROM EVP_PRP ORDER BY "
         "EVPNO DESC)",
         "19-000003"},
        {"SELECT COLUMNPROPERTY(OBJECT_ID('EVIDENCE.dbo.EVP_PRP'), 'LOCNO', 'PRECISION'), "
         "OBJECT_ID('Nowhere')",
         "19|NULL"},
        // Text compares without regard to case and trailing blanks wherever it comes from.
        {"SELECT COUNT(*) FROM EmpMast..Users WHERE RTRIM(UserName) = 'custodian'", "1"},
        {"SELECT 1 WHERE 'abc' = 'ABC  '", "1"},
        {"SELECT CASE WHEN UPPER('a') <> 'A ' THEN 1 ELSE 0 END, CASE LOWER('X') WHEN 'X' THEN 1 "
         "END, CASE WHEN 'b' BETWEEN 'A' AND 'C' THEN 1 END, CASE WHEN 'B' NOT IN ('a', 'b') "
         "THEN 0 ELSE 1 END, CASE WHEN 'Z' > LOWER('a') THEN 1 END",
         "0|1|1|1|1"},
        {"SELECT COUNT(*) FROM EVP_PRP WHERE (SELECT TOP 1 Description FROM Cfg..CfgPropertyType "
         "ORDER BY Description) = 'FIREARM'",
         "3"},
        {"SELECT SUBSTRING('evidence', 0, 3), SUBSTRING('evidence', -2, 4), SUBSTRING('evidence', "
         "7, 10), SUBSTRING('evidence', 20, 1), SUBSTRING(NULL, 1, 1)",
         "ev|e|ce||NULL"},
        {"SELECT ISNULL('a', ''), ISNULL(NULL, ''), ISNULL('b', NULL)", "a||b"},
    };
    auto driver = Server->Connect(QStringLiteral("EVIDENCE"));
    // Each case selects exactly one row, so the whole answer is compared as a single "|"-joined
    // string.
    for (const TCase& c : cases) {
        EXPECT_EQ(Rows(Exec(*driver, QString::fromUtf8(c.Sql))),
                  QStringList{QString::fromUtf8(c.Row)})
            << c.Sql;
    }
}

TEST_F(StatementsTest, LikeFollowsTSqlPatternsWithoutBacktrackingForLong) {
    // "%a" repeated 100 times gives a 200-character pattern with 100 "%" signs.
    const QString many = QStringLiteral("%a").repeated(100);
    struct TCase {
        QString Text;
        QString Pattern;
        int Match;
    };
    // "]" placed first inside brackets is a literal, so "%[]]" matches "a]". An unclosed "[x"
    // matches itself literally. An empty text matches "%%" but not "_%", because "_" needs one
    // character. The 5000 "a"s against the pattern ending in "%b" can never match, and the answer
    // must still come back as 0.
    const QList<TCase> cases = {
        {QStringLiteral("abcbxd"), QStringLiteral("%b_d"), 1},
        {QStringLiteral("abcbxd"), QStringLiteral("%b_e"), 0},
        {QStringLiteral("Mississippi"), QStringLiteral("%ISS%ipp%"), 1},
        {QStringLiteral("Mississippi"), QStringLiteral("m%iss%ipp%x"), 0},
        {QStringLiteral("ab-1"), QStringLiteral("%[a-b][^a]%[0-9]"), 1},
        {QStringLiteral("a]"), QStringLiteral("%[]]"), 1},
        {QStringLiteral(""), QStringLiteral("%%"), 1},
        {QStringLiteral(""), QStringLiteral("_%"), 0},
        {QStringLiteral("[x"), QStringLiteral("[x"), 1},
        // More "%" than any depth limit would allow, and a text where every "%" could start.
        {QString(300, QLatin1Char('a')), many, 1},
        {QString(5000, QLatin1Char('a')), many + QStringLiteral("%b"), 0},
    };
    auto driver = Server->Connect(QStringLiteral("EVIDENCE"));
    for (const TCase& c : cases) {
        // Text and pattern are both bound as parameters, so neither is parsed as SQL and quotes in
        // them need no doubling. The trace prints only the first 20 characters because the long
        // cases run to thousands.
        EXPECT_EQ(Rows(Exec(*driver, QStringLiteral("SELECT CASE WHEN ? LIKE ? THEN 1 ELSE 0 END"),
                            {c.Text, c.Pattern})),
                  QStringList{QString::number(c.Match)})
            << c.Text.left(20).toStdString() << " LIKE " << c.Pattern.left(20).toStdString();
    }
    // With ESCAPE '!', "!%" stands for a literal percent sign. '5%x%' matches '%!%x!%' because it
    // has a literal "%" before "x" and ends in one. '5x%' lacks a "%" before its "x", so '%!%x%'
    // does not match it, giving "1|0".
    EXPECT_EQ(Rows(Exec(*driver,
                        QStringLiteral("SELECT CASE WHEN '5%x%' LIKE '%!%x!%' ESCAPE '!' THEN 1 "
                                       "ELSE 0 END, CASE WHEN '5x%' LIKE '%!%x%' ESCAPE '!' THEN "
                                       "1 ELSE 0 END"))),
              QStringList{"1|0"});
}

TEST_F(StatementsTest, WindowsAccountIsFoundWhateverItsLetterCase) {
    auto driver = Server->Connect(QStringLiteral("EmpMast"));
    // "OBRIEN" is bound in a letter case that may differ from the stored one, and the row must
    // still be found.
    const TExecResult r =
        Exec(*driver, QStringLiteral("SELECT * FROM Users WHERE WindowsUserName = ?"),
             {QStringLiteral("OBRIEN")});
    ASSERT_EQ(r.ResultSet.Rows.size(), 1u);
    const QStringList columns = ColumnNames(r);
    // Columns are looked up by name, so the check does not depend on the order of the Users
    // columns.
    EXPECT_EQ(r.ResultSet.Rows[0][columns.indexOf(QStringLiteral("UserName"))].toString(),
              QStringLiteral("O'BRIEN"));
    // Compared with QVariant(true), so the flag must come back as a boolean value, not as the
    // number 1.
    EXPECT_EQ(r.ResultSet.Rows[0][columns.indexOf(QStringLiteral("UseWindowsAuthentication"))],
              QVariant(true));
}

// Result columns must report SQL Server-like metadata. In EvidenceInv, the key is a string of
// width 22, the description has width 100, DateStart is a datetime, IsPartial is a boolean, and
// BaseTable names the table the column was read from.
TEST_F(StatementsTest, ColumnsCarryTheirDeclaredTypesAndWidths) {
    auto driver = Server->Connect(QStringLiteral("EVIDENCE"));
    const TExecResult r =
        Exec(*driver, QStringLiteral("select * from EvidenceInv where DateEnd is null"));
    const QList<TColumnInfo>& c = r.ResultSet.Columns;
    ASSERT_EQ(c.size(), 5);
    EXPECT_EQ(c[0].DataType, ftString);
    EXPECT_EQ(c[0].Size, 22);
    EXPECT_EQ(c[1].Size, 100);
    EXPECT_EQ(c[2].DataType, ftDateTime);
    EXPECT_EQ(c[3].DataType, ftBoolean);
    EXPECT_EQ(c[0].BaseTable, QStringLiteral("EvidenceInv"));
    const TExecResult lookup = Exec(*driver, LocationLookup);
    // In LocationLookup, LOCNO reports a large integer and the computed Description reports a
    // string, even though it is an expression and not a table column.
    EXPECT_EQ(lookup.ResultSet.Columns[1].DataType, ftLargeint);
    EXPECT_EQ(lookup.ResultSet.Columns[0].DataType, ftString);
}

// Statements that change rows run on a server of their own.
TEST(StatementsWriteTest, ImportUpdatesThePasswordAndTheRightsAdministration) {
    // Each write test builds its own server, so its changes never reach the suite's shared server.
    TTestServer server;
    auto ev = server.Connect(QStringLiteral("EVIDENCE"));
    // The named markers are replaced by "?" in order of appearance, so the values bind as LOCNO
    // 1003 and EVPNO 19-000001.
    const TExecResult moved =
        Exec(*ev,
             QStringLiteral("update EVP_PRP set LOCNO = :Locno where EVPNO = :Evpno")
                 .replace(QStringLiteral(":Locno"), QStringLiteral("?"))
                 .replace(QStringLiteral(":Evpno"), QStringLiteral("?")),
             {QStringLiteral("1003"), QStringLiteral("19-000001")});
    EXPECT_EQ(moved.RowsAffected, 1);
    const TExecResult item =
        Exec(*ev, QStringLiteral("SELECT LOCNO FROM EVP_PRP WHERE EVPNO = '19-000001'"));
    ASSERT_EQ(item.ResultSet.Rows.size(), 1u);
    // LOCNO was sent as the text "1003" and reads back as the integer 1003, so the value was
    // converted to the column's number type when written.
    EXPECT_EQ(item.ResultSet.Rows[0][0], QVariant(qlonglong(1003))); // stored as a number

    auto emp = server.Connect(QStringLiteral("EmpMast"));
    // An UPDATE and a SELECT of @@ROWCOUNT share one text, split only by "\r\n". The single row
    // answers 1 for an existing user and 0 for NOBODY.
    const QString update = QStringLiteral(
        "UPDATE Users SET EncryptedPassword = dbo.fnqv_EncryptPassword (?), PwdLastChanged = "
        "GETDATE(), PwdChangeNow = 0 WHERE UserName = ?\r\nSELECT @@ROWCOUNT AS Successful");
    EXPECT_EQ(Rows(Exec(*emp, update, {QStringLiteral("Changed42x"), QStringLiteral("custodian")})),
              QStringList{"1"});
    EXPECT_EQ(Rows(Exec(*emp, update, {QStringLiteral("Changed42x"), QStringLiteral("NOBODY")})),
              QStringList{"0"});
    // The check passes the name in upper case and accepts the password the update just stored
    // under "custodian".
    EXPECT_EQ(Rows(Exec(*emp, QStringLiteral("SELECT dbo.fnqv_CheckPassword (?, ?) AS Valid"),
                        {QStringLiteral("CUSTODIAN"), QStringLiteral("Changed42x")})),
              QStringList{"1"});

    auto access = server.Connect(QStringLiteral("UserAccess"));
    const QString conditions = QStringLiteral(
        "WHERE SUITE = 'KVT' AND MODULE = 'EVIDENCE' AND SECTION = 'RUN' AND LEVEL = 'FA'");
    // Two DELETE statements run in one text with no separator between them. UAMODULES holds only
    // an 'LA' row for this section, so the first DELETE removes nothing and the second removes
    // ACCESSv4's 'FA' row.
    const TExecResult deleted =
        Exec(*access, QStringLiteral("DELETE FROM UAMODULES ") + conditions +
                          QStringLiteral(" DELETE FROM ACCESSv4 ") + conditions);
    EXPECT_EQ(deleted.RowsAffected, 1); // 'FA' of 1001; ' fa ' has a leading blank
    // After the delete, 1002 is the only person left with an EVIDENCE row.
    EXPECT_EQ(Rows(Exec(*access, QStringLiteral("SELECT PERNO FROM ACCESSv4 WHERE MODULE = "
                                                "'EVIDENCE'"))),
              QStringList{"1002"});
}

// SQL Server clients read the first result set of a text; @@ROWCOUNT counts the statement
// before it, also on a global temporary table.
TEST(StatementsWriteTest, ATextAnswersWithItsFirstResultSetAndCountsTheStatementBefore) {
    TTestServer server;
    auto ev = server.Connect(QStringLiteral("EVIDENCE"));
    // "##Counted" is a global temporary table, and the INSERT and DELETE cases below count rows in
    // it.
    Exec(*ev, QStringLiteral("CREATE TABLE ##Counted (a INT)"));
    struct TCase {
        const char* Sql;
        QStringList Columns;
        QStringList Rows;
    };
    // Only the first result set is answered, so "SELECT 2 AS Second" is dropped. The COUNT of 3 is
    // read before the UPDATE that follows it. The UPDATE matches the two items with CUSTODY = 0.
    // Three inserted rows give 3, and deleting rows with a > 2 removes only the row holding 3.
    const TCase cases[] = {
        {"SELECT 1 AS First SELECT 2 AS Second", {"First"}, {"1"}},
        {"SELECT COUNT(*) AS Items FROM EVP_PRP UPDATE EVP_PRP SET DESCRIPT = 'Seen' WHERE "
         "EVPNO = '19-000001'",
         {"Items"},
         {"3"}},
        {"UPDATE EVP_PRP SET OAN = 'x' WHERE CUSTODY = 0 SELECT @@ROWCOUNT AS Successful",
         {"Successful"},
         {"2"}},
        {"INSERT INTO ##Counted (a) VALUES (1), (2), (3) SELECT @@ROWCOUNT AS n", {"n"}, {"3"}},
        {"DELETE FROM ##Counted WHERE a > 2 SELECT @@ROWCOUNT AS n", {"n"}, {"1"}},
    };
    // Cases run in order on one connection and build on each other: the DELETE sees the rows that
    // the INSERT case added.
    for (const TCase& c : cases) {
        const TExecResult r = Exec(*ev, QString::fromUtf8(c.Sql));
        EXPECT_EQ(ColumnNames(r), c.Columns) << c.Sql;
        EXPECT_EQ(Rows(r), c.Rows) << c.Sql;
    }
    // The statements after the first result set ran.
    EXPECT_EQ(Rows(Exec(*ev, QStringLiteral("SELECT DESCRIPT FROM EVP_PRP WHERE EVPNO = "
                                            "'19-000001'"))),
              QStringList{"Seen"});
}

// Collects what a row sink is handed; fails on the row numbered FailAt.
class TCollectingSink : public TRowSink {
public:
    // One entry per Columns call, that is, per result set handed over.
    QList<QList<TColumnInfo>> Sets;
    // Rows of all result sets in the order received, with no marker of which set each came from.
    QList<QList<QVariant>> Rows;
    // Index of the row on which Row throws. The default -1 never equals a list size, so the sink
    // then never fails.
    int FailAt = -1;
    // Returned by EveryResultSet. When it is false, only the first result set is handed over, as
    // the next tests show.
    bool Every = false;
    void Columns(const QList<TColumnInfo>& AColumns) override { Sets.append(AColumns); }
    bool EveryResultSet() const override { return Every; }
    void Row(const QList<QVariant>& AValues) override {
        // Checked before appending, so FailAt = 1 keeps exactly one row and throws on the second.
        if (Rows.size() == FailAt) {
            throw Exception(QStringLiteral("the sink is full"));
        }
        Rows.append(AValues);
    }
};

// Rows handed over one at a time are the rows Execute keeps, with the same columns, from the
// text's first result set only; the driver keeps none of them.
TEST(StatementsWriteTest, RowsHandedOverAsReadAreTheRowsOfTheFirstResultSet) {
    TTestServer server;
    auto ev = server.Connect(QStringLiteral("EVIDENCE"));
    Exec(*ev, QStringLiteral("CREATE TABLE ##Handed (a INT, b VARCHAR(5))"));
    Exec(*ev, QStringLiteral("INSERT INTO ##Handed (a, b) VALUES (1, 'x'), (2, NULL)"));
    // The texts cover grouping with aggregates and an unnamed column, two SELECTs, an UPDATE
    // followed by @@ROWCOUNT, a temporary table holding a NULL, and a SELECT with no rows. That
    // last one still yields one column set.
    const char* const texts[] = {
        "SELECT EVPNO, LOCNO, ARCHIVE, COUNT(*) AS n, MAX(DESCRIPT) FROM EVP_PRP GROUP BY EVPNO, "
        "LOCNO, ARCHIVE ORDER BY EVPNO",
        "SELECT EVPNO FROM EVP_PRP ORDER BY EVPNO SELECT 2 AS Second",
        "UPDATE EVP_PRP SET OAN = 'y' WHERE CUSTODY = 0 SELECT @@ROWCOUNT AS Successful",
        "SELECT a, b FROM ##Handed ORDER BY a",
        "SELECT EVPNO FROM EVP_PRP WHERE 1 = 0",
    };
    for (const char* text : texts) {
        const QString sql = QString::fromUtf8(text);
        // Exec gives the reference result. Each text then runs a second time through ExecuteRows.
        // The UPDATE matches by CUSTODY, which neither run changes, so both runs count the same 2
        // rows.
        const TExecResult kept = Exec(*ev, sql);
        TCollectingSink sink;
        const TExecResult handed = ev->ExecuteRows(sql, {}, sink);
        EXPECT_TRUE(handed.HasResultSet) << text;
        // The rows go only to the sink, yet HasResultSet still reports that a result set existed.
        EXPECT_TRUE(handed.ResultSet.Rows.empty()) << text;
        // Exactly one Columns call is expected, even for the text with two SELECTs, because Every
        // is false.
        ASSERT_EQ(sink.Sets.size(), 1) << text;
        ASSERT_EQ(sink.Sets[0].size(), kept.ResultSet.Columns.size()) << text;
        for (qsizetype c = 0; c < sink.Sets[0].size(); ++c) {
            EXPECT_EQ(sink.Sets[0][c].Name, kept.ResultSet.Columns[c].Name) << text;
            EXPECT_EQ(sink.Sets[0][c].DataType, kept.ResultSet.Columns[c].DataType) << text;
            EXPECT_EQ(sink.Sets[0][c].Size, kept.ResultSet.Columns[c].Size) << text;
        }
        // Compared as QVariant lists, so each value must match in type as well as in content.
        EXPECT_EQ(sink.Rows,
                  QList<QList<QVariant>>(kept.ResultSet.Rows.begin(), kept.ResultSet.Rows.end()))
            << text;
    }
    // A text without rows hands nothing over.
    TCollectingSink none;
    // A text with no result set hands nothing to the sink but still reports the 2 rows with
    // CUSTODY = 0 that it changed.
    const TExecResult update =
        ev->ExecuteRows(QStringLiteral("UPDATE EVP_PRP SET OAN = 'z' WHERE CUSTODY = 0"), {}, none);
    EXPECT_FALSE(update.HasResultSet);
    EXPECT_EQ(update.RowsAffected, 2);
    EXPECT_TRUE(none.Sets.isEmpty());
}

// What a client sees where SQLite would answer otherwise than SQL Server: a zero divisor, the
// engine's own tables, the transaction count, and every result set for a sink that takes them.
TEST(StatementsWriteTest, ErrorsAndAnswersAClientSeesAreSqlServers) {
    TTestServer server;
    auto ev = server.Connect(QStringLiteral("EVIDENCE"));
    struct TRefused {
        const char* Sql;
        QVariantList Values;
        qint32 Number;
        const char* Message;
    };
    // Division by zero is refused with 8134 whether the zero comes from a literal, a column
    // expression under "%", a bound parameter, or the negated text '0'. A table name of the engine
    // itself gives 208, with the name quoted as written, including in bracketed and three-part
    // forms.
    const TRefused refused[] = {
        {"SELECT 1/0", {}, 8134, "Divide by zero error encountered."},
        {"SELECT LOCNO % (LOCNO - LOCNO) FROM EVP_PRP",
         {},
         8134,
         "Divide by zero error encountered."},
        {"SELECT EVPNO FROM EVP_PRP WHERE LOCNO / ? > 1",
         {0},
         8134,
         "Divide by zero error encountered."},
        {"SELECT 2.5 / -'0'", {}, 8134, "Divide by zero error encountered."},
        {"SELECT * FROM sqlite_master", {}, 208, "Invalid object name 'sqlite_master'."},
        {"SELECT name FROM [SQLITE_SCHEMA]", {}, 208, "Invalid object name 'SQLITE_SCHEMA'."},
        {"SELECT * FROM EVIDENCE.dbo.sqlite_temp_master",
         {},
         208,
         "Invalid object name 'EVIDENCE.dbo.sqlite_temp_master'."},
    };
    // A statement that returns normally is recorded as a failure. Messages are checked only by
    // prefix, so any extra text after them is allowed.
    for (const TRefused& r : refused) {
        try {
            Exec(*ev, QString::fromUtf8(r.Sql), r.Values);
            ADD_FAILURE() << r.Sql << " was answered";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.NativeError(), r.Number) << r.Sql;
            EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(r.Message)))
                << r.Sql << ": " << e.Message().toStdString();
        }
    }
    // Nothing else of the engine answers either.
    for (const char* sql : {"PRAGMA table_info(EVP_PRP)", "SELECT sqlite_version()",
                            "SELECT * FROM pragma_table_info('EVP_PRP')"}) {
        EXPECT_THROW(Exec(*ev, QString::fromUtf8(sql)), EDatabaseError) << sql;
    }
    // Divisors that are not zero, and NULL, divide as before.
    EXPECT_EQ(Rows(Exec(*ev, QStringLiteral("SELECT 7 / 2, 7 % -4, 1 / NULL, 9 / (1 + 2), 6 / "
                                            "ABS(-3), 5.0 / 2, 8 / - 2"))),
              QStringList{"3|3|NULL|3|2|2.5|-4"});

    // @@TRANCOUNT follows BEGIN TRAN and ROLLBACK TRANSACTION, going 0, then 1, then back to 0.
    EXPECT_EQ(Rows(Exec(*ev, QStringLiteral("SELECT @@TRANCOUNT"))), QStringList{"0"});
    Exec(*ev, QStringLiteral("BEGIN TRAN"));
    EXPECT_EQ(Rows(Exec(*ev, QStringLiteral("SELECT @@TRANCOUNT"))), QStringList{"1"});
    Exec(*ev, QStringLiteral("ROLLBACK TRANSACTION"));
    EXPECT_EQ(Rows(Exec(*ev, QStringLiteral("SELECT @@TRANCOUNT"))), QStringList{"0"});

    TCollectingSink every;
    // With Every set, the sink receives both result sets of the ";"-separated text.
    every.Every = true;
    const QString two = QStringLiteral(
        "SELECT EVPNO FROM EVP_PRP WHERE LOCNO = 1006; SELECT 2 AS Second, 'x' AS Third");
    ev->ExecuteRows(two, {}, every);
    ASSERT_EQ(every.Sets.size(), 2);
    EXPECT_EQ(every.Sets[1].size(), 2);
    // The rows of both sets arrive in one flattened list: the first set's single EVPNO, then the
    // second set's row, with 2 as a qlonglong and 'x' as a string.
    EXPECT_EQ(every.Rows, (QList<QList<QVariant>>{{QStringLiteral("19-000001")},
                                                  {qlonglong(2), QStringLiteral("x")}}));
    // Execute keeps the first.
    EXPECT_EQ(Rows(Exec(*ev, two)), QStringList{"19-000001"});
}

// A sink that fails stops the reading: the error reaches the caller, and no statement is left
// half read, holding the file for others.
TEST(StatementsWriteTest, ASinkThatFailsLeavesNoStatementReading) {
    TTestServer server;
    auto ev = server.Connect(QStringLiteral("EVIDENCE"));
    TCollectingSink sink;
    // The first row is kept and the second throws, so the reading stops partway through three
    // rows.
    sink.FailAt = 1;
    EXPECT_THROW(ev->ExecuteRows(QStringLiteral("SELECT EVPNO FROM EVP_PRP"), {}, sink), Exception);
    EXPECT_EQ(sink.Rows.size(), 1);
    // Walks every prepared statement on this connection's sqlite3 handle. sqlite3_stmt_busy is
    // true for a statement that has been stepped and not yet reset or finished, so none may be
    // left in that state.
    sqlite3* db = ev->Database().Handle();
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
        EXPECT_FALSE(sqlite3_stmt_busy(s)) << sqlite3_sql(s);
    }
    // A second connection can then write all three items.
    auto other = server.Connect(QStringLiteral("EVIDENCE"));
    EXPECT_EQ(Exec(*other, QStringLiteral("UPDATE EVP_PRP SET OAN = 'w'")).RowsAffected, 3);
}

// A column read as written keeps its name, an alias names its column, and an expression without
// one has no name at all.
TEST_F(StatementsTest, ColumnsAreNamedAsSqlServerNamesThem) {
    auto driver = Server->Connect(QStringLiteral("EVIDENCE"));
    struct TCase {
        const char* Sql;
        QStringList Columns;
    };
    // An unnamed expression has the empty name. "evpno" keeps the letter case in which it was
    // written. "p.DESCRIPT" drops its prefix. "LOCNO n" and "'x' 'y'" take their aliases without
    // AS. "p.*" expands to the declared column names. A UNION takes its names from its first
    // SELECT, which has none here.
    const TCase cases[] = {
        {"SELECT COUNT(*), MAX(LOCNO) AS Highest, evpno, p.DESCRIPT, 1 + 1, NULL, LOCNO n, "
         "'x' 'y', (SELECT 1) FROM EVP_PRP p GROUP BY EVPNO, p.DESCRIPT, LOCNO",
         {"", "Highest", "evpno", "DESCRIPT", "", "", "n", "y", ""}},
        {"SELECT * FROM Cfg..CfgPropertyType WHERE UniqueKey IN (SELECT MAX(UniqueKey) FROM "
         "Cfg..CfgPropertyType)",
         {"UniqueKey", "Description"}},
        {"SELECT p.*, UPPER(p.EVPNO) FROM EVP_LOC l JOIN EVP_PRP p ON p.LOCNO = l.LOCNO WHERE 1 = "
         "0",
         {"UNIQUEKEY", "EVPNO", "DESCRIPT", "SERNO", "OAN", "MODELNO", "BRAND", "LOCNO", "ARCHIVE",
          "CUSTODY", "FK_PropertyType", ""}},
        {"SELECT 1 UNION SELECT 2 AS two", {""}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ColumnNames(Exec(*driver, QString::fromUtf8(c.Sql))), c.Columns) << c.Sql;
    }
}

TEST(StatementsWriteTest, DatasetStatementsWithBracketedNamesEditRows) {
    TTestServer server;
    auto ev = server.Connect(QStringLiteral("EVIDENCE"));
    // The lock wait is set both through the driver and through the T-SQL SET statement that
    // follows.
    ev->SetLockTimeout(2000);
    Exec(*ev, QStringLiteral("SET LOCK_TIMEOUT 2000"));
    // PrimaryKey accepts a plain name, a bracketed schema-qualified name and a name in another
    // database.
    EXPECT_EQ(ev->PrimaryKey(QStringLiteral("EvidenceInvItems")), QStringList{"UniqueKey"});
    EXPECT_EQ(ev->PrimaryKey(QStringLiteral("[dbo].[EVP_PRP]")), QStringList{"UNIQUEKEY"});
    EXPECT_EQ(ev->PrimaryKey(QStringLiteral("Cfg..CfgPropertyType")), QStringList{"UniqueKey"});

    const QDateTime when(QDate(2026, 2, 1), QTime(10, 0));
    ev->StartTransaction();
    // The key "k|{'x]--" contains "|", a quote, "]" and "--", all bound as a parameter. The values
    // mix integers, a boolean and a QDateTime.
    Exec(
        *ev,
        QStringLiteral("INSERT INTO [EvidenceInvItems] ([UniqueKey], [EvidenceInvKey], [Evpno], "
                       "[FoundLocno], [ExpectedLocno], [Archive], [Custody], [ScanDate], [UserID]) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {QStringLiteral("k|{'x]--"), TTestServer::InvOpenFull, QStringLiteral("19-000002"), 1001,
         1001, true, false, when, QStringLiteral("1001")});
    const TExecResult refreshed = Exec(
        *ev,
        QStringLiteral("SELECT [UniqueKey], [Evpno], [Archive], [ScanDate] FROM [EvidenceInvItems] "
                       "WHERE [UniqueKey] = ?"),
        {QStringLiteral("k|{'x]--")});
    // The boolean Archive reads back as 1, and the QDateTime reads back as "2026-02-01 10:00:00".
    EXPECT_EQ(Rows(refreshed), QStringList{"k|{'x]--|19-000002|1|2026-02-01 10:00:00"});
    const TExecResult edited =
        Exec(*ev,
             QStringLiteral("UPDATE [EvidenceInvItems] SET [FoundLocno] = ?, [ScanDate] = ? WHERE "
                            "[UniqueKey] = ?"),
             {1002, when.addDays(1), QStringLiteral("k|{'x]--")});
    EXPECT_EQ(edited.RowsAffected, 1);
    // Commits the insert and the update. The delete that follows runs outside any transaction.
    ev->Commit();
    // Removing the seeded row ITM1 leaves only the inserted row, whose FoundLocno is 1002 from the
    // edit.
    const TExecResult removed =
        Exec(*ev, QStringLiteral("DELETE FROM [EvidenceInvItems] WHERE [UniqueKey] = ?"),
             {QStringLiteral("ITM1")});
    EXPECT_EQ(removed.RowsAffected, 1);
    EXPECT_EQ(Rows(Exec(*ev, QStringLiteral("SELECT [FoundLocno] FROM [EvidenceInvItems]"))),
              QStringList{"1002"});
}

TEST(StatementsWriteTest, ImportRolledBackLeavesItemsAndItemMasterAsBefore) {
    TTestServer server;
    auto ev = server.Connect(QStringLiteral("EVIDENCE"));
    const QString& snapshot = TTestServer::ItemSnapshot;
    // Rows read through the ItemSnapshot statement before the transaction, used as the reference
    // for the rollback.
    const QStringList before = Rows(Exec(*ev, snapshot));
    ev->StartTransaction();
    Exec(*ev, QStringLiteral("update EVP_PRP set LOCNO = ? where EVPNO = ?"),
         {QStringLiteral("1002"), QStringLiteral("19-000001")});
    Exec(*ev,
         QStringLiteral("INSERT INTO [EvidenceInvItems] ([UniqueKey], [EvidenceInvKey], [Evpno]) "
                        "VALUES (?, ?, ?)"),
         {QStringLiteral("NEW1"), TTestServer::InvOpenFull, QStringLiteral("19-000003")});
    // A failing post: the key exists.
    EXPECT_THROW(
        Exec(*ev,
             QStringLiteral("INSERT INTO [EvidenceInvItems] ([UniqueKey], [EvidenceInvKey], "
                            "[Evpno]) VALUES (?, ?, ?)"),
             {QStringLiteral("ITM1"), TTestServer::InvOpenFull, QStringLiteral("x")}),
        EDatabaseError);
    // The duplicate-key error does not prevent Rollback from undoing the LOCNO update and the NEW1
    // insert made before it.
    ev->Rollback();
    EXPECT_EQ(Rows(Exec(*ev, snapshot)), before);
}

TEST(StatementsWriteTest, LocalTemporaryTablesBelongToTheirConnection) {
    TTestServer server;
    auto ev = server.Connect(QStringLiteral("EVIDENCE"));
    auto other = server.Connect(QStringLiteral("EVIDENCE"));
    // "#Seen" is a local temporary table, visible only to the connection ev that made it.
    Exec(*ev, QStringLiteral("CREATE TABLE #Seen (Evpno NVARCHAR(50) COLLATE DATABASE_DEFAULT "
                             "NOT NULL PRIMARY KEY)"));
    // The second value holds a quote, a comma and double quotes, and must be stored as given
    // through binding.
    Exec(*ev, QStringLiteral("INSERT INTO #Seen (Evpno) VALUES (?), (?)"),
         {QStringLiteral("19-000001"), QStringLiteral("it's, \"odd\"")});
    // Compared as the database's own text: letter case does not count.
    EXPECT_EQ(Rows(Exec(*ev, QStringLiteral("SELECT P.EVPNO FROM EVP_PRP P WHERE NOT EXISTS "
                                            "(SELECT 1 FROM #Seen S WHERE S.Evpno = P.EVPNO) "
                                            "ORDER BY P.EVPNO"))),
              (QStringList{"19-000002", "19-000003"}));
    // The other connection cannot see ev's local temporary table.
    EXPECT_THROW(Exec(*other, QStringLiteral("SELECT Evpno FROM #Seen")), EDatabaseError);
    // Rows of a temporary table may join a transaction that writes the database.
    ev->StartTransaction();
    Exec(*ev, QStringLiteral("INSERT INTO #Seen (Evpno) VALUES (?)"), {QStringLiteral("X-1")});
    Exec(*ev, QStringLiteral("update EVP_PRP set LOCNO = ? where EVPNO = ?"),
         {QStringLiteral("1002"), QStringLiteral("19-000001")});
    Exec(*ev, QStringLiteral("INSERT INTO #Seen (Evpno) VALUES (?)"), {QStringLiteral("X-2")});
    ev->Rollback();
    // Two rows were present before the transaction and two more were added inside it. The count of
    // 2 after Rollback shows that both inserts into the temporary table were undone along with the
    // update.
    EXPECT_EQ(Rows(Exec(*ev, QStringLiteral("SELECT COUNT(*) FROM #Seen"))), QStringList{"2"});
    Exec(*ev, QStringLiteral("DROP TABLE IF EXISTS #Seen"));
    // Once dropped, the table is gone for its own connection too.
    EXPECT_THROW(Exec(*ev, QStringLiteral("SELECT Evpno FROM #Seen")), EDatabaseError);
}

// Text that does not fit its column is refused, as SQL Server refuses it; it is never stored
// whole, nor cut into another value.
TEST(StatementsWriteTest, TextLongerThanItsColumnIsRefused) {
    TTestServer server;
    auto ev = server.Connect(QStringLiteral("EVIDENCE"));
    // Columns of width 5, width 3 and unlimited width, used to check where text that is too long
    // gets refused.
    Exec(*ev, QStringLiteral("CREATE TABLE #Widths (Short VARCHAR(5) NULL, Wide NVARCHAR(3) NULL, "
                             "Free VARCHAR(MAX) NULL)"));
    struct TCase {
        const char* Sql;
        QVariant Value;
        bool Refused;
    };
    // Five characters fit VARCHAR(5) and six do not. Three "é" fit NVARCHAR(3) and four do not, so
    // the width counts characters and not UTF-8 bytes, in which each "é" takes two. VARCHAR(MAX)
    // takes 5000 characters.
    const TCase cases[] = {
        {"INSERT INTO #Widths (Short) VALUES (?)", QStringLiteral("12345"), false},
        {"INSERT INTO #Widths (Short) VALUES (?)", QStringLiteral("123456"), true},
        {"INSERT INTO #Widths (Wide) VALUES (?)", QString::fromUtf8("\u00e9\u00e9\u00e9"), false},
        {"INSERT INTO #Widths (Wide) VALUES (?)", QString::fromUtf8("\u00e9\u00e9\u00e9\u00e9"),
         true},
        {"INSERT INTO #Widths (Free) VALUES (?)", QString(5000, QLatin1Char('x')), false},
        {"UPDATE #Widths SET Short = ? WHERE Short = '12345'", QStringLiteral("1234567"), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        try {
            Exec(*ev, QLatin1String(c.Sql), {c.Value});
            // Reaching this line means the statement was accepted, which must match the case.
            EXPECT_FALSE(c.Refused);
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(c.Refused) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().startsWith(
                QStringLiteral("String or binary data would be truncated in table '#Widths', "
                               "column '")))
                << e.Message().toStdString();
        }
    }
    // Three inserts succeeded. A MAX(LEN(Short)) of 5 shows that neither the six-character insert
    // nor the seven-character update left a longer or cut value.
    EXPECT_EQ(Rows(Exec(*ev, QStringLiteral("SELECT COUNT(*), MAX(LEN(Short)) FROM #Widths"))),
              QStringList{"3|5"});
    // The agency's own tables keep their widths too.
    EXPECT_THROW(Exec(*ev, QStringLiteral("UPDATE EVP_PRP SET EVPNO = ? WHERE EVPNO = ?"),
                      {QStringLiteral("19-000001-EXTRA!"), QStringLiteral("19-000001")}),
                 EDatabaseError);
}

} // namespace
