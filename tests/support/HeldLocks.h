#pragma once

#include <QString>
#include <QStringList>

// The record locks a server holds, as any client asks it: the global temporary tables named
// "##LOCK-..." in tempdb's catalog, sorted. AConnectionString names any database of the server.
QStringList HeldLockTables(const QString& AConnectionString);
