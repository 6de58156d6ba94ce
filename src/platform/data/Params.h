#pragma once

#include "platform/data/DbTypes.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

// Threads: a parameter list belongs to one statement, used by one thread at a time.

// A statement or procedure parameter.
class TParam {
public:
    TParam(const QString& AName, TFieldType ADataType = ftUnknown, TParamType AParamType = ptInput,
           int ASize = 0);

    const QString& Name() const { return FName; }
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType AValue) { FDataType = AValue; }
    TParamType ParamType() const { return FParamType; }
    void SetParamType(TParamType AValue) { FParamType = AValue; }
    int Size() const { return FSize; }
    void SetSize(int AValue) { FSize = AValue; }

    bool IsNull() const { return FValue.isNull(); }
    QVariant Value() const { return FValue; }
    // Setting a value of a parameter without a type gives it the value's type.
    void SetValue(const QVariant& AValue);
    void Clear() { FValue = QVariant(); }

    QString AsString() const;
    qint32 AsInteger() const;
    qint64 AsLargeInt() const;
    bool AsBoolean() const;
    QDateTime AsDateTime() const;
    void SetAsString(const QString& AValue);
    void SetAsInteger(qint32 AValue);
    void SetAsLargeInt(qint64 AValue);
    void SetAsBoolean(bool AValue);
    void SetAsDateTime(const QDateTime& AValue);
    void SetAsFloat(double AValue);

private:
    QString FName;
    TFieldType FDataType;
    TParamType FParamType;
    int FSize;
    QVariant FValue;
};

// The parameters of a statement, found by name without regard to case.
class TParams {
public:
    explicit TParams(const QString& AOwnerName = QString()) : FOwnerName(AOwnerName) {}
    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;

    int Count() const { return int(FItems.size()); }
    TParam& operator[](int AIndex) const { return *FItems[size_t(AIndex)]; }
    TParam* FindParam(const QString& AName) const;
    // Raises EDatabaseError "Parameter 'X' not found".
    TParam& ParamByName(const QString& AName) const;
    TParam& CreateParam(const QString& AName, TFieldType ADataType = ftUnknown,
                        TParamType AParamType = ptInput, int ASize = 0);
    void Clear() { FItems.clear(); }

    // Rebuilds the list for these names, keeping the type, size, direction and value of
    // parameters that keep their name.
    void SetNames(const QStringList& ANames);

    void SetOwnerName(const QString& AName) { FOwnerName = AName; }

private:
    QString FOwnerName;
    std::vector<std::unique_ptr<TParam>> FItems;
};
