/*
 * Reads and writes the primitive pieces of TDS messages. TTdsByteReader walks a request buffer
 * between a start and an end offset. Every read checks the remaining length first and throws
 * ETdsProtocolError instead of reading past the end. ReadTypeInfo reads a type description, and
 * ReadValue uses that description to read one value into a QVariant, choosing among fixed-width,
 * one-byte-length, two-byte-length, four-byte-length and chunked decoders. The TdsWrite functions
 * are the matching little-endian writers used by the token writer, and the file also converts code
 * page 1252 text and the days-and-ticks pair of datetime.
 */
#include "platform/tds/TdsValues.h"

#include <QUuid>

#include <cmath>
#include <cstring>

namespace {

// Bytes 0x80 to 0x9F of code page 1252; the five bytes it leaves undefined stand for the
// control character of the same number, as Windows reads them.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Day zero for datetime and datetime4 values and for the day count of DateTimeParts. The date,
// datetime2 and datetimeoffset types count days from 0001-01-01 instead.
const QDate DateTimeEpoch(1900, 1, 1);
const QDate Date2Epoch(1, 1, 1);
constexpr qint64 MsPerDay = 86400000;

// Formats a type byte as 0x and two hex digits for error messages.
QString TypeName(quint8 AType) {
    return QStringLiteral("0x%1").arg(AType, 2, 16, QLatin1Char('0'));
}

// Assembles ABytes bytes, least significant first: the three bytes 01 02 03 give 0x030201. Used
// for the three- and five-byte widths that have no reader method.
qint64 ReadLittleEndian(TTdsByteReader& AReader, int ABytes) {
    quint64 value = 0;
    for (int i = 0; i < ABytes; ++i) {
        value |= quint64(AReader.U8()) << (8 * i);
    }
    return qint64(value);
}

// Reads a fixed-width value. ALength is not used, because the width follows from AType; any type
// not listed throws.
QVariant FixedValue(TTdsByteReader& AReader, quint8 AType, int ALength) {
    switch (AType) {
    case Tds::dtInt1:
        // tinyint is read unsigned. The casts for smallint and int sign-extend, so FF FF reads as
        // −1.
        return int(AReader.U8());
    case Tds::dtBit:
        return AReader.U8() != 0;
    case Tds::dtInt2:
        return int(qint16(AReader.U16()));
    case Tds::dtInt4:
        return int(qint32(AReader.U32()));
    case Tds::dtInt8:
        return qlonglong(AReader.U64());
    case Tds::dtFloat4: {
        const quint32 bits = AReader.U32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return double(f);
    }
    case Tds::dtFloat8: {
        const quint64 bits = AReader.U64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    case Tds::dtMoney4:
        return double(qint32(AReader.U32())) / 10000.0;
    // The high four bytes come first, then the low four. The 64-bit count is in ten-thousandths,
    // so 12345 reads as 1.2345.
    case Tds::dtMoney: {
        const quint32 high = AReader.U32();
        const quint32 low = AReader.U32();
        return double(qint64((quint64(high) << 32) | low)) / 10000.0;
    }
    case Tds::dtDateTime: {
        const qint32 days = qint32(AReader.U32());
        const quint32 ticks = AReader.U32();
        return DateTimeFromParts(days, ticks);
    }
    // Unsigned days from 1900-01-01, and minutes since midnight.
    case Tds::dtDateTime4: {
        const quint16 days = AReader.U16();
        const quint16 minutes = AReader.U16();
        return QDateTime(DateTimeEpoch.addDays(days), QTime(0, 0)).addSecs(qint64(minutes) * 60);
    }
    default:
        break;
    }
    Q_UNUSED(ALength);
    throw ETdsProtocolError(QStringLiteral("Unexpected data type %1").arg(TypeName(AType)));
}

// The value of a type with a one-byte length, the length already read and not zero.
QVariant ByteLengthValue(TTdsByteReader& AReader, const TTdsTypeInfo& AType, int ALength) {
    // Each accepted length is routed to the reader of that size. A length no branch accepts falls
    // out of the switch to the throw at the end.
    switch (AType.Type) {
    case Tds::dtIntN:
        switch (ALength) {
        case 1:
            return FixedValue(AReader, Tds::dtInt1, 1);
        case 2:
            return FixedValue(AReader, Tds::dtInt2, 2);
        case 4:
            return FixedValue(AReader, Tds::dtInt4, 4);
        case 8:
            return FixedValue(AReader, Tds::dtInt8, 8);
        }
        break;
    case Tds::dtBitN:
        if (ALength == 1) {
            return FixedValue(AReader, Tds::dtBit, 1);
        }
        break;
    case Tds::dtFloatN:
        if (ALength == 4 || ALength == 8) {
            return FixedValue(AReader, ALength == 4 ? Tds::dtFloat4 : Tds::dtFloat8, ALength);
        }
        break;
    case Tds::dtMoneyN:
        if (ALength == 4 || ALength == 8) {
            return FixedValue(AReader, ALength == 4 ? Tds::dtMoney4 : Tds::dtMoney, ALength);
        }
        break;
    case Tds::dtDateTimeN:
        if (ALength == 4 || ALength == 8) {
            return FixedValue(AReader, ALength == 4 ? Tds::dtDateTime4 : Tds::dtDateTime, ALength);
        }
        break;
    case Tds::dtGuid:
        // The 16 bytes are read in RFC 4122 order and returned as uppercase text without braces.
        if (ALength == 16) {
            const QByteArray raw = AReader.Bytes(16);
            return QUuid::fromRfc4122(raw).toString(QUuid::WithoutBraces).toUpper();
        }
        break;
    case Tds::dtDecimalN:
    case Tds::dtNumericN: {
        if (ALength < 2 || ALength > 17) {
            break;
        }
        // The first byte is the sign (nonzero means positive), and the 1 to 16 magnitude bytes
        // follow, least significant first.
        const bool positive = AReader.U8() != 0;
        const QByteArray magnitude = AReader.Bytes(ALength - 1);
        double value = 0;
        quint64 whole = 0;
        bool fits = AType.Scale == 0;
        // Walks from the most significant byte, building the value both as a double and, while the
        // scale is 0, as an exact integer. fits turns false once another shift would push bits out
        // of the top byte.
        for (qsizetype i = magnitude.size() - 1; i >= 0; --i) {
            const quint8 b = quint8(magnitude[i]);
            value = value * 256.0 + b;
            if (fits && (whole >> 56) != 0) {
                fits = false;
            }
            whole = (whole << 8) | b;
        }
        // Integers that fit are returned exactly. Otherwise the double is scaled: with scale 2,
        // the magnitude bytes 39 30 (12345) give 123.45.
        if (fits && whole <= quint64(std::numeric_limits<qint64>::max())) {
            return positive ? qlonglong(whole) : -qlonglong(whole);
        }
        value /= std::pow(10.0, AType.Scale);
        return positive ? value : -value;
    }
    case Tds::dtDateN:
        if (ALength == 3) {
            return Date2Epoch.addDays(ReadLittleEndian(AReader, 3));
        }
        break;
    case Tds::dtTimeN:
    case Tds::dtDateTime2N:
    case Tds::dtDateTimeOffsetN: {
        if (AType.Scale > 7) {
            break;
        }
        // The width of the time part follows from the scale: 3 bytes for scales 0–2, 4 bytes for
        // 3–4 and 5 bytes for 5–7. datetime2 adds three date bytes and datetimeoffset adds two
        // more for the offset, so datetime2(7) is 8 bytes and datetimeoffset(7) is 10.
        const int timeBytes = AType.Scale <= 2 ? 3 : AType.Scale <= 4 ? 4 : 5;
        const int expected = timeBytes + (AType.Type == Tds::dtTimeN ? 0 : 3) +
                             (AType.Type == Tds::dtDateTimeOffsetN ? 2 : 0);
        if (ALength != expected) {
            break;
        }
        qint64 units = ReadLittleEndian(AReader, timeBytes);
        // Brings the count to 100-nanosecond units. At scale 3, a value of 1500 is multiplied by
        // 10^4 to 15,000,000, which is 1500 ms.
        for (int s = AType.Scale; s < 7; ++s) {
            units *= 10;
        }
        const qint64 ms = units / 10000; // 100 ns units
        // A time at or past 24 hours ends at the throw below rather than wrapping to the next day.
        if (ms >= MsPerDay) {
            break;
        }
        const QTime time = QTime::fromMSecsSinceStartOfDay(int(ms));
        if (AType.Type == Tds::dtTimeN) {
            return time;
        }
        // The three date bytes follow the time bytes, and the offset comes last.
        const QDate date = Date2Epoch.addDays(ReadLittleEndian(AReader, 3));
        if (AType.Type == Tds::dtDateTimeOffsetN) {
            const qint16 offset = qint16(AReader.U16());
            // Stored in UTC; the value as the client wrote it is the local one.
            return QDateTime(date, time).addSecs(qint64(offset) * 60);
        }
        return QDateTime(date, time);
    }
    default:
        break;
    }
    throw ETdsProtocolError(QStringLiteral("Length %1 is not valid for data type %2")
                                .arg(ALength)
                                .arg(TypeName(AType.Type)));
}

// Unicode types need an even byte count. Other character types are decoded as code page 1252,
// whatever their collation; the remaining types stay raw bytes.
QVariant TextValue(const QByteArray& ABytes, const TTdsTypeInfo& AType) {
    if (AType.IsUnicode()) {
        if (ABytes.size() % 2 != 0) {
            throw ETdsProtocolError(QStringLiteral("Odd byte count in UCS-2 text"));
        }
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(ABytes.constData()),
                                  ABytes.size() / 2);
    }
    if (AType.IsCharacter()) {
        return FromCp1252(ABytes);
    }
    return ABytes;
}

QVariant PlpValue(TTdsByteReader& AReader, const TTdsTypeInfo& AType) {
    const quint64 total = AReader.U64();
    // An all-ones total marks null, and no chunks follow it.
    if (total == ~quint64(0)) {
        return QVariant();
    }
    // The total is a promise (or "unknown", ~0 - 1); the chunks are what counts, and none may
    // pass the end of the request.
    QByteArray bytes;
    // Reads chunks until a zero-length one. Each chunk is checked against the bytes left before it
    // is copied.
    for (;;) {
        const quint32 chunk = AReader.U32();
        if (chunk == 0) {
            break;
        }
        if (chunk > quint32(AReader.Remaining())) {
            throw ETdsProtocolError(QStringLiteral("Chunk longer than the request"));
        }
        bytes.append(AReader.Bytes(chunk));
    }
    // With a known total, the chunks must add up to it: a total of 10 sent as chunks of 4 and 4
    // throws.
    if (total != ~quint64(0) - 1 && total != quint64(bytes.size())) {
        throw ETdsProtocolError(QStringLiteral("Chunks do not add up to the announced length"));
    }
    return TextValue(bytes, AType);
}

} // namespace

// A negative AEnd means the end of the data, and a larger AEnd is cut to the data's size.
TTdsByteReader::TTdsByteReader(const QByteArray& AData, qsizetype AStart, qsizetype AEnd)
    : FData(AData), FPos(AStart), FEnd(AEnd < 0 ? AData.size() : qMin(AEnd, AData.size())) {
    if (FPos > FEnd) {
        throw ETdsProtocolError(QStringLiteral("Offset beyond the end of the request"));
    }
}

void TTdsByteReader::Need(qsizetype ACount) const {
    // Compares with what is left instead of adding to FPos, so a huge ACount cannot overflow.
    // Negative counts are refused as well.
    if (ACount < 0 || ACount > FEnd - FPos) {
        throw ETdsProtocolError(QStringLiteral("Request truncated"));
    }
}

void TTdsByteReader::Seek(qsizetype APosition) {
    if (APosition < 0 || APosition > FEnd) {
        throw ETdsProtocolError(QStringLiteral("Offset beyond the end of the request"));
    }
    FPos = APosition;
}

quint8 TTdsByteReader::U8() {
    Need(1);
    return quint8(FData[FPos++]);
}

quint16 TTdsByteReader::U16() {
    Need(2);
    const auto* p = reinterpret_cast<const uchar*>(FData.constData() + FPos);
    FPos += 2;
    return quint16(p[0] | (p[1] << 8));
}

// Big-endian, for fields that TDS sends in network order.
quint16 TTdsByteReader::U16BigEndian() {
    Need(2);
    const auto* p = reinterpret_cast<const uchar*>(FData.constData() + FPos);
    FPos += 2;
    return quint16((p[0] << 8) | p[1]);
}

quint32 TTdsByteReader::U32() {
    Need(4);
    const auto* p = reinterpret_cast<const uchar*>(FData.constData() + FPos);
    FPos += 4;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

quint32 TTdsByteReader::U32BigEndian() {
    Need(4);
    const auto* p = reinterpret_cast<const uchar*>(FData.constData() + FPos);
    FPos += 4;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// The low half comes first, matching the little-endian order of U16 and U32.
quint64 TTdsByteReader::U64() {
    const quint64 low = U32();
    const quint64 high = U32();
    return low | (high << 32);
}

QByteArray TTdsByteReader::Bytes(qsizetype ACount) {
    Need(ACount);
    const QByteArray bytes = FData.mid(FPos, ACount);
    FPos += ACount;
    return bytes;
}

void TTdsByteReader::Skip(qsizetype ACount) {
    Need(ACount);
    FPos += ACount;
}

// ACharacters counts UTF-16 code units, so the bytes checked and consumed are twice that number.
QString TTdsByteReader::Ucs2(qsizetype ACharacters) {
    Need(ACharacters * 2);
    const QString text = QString::fromUtf16(
        reinterpret_cast<const char16_t*>(FData.constData() + FPos), ACharacters);
    FPos += ACharacters * 2;
    return text;
}

// The prefix counts characters, not bytes: one byte here, two bytes in UsVarChar.
QString TTdsByteReader::BVarChar() {
    return Ucs2(U8());
}

QString TTdsByteReader::UsVarChar() {
    return Ucs2(U16());
}

namespace TdsWrite {

void U8(QByteArray& AOut, quint8 AValue) {
    AOut.append(char(AValue));
}

void U16(QByteArray& AOut, quint16 AValue) {
    AOut.append(char(AValue & 0xFF));
    AOut.append(char(AValue >> 8));
}

void U32(QByteArray& AOut, quint32 AValue) {
    for (int i = 0; i < 4; ++i) {
        AOut.append(char((AValue >> (8 * i)) & 0xFF));
    }
}

void U32BigEndian(QByteArray& AOut, quint32 AValue) {
    for (int i = 3; i >= 0; --i) {
        AOut.append(char((AValue >> (8 * i)) & 0xFF));
    }
}

// The low four bytes come first, the inverse of TTdsByteReader::U64.
void U64(QByteArray& AOut, quint64 AValue) {
    U32(AOut, quint32(AValue & 0xFFFFFFFF));
    U32(AOut, quint32(AValue >> 32));
}

// Appends the code units without a length prefix.
void Ucs2(QByteArray& AOut, const QString& AText) {
    AOut.append(reinterpret_cast<const char*>(AText.utf16()), AText.size() * 2);
}

// Cut to 255 characters so the count fits its one byte. UsVarChar cuts to 65535 for its two bytes.
void BVarChar(QByteArray& AOut, const QString& AText) {
    const QString text = AText.left(255);
    U8(AOut, quint8(text.size()));
    Ucs2(AOut, text);
}

void UsVarChar(QByteArray& AOut, const QString& AText) {
    const QString text = AText.left(65535);
    U16(AOut, quint16(text.size()));
    Ucs2(AOut, text);
}

} // namespace TdsWrite

// Only the three variable types with width 0xFFFF are chunked. The fixed char and binary types and
// the text types never are.
bool TTdsTypeInfo::IsPlp() const {
    switch (Type) {
    case Tds::dtBigVarChar:
    case Tds::dtBigVarBinary:
    case Tds::dtNVarChar:
        return MaxLength == 0xFFFF;
    default:
        return false;
    }
}

bool TTdsTypeInfo::IsUnicode() const {
    return Type == Tds::dtNVarChar || Type == Tds::dtNChar || Type == Tds::dtNText;
}

bool TTdsTypeInfo::IsCharacter() const {
    return IsUnicode() || Type == Tds::dtBigVarChar || Type == Tds::dtBigChar ||
           Type == Tds::dtText;
}

// Reads the type byte and the fields that follow it. The fixed-width types and dtDateN carry
// nothing more and leave MaxLength 0, which ReadValue treats as no limit on a one-byte length.
TTdsTypeInfo ReadTypeInfo(TTdsByteReader& AReader) {
    TTdsTypeInfo info;
    info.Type = AReader.U8();
    switch (info.Type) {
    case Tds::dtNull:
    case Tds::dtInt1:
    case Tds::dtBit:
    case Tds::dtInt2:
    case Tds::dtInt4:
    case Tds::dtInt8:
    case Tds::dtFloat4:
    case Tds::dtFloat8:
    case Tds::dtMoney:
    case Tds::dtMoney4:
    case Tds::dtDateTime:
    case Tds::dtDateTime4:
    case Tds::dtDateN:
        break;
    case Tds::dtIntN:
    case Tds::dtBitN:
    case Tds::dtFloatN:
    case Tds::dtMoneyN:
    case Tds::dtDateTimeN:
    case Tds::dtGuid:
        info.MaxLength = AReader.U8();
        break;
    case Tds::dtDecimalN:
    case Tds::dtNumericN:
        info.MaxLength = AReader.U8();
        info.Precision = AReader.U8();
        info.Scale = AReader.U8();
        break;
    case Tds::dtTimeN:
    case Tds::dtDateTime2N:
    case Tds::dtDateTimeOffsetN:
        info.Scale = AReader.U8();
        // Rejected here, so the time decoders only ever see scales 0 to 7.
        if (info.Scale > 7) {
            throw ETdsProtocolError(QStringLiteral("Scale %1 out of range").arg(info.Scale));
        }
        break;
    case Tds::dtBigVarChar:
    case Tds::dtBigChar:
    case Tds::dtNVarChar:
    case Tds::dtNChar:
        info.MaxLength = AReader.U16();
        info.Collation = AReader.Bytes(5);
        break;
    case Tds::dtBigVarBinary:
    case Tds::dtBigBinary:
        info.MaxLength = AReader.U16();
        break;
    case Tds::dtText:
    case Tds::dtNText:
        info.MaxLength = AReader.U32();
        info.Collation = AReader.Bytes(5);
        break;
    case Tds::dtImage:
        info.MaxLength = AReader.U32();
        break;
    default:
        throw ETdsProtocolError(
            QStringLiteral("Unsupported data type %1").arg(TypeName(info.Type)));
    }
    return info;
}

// Chooses the decoder by how the type's length is sent: not at all, in two bytes, chunked, in four
// bytes or in one byte.
QVariant ReadValue(TTdsByteReader& AReader, const TTdsTypeInfo& AType) {
    switch (AType.Type) {
    case Tds::dtNull:
        return QVariant();
    case Tds::dtInt1:
        return FixedValue(AReader, AType.Type, 1);
    case Tds::dtBit:
        return FixedValue(AReader, AType.Type, 1);
    case Tds::dtInt2:
        return FixedValue(AReader, AType.Type, 2);
    case Tds::dtInt4:
    case Tds::dtFloat4:
    case Tds::dtMoney4:
    case Tds::dtDateTime4:
        return FixedValue(AReader, AType.Type, 4);
    case Tds::dtInt8:
    case Tds::dtFloat8:
    case Tds::dtMoney:
    case Tds::dtDateTime:
        return FixedValue(AReader, AType.Type, 8);
    case Tds::dtBigVarChar:
    case Tds::dtBigChar:
    case Tds::dtNVarChar:
    case Tds::dtNChar:
    case Tds::dtBigVarBinary:
    case Tds::dtBigBinary: {
        if (AType.IsPlp()) {
            return PlpValue(AReader, AType);
        }
        const quint16 length = AReader.U16();
        // 0xFFFF marks null. A length above the declared width is refused before any bytes are
        // copied.
        if (length == 0xFFFF) {
            return QVariant();
        }
        if (length > AType.MaxLength) {
            throw ETdsProtocolError(QStringLiteral("Value longer than its declared type"));
        }
        return TextValue(AReader.Bytes(length), AType);
    }
    case Tds::dtText:
    case Tds::dtNText:
    case Tds::dtImage: {
        // text, ntext and image have a four-byte length, with 0xFFFFFFFF marking null. The length
        // is checked against what is left before the copy.
        const quint32 length = AReader.U32();
        if (length == 0xFFFFFFFF) {
            return QVariant();
        }
        if (length > quint32(AReader.Remaining())) {
            throw ETdsProtocolError(QStringLiteral("Request truncated"));
        }
        return TextValue(AReader.Bytes(length), AType);
    }
    default: {
        const quint8 length = AReader.U8();
        // For the one-byte-length types, a zero length is null.
        if (length == 0) {
            return QVariant();
        }
        if (AType.MaxLength != 0 && length > AType.MaxLength) {
            throw ETdsProtocolError(QStringLiteral("Value longer than its declared type"));
        }
        // The position must have moved by exactly the announced length. A decoder that reads a
        // different number of bytes therefore raises an error, instead of leaving the next value
        // to be read from the wrong offset.
        const qsizetype start = AReader.Position();
        QVariant value = ByteLengthValue(AReader, AType, length);
        if (AReader.Position() != start + length) {
            throw ETdsProtocolError(QStringLiteral("Value length does not match its type"));
        }
        return value;
    }
    }
}

// Maps a wire type to a field type of the data-access layer. decimal and numeric with scale 0
// become large integers, in line with ByteLengthValue returning integers for them. GUIDs, the text
// types and any unlisted type become strings.
TFieldType FieldTypeOf(const TTdsTypeInfo& AType) {
    switch (AType.Type) {
    case Tds::dtInt1:
    case Tds::dtInt2:
    case Tds::dtInt4:
        return ftInteger;
    case Tds::dtIntN:
        return AType.MaxLength == 8 ? ftLargeint : ftInteger;
    case Tds::dtInt8:
        return ftLargeint;
    case Tds::dtBit:
    case Tds::dtBitN:
        return ftBoolean;
    case Tds::dtFloat4:
    case Tds::dtFloat8:
    case Tds::dtFloatN:
    case Tds::dtMoney:
    case Tds::dtMoney4:
    case Tds::dtMoneyN:
        return ftFloat;
    case Tds::dtDecimalN:
    case Tds::dtNumericN:
        return AType.Scale == 0 ? ftLargeint : ftFloat;
    case Tds::dtDateTime:
    case Tds::dtDateTime4:
    case Tds::dtDateTimeN:
    case Tds::dtDateN:
    case Tds::dtTimeN:
    case Tds::dtDateTime2N:
    case Tds::dtDateTimeOffsetN:
        return ftDateTime;
    case Tds::dtBigVarBinary:
    case Tds::dtBigBinary:
    case Tds::dtImage:
        return ftBlob;
    case Tds::dtNull:
        return ftUnknown;
    default:
        return ftString;
    }
}

// Bytes below 0x80 and from 0xA0 up map to the same code point, and only 0x80..0x9F go through the
// table. The text has one character per byte.
QString FromCp1252(const QByteArray& ABytes) {
    QString text(ABytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < ABytes.size(); ++i) {
        const quint8 b = quint8(ABytes[i]);
        out[i] = b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : char16_t(b);
    }
    return text;
}

// The inverse of FromCp1252, one byte per code unit, with the table searched for characters
// outside the two direct ranges. It returns false at the first character that has no byte, leaving
// ABytes sized to the text but only partly filled.
bool ToCp1252(const QString& AText, QByteArray& ABytes) {
    ABytes.resize(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const char16_t c = AText[i].unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            ABytes[i] = char(c);
            continue;
        }
        int found = -1;
        for (int j = 0; j < 32; ++j) {
            if (Cp1252High[j] == c) {
                found = j;
                break;
            }
        }
        if (found < 0) {
            return false;
        }
        ABytes[i] = char(0x80 + found);
    }
    return true;
}

void DateTimeParts(const QDateTime& AValue, qint32& ADays, quint32& ATicks) {
    qint64 days = DateTimeEpoch.daysTo(AValue.date());
    const qint64 ms = AValue.time().msecsSinceStartOfDay();
    // Converts milliseconds to 1/300-second ticks, rounded to the nearest: 999 ms gives
    // (2997+5)/10 = 300 ticks. A day is 25920000 ticks (86400 × 300). 23:59:59.999 rounds to
    // exactly that, so it becomes tick 0 of the next day.
    qint64 ticks = (ms * 3 + 5) / 10;
    if (ticks >= 25920000) {
        ticks -= 25920000;
        ++days;
    }
    ADays = qint32(days);
    ATicks = quint32(ticks);
}

// The inverse of DateTimeParts. Ticks of a day or more are refused. ms = (ticks×10+1)/3, so 300
// ticks give 1000 ms and 1 tick gives 3 ms.
QDateTime DateTimeFromParts(qint32 ADays, quint32 ATicks) {
    if (ATicks >= 25920000) {
        throw ETdsProtocolError(QStringLiteral("Time of day out of range"));
    }
    const qint64 ms = (qint64(ATicks) * 10 + 1) / 3;
    return QDateTime(DateTimeEpoch.addDays(ADays), QTime::fromMSecsSinceStartOfDay(int(ms)));
}
