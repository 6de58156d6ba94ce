#pragma once

#include <QString>

// Parts of the reporter that bring many libraries with them live in modules of their own, loaded
// the first time they are needed, so that starting a program does not load them: the senders
// (libcurl, SenderPlugin.h) and the report writer (libzip, libcrypto and libdw,
// ReportWriterPlugin.h).

// Loads ALibraryName, from beside the program when it is there (so that a copy on the library
// path cannot stand in for it), else by name, and returns the table its entry AEntry hands out;
// nullptr when the module or its entry is missing or the table, which starts with its version,
// is of another version than AVersion. A module once loaded stays loaded.
const void* LoadReporterModule(const QString& ALibraryName, const char* AEntry, int AVersion);
