#pragma once

#include "dbframework/QvMSAccess.h"
#include "inventory/ReconciliationReport.h"
#include "platform/runtime/Component.h"

#include <QDateTime>
#include <QString>

// Threads: GUI thread only, like every component.

class TMSConnection;
class TReconciliation;

// The earlier imports of an inventory as its stored rows tell them: an import stamps all its
// rows with one ScanDate and the importing user's PerNo, so rows that share both are one
// import. A later import of the same evidence number takes its row over, so an import counts
// the rows it wrote that no later import has written again.
class TImportHistory : public TComponent {
public:
    TImportHistory(TComponent* AOwner, TMSConnection* AConnection, TDataSet* ALocationLookup);

    // ScanDate, UserID, Items (rows) and Moved (rows found elsewhere than the records had
    // them whose item now is where it was found), newest first.
    TQvMSQuery* qryImports;
    // The rows of one import with the item master's facts: the columns of the stored items;
    // Status "Location Updated" for an item found elsewhere and moved there.
    TQvMSQuery* qryImportItems;

    // Opens qryImports for the inventory; one grouped statement.
    void Open(const QString& AInventoryKey);
    const QString& InventoryKey() const { return FInventoryKey; }

    // The report of the import that is the current row of qryImports: its rows, and the items
    // the records place in the inventory's locations that no import has stored (as of now).
    TReconciliationReport BuildReport(TReconciliation* AReconciliation);

private:
    TMSConnection* FConnection;
    QString FInventoryKey;
};
