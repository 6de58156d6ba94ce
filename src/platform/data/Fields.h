#pragma once

#include "platform/data/DbTypes.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

// Threads: GUI thread only, like every component; nothing here takes a lock.

class TDataSet;

enum TFieldKind { fkData, fkCalculated, fkLookup };

// One column of a dataset. A field reads and writes the dataset's active record: the current
// row while browsing, the row being changed in edit or insert state, the row being calculated
// while calculated fields are worked out. Text longer than a string field's size is cut.
class TField {
public:
    TField(TDataSet* ADataSet, const QString& AFieldName, TFieldType ADataType, int ASize,
           TFieldKind AFieldKind);

    TDataSet* DataSet() const { return FDataSet; }
    const QString& FieldName() const { return FFieldName; }
    TFieldType DataType() const { return FDataType; }
    int Size() const { return FSize; }
    TFieldKind FieldKind() const { return FFieldKind; }
    bool Calculated() const { return FFieldKind == fkCalculated; }
    bool Lookup() const { return FFieldKind == fkLookup; }
    int Index() const;

    QString DisplayLabel() const { return FDisplayLabel.isEmpty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(const QString& AValue) { FDisplayLabel = AValue; }
    int DisplayWidth() const;
    void SetDisplayWidth(int AValue) { FDisplayWidth = AValue; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue) { FVisible = AValue; }

    // Where a data field's values come from (set when the dataset opens).
    const QString& BaseTable() const { return FBaseTable; }
    const QString& BaseColumn() const { return FBaseColumn.isEmpty() ? FFieldName : FBaseColumn; }
    bool FixedLength() const { return FFixedLength; }

    // Lookup fields: the value of LookupResultField in the LookupDataSet row whose
    // LookupKeyFields equals this dataset's KeyFields.
    const QString& KeyFields() const { return FKeyFields; }
    TDataSet* LookupDataSet() const { return FLookupDataSet; }
    const QString& LookupKeyFields() const { return FLookupKeyFields; }
    const QString& LookupResultField() const { return FLookupResultField; }
    void SetLookup(const QString& AKeyFields, TDataSet* ALookupDataSet,
                   const QString& ALookupKeyFields, const QString& ALookupResultField);

    bool IsNull() const;
    QVariant AsVariant() const;
    QVariant Value() const { return AsVariant(); }
    QString AsString() const;
    qint32 AsInteger() const;
    qint64 AsLargeInt() const;
    bool AsBoolean() const;
    double AsFloat() const;
    QDateTime AsDateTime() const;
    // The value as a grid shows it.
    QString DisplayText() const;

    void SetAsVariant(const QVariant& AValue);
    void SetValue(const QVariant& AValue) { SetAsVariant(AValue); }
    void SetAsString(const QString& AValue);
    void SetAsInteger(qint32 AValue);
    void SetAsLargeInt(qint64 AValue);
    void SetAsBoolean(bool AValue);
    void SetAsFloat(double AValue);
    void SetAsDateTime(const QDateTime& AValue);
    void Clear();

    // The value converted to this field's type; raises EDatabaseError when it does not convert.
    QVariant Converted(const QVariant& AValue) const;

private:
    friend class TDataSet;

    TDataSet* FDataSet;
    QString FFieldName;
    TFieldType FDataType;
    int FSize;
    TFieldKind FFieldKind;
    QString FDisplayLabel;
    int FDisplayWidth = 0;
    bool FReadOnly = false;
    bool FVisible = true;
    QString FBaseTable;
    QString FBaseColumn;
    bool FFixedLength = false;
    QString FKeyFields;
    TDataSet* FLookupDataSet = nullptr;
    QString FLookupKeyFields;
    QString FLookupResultField;
    bool FPersistent = true;
    int FDataIndex = -1; // slot in a record's data values
    int FCalcIndex = -1; // slot in a record's calculated values
};

// Converts a value to a field or parameter type the way the desktop does: numbers from text,
// "True"/"False" and integers as Booleans, dates from ISO text. Returns false when it cannot.
bool ConvertValue(const QVariant& AValue, TFieldType AType, QVariant& AResult);

// The text of a value as AsString gives it.
QString ValueToString(const QVariant& AValue);
