/*
 * Tests the conversion between text and the ANSI code page chosen by the VARROWBY_ANSI_CODEPAGE
 * environment setting, and the line-based file format built on it. The CodePage helper sets the
 * variable and reloads the page when it is constructed, then unsets it and reloads again when it
 * is destroyed, so each case runs under one page and later tests see the CP1252 default again. The
 * cases cover how settings are normalised or refused, best-fit and exact encoding, decoding of
 * single- and multi-byte pages, and CRLF framing of saved lines.
 */
#include "device/TextEncoding.h"

#include "platform/runtime/Exception.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The code page is read once per process; the setting is changed and read again.
class CodePage {
public:
    explicit CodePage(const char* AName) {
        qputenv("VARROWBY_ANSI_CODEPAGE", AName);
        ReloadAnsiCodePage();
    }
    // Unsetting and reloading restores the default page for whatever runs next; copying is deleted
    // so that this reset happens only once.
    ~CodePage() {
        qunsetenv("VARROWBY_ANSI_CODEPAGE");
        ReloadAnsiCodePage();
    }
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;
};

TEST(TextEncoding, TheCodePageIsWindows1252UnlessASettingNamesAnother) {
    EXPECT_EQ(AnsiCodePage(), QStringLiteral("CP1252"));
    struct TCase {
        const char* Setting;
        QString CodePage;
    };
    // Bare numbers gain a CP prefix, names are upper-cased and trimmed, 65001 in any form becomes
    // UTF-8, and an empty setting falls back to CP1252.
    const TCase cases[] = {
        {"1250", "CP1250"}, {"cp1251", "CP1251"},   {"WINDOWS-1253", "WINDOWS-1253"},
        {"65001", "UTF-8"}, {" CP65001 ", "UTF-8"}, {"", "CP1252"},
    };
    for (const TCase& c : cases) {
        // Each setting lasts for one pass of the loop; its destructor restores the default before
        // the next case.
        CodePage setting(c.Setting);
        EXPECT_EQ(AnsiCodePage(), c.CodePage) << c.Setting;
    }
}

TEST(TextEncoding, ASettingThatNamesNoCodePageIsRefusedByName) {
    // A typo, a page iconv lacks, and pages that do not write ASCII as ASCII.
    for (const char* setting : {"no such code page", "1252x", "99999", "UTF-16", "37"}) {
        CodePage bad(setting);
        // The message quotes the setting unchanged.
        const QString expected =
            QStringLiteral("VARROWBY_ANSI_CODEPAGE is \"%1\", which is not a code page this system "
                           "knows: give a Windows code page number such as 1252, or 65001 for "
                           "UTF-8")
                .arg(QLatin1String(setting));
        // Every entry point that depends on the page must report the same refusal, not only
        // AnsiCodePage; a call that returns normally is recorded as a failure.
        for (const auto& use : std::initializer_list<std::function<void()>>{
                 [] { AnsiCodePage(); }, [] { EncodeAnsi(u"x"); }, [] { DecodeFileText("A\r\n"); },
                 [] { LinesToFileBytes({"A"}); }}) {
            try {
                use();
                ADD_FAILURE() << setting << ": no error";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), expected);
            }
        }
    }
}

TEST(TextEncoding, CodePage65001IsUtf8) {
    CodePage utf8("65001");
    // These characters fit no single-byte page, so their UTF-8 bytes must come out unchanged from
    // both encoders and from a file round trip.
    const QString text = QStringLiteral("\u4e2d\u6587 caf\u00e9");
    EXPECT_EQ(EncodeAnsi(text), text.toUtf8());
    EXPECT_EQ(LinesFromFileBytes(LinesToFileBytes({text})), QStringList{text});
    EXPECT_EQ(EncodeAnsiExactly(text), text.toUtf8());
}

TEST(TextEncoding, ExactEncodingRefusesWhatWouldReadBackAsSomethingElse) {
    // Exact encoding gives bytes only when decoding them yields the same text; an empty string
    // yields an empty array, not nullopt.
    EXPECT_EQ(EncodeAnsiExactly(u"caf\u00e9 \u20ac"), QByteArray("caf\xe9 \x80"));
    EXPECT_EQ(EncodeAnsiExactly(u""), QByteArray());
    EXPECT_EQ(EncodeAnsiExactly(u"\u4e2d"), std::nullopt);
    EXPECT_EQ(EncodeAnsiExactly(u"\u0101"), std::nullopt) << "best fit would give a";
    // Under page 932 a character outside Latin still encodes exactly, as two bytes.
    CodePage japanese("932");
    EXPECT_EQ(EncodeAnsiExactly(u"A\u65e5"), QByteArray("A\x93\xfa"));
}

TEST(TextEncoding, EncodesWithBestFitOrSubstituteCharacters) {
    struct TCase {
        QString Text;
        QByteArray Bytes;
    };
    // Characters without an exact byte get a best-fit letter where one exists, otherwise one '?'
    // each; a character outside the BMP gives a single '?' though it is two UTF-16 units, and so
    // does a lone surrogate.
    const TCase cases[] = {
        {"plain", "plain"},
        {"caf\u00e9 \u20ac \u201cq\u201d", "caf\xe9 \x80 \x93q\x94"},
        {"\u0101\u0141", "aL"},
        {"\u4e2d\U0001F600x", "??x"},
        {QString(QChar(0xD800)) + "x", "?x"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(EncodeAnsi(c.Text), c.Bytes) << c.Text.toStdString();
    }
    // The same kind of text under page 1250 keeps its accented letters, so the encoder follows the
    // reloaded page.
    CodePage polish("1250");
    EXPECT_EQ(EncodeAnsi(QStringLiteral("\u0141\u00f3d\u017a")), QByteArray("\xa3\xf3"
                                                                            "d\x9f"));
}

TEST(TextEncoding, DecodesSingleAndMultiByteCodePages) {
    EXPECT_EQ(DecodeAnsi("caf\xe9 \x80", 6), QStringLiteral("caf\u00e9 \u20ac"));
    EXPECT_EQ(DecodeAnsi("\x81", 1), QString(QChar(0xFFFD))) << "undefined in Windows-1252";
    CodePage japanese("932");
    EXPECT_EQ(DecodeAnsi("A\x93\xfa\x96\x7b", 5), QStringLiteral("A\u65e5\u672c"));
    EXPECT_EQ(DecodeAnsi("A\x93", 2), QStringLiteral("A\uFFFD")) << "a lead byte cut off";
}

TEST(TextEncoding, SavedTextHasCrLfAfterEveryLine) {
    // Every line, the last and any empty one included, is followed by CRLF: an empty list writes
    // nothing, while a list of one empty line writes only the terminator.
    EXPECT_EQ(LinesToFileBytes({}), QByteArray());
    EXPECT_EQ(LinesToFileBytes({QString()}), QByteArray("\r\n"));
    EXPECT_EQ(LinesToFileBytes({"A", "B"}), QByteArray("A\r\nB\r\n"));
    // Reading back drops the final terminator without adding an empty last line, so an inner empty
    // line survives the round trip.
    EXPECT_EQ(LinesFromFileBytes(LinesToFileBytes({"A", "", "B"})), QStringList({"A", "", "B"}));
}

} // namespace

namespace {

// Lines share one buffer; each must still behave as a string of its own.
TEST(TextEncoding, LinesAreIndependentTerminatedStrings) {
    // CRLF, a lone CR and a lone LF each end a line, and text after the last break still forms a
    // line.
    QStringList lines = LinesFromFileBytes("first\r\nsecond\rthird\nlast");
    ASSERT_EQ(lines, QStringList({"first", "second", "third", "last"}));
    for (const QString& line : lines) {
        // A QStringView built from the bare pointer reads up to the first null, so it matches the
        // line only when that line's data is terminated where the line ends.
        EXPECT_EQ(QStringView(reinterpret_cast<const char16_t*>(line.utf16())), line)
            << "text at utf16() must end where the line ends";
    }
    // Writing to one line must detach it from the shared buffer and leave the other lines
    // unchanged.
    lines[0].append(QStringLiteral("-more"));
    lines[1][0] = QLatin1Char('S');
    EXPECT_EQ(lines, QStringList({"first-more", "Second", "third", "last"}));
    // The copy must keep its text after the list that held it is cleared.
    QString survivor = lines[2];
    lines.clear();
    survivor += QStringLiteral("!");
    EXPECT_EQ(survivor, QStringLiteral("third!"));
    // The empty line between the two CRLFs is kept, and the final b, which has no break after it,
    // is still the last line.
    EXPECT_EQ(SplitLines(u"a\r\n\r\nb"), QStringList({"a", "", "b"}));
}

} // namespace
