#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

// Threads: a file object is used by one thread at a time.

// A sectioned settings file read whole at once. Lines "[Name]" open a section, "key=value"
// gives a value, blank lines and lines beginning with ";" are ignored. Section and key
// names compare without regard to case; blanks around key and value are dropped; the value
// is everything after the first "=" so connection strings stay intact. Unlike QSettings it
// gives ";", "\", quotes and commas no meaning. Of duplicate keys the first counts.
class TMemIniFile {
public:
    TMemIniFile() = default;

    // Reads the file; a missing file gives an empty one. Raises EFOpenError when the file
    // exists but cannot be read.
    explicit TMemIniFile(const QString& AFileName);

    // Parses the bytes of a settings file: a UTF-8 or UTF-16 byte-order mark selects that
    // encoding; otherwise valid UTF-8 is read as such and anything else as Windows-1252.
    static TMemIniFile FromBytes(const QByteArray& ABytes);

    const QString& FileName() const { return FFileName; }

    bool SectionExists(const QString& ASection) const;
    bool ValueExists(const QString& ASection, const QString& AKey) const;
    QStringList Sections() const;

    QString ReadString(const QString& ASection, const QString& AKey, const QString& ADefault) const;
    // A whole number; "0x" or "$" introduce hexadecimal. Anything else gives the default.
    qint32 ReadInteger(const QString& ASection, const QString& AKey, qint32 ADefault) const;
    // An integer switch: 0 is false, any other integer true, anything else the default.
    bool ReadBool(const QString& ASection, const QString& AKey, bool ADefault) const;

private:
    struct TSection {
        QString Name;
        QHash<QString, QString> Values; // key folded to lower case
    };
    const TSection* FindSection(const QString& ASection) const;
    void Parse(const QString& AText);

    QString FFileName;
    std::vector<TSection> FSections;
    QHash<QString, std::size_t> FIndex; // section name case-folded -> its place in FSections
};
