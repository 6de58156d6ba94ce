#pragma once

#include "forms/utThemeSupport.h"
#include "inventory/InventorySession.h"

#include <QEvent>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QString>

#include <memory>

// Threads: GUI thread only.

class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QToolButton;
class TApplicationEvents;
class TDBGrid;
class TDataSource;
class TGridFilterBar;
class TLocationProgress;
class TdtmAccess;
class TdtmInventory;

// Messages the window posts to itself.
inline constexpr QEvent::Type WM_APPSTART = QEvent::Type(QEvent::User + 1);
inline constexpr QEvent::Type WM_MEMOENTER = QEvent::Type(QEvent::User + 2);

// The program's main window: the open inventories of the records database, the handheld in its
// cradle (installed or not, which inventory it was prepared for, what was scanned), and the
// commands of the inventory cycle: Prepare, Import, Clear, Refresh, and Delete Item and Update
// Location on single scanned items. The cycle itself is its inventory session's: the window
// shows what the session tells it and forwards the user's commands. It is given the data
// modules, which must outlive it. Closing it ends the program.
class TfrmVarrowby : public TQrnThemeForm<QMainWindow> {
    Q_OBJECT

public:
    TfrmVarrowby(TdtmInventory* AInventory, TdtmAccess* AAccess, QWidget* AParent = nullptr);
    // Frees the session, whose device component lets go of the handheld.
    ~TfrmVarrowby() override;

    // ---- Components ------------------------------------------------------------------------
    QToolBar* Toolbar;
    QToolButton* btnImport;
    QToolButton* btnPrepare;
    QToolButton* btnClear;
    QToolButton* btnRefresh;
    QFrame* pnlTop;
    QLabel* imgPocketPC;
    QLabel* lblPocketPCState;
    QPlainTextEdit* mmoLog;
    QTabWidget* pcVarrowby;
    QWidget* tabPrepare;
    QGroupBox* gbInventories;
    TDBGrid* dbgInventories;
    QWidget* tabImport;
    QGroupBox* gbItems;
    TDBGrid* dbgItems;
    QMenu* pmItems;
    // The reconciliation of the loaded scans: what the records place in the scanned locations
    // that was not scanned, counted and exported. Shown only, never imported.
    QWidget* tabReconciliation;
    QLabel* lblSummary;
    QGroupBox* gbMissing;
    TDBGrid* dbgMissing;
    QPushButton* btnFindMissing;
    QPushButton* btnExportCsv;
    QPushButton* btnExportPdf;
    QPushButton* btnPrint;
    // Unticked, only the scanned locations count items as missing.
    QCheckBox* ckWholeInventory;
    // Progress by location: expected, scanned, found elsewhere and missing items of every
    // location the inventory covers, and the totals.
    QWidget* tabProgress;
    QLabel* lblProgressTotals;
    QGroupBox* gbLocations;
    TDBGrid* dbgLocations;
    QPushButton* btnCountLocations;
    // Search and status choice above the grids.
    TGridFilterBar* fbItems;
    TGridFilterBar* fbMissing;
    TGridFilterBar* fbLocations;
    QStatusBar* sbProgress;
    QLabel* lblProgress;
    // Stops reading, loading or importing the scans; shown while such work runs.
    QPushButton* btnStop;
    QProgressBar* pbProgress;
    // alVarrowby
    QAction* acImport;
    QAction* acPrepare;
    QAction* acClear;
    QAction* acRefresh;
    QAction* acDeleteItem;
    QAction* acUpdateLocation;
    // Takes back the last Delete Item or Update Location (Ctrl+Z); its caption names the edit.
    QAction* acUndo;
    // The earlier imports of the inventory current in the open-inventories grid.
    QAction* acImportHistory;
    QPushButton* btnImportHistory;
    QAction* acFindMissing;
    QAction* acExportCsv;
    QAction* acExportPdf;
    QAction* acPrint;
    QAction* acCountLocations;
    TApplicationEvents* aeApplicationEvents;
    // ilPocketPC: the device picture (0) and the marks of synchronizing (2), ready (3) and not
    // installed (4); slot 1 is not used by any state.
    QList<QImage> ilPocketPC;

    // ---- State -----------------------------------------------------------------------------
    TInventorySession* Session() const { return FSession.get(); }
    TLocationProgress* Progress() const { return FProgress.get(); }
    TPocketPCState PocketPCState() const { return FSession->State(); }

    // The window caption; setting it also sets the application's title.
    QString Title() const;
    void SetTitle(const QString& AValue);

    TPocketPC* PocketPC() const { return FSession->PocketPC(); }
    bool Installed() const { return FSession->Installed(); }
    QString InventoryKey() const { return FSession->InventoryKey(); }
    const QString& InventoryDescription() const { return FSession->InventoryDescription(); }
    // The user was admitted and the window has started its work.
    bool Started() const { return FSession->Started(); }

    // Brings the commands' enabled states, and the items grid's visibility, up to date.
    void UpdateActions();

protected:
    void FormCreate() override;
    void showEvent(QShowEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    void customEvent(QEvent* AEvent) override;
    bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
    void CreateComponents();
    void ConnectSession();
    void CreateActions();
    QToolButton* AddToolButton(QAction* AAction, const QString& AMnemonicCaption);

    void FormShow();
    void FormDestroy();
    void WMAppStart();
    void WMMemoEnter();
    void mmoLogEnter();
    void mmoLogExit();
    void aeApplicationEventsIdle();
    void acPrepareExecute();
    void acImportExecute();
    void acClearExecute();
    void acRefreshExecute();
    void acDeleteItemExecute();
    void acUpdateLocationExecute();
    void acUndoExecute();
    void acImportHistoryExecute();
    // The user asked to close while work ran: closes once it and the command are over.
    void CloseWhenIdle();
    void acFindMissingExecute();
    void acExportCsvExecute();
    void acExportPdfExecute();
    void acPrintExecute();
    void acCountLocationsExecute();
    void ckWholeInventoryClick();
    // The scans or the missing items changed.
    void ScansChanged();
    void ShowProgressTotals();
    void pmItemsPopup();
    void dbgItemsPopupRequested(const QPoint& AGlobalPos);

    void AddLog(const QString& AText);
    // Shows the session's state: picture, label, title and commands.
    void ShowPocketPCState();
    void ShowDeviceState(const QImage& ABase, const QImage& AOverlay, const QString& AText);
    // Shows the missing items' summary.
    void ShowSummary();

    // Runs a command's work; an error it raises goes to the program's error handling, which
    // reports it, and the window goes on.
    void RunCommand(void (TfrmVarrowby::*ACommand)());
    // Long work of the session: a progress bar at the foot of the window, paint events handled
    // as the work reports progress, no closing of the window meanwhile.
    void WorkBegin(const QString& ACaption);
    void ShowProgress(int ADone, int ATotal);
    void WorkEnd();

    TdtmInventory* FInventory;
    TdtmAccess* FAccess;
    std::unique_ptr<TInventorySession> FSession;
    std::unique_ptr<TDataSource> FMissingSource;
    std::unique_ptr<TLocationProgress> FProgress;
    std::unique_ptr<TDataSource> FProgressSource;
    // The scans the progress was counted for: inventory key, total and distinct.
    QString FCountedScans;
    bool FShown = false;
    // The commands' states may have changed since the last idle moment.
    bool FActionsStale = true;
    bool FWorking = false;
    int FCommandDepth = 0;
    qint64 FLastProgressPaint = 0;
};

// The program's main window; none before start-up creates it.
extern TfrmVarrowby* frmVarrowby;
