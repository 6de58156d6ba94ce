// The senders as the program calls them: each call goes to libvarrowby-report-senders.so,
// loaded on the first.
#include "platform/reporter/SenderPlugin.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/OsInfo.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace {

const QString LibraryName = QStringLiteral("libvarrowby-report-senders.so");

const TReportSenderTable& Table() {
    static const TReportSenderTable* table = []() -> const TReportSenderTable* {
        // Beside the program first, so that a copy on the library path cannot stand in for it.
        QString path = LibraryName;
        const QString program = ProgramFilePath();
        if (!program.isEmpty()) {
            const QString beside =
                QFileInfo(program).absolutePath() + QLatin1Char('/') + LibraryName;
            if (QFileInfo::exists(beside)) {
                path = beside;
            }
        }
        void* library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            return nullptr;
        }
        using TEntry = const TReportSenderTable* (*)();
        const auto entry = reinterpret_cast<TEntry>(dlsym(library, VARROWBY_REPORT_SENDERS_ENTRY));
        const TReportSenderTable* found = entry ? entry() : nullptr;
        return found && found->Version == ReportSenderTableVersion ? found : nullptr;
    }();
    if (!table) {
        throw Exception(
            QStringLiteral("The report senders (%1) cannot be loaded.").arg(LibraryName));
    }
    return *table;
}

void Raise(const QString& AReason) {
    if (!AReason.isEmpty()) {
        throw Exception(AReason);
    }
}

} // namespace

TSendResult SendReport(const TReportOptions& AOptions, const TReportPackage& APackage) {
    try {
        return Table().SendReport(AOptions, APackage);
    } catch (const Exception& e) {
        TSendResult result;
        result.Ok = false;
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

TMxLookup SetMxLookup(TMxLookup ALookup) {
    return Table().SetMxLookup(std::move(ALookup));
}

QString SetMailProgram(const QString& AProgram) {
    return Table().SetMailProgram(AProgram);
}
