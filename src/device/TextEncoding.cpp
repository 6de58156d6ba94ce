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

// Converts the whole input. Where iconv can take no further, ASubstitute stands in and ASkip
// tells how many input bytes to pass over; input cut off at the end gets one substitute.
template <typename TText, typename TUnit, typename TSkip>
TText ConvertWithIconv(TIconv& AIconv, const char* AData, size_t ABytes, TUnit ASubstitute,
                       TSkip ASkip) {
    TText result;
    result.resize(static_cast<qsizetype>(ABytes) + 16);
    char* inPtr = const_cast<char*>(AData);
    size_t inLeft = ABytes;
    qsizetype written = 0;
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(result.data() + written);
        size_t outLeft = static_cast<size_t>(result.size() - written) * sizeof(TUnit);
        const size_t r = iconv(AIconv.Handle(), &inPtr, &inLeft, &outPtr, &outLeft);
        written = result.size() - static_cast<qsizetype>(outLeft / sizeof(TUnit));
        if (r != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            result.resize(result.size() * 2);
            continue;
        }
        if (written >= result.size()) {
            result.resize(result.size() * 2);
        }
        result[written++] = ASubstitute;
        if (errno == EINVAL) {
            break;
        }
        const size_t skip = ASkip(inPtr, inLeft);
        inPtr += skip;
        inLeft -= skip;
        AIconv.Reset();
    }
    result.resize(written);
    return result;
}

// An undefined byte, or a lead byte cut off at the end, becomes U+FFFD.
QString DecodeWithIconv(const QString& ACodePage, const char* AData, qsizetype ASize) {
    TIconv cd(HostUtf16(), ACodePage.toLatin1());
    if (!cd.Valid()) {
        return QString();
    }
    return ConvertWithIconv<QString>(cd, AData, static_cast<size_t>(ASize), QChar(0xFFFD),
                                     [](const char*, size_t) { return size_t(1); });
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

void DecodeWithTable(const TDecodeTable& ATable, const char* AData, qsizetype ASize, QChar* AOut) {
    const auto* in = reinterpret_cast<const unsigned char*>(AData);
    char16_t* out = reinterpret_cast<char16_t*>(AOut);
    for (qsizetype i = 0; i < ASize; ++i) {
        out[i] = ATable[in[i]];
    }
}

constexpr quint64 Ones8 = 0x0101010101010101ull;
constexpr quint64 Highs8 = 0x8080808080808080ull;
constexpr quint64 Ones16 = 0x0001000100010001ull;
constexpr quint64 Highs16 = 0x8000800080008000ull;

// Whether the bytes are all ASCII; eight at a time.
bool IsAscii(const char* AData, qsizetype ASize) {
    quint64 any = 0;
    qsizetype i = 0;
    for (; i + 8 <= ASize; i += 8) {
        quint64 x;
        std::memcpy(&x, AData + i, sizeof(x));
        any |= x;
    }
    for (; i < ASize; ++i) {
        any |= static_cast<unsigned char>(AData[i]);
    }
    return (any & Highs8) == 0;
}

// The high bit of each 16-bit lane of AValue that is zero. Exact as a test for any such lane;
// as a count it may add lanes above a zero one, never miss one.
quint64 ZeroLanes16(quint64 AValue) {
    return (AValue - Ones16) & ~AValue & Highs16;
}

// Four characters at a time: a lane holding CR or LF.
quint64 BreakLanes(quint64 AValue) {
    return ZeroLanes16(AValue ^ (Ones16 * u'\n')) | ZeroLanes16(AValue ^ (Ones16 * u'\r'));
}

// At least the number of CR and LF characters.
qsizetype CountBreaksAtMost(const char16_t* AData, qsizetype ASize) {
    qsizetype count = 0;
    qsizetype i = 0;
    for (; i + 4 <= ASize; i += 4) {
        quint64 x;
        std::memcpy(&x, AData + i, sizeof(x));
        // One bit per marked lane; the multiplication adds them up in the top lane.
        count += static_cast<qsizetype>((((BreakLanes(x) >> 15) * Ones16) >> 48) & 0xFFFF);
    }
    for (; i < ASize; ++i) {
        count += AData[i] == u'\r' || AData[i] == u'\n';
    }
    return count;
}

// The first CR or LF from AFrom on, or AEnd.
char16_t* NextBreak(char16_t* AFrom, char16_t* AEnd) {
    while (AEnd - AFrom >= 4) {
        quint64 x;
        std::memcpy(&x, AFrom, sizeof(x));
        if (BreakLanes(x)) {
            break;
        }
        AFrom += 4;
    }
    while (AFrom < AEnd && *AFrom != u'\r' && *AFrom != u'\n') {
        ++AFrom;
    }
    return AFrom;
}

// A line that shares AText's buffer instead of copying it.
QString Slice(const QString& AText, char16_t* AStart, qsizetype ALength) {
    QString::DataPointer slice = AText.data_ptr(); // counts one more reference to the buffer
    slice.ptr = AStart;
    slice.size = ALength;
    return QString(std::move(slice));
}

// Splits at CR LF, a lone CR or a lone LF. The lines are slices of the text's one buffer, each
// ended by a NUL written over its line break, so that a file of many short lines costs one
// allocation rather than one per line. As with any shared string, changing a line copies it
// first; the buffer lives until the last line is gone.
QStringList SliceLines(QString AText) {
    QStringList lines;
    if (AText.isEmpty()) {
        return lines;
    }
    char16_t* data = reinterpret_cast<char16_t*>(AText.data()); // unshared from here on
    char16_t* end = data + AText.size();
    lines.resize(CountBreaksAtMost(data, AText.size()) + 1);
    QString* out = lines.data();
    qsizetype count = 0;
    char16_t* start = data;
    for (;;) {
        char16_t* at = NextBreak(start, end);
        if (at == end) {
            if (start < end) {
                out[count++] = Slice(AText, start, end - start);
            }
            break;
        }
        const bool crLf = *at == u'\r' && at + 1 < end && at[1] == u'\n';
        *at = u'\0';
        out[count++] = Slice(AText, start, at - start);
        start = at + (crLf ? 2 : 1);
    }
    lines.resize(count);
    return lines;
}

bool AsciiIsIdentity(const TDecodeTable& ATable) {
    for (int b = 0; b < 0x80; ++b) {
        if (ATable[b] != b) {
            return false;
        }
    }
    return true;
}

// The number of bytes of ANSI text before the first NUL, or -1 when a byte-order mark says the
// file is not ANSI. A NUL byte is a NUL character in every ANSI code page, so the text can end
// before it is decoded.
qsizetype AnsiTextSize(const QByteArray& ABytes) {
    if (ABytes.startsWith("\xEF\xBB\xBF") || ABytes.startsWith("\xFF\xFE") ||
        ABytes.startsWith("\xFE\xFF")) {
        return -1;
    }
    const void* nul = std::memchr(ABytes.constData(), 0, static_cast<size_t>(ABytes.size()));
    return nul ? static_cast<const char*>(nul) - ABytes.constData() : ABytes.size();
}

} // namespace

QString AnsiCodePage() {
    const QString name = NormalizedCodePage(qEnvironmentVariable("VARROWBY_ANSI_CODEPAGE"));
    TIconv probe(HostUtf16(), name.toLatin1());
    return probe.Valid() ? name : QStringLiteral("CP1252");
}

QByteArray EncodeAnsi(QStringView AText) {
    if (AText.isEmpty()) {
        return QByteArray();
    }
    TTransliterationLocale locale;
    TIconv cd(AnsiCodePage().toLatin1() + "//TRANSLIT", HostUtf16());
    if (!cd.Valid()) {
        return QByteArray();
    }
    // A character with no equivalent, or a lone surrogate, becomes "?".
    return ConvertWithIconv<QByteArray>(cd, reinterpret_cast<const char*>(AText.data()),
                                        static_cast<size_t>(AText.size()) * sizeof(char16_t), '?',
                                        [](const char* AAt, size_t ALeft) {
                                            const QChar* at = reinterpret_cast<const QChar*>(AAt);
                                            const bool pair = ALeft >= 4 &&
                                                              at[0].isHighSurrogate() &&
                                                              at[1].isLowSurrogate();
                                            return size_t(pair ? 4 : 2);
                                        });
}

QString DecodeAnsi(const char* AData, qsizetype ASize) {
    const QString codePage = AnsiCodePage();
    const TDecodeTable* table = DecodeTableFor(codePage);
    if (!table) {
        return DecodeWithIconv(codePage, AData, ASize);
    }
    // Plain ASCII, the usual content, takes Qt's vectorised widening.
    if (AsciiIsIdentity(*table) && IsAscii(AData, ASize)) {
        return QString::fromLatin1(AData, ASize);
    }
    QString result(ASize, Qt::Uninitialized);
    DecodeWithTable(*table, AData, ASize, result.data());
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
        return DecodeAnsi(ABytes.constData(), AnsiTextSize(ABytes));
    }
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0) {
        text.truncate(nul);
    }
    return text;
}

QStringList SplitLines(QStringView AText) {
    return SliceLines(AText.toString());
}

QStringList LinesFromFileBytes(const QByteArray& ABytes) {
    return SliceLines(DecodeFileText(ABytes));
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
