/*
 * Checks the text helpers case by case, with fixed inputs and expected outputs.
 */
#include "platform/runtime/Text.h"

#include <gtest/gtest.h>

TEST(Text, QuotedStrDoublesInnerQuotes) {
    // The result is wrapped in single quotes with each inner quote doubled. So an empty string
    // becomes two quotes, and two quotes become six.
    EXPECT_EQ(QuotedStr(QString()), QStringLiteral("''"));
    EXPECT_EQ(QuotedStr(QStringLiteral("O'Brien")), QStringLiteral("'O''Brien'"));
    EXPECT_EQ(QuotedStr(QStringLiteral("''")), QStringLiteral("''''''"));
}

TEST(Text, BracketQuotedDoublesClosingBracket) {
    // Only the closing bracket is doubled; other characters such as # and - pass through
    // unchanged.
    EXPECT_EQ(BracketQuoted(QStringLiteral("a]b")), QStringLiteral("[a]]b]"));
    EXPECT_EQ(BracketQuoted(QStringLiteral("##LOCK-x")), QStringLiteral("[##LOCK-x]"));
}

TEST(Text, SplitKeepingEmpty) {
    struct TCase {
        const char* Text;
        QStringList Items;
    };
    // One trailing separator is dropped, but leading and inner empty items are kept. So "a;;b"
    // gives three items and ";" gives a single empty one.
    const TCase cases[] = {
        {"", {QString()}}, {"a", {"a"}},         {"a;", {"a"}}, {"a;;b", {"a", "", "b"}},
        {";a", {"", "a"}}, {"a;b;", {"a", "b"}}, {";", {""}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(SplitKeepingEmpty(QString::fromUtf8(c.Text), QLatin1Char(';')), c.Items)
            << c.Text;
    }
}

TEST(Text, TryStrToIntReadsSwitchForms) {
    struct TCase {
        const char* Text;
        bool Ok;
        qint32 value;
    };
    // Decimal text may carry a sign and must fit in 32 bits. Hex forms with 0x, 0X or $ are read
    // as a 32-bit pattern, so 0xFFFFFFFF gives -1. Text with a fraction, a trailing letter, no
    // digits or a non-ASCII digit is refused.
    const TCase cases[] = {
        {"0", true, 0},           {"1", true, 1},           {"-1", true, -1},
        {"+7", true, 7},          {"0x10", true, 16},       {"0X1f", true, 31},
        {"$10", true, 16},        {"0xFFFFFFFF", true, -1}, {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"True", false, 0},       {"", false, 0},
        {"1.5", false, 0},        {"0x", false, 0},         {"12a", false, 0},
        {"٣", false, 0},
    };
    for (const TCase& c : cases) {
        // The sentinel shows that a refused string leaves the output untouched.
        qint32 value = -12345;
        const bool ok = TryStrToInt(QString::fromUtf8(c.Text), value);
        EXPECT_EQ(ok, c.Ok) << c.Text;
        EXPECT_EQ(value, c.Ok ? c.value : -12345) << c.Text;
    }
}

TEST(Text, TrimTextDropsBlanksAndControls) {
    EXPECT_EQ(TrimText(QStringLiteral(" \t a b \r\n")), QStringLiteral("a b"));
    // Text made only of blanks trims to empty.
    EXPECT_EQ(TrimText(QStringLiteral("   ")), QString());
}
