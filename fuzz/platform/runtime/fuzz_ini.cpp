// The settings-file reader over any bytes: every section it reports must be found again, and the
// typed reads must give a value or the default, whatever the text holds.
#include "FuzzInput.h"
#include "platform/runtime/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const TMemIniFile ini = TMemIniFile::FromBytes(FuzzBytes(AData, ASize));
    static const char* const keys[] = {"ConnectionString", "LibPath", "ServerKey", "Method", "Port",
                                       "Enabled",          ""};
    for (const QString& section : ini.Sections()) {
        FUZZ_CHECK(ini.SectionExists(section));
        // Letter case does not matter (one-to-one case mappings only: "ß" upper-cases to "SS").
        bool ascii = true;
        for (QChar c : section) {
            ascii = ascii && c.unicode() < 128;
        }
        FUZZ_CHECK(!ascii || ini.SectionExists(section.toUpper()));
        for (const char* key : keys) {
            const QString name = QLatin1String(key);
            const QString value = ini.ReadString(section, name, QStringLiteral("\x01"));
            FUZZ_CHECK(ini.ValueExists(section, name) == (value != QStringLiteral("\x01")));
            // No value keeps blanks or control characters at its ends: they are dropped on
            // reading (other white space, such as a no-break space, is the value's own).
            FUZZ_CHECK(value == QStringLiteral("\x01") || value.isEmpty() ||
                       (value.front().unicode() > u' ' && value.back().unicode() > u' '));
            ini.ReadInteger(section, name, -7);
            ini.ReadBool(section, name, true);
        }
    }
    FUZZ_CHECK(!ini.SectionExists(QStringLiteral("\x02no such section")) ||
               ini.Sections().size() > 0);
    return 0;
}
