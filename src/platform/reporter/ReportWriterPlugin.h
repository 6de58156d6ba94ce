#pragma once

#include "platform/reporter/ErrorInfo.h"
#include "platform/reporter/ReportArchive.h"

// What makes a report and brings many libraries with it lives in libvarrowby-report-writer.so,
// loaded the first time a report is made: the archive writer (libzip, with libcrypto for the
// encryption) and the stack symbolizer (elfutils' libdw). Its one entry hands out this table.
// Errors do not cross the boundary as exceptions: the archive calls answer an empty text when
// they went well, else the reason.
struct TReportWriterTable {
    int Version;
    QString (*Pack)(const QList<TArchiveEntry>& AEntries, const QString& APassword,
                    QByteArray& AArchive);
    QString (*Unpack)(const QByteArray& AArchive, const QString& APassword,
                      QList<TArchiveEntry>& AEntries);
    // Function, file and line of each address of a process whose memory map was AMapsText.
    void (*Symbolize)(const QList<quintptr>& AAddresses, const QByteArray& AMapsText,
                      bool AFirstIsExact, QList<TStackFrame>& AFrames);
};

constexpr int ReportWriterTableVersion = 1;
#define VARROWBY_REPORT_WRITER_ENTRY "VarrowbyReportWriter"

// The module's table, loaded on the first call; nullptr when the module cannot be loaded.
const TReportWriterTable* ReportWriterTable();

// The module's file name.
extern const QString ReportWriterLibrary;
