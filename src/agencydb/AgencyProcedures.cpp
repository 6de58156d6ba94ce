/*
 * Implements the user-database side of an embedded agency server: four stored procedures (login,
 * logout, login history, password strength) and two SQL functions (check and encrypt a password),
 * all registered by AddAgencyProcedures. Each procedure handler takes the caller's parameter list,
 * checks it against a declared signature through TProcArgs, and reads its inputs. It then does its
 * writes as one savepoint through InUserDatabase and writes outputs and a return code back into
 * the same list. Login, CountFailure and the check-password function share the LoginFailures
 * table, where failed attempts are counted and lock times stored. Passwords are hashed and
 * verified in an upper-cased UTF-8 form that is wiped after use, under the policy read by
 * TPasswordPolicy::Of.
 */
#include "agencydb/AgencyProcedures.h"

#include "agencydb/AgencyServer.h"
#include "platform/data/SqliteDatabase.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/PasswordHash.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/UniqueKey.h"

#include <cmath>
#include <initializer_list>
#include <sodium.h>
#include <sqlite3.h>

namespace AgencyMessages {
const QString InvalidLogin = QStringLiteral("Invalid user name or password.");
// %1 is a number of minutes: the time left on the lock from MinutesUntil, or the policy's lock-out
// length when a failure has just locked the account.
const QString AccountLocked =
    QStringLiteral("This account is locked after too many failed login attempts. Try again in "
                   "%1 minute(s).");
// %1 is the effective minimum computed in PasswordStrengthError, clamped to the range 1 to
// PasswordWidth.
const QString TooShort = QStringLiteral("The password must be at least %1 characters long.");
const QString TooLong = QStringLiteral("The password must be at most %1 characters long.");
const QString LettersAndDigits =
    QStringLiteral("The password must contain both letters and digits.");
const QString ContainsUserName = QStringLiteral("The password must not contain the user name.");
} // namespace AgencyMessages

namespace {

// Text, Bool and Time build typed values for the ?1, ?2 ... placeholders that ExecuteNative binds
// in order.
TBoundValue Text(const QString& AValue) {
    return TBoundValue{ftString, 0, AValue};
}

TBoundValue Bool(bool AValue) {
    return TBoundValue{ftBoolean, 0, AValue};
}

TBoundValue Time(const QDateTime& AValue) {
    return TBoundValue{ftDateTime, 0, AValue};
}

// Parameters of one call as the procedure declares them: named inputs are required, in/out
// parameters are optional, text is cut to the declared width as SQL Server does.
class TProcArgs {
public:
    // In parameters must be supplied by the caller; InOut ones may be left out, and their outputs
    // are then dropped. A Width of 0 means the text is never cut.
    enum TDirection { In, InOut };
    struct TDecl {
        const char* Name;
        TDirection Direction;
        int Width;
    };

    // Throws EDatabaseError, worded like the server's own message, when the caller passes a
    // parameter that is not declared or leaves out a declared In parameter. FParams is held by
    // reference: the caller's list must outlive this object, and Out and Return write straight
    // into it.
    TProcArgs(const char* AProcedure, QList<TProcParam>& AParams,
              std::initializer_list<TDecl> ADecls)
        : FProcedure(QLatin1String(AProcedure)), FParams(AParams), FDecls(ADecls) {
        for (const TProcParam& p : FParams) {
            // The return slot carries the procedure's result code, not an argument, so it is
            // exempt from the declaration check.
            if (p.Direction == ptResult || IsReturn(p.Name)) {
                continue;
            }
            if (!Decl(p.Name)) {
                throw EDatabaseError(QStringLiteral("@%1 is not a parameter for procedure %2.")
                                         .arg(p.Name, FProcedure));
            }
        }
        for (const TDecl& d : FDecls) {
            if (d.Direction == In && !Find(QLatin1String(d.Name))) {
                throw EDatabaseError(QStringLiteral("Procedure or function '%1' expects parameter "
                                                    "'@%2', which was not supplied.")
                                         .arg(FProcedure, QLatin1String(d.Name)));
            }
        }
    }

    // A parameter that is absent gives a null QVariant, so an omitted optional input reads as
    // empty text or false.
    QVariant Value(const char* AName) const {
        const TProcParam* p = Find(QLatin1String(AName));
        return p ? p->Value : QVariant();
    }
    // With ACut, the text is cut by LeftWhole to the declared width, as the server does for a
    // declared width. For example, a 200-character ModuleName is read at width 128. A width of 0
    // leaves the text whole.
    QString Text(const char* AName, bool ACut = true) const {
        const QString text = Value(AName).toString();
        const TDecl* d = Decl(QLatin1String(AName));
        return ACut && d && d->Width > 0 ? LeftWhole(text, d->Width) : text;
    }
    // Null is false. Text counts as true when it parses as a nonzero integer or equals "true" in
    // any case, so "1" and "TRUE" are true but "yes" is false. Other types are true when their
    // integer value is nonzero.
    bool Bool(const char* AName) const {
        const QVariant v = Value(AName);
        return !v.isNull() &&
               (v.typeId() == QMetaType::QString
                    ? v.toString().toLongLong() != 0 ||
                          v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
                    : v.toLongLong() != 0);
    }

    // Only a parameter that was passed and is not input-only receives the value, converted by
    // Typed to its data type; an output the caller did not ask for is skipped.
    void Out(const char* AName, const QVariant& AValue) {
        if (TProcParam* p = Find(QLatin1String(AName))) {
            if (p->Direction != ptInput) {
                p->Value = Typed(*p, AValue);
            }
        }
    }
    // Every slot that is a result parameter or named RETURN_VALUE gets the code, converted to that
    // slot's type.
    void Return(int AValue) {
        for (TProcParam& p : FParams) {
            if (p.Direction == ptResult || IsReturn(p.Name)) {
                p.Value = Typed(p, AValue);
            }
        }
    }

private:
    static bool IsReturn(const QString& AName) {
        return AName.compare(QLatin1String("RETURN_VALUE"), Qt::CaseInsensitive) == 0;
    }
    // Names compare without a leading '@', so "@UserName" in the caller's list matches the
    // declaration "UserName".
    static QString Bare(const QString& AName) {
        return AName.startsWith(QLatin1Char('@')) ? AName.mid(1) : AName;
    }
    // Converts a value to the parameter's data type, mapping a bool to 1 or 0 for integers and to
    // "1" or "0" for text. For example, Out("PasswordExpired", true) into an ftString parameter
    // stores "1".
    static QVariant Typed(const TProcParam& AParam, const QVariant& AValue) {
        switch (AParam.DataType) {
        case ftBoolean:
            return AValue.toLongLong() != 0 ||
                   (AValue.typeId() == QMetaType::Bool && AValue.toBool());
        case ftInteger:
            return AValue.typeId() == QMetaType::Bool ? int(AValue.toBool()) : AValue.toInt();
        case ftLargeint:
            return AValue.typeId() == QMetaType::Bool ? qlonglong(AValue.toBool())
                                                      : AValue.toLongLong();
        case ftString:
            return AValue.typeId() == QMetaType::Bool ? QString::number(int(AValue.toBool()))
                                                      : AValue.toString();
        default:
            return AValue;
        }
    }
    // Matches without letter case and skips result parameters, so an argument can never be
    // confused with the return slot. FParams is a reference, so a mutable pointer can come out of
    // this const method.
    TProcParam* Find(const QString& AName) const {
        for (TProcParam& p : FParams) {
            if (Bare(p.Name).compare(AName, Qt::CaseInsensitive) == 0 && p.Direction != ptResult) {
                return &p;
            }
        }
        return nullptr;
    }
    // Matches the bare name, without case, against the declared names; null means the name is not
    // declared.
    const TDecl* Decl(const QString& AName) const {
        for (const TDecl& d : FDecls) {
            if (Bare(AName).compare(QLatin1String(d.Name), Qt::CaseInsensitive) == 0) {
                return &d;
            }
        }
        return nullptr;
    }

    QString FProcedure;
    QList<TProcParam>& FParams;
    std::vector<TDecl> FDecls;
};

// The procedures' writes form one change of the user database, inside the caller's
// transaction when there is one.
void InUserDatabase(TEmbeddedDriver& ADriver, const std::function<void()>& AWork) {
    // The write check runs before the savepoint is opened, so when it throws there is nothing to
    // roll back.
    ADriver.CheckSingleDatabaseWrite(ADriver.SchemaOf(AgencyDatabases::EmpMast));
    // A savepoint nests inside a transaction the caller already has open; with none open, SQLite
    // starts one, and the RELEASE below then commits it.
    ADriver.ExecuteNative(QStringLiteral("SAVEPOINT agency_procedure"));
    try {
        AWork();
    } catch (...) {
        // On any failure, the work is undone to the savepoint and the savepoint is then released
        // so it does not stay on the stack. Errors from these two statements are ignored, and the
        // original exception is rethrown.
        try {
            ADriver.ExecuteNative(QStringLiteral("ROLLBACK TO agency_procedure"));
            ADriver.ExecuteNative(QStringLiteral("RELEASE agency_procedure"));
        } catch (const Exception&) {
            // the transaction has already ended
        }
        throw;
    }
    ADriver.ExecuteNative(QStringLiteral("RELEASE agency_procedure"));
}

// The main schema stays bare and an attached schema is quoted; for example, "main" with "Users"
// gives main.Users.
QString UserTable(TEmbeddedDriver& ADriver, const char* ATable) {
    const QString schema = ADriver.SchemaOf(AgencyDatabases::EmpMast);
    return (schema == QLatin1String("main") ? schema : SqliteQuoted(schema)) + QLatin1Char('.') +
           QLatin1String(ATable);
}

// Adds one LoginHistory row per attempt. AOutcome is a short label such as "Refused" or
// "Accepted", and ASessionKey is empty when no session was opened.
void WriteHistory(TEmbeddedDriver& ADriver, const QString& AUserName, bool ASuccess, bool APrimary,
                  const QString& AModule, const QString& AVersion, const QString& ASessionKey,
                  const QString& AOutcome) {
    ADriver.ExecuteNative(
        QStringLiteral("INSERT INTO %1 (UniqueKey, UserName, Success, PrimaryLogin, ModuleName, "
                       "ModuleVersion, LoginSessionKey, AttemptTime, Outcome) VALUES (?1, ?2, ?3, "
                       "?4, ?5, ?6, ?7, ?8, ?9)")
            .arg(UserTable(ADriver, "LoginHistory")),
        {Text(CreateUniqueKey()), Text(AUserName), Bool(ASuccess), Bool(APrimary), Text(AModule),
         Text(AVersion), Text(ASessionKey), Time(QDateTime::currentDateTime()), Text(AOutcome)});
}

// Opens a LoginSessions row and returns its fresh unique key, which becomes the caller's
// LoginSessionKey output and is later the key Logout closes.
QString OpenSession(TEmbeddedDriver& ADriver, const QString& AUserName, bool APrimary,
                    const QString& AModule, const QString& AVersion) {
    const QString key = CreateUniqueKey();
    ADriver.ExecuteNative(
        QStringLiteral("INSERT INTO %1 (UniqueKey, UserName, PrimaryLogin, ModuleName, "
                       "ModuleVersion, LoginTime) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
            .arg(UserTable(ADriver, "LoginSessions")),
        {Text(key), Text(AUserName), Bool(APrimary), Text(AModule), Text(AVersion),
         Time(QDateTime::currentDateTime())});
    return key;
}

// When the account of a login name is locked, the time it opens again; null otherwise.
QDateTime LockedUntil(TEmbeddedDriver& ADriver, const QString& AUserName, const QDateTime& ANow) {
    const TExecResult r =
        ADriver.ExecuteNative(QStringLiteral("SELECT LockedUntil FROM %1 WHERE UserName = ?1")
                                  .arg(UserTable(ADriver, "LoginFailures")),
                              {Text(AUserName)});
    // A name with no failure row has never been locked.
    if (r.ResultSet.Rows.empty()) {
        return QDateTime();
    }
    const QDateTime until = r.ResultSet.Rows.front()[0].toDateTime();
    // A lock time in the past counts as unlocked, but the row is left in place; Login clears it on
    // the next success.
    return until.isValid() && until > ANow ? until : QDateTime();
}

// One more failed attempt at the name's password; the failure that reaches MaxFailedLogins locks
// the account for the policy's minutes and starts the count again. True when it locked.
bool CountFailure(TEmbeddedDriver& ADriver, const QString& AUserName, const QDateTime& ANow) {
    // Counts one more failed attempt for a name and locks the account when the count reaches
    // MaxFailedLogins; returns true only on the attempt that locks.
    const QString failures = UserTable(ADriver, "LoginFailures");
    // Creates the name's row at zero on its first failure, so the update and the read below always
    // find a row to work on.
    ADriver.ExecuteNative(
        QStringLiteral("INSERT OR IGNORE INTO %1 (UserName, FailedAttempts) VALUES (?1, 0)")
            .arg(failures),
        {Text(AUserName)});
    ADriver.ExecuteNative(
        QStringLiteral("UPDATE %1 SET FailedAttempts = FailedAttempts + 1 WHERE UserName = ?1")
            .arg(failures),
        {Text(AUserName)});
    const int count =
        ADriver
            .ExecuteNative(
                QStringLiteral("SELECT FailedAttempts FROM %1 WHERE UserName = ?1").arg(failures),
                {Text(AUserName)})
            .ResultSet.Rows.front()[0]
            .toInt();
    // Below the limit, only the count grows. The failure that brings it to MaxFailedLogins resets
    // the count to 0 and sets LockedUntil to now plus LockoutMinutes, so counting starts again
    // after the lock ends.
    if (count < MaxFailedLogins) {
        return false;
    }
    const TPasswordPolicy policy = TPasswordPolicy::Of(ADriver.Settings());
    ADriver.ExecuteNative(
        QStringLiteral("UPDATE %1 SET FailedAttempts = 0, LockedUntil = ?2 WHERE UserName = ?1")
            .arg(failures),
        {Text(AUserName), Time(ANow.addSecs(qint64(policy.LockoutMinutes) * 60))});
    return true;
}

// Rounds the time left up to whole minutes, never below 1. For example, 61 seconds left gives
// ceil(1.02) = 2, 10 seconds gives 1, and a time already past still gives 1.
int MinutesUntil(const QDateTime& AUntil, const QDateTime& ANow) {
    return qMax(1, int(std::ceil(double(ANow.secsTo(AUntil)) / 60.0)));
}

void Login(TSqliteDriver& ADriver, QList<TProcParam>& AParams) {
    // The handler is called with the embedded driver, whose Settings, DummyHash and schema lookup
    // it needs.
    auto& driver = static_cast<TEmbeddedDriver&>(ADriver);
    TProcArgs args("qvsp_Login", AParams,
                   {{"UserName", TProcArgs::In, UserNameWidth},
                    {"Password", TProcArgs::In, PasswordWidth},
                    {"PasswordExpired", TProcArgs::InOut, 0},
                    {"ErrorMessage", TProcArgs::InOut, 300},
                    {"PrimaryLogin", TProcArgs::In, 0},
                    {"ModuleName", TProcArgs::In, 128},
                    {"ModuleVersion", TProcArgs::In, 128},
                    {"LoginSessionKey", TProcArgs::InOut, 22}});
    const QString name = args.Text("UserName");
    const QString password = args.Text("Password");
    const bool primary = args.Bool("PrimaryLogin");
    const QString module = args.Text("ModuleName");
    const QString version = args.Text("ModuleVersion");
    const TServerSettings& settings = driver.Settings();
    const TPasswordPolicy policy = TPasswordPolicy::Of(settings);
    const QDateTime now = QDateTime::currentDateTime();

    QString message;
    QString key;
    bool accepted = false;
    bool expired = false;
    // A locked account is refused before any password check: the password is not verified, no
    // further failure is counted, and only a "Locked" history row is written.
    const QDateTime locked = LockedUntil(driver, name, now);
    if (locked.isValid()) {
        message = AgencyMessages::AccountLocked.arg(MinutesUntil(locked, now));
        InUserDatabase(driver, [&] {
            WriteHistory(driver, name, false, primary, module, version, QString(),
                         QStringLiteral("Locked"));
        });
    } else {
        // Later steps use the name as stored in the Users row, so the session, the history row and
        // a rehash carry the stored spelling rather than the typed one.
        const TExecResult user = driver.ExecuteNative(
            QStringLiteral("SELECT UserName, EncryptedPassword, PwdLastChanged, PwdChangeNow FROM "
                           "%1 WHERE UserName = ?1")
                .arg(UserTable(driver, "Users")),
            {Text(name)});
        QString stored;
        QDateTime lastChanged;
        bool changeNow = false;
        QString storedName = name;
        if (!user.ResultSet.Rows.empty()) {
            const QList<QVariant>& row = user.ResultSet.Rows.front();
            storedName = row[0].toString();
            stored = row[1].toString();
            lastChanged = row[2].toDateTime();
            changeNow = row[3].toBool();
        }
        // When the name is empty or has no stored hash, a dummy hash is still verified and the
        // answer discarded. An unknown user therefore costs the same hashing work as a known one,
        // and the attempt stays refused.
        if (!stored.isEmpty() && !name.isEmpty()) {
            accepted = VerifyPassword(stored, password);
        } else {
            VerifyPassword(driver.DummyHash(), password);
        }
        // The failure count, history, rehash and session are written as one change: either all of
        // them are kept or none is.
        InUserDatabase(driver, [&] {
            const QString failures = UserTable(driver, "LoginFailures");
            if (!accepted) {
                // Failures are counted by the name as typed, unknown names included, so repeated
                // guesses at a name that does not exist can lock it too.
                const bool locks = CountFailure(driver, name, now);
                message = locks ? AgencyMessages::AccountLocked.arg(qMax(1, policy.LockoutMinutes))
                                : AgencyMessages::InvalidLogin;
                WriteHistory(driver, name, false, primary, module, version, QString(),
                             locks ? QStringLiteral("Refused, locked") : QStringLiteral("Refused"));
                return;
            }
            // A successful login deletes the name's failure row, so earlier failed attempts no
            // longer count toward a lock.
            driver.ExecuteNative(QStringLiteral("DELETE FROM %1 WHERE UserName = ?1").arg(failures),
                                 {Text(name)});
            // The password counts as expired when PwdChangeNow is set or, with aging on, when its
            // age exceeds the limit. For example, with MaxPasswordAgeDays 90, a password changed
            // on day D expires once D plus 90 days is before now. With aging on, a missing change
            // date also counts as expired; a limit of 0 turns aging off.
            expired =
                changeNow ||
                (policy.MaxPasswordAgeDays > 0 &&
                 (!lastChanged.isValid() || lastChanged.addDays(policy.MaxPasswordAgeDays) < now));
            TServerSettings stronger;
            // When StrongerHashCost says the stored hash falls below the current settings (and
            // fills stronger), the password just verified is hashed again and stored, so old
            // hashes are upgraded at login.
            if (StrongerHashCost(stored, settings, stronger)) {
                driver.ExecuteNative(
                    QStringLiteral("UPDATE %1 SET EncryptedPassword = ?1 WHERE UserName = ?2")
                        .arg(UserTable(driver, "Users")),
                    {Text(HashPassword(password, stronger)), Text(storedName)});
            }
            key = OpenSession(driver, storedName, primary, module, version);
            WriteHistory(driver, storedName, true, primary, module, version, key,
                         expired ? QStringLiteral("Accepted, password expired")
                                 : QStringLiteral("Accepted"));
        });
    }
    // The outputs are written on every path: a refused login returns 0 with expired false, an
    // empty key and the reason in ErrorMessage.
    args.Out("PasswordExpired", expired);
    args.Out("ErrorMessage", message);
    args.Out("LoginSessionKey", key);
    args.Return(accepted ? 1 : 0);
}

// Ends a session by setting its LogoutTime. Returns 1 only when an open session with that key was
// closed, so an unknown key or a second logout gives 0.
void Logout(TSqliteDriver& ADriver, QList<TProcParam>& AParams) {
    auto& driver = static_cast<TEmbeddedDriver&>(ADriver);
    TProcArgs args("qvsp_Logout", AParams, {{"LoginSessionKey", TProcArgs::In, 22}});
    qint64 ended = 0;
    InUserDatabase(driver, [&] {
        ended = driver
                    .ExecuteNative(
                        QStringLiteral("UPDATE %1 SET LogoutTime = ?1 WHERE UniqueKey "
                                       "= ?2 AND LogoutTime IS NULL")
                            .arg(UserTable(driver, "LoginSessions")),
                        {Time(QDateTime::currentDateTime()), Text(args.Text("LoginSessionKey"))})
                    .RowsAffected;
    });
    args.Return(ended > 0 ? 1 : 0);
}

void WriteLoginHistory(TSqliteDriver& ADriver, QList<TProcParam>& AParams) {
    auto& driver = static_cast<TEmbeddedDriver&>(ADriver);
    // Records a login made without a password check: no password is declared, and no failure is
    // counted here.
    TProcArgs args("qvsp_WriteLoginHistory", AParams,
                   {{"UserName", TProcArgs::In, UserNameWidth},
                    {"Success", TProcArgs::In, 0},
                    {"PrimaryLogin", TProcArgs::In, 0},
                    {"ModuleName", TProcArgs::In, 128},
                    {"ModuleVersion", TProcArgs::In, 128},
                    {"LoginSessionKey", TProcArgs::InOut, 22}});
    const QString name = args.Text("UserName");
    const bool success = args.Bool("Success");
    const bool primary = args.Bool("PrimaryLogin");
    const QString module = args.Text("ModuleName");
    const QString version = args.Text("ModuleVersion");
    const TExecResult user =
        driver.ExecuteNative(QStringLiteral("SELECT UserName FROM %1 WHERE UserName = ?1")
                                 .arg(UserTable(driver, "Users")),
                             {Text(name)});
    QString key;
    InUserDatabase(driver, [&] {
        // A session is opened only for a user the server knows.
        if (success && !user.ResultSet.Rows.empty()) {
            const QString stored = user.ResultSet.Rows.front()[0].toString();
            key = OpenSession(driver, stored, primary, module, version);
            WriteHistory(driver, stored, true, primary, module, version, key,
                         QStringLiteral("Recorded"));
        } else {
            // Every other case writes a history row with no session, and the outcome label tells
            // an unknown user apart from a known one.
            WriteHistory(driver, name, success, primary, module, version, QString(),
                         user.ResultSet.Rows.empty() ? QStringLiteral("Recorded, unknown user")
                                                     : QStringLiteral("Recorded"));
        }
    });
    args.Out("LoginSessionKey", key);
    args.Return(key.isEmpty() ? 0 : 1);
}

void CheckPasswordStrength(TSqliteDriver& ADriver, QList<TProcParam>& AParams) {
    auto& driver = static_cast<TEmbeddedDriver&>(ADriver);
    TProcArgs args("qvsp_CheckPasswordStrength", AParams,
                   {{"UserName", TProcArgs::In, UserNameWidth},
                    {"Password", TProcArgs::In, PasswordWidth},
                    {"ErrorMessage", TProcArgs::InOut, 300}});
    // The length is judged on the password as sent: one cut to the declared width would pass
    // here and then never match at login.
    const QString error = PasswordStrengthError(args.Text("UserName"), args.Text("Password", false),
                                                TPasswordPolicy::Of(driver.Settings()));
    args.Out("ErrorMessage", error);
    // Returns 1 with an empty ErrorMessage when the password passes; otherwise 0 with the first
    // rule it breaks.
    args.Return(error.isEmpty() ? 1 : 0);
}

// Passwords compare without letter case, as text does under the agency server's collation;
// the login and change-password dialogs send them upper-cased.
QByteArray ComparedForm(const QString& APassword) {
    // Upper-casing first makes "abc1" and "ABC1" give the same bytes for hashing and verifying.
    QString upper = APassword.toUpper();
    QByteArray bytes = upper.toUtf8();
    // The upper-cased copy is overwritten before it is freed; the caller wipes the returned bytes
    // with sodium_memzero.
    upper.fill(QChar(u'\0'));
    return bytes;
}

// Decodes an SQL function argument as UTF-8 using its byte length, so the text is not cut at an
// embedded zero byte.
QString ArgText(sqlite3_value* AValue) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(AValue)),
                             sqlite3_value_bytes(AValue));
}

// Reads one text column of one row on the connection a function runs on.
QVariant QueryText(sqlite3* ADb, const QString& ASql, const QString& AValue) {
    // Runs on the database handle the SQL function was called on, not through the driver. It reads
    // only the first row, and no row or a NULL column gives a null QVariant.
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(ADb, ASql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        // The error text is taken before finalize, since the connection's message can change
        // afterwards.
        const QString error = QString::fromUtf8(sqlite3_errmsg(ADb));
        sqlite3_finalize(stmt);
        throw EDatabaseError(error);
    }
    const QByteArray value = AValue.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since value is freed when this function
    // returns.
    sqlite3_bind_text(stmt, 1, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    QVariant result;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
        result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                   sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return result;
}

// fnqv_CheckPassword(name, password) returns 1 or 0. A NULL argument gives 0 without counting a
// failure. Both arguments are cut to the same widths that the login procedure uses.
void CheckPasswordFunction(sqlite3_context* AContext, int, sqlite3_value** AArgs) {
    auto* driver = static_cast<TEmbeddedDriver*>(sqlite3_user_data(AContext));
    if (sqlite3_value_type(AArgs[0]) == SQLITE_NULL ||
        sqlite3_value_type(AArgs[1]) == SQLITE_NULL) {
        sqlite3_result_int(AContext, 0);
        return;
    }
    const QString name = LeftWhole(ArgText(AArgs[0]), UserNameWidth);
    const QString password = LeftWhole(ArgText(AArgs[1]), PasswordWidth);
    try {
        sqlite3* db = sqlite3_context_db_handle(AContext);
        const QVariant until =
            QueryText(db,
                      QStringLiteral("SELECT LockedUntil FROM %1 WHERE UserName = ?1")
                          .arg(UserTable(*driver, "LoginFailures")),
                      name);
        // Read straight from SQLite, the lock time is ISO text and must be parsed before it is
        // compared.
        const QDateTime lockedUntil = DateTimeFromIsoText(until.toString());
        if (lockedUntil.isValid() && lockedUntil > QDateTime::currentDateTime()) {
            // As in Login, a locked account gives 0 without verifying the password and without
            // counting another failure.
            sqlite3_result_int(AContext, 0); // a locked account does not answer for its password
            return;
        }
        const QVariant stored =
            QueryText(db,
                      QStringLiteral("SELECT EncryptedPassword FROM %1 WHERE UserName = ?1")
                          .arg(UserTable(*driver, "Users")),
                      name);
        bool valid = false;
        if (stored.toString().isEmpty()) {
            VerifyPassword(driver->DummyHash(), password);
        } else {
            valid = VerifyPassword(stored.toString(), password);
        }
        // A wrong password asked of the function counts as a failed login: it must not be a way
        // of guessing without the lock-out.
        if (!valid) {
            // Unlike Login, a correct answer here does not clear the failure count.
            InUserDatabase(*driver,
                           [&] { CountFailure(*driver, name, QDateTime::currentDateTime()); });
        }
        sqlite3_result_int(AContext, valid ? 1 : 0);
    } catch (const Exception& e) {
        const QByteArray message = e.Message().toUtf8();
        sqlite3_result_error(AContext, message.constData(), int(message.size()));
    }
}

// fnqv_EncryptPassword(password) returns the hash as text under the current settings. A NULL input
// returns NULL, and the input is cut to PasswordWidth first.
void EncryptPasswordFunction(sqlite3_context* AContext, int, sqlite3_value** AArgs) {
    auto* driver = static_cast<TEmbeddedDriver*>(sqlite3_user_data(AContext));
    if (sqlite3_value_type(AArgs[0]) == SQLITE_NULL) {
        sqlite3_result_null(AContext);
        return;
    }
    try {
        const QByteArray hash =
            HashPassword(LeftWhole(ArgText(AArgs[0]), PasswordWidth), driver->Settings())
                .toLatin1();
        sqlite3_result_text(AContext, hash.constData(), int(hash.size()), SQLITE_TRANSIENT);
    } catch (const Exception& e) {
        const QByteArray message = e.Message().toUtf8();
        sqlite3_result_error(AContext, message.constData(), int(message.size()));
    }
}

} // namespace

// Each value is read by name with the struct's default as the fallback, then truncated to int.
TPasswordPolicy TPasswordPolicy::Of(const TServerSettings& ASettings) {
    TPasswordPolicy policy;
    policy.MaxPasswordAgeDays =
        int(ASettings.Number(QStringLiteral("MaxPasswordAgeDays"), policy.MaxPasswordAgeDays));
    policy.MinPasswordLength =
        int(ASettings.Number(QStringLiteral("MinPasswordLength"), policy.MinPasswordLength));
    policy.LockoutMinutes =
        int(ASettings.Number(QStringLiteral("LockoutMinutes"), policy.LockoutMinutes));
    return policy;
}

// The compared-form bytes are wiped whether HashSecret returns or throws.
QString HashPassword(const QString& APassword, const TServerSettings& ASettings) {
    QByteArray password = ComparedForm(APassword);
    try {
        const QString hash = HashSecret(password, ASettings);
        sodium_memzero(password.data(), size_t(password.size()));
        return hash;
    } catch (...) {
        sodium_memzero(password.data(), size_t(password.size()));
        throw;
    }
}

bool VerifyPassword(const QString& AStored, const QString& APassword) {
    QByteArray password = ComparedForm(APassword);
    const bool ok = VerifySecret(AStored, password);
    sodium_memzero(password.data(), size_t(password.size()));
    return ok;
}

QString PasswordStrengthError(const QString& AUserName, const QString& APassword,
                              const TPasswordPolicy& APolicy) {
    // The minimum is clamped to the range 1 to PasswordWidth: a setting of 0 requires 1 character,
    // and a setting above the width requires exactly PasswordWidth. For example, with a minimum of
    // 8, "abc123" fails with TooShort at 8.
    const int least = qMin(qMax(APolicy.MinPasswordLength, 1), PasswordWidth);
    if (APassword.size() < least) {
        return AgencyMessages::TooShort.arg(least);
    }
    if (APassword.size() > PasswordWidth) {
        return AgencyMessages::TooLong.arg(PasswordWidth);
    }
    bool letter = false;
    bool digit = false;
    // QChar's tests accept letters and digits from any script, not only ASCII.
    for (QChar c : APassword) {
        letter = letter || c.isLetter();
        digit = digit || c.isDigit();
    }
    if (!letter || !digit) {
        return AgencyMessages::LettersAndDigits;
    }
    // The user name is trimmed and compared without case, so "Smith1" is refused for the user
    // "smith"; an empty name skips this rule.
    const QString user = AUserName.trimmed();
    if (!user.isEmpty() && APassword.contains(user, Qt::CaseInsensitive)) {
        return AgencyMessages::ContainsUserName;
    }
    return QString();
}

// Registers the four procedures and the two functions, with 2 and 1 arguments, under the user
// database. It also seeds the three policy settings with TPasswordPolicy's defaults, the same
// values Of falls back to.
void AddAgencyProcedures(TEmbeddedServerModel& AModel) {
    const QString& database = AgencyDatabases::EmpMast;
    AModel.Procedures.append({database, QStringLiteral("qvsp_Login"), &Login});
    AModel.Procedures.append({database, QStringLiteral("qvsp_Logout"), &Logout});
    AModel.Procedures.append(
        {database, QStringLiteral("qvsp_WriteLoginHistory"), &WriteLoginHistory});
    AModel.Procedures.append(
        {database, QStringLiteral("qvsp_CheckPasswordStrength"), &CheckPasswordStrength});
    AModel.Functions.append(
        {database, QStringLiteral("fnqv_CheckPassword"), 2, &CheckPasswordFunction});
    AModel.Functions.append(
        {database, QStringLiteral("fnqv_EncryptPassword"), 1, &EncryptPasswordFunction});
    const TPasswordPolicy defaults;
    AModel.InitialSettings.append(
        {QStringLiteral("MaxPasswordAgeDays"), QString::number(defaults.MaxPasswordAgeDays)});
    AModel.InitialSettings.append(
        {QStringLiteral("MinPasswordLength"), QString::number(defaults.MinPasswordLength)});
    AModel.InitialSettings.append(
        {QStringLiteral("LockoutMinutes"), QString::number(defaults.LockoutMinutes)});
}
