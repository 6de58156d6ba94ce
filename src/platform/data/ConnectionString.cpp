/*
 * Parses, edits, writes back and masks connection strings of name=value pairs. SplitPairs cuts the
 * text into items at semicolons outside quoted values. Parse then splits each item at its first
 * "=", trims the name and unquotes the value. It keeps one entry per case-insensitive name, in
 * first-seen order, with the last value given. Contains, Value, SetValue and Remove scan that pair
 * list with a case-insensitive compare, and ToString quotes values that a reparse would otherwise
 * change. MaskConnectionString uses SplitPairs but not Parse, so each item keeps its text as
 * written and only secret values are replaced.
 */
#include "platform/data/ConnectionString.h"

#include <QHash>
#include <QVarLengthArray>

namespace {

// Splits at ";" outside quoted values. A quote opens a quoted value only where it is the first
// thing after the item's first "=" but blanks. The items are views of the text.
QList<QStringView> SplitPairs(QStringView AText) {
    QList<QStringView> items;
    qsizetype start = 0;
    QChar quote;
    bool inValue = false;
    bool valueBlank = false; // nothing but blanks since the item's first "="
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        // Inside a quoted value only the closing quote matters, so a ";" there stays part of the
        // value. A doubled quote is an escaped one and is stepped over: Pwd="a"";b" stays a single
        // item.
        if (!quote.isNull()) {
            if (c == quote) {
                if (i + 1 < AText.size() && AText[i + 1] == quote) {
                    ++i;
                } else {
                    quote = QChar();
                }
            }
            continue;
        }
        // A ";" ends the item and clears inValue, so the next item's first "=" opens its value
        // again.
        if (c == u';') {
            items.append(AText.sliced(start, i - start));
            start = i + 1;
            inValue = false;
            continue;
        }
        if (c == u'=') {
            // Only the first "=" of an item opens the value. A later one, as in Filter=x=1, is
            // plain value text and ends the blank run below.
            if (!inValue) {
                inValue = true;
                valueBlank = true;
                continue;
            }
        } else if (inValue && valueBlank && (c == u'"' || c == u'\'')) {
            quote = c;
        }
        valueBlank = valueBlank && c.isSpace();
    }
    // The text after the last ";" is always an item, even an empty one. For "a=1;" it is empty,
    // and Parse drops it because it has no "=".
    items.append(AText.sliced(start));
    return items;
}

QString Unquote(QStringView AValue) {
    // The value is trimmed before the quotes are checked, so blanks outside the quotes are lost,
    // and an unquoted value comes back trimmed.
    const QStringView v = AValue.trimmed();
    // Both ends must hold the same quote character and there must be at least two characters. A
    // text such as 'x" is returned as it is.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
        const QChar quote = v.front();
        const QChar doubled[] = {quote, quote};
        QString inner = v.sliced(1, v.size() - 2).toString();
        // Each doubled quote inside becomes one, so "a""b" gives a"b.
        return inner.replace(doubled, 2, &quote, 1);
    }
    return v.toString();
}

} // namespace

TConnectionParams TConnectionParams::Parse(const QString& AConnectionString) {
    TConnectionParams params;
    // Names by their case-folded form, which is equal exactly where a case-insensitive
    // comparison is: a later pair of a name sets the first one's value, as SetValue does.
    QHash<QString, qsizetype> index;
    for (const QStringView item : SplitPairs(AConnectionString)) {
        const qsizetype eq = item.indexOf(u'=');
        // Items without "=" are skipped, and so are the empty items that ";;" produces.
        if (eq < 0) {
            continue;
        }
        const QStringView name = item.first(eq).trimmed();
        if (name.isEmpty()) {
            continue;
        }
        QString key = name.toString().toCaseFolded();
        const auto at = index.constFind(key);
        if (at == index.cend()) {
            index.insert(std::move(key), params.FItems.size());
            params.FItems.append({name.toString(), Unquote(item.sliced(eq + 1))});
        } else {
            // A repeated name keeps the first spelling and place but takes the later value:
            // "A=1;a=2" parses to A=2.
            params.FItems[*at].second = Unquote(item.sliced(eq + 1));
        }
    }
    return params;
}

bool TConnectionParams::Contains(const QString& AName) const {
    for (const auto& item : FItems) {
        if (item.first.compare(AName, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QString TConnectionParams::Value(const QString& AName, const QString& ADefault) const {
    for (const auto& item : FItems) {
        if (item.first.compare(AName, Qt::CaseInsensitive) == 0) {
            return item.second;
        }
    }
    return ADefault;
}

void TConnectionParams::SetValue(const QString& AName, const QString& AValue) {
    for (auto& item : FItems) {
        if (item.first.compare(AName, Qt::CaseInsensitive) == 0) {
            item.second = AValue;
            return;
        }
    }
    // An unknown name is appended at the end, spelt exactly as given.
    FItems.append({AName, AValue});
}

void TConnectionParams::Remove(const QString& AName) {
    FItems.removeIf([&](const QPair<QString, QString>& AItem) {
        return AItem.first.compare(AName, Qt::CaseInsensitive) == 0;
    });
}

QString TConnectionParams::ToString() const {
    QStringList parts;
    for (const auto& item : FItems) {
        QString value = item.second;
        // Values are quoted when they hold ";" or a quote, or have outer blanks that Unquote's
        // trim would drop. Only double quotes are doubled inside: a"b is written "a""b".
        if (value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('"')) ||
            value.contains(QLatin1Char('\'')) || value != value.trimmed()) {
            value = QLatin1Char('"') + value.replace(QLatin1Char('"'), QLatin1String("\"\"")) +
                    QLatin1Char('"');
        }
        parts.append(item.first + QLatin1Char('=') + value);
    }
    return parts.join(QLatin1Char(';'));
}

bool IsSecretName(QStringView AName) {
    // Lower case without the blanks, without making a string of it.
    QVarLengthArray<QChar, 64> folded;
    // Only spaces are removed inside the name, and the ends are trimmed, so "Proxy Password" folds
    // to proxypassword.
    for (const QChar c : AName.trimmed()) {
        if (c != u' ') {
            folded.append(c.toLower());
        }
    }
    const QStringView n(folded.constData(), folded.size());
    // endsWith catches compound names: proxypassword matches, while passwordhint does not.
    return n == u"password" || n == u"pwd" || n.endsWith(u"password") || n == u"accesstoken";
}

QString MaskConnectionString(const QString& AConnectionString) {
    QString masked;
    masked.reserve(AConnectionString.size());
    bool first = true;
    for (const QStringView item : SplitPairs(AConnectionString)) {
        if (!first) {
            masked += u';';
        }
        first = false;
        const qsizetype eq = item.indexOf(u'=');
        // An empty secret is left as it is, so the masked text still shows that no password was
        // given. The name and "=" are copied as written.
        if (eq >= 0 && IsSecretName(item.first(eq)) && !item.sliced(eq + 1).trimmed().isEmpty()) {
            masked += item.first(eq + 1);
            masked += u"********";
        } else {
            // Non-secret items and items without "=" are copied unchanged, blanks included, so
            // only the masked values differ from the input.
            masked += item;
        }
    }
    return masked;
}
