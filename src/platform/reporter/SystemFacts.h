#pragma once

#include "platform/reporter/ReportOptions.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// Threads: any thread may call these (the freeze watchdog reports from its own).

// Facts about the program and the machine for a report, gathered only where the report's items
// ask for them. Every value is text as the report shows it; an unknown value stays empty.
struct TSystemFacts {
    QString AppName;
    QString AppVersion;
    QDateTime AppStartTime;
    QString AppCommandLine; // secrets masked
    QDateTime AppBuildDate; // the program file's time
    QString ComputerName;
    QString UserName;
    QString TotalMemory;
    QString FreeMemory;
    QString TotalDisk;
    QString FreeDisk;
    QString Uptime;
    QString Processor;
    QString OsType;
    QString OsBuild;
    QString OsUpdate;
    QString OsLanguage;
    QString NetIp;
    QString NetMask;
    QString NetGateway;
    QString NetDns1;
    QString NetDns2;
    QString NetDhcp;
};

TSystemFacts GatherSystemFacts(const TReportItems& AItems);

// The interface of the default route and its gateway address.
struct TDefaultRoute {
    QString Interface;
    QString Gateway;
};
// The default route as the kernel's routing table (the text of /proc/net/route) gives it;
// empty when there is none.
TDefaultRoute ParseDefaultRoute(const QByteArray& ARouteTable);

// "name (base address)" for every file mapped into this process, in address order.
QStringList LoadedModules();
// "pid name" for every process of the current user.
QStringList RunningProcesses();

// When the process started, from the system's process table.
QDateTime ProcessStartTime();

// The command line with values that look secret replaced by asterisks: the value after an
// option naming a password, key or secret, and secret items of connection strings.
QString MaskedCommandLine(const QStringList& AArguments);

// A byte count as the report shows it ("7.8 GiB").
QString ByteSize(quint64 ABytes);
