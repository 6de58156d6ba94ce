/*
 * Wraps one SQLite connection. Statement texts are compiled lazily, one statement at a time, into
 * a cache of at most MaxCachedTexts entries ordered by last use. Compile finds or makes a cache
 * entry, StatementAt prepares its statements only as far as needed, and Run binds the values
 * across all "?" placeholders, steps each statement and reads it. Stored values become the field
 * types of DbTypes.h through the declared column types or, for expressions, through the first
 * value seen. Rows go into a TResultSet or, one by one, to a TRowSink, and errors become
 * EDatabaseError carrying the connection's message and a shortened statement.
 */
#include "platform/data/SqliteDatabase.h"

#include "platform/data/SqlParams.h"
#include "platform/data/SqliteLocks.h"
#include "platform/runtime/Exception.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cstdio>
#include <mutex>
#include <sqlite3.h>

namespace {

// Collapses runs of whitespace and cuts the text at 300 characters, so an error message carries a
// readable one-line form of a long statement.
QString StatementSummary(const QString& ASql) {
    QString s = ASql.simplified();
    if (s.size() > 300) {
        s = s.left(300) + QStringLiteral("...");
    }
    return s;
}

// Null or invalid variants bind NULL. Booleans bind as 0 or 1, every integer type as a 64-bit
// integer, dates and date-times as DateTimeToText text (a date as its midnight), byte arrays as
// blobs and anything else as its string form. SQLITE_TRANSIENT makes SQLite copy the bytes, since
// the local arrays end with their case.
void Bind(sqlite3_stmt* AStmt, int AIndex, const TBoundValue& AValue) {
    const QVariant& v = AValue.Value;
    if (v.isNull() || !v.isValid()) {
        sqlite3_bind_null(AStmt, AIndex);
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
        sqlite3_bind_int(AStmt, AIndex, v.toBool() ? 1 : 0);
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        sqlite3_bind_int64(AStmt, AIndex, v.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(AStmt, AIndex, v.toDouble());
        return;
    case QMetaType::QDateTime: {
        const QByteArray text = TSqliteDatabase::DateTimeToText(v.toDateTime()).toUtf8();
        sqlite3_bind_text(AStmt, AIndex, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        return;
    }
    case QMetaType::QDate: {
        const QByteArray text = TSqliteDatabase::DateTimeToText(v.toDate().startOfDay()).toUtf8();
        sqlite3_bind_text(AStmt, AIndex, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        return;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        sqlite3_bind_blob(AStmt, AIndex, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        return;
    }
    default: {
        const QString text = v.toString();
        // The length is in bytes, two per UTF-16 code unit.
        sqlite3_bind_text16(AStmt, AIndex, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
        return;
    }
    }
}

// Returns the storage class SQLite reports, without regard to the declared type. Integers come
// back as qlonglong, text as QString (the UTF-16 byte count halved), blobs as QByteArray and NULL
// as an invalid QVariant.
QVariant ReadRaw(sqlite3_stmt* AStmt, int ACol) {
    switch (sqlite3_column_type(AStmt, ACol)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(AStmt, ACol)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(AStmt, ACol));
    case SQLITE_TEXT:
        return QVariant(
            QString::fromUtf16(static_cast<const char16_t*>(sqlite3_column_text16(AStmt, ACol)),
                               sqlite3_column_bytes16(AStmt, ACol) / 2));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(AStmt, ACol)),
                                   sqlite3_column_bytes(AStmt, ACol)));
    default:
        return QVariant();
    }
}

// The stored value in the column's type; a value that does not convert is handed out as stored.
QVariant Convert(const QVariant& ARaw, TFieldType AType) {
    // Nulls pass through unchanged in every type.
    if (ARaw.isNull()) {
        return ARaw;
    }
    switch (AType) {
    case ftBoolean:
        // Text "true" or "false" in any case maps directly. Any other value is true when its
        // integer form is nonzero, so "1" gives true and "yes", which does not convert, gives
        // false.
        if (ARaw.typeId() == QMetaType::QString) {
            const QString s = ARaw.toString().trimmed();
            if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
                return true;
            }
            if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
                return false;
            }
        }
        return ARaw.toLongLong() != 0;
    case ftInteger: {
        bool ok = false;
        const qlonglong v = ARaw.toLongLong(&ok);
        return ok ? QVariant(int(v)) : ARaw;
    }
    case ftLargeint: {
        bool ok = false;
        const qlonglong v = ARaw.toLongLong(&ok);
        return ok ? QVariant(v) : ARaw;
    }
    case ftFloat: {
        bool ok = false;
        const double v = ARaw.toDouble(&ok);
        return ok ? QVariant(v) : ARaw;
    }
    case ftDateTime: {
        // Only text is parsed; an integer or real stored in a date column is returned unchanged.
        if (ARaw.typeId() == QMetaType::QString) {
            const QDateTime dt = DateTimeFromIsoText(ARaw.toString());
            return dt.isValid() ? QVariant(dt) : ARaw;
        }
        return ARaw;
    }
    case ftString:
        // Blobs stay bytes even in a string column; any other stored value, such as an integer,
        // becomes its text.
        return ARaw.typeId() == QMetaType::QByteArray ? ARaw : QVariant(ARaw.toString());
    default:
        return ARaw;
    }
}

// Used only for columns with no declared type: integer gives ftLargeint, real gives ftFloat, blob
// gives ftBlob and text gives ftString.
TFieldType TypeOfRaw(const QVariant& AValue) {
    switch (AValue.typeId()) {
    case QMetaType::LongLong:
        return ftLargeint;
    case QMetaType::Double:
        return ftFloat;
    case QMetaType::QByteArray:
        return ftBlob;
    default:
        return ftString;
    }
}

// Reads the statement text as SQLite keeps it, skips leading whitespace and upper-cases at most
// seven bytes, enough for REPLACE. Example: "  update t set a = 1" gives "UPDATE " and true. Run
// asks this because sqlite3_changes64 keeps the count of the last data change, which a later
// CREATE would otherwise report again.
bool IsDml(sqlite3_stmt* AStmt) {
    const char* sql = sqlite3_sql(AStmt);
    while (sql && (*sql == ' ' || *sql == '\t' || *sql == '\r' || *sql == '\n')) {
        ++sql;
    }
    if (!sql) {
        return false;
    }
    // A statement may be shorter than the longest keyword looked for.
    const QByteArray head = QByteArray(sql, qsizetype(qstrnlen(sql, 7))).toUpper();
    return head.startsWith("INSERT") || head.startsWith("UPDATE") || head.startsWith("DELETE") ||
           head.startsWith("REPLACE");
}

} // namespace

TSqliteDatabase::TSqliteDatabase() = default;

TSqliteDatabase::~TSqliteDatabase() {
    Close();
}

void TSqliteDatabase::Open(const QString& AFileName, bool ACreate) {
    // Closing first drops any earlier connection and its cached statements, so Open may be called
    // on an object that is already open.
    Close();
    // By default every page cache SQLite makes starts with one 87 KB block. Statements that
    // need a scratch table (DROP TABLE, a sort) make and free such a cache each time they run,
    // and freeing a block at the top of the heap hands the memory back to the system: two
    // system calls and a TLB flush per statement. Pages taken one by one stay in the heap.
    // Memory statistics, which nothing reads, take a process-wide mutex at every allocation.
    // Too late once SQLite is initialised (then the defaults stay, and nothing else changes).
    static std::once_flag configured;
    std::call_once(configured, [] {
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        UseDescriptionLocksForSqlite();
    });
    // NOMUTEX leaves locking to the callers, who use a connection from one thread at a time; URI
    // lets AFileName be a file: URI.
    const int flags = SQLITE_OPEN_READWRITE | (ACreate ? SQLITE_OPEN_CREATE : 0) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(AFileName.toUtf8().constData(), &db, flags, nullptr);
    // SQLite may return a handle even when opening fails. Its message is then the more precise
    // one, and the handle must still be closed.
    if (rc != SQLITE_OK) {
        const QString message =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw EDatabaseError(QStringLiteral("Cannot open database %1: %2").arg(AFileName, message));
    }
    FDb = db;
    FFileName = AFileName;
    // From here on, result codes and so the error paths carry SQLite's extended codes.
    sqlite3_extended_result_codes(FDb, 1);
}

void TSqliteDatabase::Close() {
    // Statements are finalized first, so the connection is not kept open waiting for them.
    ClearStatementCache();
    if (FDb) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }
}

void TSqliteDatabase::SetBusyTimeout(int AMilliseconds) {
    if (FDb) {
        sqlite3_busy_timeout(FDb, AMilliseconds);
    }
}

void TSqliteDatabase::ClearStatementCache() {
    for (auto it = FCache.begin(); it != FCache.end(); ++it) {
        FreeCompiled(it.value());
    }
    FCache.clear();
    FCacheOrder.clear();
}

void TSqliteDatabase::FreeCompiled(TCompiled& ACompiled) {
    for (sqlite3_stmt* s : ACompiled.Statements) {
        sqlite3_finalize(s);
    }
    // Clearing the list means a second call on the same entry finalizes nothing twice.
    ACompiled.Statements.clear();
}

void TSqliteDatabase::RaiseError(const QString& AContext, const QString& ASql) const {
    // The connection's last error message is preferred; AContext stands in only when there is no
    // connection.
    QString message = FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : AContext;
    if (!ASql.isEmpty()) {
        message += QStringLiteral("\r\nStatement: ") + StatementSummary(ASql);
    }
    throw EDatabaseError(message);
}

// "?" placeholders outside literals, quoted names and comments.
static int CountPlaceholders(const QString& ASql) {
    // Run compares this count with the number of values given, before any statement of the text
    // runs.
    int count = 0;
    for (qsizetype i = 0; i < ASql.size();) {
        const qsizetype skipped = SkipSqlQuotedOrComment(ASql, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        count += ASql[i] == QLatin1Char('?');
        ++i;
    }
    return count;
}

TSqliteDatabase::TCompiled TSqliteDatabase::Prepare(const QString& ASql) {
    TCompiled compiled;
    // Only the UTF-8 text and the placeholder count are set here; StatementAt prepares the
    // statements later, as each is reached.
    compiled.Utf8 = ASql.toUtf8();
    compiled.Placeholders = CountPlaceholders(ASql);
    return compiled;
}

TSqliteDatabase::TCompiled& TSqliteDatabase::Compile(const QString& ASql) {
    auto found = FCache.find(ASql);
    if (found != FCache.end()) {
        // A hit moves the text to the back of FCacheOrder, the most recently used end; the stored
        // list iterator stays valid through the splice.
        FCacheOrder.splice(FCacheOrder.end(), FCacheOrder, found->Use);
        return found.value();
    }
    if (!FDb) {
        throw EDatabaseError(QStringLiteral("Not connected"));
    }
    // With 256 texts cached, the front of FCacheOrder, the least recently used, is finalized and
    // dropped before the new entry goes in, so the count never exceeds 256.
    if (FCache.size() >= MaxCachedTexts) {
        const QString oldest = FCacheOrder.front();
        FCacheOrder.pop_front();
        FreeCompiled(FCache[oldest]);
        FCache.remove(oldest);
    }
    TCompiled compiled = Prepare(ASql);
    // The entry keeps its list node, so a later hit can move it without a search.
    compiled.Use = FCacheOrder.insert(FCacheOrder.end(), ASql);
    return FCache.insert(ASql, std::move(compiled)).value();
}

sqlite3_stmt* TSqliteDatabase::StatementAt(TCompiled& ACompiled, size_t AIndex,
                                           const QString& ASql) {
    // Statements are prepared only up to AIndex, because SQLite resolves table names at prepare
    // time and a later statement may use a table that an earlier one creates when it runs.
    // Example: for "CREATE TABLE t(a); INSERT INTO t VALUES(?)", Run runs statement 0 before
    // asking for statement 1, so the INSERT is prepared after t exists.
    while (ACompiled.Statements.size() <= AIndex && !ACompiled.Complete) {
        const char* begin = ACompiled.Utf8.constData();
        const char* tail = begin + ACompiled.PreparedUpTo;
        const char* end = begin + ACompiled.Utf8.size();
        if (tail >= end) {
            ACompiled.Complete = true;
            break;
        }
        sqlite3_stmt* stmt = nullptr;
        const char* next = nullptr;
        // PERSISTENT tells SQLite the statement will be kept for many runs; ExecuteOnce clears
        // Kept so its statements leave this flag out.
        const int rc =
            sqlite3_prepare_v3(FDb, tail, int(end - tail),
                               ACompiled.Kept ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, &next);
        if (rc != SQLITE_OK) {
            RaiseError(QString(), ASql);
        }
        // A null tail means SQLite consumed the rest; PreparedUpTo stays a byte offset into Utf8.
        ACompiled.PreparedUpTo = next ? next - begin : ACompiled.Utf8.size();
        if (stmt) { // blank text and comments give no statement
            ACompiled.Statements.push_back(stmt);
            ACompiled.ParamCounts.push_back(sqlite3_bind_parameter_count(stmt));
            ACompiled.Columns.emplace_back();
        }
        // No tail, or no progress, ends the text, so the loop cannot spin on trailing input.
        if (!next || next == tail) {
            ACompiled.Complete = true;
        }
    }
    // Null past the last statement, which is how Run learns that the text is done.
    return AIndex < ACompiled.Statements.size() ? ACompiled.Statements[AIndex] : nullptr;
}

TExecResult TSqliteDatabase::Execute(const QString& ASql, const QList<TBoundValue>& AValues) {
    return Run(Compile(ASql), ASql, AValues);
}

TExecResult TSqliteDatabase::Execute(const QString& ASql, const QList<TBoundValue>& AValues,
                                     TRowSink& ASink) {
    return Run(Compile(ASql), ASql, AValues, &ASink);
}

TExecResult TSqliteDatabase::ExecuteOnce(const QString& ASql, const QList<TBoundValue>& AValues) {
    if (!FDb) {
        throw EDatabaseError(QStringLiteral("Not connected"));
    }
    // Kept outside the cache, so no entry is pushed out and Use is never read; the statements are
    // finalized whether Run returns or throws.
    TCompiled compiled = Prepare(ASql);
    compiled.Kept = false;
    try {
        TExecResult result = Run(compiled, ASql, AValues);
        FreeCompiled(compiled);
        return result;
    } catch (...) {
        FreeCompiled(compiled);
        throw;
    }
}

TExecResult TSqliteDatabase::Run(TCompiled& ACompiled, const QString& ASql,
                                 const QList<TBoundValue>& AValues, TRowSink* ASink) {
    // Because the count comes from the text, a wrong number of values fails before any statement
    // has changed anything.
    if (ACompiled.Placeholders != AValues.size()) {
        throw EDatabaseError(
            QStringLiteral("The statement takes %1 parameter value(s) but %2 were given\r\n"
                           "Statement: %3")
                .arg(ACompiled.Placeholders)
                .arg(AValues.size())
                .arg(StatementSummary(ASql)));
    }
    TExecResult result;
    int next = 0;
    // Values are taken in order across the statements, and next points at the first value not yet
    // bound. Example: with three values, "INSERT INTO t VALUES(?, ?); DELETE FROM u WHERE id = ?"
    // binds values 0 and 1 to the INSERT and value 2 to the DELETE.
    for (size_t i = 0;; ++i) {
        sqlite3_stmt* stmt = StatementAt(ACompiled, i, ASql);
        if (!stmt) {
            break;
        }
        // A cached statement may still hold the state and bindings of its previous run.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        // SQLite's own parameter count for a statement may be larger than its share of the counted
        // "?" marks. Running out of values is raised here instead of reading past the list.
        if (next + ACompiled.ParamCounts[i] > AValues.size()) {
            throw EDatabaseError(QStringLiteral("The statement takes more parameter values than "
                                                "were given\r\nStatement: %1")
                                     .arg(StatementSummary(ASql)));
        }
        for (int p = 1; p <= ACompiled.ParamCounts[i]; ++p) {
            Bind(stmt, p, AValues[next++]);
        }
        const int columns = sqlite3_column_count(stmt);
        TResultSet rows;
        std::vector<bool> typed;
        if (columns > 0) {
            // What a statement's columns are is read once, and again after SQLite compiled it
            // anew (the schema changed).
            TColumnsOf& known = ACompiled.Columns[i];
            // SQLite's reprepare count starts at 0 while CompiledAs starts at -1, so the first run
            // always reads the columns.
            const int compiledAs = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
            if (known.CompiledAs != compiledAs) {
                known.Columns.clear();
                known.Declared.assign(size_t(columns), false);
                for (int c = 0; c < columns; ++c) {
                    TColumnInfo info;
                    info.Name = QString::fromUtf8(sqlite3_column_name(stmt, c));
                    if (const char* declared = sqlite3_column_decltype(stmt, c)) {
                        // Only columns with a declared type are typed here; the others wait for
                        // their first value.
                        info.DataType = TypeFromDeclared(QString::fromUtf8(declared), info.Size,
                                                         info.FixedLength);
                        known.Declared[size_t(c)] = true;
                    }
                    if (const char* table = sqlite3_column_table_name(stmt, c)) {
                        info.BaseTable = QString::fromUtf8(table);
                    }
                    if (const char* origin = sqlite3_column_origin_name(stmt, c)) {
                        info.BaseColumn = QString::fromUtf8(origin);
                    }
                    known.Columns.append(info);
                }
                known.CompiledAs = compiledAs;
            }
            rows.Columns = known.Columns;
            typed = known.Declared;
        }
        // A sink learns the columns with the first row, so that it knows what it holds.
        bool announced = false;
        // Called before the first row and once more after the last step, so a sink with no rows
        // still learns the columns, and learns them only once.
        const auto announce = [&] {
            if (ASink && !announced && columns > 0) {
                ASink->Columns(rows.Columns);
                announced = true;
            }
        };
        try {
            for (;;) {
                const int rc = sqlite3_step(stmt);
                if (rc == SQLITE_DONE) {
                    break;
                }
                if (rc != SQLITE_ROW) {
                    // The statement text is taken before the reset, and the reset leaves the
                    // statement ready for another run before the error is raised.
                    const QString sql = QString::fromUtf8(sqlite3_sql(stmt));
                    sqlite3_reset(stmt);
                    RaiseError(QString(), sql);
                }
                QList<QVariant> row;
                row.reserve(columns);
                for (int c = 0; c < columns; ++c) {
                    const QVariant raw = ReadRaw(stmt, c);
                    // A type can still be chosen only before the sink has been given the columns;
                    // a column still untyped after that returns raw values. Without a sink,
                    // announced stays false, so the first non-null value in any row decides.
                    if (!typed[c] && !raw.isNull() && !announced) {
                        // Expressions have no declared type: the first value decides.
                        rows.Columns[c].DataType = TypeOfRaw(raw);
                        typed[c] = true;
                    }
                    row.append(typed[c] ? Convert(raw, rows.Columns[c].DataType) : raw);
                }
                if (ASink) {
                    announce();
                    ASink->Row(row);
                } else {
                    rows.Rows.push_back(std::move(row));
                }
            }
            announce();
        } catch (...) {
            sqlite3_reset(stmt); // a sink that fails must not leave the statement reading
            throw;
        }
        if (columns > 0) {
            // Applies only without a sink, because a sink was already given the columns. A column
            // whose type stayed unknown, because it held only nulls or its declared type was not
            // recognised, becomes a string.
            for (int c = 0; c < columns && !ASink; ++c) {
                if (rows.Columns[c].DataType == ftUnknown) {
                    rows.Columns[c].DataType = ftString; // only nulls seen
                }
            }
            result.HasResultSet = true;
            // Each statement with columns replaces the result set before it, so the last one in
            // the text is kept; RowsAffected likewise comes from the last data change.
            result.ResultSet = std::move(rows);
        } else if (IsDml(stmt)) {
            result.RowsAffected = sqlite3_changes64(FDb);
        }
        // Resetting after every run keeps a cached statement from staying active until its next
        // use.
        sqlite3_reset(stmt);
    }
    return result;
}

// Order matters: BIT and BOOL are tested first, BIGINT before the general INT test, and the text
// types before DATE and TIME. Only text types report a width, taken from the first number after
// "(". Examples: "VARCHAR(22)" gives ftString, size 22, not fixed; "NCHAR(10)" gives ftString,
// size 10, fixed; "DECIMAL(10,2)" gives ftFloat with size 0. Anything unmatched gives ftUnknown.
TFieldType TSqliteDatabase::TypeFromDeclared(const QString& ADeclared, int& ASize, bool& AFixed) {
    const QString d = ADeclared.trimmed().toUpper();
    ASize = 0;
    AFixed = false;
    static const QRegularExpression width(QStringLiteral("\\(\\s*(\\d+)"));
    const auto match = width.match(d);
    if (d.startsWith(QLatin1String("BIT")) || d.startsWith(QLatin1String("BOOL"))) {
        return ftBoolean;
    }
    if (d.startsWith(QLatin1String("BIGINT"))) {
        return ftLargeint;
    }
    if (d.contains(QLatin1String("INT"))) {
        return ftInteger;
    }
    if (d.contains(QLatin1String("CHAR")) || d.contains(QLatin1String("TEXT")) ||
        d.contains(QLatin1String("CLOB")) || d.startsWith(QLatin1String("UNIQUEIDENTIFIER"))) {
        if (match.hasMatch()) {
            ASize = match.captured(1).toInt();
        }
        AFixed = (d.startsWith(QLatin1String("CHAR")) || d.startsWith(QLatin1String("NCHAR")));
        return ftString;
    }
    if (d.contains(QLatin1String("DATE")) || d.contains(QLatin1String("TIME"))) {
        return ftDateTime;
    }
    if (d.contains(QLatin1String("REAL")) || d.contains(QLatin1String("FLOA")) ||
        d.contains(QLatin1String("DOUB")) || d.contains(QLatin1String("NUMERIC")) ||
        d.contains(QLatin1String("DECIMAL")) || d.contains(QLatin1String("MONEY"))) {
        return ftFloat;
    }
    if (d.contains(QLatin1String("BLOB")) || d.contains(QLatin1String("BINARY")) ||
        d.contains(QLatin1String("IMAGE"))) {
        return ftBlob;
    }
    return ftUnknown;
}

QString TSqliteDatabase::DateTimeToText(const QDateTime& AValue) {
    const QDate date = AValue.date();
    const QTime time = AValue.time();
    // Invalid values and years outside 0 to 9999 go through the general formatter, since the fixed
    // form writes exactly four year digits.
    if (!AValue.isValid() || date.year() < 0 || date.year() > 9999) {
        return AValue.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    }
    // Written by hand: the general formatter goes through the locale for every value.
    char text[24];
    // The fixed form is 23 characters; the buffer holds them plus the terminating zero.
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year(),
                  date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec());
    return QString::fromLatin1(text, 23);
}
