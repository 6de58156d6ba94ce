#pragma once

#include "platform/reporter/ErrorInfo.h"
#include "platform/reporter/Reporter.h"
#include "platform/reporter/SystemFacts.h"

#include <QString>
#include <QStringList>

// Threads: any thread may call these (the freeze watchdog reports from its own).

// What one report is made of, besides the error itself.
struct TReportContent {
    const TErrorInfo* Info = nullptr;
    QStringList CustomLines;
    TActiveWindowFacts Window;
    QString DisplayMode;
    TSystemFacts System;
    QStringList Modules; // when the options ask for modules and processes
    QStringList Processes;
    QString HowToReproduce; // typed by the user
    QStringList Notes;      // the reporter's own, such as why the report could not be sent
    QStringList Secrets;    // masked besides those the options hold
};

// The report as plain text: sections for the application, the error with its stack trace,
// the active window, computer, operating system, network, registers, custom data, what the
// user was doing, modules and processes. Items the options switch off are left out. Every
// secret the options hold, and secret items of connection strings, are masked.
QString ReportText(const TReportContent& AContent);

// What a report made with these options holds, in words for the user who decides whether to
// send it: one sentence per kind of fact, the custom fields by name (from their "name=value"
// lines), and the screenshot when the user is offered to attach one.
QString ReportContentsText(const TReportOptions& AOptions, const QStringList& ACustomLines,
                           bool AScreenshotOffered);

// The text with every occurrence of each secret, and secret items of connection strings,
// replaced by asterisks.
QString MaskSecrets(const QString& AText, const QStringList& ASecrets);

// Names the report's origin in words ("an event handler", ...).
QString OriginText(TErrorOrigin AOrigin);
