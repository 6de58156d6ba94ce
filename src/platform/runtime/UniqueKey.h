#pragma once

#include <QString>

// 22-character keys made from a new GUID, written in a 64-symbol alphabet so that the GUID's
// 128 bits fit. Keys are compared for equality only; they carry no order. Functions of their
// arguments (and of the system's GUID generator): any thread may call them.

// The 64 key symbols; a symbol's value is its position.
inline constexpr char KeyAlphabet[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz{|";

// A new key from a random GUID.
QString CreateUniqueKey();

// The hexadecimal digits of the text rewritten as key symbols, two symbols for each group of
// three digits counted from the right (the leading group may be shorter).
QString HexToUniqueKey(const QString& AText);

// The hexadecimal digits of the text, in order, upper-cased.
QString HexDigitsOf(const QString& AText);

// ACount symbols of the key alphabet for AValue; raises ERangeError when AValue needs more.
QString IntToKeySymbols(qint32 ACount, qint64 AValue);
