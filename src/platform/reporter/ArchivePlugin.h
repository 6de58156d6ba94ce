#pragma once

#include "platform/reporter/ReportArchive.h"

// The archive writer and libzip, with libcrypto for the encryption, live in
// libvarrowby-report-archive.so, loaded the first time an archive is made or read. Its one entry
// hands out this table. Errors do not cross the boundary as exceptions: each call answers an
// empty text when it went well, else the reason.
struct TReportArchiveTable {
    int Version;
    QString (*Pack)(const QList<TArchiveEntry>& AEntries, const QString& APassword,
                    QByteArray& AArchive);
    QString (*Unpack)(const QByteArray& AArchive, const QString& APassword,
                      QList<TArchiveEntry>& AEntries);
};

constexpr int ReportArchiveTableVersion = 1;
#define VARROWBY_REPORT_ARCHIVE_ENTRY "VarrowbyReportArchive"
