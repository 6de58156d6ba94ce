/*
 * Holds the per-report options and their password handling. Every report item is switched on at
 * construction, and Secrets collects the non-empty passwords for masking. TLoadedPasswords fills
 * the SMTP and upload passwords through LoadPasswords for its lifetime and wipes them at its end,
 * and also when loading throws.
 */
#include "platform/reporter/ReportOptions.h"

#include <QByteArray>

#include <string.h>

TReportOptions::TReportOptions() {
    // set() turns on every one of the riCount bits, so a new options object includes all items
    // until the program clears some.
    Items.set();
}

QStringList TReportOptions::Secrets() const {
    QStringList secrets;
    for (const QString* s : {&ArchivePassword, &SmtpPassword, &UploadPassword}) {
        // Empty passwords are skipped, because an empty pattern would match everywhere.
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

void WipeText(QString& AText) {
    // Writing through data() would copy a shared string first and wipe only the copy.
    if (AText.isDetached() && !AText.isEmpty()) {
        // explicit_bzero is used because the compiler may not drop it as a dead store.
        explicit_bzero(const_cast<QChar*>(AText.constData()), size_t(AText.size()) * sizeof(QChar));
    }
    AText = QString();
}

void WipeBytes(QByteArray& ABytes) {
    if (ABytes.isDetached() && !ABytes.isEmpty()) {
        explicit_bzero(const_cast<char*>(ABytes.constData()), size_t(ABytes.size()));
    }
    ABytes = QByteArray();
}

TLoadedPasswords::TLoadedPasswords(TReportOptions& AOptions) : FOptions(AOptions) {
    if (!FOptions.LoadPasswords) {
        return;
    }
    FLoaded = true;
    try {
        FOptions.LoadPasswords(FOptions);
    } catch (...) {
        WipeText(FOptions.SmtpPassword);
        WipeText(FOptions.UploadPassword);
        throw;
    }
}

TLoadedPasswords::~TLoadedPasswords() {
    if (FLoaded) {
        WipeText(FOptions.SmtpPassword);
        WipeText(FOptions.UploadPassword);
    }
}
