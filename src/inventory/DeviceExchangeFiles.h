#pragma once

#include <QList>
#include <QString>
#include <QStringList>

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

// Every scan of the scanned-items file in file order: each line that is not a location line is
// one scan (a blank line scans an empty number), in the location of the nearest location line
// above it, or location 0 above the first.
QList<TScan> ScansFromLines(const QStringList& ALines);

// Of scans that carry the same evidence number, letter case ignored, only the last is kept; the
// kept scans stay in file order.
QList<TScan> LastScanPerItem(const QList<TScan>& AScans);

// Device operations, for a connected handheld.

// The application's executable is on the device.
bool HandheldAppInstalled();

// The lines of a device file; empty when it does not exist.
QStringList ReadDeviceFileLines(const QString& APath);

// Makes sure the evidence folder exists (raising the device error when it cannot be made) and
// writes the prepared-inventory file with the lines, replacing any earlier one. The file appears
// only when whole: it is written as Inventory.new and then renamed.
void WriteInventoryFile(const QStringList& ALines);

// Deletes the scanned-items file; a missing or undeletable file is accepted silently.
void DeleteItemsFile();
// Deletes the scanned-items file, then the prepared-inventory file, silently.
void DeleteExchangeFiles();
