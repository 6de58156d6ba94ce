/*
 * String helpers in the manner of the desktop runtime: quoting for SQL literals and bracketed
 * identifiers, splitting by one separator or by comma-text rules, strict 32-bit integer parsing,
 * trimming by code value, cutting without splitting surrogate pairs, and date-time text. All of
 * them work on their arguments alone, except DateTimeToStr, which also reads the system locale.
 */
#include "platform/runtime/Text.h"

#include <QDateTime>
#include <QLocale>

#include <limits>

QString QuotedStr(const QString& AText) {
    QString result;
    result.reserve(AText.size() + 2);
    result += QLatin1Char('\'');
    for (QChar c : AText) {
        // Each quote is doubled: it's becomes 'it''s'.
        if (c == QLatin1Char('\'')) {
            result += QLatin1Char('\'');
        }
        result += c;
    }
    result += QLatin1Char('\'');
    return result;
}

QString BracketQuoted(const QString& AName) {
    QString escaped = AName;
    // "a]b" becomes "[a]]b]".
    escaped.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + escaped + QLatin1Char(']');
}

QStringList SplitKeepingEmpty(const QString& AText, QChar ASeparator) {
    QStringList items;
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = AText.indexOf(ASeparator, start);
        if (at < 0) {
            // The remainder is the last item unless a separator just ended the text.
            if (start < AText.size() || items.isEmpty()) {
                items.append(AText.mid(start));
            }
            break;
        }
        items.append(AText.mid(start, at - start));
        start = at + 1;
        // Stopping here, right after a final separator, is what keeps the trailing empty item out.
        if (start >= AText.size()) {
            break;
        }
    }
    return items;
}

bool TryStrToInt(const QString& AText, qint32& AValue) {
    QString s = AText;
    bool negative = false;
    qsizetype i = 0;
    // The sign comes before any prefix: "-$10" parses, while in "$-10" the "-" is not a digit and
    // fails.
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i + 1 < s.size() && s[i] == QLatin1Char('0') &&
        (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    } else if (i < s.size() && s[i] == QLatin1Char('$')) {
        base = 16;
        i += 1;
    }
    // Empty text, or a sign or prefix with no digits after it ("-", "0x", "$"), is not a number.
    if (i >= s.size()) {
        return false;
    }
    quint64 value = 0;
    for (; i < s.size(); ++i) {
        // The code value below 128 limits digits to ASCII, since isDigit alone also accepts digits
        // of other scripts; hex letters count in either case.
        const int digit = QChar(s[i]).isDigit() && s[i].unicode() < 128
                              ? s[i].unicode() - '0'
                              : (base == 16 && s[i].toLower() >= QLatin1Char('a') &&
                                         s[i].toLower() <= QLatin1Char('f')
                                     ? s[i].toLower().unicode() - 'a' + 10
                                     : -1);
        if (digit < 0 || digit >= base) {
            return false;
        }
        value = value * base + digit;
        // Checked after every digit, so the value never passes 32 bits: "4294967296" and
        // "$100000000" fail.
        if (value > 0xFFFFFFFFull) {
            return false;
        }
    }
    qint64 result;
    if (base == 16) {
        // Hexadecimal text names the bit pattern, so $FFFFFFFF is -1.
        result = static_cast<qint32>(static_cast<quint32>(value));
        if (negative) {
            result = -result;
        }
    } else {
        // Decimal text is held to the qint32 range: "2147483648" fails, "-2147483648" passes.
        result = negative ? -static_cast<qint64>(value) : static_cast<qint64>(value);
        if (result < std::numeric_limits<qint32>::min() ||
            result > std::numeric_limits<qint32>::max()) {
            return false;
        }
    }
    AValue = static_cast<qint32>(result);
    return true;
}

QString TrimText(const QString& AText) {
    qsizetype first = 0;
    qsizetype last = AText.size();
    // Every code unit up to space counts as blank, so tabs, line breaks and other control
    // characters go, while a non-breaking space stays.
    while (first < last && AText[first].unicode() <= ' ') {
        ++first;
    }
    while (last > first && AText[last - 1].unicode() <= ' ') {
        --last;
    }
    return AText.mid(first, last - first);
}

QString DateTimeToStr(const QDateTime& AValue) {
    if (!AValue.isValid()) {
        return QString();
    }
    const QLocale locale = QLocale::system();
    QString text = locale.toString(AValue.date(), QLocale::ShortFormat);
    // Only an exact midnight leaves the time out; 00:00:00.001 still shows it.
    if (AValue.time() != QTime(0, 0)) {
        // The long time format of some locales names the time zone; the desktop's does not.
        QString format = locale.timeFormat(QLocale::LongFormat);
        // Every "t" in the format is removed, and trimmed drops the blank it leaves at either end.
        format.remove(QLatin1Char('t'));
        text += QLatin1Char(' ') + locale.toString(AValue.time(), format.trimmed());
    }
    return text;
}

QStringList SplitCommaText(const QString& AText) {
    QStringList items;
    const qsizetype n = AText.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < n && AText[i].unicode() <= ' ') {
            ++i;
        }
    };
    skipBlanks();
    while (i < n) {
        QString item;
        // A quoted item ends at its closing quote, doubled quotes giving one; a quote that is
        // never closed runs to the end of the text.
        if (AText[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (AText[i] == QLatin1Char('"')) {
                    if (i + 1 < n && AText[i + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += AText[i++];
            }
        } else {
            // An unquoted item ends at a blank or a comma: "a b,c" gives ["a", "b", "c"], and ",a"
            // gives ["", "a"].
            while (i < n && AText[i].unicode() > ' ' && AText[i] != QLatin1Char(',')) {
                item += AText[i++];
            }
        }
        items.append(item);
        skipBlanks();
        if (i < n && AText[i] == QLatin1Char(',')) {
            ++i;
            skipBlanks();
            // A comma that ends the text adds an empty item: "a," gives ["a", ""]; empty text
            // gives no items.
            if (i >= n) {
                items.append(QString());
            }
        }
    }
    return items;
}

QString LeftWhole(const QString& AText, qsizetype AWidth) {
    if (AText.size() <= AWidth) {
        return AText;
    }
    // A negative width gives empty text.
    qsizetype end = qMax<qsizetype>(AWidth, 0);
    // With width 3 on "ab" followed by a surrogate pair, end moves from 3 to 2 and gives "ab";
    // at(end) exists because the text is longer than AWidth.
    if (end > 0 && AText.at(end - 1).isHighSurrogate() && AText.at(end).isLowSurrogate()) {
        --end;
    }
    return AText.left(end);
}
