#pragma once

#include "platform/reporter/Senders.h"

// The senders and libcurl, with what it brings (some twenty libraries), live in a library of
// their own, libvarrowby-report-senders.so, loaded the first time a report is sent: a program
// that never sends one never loads them. Its one entry hands out this table. Errors do not
// cross the boundary as exceptions: a way of sending answers an empty text when it went well,
// else the reason.
struct TReportSenderTable {
    int Version;
    QString (*SendByMailProgram)(const TReportOptions&, const TReportPackage&);
    QString (*SendDirectToMx)(const TReportOptions&, const TReportPackage&);
    QString (*SendBySmtpServer)(const TReportOptions&, const TReportPackage&);
    QString (*SendByHttp)(const TReportOptions&, const TReportPackage&);
    QString (*SendByFtp)(const TReportOptions&, const TReportPackage&);
    TSendResult (*SendReport)(const TReportOptions&, const TReportPackage&);
    TMxLookup (*SetMxLookup)(TMxLookup);
    QString (*SetMailProgram)(const QString&);
};

constexpr int ReportSenderTableVersion = 1;
#define VARROWBY_REPORT_SENDERS_ENTRY "VarrowbyReportSenders"
