#pragma once

#include <QString>
#include <QStringList>

// Threads: plain functions of their arguments; any thread may call them.

// The text as an SQL or message literal: enclosed in single quotes, inner quotes doubled.
QString QuotedStr(const QString& AText);

// An identifier enclosed in square brackets, with "]" doubled so that no name can end it.
QString BracketQuoted(const QString& AName);

// Splits at every Separator; a trailing separator adds no empty item, and a text without
// the separator (the empty text included) is one item.
QStringList SplitKeepingEmpty(const QString& AText, QChar ASeparator);

// Reads a whole-number text the way the configuration switches are read: optional sign,
// decimal digits, or "0x"/"$" followed by hexadecimal digits; 32-bit range. Returns false
// and leaves AValue alone when the text is not such a number.
bool TryStrToInt(const QString& AText, qint32& AValue);

// Leading and trailing blanks and control characters removed, as Trim does on the desktop.
QString TrimText(const QString& AText);

// At most AWidth UTF-16 units of AText, never half a character: a cut that would split a pair of
// surrogates stops before it.
QString LeftWhole(const QString& AText, qsizetype AWidth);

class QDateTime;

// A date and time in the desktop's short date format followed by its long time format; the
// time is left out at exactly midnight.
QString DateTimeToStr(const QDateTime& AValue);

// Splits a comma-separated list the desktop way: commas and blanks separate items, double
// quotes enclose an item (doubled quotes inside).
QStringList SplitCommaText(const QString& AText);
