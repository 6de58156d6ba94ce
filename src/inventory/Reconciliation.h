#pragma once

#include "dbframework/QvMSAccess.h"
#include "inventory/ItemColumns.h"
#include "inventory/dmInventory.h"
#include "platform/runtime/Component.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>

// Threads: GUI thread only, like every component.

class TMSConnection;

// What a reconciliation counts. Every scanned item has one status as the items grid shows it;
// Unknown counts the scans whose evidence number the item master does not know.
struct TReconciliationSummary {
    int TotalScanned = 0;    // scans read, duplicates included
    int DistinctScanned = 0; // rows of the scanned items
    int Match = 0;
    int WrongLocation = 0;
    int NotInCustody = 0;
    int Archived = 0;
    int Unknown = 0;
    int Missing = 0;
};

// Where items count as missing: only in the locations scanned so far (the default: a room
// walked half-way does not list the other half), or in every location the inventory covers.
enum TMissingScope { msScannedLocations, msWholeInventory };

// "in the scanned locations", "in every location of the inventory".
QString MissingScopeText(TMissingScope AScope);

// The scanned evidence numbers in the connection's temporary table #ScannedEvpno (Evpno, the
// primary key, compared as the server compares text; Locno, where it was found, null when
// ALocnos has no entry for it), loaded in batches of bound values. Of numbers equal under the
// server's comparison the first counts. The caller drops it again with DropScannedTable; a
// failure drops it before the error goes on.
void FillScannedTable(TMSConnection* AConnection, const QStringList& AEvpnos,
                      const QList<qint64>& ALocnos, const TProgressEvent& AProgress = {});
void DropScannedTable(TMSConnection* AConnection);

// The evidence numbers and found locations of the inventory module's tblItems, row by row.
void ScannedNumbers(TdtmInventory* AModule, QStringList& AEvpnos, QList<qint64>& ALocnos);

// The rows of a report table: a dataset and the field of each column (null: left empty).
struct TReportTable {
    QString Title;
    TDataSet* DataSet = nullptr;
    std::array<TField*, rcColumnCount> Fields{};

    int RowCount() const { return DataSet && DataSet->Active() ? DataSet->RecordCount() : 0; }
    // The value of a column in a row as a report writes it: Yes or No for flags, dates in
    // ISO 8601, nothing for null.
    QString Text(int ARow, TReportColumn AColumn) const;
};

// The scanned items of tblItems as a report table.
TReportTable ScannedItemsTable(TdtmInventory* AModule);

// Reconciles an inventory: the items the records place in the locations the inventory covers
// that were not scanned, and the counts of the scanned items by status.
//
// An item is missing when it is in custody, not archived, recorded in a location the inventory
// covers (every location of EVP_LOC for a full inventory, the linked ones for a partial one)
// that was scanned (MissingScope msScannedLocations: a location with at least one scan; every
// covered location with msWholeInventory) and its evidence number was not scanned (letter case and
// trailing blanks ignored, as the server compares text). One statement finds them all. The scanned
// numbers reach the server either through a temporary table of the connection (scans not yet
// imported) or as the inventory's stored items (after an import). Nothing is written to the
// agency's tables.
class TReconciliation : public TComponent {
public:
    // ALocationLookup gives the location descriptions (LOCNO, Description), e.g. the inventory
    // module's qryEvpLocLookup; without one the reconciliation reads its own.
    TReconciliation(TComponent* AOwner, TMSConnection* AConnection,
                    TDataSet* ALocationLookup = nullptr);
    ~TReconciliation() override;

    // Missing items: Status ("Missing"), Evpno, Article, Description, Serno, ExpectedLocno,
    // ExpectedLocation (lookup), ordered by location and evidence number.
    TQvMSQuery* qryMissingItems;
    // An inventory's stored items with what the item master says of them: Evpno, FoundLocno,
    // ExpectedLocno, Archive, Custody, ScanDate, UserID, Article, Description, Serno, ItemKey
    // (null when the item master does not know the number), FoundLocation, ExpectedLocation,
    // Status.
    TQvMSQuery* qryStoredItems;

    // Opens qryMissingItems against the scanned evidence numbers AScannedEvpnos found in the
    // locations AScannedLocnos (one a number, in the same order). They are loaded into a
    // temporary table of the connection (FillScannedTable), which is dropped again afterwards.
    void FindMissingItems(const QString& AInventoryKey, const QStringList& AScannedEvpnos,
                          const QList<qint64>& AScannedLocnos = {});
    // FindMissingItems for the scans of the inventory module: its inventory key and the
    // evidence numbers of tblItems (rows the user deleted count as not scanned).
    void FindMissingScannedItems(TdtmInventory* AModule);
    // Opens qryMissingItems against the inventory's stored items (their found locations are the
    // scanned locations).
    void FindMissingStoredItems(const QString& AInventoryKey);

    // Where the Find... calls look for missing items; msScannedLocations unless set.
    TMissingScope MissingScope() const { return FMissingScope; }
    void SetMissingScope(TMissingScope AValue) { FMissingScope = AValue; }
    // Opens qryStoredItems for the inventory.
    void OpenStoredItems(const QString& AInventoryKey);

    // The inventory's facts; raises EDatabaseError when there is no such inventory.
    TInventoryFacts InventoryFacts(const QString& AInventoryKey);
    // The primary agency's name from the configuration database; empty when none is marked.
    QString AgencyName();
    // The login name of the user with the personnel number APerNo (the user tables of the same
    // server), as the program names a user; APerNo itself when there is none or the user tables
    // cannot be read from this connection.
    QString UserNameByPerNo(const QString& APerNo);

    // The counts of the scanned items of AScanned (tblItems or qryStoredItems) and of the open
    // qryMissingItems. A row is known to the item master when AKnownField is not null; an
    // unknown one counts as Unknown only.
    TReconciliationSummary Summarize(TDataSet* AScanned, const QString& AKnownField,
                                     int ATotalScanned) const;
    // Summarize for the scans of the inventory module: a scan the item master knows has its
    // custody flag.
    TReconciliationSummary SummarizeScannedItems(TdtmInventory* AModule) const;

    TReportTable MissingTable() const;
    TReportTable StoredItemsTable() const;

    // Called while the scanned numbers are loaded; may be left empty.
    TProgressEvent OnProgress;

    // Rows per statement when the scanned numbers are loaded; the server takes at most 1,000.
    static constexpr int InsertBatch = 500;

private:
    TMSConnection* FConnection;
    TDataSet* FLocationLookup;
    TMissingScope FMissingScope = msScannedLocations;
};
