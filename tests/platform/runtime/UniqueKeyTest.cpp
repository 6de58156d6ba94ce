/*
 * Tests three layers of turning hex text, such as a GUID, into keys written in KeyAlphabet
 * symbols. The layers are picking hex digits out of text, writing a number as a fixed count of
 * symbols, and the whole conversion. A final test checks that freshly created keys are well formed
 * and distinct.
 */
#include "platform/runtime/UniqueKey.h"

#include "platform/runtime/Exception.h"

#include <QSet>

#include <gtest/gtest.h>

TEST(UniqueKey, KnownGuidsGiveKnownKeys) {
    struct TCase {
        const char* Text;
        const char* Key;
    };
    // The cases fit hex digits taken in threes from the right, with each group of up to 12 bits
    // written as two symbols. So "1234" splits as 1 and 234, giving 01 and 8q, and a GUID's 32
    // digits split as 2 + 30, giving 22 symbols. Braces and dashes are ignored, case does not
    // matter, and text with no hex digits gives an empty key.
    const TCase cases[] = {
        {"{00000000-0000-0000-0000-000000000000}", "0000000000000000000000"},
        {"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}", "3|||||||||||||||||||||"},
        {"{0123ABCD-4567-89EF-0123-456789ABCDEF}", "018wlDHMU9xm4ZHMU9gytl"},
        {"{0123abcd-4567-89ef-0123-456789abcdef}", "018wlDHMU9xm4ZHMU9gytl"},
        {"{09B2EC1E-35B8-49C2-9E79-4D5B26FC2092}", "09ikmUDRX9mfvvJLic|22I"},
        {"", ""},
        {"xyz-{}", ""},
        {"1", "01"},
        {"123", "4Z"},
        {"1234", "018q"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(HexToUniqueKey(QString::fromUtf8(c.Text)), QString::fromUtf8(c.Key)) << c.Text;
    }
}

TEST(UniqueKey, HexDigitsOfKeepsDigitsUpperCased) {
    EXPECT_EQ(HexDigitsOf(QStringLiteral("{0a-Bc_g!Z9}")), QStringLiteral("0ABC9"));
    EXPECT_EQ(HexDigitsOf(QStringLiteral("ghij")), QString());
}

TEST(UniqueKey, IntToKeySymbols) {
    // Each symbol holds six bits, so N symbols hold 0 to 64^N - 1. Two symbols hold up to 4095,
    // and 4096 or any negative value throws ERangeError.
    EXPECT_EQ(IntToKeySymbols(2, 0), QStringLiteral("00"));
    EXPECT_EQ(IntToKeySymbols(2, 255), QStringLiteral("3|"));
    EXPECT_EQ(IntToKeySymbols(2, 4095), QStringLiteral("||"));
    EXPECT_EQ(IntToKeySymbols(1, 62), QStringLiteral("{"));
    EXPECT_EQ(IntToKeySymbols(3, 64 * 64), QStringLiteral("100"));
    EXPECT_EQ(IntToKeySymbols(0, 0), QString());
    EXPECT_EQ(IntToKeySymbols(12, 1), QStringLiteral("000000000001"));
    EXPECT_THROW(IntToKeySymbols(2, 4096), ERangeError);
    EXPECT_THROW(IntToKeySymbols(1, 64), ERangeError);
    EXPECT_THROW(IntToKeySymbols(2, -1), ERangeError);
}

TEST(UniqueKey, CreatedKeysAreDistinctAndWellFormed) {
    QSet<QString> seen;
    for (int i = 0; i < 10000; ++i) {
        const QString key = CreateUniqueKey();
        ASSERT_EQ(key.size(), 22) << qPrintable(key);
        // With 22 symbols and a two-digit leading group, the first symbol can only stand for 0 to
        // 3.
        ASSERT_TRUE(QStringLiteral("0123").contains(key[0])) << qPrintable(key);
        for (QChar c : key) {
            ASSERT_NE(QString::fromLatin1(KeyAlphabet).indexOf(c), -1) << qPrintable(key);
        }
        seen.insert(key);
    }
    EXPECT_EQ(seen.size(), 10000);
}
