// The entry of libvarrowby-report-writer.so.
#include "platform/reporter/ReportWriterModule.h"

namespace {

// Has static storage, so the pointer handed out below stays valid for as long as the module stays
// loaded.
const TReportWriterTable Table = {
    ReportWriterTableVersion,
    &PackArchiveBytes,
    &UnpackArchiveBytes,
    &SymbolizeAddresses,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const TReportWriterTable* VarrowbyReportWriter() {
    return &Table;
}
