/*
 * A sort and filter proxy over a TDataSetModel. A row passes when one column's text equals a
 * chosen value and, if search text is set, some search field contains that text in any case.
 * Sorting compares keys cached per source row for one column at a time. setSourceModel hooks the
 * source's row signals so the cache stays aligned with source rows, and PrepareFilter turns column
 * numbers into fields whenever the source, the columns or a filter changes. SourceRow and ViewRow
 * translate between view rows and dataset rows.
 */
#include "platform/data/DataSetFilterModel.h"

#include "platform/data/Fields.h"

#include <QDateTime>

TDataSetFilterModel::TDataSetFilterModel(QObject* AParent) : QSortFilterProxyModel(AParent) {
    // With dynamic sort and filter, rows that change in the source are sorted and filtered again
    // without a call to sort or Refilter.
    setDynamicSortFilter(true);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

TDataSetFilterModel::~TDataSetFilterModel() = default;

void TDataSetFilterModel::setSourceModel(QAbstractItemModel* ASourceModel) {
    if (FDataModel) {
        // Drops the lambdas tied to the previous model, so its later signals no longer touch this
        // cache.
        disconnect(FDataModel, nullptr, this, nullptr);
    }
    // Cached keys belong to the old source's rows.
    ForgetKeys();
    // Any other model casts to null; then every row is accepted and sorting falls back to the base
    // comparison.
    FDataModel = qobject_cast<TDataSetModel*>(ASourceModel);
    if (FDataModel) {
        // Connected before the base class connects its own: the keys follow a change before
        // the base class sorts the changed rows in.
        connect(FDataModel, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int AFirst, int ALast) { RowsInserted(AFirst, ALast); });
        connect(FDataModel, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int AFirst, int ALast) { RowsRemoved(AFirst, ALast); });
        connect(FDataModel, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& ATopLeft, const QModelIndex& ABottomRight) {
                    RowsChanged(ATopLeft.row(), ABottomRight.row());
                });
        connect(FDataModel, &QAbstractItemModel::modelAboutToBeReset, this,
                [this] { ForgetKeys(); });
        connect(FDataModel, &QAbstractItemModel::layoutAboutToBeChanged, this,
                [this] { ForgetKeys(); });
    }
    QSortFilterProxyModel::setSourceModel(ASourceModel);
    // Resolves the search and value columns against the new model's fields.
    PrepareFilter();
}

void TDataSetFilterModel::SetSearchColumns(const QList<int>& AColumns) {
    FSearchColumns = AColumns;
    // Search fields only matter while there is text; SetSearchText runs PrepareFilter itself when
    // text arrives.
    if (!FSearchText.isEmpty()) {
        PrepareFilter();
        Refilter();
    }
}

void TDataSetFilterModel::SetSearchText(const QString& AText) {
    // Trimmed, so " abc" after "abc" changes nothing and skips the refilter.
    const QString text = AText.trimmed();
    if (text == FSearchText) {
        return;
    }
    FSearchText = text;
    PrepareFilter();
    Refilter();
}

void TDataSetFilterModel::SetValueFilter(int AColumn, const QString& AValue) {
    // An empty value clears the filter: (3, "") is stored as column -1 and an empty value, equal
    // to any other clear.
    const int column = AValue.isEmpty() ? -1 : AColumn;
    const QString value = column < 0 ? QString() : AValue;
    if (column == FValueColumn && value == FValue) {
        return;
    }
    FValueColumn = column;
    FValue = value;
    PrepareFilter();
    Refilter();
}

void TDataSetFilterModel::Refilter() {
    // One new mapping of every row: told as many removed and inserted ranges, a filter that
    // keeps one row in twenty would cost the views a pass over all rows per range.
    invalidate();
}

void TDataSetFilterModel::PrepareFilter() {
    FSearchFields.clear();
    FValueField = nullptr;
    if (!FDataModel) {
        return;
    }
    // Without chosen columns, every string column is searched; chosen columns without a field are
    // skipped.
    if (FSearchColumns.isEmpty()) {
        for (int c = 0; c < FDataModel->columnCount(); ++c) {
            const TField* field = FDataModel->ColumnField(c);
            if (field && field->DataType() == ftString) {
                FSearchFields.push_back(field);
            }
        }
    } else {
        for (const int c : FSearchColumns) {
            if (const TField* field = FDataModel->ColumnField(c)) {
                FSearchFields.push_back(field);
            }
        }
    }
    if (FValueColumn >= 0) {
        FValueField = FDataModel->ColumnField(FValueColumn);
    }
}

bool TDataSetFilterModel::filterAcceptsRow(int ASourceRow, const QModelIndex& ASourceParent) const {
    // Child indexes, a source that is not a dataset model, or no text and no value: everything
    // passes.
    if (ASourceParent.isValid() || !FDataModel || (FSearchText.isEmpty() && FValue.isEmpty())) {
        return true;
    }
    TDataSet* dataSet = FDataModel->Source();
    if (!dataSet) {
        return true;
    }
    if (!FValue.isEmpty()) {
        // Exact text match; a value column without a field rejects every row while the value is
        // set.
        if (!FValueField ||
            ValueToString(dataSet->FieldValueAt(ASourceRow, FValueField)) != FValue) {
            return false;
        }
    }
    if (FSearchText.isEmpty()) {
        return true;
    }
    for (const TField* field : FSearchFields) {
        const QVariant value = dataSet->FieldValueAt(ASourceRow, field);
        // Null values never match; "smi" matches "Smith" because the containment test ignores
        // case.
        if (!value.isNull() && ValueToString(value).contains(FSearchText, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

void TDataSetFilterModel::sort(int AColumn, Qt::SortOrder AOrder) {
    // Keys cached for another column are useless; the same column keeps its keys, since only the
    // order flips.
    if (AColumn != FKeyColumn) {
        ForgetKeys();
    }
    QSortFilterProxyModel::sort(AColumn, AOrder);
}

// Marked valid even when null or without a field, so Key does not read it again. Numbers, booleans
// as 0 or 1, and date-times as milliseconds since the epoch share Number; every other type becomes
// case-folded text.
TDataSetFilterModel::TKey TDataSetFilterModel::ReadKey(int ARow) const {
    TKey key;
    key.Valid = true;
    TDataSet* dataSet = FDataModel ? FDataModel->Source() : nullptr;
    if (!dataSet || !FKeyField) {
        return key;
    }
    const QVariant value = dataSet->FieldValueAt(ARow, FKeyField);
    if (value.isNull()) {
        return key;
    }
    key.Null = false;
    switch (FKeyField->DataType()) {
    case ftInteger:
    case ftLargeint:
    case ftFloat:
        key.Number = value.toDouble();
        break;
    case ftBoolean:
        key.Number = value.toBool() ? 1 : 0;
        break;
    case ftDateTime:
        key.Number = double(value.toDateTime().toMSecsSinceEpoch());
        break;
    default:
        key.Text = ValueToString(value).toCaseFolded();
        break;
    }
    return key;
}

const TDataSetFilterModel::TKey& TDataSetFilterModel::Key(int ARow, int AColumn) const {
    const int column = AColumn;
    // A new column or an empty cache reads the whole column, since a sort compares each row many
    // times.
    if (column != FKeyColumn || FKeys.empty()) {
        // The whole column at once: a sort compares every row with many others.
        FKeyColumn = column;
        FKeyField = FDataModel ? FDataModel->ColumnField(column) : nullptr;
        const int rows = FDataModel ? FDataModel->rowCount() : 0;
        FKeys.assign(size_t(rows), TKey());
        for (int row = 0; row < rows; ++row) {
            FKeys[size_t(row)] = ReadKey(row);
        }
    }
    // Rows outside the cache share one static default key.
    if (ARow < 0 || size_t(ARow) >= FKeys.size()) {
        static const TKey none;
        return none;
    }
    TKey& key = FKeys[size_t(ARow)];
    // Rows marked by RowsChanged or added by RowsInserted are re-read here, one at a time.
    if (!key.Valid) {
        key = ReadKey(ARow);
    }
    return key;
}

bool TDataSetFilterModel::lessThan(const QModelIndex& ALeft, const QModelIndex& ARight) const {
    if (!FDataModel) {
        return QSortFilterProxyModel::lessThan(ALeft, ARight);
    }
    const TKey& left = Key(ALeft.row(), ALeft.column());
    const TKey& right = Key(ARight.row(), ARight.column());
    // Empty values first, as a grid shows them at the top of an ascending column.
    if (left.Null || right.Null) {
        // Null sorts before non-null; two nulls compare equal.
        return left.Null && !right.Null;
    }
    if (!left.Text.isEmpty() || !right.Text.isEmpty()) {
        return left.Text < right.Text;
    }
    return left.Number < right.Number;
}

void TDataSetFilterModel::ForgetKeys() {
    FKeys.clear();
    FKeys.shrink_to_fit();
    FKeyColumn = -1;
    FKeyField = nullptr;
}

void TDataSetFilterModel::RowsInserted(int AFirst, int ALast) {
    // Inserts default keys so the keys after them stay with their rows: with 5 keys, inserting
    // rows 2 to 3 gives 7, and the old row 2 moves to 4. A range the cache cannot hold drops the
    // whole cache.
    if (!FKeys.empty() && AFirst >= 0 && size_t(AFirst) <= FKeys.size()) {
        FKeys.insert(FKeys.begin() + AFirst, size_t(ALast - AFirst + 1), TKey());
    } else {
        ForgetKeys();
    }
}

void TDataSetFilterModel::RowsRemoved(int AFirst, int ALast) {
    // Removes exactly the removed rows; a range outside the cache drops it all.
    if (!FKeys.empty() && AFirst >= 0 && ALast < int(FKeys.size()) && AFirst <= ALast) {
        FKeys.erase(FKeys.begin() + AFirst, FKeys.begin() + ALast + 1);
    } else {
        ForgetKeys();
    }
}

void TDataSetFilterModel::RowsChanged(int AFirst, int ALast) {
    // Only marks rows for re-reading; rows past the cache end are ignored.
    for (int row = qMax(AFirst, 0); row <= ALast && size_t(row) < FKeys.size(); ++row) {
        FKeys[size_t(row)].Valid = false;
    }
}

int TDataSetFilterModel::SourceRow(int ARow) const {
    // Maps through column 0; out-of-range view rows give -1.
    if (ARow < 0 || ARow >= rowCount()) {
        return -1;
    }
    return mapToSource(index(ARow, 0)).row();
}

int TDataSetFilterModel::ViewRow(int ASourceRow) const {
    const QAbstractItemModel* source = sourceModel();
    if (!source || ASourceRow < 0 || ASourceRow >= source->rowCount()) {
        return -1;
    }
    const QModelIndex mapped = mapFromSource(source->index(ASourceRow, 0));
    // A source row hidden by the filter maps to an invalid index and gives -1.
    return mapped.isValid() ? mapped.row() : -1;
}
