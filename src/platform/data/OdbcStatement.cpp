/*
 * Wraps one ODBC statement handle allocated on a connection handle that the caller supplies. It
 * runs its text either directly each time or prepared once and re-executed with parameters. Bind
 * turns TBoundValue items into owned buffers, and it rebinds only when a value's type or declared
 * size changes, so most runs just copy bytes. ReadResults walks every result set and row count the
 * server returns, maps column types to field types, and feeds rows to a TRowSink. Every failure
 * goes through Fail, which gathers the handle's diagnostic records, cancels and closes the cursor,
 * and throws EDatabaseError. PrimaryKey is a static helper that asks the catalog on a temporary
 * statement.
 */
#include "platform/data/OdbcStatement.h"

#include "platform/runtime/Exception.h"

#include <cstring>
#include <map>
#include <sql.h>
#include <sqlext.h>

#ifndef SQL_SS_TIME2
// SQL Server's own column type codes are defined here only when the ODBC headers lack them, so
// that ReadResults can treat them as date and time.
#define SQL_SS_TIME2 (-154)
#endif
#ifndef SQL_SS_TIMESTAMPOFFSET
#define SQL_SS_TIMESTAMPOFFSET (-155)
#endif

namespace {

// QString's UTF-16 buffer is passed to the wide ODBC calls as it stands, which needs 16-bit
// SQLWCHAR.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "UTF-16 wide characters");

// These two limits decide between variable-length and long parameter types. They also decide
// whether a column reports its size.
constexpr SQLULEN MaxVarChar = 8000;  // bytes of a VARCHAR(n)
constexpr SQLULEN MaxNVarChar = 4000; // characters of an NVARCHAR(n)

// The pointer refers to the string's own buffer, so it is valid only while that QString lives
// unchanged. Callers pass the length explicitly.
const SQLWCHAR* Wide(const QString& AText) {
    return reinterpret_cast<const SQLWCHAR*>(AText.utf16());
}

// SQL_NO_DATA counts as failure here, so callers that expect it test for it first.
bool Succeeded(SQLRETURN AResult) {
    return AResult == SQL_SUCCESS || AResult == SQL_SUCCESS_WITH_INFO;
}

// The declared size of a parameter: a power of two from 256 up to the type's largest, so that
// values of similar length share one declaration and the statement stays prepared.
SQLULEN Bucket(qsizetype ALength, SQLULEN ALimit) {
    // Worked example: a length of 300 with a limit of 8000 doubles 256 to 512. A length of 5000
    // with a limit of 4000 stops at 4096 and is capped to 4000. Lengths up to 256, including
    // empty, give 256.
    SQLULEN size = 256;
    while (size < SQLULEN(ALength) && size < ALimit) {
        size *= 2;
    }
    return qMin(size, ALimit);
}

// An empty text counts as ASCII. Any code unit of 0x80 or above sends the text as UTF-16.
bool IsAscii(const QString& AText) {
    for (const QChar c : AText) {
        if (c.unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

TFieldType TypeOfValue(const TBoundValue& AValue) {
    // A declared field type wins over the variant's own type. An invalid variant with no declared
    // type is sent as a string.
    if (AValue.DataType != ftUnknown) {
        return AValue.DataType;
    }
    return AValue.Value.isValid() ? FieldTypeOfMetaType(AValue.Value.typeId()) : ftString;
}

} // namespace

// One parameter's ODBC description plus the bytes and length indicator that SQLBindParameter
// points at.
struct TOdbcStatement::TBinding {
    SQLSMALLINT CType = SQL_C_CHAR;
    SQLSMALLINT SqlType = SQL_VARCHAR;
    SQLULEN ColumnSize = 0;
    SQLSMALLINT Digits = 0;
    // ODBC keeps this buffer's address after binding, so later values are copied into it rather
    // than assigned.
    QByteArray Buffer; // never reallocated while bound
    // Holds the value's length in bytes, or SQL_NULL_DATA for NULL.
    SQLLEN Indicator = 0;

    // The buffer-size test ensures that the new value's bytes fit into the buffer already bound.
    bool SameShape(const TBinding& AOther) const {
        return CType == AOther.CType && SqlType == AOther.SqlType &&
               ColumnSize == AOther.ColumnSize && Digits == AOther.Digits &&
               Buffer.size() >= AOther.Buffer.size();
    }
};

TOdbcStatement::TOdbcStatement(void* AConnection, QString ASql, bool APrepared)
    : FSql(std::move(ASql)), FPrepared(APrepared) {
    SQLHANDLE handle = SQL_NULL_HANDLE;
    // On failure the diagnostics come from the connection handle, because there is no statement
    // handle to read them from.
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, SQLHDBC(AConnection), &handle))) {
        qint32 native = 0;
        const QString detail = Diagnostics(SQL_HANDLE_DBC, AConnection, native);
        throw EDatabaseError(QStringLiteral("Cannot create a statement: %1").arg(detail), native);
    }
    // FHandle is set only after a successful allocation, which is what lets the destructor test
    // it.
    FHandle = handle;
}

TOdbcStatement::~TOdbcStatement() {
    if (FHandle) {
        SQLFreeHandle(SQL_HANDLE_STMT, SQLHSTMT(FHandle));
    }
}

QString TOdbcStatement::Diagnostics(short AHandleType, void* AHandle, qint32& ANative) {
    QStringList messages;
    ANative = 0;
    // Records are numbered from 1. The loop stops at the first call that does not succeed, which
    // is SQL_NO_DATA after the last record.
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN r = SQLGetDiagRecW(AHandleType, AHandle, record, state, &native, text,
                                           SQLSMALLINT(std::size(text)), &length);
        if (!Succeeded(r)) {
            break;
        }
        // The length is capped at 1023 code units, since a longer message arrives truncated in the
        // 1024-unit buffer.
        QString message = QString::fromUtf16(reinterpret_cast<const char16_t*>(text),
                                             qMin<qsizetype>(length, std::size(text) - 1));
        // A server's message reads as the server wrote it, without the driver's and the
        // server's tags ("[FreeTDS][SQL Server]"), as the OLE DB provider shows it.
        if (native != 0) {
            // Example: "[FreeTDS][SQL Server]Invalid object name" becomes "Invalid object name".
            // Driver messages without a server number keep their tags.
            while (message.startsWith(QLatin1Char('['))) {
                const qsizetype close = message.indexOf(QLatin1Char(']'));
                if (close < 0) {
                    break;
                }
                message.remove(0, close + 1);
            }
        }
        // Repeated identical messages are joined only once. The first non-zero server number
        // becomes the error's number.
        if (!messages.contains(message)) {
            messages.append(message);
        }
        if (ANative == 0 && native != 0) {
            ANative = native;
        }
    }
    return messages.join(QLatin1Char(' '));
}

void TOdbcStatement::Close() {
    // SQL_CLOSE ends the cursor and discards pending results, but it keeps the prepared text and
    // the parameter bindings.
    SQLFreeStmt(SQLHSTMT(FHandle), SQL_CLOSE);
}

void TOdbcStatement::Fail(const QString& AWhat) {
    qint32 native = 0;
    // The diagnostics are read before SQLCancel and Close, because each further ODBC call on the
    // handle replaces its diagnostic records.
    QString detail = Diagnostics(SQL_HANDLE_STMT, FHandle, native);
    // Whatever was pending is dropped, so that the connection takes the next statement.
    SQLCancel(SQLHSTMT(FHandle));
    Close();
    // The server's own words when it refused the statement; what failed otherwise.
    QString message = native != 0 && !detail.trimmed().isEmpty() ? QString() : AWhat;
    if (!detail.trimmed().isEmpty()) {
        message += (message.isEmpty() ? QString() : QStringLiteral(": ")) + detail.trimmed();
    }
    throw EDatabaseError(message, native);
}

void TOdbcStatement::Bind(const QList<TBoundValue>& AValues) {
    std::vector<std::unique_ptr<TBinding>> wanted;
    wanted.reserve(size_t(AValues.size()));
    for (const TBoundValue& v : AValues) {
        auto b = std::make_unique<TBinding>();
        const bool null = !v.Value.isValid() || v.Value.isNull();
        // A NULL value still gets a buffer of its type's size; only the indicator marks it as
        // NULL.
        const auto fill = [&](const void* AData, qsizetype ASize) {
            b->Buffer = QByteArray(reinterpret_cast<const char*>(AData), ASize);
            b->Indicator = null ? SQL_NULL_DATA : SQLLEN(ASize);
        };
        switch (TypeOfValue(v)) {
        case ftInteger: {
            const qint64 value = null ? 0 : v.Value.toLongLong();
            // An integer outside the 32-bit range falls through to a 64-bit binding. For example,
            // 3000000000 is sent as SQL_BIGINT. A NULL integer reads as 0 and stays SQL_INTEGER.
            if (value >= std::numeric_limits<qint32>::min() &&
                value <= std::numeric_limits<qint32>::max()) {
                const SQLINTEGER i = SQLINTEGER(value);
                b->CType = SQL_C_SLONG;
                b->SqlType = SQL_INTEGER;
                fill(&i, sizeof i);
                break;
            }
            [[fallthrough]];
        }
        case ftLargeint: {
            const SQLBIGINT i = null ? 0 : v.Value.toLongLong();
            b->CType = SQL_C_SBIGINT;
            b->SqlType = SQL_BIGINT;
            fill(&i, sizeof i);
            break;
        }
        case ftBoolean: {
            const unsigned char bit = !null && v.Value.toBool() ? 1 : 0;
            b->CType = SQL_C_BIT;
            b->SqlType = SQL_BIT;
            fill(&bit, sizeof bit);
            break;
        }
        case ftFloat: {
            const double d = null ? 0 : v.Value.toDouble();
            b->CType = SQL_C_DOUBLE;
            b->SqlType = SQL_DOUBLE;
            fill(&d, sizeof d);
            break;
        }
        case ftDateTime: {
            SQL_TIMESTAMP_STRUCT ts{};
            if (!null) {
                // A QDateTime is taken as it is, and a QDate becomes the start of that day. Any
                // other value is parsed as ISO text, and a value that does not parse throws.
                QDateTime dt = v.Value.typeId() == QMetaType::QDateTime ? v.Value.toDateTime()
                               : v.Value.typeId() == QMetaType::QDate
                                   ? v.Value.toDate().startOfDay()
                                   : DateTimeFromIsoText(v.Value.toString());
                if (!dt.isValid()) {
                    throw EDatabaseError(QStringLiteral("The value %1 is not a date and time")
                                             .arg(v.Value.toString()));
                }
                ts.year = SQLSMALLINT(dt.date().year());
                ts.month = SQLUSMALLINT(dt.date().month());
                ts.day = SQLUSMALLINT(dt.date().day());
                ts.hour = SQLUSMALLINT(dt.time().hour());
                ts.minute = SQLUSMALLINT(dt.time().minute());
                ts.second = SQLUSMALLINT(dt.time().second());
                // ODBC's fraction field counts nanoseconds, so 250 ms becomes 250000000.
                ts.fraction = SQLUINTEGER(dt.time().msec()) * 1000000;
            }
            // Milliseconds travel as three decimal digits of the seconds.
            b->CType = SQL_C_TYPE_TIMESTAMP;
            b->SqlType = SQL_TYPE_TIMESTAMP;
            // 23 is the length of a timestamp written as text with three fraction digits, matching
            // Digits = 3.
            b->ColumnSize = 23;
            b->Digits = 3;
            fill(&ts, sizeof ts);
            break;
        }
        case ftBlob: {
            const QByteArray bytes = null ? QByteArray() : v.Value.toByteArray();
            b->CType = SQL_C_BINARY;
            // Example: 300 bytes become VARBINARY(512) with a 512-byte buffer. 9000 bytes become a
            // long binary exactly 9000 bytes in size, so any other length rebinds.
            if (bytes.size() <= qsizetype(MaxVarChar)) {
                b->SqlType = SQL_VARBINARY;
                b->ColumnSize = Bucket(bytes.size(), MaxVarChar);
            } else {
                b->SqlType = SQL_LONGVARBINARY;
                b->ColumnSize = SQLULEN(bytes.size());
            }
            b->Buffer = bytes;
            // The buffer is at least one byte, so an empty or NULL value still binds a real
            // address.
            b->Buffer.resize(qMax<qsizetype>(qsizetype(b->ColumnSize), 1));
            b->Indicator = null ? SQL_NULL_DATA : SQLLEN(bytes.size());
            break;
        }
        default: {
            const QString text = null ? QString() : v.Value.toString();
            // A NULL string has empty text, which counts as ASCII, so only non-NULL text reaches
            // the wide branch.
            if (IsAscii(text)) {
                const QByteArray bytes = text.toLatin1();
                b->CType = SQL_C_CHAR;
                if (bytes.size() <= qsizetype(MaxVarChar)) {
                    b->SqlType = SQL_VARCHAR;
                    b->ColumnSize = Bucket(bytes.size(), MaxVarChar);
                } else {
                    b->SqlType = SQL_LONGVARCHAR;
                    b->ColumnSize = SQLULEN(bytes.size());
                }
                b->Buffer = bytes;
                // One byte beyond the declared size leaves room for a terminator.
                b->Buffer.resize(qsizetype(b->ColumnSize) + 1);
                b->Indicator = null ? SQL_NULL_DATA : SQLLEN(bytes.size());
            } else {
                b->CType = SQL_C_WCHAR;
                if (text.size() <= qsizetype(MaxNVarChar)) {
                    b->SqlType = SQL_WVARCHAR;
                    b->ColumnSize = Bucket(text.size(), MaxNVarChar);
                } else {
                    b->SqlType = SQL_WLONGVARCHAR;
                    b->ColumnSize = SQLULEN(text.size());
                }
                b->Buffer =
                    QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
                // Sizes here are in characters, while the buffer and the indicator are in bytes,
                // two per UTF-16 unit.
                b->Buffer.resize((qsizetype(b->ColumnSize) + 1) * 2);
                b->Indicator = SQLLEN(text.size() * 2);
            }
            break;
        }
        }
        wanted.push_back(std::move(b));
    }

    // Only when the count and every shape match are the existing bindings reused.
    bool same = wanted.size() == FBindings.size();
    for (size_t i = 0; same && i < wanted.size(); ++i) {
        same = FBindings[i]->SameShape(*wanted[i]);
    }
    if (same) {
        // The statement stays prepared: only the bytes and lengths change.
        for (size_t i = 0; i < wanted.size(); ++i) {
            TBinding& bound = *FBindings[i];
            // Only the new value's bytes are copied. Any stale tail beyond them is ignored,
            // because the indicator gives the length.
            std::memcpy(bound.Buffer.data(), wanted[i]->Buffer.constData(),
                        size_t(wanted[i]->Buffer.size()));
            bound.Indicator = wanted[i]->Indicator;
        }
        return;
    }
    // The old bindings are dropped before the move destroys the buffers they point at.
    SQLFreeStmt(SQLHSTMT(FHandle), SQL_RESET_PARAMS);
    FBindings = std::move(wanted);
    for (size_t i = 0; i < FBindings.size(); ++i) {
        TBinding& b = *FBindings[i];
        // Parameter numbers start at 1. Each binding is given its whole buffer as the buffer
        // length, and the indicator as its length.
        const SQLRETURN r = SQLBindParameter(
            SQLHSTMT(FHandle), SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, b.CType, b.SqlType,
            b.ColumnSize, b.Digits, b.Buffer.data(), SQLLEN(b.Buffer.size()), &b.Indicator);
        if (!Succeeded(r)) {
            FBindings.clear();
            Fail(QStringLiteral("Cannot bind value %1 of the statement").arg(i + 1));
        }
    }
}

TExecResult TOdbcStatement::Run(const QList<TBoundValue>& AValues, TRowSink& ASink,
                                bool AFirstOnly) {
    SQLRETURN r;
    if (FPrepared) {
        // The text is prepared on the first run only. Later runs only bind and execute.
        if (!FPreparedOnce) {
            // The length is in UTF-16 code units, matching Wide.
            r = SQLPrepareW(SQLHSTMT(FHandle), const_cast<SQLWCHAR*>(Wide(FSql)),
                            SQLINTEGER(FSql.size()));
            if (!Succeeded(r)) {
                Fail(QStringLiteral("Cannot prepare the statement"));
            }
            FPreparedOnce = true;
        }
        // Every run binds, even with unchanged values, because Bind decides whether a copy is
        // enough.
        Bind(AValues);
        r = SQLExecute(SQLHSTMT(FHandle));
    } else {
        r = SQLExecDirectW(SQLHSTMT(FHandle), const_cast<SQLWCHAR*>(Wide(FSql)),
                           SQLINTEGER(FSql.size()));
    }
    // SQL_NO_DATA is accepted, because an UPDATE or DELETE that touches no rows returns it and is
    // not an error.
    if (!Succeeded(r) && r != SQL_NO_DATA) {
        Fail(QStringLiteral("The statement failed"));
    }
    TExecResult result;
    try {
        ReadResults(ASink, AFirstOnly, result);
    } catch (const EDatabaseError&) {
        // An EDatabaseError has already cancelled and closed the statement in Fail, so it passes
        // through unchanged.
        throw;
    } catch (...) {
        // The sink gave up: the rest is dropped so that the connection takes the next statement.
        SQLCancel(SQLHSTMT(FHandle));
        Close();
        throw;
    }
    // The cursor is closed after each run, so the same prepared statement can execute again.
    Close();
    return result;
}

// The handle's results are read in order. A result set goes to the sink, and a count-only result
// sets RowsAffected, so the last count in a batch wins.
void TOdbcStatement::ReadResults(TRowSink& ASink, bool AFirstOnly, TExecResult& AResult) {
    const SQLHSTMT h = SQLHSTMT(FHandle);
    bool passed = false;
    for (;;) {
        SQLSMALLINT count = 0;
        if (!Succeeded(SQLNumResultCols(h, &count))) {
            Fail(QStringLiteral("The statement failed"));
        }
        if (count > 0) {
            // With AFirstOnly, every set after the first has its rows fetched and discarded, which
            // lets SQLMoreResults move past it.
            const bool pass = !(AFirstOnly && passed);
            QList<TColumnInfo> columns;
            for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(count); ++c) {
                SQLWCHAR name[256] = {};
                SQLSMALLINT nameLength = 0;
                SQLSMALLINT type = 0;
                SQLULEN size = 0;
                SQLSMALLINT digits = 0;
                SQLSMALLINT nullable = 0;
                SQLDescribeColW(h, c, name, SQLSMALLINT(std::size(name)), &nameLength, &type, &size,
                                &digits, &nullable);
                TColumnInfo info;
                info.Name = QString::fromUtf16(reinterpret_cast<const char16_t*>(name),
                                               qMin<qsizetype>(nameLength, std::size(name) - 1));
                switch (type) {
                case SQL_INTEGER:
                case SQL_SMALLINT:
                case SQL_TINYINT:
                    info.DataType = ftInteger;
                    break;
                case SQL_BIGINT:
                    info.DataType = ftLargeint;
                    break;
                case SQL_BIT:
                    info.DataType = ftBoolean;
                    break;
                case SQL_DECIMAL:
                case SQL_NUMERIC:
                    // A whole-number decimal of up to 18 digits fits in 64 bits. For example,
                    // decimal(10,0) becomes ftLargeint, while decimal(19,0) or decimal(10,2)
                    // becomes ftFloat.
                    info.DataType = digits == 0 && size <= 18 ? ftLargeint : ftFloat;
                    break;
                case SQL_REAL:
                case SQL_FLOAT:
                case SQL_DOUBLE:
                    info.DataType = ftFloat;
                    break;
                case SQL_TYPE_TIMESTAMP:
                case SQL_TYPE_DATE:
                case SQL_TYPE_TIME:
                case SQL_TIMESTAMP:
                case SQL_DATE:
                case SQL_TIME:
                case SQL_SS_TIME2:
                case SQL_SS_TIMESTAMPOFFSET:
                    info.DataType = ftDateTime;
                    break;
                case SQL_BINARY:
                case SQL_VARBINARY:
                case SQL_LONGVARBINARY:
                    info.DataType = ftBlob;
                    // Sizes above 8000, or none, are reported as 0, which covers the max types.
                    info.Size = size > 0 && size <= MaxVarChar ? int(size) : 0;
                    break;
                default:
                    // Every type not mapped above, including character types, is read as text.
                    info.DataType = ftString;
                    info.Size = size > 0 && size <= MaxVarChar ? int(size) : 0;
                    info.FixedLength = type == SQL_CHAR || type == SQL_WCHAR;
                    break;
                }
                SQLWCHAR table[256] = {};
                SQLSMALLINT tableLength = 0;
                if (Succeeded(SQLColAttributeW(h, c, SQL_DESC_BASE_TABLE_NAME, table,
                                               SQLSMALLINT(sizeof table), &tableLength, nullptr)) &&
                    tableLength > 0) {
                    // The attribute's length comes back in bytes, so it is halved into UTF-16
                    // units.
                    info.BaseTable =
                        QString::fromUtf16(reinterpret_cast<const char16_t*>(table),
                                           qMin<qsizetype>(tableLength / 2, std::size(table) - 1));
                }
                columns.append(info);
            }
            if (pass) {
                ASink.Columns(columns);
            }
            // An empty result set still counts as a result set.
            AResult.HasResultSet = true;
            passed = true;
            QList<QVariant> row;
            for (;;) {
                const SQLRETURN f = SQLFetch(h);
                if (f == SQL_NO_DATA) {
                    break;
                }
                if (!Succeeded(f)) {
                    Fail(QStringLiteral("The statement failed"));
                }
                if (!pass) {
                    continue;
                }
                row.clear();
                // Columns are read in ascending order, one SQLGetData call per column, since the
                // driver may not allow going back.
                for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(count); ++c) {
                    const TColumnInfo& info = columns[c - 1];
                    SQLLEN indicator = 0;
                    SQLRETURN g = SQL_SUCCESS;
                    QVariant value;
                    switch (info.DataType) {
                    case ftInteger: {
                        SQLINTEGER i = 0;
                        g = SQLGetData(h, c, SQL_C_SLONG, &i, sizeof i, &indicator);
                        value = int(i);
                        break;
                    }
                    case ftLargeint: {
                        SQLBIGINT i = 0;
                        g = SQLGetData(h, c, SQL_C_SBIGINT, &i, sizeof i, &indicator);
                        value = qlonglong(i);
                        break;
                    }
                    case ftBoolean: {
                        unsigned char bit = 0;
                        g = SQLGetData(h, c, SQL_C_BIT, &bit, sizeof bit, &indicator);
                        value = bit != 0;
                        break;
                    }
                    case ftFloat: {
                        double d = 0;
                        g = SQLGetData(h, c, SQL_C_DOUBLE, &d, sizeof d, &indicator);
                        value = d;
                        break;
                    }
                    case ftDateTime: {
                        SQL_TIMESTAMP_STRUCT ts{};
                        g = SQLGetData(h, c, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator);
                        value = QDateTime(
                            QDate(ts.year, ts.month, ts.day),
                            QTime(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000)));
                        break;
                    }
                    case ftBlob:
                    default: {
                        // Read in pieces: a long value comes in as many calls as it needs.
                        const bool wide = info.DataType != ftBlob;
                        const SQLSMALLINT target = wide ? SQL_C_WCHAR : SQL_C_BINARY;
                        QByteArray bytes;
                        char buffer[8192];
                        const qsizetype terminator = wide ? 2 : 0;
                        for (;;) {
                            // A wide piece spends 2 of its 8192 bytes on the driver's terminator.
                            // For example, 10000 bytes of text arrive as 8190 bytes and then 1810
                            // bytes, while a 10000-byte binary value arrives as 8192 and 1808.
                            g = SQLGetData(h, c, target, buffer, sizeof buffer, &indicator);
                            // SQL_NO_DATA after a piece means the whole value has been read.
                            if (g == SQL_NO_DATA) {
                                g = SQL_SUCCESS;
                                break;
                            }
                            // For NULL the loop ends with no bytes, and the indicator test further
                            // down turns the value into an invalid QVariant.
                            if (!Succeeded(g) || indicator == SQL_NULL_DATA) {
                                break;
                            }
                            const bool more = g == SQL_SUCCESS_WITH_INFO &&
                                              (indicator == SQL_NO_TOTAL ||
                                               indicator > SQLLEN(sizeof buffer) - terminator);
                            bytes.append(buffer, more ? qsizetype(sizeof buffer) - terminator
                                                      : qsizetype(indicator));
                            if (!more) {
                                break;
                            }
                        }
                        if (wide) {
                            value = QString::fromUtf16(
                                reinterpret_cast<const char16_t*>(bytes.constData()),
                                bytes.size() / 2);
                        } else {
                            value = bytes;
                        }
                        break;
                    }
                    }
                    if (!Succeeded(g)) {
                        Fail(QStringLiteral("Cannot read column %1").arg(info.Name));
                    }
                    // A NULL column is stored as an invalid QVariant, whatever its type.
                    row.append(indicator == SQL_NULL_DATA ? QVariant() : value);
                }
                ASink.Row(row);
            }
        } else {
            SQLLEN rows = -1;
            if (Succeeded(SQLRowCount(h, &rows)) && rows >= 0) {
                AResult.RowsAffected = rows;
            }
        }
        // Errors raised by later statements in a batch surface here, and they fail the whole run.
        const SQLRETURN more = SQLMoreResults(h);
        if (more == SQL_NO_DATA) {
            break;
        }
        if (!Succeeded(more)) {
            Fail(QStringLiteral("The statement failed"));
        }
    }
}

QStringList TOdbcStatement::PrimaryKey(void* AConnection, const QString& ATable) {
    // "Cfg..CfgPropertyType", "[dbo].[Users]", "Users": catalog, schema and table.
    QStringList parts;
    QString current;
    bool bracket = false;
    // Square brackets are removed and any dots inside them are kept. For example,
    // "Cfg..CfgPropertyType" gives catalog "Cfg", an empty schema and table "CfgPropertyType", and
    // "[dbo].[Users]" gives schema "dbo".
    for (const QChar c : ATable) {
        if (bracket) {
            if (c == QLatin1Char(']')) {
                bracket = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('[')) {
            bracket = true;
        } else if (c == QLatin1Char('.')) {
            parts.append(current.trimmed());
            current.clear();
        } else {
            current += c;
        }
    }
    parts.append(current.trimmed());
    const QString table = parts.value(parts.size() - 1);
    const QString schema = parts.size() >= 2 ? parts.value(parts.size() - 2) : QString();
    const QString catalog = parts.size() >= 3 ? parts.value(parts.size() - 3) : QString();

    // The statement has no text; only its handle is used for the catalog call, and it is freed
    // when PrimaryKey returns.
    TOdbcStatement statement(AConnection, QString(), false);
    const SQLHSTMT h = SQLHSTMT(statement.FHandle);
    // The exact lengths: a name must not reach the server with a terminator in it.
    const SQLRETURN r = SQLPrimaryKeysW(
        h, catalog.isEmpty() ? nullptr : const_cast<SQLWCHAR*>(Wide(catalog)),
        SQLSMALLINT(catalog.size()),
        schema.isEmpty() ? nullptr : const_cast<SQLWCHAR*>(Wide(schema)),
        SQLSMALLINT(schema.size()), const_cast<SQLWCHAR*>(Wide(table)), SQLSMALLINT(table.size()));
    if (!Succeeded(r)) {
        statement.Fail(QStringLiteral("Cannot read the primary key of %1").arg(ATable));
    }
    std::map<int, QString> keys;
    while (Succeeded(SQLFetch(h))) {
        SQLWCHAR name[256] = {};
        SQLLEN length = 0;
        SQLSMALLINT sequence = 0;
        SQLLEN sequenceLength = 0;
        // Columns 4 and 5 of the SQLPrimaryKeys result are the column name and its position within
        // the key.
        SQLGetData(h, 4, SQL_C_WCHAR, name, sizeof name, &length);
        SQLGetData(h, 5, SQL_C_SSHORT, &sequence, sizeof sequence, &sequenceLength);
        if (length > 0) {
            // The map orders the names by key position, and a repeated position keeps the last
            // name fetched.
            keys[sequence] = QString::fromUtf16(reinterpret_cast<const char16_t*>(name),
                                                qMin<qsizetype>(length / 2, std::size(name) - 1));
        }
    }
    statement.Close();
    QStringList names;
    for (const auto& [sequence, name] : keys) {
        names.append(name);
    }
    return names;
}
