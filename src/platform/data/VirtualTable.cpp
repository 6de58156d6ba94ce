/*
 * Keeps a memory-only dataset's rows across close and open. InternalClose copies each row's stored
 * data-field values, in field order, into FSavedRows; InternalOpen defines one column per data
 * field, re-adds those rows and empties the list. Values are matched by position, so the data
 * fields must stay the same between a close and the next open.
 */
#include "platform/data/VirtualTable.h"

TVirtualTable::TVirtualTable(TComponent* AOwner) : TDataSet(AOwner) {}

TVirtualTable::~TVirtualTable() {
    BeginDestruction();
    Close();
}

// Saved rows go too, so a closed table reopens empty.
void TVirtualTable::Clear() {
    FSavedRows.clear();
    if (Active()) {
        ClearRows();
    }
}

void TVirtualTable::InternalOpen() {
    for (int i = 0; i < FieldCount(); ++i) {
        TField* field = Fields(i);
        if (field->FieldKind() == fkData) {
            TColumnInfo column;
            column.Name = field->FieldName();
            column.DataType = field->DataType();
            column.Size = field->Size();
            DefineColumn(column);
        }
    }
    for (const QList<QVariant>& row : FSavedRows) {
        AddRow(row);
    }
    FSavedRows.clear();
}

void TVirtualTable::InternalClose() {
    FSavedRows.clear();
    std::vector<const TField*> dataFields;
    for (int i = 0; i < FieldCount(); ++i) {
        if (Fields(i)->FieldKind() == fkData) {
            dataFields.push_back(Fields(i));
        }
    }
    for (int row = 0; row < RecordCount(); ++row) {
        QList<QVariant> values;
        for (const TField* field : dataFields) {
            // A row closed while being changed keeps what was posted.
            values.append(StoredValueAt(row, field));
        }
        FSavedRows.push_back(values);
    }
}
