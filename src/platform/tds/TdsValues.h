#pragma once

#include "platform/data/DbTypes.h"
#include "platform/tds/TdsProtocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

// Threads: plain values and functions; any thread may use them.

// Reads the little-endian fields of a request, checking every length against what is left:
// reading past the end raises ETdsProtocolError naming what was being read.
class TTdsByteReader {
public:
    explicit TTdsByteReader(const QByteArray& AData, qsizetype AStart = 0, qsizetype AEnd = -1);

    qsizetype Position() const { return FPos; }
    qsizetype Remaining() const { return FEnd - FPos; }
    bool AtEnd() const { return FPos >= FEnd; }
    void Seek(qsizetype APosition);

    quint8 U8();
    quint16 U16();
    quint16 U16BigEndian();
    quint32 U32();
    quint32 U32BigEndian();
    quint64 U64();
    QByteArray Bytes(qsizetype ACount);
    void Skip(qsizetype ACount);
    // UCS-2 text of ACharacters characters.
    QString Ucs2(qsizetype ACharacters);
    // UCS-2 text with a one-byte (B_VARCHAR) or two-byte (US_VARCHAR) count of characters.
    QString BVarChar();
    QString UsVarChar();

private:
    void Need(qsizetype ACount) const;

    const QByteArray& FData;
    qsizetype FPos;
    qsizetype FEnd;
};

// Appends the little-endian fields of a reply.
namespace TdsWrite {
void U8(QByteArray& AOut, quint8 AValue);
void U16(QByteArray& AOut, quint16 AValue);
void U32(QByteArray& AOut, quint32 AValue);
void U32BigEndian(QByteArray& AOut, quint32 AValue);
void U64(QByteArray& AOut, quint64 AValue);
void Ucs2(QByteArray& AOut, const QString& AText);
// One-byte count of characters; longer text is cut to 255 characters.
void BVarChar(QByteArray& AOut, const QString& AText);
// Two-byte count of characters; longer text is cut to 65535 characters.
void UsVarChar(QByteArray& AOut, const QString& AText);
} // namespace TdsWrite

// The declared type of a parameter or column as TYPE_INFO carries it.
struct TTdsTypeInfo {
    quint8 Type = Tds::dtNull;
    quint32 MaxLength = 0; // bytes, for the types with a length; 0xFFFF marks a (MAX) type
    quint8 Precision = 0;
    quint8 Scale = 0;
    QByteArray Collation; // five bytes, for character types

    bool IsPlp() const;     // a (MAX) type, sent in chunks
    bool IsUnicode() const; // NVARCHAR, NCHAR, NTEXT
    bool IsCharacter() const;
};

// Reads the TYPE_INFO of an RPC parameter; a type the server does not read raises
// ETdsProtocolError naming it.
TTdsTypeInfo ReadTypeInfo(TTdsByteReader& AReader);
// Reads the value that follows a parameter's TYPE_INFO: a null QVariant for NULL, otherwise a
// QString, int, qlonglong, bool, double, QDateTime, QDate, QTime or QByteArray. Text in a
// single-byte type is read in code page 1252, the server collation's.
QVariant ReadValue(TTdsByteReader& AReader, const TTdsTypeInfo& AType);
// The field type of the data-access layer for a declared type.
TFieldType FieldTypeOf(const TTdsTypeInfo& AType);

// Code page 1252 of the server collation. ToCp1252 gives false when a character has no byte there.
QString FromCp1252(const QByteArray& ABytes);
bool ToCp1252(const QString& AText, QByteArray& ABytes);

// DATETIME: days since 1900-01-01 and three-hundredths of a second since midnight.
void DateTimeParts(const QDateTime& AValue, qint32& ADays, quint32& ATicks);
QDateTime DateTimeFromParts(qint32 ADays, quint32 ATicks);
