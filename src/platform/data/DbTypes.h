#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <vector>

// Threads: plain values and functions; any thread may use them.

// Value types of fields and parameters.
enum TFieldType {
    ftUnknown,
    ftString,   // text; Size is the width in characters, 0 for unlimited
    ftInteger,  // 32-bit
    ftLargeint, // 64-bit
    ftBoolean,
    ftFloat,
    ftDateTime,
    ftBlob,
};

const char* FieldTypeName(TFieldType AType);

// The field type that holds values of a Qt type (QMetaType id).
TFieldType FieldTypeOfMetaType(int AMetaTypeId);

// A date and time from ISO text ("2026-01-02 03:04:05.000", "2026-01-02T03:04:05", "2026-01-02")
// as local time; invalid when the text is not one.
QDateTime DateTimeFromIsoText(const QString& AText);

// Direction of a parameter.
enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// A column of a result set as the driver describes it.
struct TColumnInfo {
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;             // characters, for text
    bool FixedLength = false; // CHAR/NCHAR rather than VARCHAR
    QString BaseTable;        // the table the column is read from, when the driver knows it
    QString BaseColumn;
};

// Rows are read whole when a statement runs; values are null QVariants for NULL and
// otherwise of the column's type (QString, int, qlonglong, bool, double, QDateTime, QByteArray).
struct TResultSet {
    QList<TColumnInfo> Columns;
    std::vector<QList<QVariant>> Rows;
};

// Takes the rows of result sets one at a time, as the engine reads them, so that a result of any
// size passes through without being held (see TDbDriver::ExecuteRows).
class TRowSink {
public:
    virtual ~TRowSink() = default;
    // A result set begins. Columns with a declared type carry it; a column without one (an
    // expression) takes the type of its value in the first row, and stays ftUnknown when that
    // value is NULL or there is no row; the values of such a column come as read.
    virtual void Columns(const QList<TColumnInfo>& AColumns) = 0;
    // The next row of the result set that began last; values as in TResultSet.
    virtual void Row(const QList<QVariant>& AValues) = 0;
    // Whether the sink takes every result set of a text, each beginning with Columns (as a
    // query tool shows them); otherwise it is given the first alone, the one Execute keeps.
    virtual bool EveryResultSet() const { return false; }
};

// A value bound to one "?" placeholder, in order.
struct TBoundValue {
    TFieldType DataType = ftUnknown;
    int Size = 0;
    QVariant Value;
};

// What a statement text gave: its last result set (if any statement of the text returned
// rows) and the rows changed by its last INSERT, UPDATE or DELETE (-1 when none ran).
struct TExecResult {
    bool HasResultSet = false;
    TResultSet ResultSet;
    qint64 RowsAffected = -1;
};

// A parameter of a stored procedure call; outputs are written back into Value.
struct TProcParam {
    QString Name; // without "@" or ":"; RETURN_VALUE for the result
    TFieldType DataType = ftUnknown;
    int Size = 0;
    TParamType Direction = ptInput;
    QVariant Value;
};
