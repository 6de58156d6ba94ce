#pragma once

#include "platform/data/DataSetModel.h"
#include "platform/data/DbTypes.h"

#include <QList>
#include <QString>

#include <initializer_list>

// Threads: plain data; any thread may read it.

class TDataSet;
class TField;

// The columns of an evidence item as the program holds and shows it: the scanned items, the
// items an inventory stores and the missing items all use them. Reports write the first
// rcColumnCount in this order, the evidence number first as the custodian reads a label; the
// items grid also shows the item master's OAN, model number and brand.
enum TReportColumn {
    rcEvpno,
    rcStatus,
    rcArticle,
    rcDescription,
    rcSerno,
    rcFoundLocno,
    rcFoundLocation,
    rcExpectedLocno,
    rcExpectedLocation,
    rcArchive,
    rcCustody,
    rcScanDate,
    rcUserID,
    rcColumnCount,
    rcOAN = rcColumnCount,
    rcModelno,
    rcBrand,
    rcItemColumnCount
};

// How a column is held (the field of the datasets that hold items) and shown (the header of the
// grids and the reports, the width in a grid).
struct TItemColumn {
    TReportColumn Column;
    QString Name;
    QString Label;
    TFieldType Type;
    int Size;      // characters, for text
    int GridWidth; // pixels; 0 lets the grid take the field's display width
    // The location number a location's description is looked up by; empty for other columns.
    QString LocationField;
};

const TItemColumn& ItemColumn(TReportColumn AColumn);

// The report header of a column: its label.
QString ReportColumnCaption(TReportColumn AColumn);

// Adds the column's field to a dataset: Status as a calculated field, a location's description
// as a lookup of its number in ALocationLookup (LOCNO, Description), the others as data fields.
// ASize, when given, replaces the declared width (a query reading a wider database column).
TField* AddItemField(TDataSet* ADataSet, TReportColumn AColumn, TDataSet* ALocationLookup = nullptr,
                     int ASize = -1);

// The grid columns for the given item columns, in that order.
QList<TGridColumn> ItemGridColumns(std::initializer_list<TReportColumn> AColumns);
QList<TGridColumn> ItemGridColumns(const QList<TReportColumn>& AColumns);

// The columns of the scanned-items grid and of the missing-items grid, the evidence number
// first.
const QList<TReportColumn>& ScannedItemsGridColumns();
const QList<TReportColumn>& MissingItemsGridColumns();

// The columns a grid's filter box searches: evidence number, description, status and the
// locations, those of AColumns that are among them.
QList<int> SearchedGridColumns(const QList<TReportColumn>& AColumns);
