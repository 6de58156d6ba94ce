#include "platform/embedded/SqlFunctions.h"

#include "platform/runtime/Exception.h"

#include <QRegularExpression>

#include <limits>
#include <sqlite3.h>

namespace {

QString ArgText(sqlite3_value* AValue) {
    // Reads the value as UTF-8 text; a number arrives in SQLite's text form.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(AValue)),
                             sqlite3_value_bytes(AValue));
}

void ResultText(sqlite3_context* AContext, const QString& AText) {
    const QByteArray utf8 = AText.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed on
    // return.
    sqlite3_result_text(AContext, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void ResultError(sqlite3_context* AContext, const QString& AMessage) {
    const QByteArray utf8 = AMessage.toUtf8();
    sqlite3_result_error(AContext, utf8.constData(), int(utf8.size()));
}

int CompareCi(void*, int ALength1, const void* AText1, int ALength2, const void* AText2) {
    const auto* a = static_cast<const unsigned char*>(AText1);
    const auto* b = static_cast<const unsigned char*>(AText2);
    // Trailing spaces are ignored, as SQL Server pads, so 'abc  ' equals 'ABC'.
    while (ALength1 > 0 && a[ALength1 - 1] == ' ') {
        --ALength1;
    }
    while (ALength2 > 0 && b[ALength2 - 1] == ' ') {
        --ALength2;
    }
    const int common = qMin(ALength1, ALength2);
    for (int i = 0; i < common; ++i) {
        unsigned char x = a[i];
        unsigned char y = b[i];
        // At the first byte above 0x7F on either side, the rest of both strings is compared
        // case-insensitively by QString; before that, ASCII letters fold byte by byte.
        if ((x | y) & 0x80) {
            // Beyond ASCII the folded UTF-16 units decide; the bytes before were single
            // characters that compared equal, so both tails start on a character.
            const int c =
                QString::fromUtf8(reinterpret_cast<const char*>(a + i), ALength1 - i)
                    .compare(QString::fromUtf8(reinterpret_cast<const char*>(b + i), ALength2 - i),
                             Qt::CaseInsensitive);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        if (x >= 'A' && x <= 'Z') {
            x += 'a' - 'A';
        }
        if (y >= 'A' && y <= 'Z') {
            y += 'a' - 'A';
        }
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // When one string is a prefix of the other, the shorter sorts first.
    return ALength1 == ALength2 ? 0 : (ALength1 < ALength2 ? -1 : 1);
}

// Converts a text operand for arithmetic with a number the way T-SQL converts varchar.
bool TextToNumber(sqlite3_value* AText, bool AAsInteger, sqlite3_int64& AInteger, double& AReal) {
    // Surrounding whitespace is ignored; an integer target rejects text like '1.5', which then
    // fails the whole addition.
    const QString text = ArgText(AText).trimmed();
    bool ok = false;
    if (AAsInteger) {
        AInteger = text.toLongLong(&ok);
    } else {
        AReal = text.toDouble(&ok);
    }
    return ok;
}

void AddFunction(sqlite3_context* AContext, int, sqlite3_value** AArgs) {
    // The + operator: two texts or two blobs concatenate, a blob with anything else is an error,
    // and otherwise text is converted to the other number type. Examples: 1 + '2' is 3, 1.5 + '2'
    // is 3.5, 'a' + 1 is a conversion error, and an integer sum past the 64-bit range is an
    // overflow error instead of SQLite's switch to a float.
    const int t1 = sqlite3_value_type(AArgs[0]);
    const int t2 = sqlite3_value_type(AArgs[1]);
    if (t1 == SQLITE_NULL || t2 == SQLITE_NULL) {
        sqlite3_result_null(AContext);
        return;
    }
    if ((t1 == SQLITE_TEXT && t2 == SQLITE_TEXT) || (t1 == SQLITE_BLOB && t2 == SQLITE_BLOB)) {
        const bool text = t1 == SQLITE_TEXT;
        QByteArray joined;
        for (int i = 0; i < 2; ++i) {
            const void* data = text ? static_cast<const void*>(sqlite3_value_text(AArgs[i]))
                                    : sqlite3_value_blob(AArgs[i]);
            joined.append(static_cast<const char*>(data), sqlite3_value_bytes(AArgs[i]));
        }
        if (text) {
            sqlite3_result_text(AContext, joined.constData(), int(joined.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_result_blob(AContext, joined.constData(), int(joined.size()), SQLITE_TRANSIENT);
        }
        return;
    }
    if (t1 == SQLITE_BLOB || t2 == SQLITE_BLOB) {
        ResultError(AContext, QStringLiteral("Operand type clash: varbinary is incompatible "
                                             "with the other operand of +."));
        return;
    }
    // Numbers outrank text: a text operand is converted to the other operand's type.
    const bool real = t1 == SQLITE_FLOAT || t2 == SQLITE_FLOAT;
    sqlite3_int64 ints[2] = {0, 0};
    double reals[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const int type = i == 0 ? t1 : t2;
        if (type == SQLITE_TEXT) {
            if (!TextToNumber(AArgs[i], !real, ints[i], reals[i])) {
                ResultError(AContext,
                            QStringLiteral("Conversion failed when converting the varchar value "
                                           "'%1' to data type %2.")
                                .arg(ArgText(AArgs[i]),
                                     real ? QStringLiteral("float") : QStringLiteral("int")));
                return;
            }
            // On the float path TextToNumber has already filled reals; an integer text is also
            // copied into reals, which the integer sum never reads.
            if (real) {
                continue;
            }
            reals[i] = double(ints[i]);
        } else {
            // Non-text operands fill both forms so that either sum can use them.
            ints[i] = sqlite3_value_int64(AArgs[i]);
            reals[i] = sqlite3_value_double(AArgs[i]);
        }
    }
    if (real) {
        sqlite3_result_double(AContext, reals[0] + reals[1]);
        return;
    }
    sqlite3_int64 sum = 0;
    if (__builtin_add_overflow(ints[0], ints[1], &sum)) {
        ResultError(AContext,
                    QStringLiteral("Arithmetic overflow error converting expression to data "
                                   "type bigint."));
        return;
    }
    sqlite3_result_int64(AContext, sum);
}

void LenFunction(sqlite3_context* AContext, int, sqlite3_value** AArgs) {
    if (sqlite3_value_type(AArgs[0]) == SQLITE_NULL) {
        sqlite3_result_null(AContext);
        return;
    }
    // Trailing spaces are not counted and characters are code points, so 'ab  ' gives 2, and a
    // character outside the BMP counts 1 though it takes two UTF-16 units.
    QString text = ArgText(AArgs[0]);
    qsizetype n = text.size();
    while (n > 0 && text[n - 1] == QLatin1Char(' ')) {
        --n;
    }
    sqlite3_result_int64(AContext, text.left(n).toUcs4().size());
}

// T-SQL SUBSTRING: a start below 1 only shortens the part taken, where SQLite's substr would
// count from the end; a negative length is an error.
void SubstringFunction(sqlite3_context* AContext, int, sqlite3_value** AArgs) {
    for (int i = 0; i < 3; ++i) {
        if (sqlite3_value_type(AArgs[i]) == SQLITE_NULL) {
            sqlite3_result_null(AContext);
            return;
        }
    }
    // Example: start 0, length 3 gives end 3, from 0 and to 2, so 'abcdef' yields 'ab', and start
    // -1, length 3 yields 'a'. An end past the 64-bit range is clamped, so a huge length takes the
    // rest.
    const sqlite3_int64 start = sqlite3_value_int64(AArgs[1]);
    const sqlite3_int64 length = sqlite3_value_int64(AArgs[2]);
    if (length < 0) {
        ResultError(AContext,
                    QStringLiteral("Invalid length parameter passed to the substring function."));
        return;
    }
    sqlite3_int64 end = 0; // one past the last position taken, counted from 1
    if (__builtin_add_overflow(start, length, &end)) {
        end = std::numeric_limits<sqlite3_int64>::max();
    }
    const sqlite3_int64 from = qMax<sqlite3_int64>(start, 1) - 1;
    // Blobs are cut by byte, text by code point.
    if (sqlite3_value_type(AArgs[0]) == SQLITE_BLOB) {
        const auto* data = static_cast<const char*>(sqlite3_value_blob(AArgs[0]));
        const sqlite3_int64 size = sqlite3_value_bytes(AArgs[0]);
        const sqlite3_int64 to = qMin<sqlite3_int64>(end - 1, size);
        const int taken = from < to ? int(to - from) : 0;
        // When nothing is taken an empty literal is passed, so data + from is never formed beyond
        // the blob.
        sqlite3_result_blob(AContext, taken > 0 ? data + from : "", taken, SQLITE_TRANSIENT);
        return;
    }
    const QList<uint> chars = ArgText(AArgs[0]).toUcs4();
    const sqlite3_int64 to = qMin<sqlite3_int64>(end - 1, chars.size());
    if (from >= to) {
        ResultText(AContext, QString());
        return;
    }
    ResultText(AContext,
               QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData() + from),
                                 qsizetype(to - from)));
}

void CaseFunction(sqlite3_context* AContext, int, sqlite3_value** AArgs) {
    if (sqlite3_value_type(AArgs[0]) == SQLITE_NULL) {
        sqlite3_result_null(AContext);
        return;
    }
    // Character by character, as SQL Server maps case: no letter turns into two.
    const bool upper = sqlite3_user_data(AContext) != nullptr;
    QList<uint> chars = ArgText(AArgs[0]).toUcs4();
    for (uint& c : chars) {
        c = upper ? QChar::toUpper(c) : QChar::toLower(c);
    }
    ResultText(AContext, QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()),
                                           chars.size()));
}

// Whether the element of a LIKE pattern at APos (an escaped character, "_", a [set] or a plain
// character; never "%") matches AChar; AWidth receives the element's length in the pattern.
bool LikeElementMatches(const QString& APattern, qsizetype APos, QChar AChar, QChar AEscape,
                        qsizetype& AWidth) {
    const QChar c = APattern[APos];
    const QChar ch = AChar.toCaseFolded();
    // An escape makes the next pattern character literal; an escape at the very end of the pattern
    // matches no character.
    if (!AEscape.isNull() && c == AEscape) {
        AWidth = 2;
        return APos + 1 < APattern.size() && APattern[APos + 1].toCaseFolded() == ch;
    }
    AWidth = 1;
    if (c == QLatin1Char('_')) {
        return true;
    }
    if (c == QLatin1Char('[')) {
        // The search for ']' starts two past '[', so '[]]' holds ']' as a member; with no closing
        // ']' the '[' falls through to a literal compare.
        const qsizetype close = APattern.indexOf(QLatin1Char(']'), APos + 2);
        if (close > APos) {
            qsizetype k = APos + 1;
            const bool negate = APattern[k] == QLatin1Char('^');
            if (negate) {
                ++k;
            }
            bool found = false;
            for (; k < close; ++k) {
                const QChar from = APattern[k].toCaseFolded();
                // Ranges compare case-folded UTF-16 units, so '[a-c]' takes 'B' and '[^a-c]'
                // refuses it. A '-' at either end of the set is a plain member.
                if (k + 2 < close && APattern[k + 1] == QLatin1Char('-')) {
                    const QChar to = APattern[k + 2].toCaseFolded();
                    found = found || (ch >= from && ch <= to);
                    k += 2;
                } else {
                    found = found || ch == from;
                }
            }
            AWidth = close - APos + 1;
            return found != negate;
        }
    }
    return c.toCaseFolded() == ch;
}

// T-SQL LIKE: % and _ as usual, [abc], [a-z] and [^...] sets, an optional escape character;
// letters compare without regard to case. Every element but "%" takes one character, so on a
// mismatch only the last "%" needs to take one character more: no deeper backtracking.
bool LikeMatch(const QString& APattern, const QString& AText, QChar AEscape) {
    const auto isWildcard = [&](qsizetype APos) {
        // '%' is a wildcard unless '%' itself is the escape character.
        return APos < APattern.size() && APattern[APos] == QLatin1Char('%') &&
               (AEscape.isNull() || AEscape != QLatin1Char('%'));
    };
    qsizetype p = 0;
    qsizetype s = 0;
    qsizetype starP = -1; // the pattern after the last "%" passed
    qsizetype starS = 0;  // where the text stood when it was passed
    while (s < AText.size()) {
        if (isWildcard(p)) {
            // A run of '%' collapses to one; where pattern and text then stand is kept for later
            // retries.
            while (isWildcard(p)) {
                ++p;
            }
            starP = p;
            starS = s;
            continue;
        }
        qsizetype width = 0;
        if (p < APattern.size() && LikeElementMatches(APattern, p, AText[s], AEscape, width)) {
            p += width;
            ++s;
            continue;
        }
        // Trace of 'a%c' on 'abcc': 'a' matches and '%' is passed with starS 1. Then 'b' fails
        // against 'c', so the text restarts at 2, where 'c' matches. The pattern ends before the
        // last 'c', so a retry from 3 ends the match true.
        if (starP < 0) {
            return false;
        }
        p = starP;
        s = ++starS;
    }
    // Once the text is used up, the pattern matches only if all that is left is '%'.
    while (isWildcard(p)) {
        ++p;
    }
    return p == APattern.size();
}

void LikeFunction(sqlite3_context* AContext, int AArgc, sqlite3_value** AArgs) {
    // Replaces SQLite's own like for both arities; SQLite passes the pattern first, the text
    // second and the ESCAPE character third.
    for (int i = 0; i < AArgc; ++i) {
        if (sqlite3_value_type(AArgs[i]) == SQLITE_NULL) {
            sqlite3_result_null(AContext);
            return;
        }
    }
    QChar escape;
    if (AArgc == 3) {
        const QString e = ArgText(AArgs[2]);
        // The escape must be exactly one UTF-16 unit.
        if (e.size() != 1) {
            ResultError(AContext, QStringLiteral("The escape of LIKE must be one character."));
            return;
        }
        escape = e[0];
    }
    sqlite3_result_int(AContext, LikeMatch(ArgText(AArgs[0]), ArgText(AArgs[1]), escape) ? 1 : 0);
}

// Runs a one-row query on the connection a function was called on.
bool QueryRow(sqlite3* ADb, const QString& ASql, const QStringList& AValues, QStringList& ARow) {
    // Values bind as text to ?1, ?2 and so on in order. Only the first row is read and appended to
    // ARow, and a prepare or step failure looks the same as no row.
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(ADb, ASql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return false;
    }
    for (int i = 0; i < AValues.size(); ++i) {
        const QByteArray v = AValues[i].toUtf8();
        sqlite3_bind_text(stmt, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    const bool found = sqlite3_step(stmt) == SQLITE_ROW;
    if (found) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            ARow.append(
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                  sqlite3_column_bytes(stmt, c)));
        }
    }
    sqlite3_finalize(stmt);
    return found;
}

// OBJECT_ID answers an opaque id; here it is the schema and the table's stored name.
void ObjectIdFunction(sqlite3_context* AContext, int, sqlite3_value** AArgs) {
    if (sqlite3_value_type(AArgs[0]) == SQLITE_NULL) {
        sqlite3_result_null(AContext);
        return;
    }
    // User data is the rewriter given when tsql_object_id was registered.
    const auto* rewriter = static_cast<const TSqlRewriter*>(sqlite3_user_data(AContext));
    QString schema;
    QString table;
    try {
        rewriter->ResolveTable(ArgText(AArgs[0]), schema, table);
    } catch (const Exception&) {
        sqlite3_result_null(AContext); // SQL Server answers NULL for names it cannot place
        return;
    }
    QStringList row;
    // The schema goes into the SQL through SqliteQuoted because SQLite cannot bind a schema name.
    // The table is bound and matched without case, and the answer spells the name as stored.
    if (!QueryRow(sqlite3_context_db_handle(AContext),
                  QStringLiteral("SELECT name FROM %1.sqlite_schema WHERE type IN ('table', "
                                 "'view') AND name = ?1 COLLATE NOCASE")
                      .arg(SqliteQuoted(schema)),
                  {table}, row)) {
        sqlite3_result_null(AContext);
        return;
    }
    ResultText(AContext, schema + QChar(0x1F) + row.front());
}

// The 'PRECISION' SQL Server reports for a declared type: the width of text and binary, the
// digits of numbers, the characters of dates.
qint64 PrecisionOf(const QString& ADeclared, qint64& AScale) {
    // Examples: 'varchar(50)' gives 50, 'nvarchar(max)' -1, 'char' 1, 'decimal(10,2)' 10 with
    // scale 2, 'decimal' 18, and an unlisted type -1. Any type containing CHAR or BINARY is sized
    // this way, and AScale is 0 without a second number.
    static const QRegularExpression form(
        QStringLiteral("^\\s*([A-Za-z0-9_]+)\\s*(?:\\(\\s*(\\w+)\\s*(?:,\\s*(\\d+)\\s*)?\\))?"));
    const auto m = form.match(ADeclared);
    const QString type = m.captured(1).toUpper();
    const QString size = m.captured(2).toUpper();
    AScale = m.captured(3).toLongLong();
    if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("BINARY"))) {
        return size == QLatin1String("MAX") ? -1 : (size.isEmpty() ? 1 : size.toLongLong());
    }
    static const QHash<QString, qint64> fixed = {{QStringLiteral("BIGINT"), 19},
                                                 {QStringLiteral("INT"), 10},
                                                 {QStringLiteral("SMALLINT"), 5},
                                                 {QStringLiteral("TINYINT"), 3},
                                                 {QStringLiteral("BIT"), 1},
                                                 {QStringLiteral("FLOAT"), 53},
                                                 {QStringLiteral("REAL"), 24},
                                                 {QStringLiteral("DATETIME"), 23},
                                                 {QStringLiteral("SMALLDATETIME"), 16},
                                                 {QStringLiteral("DATE"), 10},
                                                 {QStringLiteral("TIME"), 16},
                                                 {QStringLiteral("DATETIME2"), 27},
                                                 {QStringLiteral("MONEY"), 19},
                                                 {QStringLiteral("SMALLMONEY"), 10},
                                                 {QStringLiteral("UNIQUEIDENTIFIER"), 36},
                                                 {QStringLiteral("TEXT"), 2147483647},
                                                 {QStringLiteral("NTEXT"), 1073741823},
                                                 {QStringLiteral("IMAGE"), 2147483647}};
    if (type == QLatin1String("DECIMAL") || type == QLatin1String("NUMERIC")) {
        return size.isEmpty() ? 18 : size.toLongLong();
    }
    return fixed.value(type, -1);
}

void ColumnPropertyFunction(sqlite3_context* AContext, int, sqlite3_value** AArgs) {
    if (sqlite3_value_type(AArgs[0]) == SQLITE_NULL ||
        sqlite3_value_type(AArgs[1]) == SQLITE_NULL ||
        sqlite3_value_type(AArgs[2]) == SQLITE_NULL) {
        sqlite3_result_null(AContext);
        return;
    }
    // The id made by tsql_object_id; anything without exactly one separator gives NULL.
    const QStringList id = ArgText(AArgs[0]).split(QChar(0x1F));
    if (id.size() != 2) {
        sqlite3_result_null(AContext);
        return;
    }
    QStringList row;
    if (!QueryRow(sqlite3_context_db_handle(AContext),
                  QStringLiteral("SELECT type, \"notnull\" FROM pragma_table_info(?1, ?2) WHERE "
                                 "name = ?3 COLLATE NOCASE"),
                  {id[1], id[0], ArgText(AArgs[1])}, row)) {
        sqlite3_result_null(AContext);
        return;
    }
    const QString property = ArgText(AArgs[2]).trimmed().toUpper();
    qint64 scale = 0;
    const qint64 precision = PrecisionOf(row[0], scale);
    if (property == QLatin1String("PRECISION")) {
        sqlite3_result_int64(AContext, precision);
    } else if (property == QLatin1String("SCALE")) {
        sqlite3_result_int64(AContext, scale);
    } else if (property == QLatin1String("ALLOWSNULL")) {
        // notnull is '0' for a nullable column, so ALLOWSNULL then returns 1.
        sqlite3_result_int(AContext, row[1] == QLatin1String("0") ? 1 : 0);
    } else {
        sqlite3_result_null(AContext); // as SQL Server does for a property it does not know
    }
}

void Check(sqlite3* ADb, int ARc, const char* AName) {
    // A failed registration becomes an EDatabaseError carrying SQLite's message for the
    // connection.
    if (ARc != SQLITE_OK) {
        throw EDatabaseError(
            QStringLiteral("Cannot register %1: %2")
                .arg(QLatin1String(AName), QString::fromUtf8(sqlite3_errmsg(ADb))));
    }
}

} // namespace

namespace {

// A zero divisor (text that reads as zero included) is SQL Server's error 8134.
void DivisorFunction(sqlite3_context* AContext, int, sqlite3_value** AArgs) {
    sqlite3_value* v = AArgs[0];
    // sqlite3_value_numeric_type reads numeric-looking text as a number, so '0' and '0.0' raise
    // the error; NULL, non-numeric text and non-zero values are returned as given.
    const int type = sqlite3_value_numeric_type(v);
    if ((type == SQLITE_INTEGER && sqlite3_value_int64(v) == 0) ||
        (type == SQLITE_FLOAT && sqlite3_value_double(v) == 0.0)) {
        sqlite3_result_error(AContext, "Divide by zero error encountered.", -1);
        return;
    }
    sqlite3_result_value(AContext, v);
}

} // namespace

void RegisterTSqlCollation(sqlite3* ADb) {
    // CompareCi must stay a consistent ordering, because SQLite sorts and builds indexes with this
    // collation.
    Check(ADb,
          sqlite3_create_collation(ADb, TSqlRewriter::CollationName, SQLITE_UTF8, nullptr,
                                   &CompareCi),
          TSqlRewriter::CollationName);
}

void RegisterTSqlFunctions(sqlite3* ADb, const TSqlRewriter* ARewriter) {
    RegisterTSqlCollation(ADb);
    // Deterministic lets SQLite reuse results and use the functions in indexes; innocuous lets
    // schema objects call them when the schema is not trusted.
    const int pure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    Check(ADb,
          sqlite3_create_function(ADb, TSqlRewriter::DivisorFunction, 1, pure, nullptr,
                                  &DivisorFunction, nullptr, nullptr),
          TSqlRewriter::DivisorFunction);
    Check(ADb,
          sqlite3_create_function(ADb, TSqlRewriter::AddFunction, 2, pure, nullptr, &AddFunction,
                                  nullptr, nullptr),
          TSqlRewriter::AddFunction);
    Check(
        ADb,
        sqlite3_create_function(ADb, "tsql_len", 1, pure, nullptr, &LenFunction, nullptr, nullptr),
        "tsql_len");
    Check(ADb,
          sqlite3_create_function(ADb, "tsql_substring", 3, pure, nullptr, &SubstringFunction,
                                  nullptr, nullptr),
          "tsql_substring");
    // Static so that the pointer outlives every connection; CaseFunction only tests it for being
    // non-null.
    static int upperFlag = 1;
    Check(ADb,
          sqlite3_create_function(ADb, "tsql_upper", 1, pure, &upperFlag, &CaseFunction, nullptr,
                                  nullptr),
          "tsql_upper");
    Check(ADb,
          sqlite3_create_function(ADb, "tsql_lower", 1, pure, nullptr, &CaseFunction, nullptr,
                                  nullptr),
          "tsql_lower");
    Check(ADb,
          sqlite3_create_function(ADb, "like", 2, pure, nullptr, &LikeFunction, nullptr, nullptr),
          "like");
    Check(ADb,
          sqlite3_create_function(ADb, "like", 3, pure, nullptr, &LikeFunction, nullptr, nullptr),
          "like");
    // These read the schema, so they are not deterministic.
    Check(ADb,
          sqlite3_create_function(ADb, "tsql_object_id", 1, SQLITE_UTF8,
                                  const_cast<TSqlRewriter*>(ARewriter), &ObjectIdFunction, nullptr,
                                  nullptr),
          "tsql_object_id");
    Check(ADb,
          sqlite3_create_function(ADb, "tsql_columnproperty", 3, SQLITE_UTF8, nullptr,
                                  &ColumnPropertyFunction, nullptr, nullptr),
          "tsql_columnproperty");
}
