#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

// Threads: GUI thread only: the helpers work on the caller's datasets and set the busy cursor.

class TCustomMSDataSet;
class TMSConnection;

// Closes each dataset, sets the named parameters and opens it again. One name takes the whole
// value; several names (separated by ",", ";" or blanks) take one element of the value list
// each. A failure adds "DataSet: " and the dataset's name to the error's message.
void OpenWithParams(const QList<TCustomMSDataSet*>& ADataSets, const QString& AParamNames,
                    const QVariant& AValue);
void OpenWithParam(TCustomMSDataSet* ADataSet, const QString& AParamNames, const QVariant& AValue);

// Closes and reopens the dataset (when it was open, or when AOpen asks for it), with a new
// statement text when one is given, and goes back to the row with the same UniqueKey.
void RefreshKeepingPosition(TCustomMSDataSet* ADataSet, bool AOpen, const QString& ANewSql);

// The first column of the first row of a statement run on the connection with the values
// given to its parameters in order; null when it returns no row or no column.
QVariant QueryValue(TMSConnection* AConnection, const QString& ASql,
                    const QVariantList& AValues = {});
