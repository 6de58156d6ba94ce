#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The text form of the files exchanged with the handheld, as the desktop's list of lines loads
// and saves it. Any thread may call these: the code page is resolved once under a lock.

// The desktop's ANSI code page as an iconv name: VARROWBY_ANSI_CODEPAGE ("1250", "CP1250" or
// "WINDOWS-1250"; 65001 is UTF-8), else Windows-1252. A setting that names no code page, or one
// that does not write ASCII as ASCII, raises Exception naming the setting, here and in every
// conversion below. The setting is read once, on first use.
QString AnsiCodePage();

// Reads the setting again at the next use.
void ReloadAnsiCodePage();

// To the ANSI code page; a character it lacks becomes a best-fit or substitute ("?") character.
QByteArray EncodeAnsi(QStringView AText);

// To the ANSI code page exactly: nullopt when a character has no equivalent that reads back as
// itself.
std::optional<QByteArray> EncodeAnsiExactly(QStringView AText);

// From the ANSI code page; a byte it does not define becomes U+FFFD.
QString DecodeAnsi(const char* AData, qsizetype ASize);

// The text of a whole file: a UTF-8, UTF-16 LE or UTF-16 BE byte-order mark picks that decoding
// and is dropped; without one the bytes are ANSI. The text ends at the first NUL. A UTF-16 text
// with an odd number of bytes loses its last byte.
QString DecodeFileText(const QByteArray& ABytes);
// The same, but a NUL is kept as a character and the text goes on after it.
QString DecodeWholeFileText(const QByteArray& ABytes);

// Lines end at CR LF, a lone CR or a lone LF; a break at the very end adds no empty line.
QStringList SplitLines(QStringView AText);

// DecodeFileText and SplitLines in one.
QStringList LinesFromFileBytes(const QByteArray& ABytes);

// Every line followed by CR LF, in the ANSI code page, without a byte-order mark.
QByteArray LinesToFileBytes(const QStringList& ALines);
