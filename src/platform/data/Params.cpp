/*
 * Holds statement parameters and their values. Setting a value converts it to the parameter's data
 * type, and a parameter with no type takes the type of its first non-null value. The typed getters
 * convert the stored value and fall back to 0, false or a null date-time when conversion fails.
 * TParams looks names up without regard to case, updates an existing entry instead of adding a
 * duplicate, and can rebuild its list in a new name order.
 */
#include "platform/data/Params.h"

#include "platform/data/Fields.h"
#include "platform/runtime/Exception.h"

TParam::TParam(const QString& AName, TFieldType ADataType, TParamType AParamType, int ASize)
    : FName(AName), FDataType(ADataType), FParamType(AParamType), FSize(ASize) {}

// A null value clears the parameter but keeps its type. A value whose type still maps to ftUnknown
// is stored unconverted. A failed conversion raises EDatabaseError and leaves the earlier value in
// place.
void TParam::SetValue(const QVariant& AValue) {
    if (FDataType == ftUnknown && !AValue.isNull()) {
        FDataType = FieldTypeOfMetaType(AValue.typeId());
    }
    if (AValue.isNull() || FDataType == ftUnknown) {
        // A typed null QVariant is stored as a plain QVariant(), so IsNull() and Value() see no
        // type.
        FValue = AValue.isNull() ? QVariant() : AValue;
        return;
    }
    QVariant converted;
    if (!ConvertValue(AValue, FDataType, converted)) {
        throw EDatabaseError(QStringLiteral("'%1' is not a valid value for parameter '%2'")
                                 .arg(ValueToString(AValue), FName));
    }
    FValue = converted;
}

QString TParam::AsString() const {
    return ValueToString(FValue);
}

// A null or unconvertible value reads as 0, the same as a stored 0.
qint32 TParam::AsInteger() const {
    QVariant v;
    return ConvertValue(FValue, ftInteger, v) ? v.toInt() : 0;
}

qint64 TParam::AsLargeInt() const {
    QVariant v;
    return ConvertValue(FValue, ftLargeint, v) ? v.toLongLong() : 0;
}

bool TParam::AsBoolean() const {
    QVariant v;
    return ConvertValue(FValue, ftBoolean, v) && v.toBool();
}

QDateTime TParam::AsDateTime() const {
    QVariant v;
    return ConvertValue(FValue, ftDateTime, v) ? v.toDateTime() : QDateTime();
}

void TParam::SetAsString(const QString& AValue) {
    if (FDataType == ftUnknown) {
        FDataType = ftString;
    }
    SetValue(AValue);
}

void TParam::SetAsInteger(qint32 AValue) {
    if (FDataType == ftUnknown) {
        FDataType = ftInteger;
    }
    SetValue(AValue);
}

void TParam::SetAsLargeInt(qint64 AValue) {
    if (FDataType == ftUnknown) {
        FDataType = ftLargeint;
    }
    // The value is passed as qlonglong so the QVariant carries a 64-bit type rather than int.
    SetValue(qlonglong(AValue));
}

void TParam::SetAsBoolean(bool AValue) {
    if (FDataType == ftUnknown) {
        FDataType = ftBoolean;
    }
    SetValue(AValue);
}

void TParam::SetAsDateTime(const QDateTime& AValue) {
    if (FDataType == ftUnknown) {
        FDataType = ftDateTime;
    }
    SetValue(AValue);
}

void TParam::SetAsFloat(double AValue) {
    if (FDataType == ftUnknown) {
        FDataType = ftFloat;
    }
    SetValue(AValue);
}

TParam* TParams::FindParam(const QString& AName) const {
    for (const auto& p : FItems) {
        if (p->Name().compare(AName, Qt::CaseInsensitive) == 0) {
            return p.get();
        }
    }
    return nullptr;
}

TParam& TParams::ParamByName(const QString& AName) const {
    TParam* p = FindParam(AName);
    if (!p) {
        const QString message = QStringLiteral("Parameter '%1' not found").arg(AName);
        throw EDatabaseError(FOwnerName.isEmpty() ? message
                                                  : FOwnerName + QStringLiteral(": ") + message);
    }
    return *p;
}

TParam& TParams::CreateParam(const QString& AName, TFieldType ADataType, TParamType AParamType,
                             int ASize) {
    // Creating a name that already exists redefines its type, direction and size but keeps its
    // value.
    if (TParam* existing = FindParam(AName)) {
        existing->SetDataType(ADataType);
        existing->SetParamType(AParamType);
        existing->SetSize(ASize);
        return *existing;
    }
    FItems.push_back(std::make_unique<TParam>(AName, ADataType, AParamType, ASize));
    return *FItems.back();
}

void TParams::SetNames(const QStringList& ANames) {
    std::vector<std::unique_ptr<TParam>> items;
    for (const QString& name : ANames) {
        // Moved-out entries leave null pointers behind, which is why null is checked. If a name is
        // listed twice, the kept parameter goes to the first occurrence and the second gets a
        // fresh one; parameters whose names are not listed are destroyed at the move below.
        auto kept = std::find_if(FItems.begin(), FItems.end(), [&](const auto& AParam) {
            return AParam && AParam->Name().compare(name, Qt::CaseInsensitive) == 0;
        });
        if (kept != FItems.end()) {
            items.push_back(std::move(*kept));
        } else {
            items.push_back(std::make_unique<TParam>(name));
        }
    }
    FItems = std::move(items);
}
