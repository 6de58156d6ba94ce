// Connection strings from configuration files: parsing never loses a pair that writing it back
// and parsing again would find, and masking hides every secret the parser would hand a driver.
#include "FuzzInput.h"
#include "platform/data/ConnectionString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const QString text = FuzzText(AData, ASize);
    const TConnectionParams params = TConnectionParams::Parse(text);

    // Written back and parsed again, the pairs are the same.
    const TConnectionParams again = TConnectionParams::Parse(params.ToString());
    FUZZ_CHECK(again.Items() == params.Items());

    // What a driver would be given as a secret never survives masking.
    const TConnectionParams masked = TConnectionParams::Parse(MaskConnectionString(text));
    for (const auto& [name, value] : params.Items()) {
        if (IsSecretName(name) && !value.trimmed().isEmpty()) {
            const QString shown = masked.Value(name);
            FUZZ_CHECK(shown != value || value == QStringLiteral("********"));
        }
    }
    params.Provider();
    return 0;
}
