/*
 * The main window of the handheld inventory tool. It holds a tool bar, a device panel with a log,
 * and four pages whose grids show the open inventories, the scanned items, the missing items and
 * the counts by location. Each command is an action whose trigger runs through RunCommand, which
 * reports errors, marks the actions stale and may close the window once nothing runs; the command
 * itself calls TInventorySession or TLocationProgress. The session's callbacks drive the device
 * picture, the log, the summary and the progress bar. An application-wide event filter marks the
 * actions stale on user input, and the idle handler recomputes them once.
 */
#include "app/fmPocketPCInv.h"

#include "app/fmImportHistory.h"
#include "forms/Application.h"
#include "forms/ApplicationEvents.h"
#include "forms/DBGrid.h"
#include "forms/ForceForeground.h"
#include "forms/GridFilterBar.h"
#include "forms/Pictures.h"
#include "forms/UImageTools.h"
#include "inventory/ItemColumns.h"
#include "inventory/LocationProgress.h"
#include "inventory/UEvidenceAccess.h"
#include "platform/data/DataSource.h"
#include "platform/runtime/Dialogs.h"
#include "platform/runtime/UnhandledErrors.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>
#include <utility>

// Set by the constructor and cleared by the destructor only while it still names this window; null
// means no main window exists.
TfrmVarrowby* frmVarrowby = nullptr;

namespace {

const QString ProgramName = QStringLiteral("Varrowby");
const QString CRLF = QStringLiteral("\r\n");

// The image list's slots.
enum { iiDevice = 0, iiSynchronizing = 2, iiReady = 3, iiNotInstalled = 4 };

// Ends the program: the application's way when there is one.
void TerminateProgram(QWidget* AWindow) {
    // Without an application object, closing this window is the only way left to end the program.
    if (TApplication* application = Application()) {
        application->Terminate();
    } else {
        AWindow->close();
    }
}

} // namespace

TfrmVarrowby::TfrmVarrowby(TdtmInventory* AInventory, TdtmAccess* AAccess, QWidget* AParent)
    : TQrnThemeForm<QMainWindow>(AParent), FInventory(AInventory), FAccess(AAccess) {
    // Set before anything else, so code that runs during construction and reads the global already
    // finds this window.
    frmVarrowby = this;
    setObjectName(QStringLiteral("frmVarrowby"));
    QFont designFont(QStringLiteral("Tahoma"));
    designFont.setPointSize(8);
    setFont(designFont);
    setWindowTitle(ProgramName);
    // The actions come first, because CreateComponents copies their text, tool tips and enabled
    // states into buttons and connects to them.
    CreateActions();
    CreateComponents();
    resize(792, 600);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the window on the primary screen's free area; with no screen, it stays where Qt
        // puts it.
        move(screen->availableGeometry().center() - rect().center());
    }
    AfterConstruction();
}

TfrmVarrowby::~TfrmVarrowby() {
    // FormDestroy detaches the grids from their sources and frees the session before the members
    // and child widgets are destroyed.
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
        {&acUndo, "Undo", "Take back the last Delete Item or Update Location", std::nullopt,
         &TfrmVarrowby::acUndoExecute},
        {&acImportHistory, "Earlier Imports...",
         "The earlier imports of the selected inventory, and their reports", std::nullopt,
         &TfrmVarrowby::acImportHistoryExecute},
        {&acCountLocations, "Count by Location",
         "Count the expected, scanned, found elsewhere and missing items of every location",
         std::nullopt, &TfrmVarrowby::acCountLocationsExecute},
    };
    // Each definition makes one action owned by the window and stores it through the pointer to
    // its member.
    for (const TActionDef& def : defs) {
        auto* action = new QAction(QString::fromLatin1(def.Caption), this);
        // The object name is the caption without spaces and dots: "Export CSV..." gives
        // acExportCSV, and "Earlier Imports..." gives acEarlierImports.
        action->setObjectName(
            QStringLiteral("ac") +
            QString::fromLatin1(def.Caption).remove(QLatin1Char(' ')).remove(QLatin1Char('.')));
        action->setToolTip(QString::fromLatin1(def.Hint));
        action->setStatusTip(QString::fromLatin1(def.Hint));
        if (def.Glyph) {
            action->setIcon(ToolbarIcon(*def.Glyph));
        }
        // The member pointer is copied into the lambda, because the lambda outlives this local
        // table.
        const auto execute = def.Execute;
        // Every command goes through RunCommand for its error handling and its closing check.
        connect(action, &QAction::triggered, this, [this, execute] { RunCommand(execute); });
        *def.Action = action;
    }
    acRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    acRefresh->setShortcutContext(Qt::WindowShortcut);
    // Delete fires only while the items grid (to which it is added below) or a child of it has the
    // focus, so the key keeps its usual meaning elsewhere.
    acDeleteItem->setShortcut(QKeySequence(Qt::Key_Delete));
    acDeleteItem->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    acUndo->setShortcut(QKeySequence::Undo);
    acUndo->setShortcutContext(Qt::WindowShortcut);
    // Added to the window so the Undo shortcut works while the pop-up menu is closed; an action's
    // shortcut works only while it is added to a visible widget.
    addAction(acUndo);
    // The letters Alt reaches them by in the pop-up menu and on the buttons.
    acDeleteItem->setText(QStringLiteral("&Delete Item"));
    acUpdateLocation->setText(QStringLiteral("&Update Location"));
    acFindMissing->setText(QStringLiteral("Find &Missing Items"));
    acExportCsv->setText(QStringLiteral("Export CS&V..."));
    acExportPdf->setText(QStringLiteral("Export P&DF..."));
    acPrint->setText(QStringLiteral("Prin&t..."));
    acCountLocations->setText(QStringLiteral("Count by &Location"));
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
    // The log keeps only its last 10000 lines; older ones are dropped as new ones arrive.
    mmoLog->setMaximumBlockCount(10000);
    // No caret; WMMemoEnter sets this again whenever the log gets the focus.
    mmoLog->setCursorWidth(0);
    mmoLog->setAccessibleName(QStringLiteral("Log"));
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
        // The page order follows the addTab calls below: 0 inventories, 1 scanned items, 2 missing
        // items, 3 locations.
        TDBGrid* grid = AIndex == 0   ? dbgInventories
                        : AIndex == 1 ? dbgItems
                        : AIndex == 2 ? dbgMissing
                                      : dbgLocations;
        // The missing items are found when the page is shown for scans it has not seen.
        if (AIndex == 2 && acFindMissing->isEnabled() && FSession &&
            !FSession->MissingItemsFound()) {
            RunCommand(&TfrmVarrowby::acFindMissingExecute);
        }
        // Likewise the progress by location.
        if (AIndex == 3 && acCountLocations->isEnabled() && FProgress && !FProgress->Counted()) {
            RunCommand(&TfrmVarrowby::acCountLocationsExecute);
        }
        // Only when the window is active, so a page change made by the program, such as the switch
        // to the scanned items after a docking, does not pull the focus from another window.
        if (grid->isVisible() && !grid->hasFocus() && isActiveWindow()) {
            grid->setFocus(Qt::TabFocusReason);
        }
    });
    clientLayout->addWidget(pcVarrowby, 1);

    // Builds one page: a group box fills the page, with the grid inside it. The box's vertical
    // layout later gets a filter bar at the top and, on some pages, a row of buttons below.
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
        // A screen reader names the grid by its box.
        AGrid->setAccessibleName(ABoxCaption);
        boxLayout->addWidget(AGrid);
        pcVarrowby->addTab(APage, APageCaption);
    };
    page(tabPrepare, gbInventories, dbgInventories, "Inventories",
         QStringLiteral("Prepare device for scanning inventory"),
         QStringLiteral("Open Inventories"));
    // The page lambda named it tabInventories; this page and the next ones keep the names set
    // here.
    tabPrepare->setObjectName(QStringLiteral("tabPrepare"));
    dbgInventories->setObjectName(QStringLiteral("dbgInventories"));
    {
        auto* row = new QHBoxLayout();
        btnImportHistory = new QPushButton(QStringLiteral("&Earlier Imports..."), gbInventories);
        btnImportHistory->setObjectName(QStringLiteral("btnImportHistory"));
        btnImportHistory->setToolTip(acImportHistory->toolTip());
        connect(btnImportHistory, &QPushButton::clicked, acImportHistory, &QAction::trigger);
        connect(acImportHistory, &QAction::changed, btnImportHistory,
                [this] { btnImportHistory->setEnabled(acImportHistory->isEnabled()); });
        row->addWidget(btnImportHistory);
        row->addStretch(1);
        // The cast holds because the page lambda gave every group box a QVBoxLayout.
        static_cast<QVBoxLayout*>(gbInventories->layout())->addLayout(row);
    }
    page(tabImport, gbItems, dbgItems, "Items", QStringLiteral("Import scanned items"),
         QStringLiteral("Scanned Items"));
    tabImport->setObjectName(QStringLiteral("tabImport"));
    dbgItems->setObjectName(QStringLiteral("dbgItems"));
    // Hidden until the session shows scans; UpdateActions shows it then and fits its columns.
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
        // Index 0 puts the summary above the group box.
        pageLayout->insertWidget(0, lblSummary);
        auto* buttons = new QHBoxLayout();
        // Each button copies its action's caption, which already carries its Alt letter, and
        // follows the action's enabled state through QAction::changed.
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
        buttons->addSpacing(12);
        ckWholeInventory = new QCheckBox(
            QStringLiteral("Missing in &every location of the inventory"), tabReconciliation);
        ckWholeInventory->setObjectName(QStringLiteral("ckWholeInventory"));
        ckWholeInventory->setToolTip(
            QStringLiteral("Unticked, only the locations scanned so far count items as missing"));
        // Toggling goes through RunCommand like the commands do, so its errors are reported.
        connect(ckWholeInventory, &QCheckBox::toggled, this,
                [this] { RunCommand(&TfrmVarrowby::ckWholeInventoryClick); });
        buttons->addWidget(ckWholeInventory);
        buttons->addStretch(1);
        pageLayout->addLayout(buttons);
    }

    // Progress by location: a count per location the inventory covers.
    page(tabProgress, gbLocations, dbgLocations, "Locations",
         QStringLiteral("Progress by location"), QStringLiteral("Locations"));
    tabProgress->setObjectName(QStringLiteral("tabProgress"));
    dbgLocations->setObjectName(QStringLiteral("dbgLocations"));
    {
        auto* pageLayout = static_cast<QVBoxLayout*>(tabProgress->layout());
        lblProgressTotals = new QLabel(tabProgress);
        lblProgressTotals->setObjectName(QStringLiteral("lblProgressTotals"));
        lblProgressTotals->setWordWrap(true);
        lblProgressTotals->setTextInteractionFlags(Qt::TextSelectableByMouse);
        pageLayout->insertWidget(0, lblProgressTotals);
        auto* buttons = new QHBoxLayout();
        btnCountLocations = new QPushButton(acCountLocations->text(), tabProgress);
        btnCountLocations->setObjectName(QStringLiteral("btnCountLocations"));
        btnCountLocations->setToolTip(acCountLocations->toolTip());
        connect(btnCountLocations, &QPushButton::clicked, acCountLocations, &QAction::trigger);
        connect(acCountLocations, &QAction::changed, btnCountLocations,
                [this] { btnCountLocations->setEnabled(acCountLocations->isEnabled()); });
        buttons->addWidget(btnCountLocations);
        buttons->addStretch(1);
        pageLayout->addLayout(buttons);
    }

    // Without an inventory module the grids stay unbound and FSession and FProgress stay null;
    // UpdateActions then disables every command except Refresh.
    if (FInventory) {
        dbgInventories->SetDataSource(
            FInventory->dsEvidenceInv,
            {{QStringLiteral("Description"), {}, 572},
             {QStringLiteral("DateStart"), QStringLiteral("Start date"), 0},
             {QStringLiteral("IsPartial"), QStringLiteral("Partial"), 53}});
        dbgItems->SetDataSource(FInventory->dsItems, ItemGridColumns(ScannedItemsGridColumns()));
        // Owned here rather than by a parent object, so FormDestroy decides when it goes.
        FSession = std::make_unique<TInventorySession>(nullptr, FInventory, FAccess);
        FMissingSource = std::make_unique<TDataSource>(nullptr);
        // The missing items grid reads the session's reconciliation query through a source the
        // window owns.
        FMissingSource->SetDataSet(FSession->Reconciliation()->qryMissingItems);
        dbgMissing->SetDataSource(FMissingSource.get(), ItemGridColumns(MissingItemsGridColumns()));
        FProgress = std::make_unique<TLocationProgress>(nullptr, FInventory->dbEvidence,
                                                        FInventory->qryEvpLocLookup);
        FProgressSource = std::make_unique<TDataSource>(nullptr);
        FProgressSource->SetDataSet(FProgress->tblLocations);
        dbgLocations->SetDataSource(FProgressSource.get(),
                                    {{QStringLiteral("Location"), {}, 260},
                                     {QStringLiteral("Locno"), {}, 110},
                                     {QStringLiteral("Expected"), {}, 80},
                                     {QStringLiteral("Scanned"), {}, 80},
                                     {QStringLiteral("FoundElsewhere"), {}, 110},
                                     {QStringLiteral("Missing"), {}, 80}});
    }
    // Sort, search and a status choice over the grids of items and locations.
    const auto filterBar = [](TDBGrid* AGrid, QGroupBox* ABox, const QList<int>& ASearch,
                              int AStatusColumn) {
        // The status choices in this fixed order, each turned into its display text.
        QStringList statuses;
        for (const TItemStatus status : {isMatch, isWrongLocation, isLocationUpdated,
                                         isNotInCustody, isArchived, isUnknown, isTooLong}) {
            statuses.append(ItemStatusText(status));
        }
        // The bar goes above the grid in the box's layout. The missing items grid and the
        // locations grid pass -1 as their status column.
        auto* bar = new TGridFilterBar(AGrid, ASearch, AStatusColumn, QStringLiteral("Sta&tus:"),
                                       statuses, ABox);
        static_cast<QVBoxLayout*>(ABox->layout())->insertWidget(0, bar);
        return bar;
    };
    // The status column is where rcStatus sits among the scanned items' columns; indexOf gives -1
    // when it is absent.
    fbItems = filterBar(dbgItems, gbItems, SearchedGridColumns(ScannedItemsGridColumns()),
                        int(ScannedItemsGridColumns().indexOf(rcStatus)));
    fbMissing =
        filterBar(dbgMissing, gbMissing, SearchedGridColumns(MissingItemsGridColumns()), -1);
    // Column 0 is Location, the first column bound to the locations grid above, so the search
    // matches location descriptions.
    fbLocations = filterBar(dbgLocations, gbLocations, {0}, -1);
    fbLocations->edtSearch->setPlaceholderText(QStringLiteral("Location"));
    fbLocations->edtSearch->setToolTip(
        QStringLiteral("Shows the locations whose description contains the text"));

    // The items' pop-up menu; Delete works on the grid without it.
    pmItems = new QMenu(this);
    pmItems->setObjectName(QStringLiteral("pmItems"));
    pmItems->addAction(acDeleteItem);
    pmItems->addAction(acUpdateLocation);
    pmItems->addSeparator();
    pmItems->addAction(acUndo);
    // Added to the grid so its Delete shortcut works, since that shortcut's context is the grid
    // and its children.
    dbgItems->addAction(acDeleteItem);
    connect(pmItems, &QMenu::aboutToShow, this, [this] { pmItemsPopup(); });
    // The visibility rules hold for the menu; afterwards the Delete key works again.
    connect(pmItems, &QMenu::aboutToHide, this, [this] {
        acDeleteItem->setVisible(true);
        acUpdateLocation->setVisible(true);
    });
    // A right-click on the items grid opens the menu only through dbgItemsPopupRequested, which
    // first checks that the menu has something to show.
    connect(dbgItems, &TDBGrid::PopupRequested, this, &TfrmVarrowby::dbgItemsPopupRequested);

    // Progress of long work, shown only while it runs.
    sbProgress = new QStatusBar(this);
    sbProgress->setObjectName(QStringLiteral("sbProgress"));
    sbProgress->setSizeGripEnabled(false);
    lblProgress = new QLabel(sbProgress);
    pbProgress = new QProgressBar(sbProgress);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    // Shown as, for example, "120 of 500" once a total is known.
    pbProgress->setFormat(QStringLiteral("%v of %m"));
    pbProgress->setAccessibleName(QStringLiteral("Progress"));
    pbProgress->setMinimumWidth(300);
    btnStop = new QPushButton(QStringLiteral("&Stop"), sbProgress);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setToolTip(QStringLiteral("Stop this work; nothing of it is kept (Esc)"));
    btnStop->setShortcut(QKeySequence(Qt::Key_Escape));
    // Disabled after the first press, so the stop is requested once; WorkBegin enables it again
    // for the next work.
    connect(btnStop, &QPushButton::clicked, this, [this] {
        if (FSession) {
            FSession->RequestStop();
            btnStop->setEnabled(false);
        }
    });
    sbProgress->addWidget(lblProgress);
    sbProgress->addWidget(pbProgress, 1);
    sbProgress->addWidget(btnStop);
    setStatusBar(sbProgress);
    sbProgress->hide();

    // The slots match the enum at the top: 0 is the device picture and 2 to 4 are the marks. Slot
    // 1 is an empty image that no state uses.
    ilPocketPC = {DevicePicture(), QImage(), DeviceMark(TDeviceMark::Synchronizing),
                  DeviceMark(TDeviceMark::Ready), DeviceMark(TDeviceMark::NotInstalled)};

    aeApplicationEvents = new TApplicationEvents(this);
    aeApplicationEvents->OnIdle = [this] { aeApplicationEventsIdle(); };
    // Installed on the application, so input to any widget, dialogs included, passes through
    // eventFilter and marks the actions stale.
    qApp->installEventFilter(this);
}

// ---- Creation, showing, destruction --------------------------------------------------------

void TfrmVarrowby::FormCreate() {
    // The session's callbacks are wired before the state is shown, so the log's first line is the
    // starting state.
    ConnectSession();
    ShowPocketPCState();
    ShowSummary();
    ShowProgressTotals();
    pcVarrowby->setCurrentIndex(0);
    dbgInventories->setFocus();
}

void TfrmVarrowby::ConnectSession() {
    if (!FSession) {
        return;
    }
    FSession->OnLog = [this](const QString& AText) { AddLog(AText); };
    FSession->OnStateChange = [this] { ShowPocketPCState(); };
    // A change in the scans may throw away the counts by location; it also rewrites the summary
    // and recomputes the commands at once, without waiting for idle.
    FSession->OnChange = [this] {
        ScansChanged();
        ShowSummary();
        // The counts follow the custodian's edits.
        if (FSession->State() == ppReady) {
            lblPocketPCState->setText(FSession->ReadyText());
        }
        UpdateActions();
    };
    FSession->OnConnect = [this] { ForceForeground(this); };
    // Docked with scans: they are what the custodian came for.
    FSession->OnScansLoaded = [this](int) {
        UpdateActions();
        pcVarrowby->setCurrentWidget(tabImport);
    };
    FSession->OnWorkBegin = [this](const QString& ACaption) { WorkBegin(ACaption); };
    FSession->OnProgress = [this](int ADone, int ATotal) { ShowProgress(ADone, ATotal); };
    FSession->OnWorkEnd = [this] { WorkEnd(); };
    // The device state starts as no device, which the log shows first.
    AddLog(PocketPCStateText(FSession->State()));
}

void TfrmVarrowby::showEvent(QShowEvent* AEvent) {
    TQrnThemeForm<QMainWindow>::showEvent(AEvent);
    // FormShow runs only once; a window shown again after being minimised or hidden passes this
    // point too.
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
    // Starting is posted instead of run here, so the window finishes showing before the session
    // starts. A user with a login name but without rights sees the message; with no login name,
    // the program ends without one.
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
    if (FSession && !FSession->RequestClose()) {
        // The close is refused while work runs. CloseWhenIdle closes the window once the work and
        // any running command have ended.
        AEvent->ignore();
        lblProgress->setText(FSession->WorkCaption() +
                             QStringLiteral(" - Varrowby closes when this ends"));
        return;
    }
    TQrnThemeForm<QMainWindow>::closeEvent(AEvent);
    // The program's entry turns off quitting on the last closed window, so the main form ends the
    // application itself.
    if (AEvent->isAccepted() && Application() && Application()->MainForm() == this) {
        Application()->Terminate();
    }
}

void TfrmVarrowby::FormDestroy() {
    // The filter goes first, so no event reaches a window being taken apart. Each grid drops its
    // source before the source is freed, and the sources go before the progress and the session
    // whose data sets they show.
    qApp->removeEventFilter(this);
    dbgMissing->SetDataSource(nullptr, {});
    FMissingSource.reset();
    dbgLocations->SetDataSource(nullptr, {});
    FProgressSource.reset();
    FProgress.reset();
    FSession.reset();
}

void TfrmVarrowby::customEvent(QEvent* AEvent) {
    // WM_APPSTART and WM_MEMOENTER are the window's own posted events; any other event goes to the
    // base class.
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
    // Makes the first idle after starting recompute the commands.
    FActionsStale = true;
    FSession->Start();
}

// ---- The log -------------------------------------------------------------------------------

void TfrmVarrowby::AddLog(const QString& AText) {
    // Each line with the time it was written, so a long day's log can be read back.
    mmoLog->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                            QStringLiteral("  ") + AText);
}

void TfrmVarrowby::mmoLogEnter() {
    // Posted, so the caret is switched off after the focus change has finished.
    QCoreApplication::postEvent(this, new QEvent(WM_MEMOENTER));
}

void TfrmVarrowby::WMMemoEnter() {
    // The log is read-only: it may hold the focus for selecting and copying, but shows no caret.
    mmoLog->setCursorWidth(0);
}

void TfrmVarrowby::mmoLogExit() {
    // Nothing to put back: an editor without the focus draws no caret.
}

// Sees the events of every object in the application. It only sets FActionsStale and never
// consumes an event, passing each one on to the base filter.
bool TfrmVarrowby::eventFilter(QObject* AObject, QEvent* AEvent) {
    switch (AEvent->type()) {
    case QEvent::FocusIn:
        if (AObject == mmoLog) {
            mmoLogEnter();
        }
        // Any focus change may change which commands apply, for example Delete on the items grid.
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

void TfrmVarrowby::ShowPocketPCState() {
    // Without a session, the picture shows no device.
    const TPocketPCState state = FSession ? FSession->State() : ppNoDevice;
    const QString text = PocketPCStateText(state);
    switch (state) {
    case ppNoDevice: {
        // No device: the device picture is greyed, with no mark over it.
        QImage greyed;
        GreyBitmap(ilPocketPC[iiDevice], greyed);
        ShowDeviceState(greyed, QImage(), text);
        break;
    }
    case ppSynchronizing:
        ShowDeviceState(ilPocketPC[iiDevice], ilPocketPC[iiSynchronizing], text);
        break;
    case ppNotInstalled:
        ShowDeviceState(ilPocketPC[iiDevice], ilPocketPC[iiNotInstalled], text);
        break;
    case ppNotRead:
        // A device whose scans were not read shows the not-installed mark, and the session's ready
        // text replaces the state text.
        ShowDeviceState(ilPocketPC[iiDevice], ilPocketPC[iiNotInstalled], text);
        lblPocketPCState->setText(FSession->ReadyText());
        break;
    case ppReady:
        ShowDeviceState(ilPocketPC[iiDevice], ilPocketPC[iiReady], text);
        lblPocketPCState->setText(FSession->ReadyText());
        break;
    }
    // The tool tip holds the full text, which the fixed 240-pixel label may cut short.
    lblPocketPCState->setToolTip(lblPocketPCState->text());
    // The session's title becomes the window's and the application's, but only when it differs.
    if (FSession && FSession->Title() != Title()) {
        SetTitle(FSession->Title());
    }
    UpdateActions();
}

void TfrmVarrowby::ShowDeviceState(const QImage& ABase, const QImage& AOverlay,
                                   const QString& AText) {
    lblPocketPCState->setText(AText);
    imgPocketPC->clear();
    QImage picture;
    // Composes the mark over the base picture into a new image.
    OverlayBitmap(ABase, AOverlay, &picture);
    imgPocketPC->setPixmap(QPixmap::fromImage(picture));
    // Painted at once, rather than when the event loop next gets to it.
    imgPocketPC->repaint();
}

QString TfrmVarrowby::Title() const {
    return windowTitle();
}

void TfrmVarrowby::SetTitle(const QString& AValue) {
    setWindowTitle(AValue);
    // The application's title follows, when there is an application object.
    if (TApplication* application = Application()) {
        application->SetTitle(AValue);
    }
}

// ---- Commands ------------------------------------------------------------------------------

void TfrmVarrowby::aeApplicationEventsIdle() {
    // Recomputes at most once per burst of input: many events set the flag, and the first idle
    // clears it.
    if (FActionsStale) {
        FActionsStale = false;
        UpdateActions();
    }
}

void TfrmVarrowby::UpdateActions() {
    if (!FSession) {
        // With no session, every command except Refresh is off. Delete Item and Update Location
        // are governed by the pop-up menu's visibility instead.
        for (QAction* action : {acImport, acPrepare, acClear, acFindMissing, acExportCsv,
                                acExportPdf, acPrint, acUndo, acImportHistory, acCountLocations}) {
            action->setEnabled(false);
        }
        acRefresh->setEnabled(true);
        dbgItems->setVisible(false);
        return;
    }
    // While work runs every command is off, whatever the session allows.
    const bool free = !FSession->Busy();
    acImport->setEnabled(free && FSession->CanImport());
    acPrepare->setEnabled(free && FSession->CanPrepare());
    acClear->setEnabled(free && FSession->CanClear());
    acRefresh->setEnabled(free && FSession->CanRefresh());
    acUndo->setEnabled(free && FSession->CanUndo());
    acUndo->setText(FSession->UndoCaption());
    // Earlier imports need an open inventory list with at least one row, because the dialog reads
    // its current row.
    acImportHistory->setEnabled(free && FInventory->qryEvidenceInv->Active() &&
                                !FInventory->qryEvidenceInv->IsEmpty());
    const bool showItems = FSession->ScansShown();
    for (QAction* action : {acFindMissing, acExportCsv, acExportPdf, acPrint, acCountLocations}) {
        action->setEnabled(free && showItems);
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
    // FCommandDepth counts the commands in progress, nested ones included; a command may lead to
    // another, for example through a page change that finds the missing items. CloseWhenIdle
    // closes the window only at depth zero.
    ++FCommandDepth;
    try {
        (this->*ACommand)();
    } catch (...) {
        // Caught so that the decrement below always runs, and reported where the user sees it.
        FActionsStale = true;
        HandleUnhandledError(std::current_exception());
    }
    --FCommandDepth;
    FActionsStale = true;
    CloseWhenIdle();
}

void TfrmVarrowby::CloseWhenIdle() {
    if (FSession && FSession->CloseRequested() && !FSession->Busy() && FCommandDepth == 0) {
        // Deferred with a zero timer, so the close happens after the current handler has unwound.
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

void TfrmVarrowby::WorkBegin(const QString& ACaption) {
    FWorking = true;
    lblProgress->setText(ACaption);
    // A range of 0 to 0 shows a busy bar until the first progress report gives a total.
    pbProgress->setRange(0, 0);
    // Only the Stop button takes input while the work runs.
    btnStop->setVisible(FSession->CanStop());
    btnStop->setEnabled(true);
    // Only the status bar stays enabled, so the Stop button can still be pressed; it is shown only
    // for work the session can stop.
    centralWidget()->setEnabled(false);
    Toolbar->setEnabled(false);
    UpdateActions();
    sbProgress->show();
    // Zero, so the first ShowProgress call always lets events through.
    FLastProgressPaint = 0;
}

void TfrmVarrowby::ShowProgress(int ADone, int ATotal) {
    // Progress reported outside WorkBegin and WorkEnd is ignored.
    if (!FWorking) {
        return;
    }
    // A negative total counts as 0, and the value is clamped into the range: 120 done of a total
    // of 100 shows 100 of 100.
    pbProgress->setRange(0, qMax(ATotal, 0));
    pbProgress->setValue(qBound(0, ADone, qMax(ATotal, 0)));
    // Paint events, and the Stop button's input when the work may be stopped (everything else
    // is disabled meanwhile); device events are put off until the work ends.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Events are let through at the first and last step, and otherwise at most once every 40 ms.
    // With 1000 steps done in one second, that is about 25 times instead of 1000.
    if (ADone == 0 || ADone >= ATotal || now - FLastProgressPaint >= 40) {
        FLastProgressPaint = now;
        // User input is let through only when the work can be stopped; otherwise only paint and
        // other non-input events run.
        QCoreApplication::processEvents(FSession && FSession->CanStop()
                                            ? QEventLoop::AllEvents
                                            : QEventLoop::ExcludeUserInputEvents);
    }
}

void TfrmVarrowby::WorkEnd() {
    FWorking = false;
    sbProgress->hide();
    centralWidget()->setEnabled(true);
    Toolbar->setEnabled(true);
    FActionsStale = true;
    UpdateActions();
    // Work that no command ran (a docking) closes here; a command's closes when it returns.
    QTimer::singleShot(0, this, [this] { CloseWhenIdle(); });
}

void TfrmVarrowby::acPrepareExecute() {
    FSession->Prepare();
}

void TfrmVarrowby::acImportExecute() {
    FSession->Import();
}

void TfrmVarrowby::acClearExecute() {
    FSession->Clear();
}

void TfrmVarrowby::acRefreshExecute() {
    FSession->Refresh();
}

void TfrmVarrowby::pmItemsPopup() {
    // Only for a row the user sees: a filter may hide every row.
    const bool shown = dbgItems->HasCurrentRow();
    // Each item command shows only when the session allows it for the current row; aboutToHide
    // shows both again afterwards.
    acDeleteItem->setVisible(shown && FSession->CanDeleteItem());
    acUpdateLocation->setVisible(shown && FSession->CanUpdateLocation());
}

void TfrmVarrowby::dbgItemsPopupRequested(const QPoint& AGlobalPos) {
    pmItemsPopup();
    // With neither command shown no menu opens, even though Undo is on it.
    if (acDeleteItem->isVisible() || acUpdateLocation->isVisible()) {
        pmItems->popup(AGlobalPos);
    }
}

void TfrmVarrowby::acDeleteItemExecute() {
    // The Delete key reaches this without going through the menu, so the row is checked again
    // here.
    if (dbgItems->HasCurrentRow()) {
        FSession->DeleteItem();
    }
}

void TfrmVarrowby::acUpdateLocationExecute() {
    if (dbgItems->HasCurrentRow()) {
        FSession->UpdateLocation();
    }
}

void TfrmVarrowby::ScansChanged() {
    // Counts of scans that are gone would mislead: the page counts again when next shown. An
    // accepted location changes no count (they follow the records).
    const QString scans =
        QStringLiteral("%1/%2/%3")
            .arg(FInventory->InventoryKey(), QString::number(FInventory->TotalScannedItems()),
                 QString::number(FInventory->DistinctScannedItems()));
    const bool changed = scans != FCountedScans;
    FCountedScans = scans;
    // Counts are thrown away only when there were some. A recount is queued when their page is
    // showing, so it runs after the current command has returned.
    if (changed && FProgress && FProgress->Counted()) {
        FProgress->Clear();
        if (pcVarrowby->currentWidget() == tabProgress && acCountLocations->isEnabled()) {
            QMetaObject::invokeMethod(
                this, [this] { RunCommand(&TfrmVarrowby::acCountLocationsExecute); },
                Qt::QueuedConnection);
        }
    }
    ShowProgressTotals();
}

void TfrmVarrowby::ShowProgressTotals() {
    if (!FProgress || !FProgress->Counted()) {
        lblProgressTotals->setText(
            QStringLiteral("Load the scanned items, then count them by location."));
        return;
    }
    lblProgressTotals->setText(InventoryProgressText(FProgress->Totals()));
}

void TfrmVarrowby::acCountLocationsExecute() {
    TBusyCursor busy;
    FProgress->CountScannedItems(FInventory);
    // The columns are fitted to the counts just written.
    dbgLocations->FitColumns();
    ShowProgressTotals();
}

void TfrmVarrowby::ckWholeInventoryClick() {
    // Ticked, missing items count in every location of the inventory; unticked, only in the
    // scanned ones. Both the reconciliation and the location counts take the scope.
    const TMissingScope scope =
        ckWholeInventory->isChecked() ? msWholeInventory : msScannedLocations;
    FSession->Reconciliation()->SetMissingScope(scope);
    FProgress->SetMissingScope(scope);
    const bool wasFound = FSession->MissingItemsFound();
    const bool wasCounted = FProgress->Counted();
    // The results of the old scope are dropped. Only what had been worked out before is worked out
    // again, and only while its command is enabled.
    FSession->ForgetMissingItems();
    if (wasFound && acFindMissing->isEnabled()) {
        FSession->FindMissingItems();
    }
    if (wasCounted && acCountLocations->isEnabled()) {
        // Called directly rather than through RunCommand, because this already runs inside one.
        acCountLocationsExecute();
    }
}

void TfrmVarrowby::acUndoExecute() {
    FSession->Undo();
}

void TfrmVarrowby::acImportHistoryExecute() {
    TDataSet* inventories = FInventory->qryEvidenceInv;
    // No inventory is selected, so there is nothing to show.
    if (!inventories->Active() || inventories->IsEmpty()) {
        return;
    }
    TfrmImportHistory dialog(
        FSession.get(), inventories->FieldByName(QStringLiteral("UniqueKey"))->AsString(),
        inventories->FieldByName(QStringLiteral("Description"))->AsString(), this);
    // Modal; the dialog drops its grid binding when it leaves this scope.
    dialog.exec();
}

void TfrmVarrowby::ShowSummary() {
    // The missing items' columns are fitted only when there are found items to fit them to.
    lblSummary->setText(FSession ? FSession->SummaryText() : QString());
    if (FSession && FSession->MissingItemsFound()) {
        dbgMissing->FitColumns();
    }
}

void TfrmVarrowby::acFindMissingExecute() {
    FSession->FindMissingItems();
}

void TfrmVarrowby::acExportCsvExecute() {
    FSession->ExportCsv();
}

void TfrmVarrowby::acExportPdfExecute() {
    FSession->ExportPdf();
}

void TfrmVarrowby::acPrintExecute() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Print Reconciliation Report"));
    // A cancelled print dialog prints nothing.
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The printer carries the choices the user made in the dialog.
    FSession->PrintReport(printer);
}
