#pragma once

#include "platform/data/DataSetModel.h"

#include <QList>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

#include <vector>

// Threads: GUI thread only, as every item model.

// A sorted and filtered view of a TDataSetModel, for a grid whose rows the user sorts by a
// column and narrows with a search text and a column's value. The dataset is not touched: its
// rows keep their order, and the grid maps its rows to the dataset's through this model.
//
// Stays quick at a few hundred thousand rows: a sort reads the column's values once into a
// key per row (numbers as numbers, dates as times, text with letter case folded) and compares
// those; the keys follow single rows inserted, deleted or changed, so the sort stays in force
// while the dataset changes, and are read again after a reset. A filter reads each row's fields
// once per change of the filter.
class TDataSetFilterModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit TDataSetFilterModel(QObject* AParent = nullptr);
    ~TDataSetFilterModel() override;

    // Takes a TDataSetModel (anything else is shown unsorted and unfiltered).
    void setSourceModel(QAbstractItemModel* ASourceModel) override;
    TDataSetModel* DataModel() const { return FDataModel; }

    // The columns the search text is looked for in: a row is shown when one of them contains
    // it, letter case ignored. Without search columns, every text column is searched.
    void SetSearchColumns(const QList<int>& AColumns);
    void SetSearchText(const QString& AText);
    const QString& SearchText() const { return FSearchText; }
    // Shows only the rows whose column AColumn shows exactly AValue; an empty value (or a column
    // of -1) lifts it.
    void SetValueFilter(int AColumn, const QString& AValue);
    int ValueFilterColumn() const { return FValueColumn; }
    const QString& ValueFilter() const { return FValue; }
    bool Filtered() const { return !FSearchText.isEmpty() || !FValue.isEmpty(); }

    // The dataset's row (0-based) of a row of this model, -1 for none; and back (-1 when the
    // row is filtered out).
    int SourceRow(int ARow) const;
    int ViewRow(int ASourceRow) const;

    // Column -1 puts the dataset's own order back.
    void sort(int AColumn, Qt::SortOrder AOrder = Qt::AscendingOrder) override;

protected:
    bool filterAcceptsRow(int ASourceRow, const QModelIndex& ASourceParent) const override;
    bool lessThan(const QModelIndex& ALeft, const QModelIndex& ARight) const override;

private:
    struct TKey {
        QString Text;
        double Number = 0;
        bool Null = true;
        bool Valid = false;
    };
    const TKey& Key(int ARow, int AColumn) const;
    TKey ReadKey(int ARow) const;
    void ForgetKeys();
    void RowsInserted(int AFirst, int ALast);
    void RowsRemoved(int AFirst, int ALast);
    void RowsChanged(int AFirst, int ALast);
    // The fields filterAcceptsRow reads, looked up once per filter.
    void PrepareFilter();
    void Refilter();

    TDataSetModel* FDataModel = nullptr;
    QList<int> FSearchColumns;
    QString FSearchText;
    int FValueColumn = -1;
    QString FValue;
    std::vector<const TField*> FSearchFields;
    const TField* FValueField = nullptr;

    // The sort keys of the column FKeyColumn, by dataset row; empty until a sort needs them.
    mutable std::vector<TKey> FKeys;
    mutable int FKeyColumn = -1;
    mutable const TField* FKeyField = nullptr;
};
