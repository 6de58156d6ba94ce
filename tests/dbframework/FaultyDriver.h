#pragma once

#include "platform/embedded/EmbeddedDriver.h"

#include <QRegularExpression>
#include <QStringList>

// "Provider=Test.Faulty;Data Source=<server>;Initial Catalog=<db>": an embedded-server
// connection that records every statement and fails the ones the plan names, for the error
// paths a real server seldom takes.
struct TFaultPlan {
    QStringList Executed;
    QList<QRegularExpression> FailOn; // a statement matching one of these fails
    qint32 FailNative = 0;            // with this native error number
    QString DatabaseName;             // reported as the database in use, when set
    int Opens = 0;
};

// The plan in force; RegisterFaultyProvider() empties it.
TFaultPlan& FaultPlan();
void RegisterFaultyProvider();
