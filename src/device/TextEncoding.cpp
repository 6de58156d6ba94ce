#include "device/TextEncoding.h"

#include <QSysInfo>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <locale.h>
#include <map>
#include <mutex>
#include <optional>

namespace {

const char* HostUtf16() {
    return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
}

class TIconv {
public:
    TIconv(const QByteArray& ATo, const QByteArray& AFrom)
        : FHandle(iconv_open(ATo.constData(), AFrom.constData())) {}
    ~TIconv() {
        if (Valid()) {
            iconv_close(FHandle);
        }
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;

    bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle() const { return FHandle; }
    void Reset() { iconv(FHandle, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t FHandle;
};

QString NormalizedCodePage(const QString& AName) {
    const QString name = AName.trimmed().toUpper();
    if (name.isEmpty()) {
        return QStringLiteral("CP1252");
    }
    bool numeric = false;
    name.toUInt(&numeric);
    return numeric ? QStringLiteral("CP") + name : name;
}

// Single-byte code pages decode through a table that iconv fills once; a code page with lead
// bytes has none and goes through iconv every time.
using TDecodeTable = std::array<char16_t, 256>;

std::optional<TDecodeTable> BuildDecodeTable(const QString& ACodePage) {
    TIconv cd(HostUtf16(), ACodePage.toLatin1());
    if (!cd.Valid()) {
        return std::nullopt;
    }
    TDecodeTable table{};
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char16_t out[4];
        char* inPtr = &in;
        char* outPtr = reinterpret_cast<char*>(out);
        size_t inLeft = 1;
        size_t outLeft = sizeof(out);
        cd.Reset();
        if (iconv(cd.Handle(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
            if (errno == EINVAL) {
                return std::nullopt; // a lead byte: not a single-byte code page
            }
            table[b] = u'\uFFFD';
            continue;
        }
        const size_t units = (sizeof(out) - outLeft) / sizeof(char16_t);
        table[b] = units == 1 ? out[0] : u'\uFFFD';
    }
    return table;
}

const TDecodeTable* DecodeTableFor(const QString& ACodePage) {
    static std::mutex lock;
    static std::map<QString, std::optional<TDecodeTable>> tables;
    std::lock_guard guard(lock);
    auto it = tables.find(ACodePage);
    if (it == tables.end()) {
        it = tables.emplace(ACodePage, BuildDecodeTable(ACodePage)).first;
    }
    return it->second ? &*it->second : nullptr;
}

QString DecodeWithIconv(const QString& ACodePage, const char* AData, qsizetype ASize) {
    TIconv cd(HostUtf16(), ACodePage.toLatin1());
    QString result;
    if (!cd.Valid()) {
        return result;
    }
    result.resize(ASize + 16);
    char* inPtr = const_cast<char*>(AData);
    size_t inLeft = static_cast<size_t>(ASize);
    qsizetype written = 0;
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(result.data() + written);
        size_t outLeft = static_cast<size_t>(result.size() - written) * sizeof(char16_t);
        const size_t r = iconv(cd.Handle(), &inPtr, &inLeft, &outPtr, &outLeft);
        written = result.size() - static_cast<qsizetype>(outLeft / sizeof(char16_t));
        if (r != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            result.resize(result.size() * 2);
            continue;
        }
        // An undefined byte, or a lead byte cut off at the end.
        if (written >= result.size()) {
            result.resize(result.size() * 2);
        }
        result[written++] = QChar(0xFFFD);
        if (errno == EINVAL) {
            break;
        }
        ++inPtr;
        --inLeft;
        cd.Reset();
    }
    result.resize(written);
    return result;
}

// Transliteration follows LC_CTYPE; a UTF-8 locale knows the best-fit forms ("a" for an "a"
// with a macron), the plain C locale does not.
class TTransliterationLocale {
public:
    TTransliterationLocale() : FLocale(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
        if (FLocale) {
            FPrevious = uselocale(FLocale);
        }
    }
    ~TTransliterationLocale() {
        if (FLocale) {
            uselocale(FPrevious);
            freelocale(FLocale);
        }
    }
    TTransliterationLocale(const TTransliterationLocale&) = delete;
    TTransliterationLocale& operator=(const TTransliterationLocale&) = delete;

private:
    locale_t FLocale;
    locale_t FPrevious = nullptr;
};

} // namespace

QString AnsiCodePage() {
    const QString name = NormalizedCodePage(qEnvironmentVariable("VARROWBY_ANSI_CODEPAGE"));
    TIconv probe(HostUtf16(), name.toLatin1());
    return probe.Valid() ? name : QStringLiteral("CP1252");
}

QByteArray EncodeAnsi(QStringView AText) {
    QByteArray result;
    if (AText.isEmpty()) {
        return result;
    }
    TTransliterationLocale locale;
    TIconv cd(AnsiCodePage().toLatin1() + "//TRANSLIT", HostUtf16());
    if (!cd.Valid()) {
        return result;
    }
    result.resize(AText.size() * 2 + 16);
    char* inPtr = reinterpret_cast<char*>(const_cast<QChar*>(AText.data()));
    size_t inLeft = static_cast<size_t>(AText.size()) * sizeof(char16_t);
    qsizetype written = 0;
    while (inLeft > 0) {
        char* outPtr = result.data() + written;
        size_t outLeft = static_cast<size_t>(result.size() - written);
        const size_t r = iconv(cd.Handle(), &inPtr, &inLeft, &outPtr, &outLeft);
        written = result.size() - static_cast<qsizetype>(outLeft);
        if (r != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            result.resize(result.size() * 2);
            continue;
        }
        // Nothing fits, or a lone surrogate: the substitute character stands in.
        if (written >= result.size()) {
            result.resize(result.size() * 2);
        }
        result[written++] = '?';
        if (errno == EINVAL) {
            break;
        }
        const QChar* at = reinterpret_cast<const QChar*>(inPtr);
        const bool pair = inLeft >= 4 && at[0].isHighSurrogate() && at[1].isLowSurrogate();
        const size_t skip = pair ? 4 : 2;
        inPtr += skip;
        inLeft -= skip;
        cd.Reset();
    }
    result.resize(written);
    return result;
}

QString DecodeAnsi(const char* AData, qsizetype ASize) {
    const QString codePage = AnsiCodePage();
    const TDecodeTable* table = DecodeTableFor(codePage);
    if (!table) {
        return DecodeWithIconv(codePage, AData, ASize);
    }
    QString result(ASize, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    const auto* in = reinterpret_cast<const unsigned char*>(AData);
    for (qsizetype i = 0; i < ASize; ++i) {
        out[i] = (*table)[in[i]];
    }
    return result;
}

QString DecodeFileText(const QByteArray& ABytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(ABytes.constData());
    const qsizetype n = ABytes.size();
    QString text;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        text = QString::fromUtf8(ABytes.constData() + 3, n - 3);
    } else if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        const bool little = b[0] == 0xFF;
        const qsizetype units = (n - 2) / 2;
        text.resize(units);
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        for (qsizetype i = 0; i < units; ++i) {
            const unsigned char lo = b[2 + 2 * i + (little ? 0 : 1)];
            const unsigned char hi = b[2 + 2 * i + (little ? 1 : 0)];
            out[i] = static_cast<char16_t>(lo | (hi << 8));
        }
    } else {
        // A NUL byte is a NUL character in every ANSI code page, so the text can end before
        // it is decoded.
        const void* nul = std::memchr(ABytes.constData(), 0, static_cast<size_t>(n));
        const qsizetype size = nul ? static_cast<const char*>(nul) - ABytes.constData() : n;
        return DecodeAnsi(ABytes.constData(), size);
    }
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0) {
        text.truncate(nul);
    }
    return text;
}

QStringList SplitLines(QStringView AText) {
    QStringList lines;
    const QChar* data = AText.data();
    const qsizetype n = AText.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i].unicode();
        if (c != u'\r' && c != u'\n') {
            continue;
        }
        lines.append(QString(data + start, i - start));
        if (c == u'\r' && i + 1 < n && data[i + 1] == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    if (start < n) {
        lines.append(QString(data + start, n - start));
    }
    return lines;
}

QStringList LinesFromFileBytes(const QByteArray& ABytes) {
    return SplitLines(DecodeFileText(ABytes));
}

QByteArray LinesToFileBytes(const QStringList& ALines) {
    QString text;
    qsizetype size = 0;
    for (const QString& line : ALines) {
        size += line.size() + 2;
    }
    text.reserve(size);
    for (const QString& line : ALines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    return EncodeAnsi(text);
}
