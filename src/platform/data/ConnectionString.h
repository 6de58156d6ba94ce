#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Threads: plain values; any thread may use its own.

// A connection string of name=value pairs separated by ";". Names compare without regard to
// case and are trimmed; a value may be enclosed in double or single quotes (doubled quotes
// inside), which lets it hold ";". Of a name given twice the last value counts, as in OLE DB.
class TConnectionParams {
public:
    TConnectionParams() = default;
    static TConnectionParams Parse(const QString& AConnectionString);

    bool Contains(const QString& AName) const;
    QString Value(const QString& AName, const QString& ADefault = QString()) const;
    void SetValue(const QString& AName, const QString& AValue);
    void Remove(const QString& AName);
    const QList<QPair<QString, QString>>& Items() const { return FItems; }

    // The value of Provider, trimmed.
    QString Provider() const { return Value(QStringLiteral("Provider")).trimmed(); }

    // The pairs written back as a connection string, values quoted where they need it.
    QString ToString() const;

private:
    QList<QPair<QString, QString>> FItems;
};

// True for names that hold a secret ("Password", "Pwd", ...).
bool IsSecretName(QStringView AName);

// The connection string with every secret value replaced by asterisks, for messages, logs and
// the support tools. Works on strings that do not parse, too.
QString MaskConnectionString(const QString& AConnectionString);
