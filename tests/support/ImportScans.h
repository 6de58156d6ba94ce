#pragma once

#include <QList>
#include <QString>

class TMSConnection;

// A handheld's worth of scans of a demo agency for import trials: numbers of the item master
// in a seeded random order, one in twenty found away from its recorded location, then
// AUnknown numbers the database does not know. Not thread-safe: one connection per caller.

struct TImportScan {
    QString Evpno;
    qint64 Found = 0;
};

// AScans scans; ALocations receives the locations of the agency's buildings, in order.
QList<TImportScan> MakeImportScans(TMSConnection& AConnection, unsigned ASeed, int AScans,
                                   int AUnknown, QList<qint64>& ALocations);

// Stores the first ACount scans in the inventory with old values, so that an import edits them.
void StoreOldScans(TMSConnection& AConnection, const QString& AInventoryKey,
                   const QList<TImportScan>& AScans, int ACount);

// The scans grouped by location, as a walk through the room records them.
QList<TImportScan> ScansByPlace(const QList<TImportScan>& AScans);
