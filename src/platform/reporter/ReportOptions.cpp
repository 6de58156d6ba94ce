#include "platform/reporter/ReportOptions.h"

TReportOptions::TReportOptions() {
    Items.set();
}

QStringList TReportOptions::Secrets() const {
    QStringList secrets;
    for (const QString* s : {&ArchivePassword, &SmtpPassword, &UploadPassword}) {
        if (!s->isEmpty()) {
            secrets.append(*s);
        }
    }
    return secrets;
}

TReportOptions& ReporterDefaults() {
    static TReportOptions defaults;
    return defaults;
}
