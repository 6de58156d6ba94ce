/*
 * Holds one definition per item column (field name, header, field type, width, grid width and, for
 * locations, the number it is looked up by) and derives from it the dataset fields, the grid
 * column lists and the searched columns. The table is indexed by TReportColumn value, so its
 * entries must stay in enum order. Every other function here reads it through ItemColumn.
 */
#include "inventory/ItemColumns.h"

#include "platform/data/DataSet.h"

#include <array>

namespace {

const std::array<TItemColumn, rcItemColumnCount>& Columns() {
    // A function-local static is built once, on the first call, and the language makes that first
    // build thread-safe. Each entry repeats its enum value, but lookups go by position, so an
    // entry out of place would give another column's definition. Size is 0 for non-text types, and
    // the two location descriptions name the number field they are looked up by.
    static const std::array<TItemColumn, rcItemColumnCount> columns = {{
        {rcEvpno,
         QStringLiteral("Evpno"),
         QStringLiteral("Evidence Number"),
         ftString,
         15,
         120,
         {}},
        {rcStatus, QStringLiteral("Status"), QStringLiteral("Status"), ftString, 20, 120, {}},
        {rcArticle, QStringLiteral("Article"), QStringLiteral("Article"), ftString, 25, 140, {}},
        {rcDescription,
         QStringLiteral("Description"),
         QStringLiteral("Description"),
         ftString,
         50,
         200,
         {}},
        {rcSerno, QStringLiteral("Serno"), QStringLiteral("Serial Number"), ftString, 20, 0, {}},
        {rcFoundLocno,
         QStringLiteral("FoundLocno"),
         QStringLiteral("Found Location Number"),
         ftLargeint,
         0,
         0,
         {}},
        {rcFoundLocation, QStringLiteral("FoundLocation"), QStringLiteral("Found Location"),
         ftString, 79, 200, QStringLiteral("FoundLocno")},
        {rcExpectedLocno,
         QStringLiteral("ExpectedLocno"),
         QStringLiteral("Expected Location Number"),
         ftLargeint,
         0,
         0,
         {}},
        {rcExpectedLocation, QStringLiteral("ExpectedLocation"),
         QStringLiteral("Expected Location"), ftString, 79, 200, QStringLiteral("ExpectedLocno")},
        {rcArchive, QStringLiteral("Archive"), QStringLiteral("Archive"), ftBoolean, 0, 0, {}},
        {rcCustody, QStringLiteral("Custody"), QStringLiteral("Custody"), ftBoolean, 0, 0, {}},
        {rcScanDate, QStringLiteral("ScanDate"), QStringLiteral("Scan Date"), ftDateTime, 0, 0, {}},
        {rcUserID, QStringLiteral("UserID"), QStringLiteral("User ID"), ftString, 10, 0, {}},
        {rcOAN, QStringLiteral("OAN"), QStringLiteral("OAN"), ftString, 20, 0, {}},
        {rcModelno, QStringLiteral("Modelno"), QStringLiteral("Model Number"), ftString, 20, 0, {}},
        {rcBrand, QStringLiteral("Brand"), QStringLiteral("Brand"), ftString, 40, 0, {}},
    }};
    return columns;
}

} // namespace

const TItemColumn& ItemColumn(TReportColumn AColumn) {
    return Columns()[size_t(AColumn)];
}

QString ReportColumnCaption(TReportColumn AColumn) {
    // Values outside 0..rcItemColumnCount-1 give an empty caption, because ItemColumn indexes the
    // array without a range check.
    return AColumn >= 0 && AColumn < rcItemColumnCount ? ItemColumn(AColumn).Label : QString();
}

TField* AddItemField(TDataSet* ADataSet, TReportColumn AColumn, TDataSet* ALocationLookup,
                     int ASize) {
    // A copy, so that a size override changes only this field and never the shared table.
    TItemColumn column = ItemColumn(AColumn);
    if (ASize >= 0) {
        column.Size = ASize;
    }
    TField* field = nullptr;
    // Status has no stored value: the dataset's OnCalcFields must set it, as the reconciliation
    // queries do.
    if (AColumn == rcStatus) {
        field = ADataSet->AddCalcField(column.Name, column.Type, column.Size);
    } else if (!column.LocationField.isEmpty()) {
        // The description is found by matching the number field (e.g. FoundLocno) against LOCNO in
        // ALocationLookup and taking its Description.
        field = ADataSet->AddLookupField(column.Name, column.Type, column.Size,
                                         column.LocationField, ALocationLookup,
                                         QStringLiteral("LOCNO"), QStringLiteral("Description"));
    } else {
        field = ADataSet->AddField(column.Name, column.Type, column.Size);
    }
    field->SetDisplayLabel(column.Label);
    return field;
}

QList<TGridColumn> ItemGridColumns(std::initializer_list<TReportColumn> AColumns) {
    // Lets callers pass a braced list, such as {rcEvpno, rcStatus}, to the QList overload.
    return ItemGridColumns(QList<TReportColumn>(AColumns));
}

QList<TGridColumn> ItemGridColumns(const QList<TReportColumn>& AColumns) {
    QList<TGridColumn> grid;
    for (const TReportColumn c : AColumns) {
        // A GridWidth of 0 is passed through, so such columns take the field's display width.
        grid.append(TGridColumn{ItemColumn(c).Name, QString(), ItemColumn(c).GridWidth});
    }
    return grid;
}

const QList<TReportColumn>& ScannedItemsGridColumns() {
    static const QList<TReportColumn> columns = {
        rcEvpno,   rcStatus,  rcArticle, rcDescription, rcFoundLocation, rcExpectedLocation,
        rcArchive, rcCustody, rcSerno,   rcOAN,         rcModelno,       rcBrand};
    return columns;
}

const QList<TReportColumn>& MissingItemsGridColumns() {
    static const QList<TReportColumn> columns = {rcEvpno, rcStatus, rcArticle, rcDescription,
                                                 rcExpectedLocation};
    return columns;
}

// Returns positions within AColumns, not enum values. For MissingItemsGridColumns (Evpno, Status,
// Article, Description, ExpectedLocation) this gives 0, 1, 3 and 4; Article at position 2 is not
// searched.
QList<int> SearchedGridColumns(const QList<TReportColumn>& AColumns) {
    QList<int> searched;
    for (int i = 0; i < AColumns.size(); ++i) {
        switch (AColumns[i]) {
        case rcEvpno:
        case rcStatus:
        case rcDescription:
        case rcFoundLocation:
        case rcExpectedLocation:
            searched.append(i);
            break;
        default:
            break;
        }
    }
    return searched;
}
