/*
 * Makes keys by taking the hex digits of a GUID's text and writing every group of three digits, 12
 * bits, as two base-64 symbols of KeyAlphabet. A GUID's 32 digits split as 2 + 10 × 3, so a key
 * has 11 groups and 22 symbols.
 */
#include "platform/runtime/UniqueKey.h"

#include "platform/runtime/Exception.h"

#include <QUuid>

#include <limits>

QString CreateUniqueKey() {
    // Registry form: braces, upper-case digits.
    return HexToUniqueKey(QUuid::createUuid().toString(QUuid::WithBraces).toUpper());
}

QString HexToUniqueKey(const QString& AText) {
    const QString digits = HexDigitsOf(AText);
    QString key;
    // For 32 digits this reserves (32 + 2) / 3 * 2 = 22 characters.
    key.reserve((digits.size() + 2) / 3 * 2);
    // The leading group takes what is left over when the rest is cut in threes.
    qsizetype groupStart = 0;
    // 32 % 3 = 2, so the first group holds 2 digits and the other ten hold 3 each.
    qsizetype groupSize = digits.size() % 3;
    if (groupSize == 0) {
        groupSize = 3;
    }
    while (groupStart < digits.size()) {
        bool ok = false;
        // At most three hex digits give 0 to 4095, which two symbols cover exactly since 64 × 64 =
        // 4096.
        const qint64 value = digits.mid(groupStart, groupSize).toLongLong(&ok, 16);
        key += IntToKeySymbols(2, value);
        groupStart += groupSize;
        groupSize = 3;
    }
    return key;
}

QString HexDigitsOf(const QString& AText) {
    QString digits;
    digits.reserve(AText.size());
    for (QChar c : AText) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f')) {
            digits += c.toUpper();
        }
    }
    return digits;
}

QString IntToKeySymbols(qint32 ACount, qint64 AValue) {
    QString symbols;
    symbols.reserve(qMax(ACount, 0));
    // Symbols go out most significant first: value 100 with count 2 gives 100 / 64 = 1, then 36,
    // that is "1a"; 4095 gives "||".
    for (qint32 k = ACount - 1; k >= 0; --k) {
        // 64^k beyond the 64-bit range means the digit is 0 for any value.
        qint64 power = 1;
        bool beyondRange = false;
        for (qint32 i = 0; i < k && !beyondRange; ++i) {
            beyondRange = power > std::numeric_limits<qint64>::max() / 64;
            power *= beyondRange ? 1 : 64;
        }
        const qint64 digit = beyondRange ? 0 : AValue / power;
        if (!beyondRange) {
            AValue %= power;
        }
        // A digit over 63 means ACount symbols are too few; any negative value ends in a negative
        // digit, so it raises too.
        if (digit < 0 || digit > 63) {
            throw ERangeError(QStringLiteral("Range check error"));
        }
        symbols += QLatin1Char(KeyAlphabet[digit]);
    }
    return symbols;
}
