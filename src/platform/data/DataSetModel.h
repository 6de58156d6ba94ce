#pragma once

#include "platform/data/DataSet.h"

#include <QAbstractTableModel>

// Threads: GUI thread only, as every item model.

// A grid column: the field it shows, its caption (the field's label when empty) and its width
// in pixels (the field's display width when 0).
struct TGridColumn {
    QString FieldName;
    QString Caption;
    int Width = 0;
};

// A read-only table model over any dataset. It follows every change of the dataset: a row
// inserted or deleted is announced as that one row, anything larger (opening, a re-read after
// the dataset's controls were enabled again) as a reset. Its current row is the dataset's
// cursor, and moving it moves the cursor.
class TDataSetModel : public QAbstractTableModel, private TDataLink {
    Q_OBJECT

public:
    // Without columns, every visible field is shown.
    explicit TDataSetModel(TDataSet* ADataSet, const QList<TGridColumn>& AColumns = {},
                           QObject* AParent = nullptr);
    ~TDataSetModel() override;

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation,
                        int ARole = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

    TDataSet* Source() const { return TDataLink::DataSet(); }
    // The field shown in a column, or nullptr.
    TField* ColumnField(int AColumn) const;

    // The dataset's current row, -1 when there is none.
    int CurrentRow() const;
    void SetCurrentRow(int ARow);

Q_SIGNALS:
    void CurrentRowChanged(int ARow);

private:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void RecordChanged(int ARow) override;
    void RowInserted(int ARow) override;
    void RowDeleted(int ARow) override;
    void DataSetScrolled() override;
    void Reset();

    QList<TGridColumn> FColumns;
    bool FAllFields;
    // The dataset's row for a row as the views know it: the dataset has changed already when
    // the model announces the change, and until the announcement ends the views see the rows
    // as they were. -1 for a row the dataset no longer has.
    int SourceRow(int ARow) const;

    // The rows as the views know them: changed only between the begin and end of a change.
    int FRowCount = 0;
    int FChangedRow = -1; // while announcing: the row inserted or deleted
    int FShift = 0;       // +1 inserted, -1 deleted
};
