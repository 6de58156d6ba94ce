// The entry of libvarrowby-report-senders.so.
#include "platform/reporter/SenderPlugin.h"
#include "platform/runtime/Exception.h"

#include <exception>

namespace {

// One wrapper per send function, fixed at compile time, so each table slot is a plain function
// pointer. An empty text means success, so an Exception with no message becomes "sending failed"
// rather than passing for success.
template <void (*ASend)(const TReportOptions&, const TReportPackage&)>
QString Caught(const TReportOptions& AOptions, const TReportPackage& APackage) {
    try {
        ASend(AOptions, APackage);
        return QString();
    } catch (const Exception& e) {
        return e.Message().isEmpty() ? QStringLiteral("sending failed") : e.Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

// SendReport already turns each way's failure into its result; this catches an Exception raised
// outside them and answers an attempted, failed send.
TSendResult CaughtReport(const TReportOptions& AOptions, const TReportPackage& APackage) {
    try {
        return SendReport(AOptions, APackage);
    } catch (const Exception& e) {
        TSendResult result;
        result.Ok = false;
        result.Attempted = true;
        result.Errors << e.Message();
        return result;
    }
}

// Field order must match TReportSenderTable, with the version first, where LoadReporterModule
// checks it.
const TReportSenderTable Table = {
    ReportSenderTableVersion,
    &Caught<&SendByMailProgram>,
    &Caught<&SendDirectToMx>,
    &Caught<&SendBySmtpServer>,
    &Caught<&SendByHttp>,
    &Caught<&SendByFtp>,
    &CaughtReport,
    &SetMxLookup,
    &SetMailProgram,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const TReportSenderTable*
VarrowbyReportSenders() {
    return &Table;
}
