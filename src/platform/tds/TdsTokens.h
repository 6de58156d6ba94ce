#pragma once

#include "platform/tds/TdsValues.h"

#include <QList>

// Threads: a writer is used by one thread.

// A column of a result (or a returned parameter) as the reply describes it.
struct TTdsColumn {
    QString Name;
    TTdsTypeInfo Type;
    bool Nullable = true;
};

// The reply type for a column of the data-access layer: int, bigint, bit, float, datetime,
// nvarchar(n) up to 4000 characters and nvarchar(max) beyond or without a width,
// varbinary(n) or varbinary(max). A column of no known type is sent as nvarchar(max).
TTdsColumn TdsColumnFor(const TColumnInfo& AColumn);

// A column of a reply the front end makes itself (catalog answers, procedure outputs); an
// nvarchar column takes the server's collation.
TTdsColumn TdsColumn(const QString& AName, quint8 AType, quint32 ALength);

// A value that does not fit its column's reply type, as SQL Server reports it (245, 8115).
class ETdsConversionError : public Exception {
public:
    ETdsConversionError(const QString& AMessage, qint32 ANumber)
        : Exception(AMessage), FNumber(ANumber) {}
    qint32 Number() const { return FNumber; }

private:
    qint32 FNumber;
};

// Appends the tokens of a reply to a byte array.
class TTdsTokenWriter {
public:
    explicit TTdsTokenWriter(QByteArray& AOut) : FOut(AOut) {}

    void LoginAck(const QString& AProgName, quint32 AProgVersion);
    void EnvChange(quint8 AType, const QString& ANewValue, const QString& AOldValue);
    void EnvChangeBytes(quint8 AType, const QByteArray& ANewValue, const QByteArray& AOldValue);
    void Message(bool AError, qint32 ANumber, quint8 AState, quint8 AClass, const QString& AText,
                 const QString& AServer, const QString& AProcedure = QString(), qint32 ALine = 1);
    void Done(quint8 AToken, quint16 AStatus, quint16 ACurrentCommand, quint64 ARows);
    void ColMetadata(const QList<TTdsColumn>& AColumns);
    // Raises ETdsConversionError, before writing anything, for a value its column cannot hold.
    void Row(const QList<TTdsColumn>& AColumns, const QList<QVariant>& AValues);
    void ReturnStatus(qint32 AValue);
    void ReturnValue(quint16 AOrdinal, const QString& AName, const TTdsColumn& AColumn,
                     const QVariant& AValue);

    // The bytes of one value in a row.
    static void WriteValue(QByteArray& AOut, const TTdsTypeInfo& AType, const QVariant& AValue);
    static void WriteTypeInfo(QByteArray& AOut, const TTdsTypeInfo& AType);

private:
    QByteArray& FOut;
};
