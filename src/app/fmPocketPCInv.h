#pragma once

#include "forms/utThemeSupport.h"

#include <QEvent>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QString>

#include <deque>
#include <functional>

// Threads: GUI thread only.

class QAction;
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
class TComponent;
class TDBGrid;
class TDataSource;
class TReconciliation;
struct TReconciliationReport;
class TPocketPC;

// What the main window shows of the handheld.
enum TPocketPCState { ppNoDevice, ppSynchronizing, ppReady, ppNotInstalled };

// Messages the window posts to itself.
inline constexpr QEvent::Type WM_APPSTART = QEvent::Type(QEvent::User + 1);
inline constexpr QEvent::Type WM_MEMOENTER = QEvent::Type(QEvent::User + 2);

// The program's main window: the open inventories of the records database, the handheld in its
// cradle (installed or not, which inventory it was prepared for, what was scanned), and the
// commands of the inventory cycle: Prepare, Import, Clear, Refresh, and Delete Item and Update
// Location on single scanned items. It needs the access data module and the inventory data
// module (the globals dtmAccess and dtmInventory) to exist before it is made. Closing it ends
// the program.
class TfrmVarrowby : public TQrnThemeForm<QMainWindow> {
    Q_OBJECT

public:
    explicit TfrmVarrowby(QWidget* AParent = nullptr);
    // Frees the device component, which lets go of the handheld.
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
    QStatusBar* sbProgress;
    QLabel* lblProgress;
    QProgressBar* pbProgress;
    // alVarrowby
    QAction* acImport;
    QAction* acPrepare;
    QAction* acClear;
    QAction* acRefresh;
    QAction* acDeleteItem;
    QAction* acUpdateLocation;
    QAction* acFindMissing;
    QAction* acExportCsv;
    QAction* acExportPdf;
    QAction* acPrint;
    TApplicationEvents* aeApplicationEvents;
    // ilPocketPC: the device picture (0) and the marks of synchronizing (2), ready (3) and not
    // installed (4); slot 1 is not used by any state.
    QList<QImage> ilPocketPC;

    // ---- State -----------------------------------------------------------------------------
    TPocketPCState PocketPCState() const { return FPocketPCState; }
    // Shows the state (picture, label, log line) and brings the commands up to date.
    void SetPocketPCState(TPocketPCState AValue);

    // The window caption; setting it also sets the application's title.
    QString Title() const;
    void SetTitle(const QString& AValue);

    TPocketPC* PocketPC() const { return FPocketPC; }
    bool Installed() const { return FInstalled; }
    const QString& InventoryKey() const { return FInventoryKey; }
    const QString& InventoryDescription() const { return FInventoryDescription; }
    // The user was admitted and the window has started its work.
    bool Started() const { return FStarted; }

    // Brings the commands' enabled states, and the items grid's visibility, up to date.
    void UpdateActions();

protected:
    void FormCreate() override;
    void showEvent(QShowEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    void customEvent(QEvent* AEvent) override;
    bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
    class TLongWork;

    void CreateComponents();
    void CreateActions();
    QToolButton* AddToolButton(QAction* AAction, const QString& AMnemonicCaption);

    void FormShow();
    void FormDestroy();
    void WMAppStart();
    void WMMemoEnter();
    void mmoLogEnter();
    void mmoLogExit();
    void PocketPCConnect(TComponent* ASender);
    void PocketPCDisconnect(TComponent* ASender);
    void aeApplicationEventsIdle();
    void acPrepareExecute();
    void acImportExecute();
    void acClearExecute();
    void acRefreshExecute();
    void acDeleteItemExecute();
    void acUpdateLocationExecute();
    void acFindMissingExecute();
    void acExportCsvExecute();
    void acExportPdfExecute();
    void acPrintExecute();
    void pmItemsPopup();
    void dbgItemsPopupRequested(const QPoint& AGlobalPos);

    // Finds the missing items of the loaded scans and shows them with the counts.
    void FindMissingItems();
    // Forgets the missing items, e.g. when the scans change.
    void ClearMissingItems();
    // The report of the loaded scans, with the missing items found again so that it holds
    // what the scans hold now.
    TReconciliationReport BuildReport();
    // Asks where to save a report, then writes it there with AWrite.
    using TReportWriter = std::function<void(const TReconciliationReport&, const QString&,
                                             const std::function<void(int, int)>&)>;
    void ExportReport(const QString& ACaption, const QString& ASuffix, const QString& AFilter,
                      const TReportWriter& AWrite);
    // Asks where to save a report; empty when the user cancelled.
    QString AskReportFileName(const QString& ACaption, const QString& ASuffix,
                              const QString& AFilter);
    void AddLog(const QString& AText);
    void ShowDeviceState(const QImage& ABase, const QImage& AOverlay, const QString& AText);
    void ClearDeviceInfo();
    void RefreshDeviceInfo();
    void ReadInventoryFile();
    void ReadScannedItems();
    QString ReadyText() const;

    // Runs a command's work; an error it raises goes to the program's error handling, which
    // reports it, and the window goes on.
    void RunCommand(void (TfrmVarrowby::*ACommand)());
    // The data module's progress, shown while a long piece of work runs.
    void ShowProgress(int ADone, int ATotal);
    // Device events that came while long work was pumping paint events are handled after it.
    void RunDeferred();

    TPocketPCState FPocketPCState = ppNoDevice;
    TPocketPC* FPocketPC = nullptr;
    bool FInstalled = false;
    QString FInventoryKey;
    QString FInventoryDescription;

    bool FShown = false;
    // Set once the user is admitted and the window has started its work; device events wait
    // until then.
    bool FStarted = false;
    // The commands' states may have changed since the last idle moment.
    bool FActionsStale = true;
    int FLongWorkDepth = 0;
    qint64 FLastProgressPaint = 0;
    std::deque<std::function<void()>> FDeferred;
    TReconciliation* FReconciliation = nullptr;
    TDataSource* FMissingSource = nullptr;
    // The scans the shown missing items were found for (inventory key and row count).
    QString FMissingKey;
    int FMissingScans = -1;
};

// The program's main window; none before start-up creates it.
extern TfrmVarrowby* frmVarrowby;
