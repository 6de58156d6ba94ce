/*
 * Supplies the shared scaffolding for the access tests: scripted dialogs, a counting database
 * provider, an error recorder and a server fixture. TScriptedAccessDialogs and TReportedErrors
 * each install themselves in their constructor and put the earlier handler back in their
 * destructor, so nested instances unwind only in reverse order of creation. The counting provider
 * shares one process-wide TStatementLog, which RegisterCountingProvider resets. Each
 * TCountingDriver records statements there and may fail them before passing them to an embedded or
 * ODBC driver. AccessServerTest::SetUp builds a demo server, points the configuration search at it
 * and initialises the error-report and access units; TearDown finalises them in reverse.
 */
#include "access/AccessTestSupport.h"

#include "access/dmAccess.h"
#include "agencydb/AgencyServer.h"
#include "crashreport/ErrorReportSetup.h"
#include "dbframework/WrenfoldCfg.h"
#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"
#include "platform/data/OdbcDriver.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/OsInfo.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>

// ---- Scripted dialogs --------------------------------------------------------------------------

TScriptedAccessDialogs::TScriptedAccessDialogs() {
    // Keeps the dialogs installed before this one so the destructor can restore them.
    FPrevious = SetAccessDialogs(this);
}

TScriptedAccessDialogs::~TScriptedAccessDialogs() {
    SetAccessDialogs(FPrevious);
}

void TScriptedAccessDialogs::AddLogin(const QString& AUserName, const QString& APassword,
                                      bool ARequestChangePassword) {
    // The leading true marks the answer as a login, while a default-constructed answer, which
    // AddCancel queues, stands for a cancel.
    FAnswers.push_back(TLoginDialogAnswer{true, AUserName, APassword, ARequestChangePassword});
}

void TScriptedAccessDialogs::AddCancel() {
    FAnswers.push_back(TLoginDialogAnswer());
}

TLoginDialogAnswer TScriptedAccessDialogs::ShowLoginDialog(const QString& ACaption,
                                                           bool AAllowChangePassword) {
    // Every call is recorded, even one with no answer left, so tests can count how often the
    // dialog appeared and with what caption.
    Logins.append(TLoginShown{ACaption, AAllowChangePassword});
    // Once the script is used up, the dialog counts as cancelled rather than failing the test.
    if (FAnswers.empty()) {
        return TLoginDialogAnswer();
    }
    // Answers are taken first in, first out, in the order AddLogin and AddCancel queued them.
    TLoginDialogAnswer answer = FAnswers.front();
    FAnswers.pop_front();
    return answer;
}

bool TScriptedAccessDialogs::ShowChangePasswordDialog(const QString& AUserName,
                                                      bool ARequireOldPassword,
                                                      const QString& APasswordMessage) {
    const TChangeShown shown{AUserName, ARequireOldPassword, APasswordMessage};
    Changes.append(shown);
    // Without a callback the change is refused, so a change-password step fails unless the test
    // supplies one.
    return OnChangePassword ? OnChangePassword(shown) : false;
}

// ---- Counting provider -------------------------------------------------------------------------

namespace {

// Records and fails as the log says, then hands the call to the engine or, when the log names a
// TDS front end, to the same server through SQL Server's client path.
class TCountingDriver : public TDbDriver {
public:
    void Open(const TConnectionParams& AParams) override {
        // RefuseLogins affects only connections that carry a User ID, and the error text repeats
        // both name and password so a test can see which credentials were tried.
        if (StatementLog().RefuseLogins && AParams.Contains(QStringLiteral("User ID"))) {
            throw EDatabaseError(
                QStringLiteral("Login failed for user '%1'. (password '%2' refused)")
                    .arg(AParams.Value(QStringLiteral("User ID")),
                         AParams.Value(QStringLiteral("Password"))));
        }
        // With a TDS front set, only the Initial Catalog of the given parameters is kept. The
        // front builds the ODBC connection string for that database, so the same server is reached
        // over the network path.
        if (const TTdsFront* front = StatementLog().Front) {
            FDriver = std::make_unique<TOdbcDriver>();
            FDriver->Open(TConnectionParams::Parse(
                front->ConnectionString(AParams.Value(QStringLiteral("Initial Catalog")))));
        } else {
            // Otherwise the parameters go unchanged to the embedded engine.
            FDriver = std::make_unique<TEmbeddedDriver>();
            FDriver->Open(AParams);
        }
    }
    void Close() override {
        // Closing before Open does nothing instead of throwing.
        if (FDriver) {
            FDriver->Close();
        }
    }
    // IsOpen and InTransaction answer false when there is no inner driver, whereas the forwarding
    // methods throw "Not connected" through Driver().
    bool IsOpen() const override { return FDriver && FDriver->IsOpen(); }
    QString DatabaseName() const override { return Driver().DatabaseName(); }
    void StartTransaction() override { Driver().StartTransaction(); }
    void Commit() override { Driver().Commit(); }
    void Rollback() override { Driver().Rollback(); }
    bool InTransaction() const override { return FDriver && FDriver->InTransaction(); }
    TExecResult Execute(const QString& ASql, const QList<TBoundValue>& AValues) override {
        // The statement is logged before the failure check, so an injected failure still shows in
        // Statements and in Count.
        StatementLog().Statements.append(ASql);
        Check(ASql);
        return Driver().Execute(ASql, AValues);
    }
    TExecResult ExecuteRows(const QString& ASql, const QList<TBoundValue>& AValues,
                            TRowSink& ASink) override {
        StatementLog().Statements.append(ASql);
        Check(ASql);
        return Driver().ExecuteRows(ASql, AValues, ASink);
    }
    TExecResult ExecuteProcedure(const QString& AName, QList<TProcParam>& AParams) override {
        // Procedures are logged by name only, in their own list, and FailOn patterns are matched
        // against that name.
        StatementLog().Procedures.append(AName);
        Check(AName);
        return Driver().ExecuteProcedure(AName, AParams);
    }
    QStringList PrimaryKey(const QString& ATable) override { return Driver().PrimaryKey(ATable); }
    void SetLockTimeout(int AMilliseconds) override { Driver().SetLockTimeout(AMilliseconds); }

private:
    TDbDriver& Driver() const {
        if (!FDriver) {
            throw EDatabaseError(QStringLiteral("Not connected"));
        }
        return *FDriver;
    }
    static void Check(const QString& AText) {
        // Each FailOn pattern is tried against the whole text and the first match throws. The
        // pattern's own options decide case sensitivity.
        for (const QRegularExpression& fail : StatementLog().FailOn) {
            if (fail.match(AText).hasMatch()) {
                throw EDatabaseError(QStringLiteral("injected failure"));
            }
        }
    }

    std::unique_ptr<TDbDriver> FDriver;
};

} // namespace

int TStatementLog::Count(const QString& APattern) const {
    // Matching is case-insensitive and counts statements in which the pattern matches anywhere.
    // For example, "select" counts both "SELECT 1" and "select x".
    const QRegularExpression pattern(APattern, QRegularExpression::CaseInsensitiveOption);
    int count = 0;
    for (const QString& s : Statements) {
        count += pattern.match(s).hasMatch() ? 1 : 0;
    }
    return count;
}

TStatementLog& StatementLog() {
    // A function-local static gives one log that is shared by every driver instance and every test
    // in the process.
    static TStatementLog log;
    return log;
}

void RegisterCountingProvider() {
    RegisterAgencyServer();
    // Assigning a default log leaves empty lists, no FailOn, RefuseLogins false and no Front, so
    // each test starts clean.
    StatementLog() = TStatementLog();
    // The matcher accepts only the exact provider name, and each connection that names it gets its
    // own new TCountingDriver.
    TProviderRegistry::Register(
        QStringLiteral("Test.Counting"),
        [](const QString& AProvider) { return AProvider == QLatin1String("Test.Counting"); },
        [] { return std::unique_ptr<TDbDriver>(new TCountingDriver()); });
}

// ---- Reported errors ---------------------------------------------------------------------------

TReportedErrors::TReportedErrors() {
    // Placed last in the notify chain, the handler appends each message and sets AHandle to false.
    FId = AddNotifyHandler(
        [this](TErrorInfo& AInfo, bool& AHandle) {
            Messages.append(AInfo.Message);
            AHandle = false;
        },
        TChainPlace::Last);
    // The ordinary error handler becomes a no-op for this object's lifetime, and the earlier
    // handler is kept for the destructor.
    FPrevious = SetOrdinaryErrorHandler([](const TErrorInfo&) {});
}

TReportedErrors::~TReportedErrors() {
    RemoveNotifyHandler(FId);
    SetOrdinaryErrorHandler(FPrevious);
}

// ---- Server fixture ----------------------------------------------------------------------------

void AccessServerTest::SetUp() {
    // Registering also resets the statement log, so nothing a previous test left there survives
    // into this one.
    RegisterCountingProvider();
    FFolder = FDir.filePath(QStringLiteral("server"));
    TServerOptions options;
    // The minimal hash cost keeps password hashing cheap in tests.
    options.Settings = TServerSettings::MinimalHashCost();
    TDemoOptions demo;
    demo.Items = DemoItems();
    demo.WindowsUserName = CurrentUserName();
    CreateEmbeddedServer(FFolder, options, [&](const QString& ABuild) {
        // FUsers keeps the generated demo users so DemoPassword can look up their printed
        // passwords.
        FUsers = PopulateDemoData(ABuild, FFolder, demo);
        WriteDemoConfiguration(ABuild, FFolder);
    });
    // Only the ODBC provider gets a TDS front. Putting it in the log reroutes every counting
    // connection through it.
    if (Provider() == TTestProvider::Odbc) {
        FFront = std::make_unique<TTdsFront>(FFolder);
        StatementLog().Front = FFront.get();
    }
    TConfigSearchPlaces places;
    // The search sees a program under FDir/bin, the server folder as current directory and one
    // mount covering FDir, so the configuration written under FFolder is what it finds.
    places.ProgramFile = [this] { return FDir.filePath(QStringLiteral("bin/varrowby")); };
    places.CurrentDir = [this] { return FFolder; };
    places.MountTable = [this] {
        return QList<TMountEntry>{
            {QStringLiteral("/dev/test"), FDir.path(), QStringLiteral("ext4")}};
    };
    SetConfigSearchPlaces(places);
    ErrorReportSetup::initialization();
    dmAccess::initialization();
    // The error recorder is created after both units are initialised, and TearDown removes it
    // first.
    FReported = std::make_unique<TReportedErrors>();
}

void AccessServerTest::TearDown() {
    // This runs in the reverse order of SetUp. The front is detached from the log before it is
    // destroyed, so no later driver uses a deleted front.
    FReported.reset();
    dmAccess::finalization();
    ErrorReportSetup::finalization();
    ResetConfigSearchPlaces();
    StatementLog().Front = nullptr;
    FFront.reset();
}

void AccessServerTest::WriteUserAccessSettings(const QString& ALines) {
    // The whole file is rewritten: a [DataProvider] section pointing at the base database, then
    // the given lines under [UserAccess].
    WriteTestFile(
        QDir(FFolder).filePath(QStringLiteral("Wrenfold.Cfg/Wrenfold.ini")),
        QStringLiteral("[DataProvider]\nConnStr=%1\n[UserAccess]\n%2\n")
            .arg(TEmbeddedServer::ConnectionString(FFolder, TEmbeddedServer::BaseDatabase()),
                 ALines)
            .toUtf8());
}

std::unique_ptr<TdtmAccess> AccessServerTest::NewModule() {
    return std::make_unique<TdtmAccess>(nullptr, QStringLiteral("Provider=Test.Counting"), false);
}

void AccessServerTest::Exec(const QString& ADatabase, const QString& ASql,
                            const QVariantList& AValues) {
    // Each helper opens its own connection from the embedded server's connection string for
    // ADatabase.
    TMSConnection c;
    c.SetConnectString(TEmbeddedServer::ConnectionString(FFolder, ADatabase));
    c.ExecSQL(ASql, AValues);
}

QVariant AccessServerTest::Scalar(const QString& ADatabase, const QString& ASql,
                                  const QVariantList& AValues) {
    TMSConnection c;
    c.SetConnectString(TEmbeddedServer::ConnectionString(FFolder, ADatabase));
    std::unique_ptr<TCustomMSDataSet> q(c.CreateDataSet());
    q->SetSQL(ASql);
    // Values bind by position; values beyond the parameter count, or parameters beyond the values,
    // are left alone.
    for (int i = 0; i < q->Params().Count() && i < AValues.size(); ++i) {
        q->Params()[i].SetValue(AValues[i]);
    }
    q->Open();
    // An empty result gives a null QVariant, otherwise the first column of the first row.
    return q->IsEmpty() ? QVariant() : q->Fields(0)->AsVariant();
}

QStringList AccessServerTest::Rows(const QString& ADatabase, const QString& ASql) {
    TMSConnection c;
    c.SetConnectString(TEmbeddedServer::ConnectionString(FFolder, ADatabase));
    std::unique_ptr<TCustomMSDataSet> q(c.CreateDataSet());
    q->SetSQL(ASql);
    q->Open();
    QStringList rows;
    for (q->First(); !q->Eof(); q->Next()) {
        QStringList values;
        for (int i = 0; i < q->FieldCount(); ++i) {
            // For example, a row holding 1, NULL and 'x' becomes "1|<null>|x".
            values.append(q->Fields(i)->IsNull() ? QStringLiteral("<null>")
                                                 : q->Fields(i)->AsString());
        }
        rows.append(values.join(QLatin1Char('|')));
    }
    return rows;
}

QString AccessServerTest::DemoPassword(const QString& AUserName) const {
    for (const TDemoUser& u : FUsers) {
        if (u.UserName == AUserName) {
            return u.Password;
        }
    }
    // An unknown name records a non-fatal test failure and returns an empty password so the test
    // keeps running.
    ADD_FAILURE() << "no demo user " << AUserName.toStdString();
    return QString();
}
