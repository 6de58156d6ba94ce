#pragma once

#include <QString>

// Registers FreeTDS with unixODBC for this process only: the driver list, the data sources and
// FreeTDS's own settings are files in a temporary folder that the environment points to
// (ODBCSYSINI, ODBCINSTINI, ODBCINI, FREETDSCONF); nothing of the system is read or changed.
// Call before the first ODBC connection of the process; later calls change nothing.
void RegisterFreeTdsForTests();

// The folder of the files, for a test that wants FreeTDS's dump written there.
QString OdbcSetupFolder();
