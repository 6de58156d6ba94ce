#pragma once

#include "inventory/Reconciliation.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QPageSize>
#include <QString>
#include <QStringList>

// Threads: GUI thread only (the report is drawn with the GUI's fonts).

class QPagedPaintDevice;

// Everything a reconciliation report shows: who and what it is about, the counts, and the
// tables (the scanned items, then the missing items).
struct TReconciliationReport {
    QString Agency;
    TInventoryFacts Inventory;
    QDateTime ScanDate;
    QString UserName;
    TReconciliationSummary Summary;
    TMissingScope MissingScope = msScannedLocations;
    QList<TReportTable> Tables;
};

// The paper a report is laid out on: Letter where the locale measures in inches, else A4.
QPageSize::PageSizeId ReportPageSize(const QLocale& ALocale);

// The summary as caption and count, in the order a report shows them: "Scanned (total)",
// "Scanned (distinct)", "Match", "Wrong Location", "Not In Custody", "Archived",
// "Unknown", "Missing".
QList<QPair<QString, int>> SummaryCounts(const TReconciliationSummary& ASummary);
// The summary in one line: "Scanned 6 (5 distinct), Match 1, ..., Missing 4".
QString SummaryLine(const TReconciliationSummary& ASummary);

// "<inventory description> <yyyy-MM-dd>.<suffix>", with characters that no file system takes
// replaced; "Inventory" when the description is empty.
QString DefaultReportFileName(const TInventoryFacts& AInventory, const QDate& ADate,
                              const QString& ASuffix);

// The rows of every table under one header row, as RFC 4180 text: UTF-8 with a byte-order
// mark, CR LF line ends, fields with a comma, a quote or a line break in double quotes (quotes
// doubled), dates in ISO 8601. A field that begins like a spreadsheet formula (=, +, -, @)
// gets a leading apostrophe so that a spreadsheet shows it instead of running it.
// The file is written under a temporary name and renamed when complete: a failure leaves any
// earlier file as it was. Raises EFCreateError or EWriteError.
void WriteReconciliationCsv(const TReconciliationReport& AReport, const QString& AFileName,
                            const TProgressEvent& AProgress = {});

// The report as PDF pages, on Letter or A4 by the program's locale (ReportPageSize): the
// inventory, the summary, then each table with its header row on every page, and lines for the
// custodian's and a witness's signature at the end; each page has a heading (the agency and the
// inventory's description) and "Page n of m". Written and renamed like the CSV.
void WriteReconciliationPdf(const TReconciliationReport& AReport, const QString& AFileName,
                            const TProgressEvent& AProgress = {});

// Draws the report on a device that starts a new page on request (a PDF writer or a
// printer); returns the number of pages. The device's page layout is kept.
int PaintReconciliationReport(const TReconciliationReport& AReport, QPagedPaintDevice& ADevice,
                              const TProgressEvent& AProgress = {});
