/*
 * Reads an INI file entirely into memory for lookups. FromBytes picks a decoding from the
 * byte-order mark, else UTF-8 with a windows-1252 fallback. Parse fills an ordered list of
 * sections plus a case-folded name index into it. Lookups fold the section name and lower-case the
 * key, so all reads ignore case. A missing file gives an empty ini rather than an error.
 */
#include "platform/runtime/IniFile.h"

#include "platform/runtime/Exception.h"
#include "platform/runtime/Text.h"

#include <QFile>
#include <QStringDecoder>

TMemIniFile::TMemIniFile(const QString& AFileName) : FFileName(AFileName) {
    QFile file(AFileName);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw EFOpenError(QStringLiteral("Cannot open file %1. %2")
                              .arg(QuotedStr(AFileName), file.errorString()));
    }
    // Parsed into a temporary whose sections and index are moved in; the file name set above is
    // kept.
    TMemIniFile parsed = FromBytes(file.readAll());
    FSections = std::move(parsed.FSections);
    FIndex = std::move(parsed.FIndex);
}

TMemIniFile TMemIniFile::FromBytes(const QByteArray& ABytes) {
    QString text;
    if (ABytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(ABytes.mid(3));
    } else if (ABytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
        text = decoder(ABytes.mid(2));
    } else if (ABytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless);
        text = decoder(ABytes.mid(2));
    } else {
        // Without a mark, strict UTF-8 is tried first; any invalid sequence redecodes the whole
        // text as windows-1252, or as Latin-1 when that codec is missing.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8(ABytes);
        if (utf8.hasError()) {
            QStringDecoder ansi("windows-1252");
            text = ansi.isValid() ? QString(ansi(ABytes)) : QString::fromLatin1(ABytes);
        }
    }
    TMemIniFile ini;
    ini.Parse(text);
    return ini;
}

void TMemIniFile::Parse(const QString& AText) {
    TSection* current = nullptr;
    qsizetype start = 0;
    const qsizetype size = AText.size();
    // The test is <= so that text ending in a line break still closes its last line; an empty text
    // runs once, on an empty line.
    while (start <= size) {
        qsizetype end = start;
        while (end < size && AText[end] != QLatin1Char('\r') && AText[end] != QLatin1Char('\n')) {
            ++end;
        }
        const QString line = TrimText(AText.mid(start, end - start));
        // A CR LF pair counts as one break, while a lone CR or LF each ends a line, so "a\r\n\nb"
        // gives lines a, empty, b.
        if (end < size && AText[end] == QLatin1Char('\r') && end + 1 < size &&
            AText[end + 1] == QLatin1Char('\n')) {
            ++end;
        }
        start = end + 1;

        // Only lines that begin with ';' after trimming are comments; a ';' later in a line stays
        // in the value.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = TrimText(line.mid(1, line.size() - 2));
            // A section named twice continues the first one.
            const QString folded = name.toCaseFolded();
            const auto found = FIndex.constFind(folded);
            if (found == FIndex.constEnd()) {
                // The index stores a position in FSections rather than an address, so it stays
                // valid as later sections are added.
                FIndex.insert(folded, FSections.size());
                FSections.push_back(TSection{name, {}});
                current = &FSections.back();
            } else {
                current = &FSections[*found];
            }
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Key lines before any section header, and lines without '=', are ignored.
        if (!current || eq < 0) {
            continue;
        }
        const QString key = TrimText(line.left(eq)).toLower();
        // The first value for a key wins, and a later duplicate is skipped even under a repeated
        // header; keys are lower-cased, so "Port" and "PORT" are one key.
        if (key.isEmpty() || current->Values.contains(key)) {
            continue;
        }
        // Splits at the first '=', so "url=a=b" stores "a=b".
        current->Values.insert(key, TrimText(line.mid(eq + 1)));
    }
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const QString& ASection) const {
    const auto found = FIndex.constFind(ASection.toCaseFolded());
    return found == FIndex.constEnd() ? nullptr : &FSections[*found];
}

bool TMemIniFile::SectionExists(const QString& ASection) const {
    return FindSection(ASection) != nullptr;
}

bool TMemIniFile::ValueExists(const QString& ASection, const QString& AKey) const {
    const TSection* s = FindSection(ASection);
    return s && s->Values.contains(AKey.toLower());
}

QStringList TMemIniFile::Sections() const {
    QStringList names;
    for (const TSection& s : FSections) {
        names.append(s.Name);
    }
    return names;
}

QString TMemIniFile::ReadString(const QString& ASection, const QString& AKey,
                                const QString& ADefault) const {
    const TSection* s = FindSection(ASection);
    if (!s) {
        return ADefault;
    }
    const auto it = s->Values.constFind(AKey.toLower());
    return it == s->Values.constEnd() ? ADefault : it.value();
}

qint32 TMemIniFile::ReadInteger(const QString& ASection, const QString& AKey,
                                qint32 ADefault) const {
    qint32 value = ADefault;
    // Any text TryStrToInt rejects gives ADefault, whatever it may have written into value.
    if (!TryStrToInt(ReadString(ASection, AKey, QString()), value)) {
        return ADefault;
    }
    return value;
}

bool TMemIniFile::ReadBool(const QString& ASection, const QString& AKey, bool ADefault) const {
    // Any non-zero integer reads as true and zero as false; text that is not an integer gives
    // ADefault.
    return ReadInteger(ASection, AKey, ADefault ? 1 : 0) != 0;
}
