#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Threads: any thread may call these.

// One report travels as one zip archive holding the report text and, when the user let it, the
// screenshot. With a password every entry is encrypted with AES-256.

struct TArchiveEntry {
    QString Name;
    QByteArray Data;
};

// The archive's bytes. Raises Exception when the archive cannot be made.
QByteArray PackArchive(const QList<TArchiveEntry>& AEntries, const QString& APassword);

// The entries of an archive. Raises Exception when it is no archive or the password is wrong.
QList<TArchiveEntry> UnpackArchive(const QByteArray& AArchive, const QString& APassword);

// Writes the file with owner-only rights, whole or not at all (a temporary file renamed into
// place). Raises EFCreateError or EWriteError.
void WriteOwnerOnlyFile(const QString& APath, const QByteArray& AData);

// ---- The report folder ----------------------------------------------------------------------

// The name the report folder's files of this program start with: the application name, else
// the program file's, in characters safe in file names.
QString ReportFileAppName();

// Creates the report folder with owner-only rights when it is missing; returns its path.
QString EnsureReportFolder();

// What a kept archive waits for. Only reports the user let go (or the site sends without asking)
// are ever sent from the folder; every other one stays here until it is dropped.
enum class TKeptAs {
    LocalOnly, // kept back: never sent from the folder
    ToSend,    // let go, but not sent yet: a later successful send takes it along
};

// A new archive name for the program's report: "<app>-<yyyyMMdd-HHmmss-zzz>.zip" with the date,
// else "<app>-<n>.zip" with the next free number; a report to send ends in ".to-send.zip"
// instead. Never the name of an existing report of either kind.
QString NewReportFileName(const QString& AAppName, bool ADateInName,
                          TKeptAs AAs = TKeptAs::LocalOnly);

// Keeps the archive in the report folder under a new name and drops the oldest archives beyond
// MaxKeptReports(). Returns the full path.
QString KeepReport(const QByteArray& AArchive, const QString& AAppName, bool ADateInName,
                   TKeptAs AAs = TKeptAs::LocalOnly);

// The archives kept in the report folder, oldest first.
QStringList KeptReports();

// Of those, the ones to send, oldest first.
QStringList ReportsToSend();
bool IsReportToSend(const QString& APath);

// The name a kept archive is sent under: its file name without the ".to-send" mark.
QString ReportSendName(const QString& APath);
