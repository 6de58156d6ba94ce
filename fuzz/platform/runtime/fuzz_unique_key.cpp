// Unique-key conversion of any text: the key has two symbols for each group of three hexadecimal
// digits, all of them from the key alphabet, and a text made of the key's own digits gives the
// same key again.
#include "FuzzInput.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/UniqueKey.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const QString text = FuzzText(AData, ASize);
    const QString digits = HexDigitsOf(text);
    const QString key = HexToUniqueKey(text);
    FUZZ_CHECK(key.size() == (digits.size() + 2) / 3 * 2);
    for (QChar c : key) {
        FUZZ_CHECK(c.unicode() < 128 && c.unicode() != 0 &&
                   std::strchr(KeyAlphabet, char(c.unicode())) != nullptr);
    }
    FUZZ_CHECK(HexToUniqueKey(digits) == key);
    FUZZ_CHECK(HexToUniqueKey(digits.toLower()) == key);

    // Symbols of a number: the count and the value come from the input's first bytes.
    if (ASize >= 9) {
        qint32 count = qint32(int8_t(AData[0]));
        qint64 value = 0;
        std::memcpy(&value, AData + 1, sizeof(value));
        try {
            const QString symbols = IntToKeySymbols(count, value);
            FUZZ_CHECK(symbols.size() == qMax(count, 0));
        } catch (const ERangeError&) {
        }
    }
    return 0;
}
