#pragma once

#include "inventory/ImportHistory.h"
#include "inventory/Reconciliation.h"
#include "inventory/ReconciliationReport.h"
#include "inventory/ScanEdits.h"
#include "inventory/dmInventory.h"
#include "platform/runtime/Component.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

// Threads: GUI thread only.

class QPagedPaintDevice;
class TdtmAccess;
class TPocketPC;

// What the main window shows of the handheld. ppNotRead: a docked handheld whose files could not
// be read; Refresh tries again.
enum TPocketPCState { ppNoDevice, ppSynchronizing, ppReady, ppNotInstalled, ppNotRead };

// "No connection to Pocket PC", "Synchronizing Pocket PC", "Pocket PC device ready!",
// "Evidence Application is not installed on device", "The handheld could not be read": shown by
// the window and written to its log.
QString PocketPCStateText(TPocketPCState AState);

// The inventory cycle of the desk: the handheld in its cradle and what it holds (installed or
// not, which inventory it was prepared for, its scans), the commands that prepare, import and
// clear it, the custodian's edits of the loaded scans, and the reconciliation of the scans with
// the records. The main window shows what the session tells it and forwards the user's
// commands; tests drive the session the same way. Questions and messages go through the dialog
// seam; errors of a command propagate to its caller.
//
// Long work (loading scans, the import, finding missing items, writing a report) runs between
// OnWorkBegin and OnWorkEnd with OnProgress in between. Docking events that arrive meanwhile
// (the window lets paint events through while it shows progress) wait until the work has
// ended, as do those that arrive before Start.
class TInventorySession : public TComponent {
public:
    // The data modules are not owned; the session owns the device component and the
    // reconciliation.
    TInventorySession(TComponent* AOwner, TdtmInventory* AInventory, TdtmAccess* AAccess);
    ~TInventorySession() override;

    TdtmInventory* Inventory() const { return FInventory; }
    TPocketPC* PocketPC() const { return FPocketPC.get(); }
    TReconciliation* Reconciliation() const { return FReconciliation.get(); }

    // ---- What the session tells ----------------------------------------------------------
    // A line for the log.
    std::function<void(const QString& AText)> OnLog;
    // The device state was set (also to the state it had): picture, label and title follow.
    std::function<void()> OnStateChange;
    // The scans, the missing items or what the commands may do changed.
    std::function<void()> OnChange;
    // A handheld docked; the window comes to the front.
    std::function<void()> OnConnect;
    // A docked handheld's scans were loaded and can be imported: the window shows them.
    std::function<void(int ACount)> OnScansLoaded;
    std::function<void(const QString& ACaption)> OnWorkBegin;
    TProgressEvent OnProgress;
    std::function<void()> OnWorkEnd;

    // ---- State ---------------------------------------------------------------------------
    TPocketPCState State() const { return FState; }
    // The handheld application's executable was found on the device.
    bool Installed() const { return FInstalled; }
    // The first line of the device's Inventory.dat, as the scans were loaded with it; empty when
    // the device is not prepared.
    QString InventoryKey() const;
    // The Description of that inventory in the database; empty when unknown.
    const QString& InventoryDescription() const { return FInventoryDescription; }
    // "Varrowby", and after a device check "Varrowby - installed" or "Varrowby - not installed",
    // after an undocking "Varrowby - no device".
    const QString& Title() const { return FTitle; }
    // What the state label shows in the ready state: the application's line, and for a known
    // inventory its description and the count of scans; then how many lines of Items.dat could
    // not be read, when any. In the not-read state, why.
    QString ReadyText() const;
    // The lines of the last Items.dat read that are not scans.
    const QList<TUnreadLine>& UnreadLines() const { return FUnreadLines; }
    // Why the handheld could not be read, in the not-read state.
    const QString& NotReadReason() const { return FNotReadReason; }
    // The largest Items.dat the session reads; the site's [Handheld] MaxScanFileMB, else 64 MB.
    qint64 MaxScanFileBytes() const { return FMaxScanFileBytes; }
    void SetMaxScanFileBytes(qint64 AValue) { FMaxScanFileBytes = AValue; }
    // The user was admitted and the session has started watching the cradle.
    bool Started() const { return FStarted; }
    // Long work is running.
    bool Busy() const { return FWorkDepth > 0; }
    // The running work may be stopped (reading and loading the scans, the import): nothing of
    // it stays.
    bool CanStop() const { return Busy() && FStoppable && !FStopRequested; }
    // Asks the running work to stop at its next step.
    void RequestStop();
    // The user asks to close the program: true when nothing runs. Else the running work goes on,
    // the log says the program closes when it ends, and CloseRequested() holds until then; work
    // that fails drops the request, so its error can be read.
    bool RequestClose();
    bool CloseRequested() const { return FCloseRequested; }
    // The caption of the running work.
    const QString& WorkCaption() const { return FWorkCaption; }

    // The custodian's edits of the loaded scans, kept with them until import or Clear.
    TScanEditor* Editor() { return &FEditor; }
    // The folder of the edits files: the program's data folder, unless set.
    void SetEditsFolder(const QString& AFolder) { FEditor.SetFolder(AFolder); }
    // What the last import wrote.
    const TdtmInventory::TImportResult& LastImport() const { return FLastImport; }

    // The user was admitted: lists the open inventories and starts watching the cradle (a
    // handheld already docked connects at once).
    void Start();

    // ---- Commands ------------------------------------------------------------------------
    // Whether a command may run now. Prepare and Clear ask the device whether Inventory.dat is
    // there, and only in the ready state.
    bool CanImport() const;
    bool CanPrepare() const;
    bool CanClear() const;
    bool CanRefresh() const;
    // Scans are loaded for a known inventory: the items grid and the reconciliation are shown.
    bool ScansShown() const { return CanImport(); }
    bool CanDeleteItem() const;
    // The current scanned item was found in a wrong location.
    bool CanUpdateLocation() const;

    // Writes the current open inventory to the handheld and reads the device again. A failed
    // write leaves the state synchronizing.
    void Prepare();
    // Asks, naming the count and the inventory; imports the scans, forgets their edits, deletes
    // Items.dat on the device, reads the device again and says how many rows went where.
    void Import();
    // Asks by what would be lost (No when the user just presses Enter), then forgets the scans'
    // edits, deletes both files on the device and reads it again.
    void Clear();
    // Reads the open inventories again, keeping the current one, and a docked handheld (its
    // scans with the custodian's edits applied again).
    void Refresh();
    // Asks, naming the item, then deletes the current scanned item; the edit is kept.
    void DeleteItem();
    // Asks, naming the item and both locations, then accepts the found location of the current
    // scanned item; the edit is kept, and the log says from where to where, and who.
    void UpdateLocation();
    // Takes back the last edit of the loaded scans.
    bool CanUndo() const;
    // "Undo Delete Item A-1", "Undo Update Location A-1"; "Undo" when there is nothing to undo.
    QString UndoCaption() const;
    void Undo();

    // ---- Reconciliation ------------------------------------------------------------------
    // The missing items shown are those of the scans loaded now.
    bool MissingItemsFound() const { return FMissingFound; }
    // Finds the missing items of the loaded scans (Reconciliation()->qryMissingItems).
    void FindMissingItems();
    // Forgets the missing items: the scans changed.
    void ForgetMissingItems();
    // The counts of the scans and the missing items in one line, or what to do to see them.
    QString SummaryText() const;
    // The report of the loaded scans, with the missing items found again so that it holds what
    // the scans hold now.
    TReconciliationReport BuildReport();
    // Asks where to save the report (nothing is written when the user cancels), then writes it.
    void ExportCsv();
    void ExportPdf();
    // Draws the report on a printer the user has chosen.
    void PrintReport(QPagedPaintDevice& APrinter);

    // ---- Earlier imports -----------------------------------------------------------------
    TImportHistory* ImportHistory() const { return FImportHistory.get(); }
    // Lists the earlier imports of the inventory (ImportHistory()->qryImports).
    void OpenImportHistory(const QString& AInventoryKey);
    // Asks where to save the report of the import that is current in the list, then writes it.
    void ExportImportReport();

private:
    class TWork;

    void SetState(TPocketPCState AState);
    void Log(const QString& AText) const;
    void Changed() const;
    void PocketPCConnect();
    void PocketPCDisconnect();
    void RunDeferred();
    void ClearDeviceInfo();
    // Reads what the device holds: installed, Inventory.dat, the scans.
    void RefreshDeviceInfo();
    void ReadInventoryFile(QString& AKey);
    void ReadScannedItems(const QString& AKey);
    void NotRead(const QString& AReason);
    void ClearScannedItems();
    QString UserName() const;
    // The inventory named for the user: its description, else its key.
    QString InventoryName() const;
    // Raises EUserError when the user asked the running work to stop.
    void CheckStop() const;
    bool PreparedOnDevice() const;
    // The key and description of the inventory the loaded scans belong to, for file names.
    TInventoryFacts LoadedInventoryFacts() const;
    void ExportReport(const QString& ACaption, const QString& ASuffix, const QString& AFilter,
                      const TInventoryFacts& AFacts,
                      const std::function<TReconciliationReport()>& ABuild,
                      const std::function<void(const TReconciliationReport&, const QString&,
                                               const TProgressEvent&)>& AWrite);

    TdtmInventory* FInventory;
    TdtmAccess* FAccess;
    std::unique_ptr<TPocketPC> FPocketPC;
    std::unique_ptr<TReconciliation> FReconciliation;
    std::unique_ptr<TImportHistory> FImportHistory;
    TPocketPCState FState = ppNoDevice;
    bool FInstalled = false;
    QString FInventoryDescription;
    QString FTitle;
    bool FStarted = false;
    int FWorkDepth = 0;
    bool FMissingFound = false;
    QList<TUnreadLine> FUnreadLines;
    QString FNotReadReason;
    qint64 FMaxScanFileBytes;
    bool FStoppable = false;
    bool FStopRequested = false;
    bool FCloseRequested = false;
    QString FWorkCaption;
    TScanEditor FEditor{FInventory};
    TdtmInventory::TImportResult FLastImport;
    std::deque<std::function<void()>> FDeferred;
    // Deferred work is posted to this object, so none runs after the session is gone.
    QObject FQueue;
};
