#include "app/fmPocketPCInv.h"

#include "access/dmAccess.h"
#include "dbframework/QvDBLib.h"
#include "dbframework/QvMSAccess.h"
#include "device/UPocketPC.h"
#include "device/URAPI.h"
#include "forms/Application.h"
#include "forms/ApplicationEvents.h"
#include "forms/DBGrid.h"
#include "forms/ForceForeground.h"
#include "forms/Pictures.h"
#include "forms/UImageTools.h"
#include "inventory/DeviceExchangeFiles.h"
#include "inventory/Reconciliation.h"
#include "inventory/ReconciliationReport.h"
#include "inventory/UEvidenceAccess.h"
#include "inventory/dmInventory.h"
#include "platform/data/DataSource.h"
#include "platform/data/VirtualTable.h"
#include "platform/runtime/Dialogs.h"
#include "platform/runtime/UnhandledErrors.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

TfrmVarrowby* frmVarrowby = nullptr;

namespace {

const QString ProgramName = QStringLiteral("Varrowby");
const QString CRLF = QStringLiteral("\r\n");

// The state texts, shown in the label and written to the log.
QString StateText(TPocketPCState AState) {
    switch (AState) {
    case ppNoDevice:
        return QStringLiteral("No connection to Pocket PC");
    case ppSynchronizing:
        return QStringLiteral("Synchronizing Pocket PC");
    case ppReady:
        return QStringLiteral("Pocket PC device ready!");
    case ppNotInstalled:
        return QStringLiteral("Evidence Application is not installed on device");
    }
    return {};
}

// The image list's slots.
enum { iiDevice = 0, iiSynchronizing = 2, iiReady = 3, iiNotInstalled = 4 };

// Ends the program: the application's way when there is one.
void TerminateProgram(QWidget* AWindow) {
    if (TApplication* application = Application()) {
        application->Terminate();
    } else {
        AWindow->close();
    }
}

} // namespace

// Long work of the data module (loading scans, the import): the hourglass, a progress bar at
// the foot of the window, paint events handled as the work reports progress, and no closing of
// the window meanwhile. Device events that come in between wait until it ends.
class TfrmVarrowby::TLongWork {
public:
    TLongWork(TfrmVarrowby* AForm, const QString& ACaption) : FForm(AForm) {
        if (FForm->FLongWorkDepth++ == 0) {
            FForm->lblProgress->setText(ACaption);
            FForm->pbProgress->setRange(0, 0);
            FForm->sbProgress->show();
            FForm->FLastProgressPaint = 0;
        }
    }
    ~TLongWork() {
        if (--FForm->FLongWorkDepth == 0) {
            FForm->sbProgress->hide();
            if (!FForm->FDeferred.empty()) {
                QMetaObject::invokeMethod(
                    FForm, [form = FForm] { form->RunDeferred(); }, Qt::QueuedConnection);
            }
        }
    }
    TLongWork(const TLongWork&) = delete;
    TLongWork& operator=(const TLongWork&) = delete;

private:
    TfrmVarrowby* FForm;
    TBusyCursor FBusy;
};

TfrmVarrowby::TfrmVarrowby(QWidget* AParent) : TQrnThemeForm<QMainWindow>(AParent) {
    frmVarrowby = this;
    setObjectName(QStringLiteral("frmVarrowby"));
    QFont designFont(QStringLiteral("Tahoma"));
    designFont.setPointSize(8);
    setFont(designFont);
    setWindowTitle(ProgramName);
    CreateActions();
    CreateComponents();
    resize(792, 600);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    AfterConstruction();
}

TfrmVarrowby::~TfrmVarrowby() {
    FormDestroy();
    if (frmVarrowby == this) {
        frmVarrowby = nullptr;
    }
}

void TfrmVarrowby::CreateActions() {
    struct TActionDef {
        QAction** Action;
        const char* Caption;
        const char* Hint;
        std::optional<TToolbarGlyph> Glyph;
        void (TfrmVarrowby::*Execute)();
    };
    const TActionDef defs[] = {
        {&acImport, "Import", "Import scanned items into the database", TToolbarGlyph::Import,
         &TfrmVarrowby::acImportExecute},
        {&acPrepare, "Prepare", "Prepare the device for scanning the selected inventory",
         TToolbarGlyph::Prepare, &TfrmVarrowby::acPrepareExecute},
        {&acClear, "Clear", "Un-prepare the device", TToolbarGlyph::Clear,
         &TfrmVarrowby::acClearExecute},
        {&acRefresh, "Refresh", "Refresh database information", TToolbarGlyph::Refresh,
         &TfrmVarrowby::acRefreshExecute},
        {&acDeleteItem, "Delete Item", "Delete current inventory item", std::nullopt,
         &TfrmVarrowby::acDeleteItemExecute},
        {&acUpdateLocation, "Update Location", "Update location for current inventory item",
         std::nullopt, &TfrmVarrowby::acUpdateLocationExecute},
        {&acFindMissing, "Find Missing Items",
         "List the items recorded in the scanned locations that were not scanned", std::nullopt,
         &TfrmVarrowby::acFindMissingExecute},
        {&acExportCsv, "Export CSV...", "Save the scanned and the missing items as CSV",
         std::nullopt, &TfrmVarrowby::acExportCsvExecute},
        {&acExportPdf, "Export PDF...", "Save the reconciliation report as PDF", std::nullopt,
         &TfrmVarrowby::acExportPdfExecute},
        {&acPrint, "Print...", "Print the reconciliation report", std::nullopt,
         &TfrmVarrowby::acPrintExecute},
    };
    for (const TActionDef& def : defs) {
        auto* action = new QAction(QString::fromLatin1(def.Caption), this);
        action->setObjectName(
            QStringLiteral("ac") +
            QString::fromLatin1(def.Caption).remove(QLatin1Char(' ')).remove(QLatin1Char('.')));
        action->setToolTip(QString::fromLatin1(def.Hint));
        action->setStatusTip(QString::fromLatin1(def.Hint));
        if (def.Glyph) {
            action->setIcon(ToolbarIcon(*def.Glyph));
        }
        const auto execute = def.Execute;
        connect(action, &QAction::triggered, this, [this, execute] { RunCommand(execute); });
        *def.Action = action;
    }
    acRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    acRefresh->setShortcutContext(Qt::WindowShortcut);
    acDeleteItem->setShortcut(QKeySequence(Qt::Key_Delete));
    acDeleteItem->setShortcutContext(Qt::WidgetWithChildrenShortcut);
}

QToolButton* TfrmVarrowby::AddToolButton(QAction* AAction, const QString& AMnemonicCaption) {
    // The button shows the action's caption; its own text carries the mnemonic (Alt and the
    // underlined letter), which a tool button does not take from the action's text.
    AAction->setIconText(AMnemonicCaption);
    auto* button = new QToolButton(Toolbar);
    button->setDefaultAction(AAction);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(60, 45);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    Toolbar->addWidget(button);
    return button;
}

void TfrmVarrowby::CreateComponents() {
    setWindowIcon(ApplicationIcon());

    // Tool bar: the four commands, glyph above caption.
    Toolbar = new QToolBar(this);
    Toolbar->setObjectName(QStringLiteral("Toolbar"));
    Toolbar->setMovable(false);
    Toolbar->setFloatable(false);
    Toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    Toolbar->setFixedHeight(49);
    Toolbar->setContentsMargins(0, 0, 0, 0);
    Toolbar->setStyleSheet(QStringLiteral(
        "QToolBar#Toolbar { border-top: 2px groove #c4cad3; border-bottom: 2px groove #c4cad3;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fbfcfe, stop:1 #dfe5ee);"
        " spacing: 0px; padding: 0px 2px; }"));
    addToolBar(Qt::TopToolBarArea, Toolbar);
    btnImport = AddToolButton(acImport, QStringLiteral("&Import"));
    btnPrepare = AddToolButton(acPrepare, QStringLiteral("&Prepare"));
    btnClear = AddToolButton(acClear, QStringLiteral("&Clear"));
    btnRefresh = AddToolButton(acRefresh, QStringLiteral("&Refresh"));

    auto* client = new QWidget(this);
    auto* clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);
    setCentralWidget(client);

    // Top panel: device picture, state label, log.
    pnlTop = new QFrame(client);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setFixedHeight(64);
    auto* topLayout = new QHBoxLayout(pnlTop);
    topLayout->setContentsMargins(5, 5, 5, 5);
    topLayout->setSpacing(0);
    imgPocketPC = new QLabel(pnlTop);
    imgPocketPC->setObjectName(QStringLiteral("imgPocketPC"));
    imgPocketPC->setFixedSize(55, 54);
    imgPocketPC->setAlignment(Qt::AlignCenter);
    imgPocketPC->setAttribute(Qt::WA_TranslucentBackground);
    topLayout->addWidget(imgPocketPC);
    topLayout->addSpacing(10);
    lblPocketPCState = new QLabel(QStringLiteral("Device state"), pnlTop);
    lblPocketPCState->setObjectName(QStringLiteral("lblPocketPCState"));
    lblPocketPCState->setFixedWidth(240);
    lblPocketPCState->setWordWrap(true);
    lblPocketPCState->setTextFormat(Qt::PlainText);
    lblPocketPCState->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    topLayout->addWidget(lblPocketPCState);
    topLayout->addSpacing(5);
    mmoLog = new QPlainTextEdit(pnlTop);
    mmoLog->setObjectName(QStringLiteral("mmoLog"));
    mmoLog->setReadOnly(true);
    mmoLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoLog->setMaximumBlockCount(10000);
    mmoLog->setCursorWidth(0);
    // Clicked into for copying, skipped by the Tab key.
    mmoLog->setFocusPolicy(Qt::ClickFocus);
    topLayout->addWidget(mmoLog, 1);
    clientLayout->addWidget(pnlTop);

    // The two pages.
    pcVarrowby = new QTabWidget(client);
    pcVarrowby->setObjectName(QStringLiteral("pcVarrowby"));
    pcVarrowby->setDocumentMode(false);
    // The page's grid takes the focus when its page is picked, so the keyboard works on it.
    connect(pcVarrowby, &QTabWidget::currentChanged, this, [this](int AIndex) {
        TDBGrid* grid = AIndex == 0 ? dbgInventories : AIndex == 1 ? dbgItems : dbgMissing;
        // The missing items are found when the page is shown for scans it has not seen.
        if (AIndex == 2 && acFindMissing->isEnabled() &&
            (FMissingKey != FInventoryKey || FMissingScans != dtmInventory->TotalScannedItems())) {
            RunCommand(&TfrmVarrowby::acFindMissingExecute);
        }
        if (grid->isVisible() && !grid->hasFocus() && isActiveWindow()) {
            grid->setFocus(Qt::TabFocusReason);
        }
    });
    clientLayout->addWidget(pcVarrowby, 1);

    auto page = [this](QWidget*& APage, QGroupBox*& ABox, TDBGrid*& AGrid, const char* AName,
                       const QString& APageCaption, const QString& ABoxCaption) {
        APage = new QWidget(pcVarrowby);
        APage->setObjectName(QStringLiteral("tab") + QLatin1String(AName));
        auto* pageLayout = new QVBoxLayout(APage);
        pageLayout->setContentsMargins(4, 4, 4, 4);
        ABox = new QGroupBox(ABoxCaption, APage);
        ABox->setObjectName(QStringLiteral("gb") + QLatin1String(AName));
        pageLayout->addWidget(ABox);
        auto* boxLayout = new QVBoxLayout(ABox);
        boxLayout->setContentsMargins(5, 5, 5, 5);
        AGrid = new TDBGrid(ABox);
        boxLayout->addWidget(AGrid);
        pcVarrowby->addTab(APage, APageCaption);
    };
    page(tabPrepare, gbInventories, dbgInventories, "Inventories",
         QStringLiteral("Prepare device for scanning inventory"),
         QStringLiteral("Open Inventories"));
    tabPrepare->setObjectName(QStringLiteral("tabPrepare"));
    dbgInventories->setObjectName(QStringLiteral("dbgInventories"));
    page(tabImport, gbItems, dbgItems, "Items", QStringLiteral("Import scanned items"),
         QStringLiteral("Scanned Items"));
    tabImport->setObjectName(QStringLiteral("tabImport"));
    dbgItems->setObjectName(QStringLiteral("dbgItems"));
    dbgItems->setVisible(false);
    page(tabReconciliation, gbMissing, dbgMissing, "Missing", QStringLiteral("Reconciliation"),
         QStringLiteral("Missing Items"));
    tabReconciliation->setObjectName(QStringLiteral("tabReconciliation"));
    dbgMissing->setObjectName(QStringLiteral("dbgMissing"));
    dbgMissing->setEditTriggers(QAbstractItemView::NoEditTriggers);
    {
        auto* pageLayout = static_cast<QVBoxLayout*>(tabReconciliation->layout());
        lblSummary = new QLabel(tabReconciliation);
        lblSummary->setObjectName(QStringLiteral("lblSummary"));
        lblSummary->setWordWrap(true);
        lblSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
        pageLayout->insertWidget(0, lblSummary);
        auto* buttons = new QHBoxLayout();
        auto button = [this, buttons](QPushButton*& AButton, QAction* AAction, const char* AName) {
            AButton = new QPushButton(AAction->text(), tabReconciliation);
            AButton->setObjectName(QLatin1String(AName));
            AButton->setToolTip(AAction->toolTip());
            AButton->setEnabled(AAction->isEnabled());
            connect(AButton, &QPushButton::clicked, AAction, &QAction::trigger);
            connect(AAction, &QAction::changed, AButton,
                    [AButton, AAction] { AButton->setEnabled(AAction->isEnabled()); });
            buttons->addWidget(AButton);
        };
        button(btnFindMissing, acFindMissing, "btnFindMissing");
        button(btnExportCsv, acExportCsv, "btnExportCsv");
        button(btnExportPdf, acExportPdf, "btnExportPdf");
        button(btnPrint, acPrint, "btnPrint");
        buttons->addStretch(1);
        pageLayout->addLayout(buttons);
    }

    if (dtmInventory) {
        dbgInventories->SetDataSource(dtmInventory->dsEvidenceInv,
                                      {{QStringLiteral("Description"), {}, 572},
                                       {QStringLiteral("DateStart"), {}, 0},
                                       {QStringLiteral("IsPartial"), {}, 53}});
        dbgItems->SetDataSource(dtmInventory->dsItems,
                                {{QStringLiteral("Status"), {}, 100},
                                 {QStringLiteral("Article"), {}, 140},
                                 {QStringLiteral("Description"), {}, 200},
                                 {QStringLiteral("FoundLocation"), {}, 200},
                                 {QStringLiteral("ExpectedLocation"), {}, 200},
                                 {QStringLiteral("Archive"), {}, 0},
                                 {QStringLiteral("Custody"), {}, 0},
                                 {QStringLiteral("Serno"), {}, 0},
                                 {QStringLiteral("OAN"), {}, 0},
                                 {QStringLiteral("Modelno"), {}, 0},
                                 {QStringLiteral("Brand"), {}, 0}});
        FReconciliation =
            new TReconciliation(nullptr, dtmInventory->dbEvidence, dtmInventory->qryEvpLocLookup);
        FMissingSource = new TDataSource(FReconciliation);
        FMissingSource->SetDataSet(FReconciliation->qryMissingItems);
        dbgMissing->SetDataSource(FMissingSource, {{QStringLiteral("Status"), {}, 80},
                                                   {QStringLiteral("Evpno"), {}, 120},
                                                   {QStringLiteral("Article"), {}, 140},
                                                   {QStringLiteral("Description"), {}, 240},
                                                   {QStringLiteral("ExpectedLocation"), {}, 200}});
    }
    ClearMissingItems();

    // The items' pop-up menu; Delete works on the grid without it.
    pmItems = new QMenu(this);
    pmItems->setObjectName(QStringLiteral("pmItems"));
    pmItems->addAction(acDeleteItem);
    pmItems->addAction(acUpdateLocation);
    dbgItems->addAction(acDeleteItem);
    connect(pmItems, &QMenu::aboutToShow, this, [this] { pmItemsPopup(); });
    // The visibility rules hold for the menu; afterwards the Delete key works again.
    connect(pmItems, &QMenu::aboutToHide, this, [this] {
        acDeleteItem->setVisible(true);
        acUpdateLocation->setVisible(true);
    });
    connect(dbgItems, &TDBGrid::PopupRequested, this, &TfrmVarrowby::dbgItemsPopupRequested);

    // Progress of long work, shown only while it runs.
    sbProgress = new QStatusBar(this);
    sbProgress->setObjectName(QStringLiteral("sbProgress"));
    sbProgress->setSizeGripEnabled(false);
    lblProgress = new QLabel(sbProgress);
    pbProgress = new QProgressBar(sbProgress);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setFormat(QStringLiteral("%v of %m"));
    pbProgress->setMinimumWidth(300);
    sbProgress->addWidget(lblProgress);
    sbProgress->addWidget(pbProgress, 1);
    setStatusBar(sbProgress);
    sbProgress->hide();

    ilPocketPC = {DevicePicture(), QImage(), DeviceMark(TDeviceMark::Synchronizing),
                  DeviceMark(TDeviceMark::Ready), DeviceMark(TDeviceMark::NotInstalled)};

    aeApplicationEvents = new TApplicationEvents(this);
    aeApplicationEvents->OnIdle = [this] { aeApplicationEventsIdle(); };
    qApp->installEventFilter(this);
}

// ---- Creation, showing, destruction --------------------------------------------------------

void TfrmVarrowby::FormCreate() {
    FPocketPC = new TPocketPC(nullptr);
    FPocketPC->SetOnConnect([this](TComponent* ASender) { PocketPCConnect(ASender); });
    FPocketPC->SetOnDisconnect([this](TComponent* ASender) { PocketPCDisconnect(ASender); });
    if (dtmInventory) {
        dtmInventory->OnProgress = [this](int ADone, int ATotal) { ShowProgress(ADone, ATotal); };
    }
    SetPocketPCState(ppNoDevice);
    ClearDeviceInfo();
    pcVarrowby->setCurrentIndex(0);
    dbgInventories->setFocus();
}

void TfrmVarrowby::showEvent(QShowEvent* AEvent) {
    TQrnThemeForm<QMainWindow>::showEvent(AEvent);
    if (FShown) {
        return;
    }
    FShown = true;
    try {
        FormShow();
    } catch (...) {
        // The admission check runs while the window is being made visible, outside the event
        // loop's error handling: its error ends the program the way start-up errors do.
        if (TApplication* application = Application()) {
            application->TerminateWithError(std::current_exception());
        } else {
            HandleUnhandledError(std::current_exception());
            close();
        }
    }
}

void TfrmVarrowby::FormShow() {
    if (EvidenceCanRun() && !EvidenceLoginName().isEmpty()) {
        QCoreApplication::postEvent(this, new QEvent(WM_APPSTART));
        return;
    }
    if (!EvidenceLoginName().isEmpty()) {
        Dialogs().MessageDlg(InsufficientRightsMessage, TMsgDlgType::Error, mbOK);
    }
    TerminateProgram(this);
}

void TfrmVarrowby::closeEvent(QCloseEvent* AEvent) {
    // Long work pumps paint events only, but the window manager's close request still arrives.
    if (FLongWorkDepth > 0) {
        AEvent->ignore();
        return;
    }
    TQrnThemeForm<QMainWindow>::closeEvent(AEvent);
    if (AEvent->isAccepted() && Application() && Application()->MainForm() == this) {
        Application()->Terminate();
    }
}

void TfrmVarrowby::FormDestroy() {
    qApp->removeEventFilter(this);
    if (FReconciliation) {
        dbgMissing->SetDataSource(nullptr, {});
        delete FReconciliation;
        FReconciliation = nullptr;
        FMissingSource = nullptr;
    }
    if (dtmInventory) {
        dtmInventory->OnProgress = nullptr;
    }
    FDeferred.clear();
    delete FPocketPC;
    FPocketPC = nullptr;
}

void TfrmVarrowby::customEvent(QEvent* AEvent) {
    if (AEvent->type() == WM_APPSTART) {
        WMAppStart();
    } else if (AEvent->type() == WM_MEMOENTER) {
        WMMemoEnter();
    } else {
        TQrnThemeForm<QMainWindow>::customEvent(AEvent);
    }
}

void TfrmVarrowby::WMAppStart() {
    // Painted before the database and the device are asked anything.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    FStarted = true;
    try {
        if (dtmInventory) {
            dtmInventory->qryEvidenceInv->Open();
        }
        FActionsStale = true;
        FPocketPC->SetConnected(true);
    } catch (...) {
        RunDeferred();
        throw;
    }
    RunDeferred();
}

// ---- The log -------------------------------------------------------------------------------

void TfrmVarrowby::AddLog(const QString& AText) {
    mmoLog->appendPlainText(AText);
}

void TfrmVarrowby::mmoLogEnter() {
    QCoreApplication::postEvent(this, new QEvent(WM_MEMOENTER));
}

void TfrmVarrowby::WMMemoEnter() {
    // The log is read-only: it may hold the focus for selecting and copying, but shows no caret.
    mmoLog->setCursorWidth(0);
}

void TfrmVarrowby::mmoLogExit() {
    // Nothing to put back: an editor without the focus draws no caret.
}

bool TfrmVarrowby::eventFilter(QObject* AObject, QEvent* AEvent) {
    switch (AEvent->type()) {
    case QEvent::FocusIn:
        if (AObject == mmoLog) {
            mmoLogEnter();
        }
        FActionsStale = true;
        break;
    case QEvent::FocusOut:
        if (AObject == mmoLog) {
            mmoLogExit();
        }
        break;
    // The user is about to act: the commands must show what the device holds now.
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Enter:
    case QEvent::WindowActivate:
    case QEvent::ContextMenu:
        FActionsStale = true;
        break;
    default:
        break;
    }
    return TQrnThemeForm<QMainWindow>::eventFilter(AObject, AEvent);
}

// ---- Device state --------------------------------------------------------------------------

void TfrmVarrowby::SetPocketPCState(TPocketPCState AValue) {
    FPocketPCState = AValue;
    switch (AValue) {
    case ppNoDevice: {
        QImage greyed;
        GreyBitmap(ilPocketPC[iiDevice], greyed);
        ShowDeviceState(greyed, QImage(), StateText(ppNoDevice));
        break;
    }
    case ppSynchronizing:
        ShowDeviceState(ilPocketPC[iiDevice], ilPocketPC[iiSynchronizing],
                        StateText(ppSynchronizing));
        break;
    case ppNotInstalled:
        ShowDeviceState(ilPocketPC[iiDevice], ilPocketPC[iiNotInstalled],
                        StateText(ppNotInstalled));
        break;
    case ppReady:
        ShowDeviceState(ilPocketPC[iiDevice], ilPocketPC[iiReady], StateText(ppReady));
        lblPocketPCState->setText(ReadyText());
        break;
    }
    lblPocketPCState->setToolTip(lblPocketPCState->text());
    UpdateActions();
}

QString TfrmVarrowby::ReadyText() const {
    QString text = QStringLiteral("Quillet is installed on device");
    if (!FInventoryDescription.isEmpty()) {
        text = text + CRLF + QStringLiteral("Scanning Inventory: ") + FInventoryDescription;
        const int total = dtmInventory ? dtmInventory->TotalScannedItems() : 0;
        const int distinct = dtmInventory ? dtmInventory->DistinctScannedItems() : 0;
        text = text + CRLF +
               QStringLiteral("Scanned Items: %1 total, %2 distinct").arg(total).arg(distinct);
    }
    return text;
}

void TfrmVarrowby::ShowDeviceState(const QImage& ABase, const QImage& AOverlay,
                                   const QString& AText) {
    lblPocketPCState->setText(AText);
    imgPocketPC->clear();
    AddLog(AText);
    QImage picture;
    OverlayBitmap(ABase, AOverlay, &picture);
    imgPocketPC->setPixmap(QPixmap::fromImage(picture));
    imgPocketPC->repaint();
}

QString TfrmVarrowby::Title() const {
    return windowTitle();
}

void TfrmVarrowby::SetTitle(const QString& AValue) {
    setWindowTitle(AValue);
    if (TApplication* application = Application()) {
        application->SetTitle(AValue);
    }
}

void TfrmVarrowby::ClearDeviceInfo() {
    ClearMissingItems();
    FInventoryKey.clear();
    FInventoryDescription.clear();
    FInstalled = false;
}

void TfrmVarrowby::RefreshDeviceInfo() {
    // A handheld pulled while a question was open: the device would answer nothing at all, which
    // must not read as "not installed", nor cost the scans already loaded.
    if (!FPocketPC->Connected()) {
        SetPocketPCState(ppNoDevice);
        SetTitle(ProgramName + QStringLiteral(" - no device"));
        return;
    }
    ClearDeviceInfo();
    dtmInventory->ClearScannedItems();
    FInstalled = HandheldAppInstalled();
    if (FInstalled) {
        ReadInventoryFile();
        ReadScannedItems();
        SetTitle(QStringLiteral("%1 - installed").arg(ProgramName));
        SetPocketPCState(ppReady);
    } else {
        SetPocketPCState(ppNotInstalled);
        SetTitle(QStringLiteral("%1 - not installed").arg(ProgramName));
    }
}

void TfrmVarrowby::ReadInventoryFile() {
    const QStringList lines = ReadDeviceFileLines(InventoryFilePath);
    if (!lines.isEmpty()) {
        FInventoryKey = lines.first();
        dtmInventory->GetInventoryInfo(FInventoryKey, FInventoryDescription);
    }
}

void TfrmVarrowby::ReadScannedItems() {
    // What the page shows no longer fits the scans.
    ClearMissingItems();
    QStringList lines = ReadDeviceFileLines(ItemsFilePath);
    TLongWork work(this, QStringLiteral("Loading scanned items"));
    dtmInventory->LoadScannedItems(FInventoryKey, lines);
}

void TfrmVarrowby::PocketPCConnect(TComponent* ASender) {
    if (!FStarted || FLongWorkDepth > 0) {
        FDeferred.push_back([this, ASender] { PocketPCConnect(ASender); });
        return;
    }
    ForceForeground(this);
    AddLog(QStringLiteral("Connected"));
    SetPocketPCState(ppSynchronizing);
    RefreshDeviceInfo();
}

void TfrmVarrowby::PocketPCDisconnect(TComponent* ASender) {
    if (!FStarted || FLongWorkDepth > 0) {
        FDeferred.push_back([this, ASender] { PocketPCDisconnect(ASender); });
        return;
    }
    AddLog(QStringLiteral("Disconnected"));
    SetPocketPCState(ppNoDevice);
    SetTitle(ProgramName + QStringLiteral(" - no device"));
}

void TfrmVarrowby::RunDeferred() {
    while (!FDeferred.empty() && FStarted && FLongWorkDepth == 0) {
        std::function<void()> work = std::move(FDeferred.front());
        FDeferred.pop_front();
        try {
            work();
        } catch (...) {
            HandleUnhandledError(std::current_exception());
        }
    }
}

// ---- Commands ------------------------------------------------------------------------------

void TfrmVarrowby::aeApplicationEventsIdle() {
    if (FActionsStale) {
        FActionsStale = false;
        UpdateActions();
    }
}

void TfrmVarrowby::UpdateActions() {
    const bool ready = FPocketPCState == ppReady;
    const int distinct = dtmInventory ? dtmInventory->DistinctScannedItems() : 0;
    const bool haveInventories = dtmInventory && dtmInventory->qryEvidenceInv->Active() &&
                                 !dtmInventory->qryEvidenceInv->IsEmpty();
    // The device is asked about Inventory.dat only in the ready state, and only as far as
    // needed.
    acImport->setEnabled(ready && distinct > 0 && !FInventoryKey.isEmpty());
    acPrepare->setEnabled(ready && distinct == 0 && haveInventories &&
                          !DeviceFileExists(InventoryFilePath));
    acClear->setEnabled(ready && DeviceFileExists(InventoryFilePath));
    acRefresh->setEnabled(FPocketPCState != ppSynchronizing);
    const bool showItems = acImport->isEnabled();
    for (QAction* action : {acFindMissing, acExportCsv, acExportPdf, acPrint}) {
        action->setEnabled(showItems);
    }
    // Missing items of scans that are gone or changed are not shown.
    if (!FMissingKey.isEmpty() && (!showItems || FMissingKey != FInventoryKey ||
                                   FMissingScans != dtmInventory->TotalScannedItems())) {
        ClearMissingItems();
    }
    if (showItems && dbgItems->isHidden()) {
        // The rows came while the grid was hidden: the columns fit what it now shows.
        dbgItems->setVisible(true);
        dbgItems->FitColumns();
    } else {
        dbgItems->setVisible(showItems);
    }
}

void TfrmVarrowby::RunCommand(void (TfrmVarrowby::*ACommand)()) {
    try {
        (this->*ACommand)();
    } catch (...) {
        FActionsStale = true;
        HandleUnhandledError(std::current_exception());
    }
    FActionsStale = true;
}

void TfrmVarrowby::ShowProgress(int ADone, int ATotal) {
    if (FLongWorkDepth == 0) {
        return;
    }
    pbProgress->setRange(0, qMax(ATotal, 0));
    pbProgress->setValue(qBound(0, ADone, qMax(ATotal, 0)));
    // Paint events only: user input waits, device events are put off until the work ends.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (ADone == 0 || ADone >= ATotal || now - FLastProgressPaint >= 40) {
        FLastProgressPaint = now;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

void TfrmVarrowby::acPrepareExecute() {
    TBusyCursor busy;
    SetPocketPCState(ppSynchronizing);
    WriteInventoryFile(dtmInventory->PreparedInventoryLines());
    RefreshDeviceInfo();
}

void TfrmVarrowby::acImportExecute() {
    if (Dialogs().MessageDlg(QStringLiteral("Import items to database?"), TMsgDlgType::Confirmation,
                             mbYes | mbNo) != TModalResult::Yes) {
        return;
    }
    {
        TBusyCursor busy;
        {
            TLongWork work(this, QStringLiteral("Importing scanned items"));
            dtmInventory->ImportScannedItems();
        }
        DeleteItemsFile();
        RefreshDeviceInfo();
    }
    Dialogs().MessageDlg(QStringLiteral("Import successful!"), TMsgDlgType::Information, mbOK);
}

void TfrmVarrowby::acClearExecute() {
    QString question;
    if (dtmInventory->DistinctScannedItems() >= 1) {
        question = QStringLiteral("This will un-prepare the device and will delete scanned items "
                                  "that have not yet been imported. Do you wish to continue?");
    } else if (DeviceFileExists(InventoryFilePath)) {
        question = QStringLiteral("This will un-prepare the device. Do you wish to continue?");
    } else {
        return;
    }
    if (Dialogs().MessageDlg(question, TMsgDlgType::Confirmation, mbYes | mbNo) !=
        TModalResult::Yes) {
        return;
    }
    TBusyCursor busy;
    SetPocketPCState(ppSynchronizing);
    DeleteExchangeFiles();
    RefreshDeviceInfo();
}

void TfrmVarrowby::acRefreshExecute() {
    TBusyCursor busy;
    RefreshKeepingPosition(dtmInventory->qryEvidenceInv, true, QString());
}

void TfrmVarrowby::pmItemsPopup() {
    TVirtualTable* items = dtmInventory->tblItems;
    const bool haveRows = items->Active() && !items->IsEmpty();
    acDeleteItem->setVisible(haveRows);
    acUpdateLocation->setVisible(haveRows && dtmInventory->GetItemStatus(items) == isWrongLocation);
}

void TfrmVarrowby::dbgItemsPopupRequested(const QPoint& AGlobalPos) {
    pmItemsPopup();
    if (acDeleteItem->isVisible() || acUpdateLocation->isVisible()) {
        pmItems->popup(AGlobalPos);
    }
}

void TfrmVarrowby::acDeleteItemExecute() {
    ClearMissingItems();
    TVirtualTable* items = dtmInventory->tblItems;
    if (!items->Active() || items->IsEmpty()) {
        return;
    }
    if (Dialogs().MessageDlg(QStringLiteral("Are you sure you want to delete the selected item?"),
                             TMsgDlgType::Confirmation, mbYes | mbNo) == TModalResult::Yes) {
        items->Delete();
    }
}

void TfrmVarrowby::acUpdateLocationExecute() {
    ClearMissingItems();
    TVirtualTable* items = dtmInventory->tblItems;
    if (!items->Active() || items->IsEmpty() ||
        dtmInventory->GetItemStatus(items) != isWrongLocation) {
        return;
    }
    const QString question =
        QStringLiteral("Move the selected item ") + CRLF +
        QStringLiteral("from location %1")
            .arg(items->FieldByName(QStringLiteral("ExpectedLocation"))->AsString()) +
        CRLF +
        QStringLiteral("to location %1?")
            .arg(items->FieldByName(QStringLiteral("FoundLocation"))->AsString());
    if (Dialogs().MessageDlg(question, TMsgDlgType::Confirmation, mbYes | mbNo) !=
        TModalResult::Yes) {
        return;
    }
    items->Edit();
    items->FieldByName(QStringLiteral("ExpectedLocno"))
        ->SetValue(items->FieldByName(QStringLiteral("FoundLocno"))->Value());
    items->Post();
}

void TfrmVarrowby::ClearMissingItems() {
    if (FReconciliation) {
        FReconciliation->qryMissingItems->Close();
    }
    FMissingKey.clear();
    FMissingScans = -1;
    lblSummary->setText(QStringLiteral("Load the scanned items, then find the missing items."));
}

void TfrmVarrowby::FindMissingItems() {
    TBusyCursor busy;
    {
        TLongWork work(this, QStringLiteral("Finding missing items"));
        FReconciliation->OnProgress = [this](int ADone, int ATotal) {
            ShowProgress(ADone, ATotal);
        };
        try {
            FReconciliation->FindMissingScannedItems(dtmInventory);
        } catch (...) {
            FReconciliation->OnProgress = nullptr;
            ClearMissingItems();
            throw;
        }
        FReconciliation->OnProgress = nullptr;
    }
    FMissingKey = FInventoryKey;
    FMissingScans = dtmInventory->TotalScannedItems();
    lblSummary->setText(SummaryLine(FReconciliation->Summarize(
        dtmInventory->tblItems, QStringLiteral("Custody"), dtmInventory->TotalScannedItems())));
    dbgMissing->FitColumns();
}

TReconciliationReport TfrmVarrowby::BuildReport() {
    FindMissingItems();
    TReconciliationReport report;
    report.Agency = FReconciliation->AgencyName();
    report.Inventory = FReconciliation->InventoryFacts(FInventoryKey);
    report.ScanDate = QDateTime::currentDateTime();
    report.UserName = dtmAccess ? dtmAccess->UserName() : QString();
    report.Summary = FReconciliation->Summarize(dtmInventory->tblItems, QStringLiteral("Custody"),
                                                dtmInventory->TotalScannedItems());
    report.Tables = {ScannedItemsTable(dtmInventory), FReconciliation->MissingTable()};
    return report;
}

QString TfrmVarrowby::AskReportFileName(const QString& ACaption, const QString& ASuffix,
                                        const QString& AFilter) {
    TInventoryFacts facts;
    facts.Key = FInventoryKey;
    facts.Description = FInventoryDescription;
    return Dialogs().SaveFileName(
        ACaption, DefaultReportFileName(facts, QDate::currentDate(), ASuffix), AFilter);
}

void TfrmVarrowby::acFindMissingExecute() {
    FindMissingItems();
}

void TfrmVarrowby::ExportReport(const QString& ACaption, const QString& ASuffix,
                                const QString& AFilter, const TReportWriter& AWrite) {
    const QString fileName = AskReportFileName(ACaption, ASuffix, AFilter);
    if (fileName.isEmpty()) {
        return;
    }
    const TReconciliationReport report = BuildReport();
    {
        TLongWork work(this, QStringLiteral("Writing ") + fileName);
        AWrite(report, fileName, [this](int ADone, int ATotal) { ShowProgress(ADone, ATotal); });
    }
    AddLog(QStringLiteral("Reconciliation report saved to ") + fileName);
}

void TfrmVarrowby::acExportCsvExecute() {
    ExportReport(QStringLiteral("Export CSV"), QStringLiteral("csv"),
                 QStringLiteral("CSV files (*.csv)"), WriteReconciliationCsv);
}

void TfrmVarrowby::acExportPdfExecute() {
    ExportReport(QStringLiteral("Export PDF"), QStringLiteral("pdf"),
                 QStringLiteral("PDF files (*.pdf)"), WriteReconciliationPdf);
}

void TfrmVarrowby::acPrintExecute() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Print Reconciliation Report"));
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const TReconciliationReport report = BuildReport();
    TLongWork work(this, QStringLiteral("Printing the reconciliation report"));
    PaintReconciliationReport(report, printer,
                              [this](int ADone, int ATotal) { ShowProgress(ADone, ATotal); });
    AddLog(QStringLiteral("Reconciliation report sent to the printer"));
}
