#pragma once

#include "platform/reporter/ErrorInfo.h"

#include <QString>
#include <QStringList>

// Threads: install and uninstall on the GUI thread; the handlers run on whichever thread fails,
// with async-signal-safe calls only.

// What ends the process: fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) and
// std::terminate. Either leaves a crash file "<app>-<time>-<pid>.crash" in the report folder:
// signal, fault address, raw stack, registers, time and the memory map, written with
// async-signal-safe calls only and owner-only rights. The process then ends with the signal.
// The next start of the program offers the crash as a report (OfferEarlierCrashReports).

// Installs the handlers; the report folder and the application name are fixed now, since the
// handlers cannot ask for them later. Use-counted with UninstallCrashHandlers.
void InstallCrashHandlers();
void UninstallCrashHandlers();

// Writes the crash file of a fatal error that is not a signal (std::terminate) with the error's
// class, message and stack; used by the terminate handler.
void WriteCrashFileForError(const TErrorInfo& AInfo);

// Crash files in the report folder left by runs of the program named AAppName, oldest first.
QStringList PendingCrashFiles(const QString& AAppName);

// Reads a crash file into an error of origin EarlierCrash. False when it is no crash file.
bool ReadCrashFile(const QString& APath, TErrorInfo& AInfo);

// Offers each crash file of this program as a report (the dialog asks to send or discard it;
// without a screen it is kept in the report folder as an archive) and removes the crash file.
// Returns how many were offered.
int OfferEarlierCrashReports(const QString& AAppName = QString());
