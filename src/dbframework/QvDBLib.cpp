/*
 * Dataset helpers that each show the busy cursor while they work. They reopen datasets with new
 * parameter values, reopen one dataset while keeping its current row by UniqueKey, and read a
 * single value through a temporary read-only dataset that the connection creates.
 */
#include "dbframework/QvDBLib.h"

#include "platform/data/Connection.h"
#include "platform/data/DataSet.h"
#include "platform/data/MSDataSet.h"
#include "platform/runtime/Dialogs.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Text.h"

#include <memory>

void OpenWithParams(const QList<TCustomMSDataSet*>& ADataSets, const QString& AParamNames,
                    const QVariant& AValue) {
    TBusyCursor busy;
    QString names = AParamNames;
    // Turning ";" into "," lets one splitter handle every separator: "A;B C" becomes "A,B C",
    // which splits into three names.
    names.replace(QLatin1Char(';'), QLatin1Char(','));
    const QStringList list = SplitCommaText(names);
    for (TCustomMSDataSet* dataSet : ADataSets) {
        try {
            dataSet->Close();
            if (list.size() == 1) {
                // One name binds the whole value, even a list, to that single parameter.
                dataSet->ParamByName(AParamNames).SetValue(AValue);
            } else {
                if (AValue.typeId() != QMetaType::QVariantList &&
                    AValue.typeId() != QMetaType::QStringList) {
                    throw EDatabaseError(
                        QStringLiteral("Several parameter names need an array of values"));
                }
                const QVariantList values = AValue.toList();
                for (qsizetype i = 0; i < list.size(); ++i) {
                    // More values than names is allowed and the extra values are ignored; fewer
                    // values raises before the dataset opens.
                    if (i >= values.size()) {
                        throw EDatabaseError(
                            QStringLiteral("No value for parameter '%1'").arg(list[i]));
                    }
                    dataSet->ParamByName(list[i]).SetValue(values[i]);
                }
            }
            dataSet->Open();
        } catch (Exception& e) {
            // The rethrow keeps the original exception type, so callers can still catch the
            // specific error.
            e.SetMessage(e.Message() + QStringLiteral("\r\nDataSet: ") + dataSet->Name());
            throw;
        }
    }
}

void OpenWithParam(TCustomMSDataSet* ADataSet, const QString& AParamNames, const QVariant& AValue) {
    OpenWithParams({ADataSet}, AParamNames, AValue);
}

void RefreshKeepingPosition(TCustomMSDataSet* ADataSet, bool AOpen, const QString& ANewSql) {
    TBusyCursor busy;
    TField* key = ADataSet->FindField(QStringLiteral("UniqueKey"));
    // The key is read before Close, because the current row is lost once the dataset closes; a
    // closed dataset or a missing UniqueKey field gives an empty key.
    const QString keyValue = key && ADataSet->Active() ? key->AsString() : QString();
    const bool wasOpen = ADataSet->Active();
    ADataSet->Close();
    if (!ANewSql.isEmpty()) {
        ADataSet->SetSQL(ANewSql);
    }
    if (wasOpen || AOpen) {
        ADataSet->Open();
        // The field is looked up again because a new statement may no longer return UniqueKey.
        if (!keyValue.isEmpty() && ADataSet->FindField(QStringLiteral("UniqueKey"))) {
            ADataSet->Locate(QStringLiteral("UniqueKey"), keyValue, 0);
        }
    }
}

QVariant QueryValue(TMSConnection* AConnection, const QString& ASql, const QVariantList& AValues) {
    TBusyCursor busy;
    const std::unique_ptr<TCustomMSDataSet> dataSet = AConnection->CreateDataSet();
    dataSet->SetReadOnly(true);
    dataSet->SetSQL(ASql);
    // Only as many parameters are bound as both lists allow; unmatched parameters keep their
    // default values.
    for (int i = 0; i < dataSet->Params().Count() && i < AValues.size(); ++i) {
        dataSet->Params()[i].SetValue(AValues[i]);
    }
    dataSet->Open();
    if (dataSet->FieldCount() == 0 || dataSet->IsEmpty()) {
        return QVariant();
    }
    return dataSet->Fields(0)->AsVariant();
}
