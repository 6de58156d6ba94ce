#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Threads: the layouts are plain functions that any thread may call; the device operations belong
// to the GUI thread.

// The files that the desktop and the handheld exchange, as files: where they are, how their
// lines are laid out and read. Reading the location list from the database is the inventory
// data module's.

// Its presence means the handheld application is installed.
inline const QString HandheldAppPath = QStringLiteral("\\Program Files\\Quillet\\Quillet.exe");
// Written by the handheld, read and deleted here.
inline const QString ItemsFilePath = QStringLiteral("\\My Documents\\Evidence\\Items.dat");
// Written here, read by the handheld (and here, for its first line).
inline const QString InventoryFilePath = QStringLiteral("\\My Documents\\Evidence\\Inventory.dat");
// Prepare writes the inventory here first and renames it when it is whole.
inline const QString InventoryWritePath = QStringLiteral("\\My Documents\\Evidence\\Inventory.new");

// The folder part of a device path, without a trailing backslash.
QString DeviceFolderOf(const QString& APath);
// A device path as a path relative to the handheld's root folder: "My Documents/Evidence/...".
QString DeviceRelativePath(const QString& APath);

// Progress of long work: ADone of ATotal steps done.
using TProgressEvent = std::function<void(int ADone, int ATotal)>;

// A location as the prepared-inventory file lists it.
struct TInventoryLocation {
    qint32 LocNo = 0;
    QString Description;
    bool Included = true;
};

// "LOCNO" and the number as exactly ten digits with leading zeros.
QString LocationLine(qint32 ALocNo);

// The prepared-inventory file's lines: key, description, then per location its location line,
// its description and "1" or "0".
QStringList InventoryFileLines(const QString& AInventoryKey, const QString& ADescription,
                               const QList<TInventoryLocation>& ALocations);

// True when the line's first five characters are "LOCNO" in any letter case.
bool IsLocationLine(const QString& ALine);
// The number after "LOCNO", or 0 when the rest is not a 32-bit whole number.
qint32 LocationNumberOf(const QString& ALine);

// The longest line of Items.dat that is read as an evidence number; a longer one is no label.
inline constexpr int MaxScanLength = 255;

struct TScan {
    qint32 LocNo = 0;
    QString EvpNo;
};

// A line of the scanned-items file that is not read as a scan, and why.
struct TUnreadLine {
    int Line = 0; // counted from 1
    QString Reason;
};

// What the scanned-items file holds: its scans in file order, and the lines that are neither a
// scan nor a location line.
struct TScanFile {
    QList<TScan> Scans;
    QList<TUnreadLine> Unread;
};

// Reads the lines of the scanned-items file. A location line ("LOCNO" and a whole number) starts
// a location; every other line whose whole text can be a label is one scan of that evidence
// number in the location above it. Reported instead, and never read as a scan: a blank line, a
// line with a control character (a NUL among them), a line longer than MaxScanLength, a location
// line whose number does not read, and a scan with no location above it (before the first
// location line, or below one that did not read), which would otherwise be found nowhere.
TScanFile ScanFileFromLines(const QStringList& ALines);
// The same over the file's bytes in any of its encodings; a NUL does not end the text.
TScanFile ReadScanFile(const QByteArray& ABytes);
// The scans of ScanFileFromLines.
QList<TScan> ScansFromLines(const QStringList& ALines);

// What the log says of unread lines: "3 lines of Items.dat could not be read: line 17 (blank),
// line 18 (...), line 40 (...)", the first ten of them.
QString UnreadLinesText(const QList<TUnreadLine>& AUnread);

// Of scans that carry the same evidence number, letter case ignored, only the last is kept; the
// kept scans stay in file order.
QList<TScan> LastScanPerItem(const QList<TScan>& AScans);

// Device operations, for a connected handheld.

// The application's executable is on the device.
bool HandheldAppInstalled();

// The lines of a device file; empty when it does not exist.
QStringList ReadDeviceFileLines(const QString& APath);

// The scanned-items file of the device, read whole with AProgress (bytes read, bytes to read),
// which may raise to stop; empty when there is none. A file of more than AMaxBytes is refused with
// EUserError before anything of it is read.
TScanFile ReadScannedItemsFile(qint64 AMaxBytes, const TProgressEvent& AProgress);

// Makes sure the evidence folder exists (raising the device error when it cannot be made) and
// writes the prepared-inventory file with the lines, replacing any earlier one. The file appears
// only when whole: it is written as Inventory.new and then renamed.
void WriteInventoryFile(const QStringList& ALines);

// Deletes the scanned-items file; a missing or undeletable file is accepted silently.
void DeleteItemsFile();
// Deletes the scanned-items file, then the prepared-inventory file, silently.
void DeleteExchangeFiles();
