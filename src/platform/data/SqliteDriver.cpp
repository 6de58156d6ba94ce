/*
 * Drives one SQLite database file through TSqliteDatabase, taking the file name and database name
 * from connection parameters. Open checks that the file exists, opens it without creating it and
 * runs the AfterOpen hook, closing again if anything fails. Close rolls back an open transaction
 * and runs BeforeClose before the connection goes. Transactions are plain BEGIN, COMMIT and
 * ROLLBACK, with the active state read from SQLite's autocommit flag. Stored procedures are
 * callbacks registered under a lower-cased name.
 */
#include "platform/data/SqliteDriver.h"

#include "platform/runtime/Exception.h"

#include <QFileInfo>

#include <sqlite3.h>

const QString TSqliteDriver::ProviderName = QStringLiteral("Varrowby.SQLite");

TSqliteDriver::TSqliteDriver() = default;

TSqliteDriver::~TSqliteDriver() {
    Close();
}

QString TSqliteDriver::DatabaseFile(const TConnectionParams& AParams) const {
    return AParams.Value(QStringLiteral("Data Source"));
}

QString TSqliteDriver::DatabaseNameFor(const TConnectionParams& AParams) const {
    const QString catalog = AParams.Value(QStringLiteral("Initial Catalog"));
    // Example: with no Initial Catalog and Data Source "data/shop.db", the name is "shop";
    // completeBaseName drops only the last suffix.
    return catalog.isEmpty() ? QFileInfo(DatabaseFile(AParams)).completeBaseName() : catalog;
}

void TSqliteDriver::Open(const TConnectionParams& AParams) {
    const QString file = DatabaseFile(AParams);
    if (file.isEmpty()) {
        throw EDatabaseError(QStringLiteral("The connection string names no Data Source"));
    }
    // Opening without create would fail on a missing file anyway; this check gives a message that
    // names the file.
    if (!QFileInfo::exists(file)) {
        throw EDatabaseError(QStringLiteral("Database file not found: %1").arg(file));
    }
    FDatabase.Open(file, false);
    // A failing hook must not leave a half-set-up connection open, and FDatabaseName is set only
    // after every step has succeeded.
    try {
        FDatabase.SetBusyTimeout(DefaultBusyTimeout());
        AfterOpen(AParams);
    } catch (...) {
        FDatabase.Close();
        throw;
    }
    FDatabaseName = DatabaseNameFor(AParams);
}

void TSqliteDriver::AfterOpen(const TConnectionParams& AParams) {}

void TSqliteDriver::Close() {
    if (!FDatabase.IsOpen()) {
        return;
    }
    try {
        // An open transaction is rolled back before BeforeClose. An Exception from either one is
        // dropped, so the connection still closes.
        if (InTransaction()) {
            Rollback();
        }
        BeforeClose();
    } catch (const Exception&) {
        // Closing always succeeds; the engine discards what was left open.
    }
    FDatabase.Close();
}

void TSqliteDriver::StartTransaction() {
    if (InTransaction()) {
        throw EDatabaseError(QStringLiteral("A transaction is already active"));
    }
    FDatabase.Execute(QStringLiteral("BEGIN"));
}

void TSqliteDriver::Commit() {
    if (!InTransaction()) {
        throw EDatabaseError(QStringLiteral("No transaction is active"));
    }
    FDatabase.Execute(QStringLiteral("COMMIT"));
}

void TSqliteDriver::Rollback() {
    if (!InTransaction()) {
        throw EDatabaseError(QStringLiteral("No transaction is active"));
    }
    FDatabase.Execute(QStringLiteral("ROLLBACK"));
}

bool TSqliteDriver::InTransaction() const {
    // Autocommit is off only between BEGIN and its COMMIT or ROLLBACK.
    return FDatabase.IsOpen() && sqlite3_get_autocommit(FDatabase.Handle()) == 0;
}

TExecResult TSqliteDriver::Execute(const QString& ASql, const QList<TBoundValue>& AValues) {
    if (!FDatabase.IsOpen()) {
        throw EDatabaseError(QStringLiteral("Not connected"));
    }
    // Text goes through Translate before it reaches the statement cache, so the cache holds the
    // translated form.
    return FDatabase.Execute(Translate(ASql), AValues);
}

TExecResult TSqliteDriver::ExecuteProcedure(const QString& AName, QList<TProcParam>& AParams) {
    if (!FDatabase.IsOpen()) {
        throw EDatabaseError(QStringLiteral("Not connected"));
    }
    // Keys are lower-cased at registration too, so the lookup ignores case. The procedure may
    // write back into AParams, and the result is always empty.
    const auto it = FProcedures.constFind(AName.toLower());
    if (it == FProcedures.constEnd()) {
        throw EDatabaseError(QStringLiteral("Could not find stored procedure '%1'").arg(AName));
    }
    it.value()(*this, AParams);
    return TExecResult();
}

QStringList TSqliteDriver::PrimaryKey(const QString& ATable) {
    // PRAGMA table_info takes a schema-qualified name only as schema.pragma.
    QString schema;
    QString table = ATable;
    // Splits at the last dot: "[main].[Order]" gives schema "main" and table "Order" once unquote
    // strips the brackets and turns "]]" into "]". A leading dot (index 0) keeps the whole name as
    // the table.
    const qsizetype dot = ATable.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        schema = ATable.left(dot);
        table = ATable.mid(dot + 1);
    }
    const auto unquote = [](QString AName) {
        AName = AName.trimmed();
        if (AName.startsWith(QLatin1Char('[')) && AName.endsWith(QLatin1Char(']'))) {
            AName = AName.mid(1, AName.size() - 2).replace(QLatin1String("]]"), QLatin1String("]"));
        }
        return AName;
    };
    // The schema can only be part of the text, so it goes in as a double-quoted name with its
    // quotes doubled, while the table goes in as a bound value. ORDER BY pk lists the key columns
    // in key order.
    const QString sql =
        QStringLiteral("SELECT name, pk FROM %1pragma_table_info(?) WHERE pk > 0 "
                       "ORDER BY pk")
            .arg(schema.isEmpty() ? QString()
                                  : QStringLiteral("\"%1\".").arg(unquote(schema).replace(
                                        QLatin1Char('"'), QLatin1String("\"\""))));
    const TExecResult r = FDatabase.Execute(sql, {TBoundValue{ftString, 0, unquote(table)}});
    QStringList keys;
    for (const QList<QVariant>& row : r.ResultSet.Rows) {
        keys.append(row[0].toString());
    }
    return keys;
}

void TSqliteDriver::SetLockTimeout(int AMilliseconds) {
    // Zero or a negative value restores the default.
    FDatabase.SetBusyTimeout(AMilliseconds > 0 ? AMilliseconds : DefaultBusyTimeout());
}

void TSqliteDriver::RegisterProcedure(const QString& AName, TProcedure AProcedure) {
    // A later registration of the same name, in any case, replaces the earlier one.
    FProcedures.insert(AName.toLower(), std::move(AProcedure));
}
