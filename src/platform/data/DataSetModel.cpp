/*
 * Presents a dataset as a read-only Qt table by acting as one of its data links. The dataset calls
 * the link overrides when it opens or re-reads, when a record is edited, when a single row is
 * inserted or deleted, and when the cursor moves. Each call becomes a model reset, a dataChanged,
 * or a one-row insert or remove announcement. FRowCount is the row count the views know, and while
 * an insert or delete is being announced SourceRow maps view rows to dataset rows that have
 * already shifted. The current row is the dataset's 1-based RecNo given as a 0-based row.
 */
#include "platform/data/DataSetModel.h"

#include <QSize>

TDataSetModel::TDataSetModel(TDataSet* ADataSet, const QList<TGridColumn>& AColumns,
                             QObject* AParent)
    : QAbstractTableModel(AParent), FColumns(AColumns), FAllFields(AColumns.isEmpty()) {
    // Reset reads the dataset through the link (Source()), so the link is added before it runs.
    ADataSet->AddDataLink(this);
    Reset();
}

TDataSetModel::~TDataSetModel() {
    // The link's dataset may already be gone, and then there is nothing to detach from.
    if (Source()) {
        Source()->RemoveDataLink(this);
    }
}

void TDataSetModel::Reset() {
    beginResetModel();
    // A missing or inactive dataset shows no rows, but the columns are still rebuilt below.
    FRowCount = Source() && Source()->Active() ? Source()->RecordCount() : 0;
    // Without given columns the list is rebuilt on every reset, so fields shown or hidden since
    // the last one appear after the next open or re-read.
    if (FAllFields) {
        FColumns.clear();
        if (TDataSet* ds = Source()) {
            for (int i = 0; i < ds->FieldCount(); ++i) {
                if (ds->Fields(i)->Visible()) {
                    FColumns.append(TGridColumn{ds->Fields(i)->FieldName(), QString(), 0});
                }
            }
        }
    }
    endResetModel();
}

TField* TDataSetModel::ColumnField(int AColumn) const {
    TDataSet* ds = Source();
    if (!ds || AColumn < 0 || AColumn >= FColumns.size()) {
        return nullptr;
    }
    return ds->FindField(FColumns[AColumn].FieldName);
}

int TDataSetModel::rowCount(const QModelIndex& AParent) const {
    if (AParent.isValid() || !Source()) {
        return 0;
    }
    return FRowCount;
}

int TDataSetModel::columnCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : int(FColumns.size());
}

QVariant TDataSetModel::data(const QModelIndex& AIndex, int ARole) const {
    TField* field = ColumnField(AIndex.column());
    // The row is checked against the count the views know, which lags the dataset's count while a
    // change is announced.
    if (!field || AIndex.row() >= rowCount()) {
        return QVariant();
    }
    // During an insert or delete announcement, view rows and dataset rows differ; -1 means the
    // views still show a row the dataset has dropped.
    const int row = SourceRow(AIndex.row());
    if (row < 0) {
        return QVariant();
    }
    const QVariant value = Source()->FieldValueAt(row, field);
    switch (ARole) {
    case Qt::DisplayRole:
        // Boolean fields show only a check box, so they give no display text.
        return field->DataType() == ftBoolean ? QVariant() : QVariant(ValueToString(value));
    case Qt::CheckStateRole:
        if (field->DataType() == ftBoolean) {
            return value.toBool() ? Qt::Checked : Qt::Unchecked;
        }
        return QVariant();
    case Qt::TextAlignmentRole:
        switch (field->DataType()) {
        case ftInteger:
        case ftLargeint:
        case ftFloat:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
    // The raw dataset value, as opposed to the display text.
    case Qt::EditRole:
        return value;
    default:
        return QVariant();
    }
}

QVariant TDataSetModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
    if (AOrientation != Qt::Horizontal || ASection < 0 || ASection >= FColumns.size()) {
        return QAbstractTableModel::headerData(ASection, AOrientation, ARole);
    }
    const TGridColumn& column = FColumns[ASection];
    TField* field = ColumnField(ASection);
    if (ARole == Qt::DisplayRole) {
        if (!column.Caption.isEmpty()) {
            return column.Caption;
        }
        return field ? field->DisplayLabel() : column.FieldName;
    }
    if (ARole == Qt::SizeHintRole) {
        if (column.Width > 0) {
            return QSize(column.Width, 0);
        }
        if (field) {
            // Display width is in characters, at about 7 pixels each plus 8 of padding, so a
            // 20-character text field asks for 148 pixels.
            return QSize(field->DisplayWidth() * 7 + 8, 0);
        }
    }
    return QVariant();
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& AIndex) const {
    if (!AIndex.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

int TDataSetModel::CurrentRow() const {
    TDataSet* ds = Source();
    if (!ds || !ds->Active() || ds->IsEmpty()) {
        return -1;
    }
    // RecNo is 1-based, and an empty or closed dataset has no current row.
    return ds->RecNo() - 1;
}

void TDataSetModel::SetCurrentRow(int ARow) {
    TDataSet* ds = Source();
    // Out-of-range rows and the row that is already current leave the cursor where it is.
    if (ds && ds->Active() && ARow >= 0 && ARow < ds->RecordCount() && ARow != CurrentRow()) {
        ds->SetRecNo(ARow + 1);
    }
}

void TDataSetModel::ActiveChanged() {
    Reset();
}

void TDataSetModel::DataSetChanged() {
    Reset();
    Q_EMIT CurrentRowChanged(CurrentRow());
}

void TDataSetModel::RecordChanged(int ARow) {
    if (ARow >= 0 && ARow < rowCount() && !FColumns.isEmpty()) {
        Q_EMIT dataChanged(index(ARow, 0), index(ARow, int(FColumns.size()) - 1));
    }
}

int TDataSetModel::SourceRow(int ARow) const {
    // Worked example, insert at row 2: view rows 0 and 1 map to themselves, and view row 2 (the
    // old row 2) is dataset row 3. Delete at row 2: view row 2 gives -1, and view row 3 is dataset
    // row 2.
    if (FShift == 0 || ARow < FChangedRow) {
        return ARow;
    }
    if (FShift > 0) {
        return ARow + 1; // the views do not know the inserted row yet
    }
    return ARow == FChangedRow ? -1 : ARow - 1;
}

void TDataSetModel::RowInserted(int ARow) {
    // Row FRowCount is allowed so that an append counts as an insert. Any other row out of range
    // cannot be announced as a single row, so the model falls back to a full reset.
    if (ARow < 0 || ARow > FRowCount) {
        DataSetChanged();
        return;
    }
    FChangedRow = ARow;
    // FShift is set before beginInsertRows so that reads during the announcement see the rows as
    // they were. It is cleared before endInsertRows, when FRowCount already counts the new row and
    // rows map one to one.
    FShift = 1;
    beginInsertRows(QModelIndex(), ARow, ARow);
    ++FRowCount;
    FShift = 0;
    endInsertRows();
    Q_EMIT CurrentRowChanged(CurrentRow());
}

void TDataSetModel::RowDeleted(int ARow) {
    if (ARow < 0 || ARow >= FRowCount) {
        DataSetChanged();
        return;
    }
    FChangedRow = ARow;
    // The same as for an insert: while beginRemoveRows runs, the deleted row maps to -1 and later
    // rows map one lower.
    FShift = -1;
    beginRemoveRows(QModelIndex(), ARow, ARow);
    --FRowCount;
    FShift = 0;
    endRemoveRows();
    Q_EMIT CurrentRowChanged(CurrentRow());
}

void TDataSetModel::DataSetScrolled() {
    Q_EMIT CurrentRowChanged(CurrentRow());
}
