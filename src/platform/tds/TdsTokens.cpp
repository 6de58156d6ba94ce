/*
 * Builds the token stream of a server reply. TTdsTokenWriter appends login acknowledgements,
 * environment changes, messages, done tokens, column metadata, rows and return values to one byte
 * array that the caller owns. Column descriptions come from TdsColumnFor or TdsColumn. ColMetadata
 * and Row must get the same column list, so that each value is encoded as the type the client was
 * told. Values pass through WriteValue, which turns a QVariant into the column's wire form or
 * raises ETdsConversionError with the matching SQL Server error number. Tokens that carry a length
 * field are assembled in a separate buffer first, so the length is known before the bytes are
 * appended.
 */
#include "platform/tds/TdsTokens.h"

#include <cstring>
#include <limits>

namespace {

// The width that marks a (max) column. Such values are sent in chunks by WritePlp rather than with
// a two-byte count, and their null is an all-ones eight-byte total.
constexpr quint16 MaxLength = 0xFFFF;

// Only the character types get the server's collation here, so WriteTypeInfo has five collation
// bytes to send; other types leave Collation empty.
TTdsTypeInfo Type(quint8 AType, quint32 AMaxLength = 0) {
    TTdsTypeInfo info;
    info.Type = AType;
    info.MaxLength = AMaxLength;
    if (AType == Tds::dtNVarChar || AType == Tds::dtBigVarChar) {
        info.Collation = Tds::ServerCollation();
    }
    return info;
}

// The text form used for string columns and for error messages: date-times down to milliseconds,
// booleans as 1 or 0 rather than Qt's true/false, and anything else by QVariant::toString.
QString ValueText(const QVariant& AValue) {
    if (AValue.typeId() == QMetaType::QDateTime) {
        return AValue.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    }
    if (AValue.typeId() == QMetaType::Bool) {
        return AValue.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    }
    return AValue.toString();
}

// Raises error 245 quoting the value, as SQL Server reports a string that cannot become the target
// type. It never returns, so IntegerOf and WriteValue can end a path with it.
[[noreturn]] void ConversionFailed(const QVariant& AValue, const char* ATypeName) {
    throw ETdsConversionError(
        QStringLiteral("Conversion failed when converting the nvarchar value '%1' to data type %2.")
            .arg(ValueText(AValue), QLatin1String(ATypeName)),
        245);
}

// Converts a value for an integer or bit column, with ATypeName naming the target in messages.
// Integer types pass through. An unsigned 64-bit value above the signed maximum, and text that
// does not parse, fall through to error 245.
qint64 IntegerOf(const QVariant& AValue, const char* ATypeName) {
    switch (AValue.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
        return AValue.toLongLong();
    case QMetaType::ULongLong:
        if (AValue.toULongLong() > quint64(std::numeric_limits<qint64>::max())) {
            break;
        }
        return AValue.toLongLong();
    case QMetaType::Bool:
        return AValue.toBool() ? 1 : 0;
    // Doubles are truncated toward zero, so 2.9 becomes 2. Beyond about ±9.2e18, and for NaN
    // because both comparisons fail, error 8115 is raised instead.
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = AValue.toDouble();
        if (d >= -9.2e18 && d <= 9.2e18) {
            return qint64(d);
        }
        throw ETdsConversionError(
            QStringLiteral("Arithmetic overflow error converting expression to data type %1.")
                .arg(QLatin1String(ATypeName)),
            8115);
    }
    // Every other type, strings included, is parsed as text after trimming: " 42 " gives 42, and
    // "4.5" fails.
    default: {
        bool ok = false;
        const qint64 v = AValue.toString().trimmed().toLongLong(&ok);
        if (ok) {
            return v;
        }
        break;
    }
    }
    ConversionFailed(AValue, ATypeName);
}

// Two bytes for each UTF-16 code unit of the string, with no length prefix.
QByteArray Utf16Bytes(const QString& AText) {
    return QByteArray(reinterpret_cast<const char*>(AText.utf16()), AText.size() * 2);
}

// The chunked form: the total length in eight bytes, the data as one chunk with a four-byte
// length, then a zero-length chunk that ends it. An empty value writes only the total 0 and the
// terminator.
void WritePlp(QByteArray& AOut, const QByteArray& ABytes) {
    TdsWrite::U64(AOut, quint64(ABytes.size()));
    if (!ABytes.isEmpty()) {
        TdsWrite::U32(AOut, quint32(ABytes.size()));
        AOut.append(ABytes);
    }
    TdsWrite::U32(AOut, 0);
}

// nvarchar and varbinary: a counted value up to the column's width, or in parts for (max).
void WriteVarBytes(QByteArray& AOut, const TTdsTypeInfo& AType, const QByteArray& ABytes) {
    if (AType.MaxLength == MaxLength) {
        WritePlp(AOut, ABytes);
        return;
    }
    // The limit is in bytes. For example, nvarchar(10) has MaxLength 20, so an 11-character string
    // (22 bytes) raises 8152.
    if (ABytes.size() > qsizetype(AType.MaxLength)) {
        throw ETdsConversionError(QStringLiteral("String or binary data would be truncated."),
                                  8152);
    }
    TdsWrite::U16(AOut, quint16(ABytes.size()));
    AOut.append(ABytes);
}

} // namespace

TTdsColumn TdsColumn(const QString& AName, quint8 AType, quint32 ALength) {
    TTdsColumn c;
    c.Name = AName;
    c.Type.Type = AType;
    c.Type.MaxLength = ALength;
    if (AType == Tds::dtNVarChar) {
        c.Type.Collation = Tds::ServerCollation();
    }
    return c;
}

TTdsColumn TdsColumnFor(const TColumnInfo& AColumn) {
    TTdsColumn column;
    column.Name = AColumn.Name;
    switch (AColumn.DataType) {
    case ftInteger:
        column.Type = Type(Tds::dtIntN, 4);
        break;
    case ftLargeint:
        column.Type = Type(Tds::dtIntN, 8);
        break;
    case ftBoolean:
        column.Type = Type(Tds::dtBitN, 1);
        break;
    case ftFloat:
        column.Type = Type(Tds::dtFloatN, 8);
        break;
    case ftDateTime:
        column.Type = Type(Tds::dtDateTimeN, 8);
        break;
    // Widths from 1 to 8000 bytes stay counted; a size of zero, a negative size or a larger size
    // becomes varbinary(max).
    case ftBlob:
        column.Type = Type(Tds::dtBigVarBinary,
                           AColumn.Size > 0 && AColumn.Size <= 8000 ? AColumn.Size : MaxLength);
        break;
    // Size counts characters, while the wire width counts bytes. A size of 100 gives MaxLength
    // 200, and a size of 4001 or more gives nvarchar(max).
    case ftString:
        column.Type = Type(Tds::dtNVarChar,
                           AColumn.Size > 0 && AColumn.Size <= 4000 ? AColumn.Size * 2 : MaxLength);
        break;
    default:
        column.Type = Type(Tds::dtNVarChar, MaxLength);
        break;
    }
    return column;
}

// The body is built apart so that its size can go first, in the token's two-byte length. The TDS
// version and the program version are written big-endian, unlike the other integers.
void TTdsTokenWriter::LoginAck(const QString& AProgName, quint32 AProgVersion) {
    QByteArray body;
    TdsWrite::U8(body, 1); // T-SQL
    TdsWrite::U32BigEndian(body, Tds::Version74);
    TdsWrite::BVarChar(body, AProgName);
    TdsWrite::U32BigEndian(body, AProgVersion);
    TdsWrite::U8(FOut, Tds::tkLoginAck);
    TdsWrite::U16(FOut, quint16(body.size()));
    FOut.append(body);
}

void TTdsTokenWriter::EnvChange(quint8 AType, const QString& ANewValue, const QString& AOldValue) {
    QByteArray body;
    TdsWrite::U8(body, AType);
    TdsWrite::BVarChar(body, ANewValue);
    TdsWrite::BVarChar(body, AOldValue);
    TdsWrite::U8(FOut, Tds::tkEnvChange);
    TdsWrite::U16(FOut, quint16(body.size()));
    FOut.append(body);
}

// The value lengths are written as single bytes, so each value has to be at most 255 bytes.
void TTdsTokenWriter::EnvChangeBytes(quint8 AType, const QByteArray& ANewValue,
                                     const QByteArray& AOldValue) {
    QByteArray body;
    TdsWrite::U8(body, AType);
    TdsWrite::U8(body, quint8(ANewValue.size()));
    body.append(ANewValue);
    TdsWrite::U8(body, quint8(AOldValue.size()));
    body.append(AOldValue);
    TdsWrite::U8(FOut, Tds::tkEnvChange);
    TdsWrite::U16(FOut, quint16(body.size()));
    FOut.append(body);
}

void TTdsTokenWriter::Message(bool AError, qint32 ANumber, quint8 AState, quint8 AClass,
                              const QString& AText, const QString& AServer,
                              const QString& AProcedure, qint32 ALine) {
    // The whole body must fit the two-byte length. 30000 characters of text are 60000 bytes. Add
    // two names of up to 255 characters (510 bytes each, plus a length byte) and the fixed fields,
    // and the body stays near 61000 bytes, under 65535.
    QByteArray body;
    TdsWrite::U32(body, quint32(ANumber));
    TdsWrite::U8(body, AState);
    TdsWrite::U8(body, AClass);
    // A message longer than the token's length field can carry is cut.
    TdsWrite::UsVarChar(body, AText.left(30000));
    TdsWrite::BVarChar(body, AServer);
    TdsWrite::BVarChar(body, AProcedure);
    TdsWrite::U32(body, quint32(ALine));
    TdsWrite::U8(FOut, AError ? Tds::tkError : Tds::tkInfo);
    TdsWrite::U16(FOut, quint16(body.size()));
    FOut.append(body);
}

// The caller picks the token byte. The layout has a fixed size, so no length field is written, and
// the row count takes eight bytes.
void TTdsTokenWriter::Done(quint8 AToken, quint16 AStatus, quint16 ACurrentCommand, quint64 ARows) {
    TdsWrite::U8(FOut, AToken);
    TdsWrite::U16(FOut, AStatus);
    TdsWrite::U16(FOut, ACurrentCommand);
    TdsWrite::U64(FOut, ARows);
}

// Writes the type byte and whatever follows it for that type: a one-byte width; a width with
// precision and scale; a scale alone; a two-byte width with five collation bytes; or a two-byte
// width. Any unlisted type gets only its type byte.
void TTdsTokenWriter::WriteTypeInfo(QByteArray& AOut, const TTdsTypeInfo& AType) {
    TdsWrite::U8(AOut, AType.Type);
    switch (AType.Type) {
    case Tds::dtIntN:
    case Tds::dtBitN:
    case Tds::dtFloatN:
    case Tds::dtDateTimeN:
    case Tds::dtMoneyN:
    case Tds::dtGuid:
        TdsWrite::U8(AOut, quint8(AType.MaxLength));
        break;
    case Tds::dtDecimalN:
    case Tds::dtNumericN:
        TdsWrite::U8(AOut, quint8(AType.MaxLength));
        TdsWrite::U8(AOut, AType.Precision);
        TdsWrite::U8(AOut, AType.Scale);
        break;
    case Tds::dtTimeN:
    case Tds::dtDateTime2N:
    case Tds::dtDateTimeOffsetN:
        TdsWrite::U8(AOut, AType.Scale);
        break;
    case Tds::dtNVarChar:
    case Tds::dtNChar:
    case Tds::dtBigVarChar:
    case Tds::dtBigChar:
        TdsWrite::U16(AOut, quint16(AType.MaxLength));
        // A collation that is not exactly five bytes is replaced by the server's, so the field
        // always has the length the client reads.
        AOut.append(AType.Collation.size() == 5 ? AType.Collation : Tds::ServerCollation());
        break;
    case Tds::dtBigVarBinary:
    case Tds::dtBigBinary:
        TdsWrite::U16(AOut, quint16(AType.MaxLength));
        break;
    default:
        break;
    }
}

// The column count is two bytes. Each column is written as user type, flags, type info and name,
// in that order.
void TTdsTokenWriter::ColMetadata(const QList<TTdsColumn>& AColumns) {
    TdsWrite::U8(FOut, Tds::tkColMetadata);
    TdsWrite::U16(FOut, quint16(AColumns.size()));
    for (const TTdsColumn& c : AColumns) {
        TdsWrite::U32(FOut, 0);                                       // user type
        TdsWrite::U16(FOut, quint16((c.Nullable ? 0x01 : 0) | 0x08)); // nullable, updatable
        WriteTypeInfo(FOut, c.Type);
        TdsWrite::BVarChar(FOut, c.Name);
    }
}

void TTdsTokenWriter::WriteValue(QByteArray& AOut, const TTdsTypeInfo& AType,
                                 const QVariant& AValue) {
    // A missing or null QVariant becomes the null form of the column's type: a zero length byte
    // for the one-byte-length types, 0xFFFF for counted strings and binaries, and an all-ones
    // total for (max) values.
    const bool null = !AValue.isValid() || AValue.isNull();
    switch (AType.Type) {
    case Tds::dtIntN: {
        if (null) {
            TdsWrite::U8(AOut, 0);
            break;
        }
        // Widths other than 1, 2 and 8 are handled as a four-byte int, both for the name in
        // messages and for the bytes written.
        const char* name = AType.MaxLength == 8   ? "bigint"
                           : AType.MaxLength == 2 ? "smallint"
                           : AType.MaxLength == 1 ? "tinyint"
                                                  : "int";
        const qint64 v = IntegerOf(AValue, name);
        const int bytes = AType.MaxLength == 8 || AType.MaxLength == 2 || AType.MaxLength == 1
                              ? int(AType.MaxLength)
                              : 4;
        // tinyint is unsigned and the others are signed: 1 byte allows 0..255, 2 bytes
        // −32768..32767, and 4 bytes ±2^31. bigint needs no check, since IntegerOf already
        // produced a 64-bit value.
        if (bytes < 8) {
            const qint64 low = bytes == 1 ? 0 : -(qint64(1) << (8 * bytes - 1));
            const qint64 high = bytes == 1 ? 255 : (qint64(1) << (8 * bytes - 1)) - 1;
            if (v < low || v > high) {
                throw ETdsConversionError(
                    QStringLiteral("Arithmetic overflow error converting expression to data "
                                   "type %1.")
                        .arg(QLatin1String(name)),
                    8115);
            }
        }
        TdsWrite::U8(AOut, quint8(bytes));
        // Written least significant byte first through the unsigned cast, so −1 as a smallint
        // writes FF FF.
        for (int i = 0; i < bytes; ++i) {
            AOut.append(char((quint64(v) >> (8 * i)) & 0xFF));
        }
        break;
    }
    case Tds::dtBitN:
        if (null) {
            TdsWrite::U8(AOut, 0);
        } else {
            TdsWrite::U8(AOut, 1);
            // Booleans are used directly. Any other value goes through IntegerOf, so "0" gives 0
            // and "7" gives 1.
            TdsWrite::U8(AOut, AValue.typeId() == QMetaType::Bool ? AValue.toBool()
                                                                  : IntegerOf(AValue, "bit") != 0);
        }
        break;
    case Tds::dtFloatN: {
        if (null) {
            TdsWrite::U8(AOut, 0);
            break;
        }
        // Always the eight-byte double form, even for a column declared with width 4.
        bool ok = false;
        const double d = AValue.toDouble(&ok);
        if (!ok) {
            ConversionFailed(AValue, "float");
        }
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        TdsWrite::U8(AOut, 8);
        TdsWrite::U64(AOut, bits);
        break;
    }
    case Tds::dtDateTimeN: {
        if (null) {
            TdsWrite::U8(AOut, 0);
            break;
        }
        QDateTime dt;
        switch (AValue.typeId()) {
        case QMetaType::QDateTime:
            dt = AValue.toDateTime();
            break;
        case QMetaType::QDate:
            dt = AValue.toDate().startOfDay();
            break;
        case QMetaType::QTime:
            // A time alone is a time of SQL Server's day zero.
            dt = QDateTime(QDate(1900, 1, 1), AValue.toTime());
            break;
        default:
            // Text is handed to DateTimeFromIsoText. Whatever path produced dt, a result that is
            // not a valid QDateTime gives error 241.
            dt = DateTimeFromIsoText(AValue.toString());
            break;
        }
        if (!dt.isValid()) {
            throw ETdsConversionError(QStringLiteral("Conversion failed when converting date "
                                                     "and/or time from character string."),
                                      241);
        }
        // Always the eight-byte datetime form: days from 1900-01-01 and 1/300-second ticks, as
        // DateTimeParts computes them.
        qint32 days = 0;
        quint32 ticks = 0;
        DateTimeParts(dt, days, ticks);
        TdsWrite::U8(AOut, 8);
        TdsWrite::U32(AOut, quint32(days));
        TdsWrite::U32(AOut, ticks);
        break;
    }
    case Tds::dtNVarChar: {
        if (null) {
            if (AType.MaxLength == MaxLength) {
                TdsWrite::U64(AOut, ~quint64(0));
            } else {
                TdsWrite::U16(AOut, 0xFFFF);
            }
            break;
        }
        // The ValueText form as UTF-16, with WriteVarBytes checking it against the width or
        // chunking it for (max).
        WriteVarBytes(AOut, AType, Utf16Bytes(ValueText(AValue)));
        break;
    }
    case Tds::dtBigVarBinary: {
        if (null) {
            if (AType.MaxLength == MaxLength) {
                TdsWrite::U64(AOut, ~quint64(0));
            } else {
                TdsWrite::U16(AOut, 0xFFFF);
            }
            break;
        }
        // A QByteArray is sent as it is; any other value is sent as the UTF-8 bytes of its text
        // form.
        WriteVarBytes(AOut, AType,
                      AValue.typeId() == QMetaType::QByteArray ? AValue.toByteArray()
                                                               : ValueText(AValue).toUtf8());
        break;
    }
    default:
        // Only the types handled above can be written. Error number 0 keeps this apart from the
        // SQL Server conversion errors.
        throw ETdsConversionError(QStringLiteral("Data type 0x%1 cannot be sent")
                                      .arg(AType.Type, 2, 16, QLatin1Char('0')),
                                  0);
    }
}

// The row is built in a local buffer and appended only after every value has converted, so an
// exception leaves FOut as it was. If AValues is shorter than AColumns, the missing values come
// back from value() as invalid QVariants and are sent as null. Extra values are ignored.
void TTdsTokenWriter::Row(const QList<TTdsColumn>& AColumns, const QList<QVariant>& AValues) {
    QByteArray row;
    TdsWrite::U8(row, Tds::tkRow);
    for (qsizetype i = 0; i < AColumns.size(); ++i) {
        WriteValue(row, AColumns[i].Type, AValues.value(i));
    }
    FOut.append(row);
}

void TTdsTokenWriter::ReturnStatus(qint32 AValue) {
    TdsWrite::U8(FOut, Tds::tkReturnStatus);
    TdsWrite::U32(FOut, quint32(AValue));
}

// Also built apart, so a value that fails to convert writes nothing. The user type 0 and flags
// 0x01 match what ColMetadata writes for a nullable column, and the value follows its type info as
// it would in a row.
void TTdsTokenWriter::ReturnValue(quint16 AOrdinal, const QString& AName, const TTdsColumn& AColumn,
                                  const QVariant& AValue) {
    QByteArray body;
    TdsWrite::U8(body, Tds::tkReturnValue);
    TdsWrite::U16(body, AOrdinal);
    TdsWrite::BVarChar(body, AName);
    TdsWrite::U8(body, 0x01); // an output parameter
    TdsWrite::U32(body, 0);
    TdsWrite::U16(body, 0x01);
    WriteTypeInfo(body, AColumn.Type);
    WriteValue(body, AColumn.Type, AValue);
    FOut.append(body);
}
