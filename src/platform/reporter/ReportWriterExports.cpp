// The entry of libvarrowby-report-writer.so.
#include "platform/reporter/ReportWriterParts.h"

namespace {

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
