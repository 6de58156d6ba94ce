#include "platform/data/ConnectionString.h"

#include <QHash>

namespace {

// Splits at ";" outside quoted values. A quote opens a quoted value only where it is the first
// thing after the item's first "=" but blanks.
QStringList SplitPairs(const QString& AText) {
    QStringList items;
    qsizetype start = 0;
    QChar quote;
    bool inValue = false;
    bool valueBlank = false; // nothing but blanks since the item's first "="
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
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
        if (c == QLatin1Char(';')) {
            items.append(AText.mid(start, i - start));
            start = i + 1;
            inValue = false;
            continue;
        }
        if (c == QLatin1Char('=')) {
            if (!inValue) {
                inValue = true;
                valueBlank = true;
                continue;
            }
        } else if (inValue && valueBlank && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
            quote = c;
        }
        valueBlank = valueBlank && c.isSpace();
    }
    items.append(AText.mid(start));
    return items;
}

QString Unquote(const QString& AValue) {
    const QString v = AValue.trimmed();
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
        v.back() == v.front()) {
        QString inner = v.mid(1, v.size() - 2);
        inner.replace(QString(2, v.front()), QString(v.front()));
        return inner;
    }
    return v;
}

} // namespace

TConnectionParams TConnectionParams::Parse(const QString& AConnectionString) {
    TConnectionParams params;
    // Names by their case-folded form, which is equal exactly where a case-insensitive
    // comparison is: a later pair of a name sets the first one's value, as SetValue does.
    QHash<QString, qsizetype> index;
    for (const QString& item : SplitPairs(AConnectionString)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0) {
            continue;
        }
        const QString name = item.left(eq).trimmed();
        if (name.isEmpty()) {
            continue;
        }
        const QString key = name.toCaseFolded();
        const auto at = index.constFind(key);
        if (at == index.cend()) {
            index.insert(key, params.FItems.size());
            params.FItems.append({name, Unquote(item.mid(eq + 1))});
        } else {
            params.FItems[*at].second = Unquote(item.mid(eq + 1));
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
        if (value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('"')) ||
            value.contains(QLatin1Char('\'')) || value != value.trimmed()) {
            value = QLatin1Char('"') + value.replace(QLatin1Char('"'), QLatin1String("\"\"")) +
                    QLatin1Char('"');
        }
        parts.append(item.first + QLatin1Char('=') + value);
    }
    return parts.join(QLatin1Char(';'));
}

bool IsSecretName(const QString& AName) {
    const QString n = AName.trimmed().toLower().remove(QLatin1Char(' '));
    return n == QLatin1String("password") || n == QLatin1String("pwd") ||
           n.endsWith(QLatin1String("password")) || n == QLatin1String("accesstoken");
}

QString MaskConnectionString(const QString& AConnectionString) {
    QStringList masked;
    for (const QString& item : SplitPairs(AConnectionString)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq >= 0 && IsSecretName(item.left(eq)) && !item.mid(eq + 1).trimmed().isEmpty()) {
            masked.append(item.left(eq + 1) + QStringLiteral("********"));
        } else {
            masked.append(item);
        }
    }
    return masked.join(QLatin1Char(';'));
}
