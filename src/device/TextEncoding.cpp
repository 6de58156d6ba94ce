#include "device/TextEncoding.h"

#include "platform/runtime/Exception.h"

#include <QSysInfo>

#include <array>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <locale.h>
#include <memory>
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

// The iconv name of a setting: a Windows code page number ("1250", and 65001 for UTF-8) or a name
// iconv knows ("CP1250", "WINDOWS-1250").
QString NormalizedCodePage(const QString& AName) {
    const QString name = AName.trimmed().toUpper();
    if (name.isEmpty()) {
        return QStringLiteral("CP1252");
    }
    bool numeric = false;
    const uint number = name.toUInt(&numeric);
    const bool utf8 = (numeric && number == 65001) || name == QLatin1String("CP65001") ||
                      name == QLatin1String("WINDOWS-65001");
    if (utf8) {
        return QStringLiteral("UTF-8");
    }
    return numeric ? QStringLiteral("CP") + name : name;
}

// Every ANSI code page writes the ASCII characters as ASCII: the line breaks, the NUL that ends
// a text and the "LOCNO" of a location line are then the same bytes whatever the page.
bool IsAnsiCompatible(const QString& ACodePage) {
    TIconv cd(ACodePage.toLatin1(), "UTF-8");
    if (!cd.Valid()) {
        return false;
    }
    QByteArray ascii;
    for (int c = 1; c < 0x80; ++c) {
        ascii += char(c);
    }
    QByteArray out(ascii.size() * 4 + 16, Qt::Uninitialized);
    char* inPtr = ascii.data();
    char* outPtr = out.data();
    size_t inLeft = size_t(ascii.size());
    size_t outLeft = size_t(out.size());
    if (iconv(cd.Handle(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        return false;
    }
    out.truncate(out.size() - qsizetype(outLeft));
    return out == ascii;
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

// The desktop's code page, resolved from the setting once: its iconv name and, for a
// single-byte code page, its decode table; or why the setting names none.
struct TCodePage {
    QString Name;
    std::optional<TDecodeTable> Table;
    QString Error;
};

std::mutex GCodePageLock;
std::shared_ptr<const TCodePage> GCodePage;

std::shared_ptr<const TCodePage> ResolveCodePage() {
    auto codePage = std::make_shared<TCodePage>();
    const QString setting = qEnvironmentVariable("VARROWBY_ANSI_CODEPAGE");
    codePage->Name = NormalizedCodePage(setting);
    if (!IsAnsiCompatible(codePage->Name)) {
        // A typo would otherwise turn every character beyond ASCII into something else.
        codePage->Error =
            QStringLiteral("VARROWBY_ANSI_CODEPAGE is \"%1\", which is not a code page this "
                           "system knows: give a Windows code page number such as 1252, or 65001 "
                           "for UTF-8")
                .arg(setting);
        return codePage;
    }
    codePage->Table = BuildDecodeTable(codePage->Name);
    return codePage;
}

std::shared_ptr<const TCodePage> CurrentCodePage() {
    std::shared_ptr<const TCodePage> codePage;
    {
        std::lock_guard guard(GCodePageLock);
        if (!GCodePage) {
            GCodePage = ResolveCodePage();
        }
        codePage = GCodePage;
    }
    if (!codePage->Error.isEmpty()) {
        throw Exception(codePage->Error);
    }
    return codePage;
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
// with a macron), the plain C locale does not. The locale is made once: making it reads the
// locale's files again each time.
class TTransliterationLocale {
public:
    TTransliterationLocale() {
        if (Utf8Ctype()) {
            FPrevious = uselocale(Utf8Ctype());
        }
    }
    ~TTransliterationLocale() {
        if (Utf8Ctype()) {
            uselocale(FPrevious);
        }
    }
    TTransliterationLocale(const TTransliterationLocale&) = delete;
    TTransliterationLocale& operator=(const TTransliterationLocale&) = delete;

private:
    // Kept for the life of the program; a locale is only read once made, by any thread.
    static locale_t Utf8Ctype() {
        static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        return locale;
    }

    locale_t FPrevious = nullptr;
};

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
    const qsizetype size = AText.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i];
        if (c != u'\r' && c != u'\n') {
            continue;
        }
        data[i] = u'\0';
        lines.append(Slice(AText, data + start, i - start));
        if (c == u'\r' && i + 1 < size && data[i + 1] == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    if (start < size) {
        lines.append(Slice(AText, data + start, size - start));
    }
    return lines;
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
    return CurrentCodePage()->Name;
}

void ReloadAnsiCodePage() {
    std::lock_guard guard(GCodePageLock);
    GCodePage.reset();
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

std::optional<QByteArray> EncodeAnsiExactly(QStringView AText) {
    TIconv cd(AnsiCodePage().toLatin1(), HostUtf16());
    if (!cd.Valid()) {
        return std::nullopt;
    }
    QByteArray out(AText.size() * 4 + 16, Qt::Uninitialized);
    char* inPtr = reinterpret_cast<char*>(const_cast<QChar*>(AText.data()));
    char* outPtr = out.data();
    size_t inLeft = size_t(AText.size()) * sizeof(char16_t);
    size_t outLeft = size_t(out.size());
    if (iconv(cd.Handle(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) ||
        iconv(cd.Handle(), nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        return std::nullopt;
    }
    out.truncate(out.size() - qsizetype(outLeft));
    if (DecodeAnsi(out.constData(), out.size()) != AText) {
        return std::nullopt;
    }
    return out;
}

QString DecodeAnsi(const char* AData, qsizetype ASize) {
    const std::shared_ptr<const TCodePage> codePage = CurrentCodePage();
    if (!codePage->Table) {
        return DecodeWithIconv(codePage->Name, AData, ASize);
    }
    const TDecodeTable& table = *codePage->Table;
    QString result(ASize, Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(AData);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    for (qsizetype i = 0; i < ASize; ++i) {
        out[i] = table[in[i]];
    }
    return result;
}

QString DecodeFileText(const QByteArray& ABytes) {
    const qsizetype ansi = AnsiTextSize(ABytes);
    if (ansi >= 0) {
        return DecodeAnsi(ABytes.constData(), ansi);
    }
    QString text = DecodeWholeFileText(ABytes);
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0) {
        text.truncate(nul);
    }
    return text;
}

QString DecodeWholeFileText(const QByteArray& ABytes) {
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
        return DecodeAnsi(ABytes.constData(), ABytes.size());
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
