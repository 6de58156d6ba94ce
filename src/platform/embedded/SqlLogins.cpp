/*
 * Stores the server's SQL logins in the base database, one row of name and password hash per
 * login. Each public function opens its own driver through OpenBase, so no call order or setup is
 * needed. OpenBase also creates the SqlLogins table when it is missing. SetSqlLogin checks and
 * hashes the password and then replaces the row. CheckSqlLogin and SqlLoginNames only read the
 * table.
 */
#include "platform/embedded/SqlLogins.h"

#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/PasswordHash.h"
#include "platform/runtime/Exception.h"

namespace {

// A connection to the base database; a server made before SQL logins existed gets the table.
std::unique_ptr<TEmbeddedDriver> OpenBase(const QString& AFolder) {
    auto driver = std::make_unique<TEmbeddedDriver>();
    driver->Open(TConnectionParams::Parse(
        TEmbeddedServer::ConnectionString(AFolder, TEmbeddedServer::BaseDatabase())));
    driver->ExecuteNative(SqlLoginsTableSql());
    return driver;
}

} // namespace

QString SqlLoginsTableSql() {
    return QStringLiteral("CREATE TABLE IF NOT EXISTS main.SqlLogins (LoginName TEXT NOT NULL "
                          "PRIMARY KEY COLLATE NOCASE, PasswordHash TEXT NOT NULL)");
}

void SetSqlLogin(const QString& AFolder, const QString& AName, const QByteArray& APassword) {
    const QString name = AName.trimmed();
    // The length is checked after trimming, so "  sa  " is stored as "sa" and a name of only
    // blanks is refused.
    if (name.isEmpty() || name.size() > 128) {
        throw EDatabaseError(QStringLiteral("A login name has 1 to 128 characters"));
    }
    if (APassword.isEmpty()) {
        throw EDatabaseError(QStringLiteral("A login needs a password"));
    }
    auto driver = OpenBase(AFolder);
    const QString hash = HashSecret(APassword, driver->Settings());
    // LoginName compares under NOCASE, so setting "Admin" removes an existing "admin" row before
    // the insert and keeps one row per name regardless of case.
    driver->ExecuteNative(QStringLiteral("DELETE FROM main.SqlLogins WHERE LoginName = ?1"),
                          {TBoundValue{ftString, 0, name}});
    driver->ExecuteNative(
        QStringLiteral("INSERT INTO main.SqlLogins (LoginName, PasswordHash) VALUES (?1, ?2)"),
        {TBoundValue{ftString, 0, name}, TBoundValue{ftString, 0, hash}});
}

bool CheckSqlLogin(const QString& AFolder, const QString& AName, const QByteArray& APassword) {
    auto driver = OpenBase(AFolder);
    // The name is trimmed as SetSqlLogin trims it, so " sa" finds the row stored for "sa".
    const TExecResult found = driver->ExecuteNative(
        QStringLiteral("SELECT PasswordHash FROM main.SqlLogins WHERE LoginName = ?1"),
        {TBoundValue{ftString, 0, AName.trimmed()}});
    if (found.ResultSet.Rows.empty()) {
        // The dummy hash is verified and its result thrown away, so the hashing work is spent
        // whether or not the name exists.
        VerifySecret(DummySecretHash(driver->Settings()), APassword);
        return false;
    }
    return VerifySecret(found.ResultSet.Rows.front().value(0).toString(), APassword);
}

QStringList SqlLoginNames(const QString& AFolder) {
    auto driver = OpenBase(AFolder);
    const TExecResult r = driver->ExecuteNative(
        QStringLiteral("SELECT LoginName FROM main.SqlLogins ORDER BY LoginName COLLATE NOCASE"));
    QStringList names;
    for (const QList<QVariant>& row : r.ResultSet.Rows) {
        names.append(row.value(0).toString());
    }
    return names;
}
