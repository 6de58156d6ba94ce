/*
 * Checks how TConnectionParams::Parse reads connection strings, how secrets are masked, which
 * provider names count as SQL Server, and how the provider registry refuses unknown names. Parsed
 * parameters also feed TOdbcDriver::OdbcConnectionString, which turns them into ODBC strings, and
 * ProcedureBatch builds a stored-procedure call from a parameter list. The ODBC tests depend on
 * VARROWBY_ODBC_DRIVER, so each one clears or sets it around its call. The last test goes through
 * TMSConnection::Connect against a closed local port.
 */
#include "platform/data/ConnectionString.h"

#include "platform/data/Connection.h"
#include "platform/data/DbDriver.h"
#include "platform/data/OdbcDriver.h"
#include "platform/runtime/Exception.h"

#include <gtest/gtest.h>

TEST(ConnectionString, ParsesPairsQuotesAndRepeats) {
    // One string covers most parser rules: blanks around names and values, a double-quoted value
    // holding ';' and a doubled quote, a single-quoted value with a doubled single quote, a part
    // without '=', a part with an empty name, and a name repeated in another letter case.
    const auto p = TConnectionParams::Parse(QStringLiteral(
        " Provider = SQLOLEDB.1 ;Data Source=S1\\INST;password=\"a;b\"\"c\";User ID='x''y';"
        "noequals;=nameless;Initial Catalog=One;INITIAL CATALOG=Two;"));
    // Blanks are trimmed from both sides, so " Provider = SQLOLEDB.1 " yields "SQLOLEDB.1".
    EXPECT_EQ(p.Provider(), QStringLiteral("SQLOLEDB.1"));
    // Lookups ignore letter case: "data source" finds "Data Source".
    EXPECT_EQ(p.Value("data source"), QStringLiteral("S1\\INST"));
    // Inside the quotes ';' is data and '""' collapses to a single quote, so "a;b""c" becomes
    // a;b"c.
    EXPECT_EQ(p.Value("Password"), QStringLiteral("a;b\"c"));
    EXPECT_EQ(p.Value("User ID"), QStringLiteral("x'y"));
    // A repeated name keeps its last value: "One" is replaced by "Two".
    EXPECT_EQ(p.Value("Initial Catalog"), QStringLiteral("Two"));
    EXPECT_FALSE(p.Contains("noequals"));
    // ToString has to quote the password again, because a;b"c would otherwise split at ';' when it
    // is parsed a second time.
    EXPECT_EQ(TConnectionParams::Parse(p.ToString()).Value("Password"), QStringLiteral("a;b\"c"));
}

// A quote opens a quoted value only as the first non-blank character of the value; anywhere else
// it is ordinary text.
TEST(ConnectionString, AQuoteOpensAValueOnlyAtItsStart) {
    struct TCase {
        const char* Text;
        const char* Pairs; // name=value|name=value as parsed
    };
    // In the third case the quote is mid-value, so ';' ends "x\"y" and the leftover part without
    // '=' is dropped. In the fourth the value begins with '=', so its quote is plain text. In the
    // fifth and sixth an unclosed quote takes the rest of the text, quote included. In the last
    // case the third name counts as a repeat of the first: it takes the later value but keeps the
    // first spelling and position.
    const TCase cases[] = {
        {"a= \"x;y\";b=1", "a=x;y|b=1"},
        {"a=\t'x'';y';b=1", "a=x';y|b=1"},
        {"a=x\"y;z\";b=1", "a=x\"y|b=1"},
        {"a==\";\";b=1", "a==\"|b=1"},
        {"a\"=\";b=1", "a\"=\";b=1"},
        {"a='open;b=1", "a='open;b=1"},
        {"\xc3\x84=1;x=0;\xc3\xa4=2", "\xc3\x84=2|x=0"},
    };
    for (const TCase& c : cases) {
        const TConnectionParams params = TConnectionParams::Parse(QString::fromUtf8(c.Text));
        QStringList pairs;
        // Items yields the pairs in order of first appearance, which is what makes the expected
        // joins line up.
        for (const auto& [name, value] : params.Items()) {
            pairs.append(name + QLatin1Char('=') + value);
        }
        EXPECT_EQ(pairs.join(QLatin1Char('|')), QString::fromUtf8(c.Pairs)) << c.Text;
    }
}

TEST(ConnectionString, MaskHidesEverySecret) {
    struct TCase {
        const char* Text;
        const char* Masked;
    };
    // Both Password and PWD are masked with a fixed eight asterisks whatever the length. A quoted
    // secret is masked along with its quotes. An empty value stays empty, and the other pairs are
    // written back unchanged.
    const TCase cases[] = {
        {"Provider=x;Password=secret;User ID=u", "Provider=x;Password=********;User ID=u"},
        {"PWD=secret", "PWD=********"},
        {"password=\"a;b\";x=1", "password=********;x=1"},
        {"Password=;x=1", "Password=;x=1"},
        {"Data Source=S1", "Data Source=S1"},
    };
    for (const TCase& c : cases) {
        const QString masked = MaskConnectionString(QString::fromUtf8(c.Text));
        EXPECT_EQ(masked, QString::fromUtf8(c.Masked)) << c.Text;
        // Besides matching the expected text, no case may keep the secret anywhere in its output.
        EXPECT_FALSE(masked.contains(QLatin1String("secret")));
    }
}

TEST(ConnectionString, SqlServerProviderNames) {
    for (const char* name : {"SQLOLEDB", "SQLOLEDB.1", "sqloledb.1", "SQLNCLI", "SQLNCLI11",
                             "MSOLEDBSQL", "MSOLEDBSQL19"}) {
        // Provider names are accepted in any letter case, with or without a version suffix.
        EXPECT_TRUE(IsSqlServerProvider(QString::fromUtf8(name))) << name;
    }
    for (const char* name : {"", "Varrowby.Embedded", "Microsoft.Jet.OLEDB.4.0", "SQLOLEDBX"}) {
        // "SQLOLEDBX" is refused, so a known name followed by extra letters does not count as a
        // match.
        EXPECT_FALSE(IsSqlServerProvider(QString::fromUtf8(name))) << name;
    }
}

TEST(ConnectionString, UnknownProviderIsNamed) {
    try {
        // FAIL runs only if CreateDriver returns instead of throwing.
        TProviderRegistry::CreateDriver(QStringLiteral("Microsoft.Jet.OLEDB.4.0"));
        FAIL();
    } catch (const EDatabaseError& e) {
        // The message names the provider exactly as it was given.
        EXPECT_EQ(e.Message(), QStringLiteral("Provider not supported: Microsoft.Jet.OLEDB.4.0"));
    }
    // An empty provider name is refused as well.
    EXPECT_THROW(TProviderRegistry::CreateDriver(QString()), EDatabaseError);
}

TEST(OdbcMapping, AgencyStringsBecomeOdbcStrings) {
    // Clearing the variable makes FreeTDS the default driver, and the expected strings below
    // assume that.
    qunsetenv("VARROWBY_ODBC_DRIVER");
    struct TCase {
        const char* Oledb;
        const char* Odbc;
    };
    // With FreeTDS the mapping adds TDS_Version and ClientCharset, splits "host,1433" into SERVER
    // and PORT, and keeps an instance path such as S1\SQLEXPRESS as written. A password is wrapped
    // in braces with each '}' doubled: p;w} becomes {p;w}}}. In the fourth case an "ODBC Driver"
    // key picks the driver: "tcp:" is dropped, the port stays after the comma, the FreeTDS extras
    // are left out, and TrustServerCertificate is passed through. "(local)" becomes localhost, and
    // Application Name becomes APP.
    const TCase cases[] = {
        {"Provider=SQLOLEDB.1;Data Source=S1;Initial Catalog=EVIDENCE;Integrated Security=SSPI",
         "DRIVER={FreeTDS};SERVER=S1;TDS_Version=7.4;ClientCharset=UTF-8;DATABASE=EVIDENCE;"
         "Trusted_Connection=Yes;"},
        {"Provider=SQLOLEDB.1;Data Source=db.agency.local,1433;Initial Catalog=EmpMast;"
         "User ID=relaylogin;Password=\"p;w}\"",
         "DRIVER={FreeTDS};SERVER=db.agency.local;PORT=1433;TDS_Version=7.4;ClientCharset=UTF-8;"
         "DATABASE=EmpMast;UID=relaylogin;PWD={p;w}}};"},
        {"Provider=SQLOLEDB.1;Data Source=S1\\SQLEXPRESS;Initial Catalog=Cfg;User ID=u;Password=x",
         "DRIVER={FreeTDS};SERVER=S1\\SQLEXPRESS;TDS_Version=7.4;ClientCharset=UTF-8;"
         "DATABASE=Cfg;UID=u;PWD=x;"},
        {"Provider=SQLOLEDB.1;ODBC Driver=ODBC Driver 18 for SQL Server;Data Source=tcp:S1,1500;"
         "Initial Catalog=EVIDENCE;Integrated Security=SSPI;TrustServerCertificate=yes",
         "DRIVER={ODBC Driver 18 for SQL Server};SERVER=S1,1500;DATABASE=EVIDENCE;"
         "Trusted_Connection=Yes;TrustServerCertificate=yes;"},
        {"Provider=SQLNCLI11;Data Source=(local);Application Name=Varrowby",
         "DRIVER={FreeTDS};SERVER=localhost;TDS_Version=7.4;ClientCharset=UTF-8;APP=Varrowby;"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(
            TOdbcDriver::OdbcConnectionString(TConnectionParams::Parse(QString::fromUtf8(c.Oledb))),
            QString::fromUtf8(c.Odbc))
            << c.Oledb;
    }
}

TEST(OdbcMapping, DriverNameFromEnvironment) {
    qputenv("VARROWBY_ODBC_DRIVER", "ODBC Driver 18 for SQL Server");
    const QString odbc = TOdbcDriver::OdbcConnectionString(
        TConnectionParams::Parse(QStringLiteral("Provider=SQLOLEDB.1;Data Source=S1")));
    // The variable is unset before the check, so a failing expectation cannot leave it set for
    // later tests.
    qunsetenv("VARROWBY_ODBC_DRIVER");
    // A driver named by the environment gets none of the FreeTDS extras.
    EXPECT_EQ(odbc, QStringLiteral("DRIVER={ODBC Driver 18 for SQL Server};SERVER=S1;"));
}

TEST(OdbcMapping, ProcedureCallsBindInputsAndSelectOutputs) {
    // The list holds one parameter of each direction: result, input, input-output and output. Each
    // parameter has a name, a type, a size, a direction and a value.
    QList<TProcParam> params = {
        {"RETURN_VALUE", ftInteger, 0, ptResult, {}},
        {"UserName", ftString, 15, ptInput, QStringLiteral("CLERK")},
        {"PasswordExpired", ftBoolean, 0, ptInputOutput, false},
        {"ErrorMessage", ftString, 300, ptInputOutput, QString()},
        {"Count", ftInteger, 0, ptOutput, {}},
    };
    QList<int> bound;
    const QString batch =
        TOdbcDriver::ProcedureBatch(QStringLiteral("dbo.qvsp_Login"), params, bound);
    // Every non-input parameter except the result gets a variable named @out plus its list index
    // (2, 3, 4). Input-output variables start from a '?' mark, a string of size 300 is declared
    // nvarchar(300), and plain inputs are bound straight into EXEC. The final SELECT returns every
    // non-input value under its parameter's name.
    EXPECT_EQ(batch, QStringLiteral(
                         "SET NOCOUNT ON; DECLARE @RETURN_VALUE int, @out2 bit = ?, "
                         "@out3 nvarchar(300) = ?, @out4 int; EXEC @RETURN_VALUE = "
                         "[dbo].[qvsp_Login] @UserName = ?, @PasswordExpired = @out2 OUTPUT, "
                         "@ErrorMessage = @out3 OUTPUT, @Count = @out4 OUTPUT; SELECT "
                         "@RETURN_VALUE AS [RETURN_VALUE], @out2 AS [PasswordExpired], @out3 AS "
                         "[ErrorMessage], @out4 AS [Count];"));
    // The bound list gives the parameter index for each '?' in text order: @out2, then @out3, then
    // @UserName, which is {2, 3, 1}. Output-only and result parameters take no mark.
    EXPECT_EQ(bound, QList<int>({2, 3, 1}));
}

TEST(OdbcMapping, UnreachableServerFailsClearlyWithoutThePassword) {
    TMSConnection connection;
    // Port 1 on the loopback address is expected to be closed, so the connect fails without
    // needing a real server.
    connection.SetConnectString(QStringLiteral(
        "Provider=SQLOLEDB.1;Data Source=127.0.0.1,1;Initial Catalog=EVIDENCE;User ID=clerk;"
        "Password=Sup3rSecret!"));
    try {
        connection.Connect();
        FAIL() << "connected to a closed port";
    } catch (const EConnectError& e) {
        EXPECT_FALSE(e.Message().contains(QLatin1String("Sup3rSecret!")))
            << qPrintable(e.Message());
        // The driver was reached and tried the server.
        EXPECT_TRUE(e.Message().contains(QLatin1String("Cannot connect to 127.0.0.1,1: ")))
            << qPrintable(e.Message());
    }
    // A failed Connect leaves the connection closed.
    EXPECT_FALSE(connection.Connected());
}
