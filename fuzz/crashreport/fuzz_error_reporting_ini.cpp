// ErrorReporting.ini from any bytes: the way of sending is read into the report's options, and
// a report is never set to go both by e-mail and by upload.
#include "FuzzInput.h"
#include "crashreport/ErrorReportSetup.h"
#include "platform/runtime/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const TMemIniFile ini = TMemIniFile::FromBytes(FuzzBytes(AData, ASize));
    TReportOptions options;
    ReadErrorReportSendSettings(options, ini);
    FUZZ_CHECK(options.MailMode == TMailSendMode::None ||
               options.UploadMode == TUploadSendMode::None);
    return 0;
}
