// varrowby-db as a user runs it: exit codes, what it prints, and what it leaves on disk.

#include "agencydb/AgencyServer.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "support/TdsFront.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The outcome of one run of the tool; Code is -1 when the process did not exit normally.
struct TRun {
    int Code = -1;
    QString Out;
    QString Err;
};

// Runs varrowby-db like RunTool and keeps both outputs. Standard input is closed after AInput, so
// passwd and other commands that read lines see the end of input.
TRun Tool(const QStringList& AArgs, const QByteArray& AInput = {}) {
    QProcess p;
    p.start(QStringLiteral(VARROWBY_DB), AArgs);
    p.waitForStarted();
    p.write(AInput);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return TRun{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardOutput()),
                QString::fromLocal8Bit(p.readAllStandardError())};
}

// Names in a folder, hidden ones included, sorted so that comparing against a fixed list does not
// depend on the order the system gives.
QStringList Entries(const QString& AFolder) {
    QStringList entries =
        QDir(AFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    entries.sort();
    return entries;
}

// Calls qvsp_Login in EmpMast directly through the embedded driver, with no tool in between. The
// tests expect 1 for a matching password and 0 for a wrong one.
int LoginResult(const QString& AFolder, const QString& AUser, const QString& APassword) {
    TEmbeddedDriver driver;
    driver.Open(TConnectionParams::Parse(
        TEmbeddedServer::ConnectionString(AFolder, QStringLiteral("EmpMast"))));
    QList<TProcParam> p = {
        TProcParam{QStringLiteral("RETURN_VALUE"), ftInteger, 0, ptResult, QVariant()},
        TProcParam{QStringLiteral("UserName"), ftString, 15, ptInput, AUser},
        TProcParam{QStringLiteral("Password"), ftString, 15, ptInput, APassword},
        TProcParam{QStringLiteral("PrimaryLogin"), ftBoolean, 0, ptInput, true},
        TProcParam{QStringLiteral("ModuleName"), ftString, 128, ptInput, QStringLiteral("t")},
        TProcParam{QStringLiteral("ModuleVersion"), ftString, 128, ptInput, QStringLiteral("1")}};
    driver.ExecuteProcedure(QStringLiteral("qvsp_Login"), p);
    // p[0] is the result parameter, read back after the call.
    return p[0].Value.toInt();
}

class VarrowbyDbTest : public ::testing::Test {
protected:
    // Each test registers the agency server first, so the embedded driver can open the folder's
    // databases.
    void SetUp() override { RegisterAgencyServer(); }
    // Embedded here; OverBothProviders overrides it with the test's parameter.
    virtual TTestProvider Provider() const { return TTestProvider::Embedded; }
    QTemporaryDir Dir;
    QString Folder = QDir(Dir.path()).filePath(QStringLiteral("agency"));
    // EVIDENCE through the test's provider; served over TDS from the first call on, so the
    // server must exist by then.
    QString Evidence() const {
        // The front is made on the first ODBC call and reused after that, so later calls give the
        // same port. The fixture's destruction stops it.
        if (Provider() == TTestProvider::Odbc && !FFront) {
            FFront = std::make_unique<TTdsFront>(Folder);
        }
        return ProviderConnectionString(Provider(), Folder, QStringLiteral("EVIDENCE"),
                                        FFront.get());
    }
    // It is mutable so that the const Evidence() can create it.
    mutable std::unique_ptr<TTdsFront> FFront;
};

// The cases that run over both providers: the engine itself and ODBC to it over TDS.
class VarrowbyDbOverProviders : public OverBothProviders<VarrowbyDbTest> {};

TEST_F(VarrowbyDbTest, InitCreatesAnEmptyServerAndRefusesAFolderInUse) {
    // The minimal hash cost is for demo servers only.
    const TRun cheap = Tool({QStringLiteral("init"), Folder, QStringLiteral("--hash-cost=min")});
    // Refused as a usage error before anything is made: Dir stays empty.
    EXPECT_EQ(cheap.Code, 2);
    EXPECT_TRUE(cheap.Err.startsWith(
        QStringLiteral("varrowby-db init: --hash-cost min is only for demo servers\n")))
        << cheap.Err.toStdString();
    EXPECT_TRUE(Entries(Dir.path()).isEmpty());

    const TRun init = Tool({QStringLiteral("init"), Folder});
    ASSERT_EQ(init.Code, 0) << init.Err.toStdString();
    // Sorting is case-sensitive, so EVIDENCE.db ('V') comes before EmpMast.db ('m').
    EXPECT_EQ(Entries(Folder), (QStringList{"Agency.db", "Cfg.db", "EVIDENCE.db", "EmpMast.db",
                                            "UserAccess.db", "tempdb.db"}));
    // A count is a BIGINT, printed 20 wide. The output has the name, a rule of 20 dashes and the 0
    // right-aligned in 20 characters. A blank line and the rows line follow.
    EXPECT_EQ(Tool({QStringLiteral("sql"), Evidence(),
                    QStringLiteral("SELECT COUNT(*) AS Items FROM EVP_PRP")})
                  .Out,
              QStringLiteral("Items\n%1\n%2\n\n(1 row affected)\n")
                  .arg(QString(20, QLatin1Char('-')))
                  .arg(0, 20));

    // A second init on the same folder fails with 1 and touches nothing: Dir still holds just that
    // folder.
    const TRun again = Tool({QStringLiteral("init"), Folder});
    EXPECT_EQ(again.Code, 1);
    EXPECT_EQ(again.Err,
              QStringLiteral("varrowby-db init: %1 already exists and is not an empty folder\n")
                  .arg(Folder));
    EXPECT_EQ(Entries(Dir.path()), QStringList{"agency"});
}

TEST_F(VarrowbyDbTest, DemoPrintsUsersWhosePasswordsLogIn) {
    // Options are given here as separate words, where elsewhere they take the --name=value form;
    // the tool accepts both.
    const TRun demo =
        Tool({QStringLiteral("demo"), Folder, QStringLiteral("--items"), QStringLiteral("40"),
              QStringLiteral("--windows-user"), QStringLiteral("clerk7"),
              QStringLiteral("--hash-cost"), QStringLiteral("min")});
    ASSERT_EQ(demo.Code, 0) << demo.Err.toStdString();
    // The demo prints each user with its password; the CUSTODIAN row is checked here.
    EXPECT_TRUE(demo.Out.contains(QStringLiteral("  CUSTODIAN   Evidence2024  ")));
    EXPECT_TRUE(demo.Out.contains(QStringLiteral("'clerk7'")));
    // The printed password logs in against what demo stored.
    EXPECT_EQ(LoginResult(Folder, QStringLiteral("custodian"), QStringLiteral("Evidence2024")), 1);
    // The login dialog sends what is typed upper-cased: the printed password typed in lower
    // case logs in.
    EXPECT_TRUE(demo.Out.contains(QStringLiteral("passwords are not case-sensitive")));
    EXPECT_EQ(LoginResult(Folder, QStringLiteral("custodian"), QStringLiteral("EVIDENCE2024")), 1);
    EXPECT_EQ(LoginResult(Folder, QStringLiteral("custodian"), QStringLiteral("evidence2024")), 1);
    // A different password returns 0, so the 1s above are not a login that always succeeds.
    EXPECT_EQ(LoginResult(Folder, QStringLiteral("custodian"), QStringLiteral("Evidence2025")), 0);

    // demo also writes the program's configuration file, pointing its data provider at the Agency
    // database of the same folder.
    QFile ini(QDir(Folder).filePath(QStringLiteral("Wrenfold.Cfg/Wrenfold.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(ini.readAll())
                    .contains(QStringLiteral("[DataProvider]\nConnStr=") +
                              TEmbeddedServer::ConnectionString(Folder, QStringLiteral("Agency")) +
                              QLatin1Char('\n')));
    const TRun counts = Tool(
        {QStringLiteral("sql"), Evidence(),
         QStringLiteral("SELECT (SELECT COUNT(*) FROM EVP_PRP) AS Items, (SELECT COUNT(*) FROM "
                        "Agency..ConnectLib) AS Programs, (SELECT COUNT(*) FROM EvidenceInv WHERE "
                        "DateEnd IS NULL) AS OpenInventories, (SELECT WindowsUserName FROM "
                        "EmpMast..Users WHERE UseWindowsAuthentication = 1) AS Windows")});
    // The third line of output is the first row, after the header and the rule. It holds three
    // counts, each 20 wide, and the Windows user name given to demo.
    EXPECT_EQ(counts.Out.split(QLatin1Char('\n')).value(2),
              QStringLiteral("%1 %2 %3 clerk7").arg(40, 20).arg(4, 20).arg(2, 20));
}

// A bad --items value is a usage error (2). A folder whose parent is missing fails with 1. Neither
// leaves any entry in Dir.
TEST_F(VarrowbyDbTest, FailuresLeaveNothingHalfCreated) {
    const TRun items = Tool({QStringLiteral("demo"), Folder, QStringLiteral("--items=lots")});
    EXPECT_EQ(items.Code, 2);
    EXPECT_TRUE(items.Err.contains(QStringLiteral("--items takes a number")));
    const TRun parent = Tool({QStringLiteral("demo"), Folder + QStringLiteral("/deeper/still"),
                              QStringLiteral("--hash-cost=min")});
    EXPECT_EQ(parent.Code, 1);
    EXPECT_TRUE(Entries(Dir.path()).isEmpty())
        << Entries(Dir.path()).join(QLatin1Char(' ')).toStdString();
}

// Runs once per provider. Over ODBC, the first Evidence() call starts the TDS front, after demo
// has made the folder.
TEST_P(VarrowbyDbOverProviders, SqlPrintsRowsLikeSqlcmdAndErrorsOnStandardError) {
    ASSERT_EQ(Tool({QStringLiteral("demo"), Folder, QStringLiteral("--items=5"),
                    QStringLiteral("--hash-cost=min")})
                  .Code,
              0);
    // The two highest LOCNOs of the 'bulk' room.
    const TRun rows = Tool({QStringLiteral("sql"), Evidence(),
                            QStringLiteral("SELECT TOP 2 LOCNO, BUILDING, SUBLOC3 FROM EVP_LOC "
                                           "WHERE ROOM = 'bulk' ORDER BY LOCNO DESC")});
    EXPECT_EQ(rows.Code, 0);
    // Each column as wide as its type (BIGINT, VARCHAR(30), VARCHAR(10)), numbers to the right
    // under names to the left; no line ends in blanks.
    const auto rule = [](int AWidth) { return QString(AWidth, QLatin1Char('-')); };
    // A negative width in arg pads on the right, so names and text sit at the left and numbers at
    // the right. The last column is not padded. A missing value prints NULL.
    const QString table =
        QStringLiteral("%1 %2 SUBLOC3\n").arg(u"LOCNO", -20).arg(u"BUILDING", -30) +
        QStringLiteral("%1 %2 %3\n").arg(rule(20), rule(30), rule(10)) +
        QStringLiteral("%1 %2 TOP\n").arg(1092, 20).arg(u"ANNEX", -30) +
        QStringLiteral("%1 %2 NULL\n").arg(1091, 20).arg(u"ANNEX", -30) +
        QStringLiteral("\n(2 rows affected)\n");
    EXPECT_EQ(rows.Out, table);
    const TRun update =
        Tool({QStringLiteral("sql"), Evidence(),
              QStringLiteral("UPDATE EVP_LOC SET SUBLOC3 = 'X' WHERE ROOM = 'BULK'")});
    // A statement with no result set prints only its count line.
    EXPECT_EQ(update.Out, QStringLiteral("(20 rows affected)\n"));
    // A value longer than its column is refused as SQL Server refuses it, and nothing changes.
    const TRun wide = Tool({QStringLiteral("sql"), Evidence(),
                            QStringLiteral("UPDATE EVP_LOC SET BUILDING = '%1' WHERE LOCNO = 1092")
                                .arg(QString(35, QLatin1Char('W')))});
    EXPECT_NE(wide.Code, 0);
    EXPECT_TRUE(wide.Err.contains(QStringLiteral(
        "String or binary data would be truncated in table 'EVP_LOC', column 'BUILDING' (at most "
        "30 characters).")))
        << wide.Err.toStdString();
    // The third output line is the count's row; trimmed() drops its 20-wide padding.
    EXPECT_EQ(Tool({QStringLiteral("sql"), Evidence(),
                    QStringLiteral("SELECT COUNT(*) FROM EVP_LOC WHERE BUILDING LIKE 'WWW%'")})
                  .Out.split(QLatin1Char('\n'))
                  .value(2)
                  .trimmed(),
              QStringLiteral("0"));

    // Unnamed columns and missing names as SQL Server reports them.
    const TRun unnamed =
        Tool({QStringLiteral("sql"), Evidence(),
              QStringLiteral("SELECT COUNT(*), MAX(LOCNO) AS Highest, MIN(ROOM) FROM EVP_LOC")});
    // Expressions are as wide as the type of their value: 20 for a number, 256 for text.
    EXPECT_TRUE(
        unnamed.Out.startsWith(QStringLiteral("%1 %2 (No column name)\n")
                                   .arg(u"(No column name)", -20)
                                   .arg(u"Highest", -20) +
                               QStringLiteral("%1 %2 %3\n").arg(rule(20), rule(20), rule(256)) +
                               QStringLiteral("%1 %2 ARCHIVE\n").arg(104, 20).arg(9002, 20)))
        << unnamed.Out.toStdString();
    // Each unknown name is reported in SQL Server's words after the "varrowby-db sql: " prefix,
    // with exit code 1.
    for (const auto& [sql, message] :
         {std::pair{"SELECT Nope FROM EVP_LOC", "Invalid column name 'Nope'."},
          std::pair{"SELECT * FROM Nope", "Invalid object name 'Nope'."}}) {
        const TRun missing = Tool({QStringLiteral("sql"), Evidence(), QLatin1String(sql)});
        EXPECT_EQ(missing.Code, 1);
        EXPECT_TRUE(
            missing.Err.startsWith(QStringLiteral("varrowby-db sql: ") + QLatin1String(message)))
            << missing.Err.toStdString();
    }

    // A syntax error exits 1 and prints nothing on standard output.
    const TRun bad = Tool({QStringLiteral("sql"), Evidence(), QStringLiteral("SELECT FROM WHERE")});
    EXPECT_EQ(bad.Code, 1);
    EXPECT_TRUE(bad.Err.startsWith(QStringLiteral("varrowby-db sql: ")));
    EXPECT_TRUE(bad.Out.isEmpty());

    // A Data Source folder that does not exist makes the connection fail. The error shows the
    // string with its password masked.
    const TRun secret = Tool({QStringLiteral("sql"),
                              QStringLiteral("Provider=Varrowby.Embedded;Data Source=%1/none;User "
                                             "ID=sa;Password=hunter2")
                                  .arg(Dir.path()),
                              QStringLiteral("SELECT 1")});
    EXPECT_EQ(secret.Code, 1);
    EXPECT_FALSE(secret.Err.contains(QStringLiteral("hunter2")));
    EXPECT_TRUE(secret.Err.contains(QStringLiteral("Password=********")));
    // An unknown Provider is named in a message of one line, with nothing else.
    const TRun provider = Tool(
        {QStringLiteral("sql"), QStringLiteral("Provider=Nope.1"), QStringLiteral("SELECT 1")});
    EXPECT_EQ(provider.Err, QStringLiteral("varrowby-db sql: Provider not supported: Nope.1\n"));
}

// Where SQLite would answer otherwise than SQL Server, the tool shows what SQL Server does, the
// same directly and through TDS.
TEST_P(VarrowbyDbOverProviders, SqlShowsWhatSqlServerWouldShow) {
    ASSERT_EQ(Tool({QStringLiteral("demo"), Folder, QStringLiteral("--items=5"),
                    QStringLiteral("--hash-cost=min")})
                  .Code,
              0);
    // Every result set of a batch, each with its count.
    const TRun two =
        Tool({QStringLiteral("sql"), Evidence(),
              QStringLiteral("SELECT LOCNO FROM EVP_LOC WHERE LOCNO = 1001; SELECT LOCNO FROM "
                             "EVP_LOC WHERE LOCNO IN (1091, 1092) ORDER BY LOCNO")});
    // Two result sets come out, each with its own header, rule and count. %1 is the rule, and %2
    // to %4 are the numbers right-aligned 20 wide.
    EXPECT_EQ(two.Code, 0) << two.Err.toStdString();
    const QString rule(20, QLatin1Char('-'));
    EXPECT_EQ(two.Out, QStringLiteral("LOCNO\n%1\n%2\n\n(1 row affected)\n"
                                      "LOCNO\n%1\n%3\n%4\n\n(2 rows affected)\n")
                           .arg(rule)
                           .arg(1001, 20)
                           .arg(1091, 20)
                           .arg(1092, 20));
    struct TCase {
        const char* Sql;
        const char* Message;
    };
    // Each case must exit 1 with SQL Server's message: division by zero is an error, and SQLite's
    // own catalog table is an unknown object.
    const TCase refused[] = {
        {"SELECT 1/0", "varrowby-db sql: Divide by zero error encountered."},
        {"SELECT name FROM sqlite_master", "varrowby-db sql: Invalid object name 'sqlite_master'."},
        // Begun and never ended: rolled back, and said so.
        {"BEGIN TRANSACTION; UPDATE EVP_LOC SET SUBLOC3 = 'KEPT?'",
         "varrowby-db sql: The statements left a transaction open; it has been rolled back and "
         "nothing of it was kept. End it with COMMIT TRANSACTION to keep its changes.\n"},
    };
    for (const TCase& c : refused) {
        const TRun run = Tool({QStringLiteral("sql"), Evidence(), QString::fromUtf8(c.Sql)});
        EXPECT_EQ(run.Code, 1) << c.Sql;
        EXPECT_TRUE(run.Err.startsWith(QString::fromUtf8(c.Message)))
            << c.Sql << ": " << run.Err.toStdString();
    }
    // The open transaction of the third case was rolled back, so no row carries its value.
    const TRun kept =
        Tool({QStringLiteral("sql"), Evidence(),
              QStringLiteral("SELECT COUNT(*) FROM EVP_LOC WHERE SUBLOC3 = 'KEPT?'")});
    EXPECT_EQ(kept.Out.split(QLatin1Char('\n')).value(2).trimmed(), QStringLiteral("0"));
    // Ended, it is kept.
    const TRun committed =
        Tool({QStringLiteral("sql"), Evidence(),
              QStringLiteral("BEGIN TRAN; UPDATE EVP_LOC SET SUBLOC3 = 'KEPT' WHERE LOCNO = 1001; "
                             "COMMIT TRAN")});
    // Ended with COMMIT TRAN, the update of the one row with LOCNO 1001 is kept.
    EXPECT_EQ(committed.Code, 0) << committed.Err.toStdString();
    EXPECT_EQ(Tool({QStringLiteral("sql"), Evidence(),
                    QStringLiteral("SELECT COUNT(*) FROM EVP_LOC WHERE SUBLOC3 = 'KEPT'")})
                  .Out.split(QLatin1Char('\n'))
                  .value(2)
                  .trimmed(),
              QStringLiteral("1"));
}

TEST_F(VarrowbyDbTest, PasswdSetsAPasswordReadFromInputAndNeverShowsIt) {
    // No items are needed; only the demo's users matter here.
    ASSERT_EQ(Tool({QStringLiteral("demo"), Folder, QStringLiteral("--items=0"),
                    QStringLiteral("--hash-cost=min")})
                  .Code,
              0);
    struct TCase {
        QByteArray Input;
        int Code;
        const char* Err;
    };
    // The cases run in order against the same user. Each of the first three is refused and changes
    // nothing. The last, matching and long enough, is the one that sets the password.
    const TCase cases[] = {
        {"Fresh2025x\nFresh2025y\n", 1, "The passwords do not match; nothing was changed"},
        {"short1\nshort1\n", 1,
         "The password must be at least 8 characters long. Nothing was changed."},
        {"", 1, "No input"},
        {"Fresh2025x\nFresh2025x\n", 0, ""},
    };
    for (const TCase& c : cases) {
        const TRun r = Tool({QStringLiteral("passwd"), Folder, QStringLiteral("officer")}, c.Input);
        EXPECT_EQ(r.Code, c.Code) << c.Input.constData();
        EXPECT_TRUE(r.Err.contains(QLatin1String(c.Err))) << r.Err.toStdString();
        // No run shows the new password on either stream, successful or not.
        EXPECT_FALSE(r.Out.contains(QStringLiteral("Fresh2025")) ||
                     r.Err.contains(QStringLiteral("Fresh2025")));
    }
    // The user is given upper-cased, as the login dialog sends it. The new password logs in in
    // either case, and the demo's earlier password no longer does.
    EXPECT_EQ(LoginResult(Folder, QStringLiteral("OFFICER"), QStringLiteral("Fresh2025x")), 1);
    EXPECT_EQ(LoginResult(Folder, QStringLiteral("OFFICER"), QStringLiteral("FRESH2025X")), 1);
    EXPECT_EQ(LoginResult(Folder, QStringLiteral("OFFICER"), QStringLiteral("Patrol2024")), 0);
    const TRun nobody = Tool({QStringLiteral("passwd"), Folder, QStringLiteral("nobody")},
                             "Fresh2025x\nFresh2025x\n");
    // An unknown user gives exactly this one line on standard error.
    EXPECT_EQ(nobody.Err, QStringLiteral("varrowby-db passwd: There is no user named nobody\n"));
}

TEST_F(VarrowbyDbTest, CommandLineMistakesShowTheUsage) {
    const TRun none = Tool({});
    EXPECT_EQ(none.Code, 2);
    // With no command at all, the usage is printed with exit code 2; it lists the passwd form
    // among others.
    EXPECT_TRUE(none.Err.contains(QStringLiteral("varrowby-db passwd DIR USER")));
    const TRun unknown = Tool({QStringLiteral("frobnicate")});
    EXPECT_EQ(unknown.Code, 2);
    EXPECT_TRUE(unknown.Err.startsWith(QStringLiteral("varrowby-db: unknown command frobnicate")));
    // Evidence() only builds a string here; the folder need not exist for the tool to find the
    // missing statement.
    const TRun missing = Tool({QStringLiteral("sql"), Evidence()});
    EXPECT_EQ(missing.Code, 2);
    EXPECT_TRUE(missing.Err.contains(QStringLiteral("Usage: varrowby-db sql")));
    const TRun version = Tool({QStringLiteral("--version")});
    EXPECT_EQ(version.Code, 0);
    EXPECT_TRUE(version.Out.startsWith(QStringLiteral("Varrowby agency database tool ")));
}

} // namespace

namespace {
// Runs the tool with AFolder as its working directory and writes no input. config finds the
// configuration file from there.
TRun ToolIn(const QString& AFolder, const QStringList& AArgs) {
    QProcess p;
    p.setWorkingDirectory(AFolder);
    p.start(QStringLiteral(VARROWBY_DB), AArgs);
    p.waitForFinished(120000);
    return TRun{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardOutput()),
                QString::fromLocal8Bit(p.readAllStandardError())};
}
} // namespace

TEST_F(VarrowbyDbTest, ConfigShowsTheFileItsSettingsAndEachProgramMasked) {
    // String literals convert to QStringList, so the arguments can be written bare.
    ASSERT_EQ(Tool({"demo", Folder, "--items", "20", "--hash-cost", "min"}).Code, 0);
    const QString ini = QDir(Folder).filePath(QStringLiteral("Wrenfold.Cfg/Wrenfold.ini"));
    QFile file(ini);
    // Replaces the file demo wrote with one whose connection string carries a password, and adds a
    // [Paths] entry.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("[DataProvider]\nConnStr=%1;User ID=sa;Password=TopSecret9\n"
                              "[Paths]\nHelpPath=help.chm\n")
                   .arg(TEmbeddedServer::ConnectionString(Folder, QStringLiteral("Agency")))
                   .toUtf8());
    file.close();

    const TRun run = ToolIn(Folder, {"config"});
    EXPECT_EQ(run.Code, 0) << qPrintable(run.Err);
    // The output starts with the path of the file found from the working directory.
    EXPECT_TRUE(run.Out.startsWith(QStringLiteral("Configuration file: ") + ini));
    EXPECT_TRUE(run.Out.contains(QLatin1String("Password=********")));
    EXPECT_FALSE(run.Out.contains(QLatin1String("TopSecret9")));
    EXPECT_FALSE(run.Err.contains(QLatin1String("TopSecret9")));
    EXPECT_TRUE(run.Out.contains(QLatin1String("[Paths] HelpPath: help.chm")));
    // Each of these programs connects through the connection library rows demo made.
    for (const char* program : {"EVIDENCE", "EmpMast", "UserAccess", "Cfg"}) {
        EXPECT_TRUE(run.Out.contains(
            QStringLiteral("Connects: yes, to database %1").arg(QLatin1String(program))))
            << program;
    }

    const TRun unknown = ToolIn(Folder, {"config", "NOBODY"});
    EXPECT_EQ(unknown.Code, 1);
    // An unknown program exits 1 and explains why it has no connection string.
    EXPECT_TRUE(unknown.Out.contains(QLatin1String("(none: no connection library row)")));

    const QString agency = TEmbeddedServer::ConnectionString(Folder, QStringLiteral("Agency"));
    // Two UPDATEs in one batch with no separator between them. EmpMast loses its ConnString, and
    // UserAccess gets one with no Provider.
    ASSERT_EQ(Tool({"sql", agency,
                    "UPDATE ConnectLib SET ConnString = NULL WHERE ProgramID = 'EmpMast' UPDATE "
                    "ConnectLib SET ConnString = 'Initial Catalog=UserAccess' WHERE ProgramID = "
                    "'UserAccess'"})
                  .Code,
              0);
    // Program names match whatever their case: "empmast" finds EmpMast's emptied row, and the
    // output repeats the name as given. Exit code 1 because at least one program fails.
    const TRun rows = ToolIn(Folder, {"config", "empmast", "UserAccess"});
    EXPECT_EQ(rows.Code, 1);
    EXPECT_TRUE(rows.Out.contains(QLatin1String(
        "Program empmast\n"
        "  Connection string: (none: its connection library row has no ConnString)\n")))
        << rows.Out.toStdString();
    EXPECT_TRUE(
        rows.Out.contains(QLatin1String("Program UserAccess\n"
                                        "  Connection string: Initial Catalog=UserAccess\n")));
    EXPECT_TRUE(rows.Out.contains(
        QLatin1String("  Fails: The connection string names no Provider (as SQL Server: ")))
        << rows.Out.toStdString();

    // Dir holds no configuration file, so config fails with 1 and says so on standard error.
    const TRun nowhere = ToolIn(Dir.path(), {"config"});
    EXPECT_EQ(nowhere.Code, 1);
    EXPECT_TRUE(nowhere.Err.contains(QLatin1String("Wrenfold.ini not found.")));
}

namespace {

// Looks up an inventory's UniqueKey by its Description through the embedded driver, with the text
// bound as a parameter. Empty when no row matches; the first row when several do.
QString InventoryKeyOf(const QString& AFolder, const QString& ADescription) {
    TEmbeddedDriver driver;
    driver.Open(TConnectionParams::Parse(
        TEmbeddedServer::ConnectionString(AFolder, QStringLiteral("EVIDENCE"))));
    const TExecResult r =
        driver.Execute(QStringLiteral("SELECT UniqueKey FROM EvidenceInv WHERE Description = ?"),
                       {TBoundValue{ftString, 0, ADescription}});
    return r.ResultSet.Rows.empty() ? QString() : r.ResultSet.Rows.front()[0].toString();
}

} // namespace

TEST_P(VarrowbyDbOverProviders, ReportWritesTheReconciliationOfAnImportedInventory) {
    ASSERT_EQ(Tool({"demo", Folder, "--items", "600", "--hash-cost", "min"}).Code, 0);
    // The demo's vault inventory is found by its description, then reported by its key.
    const QString key = InventoryKeyOf(Folder, QStringLiteral("Vault spot check, March 2024"));
    ASSERT_FALSE(key.isEmpty());
    const QString csv = Dir.filePath(QStringLiteral("vault.csv"));
    const QString pdf = Dir.filePath(QStringLiteral("vault.pdf"));
    // Both option forms are used, --csv FILE and --pdf=FILE. Each file written gets its own
    // "Wrote" line, then one summary line follows.
    const TRun run = Tool({QStringLiteral("report"), Evidence(), key, QStringLiteral("--csv"), csv,
                           QStringLiteral("--pdf=") + pdf});
    ASSERT_EQ(run.Code, 0) << run.Err.toStdString();
    const QStringList out = run.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(out.size(), 3) << run.Out.toStdString();
    EXPECT_EQ(out[0], QStringLiteral("Wrote ") + csv);
    EXPECT_EQ(out[1], QStringLiteral("Wrote ") + pdf);
    EXPECT_TRUE(
        out[2].startsWith(QStringLiteral("Vault spot check, March 2024 (%1): Scanned ").arg(key)));

    // The file holds the numbers the tool printed: every missing item is in the vault.
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file has three bytes before its header. mid(3) skips them before the records are split
    // on CRLF, and mid(1) then drops the header row.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"
                                 "Evidence Number,Status,"));
    int missing = 0;
    int scanned = 0;
    for (const QString& record :
         QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).mid(1)) {
        // section(',', 1, 1) takes the second field, the Status; every other status counts as
        // scanned.
        if (record.section(QLatin1Char(','), 1, 1) == QStringLiteral("Missing")) {
            ++missing;
            EXPECT_TRUE(record.contains(QStringLiteral("MAIN STATION/VAULT/")))
                << record.toStdString();
        } else {
            ++scanned;
        }
    }
    EXPECT_GT(missing, 0);
    // With 37 scanned records, for example, the summary reads "Scanned 37 (37 distinct)": every
    // record is a distinct scan.
    EXPECT_TRUE(out[2].contains(QStringLiteral("Scanned %1 (%1 distinct)").arg(scanned)));
    EXPECT_TRUE(out[2].endsWith(QStringLiteral("Missing %1").arg(missing))) << out[2].toStdString();

    QProcess text;
    // With "-" as the output file, pdftotext writes the PDF's text to standard output.
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString pdfText = QString::fromUtf8(text.readAllStandardOutput());
    // The summary after "Description (key): " appears in the PDF as well.
    EXPECT_TRUE(pdfText.contains(out[2].section(QStringLiteral(": "), 1)));
    EXPECT_TRUE(pdfText.contains(QStringLiteral("Missing Items (%1)").arg(missing)));
    // The user of the scans by login name, as the program names the user.
    EXPECT_TRUE(pdfText.contains(QStringLiteral("CUSTODIAN"))) << pdfText.toStdString();
    EXPECT_TRUE(pdfText.contains(QStringLiteral("in the scanned locations")));

    // Every covered location of the vault counts with --whole-inventory.
    const TRun whole = Tool({QStringLiteral("report"), Evidence(), key, QStringLiteral("--csv"),
                             csv, QStringLiteral("--whole-inventory")});
    ASSERT_EQ(whole.Code, 0) << whole.Err.toStdString();
    // The number after the last "Missing " in the output. Counting every covered location can add
    // missing items but never remove any.
    const int wholeMissing = whole.Out.section(QStringLiteral("Missing "), -1).trimmed().toInt();
    EXPECT_GE(wholeMissing, missing) << whole.Out.toStdString();
}

// The report runs in a program of its own beside the tool; without it the tool says so.
TEST_F(VarrowbyDbTest, AReportWithoutItsProgramIsAClearError) {
    // A copy of the tool placed alone in a new folder, so no varrowby-db-report sits beside it.
    const QString alone = Dir.filePath(QStringLiteral("alone/varrowby-db"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(alone).path()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VARROWBY_DB), alone));
    QProcess p;
    // The connection string "x" and key "K" are never used: the missing report program is reported
    // first.
    p.start(alone, {QStringLiteral("report"), QStringLiteral("x"), QStringLiteral("K"),
                    QStringLiteral("--csv"), Dir.filePath(QStringLiteral("r.csv"))});
    ASSERT_TRUE(p.waitForFinished(60000));
    // Exit code 1, not 2: the command line itself is well formed.
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(err.startsWith(
        QStringLiteral("varrowby-db report: The report program varrowby-db-report is missing")))
        << err.toStdString();
}

TEST_F(VarrowbyDbTest, ReportMistakesAreUsageErrorsAndAnUnknownInventoryAnError) {
    // No items: only the inventory lookup and the argument checks matter here.
    ASSERT_EQ(Tool({"demo", Folder, "--items", "0", "--hash-cost", "min"}).Code, 0);
    const QString csv = Dir.filePath(QStringLiteral("r.csv"));
    struct TCase {
        QStringList Args;
        int Code;
        const char* Message;
    };
    // Usage errors exit 2 and also print the usage. An unknown key exits 1 and is echoed exactly
    // as given, its quotes treated as part of the key and not as SQL.
    const TCase cases[] = {
        {{"report", Evidence(), "K"}, 2, "varrowby-db report: give --csv FILE or --pdf FILE\n"},
        {{"report", Evidence(), "--csv", csv},
         2,
         "varrowby-db report: expected 2 argument(s), got 1\n"},
        {{"report", Evidence(), "K", "--csv"}, 2, "varrowby-db report: --csv needs a value\n"},
        {{"report", Evidence(), "K", "--csv="}, 2, "varrowby-db report: --csv needs a file name\n"},
        {{"report", Evidence(), "K", "--xls", csv},
         2,
         "varrowby-db report: unknown option --xls\n"},
        {{"report", Evidence(), "x' or '1'='1", "--csv", csv},
         1,
         "varrowby-db report: There is no inventory with the key x' or '1'='1"},
    };
    for (const TCase& c : cases) {
        const TRun run = Tool(c.Args);
        EXPECT_EQ(run.Code, c.Code) << c.Args.join(' ').toStdString();
        EXPECT_TRUE(run.Err.startsWith(QLatin1String(c.Message))) << run.Err.toStdString();
        // Only the usage errors must print the usage; the failure with exit 1 is not checked for
        // it.
        if (c.Code == 2) {
            EXPECT_TRUE(
                run.Err.contains(QStringLiteral("Usage: varrowby-db report CONNECTION-STRING")));
        }
    }
    // No case wrote the CSV file, not even the last one, whose --csv was well formed.
    EXPECT_FALSE(QFile::exists(csv));
}

// Runs each TEST_P of VarrowbyDbOverProviders twice, as instances named Embedded and Odbc.
INSTANTIATE_TEST_SUITE_P(Providers, VarrowbyDbOverProviders, BothProviders());
