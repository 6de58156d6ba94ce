// The catalog procedures that ODBC drivers call for metadata: the data types
// (SQLGetTypeInfo), the columns of a table (SQLColumns), its primary key (SQLPrimaryKeys) and
// its row identifier (SQLSpecialColumns).

#include "platform/runtime/Text.h"
#include "platform/tds/TdsErrors.h"
#include "platform/tds/TdsSession.h"

namespace {

// Column helpers for the result sets below: Name is an nvarchar of 256, Small a 2-byte nullable
// int, Int a 4-byte one.
TTdsColumn Name(const QString& AName) {
    return TdsColumn(AName, Tds::dtNVarChar, 256);
}
TTdsColumn Small(const QString& AName) {
    return TdsColumn(AName, Tds::dtIntN, 2);
}
TTdsColumn Int(const QString& AName) {
    return TdsColumn(AName, Tds::dtIntN, 4);
}

// One row of the type list, in the field order of the sp_datatype_info result. A null QVariant is
// sent as SQL NULL. DataType2 is what an ODBC 2 caller gets as DATA_TYPE, so the date and time
// types report 11 or 9 instead of 93 or 91.
struct TTypeRow {
    const char* Name;
    int DataType;  // ODBC 3
    int DataType2; // ODBC 2, where it differs
    int Size;      // COLUMN_SIZE (PRECISION)
    const char* Prefix;
    const char* Suffix;
    const char* CreateParams;
    int CaseSensitive;
    int Searchable;
    QVariant Unsigned;
    QVariant MinScale;
    QVariant MaxScale;
    int SqlDataType;
    QVariant DateTimeSub;
    QVariant Radix;
    int UserType;
};

// SQL Server's answer, for the types the front end speaks, datetime before datetime2 as SQL
// Server lists them: the first timestamp type tells clients the fractions a value keeps.
const QList<TTypeRow>& TypeRows() {
    // Built on the first call; the language initialises a function-local static once, even when
    // several sessions call at the same time.
    static const QList<TTypeRow> rows = {
        {"nvarchar", -9, -9, 4000, "N'", "'", "max length", 0, 3, {}, {}, {}, -9, {}, {}, 0},
        {"bit", -7, -7, 1, nullptr, nullptr, nullptr, 0, 2, {}, 0, 0, -7, {}, {}, 16},
        {"tinyint", -6, -6, 3, nullptr, nullptr, nullptr, 0, 2, 1, 0, 0, -6, {}, 10, 5},
        {"bigint", -5, -5, 19, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, -5, {}, 10, 0},
        {"varbinary", -3, -3, 8000, "0x", nullptr, "max length", 0, 2, {}, {}, {}, -3, {}, {}, 4},
        {"varchar", 12, 12, 8000, "'", "'", "max length", 0, 3, {}, {}, {}, 12, {}, {}, 2},
        {"int", 4, 4, 10, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, 4, {}, 10, 7},
        {"smallint", 5, 5, 5, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, 5, {}, 10, 6},
        {"float", 6, 6, 53, nullptr, nullptr, nullptr, 0, 2, 0, {}, {}, 6, {}, 2, 8},
        {"datetime", 93, 11, 23, "'", "'", nullptr, 0, 3, {}, 3, 3, 9, 3, {}, 12},
        {"smalldatetime", 93, 11, 16, "'", "'", nullptr, 0, 3, {}, 0, 0, 9, 3, {}, 22},
        {"datetime2", 93, 11, 27, "'", "'", "scale", 0, 3, {}, 0, 7, 9, 3, {}, 0},
        {"date", 91, 9, 10, "'", "'", nullptr, 0, 3, {}, {}, {}, 9, 1, {}, 0},
    };
    return rows;
}

// Turns bracket or backslash escapes back into the plain character, e.g. "order[_]line" becomes
// "order_line". The result is used as an exact table name below, not as a pattern.
QString Unescaped(const QString& APattern) {
    // Catalog arguments may escape the wildcard characters of a name.
    QString name = APattern;
    name.replace(QLatin1String("[_]"), QLatin1String("_"));
    name.replace(QLatin1String("[%]"), QLatin1String("%"));
    name.replace(QLatin1String("\\_"), QLatin1String("_"));
    name.replace(QLatin1String("\\%"), QLatin1String("%"));
    return name;
}

// What sp_columns reports for one column, filled by FactsOf from the engine's field type.
struct TColumnFacts {
    int DataType;
    const char* TypeName;
    int Precision;
    int Length;
    QVariant Scale;
    QVariant Radix;
    int SqlDataType;
    QVariant DateTimeSub;
};

// Maps an engine field type to the SQL Server type it is reported as. Any type not listed,
// ftString included, becomes varchar. Strings and blobs with a Size of 0 or less report
// 2147483647, the largest int, as both precision and length. AOdbc3 only changes datetime's
// DATA_TYPE: 93 under ODBC 3, 11 under ODBC 2.
TColumnFacts FactsOf(const TColumnInfo& AColumn, bool AOdbc3) {
    switch (AColumn.DataType) {
    case ftInteger:
        return {4, "int", 10, 4, 0, 10, 4, {}};
    case ftLargeint:
        return {-5, "bigint", 19, 8, 0, 10, -5, {}};
    case ftBoolean:
        return {-7, "bit", 1, 1, 0, {}, -7, {}};
    case ftFloat:
        return {6, "float", 15, 8, {}, 10, 6, {}};
    case ftDateTime:
        return {AOdbc3 ? 93 : 11, "datetime", 23, 16, 3, {}, 9, 3};
    case ftBlob: {
        const int size = AColumn.Size > 0 ? AColumn.Size : 2147483647;
        return {-3, "varbinary", size, size, {}, {}, -3, {}};
    }
    default: {
        const int size = AColumn.Size > 0 ? AColumn.Size : 2147483647;
        return {12, "varchar", size, size, {}, {}, 12, {}};
    }
    }
}

} // namespace

// Answers a catalog procedure with a result set written through WriteRows and returns true.
// Returns false when catalog procedures are off or AName is none of those handled here, and then
// writes nothing.
bool TTdsSession::SystemProcedure(const QString& AName, const QStringList& AArguments,
                                  const QHash<QString, QString>& ANamed, quint8 ADoneToken,
                                  bool ALast) {
    if (!FCatalogProcedures) {
        return false;
    }
    // A named argument wins over the positional one, but an empty named value counts as absent and
    // falls back to the position. A position past the end gives an empty string.
    const auto argument = [&](int APosition, const char* AName) {
        const QString named = ANamed.value(QLatin1String(AName));
        return !named.isEmpty() ? named : AArguments.value(APosition);
    };
    if (AName == QLatin1String("sp_datatype_info_100") ||
        AName == QLatin1String("sp_datatype_info_90") ||
        AName == QLatin1String("sp_datatype_info")) {
        // An empty or non-numeric data_type gives 0, which lists every type; any odbcver other
        // than 3, a missing one included, gives ODBC 2 codes.
        const int type = argument(0, "data_type").toInt();
        const bool odbc3 = argument(1, "odbcver").toInt() == 3;
        const QList<TTdsColumn> columns = {
            Name(QStringLiteral("TYPE_NAME")),
            Small(QStringLiteral("DATA_TYPE")),
            Int(QStringLiteral("PRECISION")),
            Name(QStringLiteral("LITERAL_PREFIX")),
            Name(QStringLiteral("LITERAL_SUFFIX")),
            Name(QStringLiteral("CREATE_PARAMS")),
            Small(QStringLiteral("NULLABLE")),
            Small(QStringLiteral("CASE_SENSITIVE")),
            Small(QStringLiteral("SEARCHABLE")),
            Small(QStringLiteral("UNSIGNED_ATTRIBUTE")),
            Small(QStringLiteral("MONEY")),
            Small(QStringLiteral("AUTO_INCREMENT")),
            Name(QStringLiteral("LOCAL_TYPE_NAME")),
            Small(QStringLiteral("MINIMUM_SCALE")),
            Small(QStringLiteral("MAXIMUM_SCALE")),
            Small(QStringLiteral("SQL_DATA_TYPE")),
            Small(QStringLiteral("SQL_DATETIME_SUB")),
            Int(QStringLiteral("NUM_PREC_RADIX")),
            Small(QStringLiteral("INTERVAL_PRECISION")),
            Small(QStringLiteral("USERTYPE")),
        };
        std::vector<QList<QVariant>> rows;
        for (const TTypeRow& t : TypeRows()) {
            const int dataType = odbc3 ? t.DataType : t.DataType2;
            // A requested type matches either the code reported for this ODBC version or the ODBC
            // 3 code, so asking for 93 under ODBC 2 still finds datetime, reported as 11.
            if (type != 0 && type != dataType && type != t.DataType) {
                continue;
            }
            const auto text = [](const char* AText) {
                return AText ? QVariant(QString::fromLatin1(AText)) : QVariant();
            };
            // NULLABLE is always 1 and MONEY 0; AUTO_INCREMENT is null exactly when
            // UNSIGNED_ATTRIBUTE is, else 0; LOCAL_TYPE_NAME repeats the type name and
            // INTERVAL_PRECISION is null.
            rows.push_back({QString::fromLatin1(t.Name),
                            dataType,
                            t.Size,
                            text(t.Prefix),
                            text(t.Suffix),
                            text(t.CreateParams),
                            1,
                            t.CaseSensitive,
                            t.Searchable,
                            t.Unsigned,
                            0,
                            t.Unsigned.isNull() ? QVariant() : 0,
                            QString::fromLatin1(t.Name),
                            t.MinScale,
                            t.MaxScale,
                            t.SqlDataType,
                            t.DateTimeSub,
                            t.Radix,
                            QVariant(),
                            t.UserType});
        }
        WriteRows(columns, rows, ADoneToken, ALast);
        return true;
    }
    if (AName == QLatin1String("sp_columns") || AName == QLatin1String("sp_columns_100") ||
        AName == QLatin1String("sp_pkeys") || AName == QLatin1String("sp_special_columns")) {
        // sp_special_columns names its arguments owner and qualifier, the others table_owner and
        // table_qualifier; the positions are the same for all: table 0, owner 1, qualifier 2,
        // odbcver 4.
        const bool special = AName == QLatin1String("sp_special_columns");
        const QString table = Unescaped(argument(0, "table_name"));
        const QString qualifier = argument(2, special ? "qualifier" : "table_qualifier");
        const QString owner = argument(1, special ? "owner" : "table_owner");
        const QString version = argument(4, "odbcver");
        // Unlike sp_datatype_info, a missing odbcver here means ODBC 3.
        const bool odbc3 = version.isEmpty() || version.toInt() == 3;
        // The qualifier, when given, is bracket-quoted and put in front of the table with "..".
        const QString quoted =
            (qualifier.isEmpty() ? QString() : BracketQuoted(qualifier) + QLatin1String("..")) +
            BracketQuoted(table);
        QList<TColumnInfo> tableColumns;
        QStringList key;
        // An empty table name skips the lookup and gets a result with no rows.
        bool found = !table.isEmpty();
        if (found) {
            try {
                if (AName == QLatin1String("sp_pkeys")) {
                    key = FDriver->PrimaryKey(quoted);
                } else {
                    // WHERE 1 = 0 returns no rows but still yields the column descriptions of the
                    // table.
                    const TExecResult r = FDriver->Execute(
                        QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(quoted), {});
                    tableColumns = r.ResultSet.Columns;
                }
            } catch (const Exception&) {
                // an unknown table has no columns and no key, as SQL Server answers
                found = false;
            }
        }
        // Without a qualifier the session's current database stands as TABLE_QUALIFIER; without an
        // owner, dbo.
        const QVariant catalog =
            qualifier.isEmpty() ? QVariant(FDriver->DatabaseName()) : QVariant(qualifier);
        const QVariant schema = owner.isEmpty() ? QVariant(QStringLiteral("dbo")) : QVariant(owner);
        std::vector<QList<QVariant>> rows;
        QList<TTdsColumn> columns;
        if (AName == QLatin1String("sp_pkeys")) {
            columns = {Name(QStringLiteral("TABLE_QUALIFIER")), Name(QStringLiteral("TABLE_OWNER")),
                       Name(QStringLiteral("TABLE_NAME")),      Name(QStringLiteral("COLUMN_NAME")),
                       Small(QStringLiteral("KEY_SEQ")),        Name(QStringLiteral("PK_NAME"))};
            // KEY_SEQ counts from 1 in the order PrimaryKey returns the columns; PK_NAME is PK_
            // followed by the table name, e.g. PK_orders.
            for (qsizetype i = 0; i < key.size(); ++i) {
                rows.push_back({catalog, schema, table, key[i], int(i + 1),
                                QStringLiteral("PK_%1").arg(table)});
            }
        } else if (special) {
            // Only the column list is sent for sp_special_columns; its rows stay empty.
            columns = {Small(QStringLiteral("SCOPE")),     Name(QStringLiteral("COLUMN_NAME")),
                       Small(QStringLiteral("DATA_TYPE")), Name(QStringLiteral("TYPE_NAME")),
                       Int(QStringLiteral("PRECISION")),   Int(QStringLiteral("LENGTH")),
                       Small(QStringLiteral("SCALE")),     Small(QStringLiteral("PSEUDO_COLUMN"))};
        } else {
            columns = {Name(QStringLiteral("TABLE_QUALIFIER")),
                       Name(QStringLiteral("TABLE_OWNER")),
                       Name(QStringLiteral("TABLE_NAME")),
                       Name(QStringLiteral("COLUMN_NAME")),
                       Small(QStringLiteral("DATA_TYPE")),
                       Name(QStringLiteral("TYPE_NAME")),
                       Int(QStringLiteral("PRECISION")),
                       Int(QStringLiteral("LENGTH")),
                       Small(QStringLiteral("SCALE")),
                       Small(QStringLiteral("RADIX")),
                       Small(QStringLiteral("NULLABLE")),
                       Name(QStringLiteral("REMARKS")),
                       Name(QStringLiteral("COLUMN_DEF")),
                       Small(QStringLiteral("SQL_DATA_TYPE")),
                       Small(QStringLiteral("SQL_DATETIME_SUB")),
                       Int(QStringLiteral("CHAR_OCTET_LENGTH")),
                       Int(QStringLiteral("ORDINAL_POSITION")),
                       Name(QStringLiteral("IS_NULLABLE")),
                       TdsColumn(QStringLiteral("SS_DATA_TYPE"), Tds::dtIntN, 1)};
            // Each column is reported nullable (NULLABLE 1, IS_NULLABLE YES) with no remarks or
            // default. CHAR_OCTET_LENGTH is set for strings only, ORDINAL_POSITION counts from 1
            // and SS_DATA_TYPE is 39 for every column.
            for (qsizetype i = 0; i < tableColumns.size(); ++i) {
                const TColumnFacts f = FactsOf(tableColumns[i], odbc3);
                const bool text = tableColumns[i].DataType == ftString;
                rows.push_back({catalog, schema, table, tableColumns[i].Name, f.DataType,
                                QString::fromLatin1(f.TypeName), f.Precision, f.Length, f.Scale,
                                f.Radix, 1, QVariant(), QVariant(), f.SqlDataType, f.DateTimeSub,
                                text ? QVariant(f.Length) : QVariant(), int(i + 1),
                                QStringLiteral("YES"), 39});
            }
        }
        // An unknown or unnamed table leaves key and tableColumns empty, so the client gets the
        // columns and no rows.
        WriteRows(columns, rows, ADoneToken, ALast);
        return true;
    }
    // Any other procedure name is not handled here.
    return false;
}
