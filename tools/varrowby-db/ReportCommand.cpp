/*
 * ReportCommand connects to the database named by the first positional argument and has a
 * TReconciliation load, for the inventory key in the second, the inventory's facts, the agency
 * name, the stored items and the missing ones. It then picks the latest scan among the stored
 * items to date the report and name its user, and adds a summary and two tables. The same report
 * goes to the CSV writer, the PDF writer or both. Progress goes to standard error only when that
 * is a terminal; the written file names and a one-line summary go to standard output.
 */
#include "ReportCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "inventory/ReconciliationReport.h"
#include "platform/data/Connection.h"
#include "platform/data/ConnectionString.h"
#include "platform/runtime/Exception.h"

#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

// The reconciliation of an imported inventory, from its stored items. The scans' total is not
// stored, so the total is the number of stored items.
int ReportCommand(const QStringList& AArgs) {
    const TCommandLine line = ParseArgs(AArgs, {QStringLiteral("csv"), QStringLiteral("pdf")},
                                        {QStringLiteral("whole-inventory")}, 2);
    const QString csv = line.Options.value(QStringLiteral("csv"));
    const QString pdf = line.Options.value(QStringLiteral("pdf"));
    // An option given with an empty value is a usage error rather than being skipped, so only an
    // absent option means that output is not wanted.
    if (line.Options.contains(QStringLiteral("csv")) && csv.isEmpty()) {
        throw EUsageError(QStringLiteral("--csv needs a file name"));
    }
    if (line.Options.contains(QStringLiteral("pdf")) && pdf.isEmpty()) {
        throw EUsageError(QStringLiteral("--pdf needs a file name"));
    }
    // At least one output is required; when both are given, both files are written from the one
    // report built below.
    if (csv.isEmpty() && pdf.isEmpty()) {
        throw EUsageError(QStringLiteral("give --csv FILE or --pdf FILE"));
    }
    const QString key = line.Positional[1];
    TMSConnection connection;
    connection.SetConnectString(line.Positional[0]);
    try {
        connection.Connect();
    } catch (Exception& e) {
        // The caught object is changed in place and rethrown with throw;, so the caller still sees
        // an Exception, now with the connection string passed through MaskConnectionString at the
        // front of its message.
        e.SetMessage(QStringLiteral("Cannot connect with %1: %2")
                         .arg(MaskConnectionString(line.Positional[0]), e.Message()));
        throw;
    }
    TReconciliation reconciliation(nullptr, &connection);
    // The scope is set before any items are read, and report.MissingScope is read back from the
    // reconciliation, so the report states the scope that was used.
    if (line.Options.contains(QStringLiteral("whole-inventory"))) {
        reconciliation.SetMissingScope(msWholeInventory);
    }
    TReconciliationReport report;
    report.MissingScope = reconciliation.MissingScope();
    report.Inventory = reconciliation.InventoryFacts(key);
    report.Agency = reconciliation.AgencyName();
    reconciliation.OpenStoredItems(key);
    reconciliation.FindMissingStoredItems(key);
    // The latest scan names the date and the user.
    TQvMSQuery* stored = reconciliation.qryStoredItems;
    const TField* scanDate = stored->FieldByName(QStringLiteral("ScanDate"));
    const TField* user = stored->FieldByName(QStringLiteral("UserID"));
    QString perNo;
    // Rows with an invalid date are skipped, and a later row wins only when strictly later, so
    // ties keep the first row: dates 3rd, invalid, 5th, 5th give the 5th from the third row. When
    // no row has a valid date, perNo stays empty and the user name stays null without a lookup.
    for (int row = 0; row < stored->RecordCount(); ++row) {
        const QDateTime when = stored->FieldValueAt(row, scanDate).toDateTime();
        if (when.isValid() && (!report.ScanDate.isValid() || when > report.ScanDate)) {
            report.ScanDate = when;
            perNo = stored->FieldValueAt(row, user).toString();
        }
    }
    // Named as the window names the user who made a report: by the login name.
    report.UserName = perNo.isEmpty() ? QString() : reconciliation.UserNameByPerNo(perNo);
    report.Summary =
        reconciliation.Summarize(stored, QStringLiteral("ItemKey"), stored->RecordCount());
    report.Tables = {reconciliation.StoredItemsTable(), reconciliation.MissingTable()};

    // Tested once: progress lines start with a carriage return to overwrite each other, and the
    // line is cleared with an escape sequence before the "Wrote" message.
    const bool terminal = isatty(fileno(stderr));
    // Generic, so both writers, passed as function pointers, share the same progress display and
    // message.
    const auto write = [&](const QString& AFile, auto AWriter) {
        AWriter(report, AFile, [&](int ADone, int ATotal) {
            // ATotal > 0 avoids dividing by zero, and the qint64 keeps ADone * 100 from
            // overflowing an int: 30,000,000 done gives 3,000,000,000 before the division.
            if (terminal && ATotal > 0) {
                Err(QStringLiteral("\rWriting %1: %2%")
                        .arg(AFile)
                        .arg(qint64(ADone) * 100 / ATotal));
            }
        });
        if (terminal) {
            Err(QStringLiteral("\r\033[K"));
        }
        Out(QStringLiteral("Wrote %1\n").arg(AFile));
    };
    if (!csv.isEmpty()) {
        write(csv, &WriteReconciliationCsv);
    }
    if (!pdf.isEmpty()) {
        write(pdf, &WriteReconciliationPdf);
    }
    Out(QStringLiteral("%1 (%2): %3\n")
            .arg(report.Inventory.Description, report.Inventory.Key, SummaryLine(report.Summary)));
    return 0;
}
