#pragma once

#include <QStringList>

// The report command. It draws its PDF with the GUI's fonts, so it runs in a program of its own,
// varrowby-db-report, which alone of the tool loads the GUI's libraries; varrowby-db hands the
// command line over to it.
inline constexpr const char* ReportUsage =
    "report CONNECTION-STRING INVENTORY-KEY --csv FILE | --pdf FILE [--whole-inventory]";
inline constexpr const char* ReportSummary =
    "write the reconciliation of an imported inventory (its stored items and the items not found "
    "in the locations scanned, or with --whole-inventory in every location it covers) as CSV or "
    "PDF";

// Runs in varrowby-db-report: AArgs are the command's arguments.
int ReportCommand(const QStringList& AArgs);

// Runs in varrowby-db: replaces the process with varrowby-db-report (beside varrowby-db, or in
// ../lib/varrowby where the package installs it) and the same arguments; raises Exception when
// that program cannot be started.
int RunReportProgram(const QStringList& AArgs);
