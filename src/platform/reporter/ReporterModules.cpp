/*
 * Opens the reporter's optional modules with dlopen and accepts the table an entry returns only
 * when its leading int matches the expected version; ReportWriterTable does this once for the
 * report writer module and keeps whatever it got.
 */
#include "platform/reporter/ReporterModules.h"

#include "platform/reporter/ReportWriterPlugin.h"
#include "platform/runtime/OsInfo.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

const void* LoadReporterModule(const QString& ALibraryName, const char* AEntry, int AVersion) {
    QString path = ALibraryName;
    const QString program = ProgramFilePath();
    if (!program.isEmpty()) {
        const QString beside = QFileInfo(program).absolutePath() + QLatin1Char('/') + ALibraryName;
        if (QFileInfo::exists(beside)) {
            path = beside;
        }
    }
    // RTLD_NOW resolves every symbol at load, so a module with unresolvable dependencies fails
    // here; RTLD_LOCAL keeps its symbols out of later symbol lookups.
    void* library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return nullptr;
    }
    using TEntry = const void* (*)();
    const auto entry = reinterpret_cast<TEntry>(dlsym(library, AEntry));
    const void* table = entry ? entry() : nullptr;
    return table && *static_cast<const int*>(table) == AVersion ? table : nullptr;
}

const QString ReportWriterLibrary = QStringLiteral("libvarrowby-report-writer.so");

const TReportWriterTable* ReportWriterTable() {
    // A function-local static is initialised once, even with threads; a failed load stays nullptr
    // and is not retried.
    static const auto* table = static_cast<const TReportWriterTable*>(LoadReporterModule(
        ReportWriterLibrary, VARROWBY_REPORT_WRITER_ENTRY, ReportWriterTableVersion));
    return table;
}
