// The senders as the program calls them: each call goes to libvarrowby-report-senders.so,
// loaded on the first.
#include "platform/reporter/ReporterModules.h"
#include "platform/reporter/SenderPlugin.h"
#include "platform/runtime/Exception.h"

namespace {

// The loader looks the module up by this file name.
const QString LibraryName = QStringLiteral("libvarrowby-report-senders.so");

// Loads the module on the first call and keeps its table for the rest of the process. The static
// is set only once, so after a failed load every later call throws again without loading anew.
const TReportSenderTable& Table() {
    static const auto* table = static_cast<const TReportSenderTable*>(
        LoadReporterModule(LibraryName, VARROWBY_REPORT_SENDERS_ENTRY, ReportSenderTableVersion));
    if (!table) {
        throw Exception(
            QStringLiteral("The report senders (%1) cannot be loaded.").arg(LibraryName));
    }
    return *table;
}

// The table's functions return an empty string on success and a readable reason on failure. This
// turns a reason into the Exception that the single senders promise.
void Raise(const QString& AReason) {
    if (!AReason.isEmpty()) {
        throw Exception(AReason);
    }
}

} // namespace

TSendResult SendReport(const TReportOptions& AOptions, const TReportPackage& APackage) {
    // Only a failure to load the module is caught here. The table's own SendReport reports its
    // failures inside the result it returns.
    try {
        return Table().SendReport(AOptions, APackage);
    } catch (const Exception& e) {
        TSendResult result;
        result.Ok = false;
        // Attempted still follows the options. A caller can then tell a load failure with nothing
        // configured (no error lines) from one that stopped a configured send.
        result.Attempted = AOptions.MailMode != TMailSendMode::None ||
                           AOptions.UploadMode != TUploadSendMode::None;
        if (result.Attempted) {
            result.Errors << e.Message();
        }
        return result;
    }
}

void SendByMailProgram(const TReportOptions& AOptions, const TReportPackage& APackage) {
    Raise(Table().SendByMailProgram(AOptions, APackage));
}

void SendDirectToMx(const TReportOptions& AOptions, const TReportPackage& APackage) {
    Raise(Table().SendDirectToMx(AOptions, APackage));
}

void SendBySmtpServer(const TReportOptions& AOptions, const TReportPackage& APackage) {
    Raise(Table().SendBySmtpServer(AOptions, APackage));
}

void SendByHttp(const TReportOptions& AOptions, const TReportPackage& APackage) {
    Raise(Table().SendByHttp(AOptions, APackage));
}

void SendByFtp(const TReportOptions& AOptions, const TReportPackage& APackage) {
    Raise(Table().SendByFtp(AOptions, APackage));
}

// These setters go through Table() too, so they load the module and can throw just like the
// senders.
TMxLookup SetMxLookup(TMxLookup ALookup) {
    return Table().SetMxLookup(std::move(ALookup));
}

QString SetMailProgram(const QString& AProgram) {
    return Table().SetMailProgram(AProgram);
}
