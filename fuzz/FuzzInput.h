#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Helpers shared by the fuzz targets.

// The input as UTF-8 text; invalid sequences become U+FFFD as they would from a file.
inline QString FuzzText(const uint8_t* AData, size_t ASize) {
    return QString::fromUtf8(reinterpret_cast<const char*>(AData), qsizetype(ASize));
}

inline QByteArray FuzzBytes(const uint8_t* AData, size_t ASize) {
    return QByteArray(reinterpret_cast<const char*>(AData), qsizetype(ASize));
}

// Splits the input at the first NUL byte into two texts (the second empty when there is none).
inline void FuzzTwoTexts(const uint8_t* AData, size_t ASize, QString& AFirst, QString& ASecond) {
    size_t split = 0;
    while (split < ASize && AData[split] != 0) {
        ++split;
    }
    AFirst = FuzzText(AData, split);
    ASecond = split < ASize ? FuzzText(AData + split + 1, ASize - split - 1) : QString();
}

// A broken property is a finding like a crash: print what broke and abort, so that libFuzzer
// keeps the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
