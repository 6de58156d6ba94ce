#pragma once

#include "access/AccessDialogs.h"
#include "agencydb/DemoData.h"
#include "platform/reporter/Reporter.h"
#include "support/ScriptedDialogs.h"
#include "support/TdsFront.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

class TdtmAccess;

// Answers the login and change-password dialogs from a script and records what was asked.
// Installed for its lifetime. A login dialog without a scripted answer is cancelled; a
// change-password dialog asks OnChangePassword, which refuses when not set.
class TScriptedAccessDialogs : public TAccessDialogs {
public:
    struct TLoginShown {
        QString Caption;
        bool AllowChangePassword;
    };
    struct TChangeShown {
        QString UserName;
        bool RequireOldPassword;
        QString PasswordMessage;
    };

    TScriptedAccessDialogs();
    ~TScriptedAccessDialogs() override;

    void AddLogin(const QString& AUserName, const QString& APassword,
                  bool ARequestChangePassword = false);
    void AddCancel();

    TLoginDialogAnswer ShowLoginDialog(const QString& ACaption, bool AAllowChangePassword) override;
    bool ShowChangePasswordDialog(const QString& AUserName, bool ARequireOldPassword,
                                  const QString& APasswordMessage) override;

    std::function<bool(const TChangeShown&)> OnChangePassword;
    QList<TLoginShown> Logins;
    QList<TChangeShown> Changes;

private:
    std::deque<TLoginDialogAnswer> FAnswers;
    TAccessDialogs* FPrevious = nullptr;
};

// "Provider=Test.Counting;Data Source=<server>;Initial Catalog=<db>": an embedded-server
// connection that records every statement and procedure call, and fails those matching
// FailOn. Connections that name a "User ID" are refused with a server-like message that
// repeats the login. With a Front, the connection goes to that server through ODBC and TDS.
struct TStatementLog {
    QStringList Statements; // texts as the driver received them
    QStringList Procedures; // procedure names, in call order
    QList<QRegularExpression> FailOn;
    bool RefuseLogins = false;
    const TTdsFront* Front = nullptr;

    void Clear() {
        Statements.clear();
        Procedures.clear();
    }
    int Count(const QString& APattern) const;
    int ProcedureCount(const QString& AName) const { return int(Procedures.count(AName)); }
};
TStatementLog& StatementLog();
void RegisterCountingProvider();

// Records every error handed to the crash reporter and keeps it from being reported.
class TReportedErrors {
public:
    TReportedErrors();
    ~TReportedErrors();
    QStringList Messages;

private:
    THandlerId FId = 0;
    TOrdinaryErrorHandler FPrevious;
};

// A demo agency server (no items unless DemoItems says otherwise, the cheapest password hashes)
// in a temporary folder, found by the configuration search as the program's configuration; its
// connections go through the counting provider, to the engine or, when Provider() says Odbc,
// through ODBC to the server served over TDS. The crash-report setup and the access unit are
// initialised. OverBothProviders<Fixture> runs a fixture's TEST_Ps over both.
class AccessServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Rows of the demo item master; none unless a test needs items.
    virtual int DemoItems() const { return 0; }
    virtual TTestProvider Provider() const { return TTestProvider::Embedded; }

    QString Folder() const { return FFolder; }
    // The connection string of a database as another program of the test's provider reaches it.
    QString ClientConnectionString(const QString& ADatabase) const {
        return ProviderConnectionString(Provider(), FFolder, ADatabase, FFront.get());
    }
    // Rewrites the [UserAccess] section of the configuration file.
    void WriteUserAccessSettings(const QString& ALines);
    // A new access data module whose connections go through the counting provider.
    std::unique_ptr<TdtmAccess> NewModule();

    void Exec(const QString& ADatabase, const QString& ASql, const QVariantList& AValues = {});
    QVariant Scalar(const QString& ADatabase, const QString& ASql,
                    const QVariantList& AValues = {});
    // Every row of a statement, values joined by "|" ("<null>" for null).
    QStringList Rows(const QString& ADatabase, const QString& ASql);

    // The password printed for a demo user.
    QString DemoPassword(const QString& AUserName) const;

    QTemporaryDir FDir;
    QString FFolder;
    QList<TDemoUser> FUsers;
    TScriptedDialogs FDialogs;
    TScriptedAccessDialogs FAccessDialogs;
    std::unique_ptr<TReportedErrors> FReported;
    std::unique_ptr<TTdsFront> FFront;
};
