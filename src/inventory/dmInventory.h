#pragma once

#include "dbframework/QvConfigInfo.h"
#include "dbframework/QvMSAccess.h"
#include "dbframework/QvSQLDatabase.h"
#include "inventory/DeviceExchangeFiles.h"
#include "platform/data/DataSource.h"
#include "platform/data/VirtualTable.h"
#include "platform/runtime/Component.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

// The status of a scanned item against the records database. isTooLong: the scanned number is
// longer than the database keeps evidence numbers, so it is never cut into another one.
enum TItemStatus {
    isUnknown,
    isMatch,
    isArchived,
    isMissing,
    isWrongLocation,
    isNotInCustody,
    isTooLong,
    isLocationUpdated
};

// "Unknown", "Match", "Archived", "Missing", "Wrong Location", "Not In Custody",
// "Number Too Long", "Location Updated" (found elsewhere, and the custodian accepted where).
QString ItemStatusText(TItemStatus AStatus);

// The characters of an evidence number the database keeps.
int EvidenceNumberWidth();

// The status of a scanned item from its facts, the first that holds: archived, not in
// custody, found elsewhere than expected (locations compared as text), else a match.
TItemStatus ScannedItemStatus(bool AArchive, bool ACustody, const QString& AFoundLocno,
                              const QString& AExpectedLocno);

// The statement of qryEvpLocLookup: Description and LOCNO of every location with a building.
const QStringList& EvpLocLookupSql();
// A location lookup of its own on AConnection (Description by LOCNO), owned by AOwner, for a
// module that is given no data module's qryEvpLocLookup.
TQvMSQuery* NewLocationLookup(TComponent* AOwner, TMSConnection* AConnection);

// An inventory as EvidenceInv holds it.
struct TInventoryFacts {
    QString Key;
    QString Description;
    QDateTime DateStart;
    bool IsPartial = false;
    QDateTime DateEnd; // invalid while the inventory is open
};

// The inventory with the key AKey: true with its facts, false (AFacts untouched) when there is
// none. One statement, bound.
bool ReadInventoryFacts(TMSConnection* AConnection, const QString& AKey, TInventoryFacts& AFacts);

// TProgressEvent (DeviceExchangeFiles.h) is called with (0, total) first and (total, total)
// last, and in between every half percent or so.

// Calls a progress event at the start, at the end and about every half percent between.
class TProgressReport {
public:
    TProgressReport(const TProgressEvent& AEvent, int ATotal);
    void Done(int ADone);

private:
    const TProgressEvent& FEvent;
    int FTotal;
    int FStep;
    int FNext;
};

// The inventory data module: the open inventories of the records database with their
// locations and stored items, the location list that Prepare writes to the handheld, and the
// in-memory table of scanned items with their database facts, their status, and their import.
//
// Creating the module connects dbEvidence (through the configuration file and the connection
// library, program name "EVIDENCE") and opens tblItems, which reads the location list once for
// the whole run (qryEvpLocLookup is never refreshed). One instance exists for the program, the
// global dtmInventory, created at start-up after dtmAccess. It links no window toolkit; the
// main window shows its datasets through dsEvidenceInv and dsItems. Everything runs on the GUI
// thread; database errors reach the caller as the data-access layer raises them.
//
// What the inventory session (TInventorySession) uses:
// - qryEvidenceInv (opened once the user is admitted, re-run by Refresh with
//   RefreshKeepingPosition), shown through dsEvidenceInv: UniqueKey, Description, DateStart,
//   IsPartial. Moving its current row re-runs qryEvidenceInvLocations and qryEvidenceInvItems.
// - PreparedInventoryLines() for Prepare: the lines of Inventory.dat for the current inventory.
// - GetInventoryInfo() with the key read from the device's Inventory.dat.
// - ClearScannedItems() and LoadScannedItems() each time it re-reads the device.
// - tblItems shown through dsItems; GetItemStatus(tblItems) for its pop-up menu; Delete Item
//   deletes the current row of tblItems; Update Location is AcceptFoundLocation.
// - ImportScannedItems() after the user confirmed the import.
// - TotalScannedItems() and DistinctScannedItems() for the state label and the commands.
// - OnProgress for a progress bar while scans load and while the import runs.
class TdtmInventory : public TComponent {
public:
    explicit TdtmInventory(TComponent* AOwner = nullptr);
    // AConnectionStringOverlay is laid over the connection string of dbEvidence (name=value
    // pairs; an empty value removes the pair), e.g. to choose another driver.
    TdtmInventory(TComponent* AOwner, const QString& AConnectionStringOverlay);
    // Clears the global dtmInventory when it names this module.
    ~TdtmInventory() override;

    // ---- Components ------------------------------------------------------------------------
    TQvConfigInfo* QvConfigInfo;
    TQvSQLDatabase* dbEvidence;
    // The open inventories: "select * from EvidenceInv where DateEnd is null".
    TQvMSQuery* qryEvidenceInv;
    TDataSource* dsEvidenceInv;
    // Location descriptions (Description, LOCNO) of every location with a building.
    TQvMSQuery* qryEvpLocLookup;
    // Every location once per link to the current inventory (once when it has none):
    // UniqueKey (null when not linked), EvidenceInvKey, Locno, Description (lookup).
    TQvMSQuery* qryEvidenceInvLocations;
    // The stored items of the inventory in its parameter EvidenceInvKey.
    TQvMSQuery* qryEvidenceInvItems;
    // One row per kept scan: Evpno, FoundLocation, ExpectedLocation, Archive, Custody,
    // Article, Description, Serno, OAN, Modelno, Brand, FoundLocno, ExpectedLocno, Status.
    TVirtualTable* tblItems;
    TDataSource* dsItems;

    // ---- Operations ------------------------------------------------------------------------

    // True with the inventory's Description when EvidenceInv has a row with that key; false,
    // and ADescription untouched, otherwise.
    bool GetInventoryInfo(const QString& AInventoryKey, QString& ADescription);

    // The lines of Inventory.dat for the current row of qryEvidenceInv: its key, its
    // description, then every location of the re-run qryEvidenceInvLocations with its
    // description and "1", or "0" when the inventory is partial and the location is not
    // linked to it. Raises EDatabaseError when no inventory is current.
    QStringList PreparedInventoryLines();

    // Empties tblItems, forgets the inventory key and sets the total to 0.
    void ClearScannedItems();

    // Rebuilds tblItems from the scans of Items.dat (ScansFromLines) read from a device prepared
    // for AInventoryKey. Every scan counts in the total; of scans of the same evidence number,
    // letter case ignored, only the last is kept; each kept scan is looked up in the item master
    // and inserted in front of the previous one, so the table lists them in reverse order of the
    // file. A failure leaves the rows added so far. A grid on tblItems reads it once, at the end.
    void LoadScannedItems(const QString& AInventoryKey, const QList<TScan>& AScans);

    // Inserts one scan in front of the current row of tblItems: its evidence number, whole, and
    // location, and the item master's facts when it knows the number.
    void AddScannedItem(const TScan& AScan);

    // The custodian accepts where the current scanned item was found as its location (true),
    // or takes that back (false). ExpectedLocno keeps the location the records gave, so the
    // stored row still shows the item was found elsewhere; the import moves the item in the
    // item master.
    void SetFoundLocationAccepted(bool AAccepted);
    // The current scanned item's found location was accepted.
    bool FoundLocationAccepted() const;

    // What an import wrote.
    struct TImportResult {
        QString InventoryKey;
        int Rows = 0;       // rows written to EvidenceInvItems
        int Inserted = 0;   // of them new
        int Moved = 0;      // items whose accepted found location went to the item master
        QDateTime ScanDate; // one stamp for every row of the import
    };

    // Writes every row of tblItems into EvidenceInvItems under the key the scans were loaded
    // with (InventoryKey(), never the current row of qryEvidenceInv), in one transaction.
    // Refused with EUserError before anything is written when a scanned number is longer than
    // the database keeps, or when the key names no open inventory. Otherwise:
    // a stored row of the same evidence number (letter case ignored) is edited under its
    // record lock, any other is inserted with a new key; items whose expected location equals
    // the found one, or whose found location was accepted, get the found location in EVP_PRP.
    // Stamps every row with the same ScanDate (whole seconds) and the user's PerNo.
    // Empties tblItems when committed. Any failure rolls everything back, leaves tblItems as it
    // was and raises the same error (EQvDBLockError when another program holds a stored row).
    // A grid on tblItems reads it once, at the end.
    TImportResult ImportScannedItems();

    // The status of the current row of ADataSet (tblItems): isUnknown when it has no row and is
    // not calculating, else a number too long, a number the item master does not know
    // (isUnknown), archived, not in custody, wrong location or match, in that order.
    TItemStatus GetItemStatus(TDataSet* ADataSet);

    // Scans in the last loaded file, duplicates included.
    int TotalScannedItems() const { return FTotalScannedItems; }
    // Rows of tblItems: the kept scans less the rows the user deleted.
    int DistinctScannedItems() const;
    // The inventory key the scans were loaded with; empty after clearing.
    const QString& InventoryKey() const { return FInventoryKey; }

    // Called while LoadScannedItems and ImportScannedItems work; may be left empty.
    TProgressEvent OnProgress;

    // ---- Handlers --------------------------------------------------------------------------
    void tblItemsCalcFields(TDataSet* ADataSet);
    void qryEvidenceInvAfterScroll(TDataSet* ADataSet);

protected:
    void DataModuleCreate();

private:
    void CreateComponents();
    void RefuseTooLongNumbers();
    void RefuseUnlessOpen(const QString& AKey);

    QString FConnectionStringOverlay;
    QString FInventoryKey;
    int FTotalScannedItems = 0;

    // tblItems' fields, looked up once.
    TField* FEvpno = nullptr;
    TField* FArchive = nullptr;
    TField* FCustody = nullptr;
    TField* FArticle = nullptr;
    TField* FDescription = nullptr;
    TField* FSerno = nullptr;
    TField* FOAN = nullptr;
    TField* FModelno = nullptr;
    TField* FBrand = nullptr;
    TField* FFoundLocno = nullptr;
    TField* FExpectedLocno = nullptr;
    TField* FStatus = nullptr;
    TField* FLocationAccepted = nullptr;
};

extern TdtmInventory* dtmInventory;
