/*
 * Serves a folder of SQLite files as an embedded server that speaks SQL Server's dialect. Open
 * checks the folder and its database files, then AfterOpen attaches every other catalog as a
 * schema, registers the helper functions and reads the server settings. Each T-SQL text goes
 * through RunText, is rewritten by TSqlRewriter into a batch, and Run executes that batch
 * statement by statement, inside a savepoint when several statements write. SQLite's errors are
 * reworded in SQL Server's terms and tagged with the caller's statement. Global temporary tables
 * and record locks go through a TGlobalTempTables made on first use, and a transaction may write
 * one database only.
 */
#include "platform/embedded/EmbeddedDriver.h"

#include "platform/data/SqlParams.h"
#include "platform/embedded/GlobalTempTables.h"
#include "platform/embedded/PasswordHash.h"
#include "platform/embedded/SqlFunctions.h"
#include "platform/runtime/Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <sqlite3.h>
#include <unistd.h>

// RegisterEmbeddedProvider compares a connection's provider against this name, ignoring case.
const QString TEmbeddedDriver::ProviderName = QStringLiteral("Varrowby.Embedded");

namespace {

// Restored after every commit or rollback; SetCacheKiB passes it negated, so SQLite reads it as
// KiB rather than as pages.
constexpr int DefaultCacheKiB = 2000; // SQLite's own default
// AddStatementContext matches this as a prefix of the message to give the error its native number.
constexpr const char* DivideByZero = "Divide by zero error encountered.";

// Collapses runs of whitespace into single spaces and cuts the text to 300 characters plus "...".
// A 1000-character text therefore gives a 303-character summary.
QString StatementSummary(const QString& ASql) {
    QString s = ASql.simplified();
    if (s.size() > 300) {
        s = s.left(300) + QStringLiteral("...");
    }
    return s;
}

// Errors name the statement as the caller wrote it, not its rewrite.
void AddStatementContext(Exception& AError, const QString& ASql) {
    // An error that already carries a "Statement:" suffix loses it here, so an error passing
    // through nested calls names one statement only: the one given to the latest call.
    QString message = AError.Message();
    const qsizetype at = message.indexOf(QStringLiteral("\r\nStatement: "));
    if (at >= 0) {
        message.truncate(at);
    }
    // In SQL Server's words and numbers.
    static const QRegularExpression missing(
        QStringLiteral("^no such table: (?:main\\.|temp\\.)?(.*)$"));
    static const QRegularExpression column(QStringLiteral("^no such column: (.*)$"));
    // Only database errors carry a native number; any other exception gets the reworded message
    // and the statement only.
    auto* databaseError = dynamic_cast<EDatabaseError*>(&AError);
    // Sets the number only while the error has none (0), so a number already given by the driver
    // is kept.
    const auto number = [&](qint32 ANumber) {
        if (databaseError && databaseError->NativeError() == 0) {
            databaseError->SetNativeError(ANumber);
        }
    };
    if (message.startsWith(QLatin1String(DivideByZero))) {
        number(8134);
    } else if (const QRegularExpressionMatch m = missing.match(message); m.hasMatch()) {
        message = QStringLiteral("Invalid object name '%1'.").arg(m.captured(1));
        number(208);
    } else if (const QRegularExpressionMatch c = column.match(message); c.hasMatch()) {
        // A dot marks a qualified reference. "no such column: t.x" becomes the multi-part
        // identifier message with 4104, while "no such column: x" becomes "Invalid column name
        // 'x'." with 207.
        const bool qualified = c.captured(1).contains(QLatin1Char('.'));
        message = qualified ? QStringLiteral("The multi-part identifier \"%1\" could not be bound.")
                                  .arg(c.captured(1))
                            : QStringLiteral("Invalid column name '%1'.").arg(c.captured(1));
        number(qualified ? 4104 : 207);
    }
    AError.SetMessage(message + QStringLiteral("\r\nStatement: ") + StatementSummary(ASql));
}

// A plain SQL statement for which the rewrite recorded a schema that it writes. Run uses this both
// to count the writers of a batch and to enforce the one-database rule.
bool Writes(const TRewrittenStatement& AStatement) {
    return AStatement.Kind == skSql && !AStatement.WriteSchema.isEmpty();
}

// The user data is the address of the driver's FRowCount, so each call reads the count as Run last
// set it after a DML statement.
void RowCountFunction(sqlite3_context* AContext, int, sqlite3_value**) {
    sqlite3_result_int64(AContext, *static_cast<const qint64*>(sqlite3_user_data(AContext)));
}

// Reports 1 inside a transaction and 0 otherwise; no nesting depth is counted.
void TranCountFunction(sqlite3_context* AContext, int, sqlite3_value**) {
    sqlite3_result_int(
        AContext,
        static_cast<const TEmbeddedDriver*>(sqlite3_user_data(AContext))->InTransaction() ? 1 : 0);
}

// Passes on the first result set of a text only, the one Execute keeps, unless the target takes
// every one; the rows of the others are read and dropped.
class TFirstResultSink : public TRowSink {
public:
    explicit TFirstResultSink(TRowSink& ATarget) : FTarget(ATarget) {}
    void Columns(const QList<TColumnInfo>& AColumns) override {
        // Only the first Columns call finds FSets at 0. A later set passes only when the target
        // asks for every set: with EveryResultSet false, the third set sees FSets == 2 and its
        // rows are dropped.
        FPassing = FSets++ == 0 || FTarget.EveryResultSet();
        if (FPassing) {
            FTarget.Columns(AColumns);
        }
    }
    // Rows always follow the Columns call of their own set, so FPassing as set there decides where
    // they go.
    void Row(const QList<QVariant>& AValues) override {
        if (FPassing) {
            FTarget.Row(AValues);
        }
    }

private:
    TRowSink& FTarget;
    // The number of result sets seen so far in this text.
    int FSets = 0;
    // Whether the current set's rows reach the target; stays false until the first Columns call.
    bool FPassing = false;
};

// SQLite's words for a refusal that SQL Server words its own way; the error as it came otherwise.
// Called from the handler of AError.
[[noreturn]] void RaiseAsServer(const EDatabaseError& AError) {
    // ReadWidthCheckName takes only the constraint's name: the text after this prefix, cut at the
    // first line break so the appended context falls away. It fills the table, column and width
    // used in the new message.
    static const QString checkFailed = QStringLiteral("CHECK constraint failed: ");
    const QString message = AError.Message();
    const qsizetype at = message.indexOf(checkFailed);
    QString table;
    QString column;
    int width = 0;
    if (at >= 0 && ReadWidthCheckName(message.mid(at + checkFailed.size())
                                          .section(QLatin1Char('\n'), 0, 0)
                                          .section(QLatin1Char('\r'), 0, 0),
                                      table, column, width)) {
        throw EDatabaseError(QStringLiteral("String or binary data would be truncated in table "
                                            "'%1', column '%2' (at most %3 characters).")
                                 .arg(table, column)
                                 .arg(width));
    }
    // Rethrows the exception currently being handled, unchanged. This is why the function may only
    // be called from a catch block.
    throw;
}

// main is written bare, and every other schema is quoted as an identifier.
QString SchemaSql(const QString& ASchema) {
    return ASchema == QLatin1String("main") ? ASchema : SqliteQuoted(ASchema);
}

} // namespace

// Every procedure of the server model is registered with the base driver, which later dispatches
// ExecuteProcedure to them. RegisterEmbeddedProvider sets the model before any driver can be made
// through the registry.
TEmbeddedDriver::TEmbeddedDriver() {
    for (const TEmbeddedServerModel::TProcedure& procedure : TEmbeddedServer::Model().Procedures) {
        RegisterProcedure(procedure.Name, procedure.Run);
    }
}

TEmbeddedDriver::~TEmbeddedDriver() {
    Close();
}

// The parameters are ignored: the folder and catalog are the ones Open saved.
QString TEmbeddedDriver::DatabaseFile(const TConnectionParams&) const {
    return TEmbeddedServer::DatabaseFile(FFolder, FCatalog);
}

QString TEmbeddedDriver::DatabaseNameFor(const TConnectionParams&) const {
    return FCatalog;
}

// Empty until the first Open has made a rewriter.
QString TEmbeddedDriver::SchemaOf(const QString& ADatabase) const {
    return FRewriter ? FRewriter->SchemaOf(ADatabase) : QString();
}

void TEmbeddedDriver::Open(const TConnectionParams& AParams) {
    // Any earlier connection is closed first, so reopening starts clean.
    Close();
    const QString source = AParams.Value(QStringLiteral("Data Source")).trimmed();
    if (source.isEmpty()) {
        throw EDatabaseError(QStringLiteral("The connection string names no Data Source (the "
                                            "embedded server's folder)"));
    }
    const QFileInfo folder(source);
    if (!folder.exists()) {
        throw EDatabaseError(
            QStringLiteral("The embedded server folder does not exist: %1").arg(source));
    }
    if (!folder.isDir()) {
        throw EDatabaseError(
            QStringLiteral("The embedded server's Data Source is not a folder: %1").arg(source));
    }
    // The checks run in this order: Data Source given, folder exists and is a folder, base
    // database present, catalog known, folder writable, each database file present and writable.
    // The driver's fields change only after all of them pass.
    const QString path = folder.absoluteFilePath();
    const QString base = TEmbeddedServer::BaseDatabase();
    if (!QFileInfo::exists(TEmbeddedServer::DatabaseFile(path, base))) {
        throw EDatabaseError(
            QStringLiteral("%1 is not an embedded server: %2 is missing")
                .arg(source, QFileInfo(TEmbeddedServer::DatabaseFile(path, base)).fileName()));
    }
    const QString requested = AParams.Value(QStringLiteral("Initial Catalog")).trimmed();
    const QString catalog = requested.isEmpty() ? base : TEmbeddedServer::CanonicalName(requested);
    // The temp database is kept for global temporary tables and cannot be opened as a catalog.
    if (catalog.isEmpty() || catalog == TEmbeddedServer::TempDatabase) {
        throw EDatabaseError(
            QStringLiteral("Cannot open database \"%1\": the embedded server has the databases %2")
                .arg(requested, TEmbeddedServer::CatalogNames().join(QStringLiteral(", "))));
    }
    // WAL mode writes beside the files even to read them.
    if (::access(QFile::encodeName(path).constData(), W_OK) != 0) {
        throw EDatabaseError(
            QStringLiteral("The embedded server folder is not writable: %1").arg(source));
    }
    // Every database file except tempdb must exist and be readable and writable, because AfterOpen
    // attaches them all.
    for (const QString& name : TEmbeddedServer::DatabaseNames()) {
        const QString file = TEmbeddedServer::DatabaseFile(path, name);
        if (name == TEmbeddedServer::TempDatabase && !QFileInfo::exists(file)) {
            continue; // made again when first needed, as tempdb is at a server's start
        }
        if (!QFileInfo::exists(file)) {
            throw EDatabaseError(
                QStringLiteral("The embedded server's database file is missing: %1").arg(file));
        }
        if (::access(QFile::encodeName(file).constData(), R_OK | W_OK) != 0) {
            throw EDatabaseError(
                QStringLiteral("The embedded server's database file is not writable: %1")
                    .arg(file));
        }
    }
    FFolder = path;
    FCatalog = catalog;
    // Cleared so CheckSingleDatabaseWrite builds the schema list again for the new catalog.
    FSchemas.clear();
    // The rewriter is made per catalog, since the catalog is the one that maps to main.
    FRewriter = std::make_unique<TSqlRewriter>(catalog);
    TSqliteDriver::Open(AParams);
}

void TEmbeddedDriver::AfterOpen(const TConnectionParams&) {
    sqlite3* db = Database().Handle();
    // A misspelt name in double quotes must fail, not turn into a string.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // With untrusted schema, SQL stored in views and triggers cannot call functions unless they
    // are flagged innocuous. The registered functions are all SQLITE_DIRECTONLY, so they run from
    // top-level statements only.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    RegisterTSqlFunctions(db, FRewriter.get());
    RegisterModelFunctions();
    // The user data is the member's address, not its value, so the function always reads the
    // current count.
    if (sqlite3_create_function(db, TSqlRewriter::RowCountFunction, 0,
                                SQLITE_UTF8 | SQLITE_DIRECTONLY, &FRowCount, &RowCountFunction,
                                nullptr, nullptr) != SQLITE_OK) {
        throw EDatabaseError(QStringLiteral("Cannot register %1: %2")
                                 .arg(QLatin1String(TSqlRewriter::RowCountFunction),
                                      QString::fromUtf8(sqlite3_errmsg(db))));
    }
    // The driver itself is the user data, so the function asks it live whether a transaction is
    // open.
    if (sqlite3_create_function(db, TSqlRewriter::TranCountFunction, 0,
                                SQLITE_UTF8 | SQLITE_DIRECTONLY, this, &TranCountFunction, nullptr,
                                nullptr) != SQLITE_OK) {
        throw EDatabaseError(QStringLiteral("Cannot register %1: %2")
                                 .arg(QLatin1String(TSqlRewriter::TranCountFunction),
                                      QString::fromUtf8(sqlite3_errmsg(db))));
    }
    // main is the connection's own file and is not attached. Every other catalog is attached under
    // its own name, with its file bound as a parameter. Counting sqlite_schema forces a read of
    // the file, so a damaged file fails here rather than at first use. Synchronous FULL is set for
    // each schema separately.
    const auto attach = [&](const QString& ASchema, const QString& AFile) {
        try {
            if (ASchema != QLatin1String("main")) {
                Database().Execute(
                    QStringLiteral("ATTACH DATABASE ?1 AS %1").arg(SqliteQuoted(ASchema)),
                    {TBoundValue{ftString, 0, AFile}});
            }
            Database().Execute(
                QStringLiteral("SELECT count(*) FROM %1.sqlite_schema")
                    .arg(ASchema == QLatin1String("main") ? ASchema : SqliteQuoted(ASchema)));
            Database().Execute(
                QStringLiteral("PRAGMA %1.synchronous = FULL")
                    .arg(ASchema == QLatin1String("main") ? ASchema : SqliteQuoted(ASchema)));
        } catch (const Exception& e) {
            // Only the first line of the message is kept, which drops any context after a CRLF.
            const QString reason = e.Message().section(QStringLiteral("\r\n"), 0, 0);
            // The connection's last error code is the one from the call that failed, and it
            // decides the wording below.
            const int code = sqlite3_errcode(db);
            if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
                throw EDatabaseError(
                    QStringLiteral("The database file %1 is damaged or is not a database: %2")
                        .arg(AFile, reason));
            }
            // Opening writes beside the file (WAL mode): a full disk or a failing device is no
            // damage of the file, and must not be reported as one.
            const bool full = code == SQLITE_FULL || sqlite3_system_errno(db) == ENOSPC;
            throw EDatabaseError(
                QStringLiteral("The database file %1 cannot be opened: %2")
                    .arg(AFile, full ? QStringLiteral("the disk is full") : reason));
        }
    };
    // main comes first, then every other catalog; the open catalog is skipped because it is
    // already main.
    attach(QStringLiteral("main"), TEmbeddedServer::DatabaseFile(FFolder, FCatalog));
    for (const QString& name : TEmbeddedServer::CatalogNames()) {
        if (name != FCatalog) {
            attach(name, TEmbeddedServer::DatabaseFile(FFolder, name));
        }
    }
    // No password is hashed here: a connection that logs nobody in must not pay for it.
    ReadSettings();
}

// Each function is registered under the SQLite name that the model derives for it, with the driver
// as user data, so the function can reach this connection.
void TEmbeddedDriver::RegisterModelFunctions() {
    sqlite3* db = Database().Handle();
    for (const TEmbeddedServerModel::TFunction& function : TEmbeddedServer::Model().Functions) {
        // Such functions may hash with a new salt or read tables: never deterministic, never run
        // from the schema.
        if (sqlite3_create_function(
                db, TEmbeddedServerModel::SqliteFunctionName(function).toUtf8().constData(),
                function.Arity, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, function.Run, nullptr,
                nullptr) != SQLITE_OK) {
            throw EDatabaseError(QStringLiteral("Cannot register the function %1: %2")
                                     .arg(function.Name, QString::fromUtf8(sqlite3_errmsg(db))));
        }
    }
}

// Uses the settings ReadSettings loaded last.
QString TEmbeddedDriver::DummyHash() const {
    return DummySecretHash(FSettings);
}

// ServerSettings lives in the base database. It is addressed as main when the base database is the
// open catalog, and by its quoted name otherwise.
void TEmbeddedDriver::ReadSettings() {
    const QString base = TEmbeddedServer::BaseDatabase();
    const TExecResult rows = Database().Execute(
        QStringLiteral("SELECT Name, Value FROM %1.ServerSettings")
            .arg(base == FCatalog ? QStringLiteral("main") : SqliteQuoted(base)));
    // Reset first, so a name missing from the table leaves the TServerSettings default in place.
    FSettings = TServerSettings();
    for (const QList<QVariant>& row : rows.ResultSet.Rows) {
        FSettings.Values.insert(row[0].toString(), row[1].toString());
    }
    FSettings.UnknownUserHash = FSettings.Values.value(QStringLiteral("UnknownUserHash"));
    // Each limit passes its current default as the fallback for Number.
    FSettings.PasswordOpsLimit =
        FSettings.Number(QStringLiteral("PasswordOpsLimit"), FSettings.PasswordOpsLimit);
    FSettings.PasswordMemLimitKiB =
        FSettings.Number(QStringLiteral("PasswordMemLimitKiB"), FSettings.PasswordMemLimitKiB);
}

// Picks the table with the lowest rootpage, skipping SQLite's own sqlite_ tables. Returns an empty
// string when the schema has no table.
QString TEmbeddedDriver::LockingStatement(const QString& ASchema) {
    const TExecResult tables = Database().Execute(
        QStringLiteral("SELECT name FROM %1.sqlite_schema WHERE type = 'table' AND substr(name, "
                       "1, 7) <> 'sqlite_' ORDER BY rootpage LIMIT 1")
            .arg(SchemaSql(ASchema)));
    if (tables.ResultSet.Rows.empty()) {
        return QString(); // nothing to read before a write either
    }
    // Deleting nothing takes the write lock of that file alone, where BEGIN IMMEDIATE would take
    // every attached file's.
    return QStringLiteral("DELETE FROM %1.%2 WHERE 0")
        .arg(SchemaSql(ASchema), SqliteQuoted(tables.ResultSet.Rows.front()[0].toString()));
}

// The table is looked up before BEGIN. The transaction's first access to main is therefore the
// write lock itself, taken before any read.
void TEmbeddedDriver::StartTransaction() {
    if (!IsOpen()) {
        throw EDatabaseError(QStringLiteral("Not connected"));
    }
    if (InTransaction()) {
        throw EDatabaseError(QStringLiteral("A transaction is already active"));
    }
    const QString lock = LockingStatement(QStringLiteral("main"));
    TSqliteDriver::StartTransaction();
    try {
        if (!lock.isEmpty()) {
            Database().Execute(lock);
        }
        // The cache grows for the transaction's life. Any failure here rolls back, so no
        // half-started transaction is left open.
        SetCacheKiB(TransactionCacheKiB);
    } catch (...) {
        Rollback();
        throw;
    }
}

// The cache goes back to its default only after the base commit returns.
void TEmbeddedDriver::Commit() {
    TSqliteDriver::Commit();
    SetCacheKiB(DefaultCacheKiB);
}

void TEmbeddedDriver::Rollback() {
    TSqliteDriver::Rollback();
    SetCacheKiB(DefaultCacheKiB);
}

// A negative cache_size counts in KiB: 2000 becomes -2000, about 2 MB. Only main's cache is
// changed.
void TEmbeddedDriver::SetCacheKiB(int AKiB) {
    // Lowered, the cache frees the pages over the new size at once.
    Database().Execute(QStringLiteral("PRAGMA main.cache_size = -%1").arg(AKiB));
}

void TEmbeddedDriver::BeforeClose() {
    FGlobalTemp.reset(); // drops the global temporary tables this connection created
}

// Made on first use, with the current busy timeout, on the tempdb file. That file may not exist
// yet, and Open allows for this.
TGlobalTempTables& TEmbeddedDriver::GlobalTemp() {
    if (!FGlobalTemp) {
        FGlobalTemp = std::make_unique<TGlobalTempTables>(
            TEmbeddedServer::DatabaseFile(FFolder, TEmbeddedServer::TempDatabase), FRewriter.get(),
            FBusyTimeout);
    }
    return *FGlobalTemp;
}

// A record lock is kept in the global temporary database, so every connection to the server sees
// it.
bool TEmbeddedDriver::TakeRecordLock(const QString& ALockName, const QList<TBoundValue>& AHolder) {
    return GlobalTemp().TakeLock(ALockName, AHolder);
}

void TEmbeddedDriver::ReleaseRecordLock(const QString& ALockName) {
    GlobalTemp().ReleaseLock(ALockName);
}

// A positive value is kept, 0 stays 0 (no wait), and any negative value becomes INT_MAX, which
// waits as long as possible. The value goes to both the main connection and the global temporary
// one.
void TEmbeddedDriver::SetLockTimeout(int AMilliseconds) {
    FBusyTimeout = AMilliseconds > 0 ? AMilliseconds : (AMilliseconds == 0 ? 0 : INT_MAX);
    Database().SetBusyTimeout(FBusyTimeout);
    if (FGlobalTemp) {
        FGlobalTemp->SetBusyTimeout(FBusyTimeout);
    }
}

// Throws if any other attached schema already holds a write transaction. For example, with catalog
// A open as main and written, a write to B fails with a message naming A and B. Names are compared
// ignoring case.
void TEmbeddedDriver::CheckSingleDatabaseWrite(const QString& ASchema) {
    // The connection's temporary tables outlive nothing, so they may join any transaction.
    if (!InTransaction() || ASchema == QLatin1String("temp")) {
        return;
    }
    sqlite3* db = Database().Handle();
    // The catalog is listed as main and every other catalog under its own name, with UTF-8 copies
    // kept for sqlite3_txn_state.
    if (FSchemas.empty()) { // the same for the connection's life; asked at every write
        FSchemas.emplace_back(QStringLiteral("main"), QByteArrayLiteral("main"));
        for (const QString& name : TEmbeddedServer::CatalogNames()) {
            if (name != FCatalog) {
                FSchemas.emplace_back(name, name.toUtf8());
            }
        }
    }
    for (const auto& [schema, utf8] : FSchemas) {
        if (schema.compare(ASchema, Qt::CaseInsensitive) != 0 &&
            sqlite3_txn_state(db, utf8.constData()) == SQLITE_TXN_WRITE) {
            const auto database = [&](const QString& AName) {
                return AName == QLatin1String("main") ? FCatalog : AName;
            };
            throw EDatabaseError(
                QStringLiteral("A transaction of the embedded server writes one database only: "
                               "this one writes %1 and cannot also write %2. Roll it back and "
                               "write each database in a transaction of its own.")
                    .arg(database(schema), database(ASchema)));
        }
    }
}

// Runs SQLite SQL as given: no rewrite, no parameter count check, and no rewording of errors.
TExecResult TEmbeddedDriver::ExecuteNative(const QString& ASql, const QList<TBoundValue>& AValues) {
    if (!IsOpen()) {
        throw EDatabaseError(QStringLiteral("Not connected"));
    }
    return Database().Execute(ASql, AValues);
}

TExecResult TEmbeddedDriver::Execute(const QString& ASql, const QList<TBoundValue>& AValues) {
    return RunText(ASql, AValues, nullptr);
}

TExecResult TEmbeddedDriver::ExecuteRows(const QString& ASql, const QList<TBoundValue>& AValues,
                                         TRowSink& ASink) {
    return RunText(ASql, AValues, &ASink);
}

// Every Exception from the rewrite or the run is tagged with the caller's text before it is
// rethrown. The parameter count must equal the total over all the batch's statements.
TExecResult TEmbeddedDriver::RunText(const QString& ASql, const QList<TBoundValue>& AValues,
                                     TRowSink* ASink) {
    if (!IsOpen()) {
        throw EDatabaseError(QStringLiteral("Not connected"));
    }
    try {
        // A record lock names a table of its own in each of its texts: kept, they would only
        // push the texts that repeat out of the cache.
        const std::shared_ptr<const TRewrittenBatch> batch =
            IsOneOffSql(ASql) ? RewriteOneOff(ASql) : FRewriter->Rewrite(ASql);
        if (batch->ParamCount != AValues.size()) {
            throw EDatabaseError(
                QStringLiteral("The statement takes %1 parameter value(s) but %2 were given")
                    .arg(batch->ParamCount)
                    .arg(AValues.size()));
        }
        return Run(*batch, AValues, ASink);
    } catch (Exception& e) {
        AddStatementContext(e, ASql);
        throw;
    }
}

// A record lock's texts differ from the last lock's only in the table's name, which holds the
// row's key. They share one rewrite: each ## name is swapped for a stand-in of the same length,
// that shape is rewritten once and kept, and the names are put back into a copy of it.
std::shared_ptr<const TRewrittenBatch> TEmbeddedDriver::RewriteOneOff(const QString& ASql) {
    const QChar mark(0x01); // never in a statement text, checked below
    // Begin and End are the name's span in ASql, including any brackets or quotes. Name is the
    // name as read, with doubled closing characters collapsed. StandIn is made to the same length
    // as Name.
    struct TName {
        qsizetype Begin = 0;
        qsizetype End = 0;
        QString Name;
        QString StandIn;
    };
    std::vector<TName> names;
    bool shaped = !ASql.contains(mark);
    // A light scan for ## names, as the tokenizer reads them. Where it reads the text otherwise
    // (a text the rewrite refuses), a name left in place only makes that text's shape its own.
    const auto wordChar = [](QChar c) {
        const char16_t u = c.unicode();
        if (u < 128) {
            return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                   u == '_' || u == '#' || u == '@' || u == '$';
        }
        return c.isLetterOrNumber();
    };
    const QChar* text = ASql.constData();
    const qsizetype n = ASql.size();
    // The scan stops as soon as the text turns out to be unshapeable.
    for (qsizetype i = 0; shaped && i < n;) {
        const QChar c = text[i];
        const QChar next = i + 1 < n ? text[i + 1] : QChar();
        TName name;
        name.Begin = i;
        // Brackets, double quotes and string literals are read to their closing character,
        // skipping doubled ones. Only a bracketed or double-quoted name starting with ## is kept;
        // a string literal never is.
        if (c == QLatin1Char('[') || c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            bool doubled = false;
            qsizetype j = i + 1;
            for (; j < n; ++j) {
                if (text[j] == close) {
                    if (j + 1 < n && text[j + 1] == close) {
                        doubled = true;
                        ++j;
                        continue;
                    }
                    break;
                }
            }
            // For "[##t]", i is 0 and j is 4, so j - i > 2 holds and both # characters are inside.
            const bool temp = c != QLatin1Char('\'') && j - i > 2 &&
                              text[i + 1] == QLatin1Char('#') && text[i + 2] == QLatin1Char('#');
            if (temp) {
                name.Name = ASql.mid(i + 1, j - i - 1);
                if (doubled) {
                    name.Name.replace(QString(2, close), QString(close));
                }
            }
            // An unclosed quote ends the scan at the end of the text.
            i = qMin(j + 1, n);
            if (!temp) {
                continue;
            }
        } else if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            while (i < n && text[i] != QLatin1Char('\n')) {
                ++i;
            }
            continue;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            int depth = 0;
            while (i < n) {
                if (text[i] == QLatin1Char('/') && i + 1 < n && text[i + 1] == QLatin1Char('*')) {
                    ++depth;
                    i += 2;
                } else if (text[i] == QLatin1Char('*') && i + 1 < n &&
                           text[i + 1] == QLatin1Char('/')) {
                    i += 2;
                    if (--depth == 0) {
                        break;
                    }
                } else {
                    ++i;
                }
            }
            continue;
        } else if (wordChar(c)) {
            while (i < n && wordChar(text[i])) {
                ++i;
            }
            if (i - name.Begin < 2 || text[name.Begin] != QLatin1Char('#') ||
                text[name.Begin + 1] != QLatin1Char('#')) {
                continue;
            }
            name.Name = ASql.mid(name.Begin, i - name.Begin);
        } else {
            ++i;
            continue;
        }
        name.End = i;
        // For "##lock_42" at index 0, "##", the mark and "0" make 4 characters, and 5 marks pad it
        // to 9. At index 0 a name of 4 characters or fewer cannot be matched in length, so the
        // whole text is rewritten directly.
        name.StandIn = QStringLiteral("##") + mark + QString::number(names.size());
        if (name.StandIn.size() >= name.Name.size()) {
            shaped = false; // too short to stand in for
            break;
        }
        name.StandIn += QString(name.Name.size() - name.StandIn.size(), mark);
        names.push_back(std::move(name));
    }
    // With no names to share a shape with others, the text is rewritten on its own and not cached.
    if (!shaped || names.empty()) {
        return std::make_shared<const TRewrittenBatch>(FRewriter->RewriteUncached(ASql));
    }
    QString shape;
    qsizetype at = 0;
    for (const TName& name : names) {
        shape += QStringView(ASql).mid(at, name.Begin - at);
        shape += QLatin1Char('[') + name.StandIn + QLatin1Char(']');
        at = name.End;
    }
    shape += QStringView(ASql).mid(at);
    std::shared_ptr<const TRewrittenBatch> rewritten;
    // The cache is given a heap copy of the shared pointer, which it then owns; the batch itself
    // is shared with every hit.
    if (const auto* found = FOneOffShapes.object(shape)) {
        rewritten = *found;
    } else {
        try {
            rewritten = std::make_shared<const TRewrittenBatch>(FRewriter->RewriteUncached(shape));
        } catch (const Exception&) {
            return std::make_shared<const TRewrittenBatch>(FRewriter->RewriteUncached(ASql));
        }
        FOneOffShapes.insert(shape, new std::shared_ptr<const TRewrittenBatch>(rewritten));
    }
    auto batch = std::make_shared<TRewrittenBatch>(*rewritten);
    // A quote in a name is doubled when the name is quoted, so lengths no longer match and such
    // names are swapped only as whole quoted identifiers.
    const bool quotes = std::any_of(names.begin(), names.end(), [](const TName& AName) {
        return AName.Name.contains(QLatin1Char('"')) || AName.Name.contains(QLatin1Char('\''));
    });
    // Each stand-in put back in one pass: "##", the mark, its number, marks to the name's length.
    // They stand within double quotes, as a quoted name and inside the names of a new table's
    // checks; a name with a quote is put back only where it stands alone.
    const auto restore = [&](const QString& AText) {
        QString out;
        out.reserve(AText.size() + 32);
        qsizetype at = 0;
        for (qsizetype m = AText.indexOf(mark); m >= 0; m = AText.indexOf(mark, at)) {
            qsizetype d = m + 1;
            qsizetype index = 0;
            while (d < AText.size() && AText[d] >= QLatin1Char('0') &&
                   AText[d] <= QLatin1Char('9')) {
                index = index * 10 + (AText[d].unicode() - '0');
                ++d;
            }
            if (d == m + 1 || m < 2 || index >= qsizetype(names.size()) ||
                QStringView(AText).mid(m - 2, names[size_t(index)].StandIn.size()) !=
                    QStringView(names[size_t(index)].StandIn)) {
                return AText; // left with its marks: done the long way below
            }
            out += QStringView(AText).mid(at, m - 2 - at);
            out += names[size_t(index)].Name;
            at = m - 2 + names[size_t(index)].StandIn.size();
        }
        out += QStringView(AText).mid(at);
        return out;
    };
    for (TRewrittenStatement& statement : batch->Statements) {
        if (quotes) {
            for (const TName& name : names) {
                statement.Sql.replace(SqliteQuoted(name.StandIn), SqliteQuoted(name.Name));
            }
        } else {
            statement.Sql = restore(statement.Sql);
        }
        // The temporary table name is restored too, because GlobalTemp() looks tables up by it.
        for (const TName& name : names) {
            if (statement.TempTable == name.StandIn) {
                statement.TempTable = name.Name;
            }
        }
        // Any mark left means the rewrite used a name in a form that was not put back, so the text
        // is rewritten directly.
        if (statement.Sql.contains(mark) || statement.TempTable.contains(mark)) {
            // The rewrite used a name in a form not put back here: do it the long way.
            return std::make_shared<const TRewrittenBatch>(FRewriter->RewriteUncached(ASql));
        }
    }
    return batch;
}

TExecResult TEmbeddedDriver::Run(const TRewrittenBatch& ABatch, const QList<TBoundValue>& AValues,
                                 TRowSink* ASink) {
    // T-SQL would keep the statements of a text that ran before one failed; here the text
    // counts as one change, so a failure leaves nothing of it behind.
    int writers = 0;
    bool control = false;
    // Set only when the first writing statement follows a SQL statement. In "SELECT ...; UPDATE
    // ..." it gets the UPDATE's schema.
    QString lockSchema; // the first one written after the data connection has read
    bool read = false;
    for (const TRewrittenStatement& s : ABatch.Statements) {
        if (Writes(s)) {
            if (writers == 0 && read) {
                lockSchema = s.WriteSchema;
            }
            ++writers;
        }
        read = read || s.Kind == skSql;
        control = control || s.Kind == skBegin || s.Kind == skCommit || s.Kind == skRollback;
    }
    // A savepoint is used only when a text of several statements writes, and never when the text
    // itself begins or ends a transaction.
    const bool savepoint = writers > 0 && ABatch.Statements.size() > 1 && !control;
    // As in StartTransaction: the write lock first, then the reads.
    const QString lock = savepoint && !lockSchema.isEmpty() && !InTransaction()
                             ? LockingStatement(lockSchema)
                             : QString();
    if (savepoint) {
        Database().Execute(QStringLiteral("SAVEPOINT tsql_batch"));
    }
    TExecResult result;
    qsizetype next = 0;
    // The caller's sink is wrapped so it gets only the first result set, unless it asks for every
    // one.
    std::optional<TFirstResultSink> first;
    if (ASink) {
        first.emplace(*ASink);
    }
    try {
        if (!lock.isEmpty()) {
            Database().Execute(lock);
        }
        for (const TRewrittenStatement& s : ABatch.Statements) {
            // Each statement takes the next ParamCount values in order; RunText has already
            // checked the total.
            const QList<TBoundValue> values = AValues.mid(next, s.ParamCount);
            next += s.ParamCount;
            TExecResult r;
            switch (s.Kind) {
            case skSql:
                if (Writes(s)) {
                    CheckSingleDatabaseWrite(s.WriteSchema);
                }
                try {
                    r = first ? Database().Execute(s.Sql, values, *first)
                              : Database().Execute(s.Sql, values);
                } catch (const EDatabaseError& e) {
                    // Width checks are reworded as SQL Server's truncation error; every other
                    // database error is rethrown as it came.
                    RaiseAsServer(e);
                }
                break;
            case skGlobalTemp:
            case skGlobalTempCreate:
            case skGlobalTempDrop:
                // Rows of a global temporary table come back whole. With a sink they are pushed
                // through it and then cleared, so only the columns stay in the result.
                r = GlobalTemp().Execute(s, values);
                if (first && r.HasResultSet) {
                    first->Columns(r.ResultSet.Columns);
                    for (const QList<QVariant>& row : r.ResultSet.Rows) {
                        first->Row(row);
                    }
                    r.ResultSet.Rows.clear();
                }
                break;
            case skLockTimeout:
                SetLockTimeout(s.LockTimeout);
                break;
            case skNoOp:
                break;
            case skBegin:
                StartTransaction();
                break;
            case skCommit:
                Commit();
                break;
            case skRollback:
                Rollback();
                break;
            }
            // SQL Server clients read the first result set of a text.
            if (r.HasResultSet && !result.HasResultSet) {
                result.HasResultSet = true;
                result.ResultSet = std::move(r.ResultSet);
            }
            // A negative count means the statement reported none. The last non-negative count
            // wins, and only DML statements update FRowCount.
            if (r.RowsAffected >= 0) {
                result.RowsAffected = r.RowsAffected;
                if (s.IsDml) {
                    FRowCount = r.RowsAffected;
                }
            }
        }
    } catch (...) {
        // Failures while rolling back are ignored, so the original error is the one rethrown.
        if (savepoint) {
            try {
                Database().Execute(QStringLiteral("ROLLBACK TO tsql_batch"));
                Database().Execute(QStringLiteral("RELEASE tsql_batch"));
            } catch (const Exception&) {
                // A failed statement may already have ended the transaction.
            }
        }
        throw;
    }
    if (savepoint) {
        Database().Execute(QStringLiteral("RELEASE tsql_batch"));
    }
    return result;
}

TExecResult TEmbeddedDriver::ExecuteProcedure(const QString& AName, QList<TProcParam>& AParams) {
    if (!IsOpen()) {
        throw EDatabaseError(QStringLiteral("Not connected"));
    }
    // Client libraries may add a group number (";1"); a schema and database may precede.
    QString name = AName.trimmed();
    // Only a ';' after the first character is taken as a group suffix, so "X;1" becomes "X".
    const qsizetype group = name.lastIndexOf(QLatin1Char(';'));
    if (group > 0) {
        name.truncate(group);
    }
    QString database = FCatalog;
    QString procedure;
    try {
        QString schema;
        // A name that cannot be resolved ends up as an unknown procedure rather than a parse
        // error.
        FRewriter->ResolveTable(name, schema, procedure);
        // main stands for the open catalog; the model looks procedures up by database and name.
        database = schema == QLatin1String("main") ? FCatalog : schema;
    } catch (const Exception&) {
        procedure.clear();
    }
    if (procedure.isEmpty() || !TEmbeddedServer::Model().FindProcedure(database, procedure)) {
        throw EDatabaseError(QStringLiteral("Could not find stored procedure '%1'").arg(AName));
    }
    // The base driver is given the bare procedure name, the name the constructor registered.
    return TSqliteDriver::ExecuteProcedure(procedure, AParams);
}

QStringList TEmbeddedDriver::PrimaryKey(const QString& ATable) {
    if (!IsOpen()) {
        throw EDatabaseError(QStringLiteral("Not connected"));
    }
    QString schema;
    QString table;
    FRewriter->ResolveTable(ATable, schema, table);
    // Key columns are ordered by their position in the key, so a composite key keeps its column
    // order. A table without a declared primary key gives an empty list.
    const TExecResult r = Database().Execute(
        QStringLiteral("SELECT name FROM pragma_table_info(?1, ?2) WHERE pk > 0 ORDER BY pk"),
        {TBoundValue{ftString, 0, table}, TBoundValue{ftString, 0, schema}});
    QStringList keys;
    for (const QList<QVariant>& row : r.ResultSet.Rows) {
        keys.append(row[0].toString());
    }
    return keys;
}

// The model is set before the factory is registered, so every driver the registry makes sees it in
// its constructor.
void RegisterEmbeddedProvider(std::shared_ptr<const TEmbeddedServerModel> AModel) {
    TEmbeddedServer::SetModel(std::move(AModel));
    TProviderRegistry::Register(
        TEmbeddedDriver::ProviderName,
        [](const QString& AProvider) {
            return AProvider.compare(TEmbeddedDriver::ProviderName, Qt::CaseInsensitive) == 0;
        },
        [] { return std::unique_ptr<TDbDriver>(new TEmbeddedDriver()); });
}
