#include "platform/data/DataSet.h"

#include "platform/runtime/Exception.h"

#include <algorithm>

TDataLink::~TDataLink() {
    if (FDataSet) {
        FDataSet->RemoveDataLink(this);
    }
}

// Keeps a lookup field's index in step with its lookup dataset.
class TDataSet::TLookupLink : public TDataLink {
public:
    explicit TLookupLink(TDataSet* AOwner) : FOwner(AOwner) {}

protected:
    void ActiveChanged() override { Invalidate(); }
    void DataSetChanged() override { Invalidate(); }
    void RecordChanged(int) override { Invalidate(); }

private:
    void Invalidate() {
        if (DataSet()) {
            FOwner->InvalidateLookups(DataSet());
        }
    }
    TDataSet* FOwner;
};

QString DataSetDisplayName(const TDataSet* ADataSet) {
    return ADataSet->Name().isEmpty() ? QStringLiteral("DataSet") : ADataSet->Name();
}

namespace {

// Lookup keys compare as text, numbers by their integral value, so an INT key finds a
// BIGINT one.
QString KeyText(const QVariant& AValue) {
    if (AValue.isNull()) {
        return QStringLiteral("\x01");
    }
    switch (AValue.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QString::number(AValue.toLongLong());
    case QMetaType::Double: {
        const double d = AValue.toDouble();
        return d == double(qlonglong(d)) ? QString::number(qlonglong(d)) : QString::number(d);
    }
    case QMetaType::Bool:
        return AValue.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return AValue.toString();
    }
}

} // namespace

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

TDataSet::~TDataSet() {
    BeginDestruction();
    const std::vector<TDataLink*> links = FDataLinks;
    for (TDataLink* link : links) {
        link->FDataSet = nullptr;
    }
    FDataLinks.clear();
    for (auto& link : FLookupLinks) {
        if (link->DataSet()) {
            link->DataSet()->RemoveDataLink(link.get());
        }
    }
}

void TDataSet::Notification(TComponent* AComponent, TOperation AOperation) {
    TComponent::Notification(AComponent, AOperation);
    if (AOperation != TOperation::Remove) {
        return;
    }
    for (auto& field : FFields) {
        if (field->FLookupDataSet == AComponent) {
            field->FLookupDataSet = nullptr;
            FLookupIndexes.remove(field.get());
        }
    }
    for (auto& link : FLookupLinks) {
        if (link->DataSet() == AComponent) {
            link->FDataSet = nullptr;
        }
    }
}

void TDataSet::DatabaseError(const QString& AMessage) const {
    throw EDatabaseError(Name().isEmpty() ? AMessage : Name() + QStringLiteral(": ") + AMessage);
}

// ---------------------------------------------------------------------------------------------
// Fields

TField* TDataSet::NewField(const QString& AName, TFieldType ADataType, int ASize, TFieldKind AKind,
                           bool APersistent) {
    if (Active() && APersistent) {
        DatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    }
    if (FindField(AName)) {
        DatabaseError(QStringLiteral("Duplicate field name '%1'").arg(AName));
    }
    auto field = std::make_unique<TField>(this, AName, ADataType, ASize, AKind);
    field->FPersistent = APersistent;
    TField* result = field.get();
    FFields.push_back(std::move(field));
    RebuildSlots();
    return result;
}

void TDataSet::RebuildSlots() {
    int data = 0;
    int calc = 0;
    for (auto& field : FFields) {
        field->FDataIndex = field->FFieldKind == fkData ? data++ : -1;
        field->FCalcIndex = field->FFieldKind == fkCalculated ? calc++ : -1;
    }
}

TField* TDataSet::AddField(const QString& AName, TFieldType ADataType, int ASize) {
    return NewField(AName, ADataType, ASize, fkData, true);
}

TField* TDataSet::AddCalcField(const QString& AName, TFieldType ADataType, int ASize) {
    return NewField(AName, ADataType, ASize, fkCalculated, true);
}

TField* TDataSet::AddLookupField(const QString& AName, TFieldType ADataType, int ASize,
                                 const QString& AKeyFields, TDataSet* ALookupDataSet,
                                 const QString& ALookupKeyFields,
                                 const QString& ALookupResultField) {
    TField* field = NewField(AName, ADataType, ASize, fkLookup, true);
    field->SetLookup(AKeyFields, ALookupDataSet, ALookupKeyFields, ALookupResultField);
    if (ALookupDataSet) {
        FreeNotification(ALookupDataSet);
        const bool linked =
            std::any_of(FLookupLinks.begin(), FLookupLinks.end(),
                        [&](const auto& ALink) { return ALink->DataSet() == ALookupDataSet; });
        if (!linked) {
            auto link = std::make_unique<TLookupLink>(this);
            ALookupDataSet->AddDataLink(link.get());
            FLookupLinks.push_back(std::move(link));
        }
    }
    return field;
}

TField* TDataSet::FindField(const QString& AName) const {
    for (const auto& field : FFields) {
        if (field->FFieldName.compare(AName, Qt::CaseInsensitive) == 0) {
            return field.get();
        }
    }
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& AName) const {
    TField* field = FindField(AName);
    if (!field) {
        DatabaseError(QStringLiteral("Field '%1' not found").arg(AName));
    }
    return field;
}

QStringList TDataSet::FieldNames() const {
    QStringList names;
    for (const auto& field : FFields) {
        names.append(field->FFieldName);
    }
    return names;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TDataSet::Open() {
    if (Active()) {
        return;
    }
    if (BeforeOpen) {
        BeforeOpen(this);
    }
    // Lookup sources open with the first dataset that uses them.
    for (auto& field : FFields) {
        if (field->FFieldKind == fkLookup && field->FLookupDataSet &&
            !field->FLookupDataSet->Active()) {
            field->FLookupDataSet->Open();
        }
    }
    FDefaultFields = std::none_of(FFields.begin(), FFields.end(),
                                  [](const auto& AField) { return AField->FFieldKind == fkData; });
    FRecords.clear();
    FColumnToField.clear();
    FTrimColumn.clear();
    std::vector<bool> bound(FFields.size(), false);
    try {
        InternalOpen();
        if (!FDefaultFields) {
            for (size_t i = 0; i < FFields.size(); ++i) {
                if (FFields[i]->FFieldKind != fkData) {
                    continue;
                }
                const bool found =
                    std::any_of(FColumnToField.begin(), FColumnToField.end(),
                                [&](int ASlot) { return ASlot == FFields[i]->FDataIndex; });
                if (!found) {
                    DatabaseError(
                        QStringLiteral("Field '%1' not found").arg(FFields[i]->FFieldName));
                }
            }
        }
    } catch (...) {
        FRecords.clear();
        FColumnToField.clear();
        if (FDefaultFields) {
            std::erase_if(FFields, [](const auto& AField) { return !AField->FPersistent; });
            RebuildSlots();
        }
        throw;
    }
    FColumnToField.clear();
    FTrimColumn.clear();
    FLookupIndexes.clear();
    FCurrent = FRecords.empty() ? -1 : 0;
    FBof = true;
    FEof = FRecords.empty();
    SetState(dsBrowse);
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        link->ActiveChanged();
    }
    if (AfterOpen) {
        AfterOpen(this);
    }
    if (!FRecords.empty()) {
        DoAfterScroll();
    }
}

void TDataSet::DefineColumn(const TColumnInfo& AColumn, bool ATrimTrailingBlanks) {
    int slot = -1;
    if (FDefaultFields) {
        QString name = AColumn.Name;
        for (int n = 1; FindField(name); ++n) {
            name = AColumn.Name + QStringLiteral("_%1").arg(n);
        }
        TField* field = NewField(name, AColumn.DataType == ftUnknown ? ftString : AColumn.DataType,
                                 AColumn.DataType == ftString ? AColumn.Size : 0, fkData, false);
        slot = field->FDataIndex;
        field->FBaseTable = AColumn.BaseTable;
        field->FBaseColumn = AColumn.BaseColumn;
        field->FFixedLength = AColumn.FixedLength;
    } else if (TField* field = FindField(AColumn.Name); field && field->FFieldKind == fkData) {
        const bool taken = std::find(FColumnToField.begin(), FColumnToField.end(),
                                     field->FDataIndex) != FColumnToField.end();
        if (!taken) {
            slot = field->FDataIndex;
            field->FBaseTable = AColumn.BaseTable;
            field->FBaseColumn = AColumn.BaseColumn;
            field->FFixedLength = AColumn.FixedLength;
        }
    }
    FColumnToField.push_back(slot);
    FTrimColumn.push_back(ATrimTrailingBlanks && AColumn.DataType == ftString &&
                          !AColumn.FixedLength);
}

void TDataSet::AddRow(const QList<QVariant>& AColumnValues) {
    TRecord record;
    int dataCount = 0;
    int calcCount = 0;
    for (const auto& field : FFields) {
        dataCount += field->FFieldKind == fkData;
        calcCount += field->FFieldKind == fkCalculated;
    }
    record.Data.resize(dataCount);
    record.Calc.resize(calcCount);
    std::vector<const TField*> bySlot(size_t(dataCount), nullptr);
    for (const auto& field : FFields) {
        if (field->FDataIndex >= 0) {
            bySlot[size_t(field->FDataIndex)] = field.get();
        }
    }
    const qsizetype n = qMin(AColumnValues.size(), qsizetype(FColumnToField.size()));
    for (qsizetype c = 0; c < n; ++c) {
        const int slot = FColumnToField[size_t(c)];
        if (slot < 0) {
            continue;
        }
        QVariant value = AColumnValues[c];
        if (FTrimColumn[size_t(c)] && value.typeId() == QMetaType::QString) {
            QString text = value.toString();
            qsizetype end = text.size();
            while (end > 0 && text[end - 1] == QLatin1Char(' ')) {
                --end;
            }
            if (end != text.size()) {
                text.truncate(end);
                value = text;
            }
        }
        const TField* field = bySlot[size_t(slot)];
        if (!FDefaultFields && !value.isNull()) {
            QVariant converted;
            if (ConvertValue(value, field->FDataType, converted)) {
                value = converted;
            }
        }
        record.Data[slot] = value;
    }
    FRecords.push_back(std::move(record));
}

void TDataSet::Close() {
    if (!Active()) {
        return;
    }
    if (BeforeClose) {
        BeforeClose(this);
    }
    // The close step runs first; a record being changed is dropped unwritten.
    InternalClose();
    FState = dsInactive;
    FRecords.clear();
    FEditBuffer = TRecord();
    FCurrent = -1;
    FEof = FBof = true;
    FLookupIndexes.clear();
    if (FDefaultFields) {
        std::erase_if(FFields, [](const auto& AField) { return !AField->FPersistent; });
        RebuildSlots();
    }
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        link->ActiveChanged();
    }
    if (AfterClose) {
        AfterClose(this);
    }
}

void TDataSet::SetActive(bool AValue) {
    if (AValue) {
        Open();
    } else {
        Close();
    }
}

void TDataSet::ClearRows() {
    CheckBrowseMode();
    FRecords.clear();
    FCurrent = -1;
    FEof = FBof = true;
    NotifyDataSetChanged();
}

void TDataSet::SetState(TDataSetState AState) {
    const bool wasEditing = FState == dsEdit || FState == dsInsert;
    FState = AState;
    const bool editing = FState == dsEdit || FState == dsInsert;
    if (wasEditing != editing) {
        for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
            link->EditingChanged();
        }
    }
}

void TDataSet::CheckActive() const {
    if (!Active()) {
        DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    }
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    if (FState == dsEdit || FState == dsInsert) {
        Post();
    }
}

bool TDataSet::CanModify() const {
    return !FReadOnly;
}

void TDataSet::CheckCanModify() const {
    if (!CanModify()) {
        DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
    }
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TDataSet::DoAfterScroll() {
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        link->DataSetScrolled();
    }
    if (AfterScroll) {
        AfterScroll(this);
    }
}

bool TDataSet::IsEmpty() const {
    return FRecords.empty() && FState != dsInsert;
}

int TDataSet::RecordCount() const {
    return int(FRecords.size());
}

int TDataSet::RecNo() const {
    if (FState == dsInsert) {
        return FInsertAt + 1;
    }
    return FCurrent + 1;
}

void TDataSet::First() {
    CheckBrowseMode();
    FCurrent = FRecords.empty() ? -1 : 0;
    FBof = true;
    FEof = FRecords.empty();
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    FCurrent = int(FRecords.size()) - 1;
    FEof = true;
    FBof = FRecords.empty();
    DoAfterScroll();
}

int TDataSet::MoveBy(int ADistance) {
    CheckBrowseMode();
    if (FRecords.empty()) {
        FBof = FEof = true;
        return 0;
    }
    if (ADistance == 0) {
        return 0;
    }
    const int target = std::clamp(FCurrent + ADistance, 0, int(FRecords.size()) - 1);
    const int moved = target - FCurrent;
    FCurrent = target;
    FBof = ADistance < 0 && moved > ADistance;
    FEof = ADistance > 0 && moved < ADistance;
    if (moved != 0) {
        DoAfterScroll();
    }
    return moved;
}

void TDataSet::Next() {
    MoveBy(1);
}

void TDataSet::Prior() {
    MoveBy(-1);
}

void TDataSet::SetRecNo(int AValue) {
    CheckBrowseMode();
    if (AValue < 1 || AValue > int(FRecords.size()) || AValue - 1 == FCurrent) {
        return;
    }
    FCurrent = AValue - 1;
    FBof = FEof = false;
    DoAfterScroll();
}

bool TDataSet::Locate(const QString& AKeyFields, const QVariant& AKeyValues,
                      TLocateOptions AOptions) {
    CheckBrowseMode();
    const QStringList names = AKeyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    std::vector<const TField*> fields;
    for (const QString& name : names) {
        fields.push_back(FieldByName(name.trimmed()));
    }
    QVariantList values;
    if (fields.size() == 1) {
        values.append(AKeyValues);
    } else {
        values = AKeyValues.toList();
        if (values.size() != qsizetype(fields.size())) {
            DatabaseError(QStringLiteral("Locate takes one value for each key field"));
        }
    }
    const auto matches = [&](int ARow) {
        for (size_t k = 0; k < fields.size(); ++k) {
            const QVariant have = FieldValueAt(ARow, fields[k]);
            const QVariant& want = values[qsizetype(k)];
            if (have.isNull() || want.isNull()) {
                if (have.isNull() != want.isNull()) {
                    return false;
                }
                continue;
            }
            if (fields[k]->DataType() == ftString) {
                const QString a = have.toString();
                const QString b = want.toString();
                const Qt::CaseSensitivity cs =
                    (AOptions & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
                if ((AOptions & loPartialKey) ? !a.startsWith(b, cs) : a.compare(b, cs) != 0) {
                    return false;
                }
            } else if (KeyText(have) != KeyText(want)) {
                QVariant converted;
                if (!ConvertValue(want, fields[k]->DataType(), converted) ||
                    KeyText(have) != KeyText(converted)) {
                    return false;
                }
            }
        }
        return true;
    };
    for (int row = 0; row < int(FRecords.size()); ++row) {
        if (matches(row)) {
            FCurrent = row;
            FBof = FEof = false;
            DoAfterScroll();
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Changing rows

void TDataSet::Edit() {
    CheckActive();
    if (FState == dsEdit || FState == dsInsert) {
        return;
    }
    if (FRecords.empty()) {
        Insert();
        return;
    }
    CheckCanModify();
    FEditBuffer = FRecords[size_t(FCurrent)];
    FModified.assign(FEditBuffer.Data.size(), false);
    InternalEdit();
    SetState(dsEdit);
    NotifyRecordChanged(FCurrent);
}

QVariant TDataSet::CurrentRowValue(const TField* AField) const {
    const TRecord* record = CurrentRecord();
    return record && AField->FDataIndex >= 0 ? record->Data.value(AField->FDataIndex) : QVariant();
}

QVariant TDataSet::StoredValueAt(int ARow, const TField* AField) const {
    if (ARow < 0 || ARow >= int(FRecords.size()) || AField->FDataIndex < 0) {
        return QVariant();
    }
    return FRecords[size_t(ARow)].Data.value(AField->FDataIndex);
}

void TDataSet::ReplaceCurrentValues(const QList<QPair<const TField*, QVariant>>& AValues) {
    TRecord* record = CurrentRecord();
    if (!record) {
        return;
    }
    for (const auto& [field, value] : AValues) {
        if (field->FDataIndex >= 0 && field->FDataIndex < record->Data.size()) {
            record->Data[field->FDataIndex] = value;
            if (FEditBuffer.Data.size() == record->Data.size()) {
                FEditBuffer.Data[field->FDataIndex] = value;
            }
        }
    }
    record->CalcValid = false;
    FEditBuffer.CalcValid = false;
    NotifyRecordChanged(FCurrent);
}

void TDataSet::Insert() {
    DoInsert(false);
}

void TDataSet::Append() {
    DoInsert(true);
}

void TDataSet::DoInsert(bool AAppend) {
    CheckBrowseMode();
    CheckCanModify();
    FInsertAt = AAppend || FCurrent < 0 ? int(FRecords.size()) : FCurrent;
    FEditBuffer = TRecord();
    for (const auto& field : FFields) {
        if (field->FFieldKind == fkData) {
            FEditBuffer.Data.append(QVariant());
        } else if (field->FFieldKind == fkCalculated) {
            FEditBuffer.Calc.append(QVariant());
        }
    }
    FModified.assign(FEditBuffer.Data.size(), false);
    InternalInsert();
    SetState(dsInsert);
    if (OnNewRecord) {
        OnNewRecord(this);
    }
}

bool TDataSet::FieldModified(const TField* AField) const {
    return AField->FDataIndex >= 0 && size_t(AField->FDataIndex) < FModified.size() &&
           FModified[size_t(AField->FDataIndex)];
}

void TDataSet::Post() {
    CheckActive();
    if (FState != dsEdit && FState != dsInsert) {
        DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    }
    if (BeforePost) {
        BeforePost(this);
    }
    InternalPost();
    FEditBuffer.CalcValid = false;
    if (FState == dsInsert) {
        FRecords.insert(FRecords.begin() + FInsertAt, FEditBuffer);
        FCurrent = FInsertAt;
    } else {
        FRecords[size_t(FCurrent)] = FEditBuffer;
    }
    FBof = FEof = false;
    FEditBuffer = TRecord();
    const bool inserted = FState == dsInsert;
    SetState(dsBrowse);
    if (inserted) {
        NotifyDataSetChanged();
    } else {
        NotifyRecordChanged(FCurrent);
    }
    if (AfterPost) {
        AfterPost(this);
    }
}

void TDataSet::Cancel() {
    if (FState != dsEdit && FState != dsInsert) {
        return;
    }
    InternalCancel();
    const bool inserted = FState == dsInsert;
    FEditBuffer = TRecord();
    SetState(dsBrowse);
    NotifyRecordChanged(FCurrent);
    if (AfterCancel) {
        AfterCancel(this);
    }
    if (inserted) {
        DoAfterScroll();
    }
}

void TDataSet::Delete() {
    CheckActive();
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    if (FState == dsEdit) {
        Cancel();
    }
    if (FRecords.empty()) {
        DatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    }
    CheckCanModify();
    InternalDelete();
    FRecords.erase(FRecords.begin() + FCurrent);
    if (FCurrent >= int(FRecords.size())) {
        FCurrent = int(FRecords.size()) - 1;
    }
    FBof = FCurrent <= 0;
    FEof = FRecords.empty();
    NotifyDataSetChanged();
    if (AfterDelete) {
        AfterDelete(this);
    }
    DoAfterScroll();
}

// ---------------------------------------------------------------------------------------------
// Values

const TDataSet::TRecord* TDataSet::CurrentRecord() const {
    return FCurrent >= 0 ? &FRecords[size_t(FCurrent)] : nullptr;
}

TDataSet::TRecord* TDataSet::CurrentRecord() {
    return FCurrent >= 0 ? &FRecords[size_t(FCurrent)] : nullptr;
}

TDataSet::TRecord* TDataSet::ActiveRecord() {
    switch (FState) {
    case dsCalcFields:
        return FCalcTarget;
    case dsEdit:
    case dsInsert:
        return &FEditBuffer;
    case dsBrowse:
        return CurrentRecord();
    default:
        return nullptr;
    }
}

void TDataSet::CalculateFields(TRecord& ARecord) {
    ARecord.CalcValid = true;
    if (!OnCalcFields || ARecord.Calc.isEmpty()) {
        return;
    }
    for (QVariant& v : ARecord.Calc) {
        v = QVariant();
    }
    const TDataSetState saved = FState;
    TRecord* savedTarget = FCalcTarget;
    FState = dsCalcFields;
    FCalcTarget = &ARecord;
    try {
        OnCalcFields(this);
    } catch (...) {
        FState = saved;
        FCalcTarget = savedTarget;
        ARecord.CalcValid = false;
        throw;
    }
    FState = saved;
    FCalcTarget = savedTarget;
}

void TDataSet::InvalidateLookups(TDataSet* ALookupDataSet) {
    for (const auto& field : FFields) {
        if (field->FLookupDataSet == ALookupDataSet) {
            FLookupIndexes.remove(field.get());
        }
    }
}

QVariant TDataSet::LookupValue(const TField* AField, const TRecord& ARecord) {
    TDataSet* source = AField->FLookupDataSet;
    if (!source || !source->Active()) {
        return QVariant();
    }
    const TField* key = FindField(AField->FKeyFields);
    if (!key || key->FDataIndex < 0) {
        return QVariant();
    }
    auto index = FLookupIndexes.find(AField);
    if (index == FLookupIndexes.end()) {
        QHash<QString, int> built;
        const TField* sourceKey = source->FieldByName(AField->FLookupKeyFields);
        for (int row = source->RecordCount() - 1; row >= 0; --row) {
            built.insert(KeyText(source->FieldValueAt(row, sourceKey)), row);
        }
        index = FLookupIndexes.insert(AField, built);
    }
    const QVariant keyValue = ARecord.Data.value(key->FDataIndex);
    if (keyValue.isNull()) {
        return QVariant();
    }
    const auto row = index->constFind(KeyText(keyValue));
    if (row == index->constEnd()) {
        return QVariant();
    }
    return source->FieldValueAt(row.value(), source->FieldByName(AField->FLookupResultField));
}

QVariant TDataSet::GetFieldValue(const TField* AField) {
    TRecord* record = ActiveRecord();
    if (!record) {
        return QVariant();
    }
    switch (AField->FFieldKind) {
    case fkData:
        return record->Data.value(AField->FDataIndex);
    case fkCalculated:
        if (!record->CalcValid && FState != dsCalcFields) {
            CalculateFields(*record);
        }
        return record->Calc.value(AField->FCalcIndex);
    case fkLookup:
        return LookupValue(AField, *record);
    }
    return QVariant();
}

void TDataSet::SetFieldValue(TField* AField, const QVariant& AValue) {
    if (FState == dsCalcFields) {
        if (AField->FFieldKind != fkCalculated) {
            DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(AField->FFieldName));
        }
        FCalcTarget->Calc[AField->FCalcIndex] = AField->Converted(AValue);
        return;
    }
    if (FState != dsEdit && FState != dsInsert) {
        DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    }
    if (AField->FFieldKind != fkData || AField->FReadOnly) {
        DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(AField->FFieldName));
    }
    FEditBuffer.Data[AField->FDataIndex] = AField->Converted(AValue);
    FModified[size_t(AField->FDataIndex)] = true;
    FEditBuffer.CalcValid = false;
    if (FState == dsEdit) {
        NotifyRecordChanged(FCurrent);
    }
}

QVariant TDataSet::FieldValueAt(int ARow, const TField* AField) {
    if (ARow < 0 || ARow >= int(FRecords.size()) || AField->FDataSet != this) {
        return QVariant();
    }
    TRecord& record = (FState == dsEdit && ARow == FCurrent) ? FEditBuffer : FRecords[size_t(ARow)];
    switch (AField->FFieldKind) {
    case fkData:
        return record.Data.value(AField->FDataIndex);
    case fkCalculated:
        if (!record.CalcValid && FState != dsCalcFields) {
            CalculateFields(record);
        }
        return record.Calc.value(AField->FCalcIndex);
    case fkLookup:
        return LookupValue(AField, record);
    }
    return QVariant();
}

// ---------------------------------------------------------------------------------------------
// Links

void TDataSet::AddDataLink(TDataLink* ALink) {
    if (ALink->FDataSet == this) {
        return;
    }
    if (ALink->FDataSet) {
        ALink->FDataSet->RemoveDataLink(ALink);
    }
    ALink->FDataSet = this;
    FDataLinks.push_back(ALink);
}

void TDataSet::RemoveDataLink(TDataLink* ALink) {
    std::erase(FDataLinks, ALink);
    if (ALink->FDataSet == this) {
        ALink->FDataSet = nullptr;
    }
}

void TDataSet::NotifyDataSetChanged() {
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        link->DataSetChanged();
    }
}

void TDataSet::NotifyRecordChanged(int ARow) {
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        link->RecordChanged(ARow);
    }
}
