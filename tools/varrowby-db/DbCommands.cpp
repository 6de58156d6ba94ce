/*
 * Implements the varrowby-db commands that create servers, run SQL and set passwords, together
 * with the table they are dispatched from. Each command parses its words with ParseArgs, raises
 * EUsageError or Exception on failure, and returns the exit status, writing through Out and Err.
 * SqlCommand streams result rows through TResultTableWriter. The writer gathers lines into a
 * block, writes the block out when it reaches 64 Ki characters or when the result ends, and counts
 * rows for each result set.
 */
#include "DbCommands.h"

#include "CommandLine.h"
#include "ConfigCommand.h"
#include "Console.h"
#include "ReportCommand.h"
#include "ServeCommand.h"
#include "agencydb/AgencyProcedures.h"
#include "agencydb/DemoData.h"
#include "platform/data/Connection.h"
#include "platform/data/ConnectionString.h"
#include "platform/data/DbDriver.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/runtime/Exception.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

// The minimal hash cost is for throwaway demo servers: passwords of a real server must stay
// expensive to guess.
TServerOptions ServerOptions(const TCommandLine& ALine, bool ADemo) {
    TServerOptions options;
    // Without --hash-cost, the interactive cost is used.
    const QString cost =
        ALine.Options.value(QStringLiteral("hash-cost"), QStringLiteral("interactive"));
    // The order matters: "min" is accepted only for a demo, "min" elsewhere gets its own message,
    // and any other word except "interactive" is refused. So "init --hash-cost min" fails with
    // "only for demo servers".
    if (cost == QLatin1String("min") && ADemo) {
        options.Settings = TServerSettings::MinimalHashCost();
    } else if (cost == QLatin1String("min")) {
        throw EUsageError(QStringLiteral("--hash-cost min is only for demo servers"));
    } else if (cost != QLatin1String("interactive")) {
        throw EUsageError(ADemo ? QStringLiteral("--hash-cost takes interactive or min")
                                : QStringLiteral("--hash-cost takes interactive"));
    }
    // Empty when --group is not given.
    options.Group = ALine.Options.value(QStringLiteral("group"));
    return options;
}

int InitCommand(const QStringList& AArgs) {
    const TCommandLine line =
        ParseArgs(AArgs, {QStringLiteral("hash-cost"), QStringLiteral("group")}, {}, 1);
    // Made absolute so the message and the created server name the same folder, whatever the
    // current folder later becomes.
    const QString folder = QFileInfo(line.Positional[0]).absoluteFilePath();
    const TServerOptions options = ServerOptions(line, false);
    {
        // The guard ends with this block, so a Ctrl-C pressed during creation is delivered here,
        // after the server is complete and before the message.
        THoldInterrupts hold;
        CreateEmbeddedServer(folder, options);
    }
    Out(QStringLiteral("Empty agency server created in %1.\n"
                       "It has no users yet: add them to EmpMast's Users and EmpMast tables with\n"
                       "varrowby-db sql, and give each a password with varrowby-db passwd.\n")
            .arg(folder));
    return 0;
}

int DemoCommand(const QStringList& AArgs) {
    const TCommandLine line = ParseArgs(AArgs,
                                        {QStringLiteral("items"), QStringLiteral("windows-user"),
                                         QStringLiteral("hash-cost"), QStringLiteral("group")},
                                        {}, 1);
    const QString folder = QFileInfo(line.Positional[0]).absoluteFilePath();
    TDemoOptions demo;
    if (line.Options.contains(QStringLiteral("items"))) {
        bool ok = false;
        demo.Items = line.Options.value(QStringLiteral("items")).toInt(&ok);
        // toInt fails on "5x" or an empty value; with the range check, "--items -1" and "--items
        // 1000000" are both refused.
        if (!ok || demo.Items < 0 || demo.Items > 999999) {
            throw EUsageError(QStringLiteral("--items takes a number from 0 to 999999"));
        }
    }
    demo.WindowsUserName = line.Options.value(QStringLiteral("windows-user"));
    const TServerOptions options = ServerOptions(line, true);
    QList<TDemoUser> users;
    {
        THoldInterrupts hold;
        // users is filled inside the callback and read after creation returns.
        CreateEmbeddedServer(folder, options, [&](const QString& ABuild) {
            users = PopulateDemoData(ABuild, folder, demo);
            WriteDemoConfiguration(ABuild, folder);
            AddDemoSqlLogin(ABuild);
        });
    }
    QString text;
    QTextStream s(&text);
    s << "Demo agency server created in " << folder << " with " << demo.Items << " items.\n\n"
      << "Users (user names and passwords are not case-sensitive):\n";
    for (const TDemoUser& u : users) {
        // leftJustified pads but does not cut, so a longer user name shifts the rest of its own
        // line only.
        s << "  " << u.UserName.leftJustified(11) << ' ' << u.Password.leftJustified(13) << ' '
          << u.Role << '\n';
    }
    s << "\nTo log in, start Varrowby with " << folder << " as the current folder: it finds\n"
      << "Wrenfold.Cfg/Wrenfold.ini there, which points at this server. Give a user name and\n"
      << "password from the list. For the Windows sign-in of DESKCLERK set\n"
      << "UseWindowsAuthentication=1 in section [UserAccess] of that file.\n\n"
      << "To look at the data:\n  varrowby-db sql \""
      << TEmbeddedServer::ConnectionString(folder, QStringLiteral("EVIDENCE"))
      << "\" \"SELECT TOP 10 EVPNO, DESCRIPT, LOCNO FROM EVP_PRP\"\n\n"
      << DemoServeHint(folder);
    s.flush();
    Out(text);
    return 0;
}

int SqlCommand(const QStringList& AArgs) {
    const TCommandLine line = ParseArgs(AArgs, {}, {QStringLiteral("ask-password")}, 2);
    TConnectionParams params = TConnectionParams::Parse(line.Positional[0]);
    if (line.Options.contains(QStringLiteral("ask-password"))) {
        // The password typed at the prompt replaces any Password already in the connection string.
        params.SetValue(QStringLiteral("Password"), ReadSecretLine(QStringLiteral("Password: ")));
    }
    QString sql = line.Positional[1];
    // "-" reads the whole of standard input as one text.
    if (sql == QLatin1String("-")) {
        QTextStream in(stdin);
        sql = in.readAll();
    }
    std::unique_ptr<TDbDriver> driver = TProviderRegistry::CreateDriver(params.Provider());
    try {
        driver->Open(params);
    } catch (Exception& e) {
        // The string is masked because the user's own connection string may hold a password.
        e.SetMessage(QStringLiteral("Cannot connect with %1: %2")
                         .arg(MaskConnectionString(line.Positional[0]), e.Message()));
        throw;
    }
    // The rows are printed as the server reads them, so a result of any size takes no memory.
    TResultTableWriter table(&Out);
    TExecResult result;
    try {
        result = driver->ExecuteRows(sql, {}, table);
    } catch (...) {
        // Rows already gathered are written before the error, so the output shows how far the
        // statement got.
        table.Flush(); // the rows read before the failure
        throw;
    }
    // A result set ends with its row count; a statement without rows prints its count, and a
    // negative count prints nothing.
    if (result.HasResultSet) {
        table.Finish();
    } else if (result.RowsAffected >= 0) {
        Out(QStringLiteral("(%1 row%2 affected)\n")
                .arg(result.RowsAffected)
                .arg(result.RowsAffected == 1 ? QString() : QStringLiteral("s")));
    }
    // A transaction the text began and did not end would end unseen with the connection; it is
    // rolled back here, and said so.
    const TExecResult open = driver->Execute(QStringLiteral("SELECT @@TRANCOUNT"), {});
    // When @@TRANCOUNT is above 0, the open transaction is rolled back and the exit status is 1,
    // even though every statement ran.
    if (!open.ResultSet.Rows.empty() && open.ResultSet.Rows.front().value(0).toInt() > 0) {
        driver->Execute(QStringLiteral("ROLLBACK TRANSACTION"), {});
        driver->Close();
        Err(QStringLiteral("varrowby-db sql: The statements left a transaction open; it has been "
                           "rolled back and nothing of it was kept. End it with COMMIT "
                           "TRANSACTION to keep its changes.\n"));
        return 1;
    }
    driver->Close();
    return 0;
}

int PasswdCommand(const QStringList& AArgs) {
    const TCommandLine line = ParseArgs(AArgs, {}, {}, 2);
    // The folder is used as given, relative to the current folder.
    const QString folder = line.Positional[0];
    const QString user = line.Positional[1];
    TEmbeddedDriver driver;
    driver.Open(TConnectionParams::Parse(
        TEmbeddedServer::ConnectionString(folder, QStringLiteral("EmpMast"))));
    const TExecResult found =
        driver.Execute(QStringLiteral("SELECT UserName FROM Users WHERE UserName = ?"),
                       {TBoundValue{ftString, 0, user}});
    if (found.ResultSet.Rows.empty()) {
        throw Exception(QStringLiteral("There is no user named %1").arg(user));
    }
    // From here on the name as stored in Users is used, in the prompts and in both statements
    // below.
    const QString name = found.ResultSet.Rows.front()[0].toString();
    QString password = ReadSecretLine(QStringLiteral("New password for %1: ").arg(name));
    QString again = ReadSecretLine(QStringLiteral("Retype the new password: "));
    const bool same = password == again;
    // Both copies of the secret are overwritten with spaces on every path out, the failures
    // included.
    again.fill(QLatin1Char(' '));
    if (!same) {
        password.fill(QLatin1Char(' '));
        throw Exception(QStringLiteral("The passwords do not match; nothing was changed"));
    }
    // The order of the parameters matters: index 0 is the result and index 3 the message read
    // below.
    QList<TProcParam> strength = {
        TProcParam{QStringLiteral("RETURN_VALUE"), ftBoolean, 0, ptResult, QVariant()},
        TProcParam{QStringLiteral("UserName"), ftString, 15, ptInput, name},
        TProcParam{QStringLiteral("Password"), ftString, 15, ptInput, password},
        TProcParam{QStringLiteral("ErrorMessage"), ftString, 300, ptInputOutput, QVariant()}};
    driver.ExecuteProcedure(QStringLiteral("qvsp_CheckPasswordStrength"), strength);
    if (!strength[0].Value.toBool()) {
        password.fill(QLatin1Char(' '));
        throw Exception(strength[3].Value.toString() + QStringLiteral(" Nothing was changed."));
    }
    // The new password and the cleared login failures are kept together or not at all.
    driver.StartTransaction();
    try {
        driver.Execute(QStringLiteral("UPDATE Users SET EncryptedPassword = "
                                      "dbo.fnqv_EncryptPassword (?), PwdLastChanged = GETDATE(), "
                                      "PwdChangeNow = 0 WHERE UserName = ?"),
                       {TBoundValue{ftString, 0, password}, TBoundValue{ftString, 0, name}});
        // A new password also lifts a lock left by failed logins.
        driver.Execute(QStringLiteral("DELETE FROM LoginFailures WHERE UserName = ?"),
                       {TBoundValue{ftString, 0, name}});
        driver.Commit();
    } catch (...) {
        password.fill(QLatin1Char(' '));
        driver.Rollback();
        throw;
    }
    password.fill(QLatin1Char(' '));
    Out(QStringLiteral("The password of %1 has been changed.\n").arg(name));
    return 0;
}

// Formats one cell as sqlcmd would: a bool prints as 1 or 0, and a double keeps 15 significant
// digits, so 0.1 prints as "0.1". Bytes print as upper-case hex, so the bytes AB 01 print as
// "0xAB01".
QString FormatValue(const QVariant& AValue) {
    if (AValue.isNull()) {
        return QStringLiteral("NULL");
    }
    switch (AValue.typeId()) {
    case QMetaType::Bool:
        return AValue.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QDateTime:
        return AValue.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    case QMetaType::Double:
        return QString::number(AValue.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
        return QStringLiteral("0x") + QString::fromLatin1(AValue.toByteArray().toHex().toUpper());
    default:
        return AValue.toString();
    }
}

} // namespace

TResultTableWriter::TResultTableWriter(std::function<void(const QString&)> AOut)
    : FOut(std::move(AOut)) {}

// Gives a column's display width by type. A blob of stated size 4 gets 2 + 2 × 4 = 10, "0x" plus
// two hex digits per byte, and a string of size 0 gets 256.
int TResultTableWriter::Width(const TColumnInfo& AColumn) {
    // sqlcmd's display sizes; text of no stated width as its long types are shown.
    constexpr int Unstated = 256;
    switch (AColumn.DataType) {
    case ftString:
        return AColumn.Size > 0 ? AColumn.Size : Unstated;
    case ftInteger:
        return 11;
    case ftLargeint:
        return 20;
    case ftBoolean:
        return 1;
    case ftFloat:
        return 24;
    case ftDateTime:
        return 23;
    case ftBlob:
        return AColumn.Size > 0 ? 2 + 2 * AColumn.Size : Unstated;
    default:
        return Unstated;
    }
}

void TResultTableWriter::Columns(const QList<TColumnInfo>& AColumns) {
    // Each result set of a batch in turn, each with its count, as sqlcmd shows them.
    if (FStarted) {
        RowsAffected();
    }
    FStarted = true;
    FNames.clear();
    FWidths.clear();
    FRight.clear();
    for (const TColumnInfo& c : AColumns) {
        // As SQL Server's own tools show a column that has no name.
        FNames.append(c.Name.isEmpty() ? QStringLiteral("(No column name)") : c.Name);
        // A column is never narrower than its name, so a boolean named "Description" is 11 wide,
        // not 1.
        FWidths.append(qMax(FNames.back().size(), qsizetype(Width(c))));
        // Number columns are right-aligned in the rows; every other type is left-aligned.
        FRight.append(c.DataType == ftInteger || c.DataType == ftLargeint || c.DataType == ftFloat);
    }
    // Names stand to the left over every column, as sqlcmd puts them.
    Line([&](qsizetype c) { return FNames[c]; }, false);
    Line([&](qsizetype c) { return QString(FWidths[c], QLatin1Char('-')); });
}

void TResultTableWriter::Row(const QList<QVariant>& AValues) {
    // A row shorter than the header gives null values for the missing cells, printed as NULL.
    Line([&](qsizetype c) { return FormatValue(AValues.value(c)); });
    ++FRows;
}

void TResultTableWriter::RowsAffected() {
    FBlock += QStringLiteral("\n(%1 row%2 affected)\n")
                  .arg(FRows)
                  .arg(FRows == 1 ? QString() : QStringLiteral("s"));
    // The count starts again for each result set.
    FRows = 0;
}

void TResultTableWriter::Finish() {
    RowsAffected();
    Flush();
}

void TResultTableWriter::Flush() {
    if (!FBlock.isEmpty()) {
        FOut(FBlock);
        FBlock.clear();
    }
}

void TResultTableWriter::Line(const std::function<QString(qsizetype)>& ACell, bool AAligned) {
    // Trailing spaces are cut only back to where this line began, so earlier lines are never
    // touched.
    const qsizetype start = FBlock.size();
    for (qsizetype c = 0; c < FWidths.size(); ++c) {
        if (c > 0) {
            FBlock += QLatin1Char(' ');
        }
        // A value longer than its column is written whole; only the rows after it shift.
        const QString text = ACell(c);
        // In an 11-wide integer column, "42" gets 9 spaces before it; text wider than its column
        // gets no padding.
        const QString padding(qMax(qsizetype(0), FWidths[c] - text.size()), QLatin1Char(' '));
        FBlock += AAligned && FRight[c] ? padding + text : text + padding;
    }
    while (FBlock.size() > start && FBlock.endsWith(QLatin1Char(' '))) {
        FBlock.chop(1);
    }
    FBlock += QLatin1Char('\n');
    // Written a block at a time: rows reach the terminal as they are read, without a system
    // call for each.
    if (FBlock.size() >= 64 * 1024) {
        Flush();
    }
}

const QList<TDbCommand>& DbCommands() {
    // Each entry gives the command's name, its usage text, its summary and its function; report's
    // texts come from ReportCommand.
    static const QList<TDbCommand> commands = {
        {"init", "init DIR [--hash-cost interactive] [--group GROUP]",
         "create an empty agency server with the schema in DIR (for its owner alone, or for "
         "GROUP to read too)",
         &InitCommand},
        {"demo",
         "demo DIR [--items N] [--windows-user NAME] [--hash-cost interactive|min] [--group GROUP]",
         "create an agency server with the demo data and its configuration file in DIR",
         &DemoCommand},
        {"sql", "sql CONNECTION-STRING \"T-SQL\" [--ask-password]",
         "run a statement on any connection and print the rows (\"-\" reads it from stdin)",
         &SqlCommand},
        {"report", ReportUsage, ReportSummary, &RunReportProgram},
        {"passwd", "passwd DIR USER", "set a user's password (read without echo)", &PasswdCommand},
        {"serve", "serve DATA-SOURCE [--listen ADDRESS:PORT]",
         "serve the embedded server in the folder DATA-SOURCE over TDS 7.4 (SQL Server's "
         "protocol) on 127.0.0.1:1433 or the address given, until interrupted",
         &ServeCommand},
        {"sql-login", "sql-login DIR LOGIN",
         "add a SQL login to the server in DIR or give it a new password (read without echo)",
         &SqlLoginCommand},
        {"config", "config [PROGRAM...] [--program PATH]",
         "show the configuration file a program finds, its settings, and each program's "
         "connection (passwords masked)",
         &ConfigCommand},
    };
    return commands;
}
