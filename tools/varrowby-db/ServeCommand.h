#pragma once

#include <QStringList>

// Threads: the tool's main thread; the server's threads are its own.

// varrowby-db serve DATA-SOURCE [--listen ADDRESS:PORT]: serves the embedded server in the
// folder DATA-SOURCE over TDS 7.4 until interrupted, so that the SQL Server path (Qt's ODBC
// driver, unixODBC, FreeTDS) runs on one machine.
int ServeCommand(const QStringList& AArgs);

// varrowby-db sql-login DIR LOGIN: adds a SQL login to the server in DIR or gives it a new
// password, read without echo.
int SqlLoginCommand(const QStringList& AArgs);

// The SQL login every demo server has: the program's built-in fallback login.
void AddDemoSqlLogin(const QString& AFolder);
// How to try the demo server over TDS, for the demo command to print.
QString DemoServeHint(const QString& AFolder);
