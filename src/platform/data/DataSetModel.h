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

// A read-only table model over any dataset. It follows every change of the dataset; its
// current row is the dataset's cursor, and moving it moves the cursor.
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
    void DataSetScrolled() override;
    void Reset();

    QList<TGridColumn> FColumns;
    bool FAllFields;
};
