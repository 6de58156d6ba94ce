// The agency's procedures and functions as the access data module calls them.

#include "TestServer.h"
#include "agencydb/AgencyProcedures.h"
#include "platform/runtime/Exception.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// The outcome of one login call, taken from the procedure's parameters after the call.
struct TLogin {
    int Result = 0;
    bool Expired = false;
    QString Message;
    QString Key;
};

// The order of this list is relied on elsewhere: Login reads p[0], p[3], p[4] and p[8], and the
// refusal test removes index 2 to drop @Password.
QList<TProcParam> LoginParams(const QString& AUser, const QString& APassword) {
    return {TProcParam{QStringLiteral("RETURN_VALUE"), ftInteger, 0, ptResult, QVariant()},
            TProcParam{QStringLiteral("UserName"), ftString, 15, ptInput, AUser},
            TProcParam{QStringLiteral("Password"), ftString, 15, ptInput, APassword},
            TProcParam{QStringLiteral("PasswordExpired"), ftBoolean, 0, ptInputOutput, QVariant()},
            TProcParam{QStringLiteral("ErrorMessage"), ftString, 300, ptInputOutput, QVariant()},
            TProcParam{QStringLiteral("PrimaryLogin"), ftBoolean, 0, ptInput, true},
            TProcParam{QStringLiteral("ModuleName"), ftString, 128, ptInput,
                       QStringLiteral("Varrowby")},
            TProcParam{QStringLiteral("ModuleVersion"), ftString, 128, ptInput,
                       QStringLiteral("0.1.0.0")},
            TProcParam{QStringLiteral("LoginSessionKey"), ftString, 22, ptInputOutput, QVariant()}};
}

// The output values are read back from p after the call: index 0 is the return value, 3
// PasswordExpired, 4 ErrorMessage and 8 LoginSessionKey.
TLogin Login(TDbDriver& ADriver, const QString& AUser, const QString& APassword) {
    QList<TProcParam> p = LoginParams(AUser, APassword);
    ADriver.ExecuteProcedure(QStringLiteral("qvsp_Login"), p);
    return TLogin{p[0].Value.toInt(), p[3].Value.toBool(), p[4].Value.toString(),
                  p[8].Value.toString()};
}

// Each test gets a new server and a connection on EmpMast, where the login procedures are found.
class ProceduresTest : public ::testing::Test {
protected:
    TTestServer Server;
    std::unique_ptr<TEmbeddedDriver> Emp = Server.Connect(QStringLiteral("EmpMast"));
};

TEST_F(ProceduresTest, LoginAcceptsTheRightPasswordAndRefusesAllElseAlike) {
    const TLogin ok = Login(*Emp, QStringLiteral("custodian"), TTestServer::Password);
    EXPECT_EQ(ok.Result, 1);
    EXPECT_FALSE(ok.Expired);
    EXPECT_EQ(ok.Message, QString());
    EXPECT_EQ(ok.Key.size(), 22);
    EXPECT_EQ(Rows(Exec(*Emp,
                        QStringLiteral("SELECT UserName, PrimaryLogin, ModuleName, LogoutTime "
                                       "FROM LoginSessions WHERE UniqueKey = ?"),
                        {ok.Key})),
              QStringList{"CUSTODIAN|1|Varrowby|NULL"});
    // User names compare without letter case, and every successful login makes a new session key.
    EXPECT_NE(Login(*Emp, QStringLiteral("CUSTODIAN"), TTestServer::Password).Key, ok.Key);

    struct TCase {
        const char* User;
        QString Password;
    };
    // A wrong password, an unknown user, two cases with an empty password, and the right password
    // with seven characters appended; all must give the same message and no key.
    const TCase refused[] = {{"CUSTODIAN", QStringLiteral("Secret124")},
                             {"NOBODY", TTestServer::Password},
                             {"NOPERNO", QString()},
                             {"", QString()},
                             {"CUSTODIAN", TTestServer::Password + QStringLiteral("!!!!!!!")}};
    for (const TCase& c : refused) {
        const TLogin r = Login(*Emp, QLatin1String(c.User), c.Password);
        EXPECT_EQ(r.Result, 0) << c.User;
        EXPECT_EQ(r.Message, AgencyMessages::InvalidLogin) << c.User;
        EXPECT_EQ(r.Key, QString()) << c.User;
    }
    // Every attempt is in the history, and no password is.
    const TExecResult history = Exec(*Emp, QStringLiteral("SELECT * FROM LoginHistory"));
    // Seven rows: the two successful logins above and the five refused ones.
    EXPECT_EQ(history.ResultSet.Rows.size(), 7u);
    for (const QString& row : Rows(history)) {
        EXPECT_FALSE(row.contains(TTestServer::Password, Qt::CaseInsensitive));
    }
    EXPECT_EQ(
        Rows(Exec(*Emp, QStringLiteral("SELECT COUNT(*) FROM LoginHistory WHERE Success = 1"))),
        QStringList{"2"});
    const QString stored =
        Rows(Exec(*Emp, QStringLiteral("SELECT EncryptedPassword FROM Users WHERE UserName = "
                                       "'CUSTODIAN'")))
            .value(0);
    // The column holds an Argon2id hash string, not the password.
    EXPECT_TRUE(stored.startsWith(QStringLiteral("$argon2id$")));
}

// The login dialogs upper-case what is typed: passwords compare without letter case, as text
// does under the agency server's collation, whether set by the update text or compared.
TEST_F(ProceduresTest, PasswordsCompareWithoutLetterCase) {
    for (const QString& typed :
         {QStringLiteral("SECRET123"), QStringLiteral("secret123"), TTestServer::Password}) {
        // The procedure and fnqv_CheckPassword both accept every casing of the same password.
        EXPECT_EQ(Login(*Emp, QStringLiteral("CUSTODIAN"), typed).Result, 1) << typed.toStdString();
        EXPECT_EQ(Rows(Exec(*Emp, QStringLiteral("SELECT dbo.fnqv_CheckPassword (?, ?) AS Valid"),
                            {QStringLiteral("CUSTODIAN"), typed})),
                  QStringList{"1"});
    }
    // A password set through fnqv_EncryptPassword inside an update text also ignores case: its
    // upper-case form logs in, while a changed digit fails.
    Exec(*Emp,
         QStringLiteral("UPDATE Users SET EncryptedPassword = dbo.fnqv_EncryptPassword (?) WHERE "
                        "UserName = 'CUSTODIAN'"),
         {QStringLiteral("mixed Case 9")});
    EXPECT_EQ(Login(*Emp, QStringLiteral("CUSTODIAN"), QStringLiteral("MIXED CASE 9")).Result, 1);
    EXPECT_EQ(Login(*Emp, QStringLiteral("CUSTODIAN"), QStringLiteral("mixed case 8")).Result, 0);
    // Case folding reaches past ASCII: a hash of the lower-case accented text verifies against its
    // upper-case form.
    EXPECT_TRUE(VerifyPassword(
        HashPassword(QStringLiteral("ab\u00e9c1"), TServerSettings::MinimalHashCost()),
        QStringLiteral("AB\u00c9C1")));
}

TEST_F(ProceduresTest, AnExpiredPasswordIsAcceptedButReported) {
    Exec(*Emp, QStringLiteral("UPDATE Users SET PwdChangeNow = 1 WHERE UserName = 'CUSTODIAN'"));
    TLogin r = Login(*Emp, QStringLiteral("custodian"), TTestServer::Password);
    EXPECT_EQ(r.Result, 1);
    EXPECT_TRUE(r.Expired);
    Exec(*Emp,
         QStringLiteral("UPDATE Users SET PwdChangeNow = 0, PwdLastChanged = ? WHERE UserName "
                        "= 'CUSTODIAN'"),
         {QDateTime::currentDateTime().addDays(-91)});
    // A change 91 days ago counts as expired and one 89 days ago does not, so the limit falls
    // between those two.
    EXPECT_TRUE(Login(*Emp, QStringLiteral("custodian"), TTestServer::Password).Expired);
    Exec(*Emp, QStringLiteral("UPDATE Users SET PwdLastChanged = ? WHERE UserName = 'CUSTODIAN'"),
         {QDateTime::currentDateTime().addDays(-89)});
    EXPECT_FALSE(Login(*Emp, QStringLiteral("custodian"), TTestServer::Password).Expired);
}

// As the change-password dialog sets a password; the login then reads what GETDATE() stored.
TEST_F(ProceduresTest, APasswordSetByTheUpdateTextIsCurrentAtTheNextLogin) {
    // The password starts out both flagged for change and 200 days old, so the login after the
    // update shows that both marks were cleared.
    Exec(*Emp,
         QStringLiteral("UPDATE Users SET PwdChangeNow = 1, PwdLastChanged = ? WHERE UserName = "
                        "'CUSTODIAN'"),
         {QDateTime::currentDateTime().addDays(-200)});
    // The named parameters are written as the dialog writes them and turned into positional marks,
    // bound in the order Password, UserName.
    const QString update =
        QStringLiteral("UPDATE Users SET EncryptedPassword = dbo.fnqv_EncryptPassword "
                       "(:Password), PwdLastChanged = GETDATE(), PwdChangeNow = 0 WHERE UserName "
                       "= :UserName SELECT @@ROWCOUNT AS Successful")
            .replace(QStringLiteral(":Password"), QStringLiteral("?"))
            .replace(QStringLiteral(":UserName"), QStringLiteral("?"));
    // The trailing SELECT @@ROWCOUNT returns 1 for the one row updated; the lower-case user name
    // still matches.
    EXPECT_EQ(
        Rows(Exec(*Emp, update, {QStringLiteral("Renewed2026"), QStringLiteral("custodian")})),
        QStringList{"1"});

    const TLogin login = Login(*Emp, QStringLiteral("custodian"), QStringLiteral("Renewed2026"));
    EXPECT_EQ(login.Result, 1);
    EXPECT_FALSE(login.Expired);
    const TExecResult changed =
        Exec(*Emp, QStringLiteral("SELECT PwdLastChanged FROM Users WHERE UserName = 'CUSTODIAN'"));
    const QDateTime when = changed.ResultSet.Rows.at(0).at(0).toDateTime();
    ASSERT_TRUE(when.isValid());
    // PwdLastChanged holds the time of the update, within a minute of now.
    EXPECT_LE(qAbs(when.secsTo(QDateTime::currentDateTime())), 60);
}

// Sets the server's hash cost; connections opened afterwards use it.
void SetHashCost(const TTestServer& AServer, qint64 AOps, qint64 AMemKiB) {
    // Uses a connection of its own on the base database, closed when this returns; the values are
    // written as text.
    auto agency = AServer.Connect(TEmbeddedServer::BaseDatabase());
    Exec(*agency,
         QStringLiteral("UPDATE ServerSettings SET Value = ? WHERE Name = 'PasswordOpsLimit'"),
         {QString::number(AOps)});
    Exec(*agency,
         QStringLiteral("UPDATE ServerSettings SET Value = ? WHERE Name = 'PasswordMemLimitKiB'"),
         {QString::number(AMemKiB)});
}

// "m=8,t=1,p=1" of "$argon2id$v=19$m=8,t=1,p=1$salt$hash".
QString CostOf(const QString& AHash) {
    // Splitting at '$' leaves field 0 empty, because the string starts with '$'; field 1 is
    // argon2id, field 2 is v=19 and field 3 is the cost.
    return AHash.section(QLatin1Char('$'), 3, 3);
}

TEST_F(ProceduresTest, TheUnknownUsersHashIsTheOneKeptByTheServerAtItsCost) {
    auto agency = Server.Connect(TEmbeddedServer::BaseDatabase());
    const QStringList kept = Rows(
        Exec(*agency,
             QStringLiteral("SELECT Value FROM ServerSettings WHERE Name = 'UnknownUserHash'")));
    ASSERT_EQ(kept.size(), 1);
    // Emp's dummy hash is the one stored as UnknownUserHash, at the same cost as a fresh hash made
    // with Emp's settings.
    EXPECT_EQ(Emp->DummyHash(), kept.front());
    EXPECT_EQ(CostOf(kept.front()), CostOf(HashPassword(QStringLiteral("x"), Emp->Settings())));
    // After the cost settings change, the hash has the new cost.
    const qint64 costs[][2] = {{1, 8}, {2, 16}, {3, 8}};
    for (const auto& cost : costs) {
        SetHashCost(Server, cost[0], cost[1]);
        auto driver = Server.Connect(QStringLiteral("EVIDENCE"));
        const QString expected = QStringLiteral("m=%1,t=%2,p=1").arg(cost[1]).arg(cost[0]);
        EXPECT_TRUE(driver->DummyHash().startsWith(QStringLiteral("$argon2id$"))) << cost[0];
        EXPECT_EQ(CostOf(driver->DummyHash()), expected);
        EXPECT_EQ(CostOf(HashPassword(QStringLiteral("x"), driver->Settings())), expected);
    }
}

// A cost beyond what the password library allows fails every hash at once: a connection that
// made one would fail to open.
TEST_F(ProceduresTest, AConnectionHashesNoPasswordUntilAnUnknownUserLogsIn) {
    // 2^40 KiB is the memory limit here. The connection still opens and answers a query, so no
    // hash was made on opening; only the unknown user's login must hash, and it fails with the
    // memory error.
    SetHashCost(Server, 1, qint64(1) << 40);
    auto driver = Server.Connect(QStringLiteral("EmpMast"));
    EXPECT_EQ(Rows(Exec(*driver, QStringLiteral("SELECT COUNT(*) FROM Users WHERE UserName = ?"),
                        {QStringLiteral("custodian")})),
              QStringList{"1"});
    try {
        Login(*driver, QStringLiteral("nobody"), QStringLiteral("Guess2024"));
        FAIL() << "the unknown user's refusal made no hash";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Not enough memory to hash a password")))
            << e.Message().toStdString();
    }
}

TEST_F(ProceduresTest, LoginHashesAgainOnlyToRaiseTheCost) {
    struct TCase {
        qint64 StoredOps, StoredMemKiB, Ops, MemKiB;
        const char* After; // the stored hash's cost after a login
    };
    // Each case stores a hash at one cost, sets the server to another and logs in. For the stored
    // t=3,m=8 against settings t=1,m=16 the expected result is m=16,t=3.
    const TCase cases[] = {
        {2, 16, 1, 8, "m=16,t=2,p=1"}, // lower settings never weaken a hash
        {1, 8, 2, 16, "m=16,t=2,p=1"},
        {3, 8, 1, 16, "m=16,t=3,p=1"}, // each parameter keeps the higher of the two
        {2, 16, 2, 16, "m=16,t=2,p=1"},
    };
    for (const TCase& c : cases) {
        TServerSettings stored;
        stored.PasswordOpsLimit = c.StoredOps;
        stored.PasswordMemLimitKiB = c.StoredMemKiB;
        const QString before = HashPassword(TTestServer::Password, stored);
        Exec(*Emp,
             QStringLiteral("UPDATE Users SET EncryptedPassword = ? WHERE UserName = 'CUSTODIAN'"),
             {before});
        SetHashCost(Server, c.Ops, c.MemKiB);
        auto emp = Server.Connect(QStringLiteral("EmpMast"));
        ASSERT_EQ(Login(*emp, QStringLiteral("custodian"), TTestServer::Password).Result, 1);
        const QString after =
            Rows(Exec(*emp, QStringLiteral("SELECT EncryptedPassword FROM Users WHERE UserName = "
                                           "'CUSTODIAN'")))
                .value(0);
        EXPECT_EQ(CostOf(after), QLatin1String(c.After)) << c.After;
        // The stored hash is rewritten exactly when its cost changes; otherwise the login leaves
        // it unchanged.
        EXPECT_EQ(after == before, CostOf(before) == QLatin1String(c.After)) << c.After;
        // The rehashed password still logs in.
        EXPECT_EQ(Login(*emp, QStringLiteral("custodian"), TTestServer::Password).Result, 1);
    }
}

TEST_F(ProceduresTest, FiveFailuresInARowLockTheAccountForAWhile) {
    const QString locked = AgencyMessages::AccountLocked.arg(15);
    // Attempts 1 to MaxFailedLogins - 1 each get the plain refusal.
    for (int attempt = 1; attempt < MaxFailedLogins; ++attempt) {
        EXPECT_EQ(Login(*Emp, QStringLiteral("custodian"), QStringLiteral("guess")).Message,
                  AgencyMessages::InvalidLogin)
            << attempt;
    }
    // The fifth failure is the one that locks.
    EXPECT_EQ(Login(*Emp, QStringLiteral("CUSTODIAN"), QStringLiteral("guess")).Message, locked);
    // While the account is locked, even the right password is refused with the lock message, and
    // fnqv_CheckPassword answers 0.
    const TLogin whileLocked = Login(*Emp, QStringLiteral("custodian"), TTestServer::Password);
    EXPECT_EQ(whileLocked.Result, 0);
    EXPECT_EQ(whileLocked.Message, locked);
    EXPECT_EQ(Rows(Exec(*Emp, QStringLiteral("SELECT dbo.fnqv_CheckPassword (?, ?) AS Valid"),
                        {QStringLiteral("custodian"), TTestServer::Password})),
              QStringList{"0"});
    // Unknown names lock the same way, so the lock tells nothing about who exists.
    for (int attempt = 1; attempt < MaxFailedLogins; ++attempt) {
        Login(*Emp, QStringLiteral("nobody"), QStringLiteral("guess"));
    }
    EXPECT_EQ(Login(*Emp, QStringLiteral("nobody"), QStringLiteral("guess")).Message, locked);

    // Moves LockedUntil one second into the past, which ends the lock without waiting.
    const auto unlock = [&] {
        Exec(
            *Emp,
            QStringLiteral("UPDATE LoginFailures SET LockedUntil = ? WHERE UserName = 'custodian'"),
            {QDateTime::currentDateTime().addSecs(-1)});
    };
    unlock();
    EXPECT_EQ(Login(*Emp, QStringLiteral("custodian"), TTestServer::Password).Result, 1);
    // A success starts the count again.
    for (int attempt = 1; attempt < MaxFailedLogins; ++attempt) {
        Login(*Emp, QStringLiteral("custodian"), QStringLiteral("guess"));
    }
    // The failures after the success stay one below the limit, so the right password still logs
    // in.
    EXPECT_EQ(Login(*Emp, QStringLiteral("custodian"), TTestServer::Password).Result, 1);

    // Guessing through the password function counts as failed logins too.
    const auto check = [&](const QString& APassword) {
        return Rows(Exec(*Emp, QStringLiteral("SELECT dbo.fnqv_CheckPassword (?, ?) AS Valid"),
                         {QStringLiteral("custodian"), APassword}));
    };
    // The function is called MaxFailedLogins times, the same count that locked the login above, so
    // it then refuses the right password and the login reports the lock.
    for (int attempt = 1; attempt <= MaxFailedLogins; ++attempt) {
        EXPECT_EQ(check(QStringLiteral("guess%1").arg(attempt)), QStringList{"0"});
    }
    EXPECT_EQ(check(TTestServer::Password), QStringList{"0"}) << "locked";
    EXPECT_EQ(Login(*Emp, QStringLiteral("custodian"), TTestServer::Password).Message, locked);
    unlock();
    EXPECT_EQ(check(TTestServer::Password), QStringList{"1"});
}

TEST_F(ProceduresTest, LogoutAndHistoryOpenAndCloseSessions) {
    const QString key = Login(*Emp, QStringLiteral("custodian"), TTestServer::Password).Key;
    const auto logout = [&](const QString& AKey) {
        QList<TProcParam> p = {
            TProcParam{QStringLiteral("RETURN_VALUE"), ftInteger, 0, ptResult, QVariant()},
            TProcParam{QStringLiteral("LoginSessionKey"), ftString, 22, ptInput, AKey}};
        // The name carries the dbo. owner and a ;1 suffix, and the procedure is still found.
        Emp->ExecuteProcedure(QStringLiteral("dbo.qvsp_Logout;1"), p);
        return p[0].Value.toInt();
    };
    // The first logout closes the session and returns 1; a second one with the same key returns 0,
    // so only one session has a LogoutTime.
    EXPECT_EQ(logout(key), 1);
    EXPECT_EQ(logout(key), 0);
    EXPECT_EQ(
        Rows(Exec(*Emp, QStringLiteral("SELECT COUNT(*) FROM LoginSessions WHERE LogoutTime IS "
                                       "NOT NULL"))),
        QStringList{"1"});

    const auto history = [&](const QString& AUser) {
        QList<TProcParam> p = {
            TProcParam{QStringLiteral("RETURN_VALUE"), ftInteger, 0, ptResult, QVariant()},
            TProcParam{QStringLiteral("UserName"), ftString, 15, ptInput, AUser},
            TProcParam{QStringLiteral("Success"), ftBoolean, 0, ptInput, true},
            TProcParam{QStringLiteral("PrimaryLogin"), ftBoolean, 0, ptInput, false},
            TProcParam{QStringLiteral("ModuleName"), ftString, 128, ptInput, QStringLiteral("V")},
            TProcParam{QStringLiteral("ModuleVersion"), ftString, 128, ptInput,
                       QStringLiteral("1")},
            TProcParam{QStringLiteral("LoginSessionKey"), ftString, 22, ptInputOutput,
                       QStringLiteral("stale")}};
        Emp->ExecuteProcedure(QStringLiteral("qvsp_WriteLoginHistory"), p);
        // The key goes in as stale and is read back from index 6 after the call.
        return p[6].Value.toString();
    };
    // The first name gets a new 22-character key in place of the stale one, and NOBODY gets an
    // empty key. Both attempts are recorded, with the names upper-cased.
    EXPECT_EQ(history(QStringLiteral("o'brien")).size(), 22);
    EXPECT_EQ(history(QStringLiteral("NOBODY")), QString());
    EXPECT_EQ(
        Rows(Exec(*Emp, QStringLiteral("SELECT UserName, Success, PrimaryLogin FROM "
                                       "LoginHistory WHERE ModuleName = 'V' ORDER BY UserName"))),
        (QStringList{"NOBODY|1|0", "O'BRIEN|1|0"}));
}

TEST_F(ProceduresTest, PasswordStrengthRuleExplainsEveryRefusal) {
    struct TCase {
        const char* Password;
        QString Message;
    };
    // Each refused password breaks one rule; the figures 8 and 15 are the shortest and longest
    // lengths. The name check ignores case, so Custodian inside the password is caught.
    const TCase cases[] = {
        {"Good2024pass", QString()},
        {"short1", AgencyMessages::TooShort.arg(8)},
        {"abcdefghij", AgencyMessages::LettersAndDigits},
        {"1234567890", AgencyMessages::LettersAndDigits},
        {"my1Custodian", AgencyMessages::ContainsUserName},
        {"ThisIsWayTooLong123", AgencyMessages::TooLong.arg(15)},
    };
    for (const TCase& c : cases) {
        QList<TProcParam> p = {
            TProcParam{QStringLiteral("RETURN_VALUE"), ftBoolean, 0, ptResult, QVariant()},
            TProcParam{QStringLiteral("UserName"), ftString, 15, ptInput,
                       QStringLiteral("CUSTODIAN")},
            TProcParam{QStringLiteral("Password"), ftString, 15, ptInput,
                       QLatin1String(c.Password)},
            TProcParam{QStringLiteral("ErrorMessage"), ftString, 300, ptInputOutput, QVariant()}};
        Emp->ExecuteProcedure(QStringLiteral("qvsp_CheckPasswordStrength"), p);
        // The return value is true exactly when no message is expected.
        EXPECT_EQ(p[0].Value, QVariant(c.Message.isEmpty())) << c.Password;
        EXPECT_EQ(p[3].Value.toString(), c.Message) << c.Password;
    }
}

TEST_F(ProceduresTest, CallsThatDoNotFitTheProcedureAreRefused) {
    struct TCase {
        QString Procedure;
        QList<TProcParam> Params;
        const char* Message;
    };
    QList<TProcParam> bogus = LoginParams(QStringLiteral("a"), QStringLiteral("b"));
    // An extra parameter the procedure does not declare.
    bogus.append(TProcParam{QStringLiteral("Bogus"), ftString, 0, ptInput, 1});
    QList<TProcParam> missing = LoginParams(QStringLiteral("a"), QStringLiteral("b"));
    // Index 2 is @Password, so the message names it as missing.
    missing.removeAt(2);
    const QList<TCase> cases = {
        {QStringLiteral("qvsp_Login"), bogus,
         "@Bogus is not a parameter for procedure qvsp_Login."},
        {QStringLiteral("qvsp_Login"), missing,
         "Procedure or function 'qvsp_Login' expects parameter '@Password', which was not "
         "supplied."},
        {QStringLiteral("qvsp_Nothing"), {}, "Could not find stored procedure 'qvsp_Nothing'"},
    };
    for (TCase c : cases) {
        try {
            Emp->ExecuteProcedure(c.Procedure, c.Params);
            // A call that does not throw is recorded as a failure that names the expected message.
            ADD_FAILURE() << c.Message;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), QLatin1String(c.Message));
        }
    }
    // The procedures belong to the user database.
    auto ev = Server.Connect(QStringLiteral("EVIDENCE"));
    QList<TProcParam> params = LoginParams(QStringLiteral("custodian"), TTestServer::Password);
    // On an EVIDENCE connection the bare name is not found; with the EmpMast.dbo prefix the call
    // runs and the login succeeds.
    EXPECT_THROW(ev->ExecuteProcedure(QStringLiteral("qvsp_Login"), params), EDatabaseError);
    ev->ExecuteProcedure(QStringLiteral("EmpMast.dbo.qvsp_Login"), params);
    EXPECT_EQ(params[0].Value.toInt(), 1);
}

} // namespace
