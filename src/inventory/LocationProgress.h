#pragma once

#include "inventory/Reconciliation.h"
#include "platform/data/VirtualTable.h"
#include "platform/runtime/Component.h"

#include <QList>
#include <QString>
#include <QStringList>

// Threads: GUI thread only, like every component.

class TMSConnection;
class TdtmInventory;

// The inventory's progress as a whole.
struct TInventoryProgress {
    int Locations = 0;        // locations the inventory covers
    int LocationsScanned = 0; // of those, the ones with at least one scan
    int ItemsExpected = 0;    // items the records place in them, in custody and not archived
    int ItemsFound = 0;       // of those, the ones scanned (wherever)
    int Missing = 0;          // of those not scanned, the ones in the missing scope
    TMissingScope Scope = msScannedLocations;
};

// "Locations scanned 3 of 12; items found 480 of 2,000 (24%); missing 20 in the scanned
// locations".
QString InventoryProgressText(const TInventoryProgress& AProgress);

// Progress of an inventory by location: for each location it covers (every location of
// EVP_LOC for a full inventory, the linked ones for a partial one) how many items the records
// place there (in custody, not archived: the items that can be missing), how many scans were
// made there, how many of its items were scanned in another location, and how many are missing.
//
// Set-based: the scanned numbers go into the connection's temporary table once
// (FillScannedTable), and two grouped statements count the rest; nothing is asked per row or
// per location. Missing counts only the locations with a scan unless the scope says the whole
// inventory; a location not scanned then shows no missing count. Nothing is written to the
// agency's tables.
class TLocationProgress : public TComponent {
public:
    // ALocationLookup gives the location descriptions (LOCNO, Description), e.g. the inventory
    // module's qryEvpLocLookup; without one the progress reads its own.
    TLocationProgress(TComponent* AOwner, TMSConnection* AConnection, TDataSet* ALocationLookup);
    ~TLocationProgress() override;

    // One row per covered location, by location number: Locno, Location (lookup), Expected,
    // Scanned, FoundElsewhere, Missing (null for a location outside the missing scope).
    TVirtualTable* tblLocations;

    TMissingScope MissingScope() const { return FScope; }
    void SetMissingScope(TMissingScope AValue) { FScope = AValue; }

    // Counts the inventory's progress against the scanned evidence numbers AEvpnos found in the
    // locations ALocnos (one a number, in the same order); of numbers equal as the server
    // compares text the first counts. Fills tblLocations (its grids read it once).
    void Count(const QString& AInventoryKey, const QStringList& AEvpnos,
               const QList<qint64>& ALocnos);
    // Count for the scans of the inventory module (tblItems, its inventory key).
    void CountScannedItems(TdtmInventory* AModule);
    // Empties tblLocations and the totals: the scans changed.
    void Clear();

    // The totals of the last count; all zero before one.
    const TInventoryProgress& Totals() const { return FTotals; }
    // A count was made and not cleared since.
    bool Counted() const { return FCounted; }

    // Called while the scanned numbers are loaded; may be left empty.
    TProgressEvent OnProgress;

private:
    TMSConnection* FConnection;
    TMissingScope FScope = msScannedLocations;
    TInventoryProgress FTotals;
    bool FCounted = false;
};
