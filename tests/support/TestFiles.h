#pragma once

#include <QByteArray>
#include <QString>

// Writes AContent to APath, creating the folders on the way. Fails the test on error.
void WriteTestFile(const QString& APath, const QByteArray& AContent);

// The whole content of a file, or an empty array when it cannot be read.
QByteArray ReadTestFile(const QString& APath);

// Points the crash reporter's folder (VARROWBY_ERROR_REPORTS) at a temporary folder for the
// whole test run, so that errors tests provoke stay out of the user's own reports. An
// environment that names a folder already keeps it. The program's data folder (XDG_DATA_HOME)
// is a temporary one as well.
void UseTemporaryReportFolder();
