// Login, logout and the login session against the demo agency server, with the dialogs
// answered from a script.
#include "access/AccessTestSupport.h"
#include "access/UserAccessHelper.h"
#include "access/dmAccess.h"
#include "agencydb/AgencyProcedures.h"
#include "crashreport/ErrorReportSetup.h"
#include "dbframework/QvMSAccess.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/OsInfo.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString Caption = QStringLiteral("Evidence Inventory Tracker");
const QString Expired = QStringLiteral("Your password has expired and must be changed.");

class LoginTest : public AccessServerTest {
protected:
    // The base fixture is set up before the module is created, and every login test then starts
    // from a fresh module whose after-login callback checks its sender and counts calls in
    // FCallbacks.
    void SetUp() override {
        AccessServerTest::SetUp();
        FModule = NewModule();
        // Each accepted login, and each SetUserName with a name, runs this callback once. The
        // tests read FCallbacks to tell whether a login counted.
        FModule->AddAfterLoginEvent([this](TComponent* ASender) {
            EXPECT_EQ(ASender, FModule.get());
            ++FCallbacks;
        });
    }
    // The module is destroyed first, so the logout it performs on destruction runs while the base
    // fixture still exists.
    void TearDown() override {
        FModule.reset();
        AccessServerTest::TearDown();
    }

    // Open sessions of a user on the server.
    int OpenSessions(const QString& AUserName) {
        // Only rows with no LogoutTime count, so a session ended by Logout, a cancel, a failed
        // step or destruction is not counted. For example, one accepted primary login gives 1, and
        // a following Logout gives 0.
        return Scalar(QStringLiteral("EmpMast"),
                      QStringLiteral("SELECT COUNT(*) FROM LoginSessions WHERE UserName = :U AND "
                                     "LogoutTime IS NULL"),
                      {AUserName})
            .toInt();
    }

    // The same three checks describe "nobody logged in" after logout, cancel, refusal and error
    // paths: empty user name, empty session key and no juvenile-info permission.
    void ExpectLoggedOut() {
        EXPECT_EQ(FModule->UserName(), QString());
        EXPECT_EQ(FModule->LoginSessionKey(), QString());
        EXPECT_FALSE(FModule->CanViewJuvenileInfo());
    }

    // The module under test, owned by the fixture. Tests that check destruction reset it
    // themselves.
    std::unique_ptr<TdtmAccess> FModule;
    // Reset by tests that only care about callbacks from a later Login call.
    int FCallbacks = 0;
};

// The cases that run over both providers: the engine itself and ODBC to it over TDS.
class Logins : public OverBothProviders<LoginTest> {};

TEST_P(Logins, AcceptedPrimaryLoginKeepsTheUserAndItsSession) {
    // Each queued answer is consumed by one login dialog, in order. The password is the
    // upper-cased demo password of that user.
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper());
    // A primary login (second argument true) returns the accepted user name and keeps it as the
    // module's user.
    EXPECT_EQ(FModule->Login(Caption, true), QStringLiteral("CUSTODIAN"));

    ASSERT_EQ(FAccessDialogs.Logins.size(), 1);
    EXPECT_EQ(FAccessDialogs.Logins[0].Caption, Caption);
    // A primary login offers the change-password option in its dialog.
    EXPECT_TRUE(FAccessDialogs.Logins[0].AllowChangePassword);
    EXPECT_TRUE(FAccessDialogs.Changes.isEmpty());
    EXPECT_EQ(FModule->UserName(), QStringLiteral("CUSTODIAN"));
    EXPECT_EQ(FModule->xsUserName(), QStringLiteral("CUSTODIAN"));
    // An accepted primary login opens a session row, and its key is 22 characters long.
    EXPECT_EQ(FModule->LoginSessionKey().size(), 22);
    EXPECT_EQ(OpenSessions(QStringLiteral("CUSTODIAN")), 1);
    EXPECT_TRUE(FModule->CanViewJuvenileInfo());
    EXPECT_EQ(FModule->xsAgencyAbbrev(), QStringLiteral("MVPD"));
    // Exactly one callback for one accepted login, and no error was reported along the way.
    EXPECT_EQ(FCallbacks, 1);
    EXPECT_TRUE(FReported->Messages.isEmpty());
    // The login procedure's Password parameter is cleared once it has run, so the statement does
    // not keep the typed password.
    EXPECT_TRUE(FModule->qvsp_Login->ParamByName(QStringLiteral("Password")).IsNull());

    // The module name and version that the login procedure recorded are the program's.
    EXPECT_EQ(Scalar(QStringLiteral("EmpMast"),
                     QStringLiteral("SELECT ModuleName FROM LoginSessions WHERE UniqueKey = :K"),
                     {FModule->LoginSessionKey()}),
              QFileInfo(ProgramFilePath()).fileName());
    // The module also has a version to record, not only a name.
    EXPECT_FALSE(FModule->ModuleVersion().isEmpty());

    // Logout clears the user, the key and the permission, and closes the session row it opened.
    FModule->Logout();
    ExpectLoggedOut();
    EXPECT_EQ(OpenSessions(QStringLiteral("CUSTODIAN")), 0);
}

// After a primary login, the crash reporter carries six named fields taken from the user's
// employee and agency rows.
TEST_F(LoginTest, CrashReportFieldsHoldTheUsersSixValuesAfterLogin) {
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper());
    ASSERT_EQ(FModule->Login(Caption, true), QStringLiteral("CUSTODIAN"));
    // The field names and values are compared as ordered lists, so both the order and the count of
    // six matter.
    EXPECT_EQ(ErrorFieldNames(), QStringList({"QVPerNo", "QVUserName", "QVFullName", "QVAgencyName",
                                              "QVAgencyAbbrev", "QVState"}));
    EXPECT_EQ(ErrorFieldValues(),
              QStringList({"1001", "CUSTODIAN", "Dana R Whitcomb",
                           "Millbrook Valley Police Department", "MVPD", "VT"}));
    EXPECT_EQ(ErrorReportAgencyName(), QStringLiteral("Millbrook Valley Police Department"));
    EXPECT_EQ(CustomErrorInfo().FullName(), QStringLiteral("Dana R Whitcomb"));
    // The password is none of the fields.
    EXPECT_FALSE(ErrorFieldValues()
                     .join(QLatin1Char('\n'))
                     .contains(DemoPassword("CUSTODIAN").toUpper(), Qt::CaseInsensitive));
}

TEST_F(LoginTest, UserWithoutAgencyGetsTheInstallationsAgency) {
    // The employee row with PERNO 1003 loses its primary agency. The login below expects that user
    // to fall back to the installation's agency for both the abbreviation and the crash-report
    // name.
    Exec(QStringLiteral("EmpMast"),
         QStringLiteral("UPDATE EmpMast SET PrimaryAgency = NULL WHERE PERNO = '1003'"));
    FAccessDialogs.AddLogin(QStringLiteral("OFFICER"), DemoPassword("OFFICER").toUpper());
    ASSERT_EQ(FModule->Login(Caption, true), QStringLiteral("OFFICER"));
    EXPECT_EQ(FModule->xsAgencyAbbrev(), QStringLiteral("MVPD"));
    EXPECT_EQ(ErrorReportAgencyName(), QStringLiteral("Millbrook Valley Police Department"));
    // This user lacks the juvenile-info permission whichever agency applies.
    EXPECT_FALSE(FModule->CanViewJuvenileInfo());
}

// A second primary Login first logs the current user out. If it is then cancelled, nobody is
// logged in and the earlier session is closed.
TEST_F(LoginTest, CancelAtTheFirstDialogLeavesThePreviousUserLoggedOut) {
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper());
    ASSERT_EQ(FModule->Login(Caption, true), QStringLiteral("CUSTODIAN"));
    ASSERT_EQ(OpenSessions(QStringLiteral("CUSTODIAN")), 1);
    // Only callbacks from the cancelled Login should count here.
    FCallbacks = 0;

    FAccessDialogs.AddCancel();
    EXPECT_EQ(FModule->Login(Caption, true), QString());
    ExpectLoggedOut();
    EXPECT_EQ(OpenSessions(QStringLiteral("CUSTODIAN")), 0);
    EXPECT_EQ(FCallbacks, 0);
    // One dialog per Login call, two in all. The cancel is not counted as a refused attempt, so no
    // timed message is shown.
    EXPECT_EQ(FAccessDialogs.Logins.size(), 2);
    EXPECT_TRUE(FDialogs.Timed.isEmpty());
}

TEST_P(Logins, RefusedAttemptsShowTheServersReasonForFiveSecondsEachUntilOneIsAccepted) {
    // The wrong passwords include an empty one. Each is queued ahead of the correct password, so
    // Login keeps reshowing the dialog until the fourth answer.
    for (const char* wrong : {"WRONG1", "", "EVIDENCE2023"}) {
        FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), QLatin1String(wrong));
    }
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper());
    EXPECT_EQ(FModule->Login(Caption, true), QStringLiteral("CUSTODIAN"));

    EXPECT_EQ(FAccessDialogs.Logins.size(), 4);
    // Each refusal shows one timed message: three refusals give three messages, each with the
    // server's invalid-login text and a 5-second duration.
    ASSERT_EQ(FDialogs.Timed.size(), 3);
    for (const TScriptedDialogs::TTimed& t : FDialogs.Timed) {
        EXPECT_EQ(t.Caption, QStringLiteral("Invalid Login Attempt"));
        EXPECT_EQ(t.Message, AgencyMessages::InvalidLogin);
        EXPECT_EQ(t.Seconds, 5);
    }
    // The scripted dialogs record the requested seconds without sleeping, so the three 5-second
    // messages cost no time.
    EXPECT_EQ(FDialogs.FBlockedMs, 0); // nothing really waited
    // The login procedure runs once per attempt, four times here, while the callback below still
    // fires only for the accepted one.
    EXPECT_EQ(StatementLog().ProcedureCount(QStringLiteral("qvsp_Login")), 4);
    // The column width is asked once per login, not once per attempt.
    EXPECT_EQ(StatementLog().Count(QStringLiteral("COLUMNPROPERTY")), 1);
    EXPECT_EQ(FCallbacks, 1);
}

TEST_P(Logins, TypedNameLongerThanTheColumnIsCutBeforeItIsSent) {
    // The stored name is exactly as wide as the column. The row is created with a password hash at
    // the minimal cost setting.
    const QString name = QStringLiteral("LONGNAMEDUSER15"); // the column's 15 characters
    Exec(QStringLiteral("EmpMast"),
         QStringLiteral("INSERT INTO Users (UniqueKey, UserName, PerNo, EncryptedPassword, "
                        "PwdLastChanged) VALUES ('long', :N, '1001', :H, GETDATE())"),
         {name, HashPassword(QStringLiteral("LONGPASS99"), TServerSettings::MinimalHashCost())});
    // The typed name carries five extra characters (20 in all). Login cuts it to the column width
    // before sending, so the server sees the 15-character stored name.
    FAccessDialogs.AddLogin(name + QStringLiteral("EXTRA"), QStringLiteral("LONGPASS99"));
    EXPECT_EQ(FModule->Login(Caption, true), name);
    EXPECT_EQ(FModule->UserName(), name);
    // No refusal message means the first attempt already succeeded with the cut name.
    EXPECT_TRUE(FDialogs.Timed.isEmpty());
}

TEST_F(LoginTest, ExpiredPasswordWithTheChangeCancelledLogsNobodyIn) {
    // This user's demo password is reported as expired. No OnChangePassword handler is set, so the
    // change dialog is treated as refused.
    FAccessDialogs.AddLogin(QStringLiteral("RECRUIT"), DemoPassword("RECRUIT").toUpper());
    EXPECT_EQ(FModule->Login(Caption, true), QString());
    ASSERT_EQ(FAccessDialogs.Changes.size(), 1);
    EXPECT_EQ(FAccessDialogs.Changes[0].UserName, QStringLiteral("RECRUIT"));
    // The old password is not asked for again because it was just typed at login.
    EXPECT_FALSE(FAccessDialogs.Changes[0].RequireOldPassword);
    EXPECT_EQ(FAccessDialogs.Changes[0].PasswordMessage, Expired);
    ExpectLoggedOut();
    // An expired password that is not changed fires no callback.
    EXPECT_EQ(FCallbacks, 0);
    // The session the procedure opened for a login that does not count is ended.
    EXPECT_EQ(OpenSessions(QStringLiteral("RECRUIT")), 0);
}

TEST_P(Logins, ExpiredPasswordChangedLetsTheUserInAndTheNewPasswordWorksNextTime) {
    // The scripted change dialog performs the real update through the module and returns its
    // result. An empty message means the server accepted the new password.
    FAccessDialogs.OnChangePassword = [this](const TScriptedAccessDialogs::TChangeShown& AShown) {
        QString message;
        const bool changed =
            FModule->UpdateUserPassword(AShown.UserName, QStringLiteral("SPRING2025"), message);
        EXPECT_EQ(message, QString());
        return changed;
    };
    FAccessDialogs.AddLogin(QStringLiteral("RECRUIT"), DemoPassword("RECRUIT").toUpper());
    // After a successful change the same Login call succeeds with a normal 22-character session.
    EXPECT_EQ(FModule->Login(Caption, true), QStringLiteral("RECRUIT"));
    EXPECT_EQ(FModule->UserName(), QStringLiteral("RECRUIT"));
    EXPECT_EQ(FModule->LoginSessionKey().size(), 22);
    EXPECT_EQ(OpenSessions(QStringLiteral("RECRUIT")), 1);

    // The second Login queues the old password first, which is now refused, then the new one,
    // which is accepted.
    FAccessDialogs.AddLogin(QStringLiteral("RECRUIT"), DemoPassword("RECRUIT").toUpper());
    FAccessDialogs.AddLogin(QStringLiteral("RECRUIT"), QStringLiteral("SPRING2025"));
    EXPECT_EQ(FModule->Login(Caption, true), QStringLiteral("RECRUIT"));
    EXPECT_EQ(FDialogs.Timed.size(), 1);         // the old password is refused
    EXPECT_EQ(FAccessDialogs.Changes.size(), 1); // no longer expired
}

TEST_F(LoginTest, TickedChangeRequestShowsTheDialogWithoutMessageAndKeepsTheSession) {
    // A handler that just returns true stands for a change the user confirmed.
    FAccessDialogs.OnChangePassword = [](const TScriptedAccessDialogs::TChangeShown&) {
        return true;
    };
    // The third argument ticks the user's own change request in the login dialog.
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper(), true);
    EXPECT_EQ(FModule->Login(Caption, true), QStringLiteral("CUSTODIAN"));
    ASSERT_EQ(FAccessDialogs.Changes.size(), 1);
    EXPECT_EQ(FAccessDialogs.Changes[0].UserName, QStringLiteral("CUSTODIAN"));
    EXPECT_FALSE(FAccessDialogs.Changes[0].RequireOldPassword);
    // A ticked request on an unexpired password shows the change dialog with no message.
    EXPECT_EQ(FAccessDialogs.Changes[0].PasswordMessage, QString());
    // The session opened by the accepted login stays open under this user after the change.
    EXPECT_EQ(Scalar(QStringLiteral("EmpMast"),
                     QStringLiteral("SELECT UserName FROM LoginSessions WHERE UniqueKey = :K AND "
                                    "LogoutTime IS NULL"),
                     {FModule->LoginSessionKey()}),
              QStringLiteral("CUSTODIAN"));

    // Refused by the user: nobody is logged in.
    FAccessDialogs.OnChangePassword = {};
    // With no handler the requested change counts as refused, and Login returns an empty name.
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper(), true);
    EXPECT_EQ(FModule->Login(Caption, true), QString());
    ExpectLoggedOut();
}

TEST_F(LoginTest, ErrorsEndTheLoginAsCancelledAndGoToTheCrashReporter) {
    // An exception thrown from inside the change dialog ends Login as cancelled. Its message goes
    // to the crash reporter.
    FAccessDialogs.OnChangePassword = [](const TScriptedAccessDialogs::TChangeShown&) -> bool {
        throw Exception(QStringLiteral("User 'RECRUIT' does not exist."));
    };
    FAccessDialogs.AddLogin(QStringLiteral("RECRUIT"), DemoPassword("RECRUIT").toUpper());
    EXPECT_EQ(FModule->Login(Caption, true), QString());
    EXPECT_EQ(FReported->Messages, QStringList{QStringLiteral("User 'RECRUIT' does not exist.")});
    ExpectLoggedOut();

    // The anchored pattern fails only the statement named exactly qvsp_Login. The injected error's
    // message starts with "injected failure".
    StatementLog().FailOn = {QRegularExpression(QStringLiteral("^qvsp_Login$"))};
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper());
    EXPECT_EQ(FModule->Login(Caption, true), QString());
    ASSERT_EQ(FReported->Messages.size(), 2);
    // The first report is from the earlier exception, so this failure is the second entry.
    EXPECT_TRUE(FReported->Messages[1].startsWith(QStringLiteral("injected failure")));
    // The typed password is in no message.
    EXPECT_FALSE(FReported->Messages.join(QLatin1Char('\n'))
                     .contains(DemoPassword("CUSTODIAN"), Qt::CaseInsensitive));
}

TEST_F(LoginTest, ErrorAfterTheUserWasAcceptedLeavesNobodyLoggedIn) {
    // This query matches statements that run after the procedure has accepted the user. Its
    // failure must undo the login: no session, no callback, one report.
    StatementLog().FailOn = {QRegularExpression(QStringLiteral("LEFT JOIN EmpMast"))};
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper());
    EXPECT_EQ(FModule->Login(Caption, true), QString());
    EXPECT_EQ(FReported->Messages.size(), 1);
    ExpectLoggedOut();
    EXPECT_EQ(OpenSessions(QStringLiteral("CUSTODIAN")), 0);
    EXPECT_EQ(FCallbacks, 0);
}

TEST_P(Logins, NonPrimaryLoginReturnsTheOtherUserAndKeepsThePrimaryOne) {
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper());
    ASSERT_EQ(FModule->Login(Caption, true), QStringLiteral("CUSTODIAN"));
    const QString key = FModule->LoginSessionKey();

    FAccessDialogs.AddLogin(QStringLiteral("SUPERVISOR"), DemoPassword("SUPERVISOR").toUpper());
    // A non-primary login (false) with its own caption returns the user who signed in, but leaves
    // the primary user, its session key and its open session untouched.
    EXPECT_EQ(FModule->Login(QStringLiteral("Approve"), false), QStringLiteral("SUPERVISOR"));
    EXPECT_EQ(FModule->UserName(), QStringLiteral("CUSTODIAN"));
    EXPECT_EQ(FModule->LoginSessionKey(), key);
    EXPECT_EQ(OpenSessions(QStringLiteral("CUSTODIAN")), 1);
    // The facts refreshed after it are the primary user's.
    EXPECT_EQ(ErrorFieldValues().value(1), QStringLiteral("CUSTODIAN"));
    EXPECT_TRUE(FModule->CanViewJuvenileInfo());
    // Callbacks run for both logins, primary and non-primary, so two in all.
    EXPECT_EQ(FCallbacks, 2);
}

TEST_F(LoginTest, LogoutWithoutSessionCallsNoProcedure) {
    // SetUserName with false sets a user without opening a session, so the key stays empty.
    FModule->SetUserName(QStringLiteral("OFFICER"), false);
    EXPECT_EQ(FModule->UserName(), QStringLiteral("OFFICER"));
    EXPECT_EQ(FModule->LoginSessionKey(), QString());
    // The log is cleared so that only what Logout sends is checked.
    StatementLog().Clear();
    FModule->Logout();
    // Without a session key, Logout sends neither the logout procedure nor any other statement,
    // yet still clears the user.
    EXPECT_TRUE(StatementLog().Procedures.isEmpty());
    EXPECT_TRUE(StatementLog().Statements.isEmpty());
    ExpectLoggedOut();
}

TEST_F(LoginTest, FailedLogoutStillForgetsTheUser) {
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper());
    ASSERT_EQ(FModule->Login(Caption, true), QStringLiteral("CUSTODIAN"));
    // Only the logout procedure fails. The EDatabaseError reaches the caller, but the module has
    // already forgotten the user.
    StatementLog().FailOn = {QRegularExpression(QStringLiteral("^qvsp_Logout$"))};
    EXPECT_THROW(FModule->Logout(), EDatabaseError);
    ExpectLoggedOut();
}

TEST_F(LoginTest, SetUserNameRecordsTheLoginAndKeepsASessionOnlyWhenPrimary) {
    // A primary SetUserName records the login the way an accepted dialog login does: a
    // 22-character session, the permissions and one callback.
    FModule->SetUserName(QStringLiteral("CUSTODIAN"), true);
    EXPECT_EQ(FModule->UserName(), QStringLiteral("CUSTODIAN"));
    EXPECT_EQ(FModule->LoginSessionKey().size(), 22);
    EXPECT_TRUE(FModule->CanViewJuvenileInfo());
    EXPECT_EQ(FCallbacks, 1);

    FModule->SetUserName(QString(), true); // logs out, then stops
    ExpectLoggedOut();
    EXPECT_EQ(OpenSessions(QStringLiteral("CUSTODIAN")), 0);
    // The count stays at 1 because setting an empty name only logs out and runs no after-login
    // callback.
    EXPECT_EQ(FCallbacks, 1);
}

TEST_F(LoginTest, DestroyingTheModuleEndsTheSessionAndReportsAFailingLogout) {
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper());
    ASSERT_EQ(FModule->Login(Caption, true), QStringLiteral("CUSTODIAN"));
    // The global pointer is aimed at the module, so the test can see destruction reset it to
    // nullptr.
    dtmAccess = FModule.get();
    FModule.reset();
    EXPECT_EQ(dtmAccess, nullptr);
    // Destruction also logs out, closing the session row.
    EXPECT_EQ(OpenSessions(QStringLiteral("CUSTODIAN")), 0);

    FModule = NewModule();
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper());
    ASSERT_EQ(FModule->Login(Caption, true), QStringLiteral("CUSTODIAN"));
    // The second module's logout procedure fails during destruction. The error does not escape the
    // destructor; it is reported once instead.
    StatementLog().FailOn = {QRegularExpression(QStringLiteral("^qvsp_Logout$"))};
    FModule.reset();
    EXPECT_EQ(FReported->Messages.size(), 1);
}

TEST_F(LoginTest, AfterLoginCallbacksRunInOrderAndMayBeAddedTwice) {
    QStringList calls;
    // The same event object is registered twice to show that duplicates are kept.
    const TNotifyEvent first = [&calls](TComponent*) { calls << QStringLiteral("first"); };
    FModule->AddAfterLoginEvent(first);
    FModule->AddAfterLoginEvent([&calls](TComponent*) { calls << QStringLiteral("second"); });
    FModule->AddAfterLoginEvent(first);
    // An empty TNotifyEvent is accepted but not called.
    FModule->AddAfterLoginEvent(TNotifyEvent()); // unassigned: skipped
    // Callbacks run for a non-primary SetUserName too. The fixture's own counting callback also
    // runs but does not appear in the calls list.
    FModule->SetUserName(QStringLiteral("OFFICER"), false);
    // The order of registration is kept, and the duplicate runs twice.
    EXPECT_EQ(calls, QStringList({"first", "second", "first"}));
}

TEST_P(Logins, PasswordOperations) {
    TdtmAccess& m = *FModule;
    // CheckUserPassWord is true only for the right password of an existing user. An unknown user
    // gives false, not an exception.
    EXPECT_TRUE(m.CheckUserPassWord(QStringLiteral("OFFICER"), QStringLiteral("PATROL2024")));
    EXPECT_FALSE(m.CheckUserPassWord(QStringLiteral("OFFICER"), QStringLiteral("PATROL2025")));
    EXPECT_FALSE(m.CheckUserPassWord(QStringLiteral("NOBODY"), QStringLiteral("PATROL2024")));
    // The check query is closed again after use.
    EXPECT_FALSE(m.qryCheckPassword->Active());

    // The message starts non-empty to show that an accepted password clears it.
    QString message = QStringLiteral("left over");
    EXPECT_TRUE(
        m.CheckPasswordStrength(QStringLiteral("OFFICER"), QStringLiteral("BEAT2025X"), message));
    EXPECT_EQ(message, QString());
    // A refusal carries the procedure's text unchanged.
    const struct {
        const char* Password;
        QString Message;
    } refused[] = {{"SHORT1", AgencyMessages::TooShort.arg(8)},
                   {"LETTERSONLY", AgencyMessages::LettersAndDigits},
                   {"OFFICER2025", AgencyMessages::ContainsUserName}};
    // UpdateUserPassword refuses the same passwords with the same text as CheckPasswordStrength,
    // and changes nothing.
    for (const auto& r : refused) {
        EXPECT_FALSE(
            m.CheckPasswordStrength(QStringLiteral("OFFICER"), QLatin1String(r.Password), message));
        EXPECT_EQ(message, r.Message);
        EXPECT_FALSE(
            m.UpdateUserPassword(QStringLiteral("OFFICER"), QLatin1String(r.Password), message));
        EXPECT_EQ(message, r.Message);
    }
    // An unknown user gets a generic text rather than a strength message.
    EXPECT_FALSE(
        m.UpdateUserPassword(QStringLiteral("NOBODY"), QStringLiteral("BEAT2025X"), message));
    EXPECT_EQ(message, QStringLiteral("Unable to update password."));
    // A password that passes the strength check is stored, the message is emptied, and the new
    // password then checks.
    EXPECT_TRUE(
        m.UpdateUserPassword(QStringLiteral("OFFICER"), QStringLiteral("BEAT2025X"), message));
    EXPECT_EQ(message, QString());
    EXPECT_TRUE(m.CheckUserPassWord(QStringLiteral("OFFICER"), QStringLiteral("BEAT2025X")));
    // The statements keep no password once they have run.
    for (TCustomMSDataSet* statement :
         {static_cast<TCustomMSDataSet*>(m.qryCheckPassword),
          static_cast<TCustomMSDataSet*>(m.qryUpdatePassword),
          static_cast<TCustomMSDataSet*>(m.qvsp_CheckPasswordStrength)}) {
        EXPECT_TRUE(statement->ParamByName(QStringLiteral("Password")).IsNull());
    }
}

// LoginTest's SetUp is skipped on purpose: the Windows-authentication setting must be written
// before the module is created. The callback here only counts calls.
class WindowsSignInTest : public LoginTest {
protected:
    void SetUp() override {
        AccessServerTest::SetUp();
        WriteUserAccessSettings(QStringLiteral("UseWindowsAuthentication=1"));
        FModule = NewModule();
        FModule->AddAfterLoginEvent([this](TComponent*) { ++FCallbacks; });
        // The later tests need a Windows user name to look up, so setup stops if there is none.
        ASSERT_FALSE(FModule->GetWindowsUserName().isEmpty());
    }
};

TEST_F(WindowsSignInTest, AccountFoundSignsTheUserInWithoutDialogOrSession) {
    EXPECT_TRUE(FModule->UseWindowsAuthentication());
    // The Windows account name is cut to 30 characters.
    EXPECT_EQ(FModule->GetWindowsUserName(), CurrentUserName().left(30));
    // The account maps to DESKCLERK. A primary Login then signs in with no dialog and no session
    // key.
    EXPECT_EQ(FModule->Login(Caption, true), QStringLiteral("DESKCLERK"));
    EXPECT_TRUE(FAccessDialogs.Logins.isEmpty());
    EXPECT_EQ(FModule->UserName(), QStringLiteral("DESKCLERK"));
    EXPECT_EQ(FModule->LoginSessionKey(), QString());
    EXPECT_EQ(FCallbacks, 2); // once by SetUserName, once by Login
    // The history row for this sign-in is recorded with PrimaryLogin 0.
    EXPECT_EQ(Scalar(QStringLiteral("EmpMast"),
                     QStringLiteral("SELECT PrimaryLogin FROM LoginHistory WHERE UserName = "
                                    "'DESKCLERK'"))
                  .toInt(),
              0);
    // The crash-report user field is set to the Windows-mapped user.
    EXPECT_EQ(ErrorFieldValues().value(1), QStringLiteral("DESKCLERK"));

    // A non-primary login never takes the Windows account.
    FAccessDialogs.AddCancel();
    // A non-primary Login ignores the account and shows the dialog, which is cancelled here.
    EXPECT_EQ(FModule->Login(Caption, false), QString());
    EXPECT_EQ(FAccessDialogs.Logins.size(), 1);
}

TEST_F(WindowsSignInTest, AccountNotAllowedToSignInGetsTheDialog) {
    // Clearing the user's own Windows flag sends the login through the dialog and a normal
    // session, with one callback.
    Exec(QStringLiteral("EmpMast"),
         QStringLiteral("UPDATE Users SET UseWindowsAuthentication = 0 WHERE UserName = "
                        "'DESKCLERK'"));
    FAccessDialogs.AddLogin(QStringLiteral("DESKCLERK"), DemoPassword("DESKCLERK").toUpper());
    EXPECT_EQ(FModule->Login(Caption, true), QStringLiteral("DESKCLERK"));
    EXPECT_EQ(FAccessDialogs.Logins.size(), 1);
    EXPECT_EQ(FModule->LoginSessionKey().size(), 22);
    EXPECT_EQ(FCallbacks, 1);
}

TEST_F(WindowsSignInTest, AccountUnknownGetsTheDialog) {
    // When no user's WindowsUserName matches the account, the dialog is shown and its cancel
    // returns an empty name.
    Exec(QStringLiteral("EmpMast"),
         QStringLiteral("UPDATE Users SET WindowsUserName = 'someone else' WHERE UserName = "
                        "'DESKCLERK'"));
    FAccessDialogs.AddCancel();
    EXPECT_EQ(FModule->Login(Caption, true), QString());
    EXPECT_EQ(FAccessDialogs.Logins.size(), 1);
}

// ---- The SQL login of a settings file ------------------------------------------------------

class SqlLoginTest : public AccessServerTest {
protected:
    // Each program's connection string in ConnectLib is rewritten to the counting provider before
    // the settings file is written.
    void SetUp() override {
        AccessServerTest::SetUp();
        // Every connection goes through the counting provider, which refuses logins.
        for (const char* program : {"EVIDENCE", "EmpMast", "UserAccess", "Cfg"}) {
            Exec(QStringLiteral("Agency"),
                 QStringLiteral("UPDATE ConnectLib SET ConnString = :C WHERE ProgramID = :P"),
                 {Counting(QLatin1String(program)), QLatin1String(program)});
        }
        // An empty UserAccess section keeps the module's default fallback login.
        WriteSettings(QString());
    }
    // Writes the configuration's ini file: the base database's counting connection string and any
    // extra UserAccess lines.
    void WriteSettings(const QString& AUserAccess) {
        WriteTestFile(QDir(Folder()).filePath(QStringLiteral("Wrenfold.Cfg/Wrenfold.ini")),
                      QStringLiteral("[DataProvider]\nConnStr=%1\n[UserAccess]\n%2\n")
                          .arg(Counting(TEmbeddedServer::BaseDatabase()), AUserAccess)
                          .toUtf8());
    }
    // Builds the embedded server's connection string for a database, then swaps its provider for
    // the counting one.
    QString Counting(const QString& ADatabase) {
        return TEmbeddedServer::ConnectionString(Folder(), ADatabase)
            .replace(QStringLiteral("Varrowby.Embedded"), QStringLiteral("Test.Counting"));
    }
    // Writes the given content to sql-login.ini in the test folder and returns the path for the
    // module constructor.
    QString SettingsFile(const QByteArray& AContent) {
        const QString path = FDir.filePath(QStringLiteral("sql-login.ini"));
        WriteTestFile(path, AContent);
        return path;
    }
};

TEST_F(SqlLoginTest, SettingsFileLoginOrTheFallbackIsLaidOverTheConnections) {
    struct TCase {
        QByteArray File;
        QString UserAccess;
        QString Overlay;
    };
    // A complete [SQL] section supplies its own login. A username alone, or an empty file, falls
    // back to the default login. Fallback keys in the UserAccess section replace the default.
    // Every overlay clears Integrated Security.
    const TCase cases[] = {
        {"[SQL]\nUsername=evidence\nPassword=s3cret\n", QString(),
         "Integrated Security=;User ID=evidence;Password=s3cret"},
        {"[SQL]\nUsername=evidence\n", QString(),
         "Integrated Security=;User ID=relaylogin;Password=plum7ark"},
        {"", QString(), "Integrated Security=;User ID=relaylogin;Password=plum7ark"},
        {"", "FallbackSqlUserName=site\nFallbackSqlPassword=elsewise",
         "Integrated Security=;User ID=site;Password=elsewise"},
    };
    for (const TCase& c : cases) {
        WriteSettings(c.UserAccess);
        // The second constructor argument is the settings-file path. The case's file content is
        // printed when an expectation fails.
        TdtmAccess module(nullptr, SettingsFile(c.File));
        EXPECT_EQ(module.QvConfigInfo->ConnectionStringOverlay(), c.Overlay) << c.File.data();
        EXPECT_FALSE(module.QvConfigInfo->OverrideSettings());
    }
    // No settings file: the configuration's own login.
    TdtmAccess plain(nullptr);
    EXPECT_EQ(plain.QvConfigInfo->ConnectionStringOverlay(), QString());
    EXPECT_TRUE(plain.CheckUserExists(QStringLiteral("CUSTODIAN")));
}

TEST_F(SqlLoginTest, FallbackLoginNeverAppearsInAnErrorOrAReport) {
    // The counting provider refuses every connection. The missing settings file makes the module
    // use the default fallback login.
    StatementLog().RefuseLogins = true;
    TdtmAccess module(nullptr, FDir.filePath(QStringLiteral("missing.ini")));
    try {
        module.CheckUserExists(QStringLiteral("CUSTODIAN"));
        FAIL() << "the connection was not refused";
    } catch (const EDatabaseError& e) {
        // The refused login's user name is masked with asterisks, and neither fallback credential
        // appears anywhere in the message.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Login failed for user '********'")))
            << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains(QStringLiteral("relaylogin"), Qt::CaseInsensitive));
        EXPECT_FALSE(e.Message().contains(QStringLiteral("plum7ark"), Qt::CaseInsensitive));
    }
    // Login also fails on the refused connection. Its single report carries neither fallback
    // credential either.
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), QStringLiteral("X"));
    EXPECT_EQ(module.Login(Caption, true), QString());
    ASSERT_EQ(FReported->Messages.size(), 1);
    EXPECT_FALSE(FReported->Messages[0].contains(QStringLiteral("relaylogin")));
    EXPECT_FALSE(FReported->Messages[0].contains(QStringLiteral("plum7ark")));
}

// ---- Creation, the unit, the free functions ------------------------------------------------

TEST_F(AccessServerTest, CreationReadsTheSettingsAndPicksTheHelper) {
    {
        // A default module allows all agencies, does not use Windows authentication and gets the
        // caching helper.
        auto module = NewModule();
        EXPECT_TRUE(module->AllowAllAgencyAccess());
        EXPECT_FALSE(module->UseWindowsAuthentication());
        EXPECT_NE(dynamic_cast<TUserAccessCachingHelper*>(module->UserAccessHelper()), nullptr);
        EXPECT_EQ(module->xsUsersSql(),
                  QStringLiteral("SELECT /* 000042-000000 */ UserName, PerNo  FROM USERS "
                                 "(readuncommitted)"));
        EXPECT_EQ(module->ModuleName(), QFileInfo(ProgramFilePath()).fileName());
        EXPECT_EQ(module->dbEmpMast->ProgramName(), QStringLiteral("EmpMast"));
        EXPECT_EQ(module->dbUserAccess->ProgramName(), QStringLiteral("UserAccess"));
        EXPECT_EQ(module->dbCFG->ProgramName(), QStringLiteral("Cfg"));
        // NewModule's module overrides the settings and lays the counting provider over its
        // connections.
        EXPECT_TRUE(module->QvConfigInfo->OverrideSettings());
        EXPECT_EQ(module->QvConfigInfo->ConnectionStringOverlay(),
                  QStringLiteral("Provider=Test.Counting"));
    }
    // These settings turn agency access off and Windows authentication on. With
    // PermissionCaching=0 the module gets a helper that is not the caching one.
    WriteUserAccessSettings(QStringLiteral("AllowAllAgencyAccess=0\nUseWindowsAuthentication=1\n"
                                           "PermissionCaching=0"));
    auto module =
        std::make_unique<TdtmAccess>(nullptr, QStringLiteral("Provider=Test.Counting"), true);
    EXPECT_FALSE(module->AllowAllAgencyAccess());
    EXPECT_TRUE(module->UseWindowsAuthentication());
    EXPECT_EQ(dynamic_cast<TUserAccessCachingHelper*>(module->UserAccessHelper()), nullptr);
    EXPECT_NE(module->UserAccessHelper(), nullptr);
}

TEST_F(AccessServerTest, LoadingTheUnitLeavesLockErrorsToTheProgram) {
    // Lock errors are left to the program rather than reported by the crash reporter.
    EXPECT_TRUE(IsUnreportedErrorClass(typeid(EQvDBLockError)));
}

TEST_F(AccessServerTest, FreeFunctionsForwardToTheGlobalModule) {
    // The free functions act on the global dtmAccess and throw Exception when it is null.
    dtmAccess = nullptr;
    EXPECT_THROW(AccessLogin(Caption, true), Exception);
    auto module = NewModule();
    dtmAccess = module.get();
    FAccessDialogs.AddLogin(QStringLiteral("custodian"), DemoPassword("CUSTODIAN").toUpper());
    // The server compares user names without case; the result is the name as typed.
    EXPECT_EQ(AccessLogin(Caption, true), QStringLiteral("custodian"));
    // The other free functions return the employee number, the formatted name and the access level
    // for a user, program and action.
    EXPECT_EQ(AccessGetLoginPERNO(QStringLiteral("CUSTODIAN")), QStringLiteral("1001"));
    EXPECT_EQ(AccessGetLoginOFFNAME(QStringLiteral("CUSTODIAN")),
              QStringLiteral("WHITCOMB, DANA R"));
    EXPECT_EQ(AccessGetAccessLevel(QStringLiteral("CUSTODIAN"), QStringLiteral("KVT"),
                                   QStringLiteral("EVIDENCE"), QStringLiteral("RUN")),
              QStringLiteral("FA"));
    // Destroying the module resets the global to nullptr again.
    module.reset();
    EXPECT_EQ(dtmAccess, nullptr);
}

} // namespace

// Every TEST_P of Logins runs once for each provider BothProviders() returns.
INSTANTIATE_TEST_SUITE_P(Providers, Logins, BothProviders());
