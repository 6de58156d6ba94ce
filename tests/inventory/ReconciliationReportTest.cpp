// The reconciliation report as CSV and PDF: what a spreadsheet reads back, what a PDF reader
// finds in the pages, and that a failed write leaves nothing behind.
#include "inventory/ReconciliationReport.h"

#include "inventory/InventoryTestSupport.h"
#include "inventory/Reconciliation.h"
#include "platform/data/VirtualTable.h"
#include "platform/runtime/Exception.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// The records of an RFC 4180 text: fields split at commas outside quotes, records at CR LF.
QList<QStringList> ParseCsv(const QString& AText) {
    QList<QStringList> records;
    QStringList record;
    QString field;
    // quoted is true from an opening quote up to its closing one; while it is set, commas, CR and
    // LF are kept as field text, which is how the multi-line description in the CSV test reads
    // back as one field.
    bool quoted = false;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote character: one is appended and
            // the second skipped, so "Ring, gold, ""18k""" reads back as Ring, gold, "18k".
            if (c == QLatin1Char('"') && i + 1 < AText.size() && AText[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                // A single quote closes the quoted stretch; any characters after it, up to the
                // next comma or CR LF, still join the same field.
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            // A quote opens a quoted stretch wherever it appears in a field, not only at its
            // start.
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            record.append(field);
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < AText.size() &&
                   AText[i + 1] == QLatin1Char('\n')) {
            // Only CR followed by LF ends a record; a lone CR or a lone LF outside quotes stays in
            // the field. The ++i below skips the LF.
            record.append(field);
            records.append(record);
            record.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Every record must end with CR LF; a field or record still open here means the text did not,
    // and that last record is left out of the result. Empty text gives no records and passes.
    EXPECT_TRUE(record.isEmpty() && field.isEmpty()) << "the last record has no line end";
    return records;
}

// The text of a PDF through pdftotext, pages separated by form feeds.
QString PdfText(const QString& AFile) {
    QProcess p;
    // -layout keeps the columns apart; "-" makes pdftotext write to standard output, which is read
    // back below.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), AFile, QStringLiteral("-")});
    // waitForFinished also returns false when the program could not be started, so a missing
    // pdftotext fails here, after up to 60 seconds when it hangs.
    EXPECT_TRUE(p.waitForFinished(60000)) << "pdftotext (poppler-utils) did not run";
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A report over one table of rows held in memory.
class ReportOfRows : public ::testing::Test {
protected:
    void SetUp() override {
        // Only five report columns get fields below; every other column reads back as an empty
        // cell, as the Custody check in the CSV test expects.
        FTable.AddField(QStringLiteral("Status"), ftString, 20);
        FTable.AddField(QStringLiteral("Evpno"), ftString, 15);
        FTable.AddField(QStringLiteral("Description"), ftString, 100);
        FTable.AddField(QStringLiteral("Archive"), ftBoolean);
        FTable.AddField(QStringLiteral("ScanDate"), ftDateTime);
        FTable.Open();
        FReport.Agency = QStringLiteral("Harbor County Sheriff");
        // The key and the description are both checked in the PDF: the description in every page
        // heading, the key on page 1 only.
        FReport.Inventory = {QStringLiteral("0FullInventoryKey00001"),
                             QStringLiteral("Spring count: annex/bulk"), QDateTime(), false};
        FReport.ScanDate = QDateTime(QDate(2026, 3, 2), QTime(9, 30));
        FReport.UserName = QStringLiteral("CUSTODIAN");
        TReportTable table;
        table.Title = QStringLiteral("Scanned Items");
        table.DataSet = &FTable;
        table.Fields[rcStatus] = FTable.FieldByName(QStringLiteral("Status"));
        table.Fields[rcEvpno] = FTable.FieldByName(QStringLiteral("Evpno"));
        table.Fields[rcDescription] = FTable.FieldByName(QStringLiteral("Description"));
        table.Fields[rcArchive] = FTable.FieldByName(QStringLiteral("Archive"));
        table.Fields[rcScanDate] = FTable.FieldByName(QStringLiteral("ScanDate"));
        FReport.Tables = {table};
    }
    // Archive and ScanDate default to null variants, which the CSV must write as empty cells (the
    // G-7 row).
    void Add(const QString& AEvpno, const QString& ADescription, const QVariant& AArchive = {},
             const QVariant& AScanDate = {}) {
        FTable.Append();
        FTable.FieldByName(QStringLiteral("Status"))->SetAsString(QStringLiteral("Match"));
        FTable.FieldByName(QStringLiteral("Evpno"))->SetAsString(AEvpno);
        FTable.FieldByName(QStringLiteral("Description"))->SetAsString(ADescription);
        FTable.FieldByName(QStringLiteral("Archive"))->SetAsVariant(AArchive);
        FTable.FieldByName(QStringLiteral("ScanDate"))->SetAsVariant(AScanDate);
        FTable.Post();
    }
    QString File(const char* AName) const { return FDir.filePath(QLatin1String(AName)); }

    QTemporaryDir FDir;
    TVirtualTable FTable;
    TReconciliationReport FReport;
};

TEST_F(ReportOfRows, CsvReadsBackFieldForField) {
    struct TCase {
        QString Evpno;
        QString Description;
        QString Expected; // the description as read back
    };
    // One case each for commas and quotes, CR LF next to a lone LF, non-ASCII letters, text that
    // begins with = (expected back with a leading apostrophe) and an empty description.
    const TCase cases[] = {
        {"A-1", "Plain", "Plain"},
        {"B,2", "Ring, gold, \"18k\"", "Ring, gold, \"18k\""},
        {"C-3", "Two\r\nlines and a lone\nbreak", "Two\r\nlines and a lone\nbreak"},
        {"D-4", QStringLiteral("Café crème, naïve Straße €5"),
         QStringLiteral("Café crème, naïve Straße €5")},
        {"E-5", "=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
        {"F-6", "", ""},
    };
    for (const TCase& c : cases) {
        // Every case row is archived and scanned at 09:30:05, read back as "Yes" and as
        // 2026-03-02T09:30:05.
        Add(c.Evpno, c.Description, true, QDateTime(QDate(2026, 3, 2), QTime(9, 30, 5)));
    }
    Add(QStringLiteral("G-7"), QStringLiteral("No facts"));
    WriteReconciliationCsv(FReport, File("report.csv"));

    const QByteArray bytes = ReadTestFile(File("report.csv"));
    // The file starts with the UTF-8 byte order mark; parsing starts after its three bytes.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QList<QStringList> records = ParseCsv(QString::fromUtf8(bytes.mid(3)));
    // A header record, one per case and one for G-7: 6 + 2 = 8 records.
    ASSERT_EQ(records.size(), qsizetype(std::size(cases)) + 2);
    EXPECT_EQ(records[0].join(QLatin1Char('|')),
              QStringLiteral("Evidence Number|Status|Article|Description|Serial Number|Found "
                             "Location Number|Found Location|Expected Location Number|Expected "
                             "Location|Archive|Custody|Scan Date|User ID"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QStringList& r = records[qsizetype(i) + 1];
        // Every record must have rcColumnCount fields, so each rc constant indexes its column
        // directly.
        ASSERT_EQ(r.size(), rcColumnCount) << i;
        EXPECT_EQ(r[rcEvpno], cases[i].Evpno);
        EXPECT_EQ(r[rcDescription], cases[i].Expected);
        EXPECT_EQ(r[rcArchive], QStringLiteral("Yes"));
        EXPECT_EQ(r[rcScanDate], QStringLiteral("2026-03-02T09:30:05"));
        EXPECT_EQ(r[rcCustody], QString());
    }
    EXPECT_EQ(records.back()[rcArchive], QString());
    EXPECT_EQ(records.back()[rcScanDate], QString());
    // Only the file itself: the temporary one it was written under is gone.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files), QStringList{"report.csv"});
}

TEST_F(ReportOfRows, AFailedWriteLeavesNothingAndTheEarlierFileAsItWas) {
    Add(QStringLiteral("A-1"), QStringLiteral("Plain"));
    // A folder that does not exist makes both writers throw EFCreateError before anything is
    // written.
    EXPECT_THROW(WriteReconciliationCsv(FReport, File("no/such/folder/report.csv")), EFCreateError);
    EXPECT_THROW(WriteReconciliationPdf(FReport, File("no/such/folder/report.pdf")), EFCreateError);

    // These earlier files must survive the interrupted writes below byte for byte.
    WriteTestFile(File("report.csv"), "earlier");
    WriteTestFile(File("report.pdf"), "earlier");
    // An error after the first row ends the writes half-way.
    const TProgressEvent stop = [](int ADone, int) {
        if (ADone > 0) {
            throw EWriteError(QStringLiteral("stopped"));
        }
    };
    EXPECT_THROW(WriteReconciliationCsv(FReport, File("report.csv"), stop), EWriteError);
    EXPECT_THROW(WriteReconciliationPdf(FReport, File("report.pdf"), stop), EWriteError);
    EXPECT_EQ(ReadTestFile(File("report.pdf")), QByteArray("earlier"));
    EXPECT_EQ(ReadTestFile(File("report.csv")), QByteArray("earlier"));
    // Only the two earlier files remain, so neither aborted write left its temporary file behind.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files), (QStringList{"report.csv", "report.pdf"}));
}

TEST_F(ReportOfRows, PdfPagesCarryHeadingsAndNumbers) {
    // 150 rows with six-digit numbers, e.g. 19-000001, fill at least three pages; only row 150
    // carries non-ASCII text, so it must turn up on the last page.
    for (int i = 1; i <= 150; ++i) {
        Add(QStringLiteral("19-%1").arg(i, 6, 10, QLatin1Char('0')),
            i == 150 ? QStringLiteral("Last row, naïve") : QStringLiteral("Bicycle"));
    }
    // The summary is set by hand here; the first page must print these numbers as given.
    FReport.Summary.TotalScanned = 151;
    FReport.Summary.DistinctScanned = 150;
    FReport.Summary.Match = 150;
    WriteReconciliationPdf(FReport, File("report.pdf"));
    ASSERT_TRUE(ReadTestFile(File("report.pdf")).startsWith("%PDF-"));

    // pdftotext ends each page with a form feed; SkipEmptyParts drops the empty piece after the
    // last one.
    QStringList pages = PdfText(File("report.pdf")).split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    for (QString& page : pages) {
        page = page.simplified(); // columns laid out by the reader's own spacing
    }
    ASSERT_GE(pages.size(), 3);
    for (qsizetype p = 0; p < pages.size(); ++p) {
        // p counts from 0 while the footers count pages from 1.
        EXPECT_TRUE(pages[p].contains(QStringLiteral("Page %1 of %2").arg(p + 1).arg(pages.size())))
            << p;
        EXPECT_TRUE(pages[p].contains(QStringLiteral("Harbor County Sheriff - Inventory "
                                                     "Reconciliation")))
            << p;
        EXPECT_TRUE(pages[p].contains(QStringLiteral("Evidence Number"))) << pages[p].toStdString();
    }
    EXPECT_TRUE(pages[0].contains(
        QStringLiteral("Scanned 151 (150 distinct), Match 150, Wrong Location 0, Not In Custody 0, "
                       "Archived 0, Unknown 0, Missing 0")));
    // A table that runs onto a further page repeats its title with the row count and "continued".
    EXPECT_TRUE(pages[1].contains(QStringLiteral("Scanned Items (150), continued")));
    EXPECT_TRUE(pages.back().contains(QStringLiteral("Last row, naïve")));
    // The heading names the inventory by its description; its key is said once, on page 1.
    EXPECT_TRUE(pages[1].contains(QStringLiteral("Spring count: annex/bulk")));
    EXPECT_FALSE(pages[1].contains(QStringLiteral("0FullInventoryKey00001")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("0FullInventoryKey00001")));
    // The custodian and a witness sign at the end, once.
    for (const QString& signer : {QStringLiteral("Custodian (name and signature)"),
                                  QStringLiteral("Witness (name and signature)")}) {
        EXPECT_TRUE(pages.back().contains(signer)) << signer.toStdString();
        EXPECT_FALSE(pages[0].contains(signer)) << signer.toStdString();
    }
}

TEST_F(ReportOfRows, PdfPaperIsLetterOrA4ByTheLocale) {
    Add(QStringLiteral("A-1"), QStringLiteral("Plain"));
    struct TCase {
        QLocale Locale;
        QPageSize::PageSizeId Size;
        const char* MediaBox; // landscape, in points
    };
    const TCase cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QPageSize::Letter,
         "792.000000 612.000000"},
        {QLocale(QLocale::English, QLocale::Canada), QPageSize::A4, "842.000000 595.000000"},
        {QLocale(QLocale::German, QLocale::Germany), QPageSize::A4, "842.000000 595.000000"},
    };
    // A default-constructed QLocale is the current default; it is restored after the loop so later
    // tests do not run under the last case's locale.
    const QLocale before;
    for (const TCase& c : cases) {
        // United States gives Letter; Canada and Germany give A4, so English alone does not pick
        // Letter.
        EXPECT_EQ(ReportPageSize(c.Locale), c.Size) << c.Locale.name().toStdString();
        // WriteReconciliationPdf takes no locale, so the default set here is what chooses its
        // paper.
        QLocale::setDefault(c.Locale);
        WriteReconciliationPdf(FReport, File("paper.pdf"));
        const QByteArray pdf = ReadTestFile(File("paper.pdf"));
        // The media box is landscape, width first: Letter is 792 by 612 points, A4 842 by 595.
        // Only the 40 bytes after /MediaBox are searched.
        const qsizetype box = pdf.indexOf("/MediaBox");
        ASSERT_GE(box, 0);
        EXPECT_TRUE(pdf.mid(box, 40).contains(c.MediaBox))
            << c.Locale.name().toStdString() << ": " << pdf.mid(box, 60).toStdString();
    }
    QLocale::setDefault(before);
}

TEST(ReportFileNameTest, NamesComeFromTheInventoryAndTheDate) {
    const QDate day(2026, 3, 2);
    // ':', '/' and '?' in the description become '_', then a space, the ISO date and the extension
    // follow; facts with no description give "Inventory".
    EXPECT_EQ(DefaultReportFileName({QString(), QStringLiteral("Vault: spot/check?"), {}, true},
                                    day, QStringLiteral("csv")),
              QStringLiteral("Vault_ spot_check_ 2026-03-02.csv"));
    EXPECT_EQ(DefaultReportFileName({}, day, QStringLiteral("pdf")),
              QStringLiteral("Inventory 2026-03-02.pdf"));
}

// From scans on the agency server to the files: the same numbers in the CSV and the PDF.
class ReportOfScans : public InventoryServerTest {};

TEST_F(ReportOfScans, CsvAndPdfHoldTheNumbersOfTheReconciliation) {
    // A LOCNO line sets the location for the item lines that follow it; NOPE-9 is unknown to the
    // server.
    QStringList lines = {"LOCNO0000001001", "a-1", "NOPE-9", "LOCNO0000001003", "b-2"};
    FModule->LoadScannedItems(PartKey, ScansFromLines(lines));
    TReconciliation reconciliation(nullptr, FModule->dbEvidence, FModule->qryEvpLocLookup);
    // This runs before Summarize, whose Missing count is checked next.
    reconciliation.FindMissingScannedItems(FModule.get());
    TReconciliationReport report;
    report.Agency = reconciliation.AgencyName();
    report.Inventory = reconciliation.InventoryFacts(PartKey);
    report.ScanDate = QDateTime::currentDateTime();
    report.UserName = QStringLiteral("CUSTODIAN");
    report.Summary = reconciliation.Summarize(FModule->tblItems, QStringLiteral("Custody"),
                                              FModule->TotalScannedItems());
    // Tables is not assigned again after the second load, yet the CSV written below is expected to
    // hold the second load's rows.
    report.Tables = {ScannedItemsTable(FModule.get()), reconciliation.MissingTable()};
    ASSERT_EQ(report.Summary.Missing, 0); // A-1 and B-2 were scanned in 1001 and 1002

    // B-2 is missing once its location 1002 has been scanned.
    lines = QStringList{"LOCNO0000001001", "a-1", "NOPE-9", "LOCNO0000001002", "D-4"};
    // The second load replaces the first; with 1002 now scanned and B-2 not found, B-2 becomes
    // missing, and D-4 comes in not in custody.
    FModule->LoadScannedItems(PartKey, ScansFromLines(lines));
    reconciliation.FindMissingScannedItems(FModule.get());
    report.Summary = reconciliation.Summarize(FModule->tblItems, QStringLiteral("Custody"),
                                              FModule->TotalScannedItems());
    ASSERT_EQ(report.Summary.Missing, 1);

    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("r.csv"));
    const QString pdf = dir.filePath(QStringLiteral("r.pdf"));
    WriteReconciliationCsv(report, csv);
    WriteReconciliationPdf(report, pdf);
    const QList<QStringList> records = ParseCsv(QString::fromUtf8(ReadTestFile(csv).mid(3)));
    QStringList statuses;
    // Record 0 is the header; the rest are the scanned rows followed by the missing ones, in table
    // order.
    for (qsizetype i = 1; i < records.size(); ++i) {
        statuses.append(records[i][rcStatus] + QLatin1Char(' ') + records[i][rcEvpno]);
    }
    EXPECT_EQ(statuses,
              (QStringList{"Not In Custody D-4", "Unknown NOPE-9", "Match A-1", "Missing B-2"}));
    EXPECT_EQ(records[1][0], QStringLiteral("D-4")) << "the evidence number comes first";
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains(SummaryLine(report.Summary))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Missing Items (1)")));
    EXPECT_TRUE(text.contains(QStringLiteral("B-2")));
    EXPECT_TRUE(text.contains(QStringLiteral("in the scanned locations")));
    // The whole PDF names the inventory key once, on its first page.
    EXPECT_EQ(text.count(QStringLiteral("0PartInventoryKey00002")), 1);
}

} // namespace
