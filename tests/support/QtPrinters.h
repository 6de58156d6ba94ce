/*
 * Gives each of four Qt types a PrintTo overload that writes a short quoted or typed form. The
 * overloads are inline, so every source can include the header without duplicate definitions.
 */
#pragma once

// Lets GoogleTest print Qt values readably in failure messages. Force-included into every
// test source by varrowby_add_test().

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <ostream>

inline void PrintTo(const QString& AValue, std::ostream* AOut) {
    *AOut << '"' << AValue.toStdString() << '"';
}

// Prints a bracketed list of quoted items, such as ["a", "b"].
inline void PrintTo(const QStringList& AValue, std::ostream* AOut) {
    *AOut << '[';
    for (qsizetype i = 0; i < AValue.size(); ++i) {
        *AOut << (i ? ", " : "") << '"' << AValue[i].toStdString() << '"';
    }
    *AOut << ']';
}

// Prints the size, then the bytes as spaced hex: bytes 0x01 0xFF give bytes(2) "01 ff".
inline void PrintTo(const QByteArray& AValue, std::ostream* AOut) {
    *AOut << "bytes(" << AValue.size() << ") \"" << AValue.toHex(' ').toStdString() << '"';
}

// A null value shows only its type, such as null(QString), which sets it apart from an empty
// string. Other values show the type name and toString(), such as int(5).
inline void PrintTo(const QVariant& AValue, std::ostream* AOut) {
    if (AValue.isNull()) {
        *AOut << "null(" << AValue.typeName() << ')';
    } else {
        *AOut << AValue.typeName() << '(' << AValue.toString().toStdString() << ')';
    }
}
