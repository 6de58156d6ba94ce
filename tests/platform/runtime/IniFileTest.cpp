/*
 * Tests how TMemIniFile reads raw bytes into sections and keys: where a value starts and ends,
 * case-insensitive names, skipped lines, duplicates, line ends, byte order marks, the single-byte
 * fallback encoding, binary input, switch values and file errors. Most tests build the file with
 * FromBytes; the last one goes through a path to see how a missing or unreadable file is handled.
 */
#include "platform/runtime/IniFile.h"

#include "platform/runtime/Exception.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
const QString S = QStringLiteral("DataProvider");
const QString K = QStringLiteral("ConnStr");
} // namespace

// The key is "ConnStr" and the value is everything after the first '=', trimmed at both ends,
// keeping the later '=' signs, quote, semicolons and backslash as they are.
TEST(IniFile, ValueIsEverythingAfterFirstEqualsSign) {
    const auto ini = TMemIniFile::FromBytes(
        "[DataProvider]\n"
        "ConnStr = Provider=SQLOLEDB.1;Data Source=S1;Password=a\"b;c\\d,e \n");
    EXPECT_EQ(ini.ReadString(S, K, QString()),
              QStringLiteral("Provider=SQLOLEDB.1;Data Source=S1;Password=a\"b;c\\d,e"));
}

TEST(IniFile, NamesCompareWithoutCase) {
    const auto ini = TMemIniFile::FromBytes("[dataprovider]\nCONNSTR=x\n");
    EXPECT_EQ(ini.ReadString(QStringLiteral("DATAPROVIDER"), QStringLiteral("connstr"), {}),
              QStringLiteral("x"));
    EXPECT_TRUE(ini.ValueExists(S, K));
}

TEST(IniFile, CommentsBlankLinesAndLinesWithoutEqualsAreIgnored) {
    // The leading comment holds an '=' and ";LogPath=no" looks like a key, yet both are skipped;
    // "HelpPath" has no '=' and gives no key, and "=nameless" yields nothing readable under an
    // empty key.
    const auto ini = TMemIniFile::FromBytes("; comment=1\n\n[Paths]\nHelpPath\n;LogPath=no\n"
                                            "=nameless\nLogPath=yes\n");
    EXPECT_EQ(ini.ReadString(QStringLiteral("Paths"), QStringLiteral("HelpPath"), "d"), "d");
    EXPECT_EQ(ini.ReadString(QStringLiteral("Paths"), QStringLiteral("LogPath"), {}), "yes");
    EXPECT_EQ(ini.ReadString(QStringLiteral("Paths"), QString(), "d"), "d");
}

TEST(IniFile, FirstOfDuplicateKeysCountsAndRepeatedSectionsContinue) {
    // The second k=1 line is ignored; the later [a] is the same section as [A] and adds j, and
    // Sections keeps the first spelling in the order first seen.
    const auto ini = TMemIniFile::FromBytes("[A]\nk=1\nk=2\n[B]\nx=0\n[a]\nk=3\nj=4\n");
    EXPECT_EQ(ini.ReadString("A", "k", {}), "1");
    EXPECT_EQ(ini.ReadString("A", "j", {}), "4");
    EXPECT_EQ(ini.Sections(), QStringList({"A", "B"}));
}

TEST(IniFile, LineEndsAndByteOrderMarks) {
    // One text carries all three line ends: CR LF, a lone CR, and a lone LF.
    const QByteArray crlf = "[A]\r\nk=v\r\nm=w\rn=x\n";
    const QByteArray bom = "\xEF\xBB\xBF" + crlf;
    QByteArray utf16 = "\xFF\xFE";
    // Builds UTF-16 little-endian after its FF FE mark: each Latin-1 character becomes its low
    // byte, then a zero high byte.
    for (QChar c : QString::fromLatin1(crlf)) {
        utf16.append(char(c.unicode() & 0xFF));
        utf16.append(char(c.unicode() >> 8));
    }
    for (const QByteArray& bytes : {crlf, bom, utf16}) {
        const auto ini = TMemIniFile::FromBytes(bytes);
        EXPECT_EQ(ini.ReadString("A", "k", {}), "v");
        EXPECT_EQ(ini.ReadString("A", "m", {}), "w");
        EXPECT_EQ(ini.ReadString("A", "n", {}), "x");
    }
}

TEST(IniFile, AnsiTextIsReadAsWindows1252) {
    // Bytes E9 and 80 decode to é and € under Windows-1252, which UTF-8 or Latin-1 would not give.
    const auto ini = TMemIniFile::FromBytes("[A]\nk=Caf\xE9 \x80\n");
    EXPECT_EQ(ini.ReadString("A", "k", {}), QString::fromUtf8("Café €"));
}

TEST(IniFile, BinaryContentDoesNotBreakTheReader) {
    QByteArray junk;
    for (int i = 0; i < 4096; ++i) {
        // Each byte is (i * 131) & 0xFF, e.g. i = 1 gives 131 and i = 2 gives 262 & 255 = 6; since
        // 131 is odd, every 256 steps pass through all byte values.
        junk.append(char((i * 131) & 0xFF));
    }
    // NULs split the embedded "[A]" and "k=v" text; the only expectation is a normal default from
    // an unrelated key, not any parsed content.
    junk.insert(100, QByteArray("\0[A]\0k=\0v", 10));
    const auto ini = TMemIniFile::FromBytes(junk);
    EXPECT_EQ(ini.ReadString(S, K, QStringLiteral("none")), QStringLiteral("none"));
}

TEST(IniFile, SwitchesReadAsIntegers) {
    struct TCase {
        const char* Value;
        bool DefaultValue;
        bool Expected;
    };
    // The value is read as an integer: any nonzero one, including -1 and hex 0x10, is true; 0 and
    // 0x0 are false; text that is not a number, such as True or yes, and an empty value give the
    // default, and spaces around " 1 " are trimmed.
    const TCase cases[] = {
        {"1", false, true},   {"-1", false, true},    {"0x10", false, true}, {"0", true, false},
        {"0x0", true, false}, {"True", false, false}, {"True", true, true},  {"yes", false, false},
        {"", true, true},     {" 1 ", false, true},
    };
    for (const TCase& c : cases) {
        const auto ini = TMemIniFile::FromBytes(QByteArray("[Paging]\nEnabled=") + c.Value);
        EXPECT_EQ(ini.ReadBool("Paging", "Enabled", c.DefaultValue), c.Expected)
            << c.Value << " default " << c.DefaultValue;
    }
    // An empty file has no Paging section, so ReadBool returns whichever default it is given.
    const auto none = TMemIniFile::FromBytes("");
    EXPECT_TRUE(none.ReadBool("Paging", "Enabled", true));
    EXPECT_FALSE(none.ReadBool("Paging", "Enabled", false));
}

TEST(IniFile, MissingFileIsEmptyUnreadableFileRaises) {
    QTemporaryDir dir;
    // A path to a file that does not exist builds an empty ini file instead of throwing.
    const TMemIniFile missing(dir.filePath("none.ini"));
    EXPECT_TRUE(missing.Sections().isEmpty());

    // A folder where the file should be exists but cannot be read as a file.
    const QString path = dir.filePath("folder.ini");
    ASSERT_TRUE(QDir().mkpath(path));
    // Construction itself raises EFOpenError when the path names a folder.
    EXPECT_THROW(TMemIniFile{path}, EFOpenError);
}
