/*
 * Writes a reconciliation report as CSV or as a paged landscape PDF, taking every cell from
 * TReportTable::Text. The CSV path streams the rows of every table under one header row into a
 * QSaveFile, in blocks, and commits the file only after the last block. The drawing path runs
 * TReportPainter twice over the same layout: the first run has no painter and only counts pages,
 * and the second draws, so each footer can show "Page n of N". File errors are raised as
 * EFCreateError or EWriteError, and a save file that is never committed leaves the target file as
 * it was.
 */
#include "inventory/ReconciliationReport.h"

#include "platform/runtime/Exception.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPen>
#include <QSaveFile>

#include <algorithm>

namespace {

// Rows across all tables, used as the progress total; a table whose dataset is null or closed adds
// 0.
int TotalRows(const TReconciliationReport& AReport) {
    int rows = 0;
    for (const TReportTable& t : AReport.Tables) {
        rows += t.RowCount();
    }
    return rows;
}

// Returns the same file so a caller can open it and use it in one expression; a failed open throws
// before anything is written.
QSaveFile& OpenSaveFile(QSaveFile& AFile) {
    if (!AFile.open(QIODevice::WriteOnly)) {
        throw EFCreateError(
            QStringLiteral("Cannot create file %1: %2").arg(AFile.fileName(), AFile.errorString()));
    }
    return AFile;
}

// QSaveFile writes to a temporary file and replaces AFileName only here, so an exception raised
// earlier leaves any existing report intact.
void Commit(QSaveFile& AFile) {
    if (!AFile.commit()) {
        throw EWriteError(
            QStringLiteral("Cannot write file %1: %2").arg(AFile.fileName(), AFile.errorString()));
    }
}

// A short write throws; otherwise the block is emptied so the caller can keep appending to the
// same buffer.
void WriteBlock(QSaveFile& AFile, QByteArray& ABlock) {
    if (AFile.write(ABlock) != ABlock.size()) {
        throw EWriteError(
            QStringLiteral("Cannot write file %1: %2").arg(AFile.fileName(), AFile.errorString()));
    }
    ABlock.clear();
}

// A value starting with = + - or @ gets a leading apostrophe so a spreadsheet does not read it as
// a formula, and quoting runs after that. Example: -5,3 becomes '-5,3, then it contains a comma
// and is written as "'-5,3"; a"b is written as "a""b".
void AppendCsvField(QString& ALine, const QString& AValue) {
    QString value = AValue;
    if (!value.isEmpty() && QStringLiteral("=+-@").contains(value[0])) {
        value.prepend(QLatin1Char('\''));
    }
    if (value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) ||
        value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))) {
        value.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        value = QLatin1Char('"') + value + QLatin1Char('"');
    }
    ALine += value;
}

// ---- Drawing -----------------------------------------------------------------------------------

// The columns a page shows, with their share of the width.
struct TPageColumn {
    TReportColumn Column;
    // Row() uses Fallback only when it differs from Column, so an entry that names itself means no
    // fallback.
    TReportColumn Fallback; // shown when Column is empty (a location without a description)
    double Share;
};

// The shares add up to 1.00, so the six columns fill the printable width exactly; changing one
// share means changing another.
const TPageColumn PageColumns[] = {
    {rcEvpno, rcEvpno, 0.11},
    {rcStatus, rcStatus, 0.10},
    {rcArticle, rcArticle, 0.13},
    {rcDescription, rcDescription, 0.20},
    {rcFoundLocation, rcFoundLocno, 0.23},
    {rcExpectedLocation, rcExpectedLocno, 0.23},
};

// Lays out and draws one report on a paged device. With FPainter null, Text and Rule draw nothing
// and StartPage does not call newPage, but the positions and page count still advance. The layout
// therefore does not depend on whether it is drawing, and CountPages must run before Paint.
class TReportPainter {
public:
    TReportPainter(const TReconciliationReport& AReport, QPagedPaintDevice& ADevice)
        : FReport(AReport), FDevice(ADevice) {
        FBody.setPointSizeF(8);
        // Without ligatures, a reader's search finds "Sheriff" as typed.
        FBody.setStyleStrategy(QFont::PreferNoShaping);
        FBold = FBody;
        FBold.setBold(true);
        FTitle = FBold;
        FTitle.setPointSizeF(15);
        // Taken once here, so the counting run and the drawing run print the same time.
        FPrinted = QDateTime::currentDateTime();
    }

    // Lays the report out without drawing and returns its page count.
    int CountPages() {
        // Passes no progress callback, so the user sees progress only during drawing.
        Walk(nullptr, {});
        return FPage;
    }

    void Paint(int APages, const TProgressEvent& AProgress) {
        // The page count from CountPages; during the counting run it stays 0, but no footer is
        // drawn then.
        FPages = APages;
        QPainter painter;
        if (!painter.begin(&FDevice)) {
            throw EWriteError(QStringLiteral("Cannot draw the report"));
        }
        Walk(&painter, AProgress);
        painter.end();
    }

private:
    void Metrics(QPainter* APainter) {
        const QRectF page(QPointF(0, 0), QSizeF(FDevice.width(), FDevice.height()));
        // 0.45 inch on every side, in device units: at the PDF writer's 300 dpi the margin is 135
        // units.
        const double margin = FDevice.logicalDpiY() * 0.45;
        FArea = page.adjusted(margin, margin, -margin, -margin);
        FBodyHeight = QFontMetricsF(FBody, &FDevice).height();
        FLine = FBodyHeight * 1.35;
        FTitleHeight = QFontMetricsF(FTitle, &FDevice).height();
    }

    // FPainter is reset on each call, so the same instance first counts and then draws with
    // identical metrics.
    void Walk(QPainter* APainter, const TProgressEvent& AProgress) {
        FPainter = APainter;
        Metrics(APainter);
        FPage = 0;
        StartPage(false);
        Title();
        TProgressReport progress(AProgress, TotalRows(FReport));
        int done = 0;
        for (const TReportTable& table : FReport.Tables) {
            const int rows = table.RowCount();
            // A table begins where at least its heading and a few rows fit.
            if (FY + FLine * 5 > FBottom) {
                StartPage(true);
            }
            FY += FLine * 0.6;
            TableHeading(table, rows, false);
            for (int row = 0; row < rows; ++row) {
                // A row that would cross FBottom moves to a new page, and the table heading is
                // repeated there marked as continued.
                if (FY + FLine > FBottom) {
                    StartPage(true);
                    TableHeading(table, rows, true);
                }
                if (FPainter) {
                    Row(table, row);
                }
                FY += FLine;
                progress.Done(++done);
            }
            if (rows == 0) {
                Text(FBody, QRectF(FArea.left(), FY, FArea.width(), FLine), Qt::AlignLeft,
                     QStringLiteral("None."));
                FY += FLine;
            }
        }
        Signatures();
    }

    // Lines for the custodian and a witness to sign, on the last page.
    void Signatures() {
        // The signature block takes about seven lines: three of space, the lines and captions, and
        // a little below. If that much does not fit, it moves to a new page so it is never split.
        if (FY + FLine * 7 > FBottom) {
            StartPage(true);
        }
        FY += FLine * 3;
        // Two blocks, each 40% of the width with a 10% gap between them. In each block the name
        // line takes 65% and the date line runs from 70% to 100%.
        const double width = FArea.width() * 0.4;
        const double gap = FArea.width() * 0.1;
        const QString captions[] = {QStringLiteral("Custodian"), QStringLiteral("Witness")};
        for (int i = 0; i < 2; ++i) {
            const double x = FArea.left() + i * (width + gap);
            if (FPainter) {
                // At 300 dpi the pen is 2 units wide, the same as the rules under headings.
                FPainter->setPen(QPen(Qt::black, FDevice.logicalDpiY() / 150.0));
                FPainter->drawLine(QPointF(x, FY), QPointF(x + width * 0.65, FY));
                FPainter->drawLine(QPointF(x + width * 0.7, FY), QPointF(x + width, FY));
            }
            Text(FBody, QRectF(x, FY + FLine * 0.1, width * 0.65, FLine), Qt::AlignLeft,
                 captions[i] + QStringLiteral(" (name and signature)"));
            Text(FBody, QRectF(x + width * 0.7, FY + FLine * 0.1, width * 0.3, FLine),
                 Qt::AlignLeft, QStringLiteral("Date"));
        }
        FY += FLine * 1.5;
    }

    void StartPage(bool ANew) {
        // The device already has its first page, and the counting run must not add pages, so
        // newPage is called only for later pages while drawing.
        if (ANew && FPainter) {
            FDevice.newPage();
        }
        ++FPage;
        FY = FArea.top();
        // Keeps 1.5 lines clear above the footer, which is drawn in the last line of the area.
        FBottom = FArea.bottom() - FLine * 1.5;
        // Heading: the agency and what the report is, the inventory; a rule below.
        const QRectF band(FArea.left(), FY, FArea.width(), FLine);
        const QString agency =
            FReport.Agency.isEmpty() ? QString() : FReport.Agency + QStringLiteral(" - ");
        Text(FBold, band, Qt::AlignLeft, agency + QStringLiteral("Inventory Reconciliation"));
        Text(FBody, band, Qt::AlignRight, FReport.Inventory.Description);
        FY += FLine;
        Rule(FY);
        FY += FLine * 0.5;
        // Foot: when it was printed, and the page number.
        const QRectF foot(FArea.left(), FArea.bottom() - FLine, FArea.width(), FLine);
        Text(FBody, foot, Qt::AlignLeft,
             QStringLiteral("Printed ") + FPrinted.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        // Needs FPages from the counting run; CountPages before Paint is what makes this correct.
        Text(FBody, foot, Qt::AlignRight, QStringLiteral("Page %1 of %2").arg(FPage).arg(FPages));
    }

    void Title() {
        Text(FTitle, QRectF(FArea.left(), FY, FArea.width(), FTitleHeight), Qt::AlignLeft,
             QStringLiteral("Inventory Reconciliation"));
        FY += FTitleHeight * 1.3;
        const TInventoryFacts& inv = FReport.Inventory;
        const QList<QPair<QString, QString>> facts = {
            {QStringLiteral("Agency"), FReport.Agency},
            {QStringLiteral("Inventory"), inv.Description},
            {QStringLiteral("Inventory key"), inv.Key},
            {QStringLiteral("Kind"), inv.IsPartial ? QStringLiteral("Partial (linked locations)")
                                                   : QStringLiteral("Full (every location)")},
            {QStringLiteral("Started"), inv.DateStart.toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
            {QStringLiteral("Scan date"),
             FReport.ScanDate.toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
            {QStringLiteral("User"), FReport.UserName},
            {QStringLiteral("Missing items"), MissingScopeText(FReport.MissingScope)},
        };
        // Fact labels take 14% of the width. The summary below uses 1.3 times that for its labels
        // and 0.4 times for its right-aligned counts.
        const double labelWidth = FArea.width() * 0.14;
        for (const auto& [label, value] : facts) {
            Text(FBold, QRectF(FArea.left(), FY, labelWidth, FLine), Qt::AlignLeft, label);
            Text(FBody, QRectF(FArea.left() + labelWidth, FY, FArea.width() - labelWidth, FLine),
                 Qt::AlignLeft, value);
            FY += FLine;
        }
        FY += FLine * 0.5;
        Text(FBold, QRectF(FArea.left(), FY, FArea.width(), FLine), Qt::AlignLeft,
             QStringLiteral("Summary"));
        FY += FLine;
        for (const auto& [label, count] : SummaryCounts(FReport.Summary)) {
            Text(FBody, QRectF(FArea.left(), FY, labelWidth * 1.3, FLine), Qt::AlignLeft, label);
            Text(FBody, QRectF(FArea.left() + labelWidth * 1.3, FY, labelWidth * 0.4, FLine),
                 Qt::AlignRight, QString::number(count));
            FY += FLine;
        }
        // The same in one line, for whoever reads the file as text.
        Text(FBody, QRectF(FArea.left(), FY, FArea.width(), FLine), Qt::AlignLeft,
             SummaryLine(FReport.Summary));
        FY += FLine;
    }

    void TableHeading(const TReportTable& ATable, int ARows, bool AContinued) {
        // For example a title of "Missing items" with 12 rows gives "Missing items (12)", with ",
        // continued" added on later pages.
        QString title = QStringLiteral("%1 (%2)").arg(ATable.Title).arg(ARows);
        if (AContinued) {
            title += QStringLiteral(", continued");
        }
        Text(FBold, QRectF(FArea.left(), FY, FArea.width(), FLine), Qt::AlignLeft, title);
        FY += FLine;
        double x = FArea.left();
        for (const TPageColumn& c : PageColumns) {
            const double w = FArea.width() * c.Share;
            // Each caption is narrowed by 0.3 line so neighbouring columns keep a gap; Row uses
            // the same widths so the cells line up.
            Text(FBold, QRectF(x, FY, w - FLine * 0.3, FLine), Qt::AlignLeft,
                 ReportColumnCaption(c.Column));
            x += w;
        }
        FY += FLine;
        // Drawn slightly above the current line, so it sits just under the captions and not on the
        // first row.
        Rule(FY - FLine * 0.15);
    }

    void Row(const TReportTable& ATable, int ARow) {
        double x = FArea.left();
        for (const TPageColumn& c : PageColumns) {
            const double w = FArea.width() * c.Share;
            QString text = ATable.Text(ARow, c.Column);
            // A location whose description is empty shows its number instead, for example
            // rcFoundLocno in place of rcFoundLocation.
            if (text.isEmpty() && c.Fallback != c.Column) {
                text = ATable.Text(ARow, c.Fallback);
            }
            Text(FBody, QRectF(x, FY, w - FLine * 0.3, FLine), Qt::AlignLeft, text);
            x += w;
        }
    }

    void Text(const QFont& AFont, const QRectF& ARect, Qt::Alignment AAlign, const QString& AText) {
        // Returning early on a null painter is what turns the counting run into pure layout.
        if (!FPainter || AText.isEmpty()) {
            return;
        }
        FPainter->setFont(AFont);
        const QString shown =
            QFontMetricsF(AFont, &FDevice).elidedText(AText, Qt::ElideRight, ARect.width());
        FPainter->drawText(ARect, int(AAlign | Qt::AlignVCenter | Qt::TextSingleLine), shown);
    }

    void Rule(double AY) {
        if (FPainter) {
            FPainter->setPen(QPen(Qt::black, FDevice.logicalDpiY() / 150.0));
            FPainter->drawLine(QPointF(FArea.left(), AY), QPointF(FArea.right(), AY));
        }
    }

    const TReconciliationReport& FReport;
    QPagedPaintDevice& FDevice;
    QPainter* FPainter = nullptr;
    QFont FBody, FBold, FTitle;
    QDateTime FPrinted;
    QRectF FArea;
    double FBodyHeight = 0, FLine = 0, FTitleHeight = 0;
    double FY = 0, FBottom = 0;
    int FPage = 0;
    int FPages = 0;
};

} // namespace

// The order of these pairs is the order of the summary lines under the title.
QList<QPair<QString, int>> SummaryCounts(const TReconciliationSummary& ASummary) {
    return {
        {QStringLiteral("Scanned (total)"), ASummary.TotalScanned},
        {QStringLiteral("Scanned (distinct)"), ASummary.DistinctScanned},
        {ItemStatusText(isMatch), ASummary.Match},
        {ItemStatusText(isWrongLocation), ASummary.WrongLocation},
        {ItemStatusText(isNotInCustody), ASummary.NotInCustody},
        {ItemStatusText(isArchived), ASummary.Archived},
        {ItemStatusText(isUnknown), ASummary.Unknown},
        {ItemStatusText(isMissing), ASummary.Missing},
    };
}

QString SummaryLine(const TReconciliationSummary& ASummary) {
    return QStringLiteral("Scanned %1 (%2 distinct), Match %3, Wrong Location %4, Not In Custody "
                          "%5, Archived %6, Unknown %7, Missing %8")
        .arg(ASummary.TotalScanned)
        .arg(ASummary.DistinctScanned)
        .arg(ASummary.Match)
        .arg(ASummary.WrongLocation)
        .arg(ASummary.NotInCustody)
        .arg(ASummary.Archived)
        .arg(ASummary.Unknown)
        .arg(ASummary.Missing);
}

QPageSize::PageSizeId ReportPageSize(const QLocale& ALocale) {
    // Letter where the locale measures in inches (the United States and a few others).
    return ALocale.measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter
                                                                    : QPageSize::A4;
}

QString DefaultReportFileName(const TInventoryFacts& AInventory, const QDate& ADate,
                              const QString& ASuffix) {
    // Surrounding blanks are removed; a blank description falls back to "Inventory".
    QString name = AInventory.Description.trimmed();
    if (name.isEmpty()) {
        name = QStringLiteral("Inventory");
    }
    for (QChar& c : name) {
        // Characters not allowed in file names on common systems, and control characters below
        // 0x20, become underscores. Example: " Room 3/B " becomes "Room 3_B" followed by a space,
        // the ISO date, a dot and ASuffix.
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20) {
            c = QLatin1Char('_');
        }
    }
    return name + QLatin1Char(' ') + ADate.toString(Qt::ISODate) + QLatin1Char('.') + ASuffix;
}

void WriteReconciliationCsv(const TReconciliationReport& AReport, const QString& AFileName,
                            const TProgressEvent& AProgress) {
    QSaveFile file(AFileName);
    OpenSaveFile(file);
    QByteArray block("\xEF\xBB\xBF");
    QString line;
    // One header row covers all tables. Their rows follow one after another with no table titles,
    // each row having all rcColumnCount columns.
    for (int c = 0; c < rcColumnCount; ++c) {
        if (c > 0) {
            line += QLatin1Char(',');
        }
        AppendCsvField(line, ReportColumnCaption(TReportColumn(c)));
    }
    line += QStringLiteral("\r\n");
    block += line.toUtf8();
    TProgressReport progress(AProgress, TotalRows(AReport));
    int done = 0;
    for (const TReportTable& table : AReport.Tables) {
        for (int row = 0; row < table.RowCount(); ++row) {
            line.clear();
            for (int c = 0; c < rcColumnCount; ++c) {
                if (c > 0) {
                    line += QLatin1Char(',');
                }
                AppendCsvField(line, table.Text(row, TReportColumn(c)));
            }
            line += QStringLiteral("\r\n");
            block += line.toUtf8();
            // Flushes about every 256 KiB, so a large report is never held whole in memory.
            if (block.size() >= 256 * 1024) {
                WriteBlock(file, block);
            }
            progress.Done(++done);
        }
    }
    // Writes what remains, which may be only the header, before the commit.
    WriteBlock(file, block);
    Commit(file);
}

int PaintReconciliationReport(const TReconciliationReport& AReport, QPagedPaintDevice& ADevice,
                              const TProgressEvent& AProgress) {
    TReportPainter painter(AReport, ADevice);
    const int pages = painter.CountPages();
    painter.Paint(pages, AProgress);
    return pages;
}

void WriteReconciliationPdf(const TReconciliationReport& AReport, const QString& AFileName,
                            const TProgressEvent& AProgress) {
    QSaveFile file(AFileName);
    OpenSaveFile(file);
    {
        QPdfWriter writer(&file);
        writer.setCreator(QStringLiteral("Varrowby"));
        writer.setTitle(QStringLiteral("Inventory Reconciliation - ") +
                        AReport.Inventory.Description);
        // The margin and pen widths in TReportPainter come from this resolution through
        // logicalDpiY.
        writer.setResolution(300);
        const QPageSize size(ReportPageSize(QLocale()));
        // The layout has no margins because TReportPainter sets its own from the device
        // resolution.
        writer.setPageLayout(QPageLayout(size, QPageLayout::Landscape, QMarginsF(0, 0, 0, 0)));
        PaintReconciliationReport(AReport, writer, AProgress);
    }
    Commit(file);
}
