/*
 * Tests that drive the whole program through its main window: the start behind the splash and the
 * teardown, who may log in, the layout, and the handheld's round trip of prepare, scan, import and
 * clear, with reconciliation and progress at the end. Each test starts through the fixture's
 * helpers: Sim changes the simulated handheld, Dock and Undock wait until the window has reacted,
 * and Commands packs the state of the window's actions into one string. Any question the code asks
 * is answered by the fixture's dialog stub, so each answer must be queued before the action that
 * asks it. The small helpers below read the window's widgets as a user would see them.
 */
#include "access/dmAccess.h"
#include "app/AppTestSupport.h"
#include "app/fmPocketPCInv.h"
#include "device/UPocketPC.h"
#include "forms/Application.h"
#include "forms/DBGrid.h"
#include "forms/GridFilterBar.h"
#include "forms/Pictures.h"
#include "forms/UImageTools.h"
#include "forms/fmSplash.h"
#include "inventory/DeviceExchangeFiles.h"
#include "inventory/LocationProgress.h"
#include "inventory/Reconciliation.h"
#include "inventory/ReconciliationReport.h"
#include "inventory/dmInventory.h"
#include "support/TestFiles.h"
#include "support/TestWait.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace {

// Device files and the multi-line state label both separate their lines with this.
const QString CRLF = QStringLiteral("\r\n");
const QString FullInventory = QStringLiteral("2025 annual full inventory");
const QString PartialInventory = QStringLiteral("Freezer recount after power outage");
// Location paths as the grids show them; the expected rows below pair location 1001 with Bay1,
// 1002 with Bay2 and 1003 with Bay3, as the fixture's items are placed.
const QString Bay1 = QStringLiteral("MAIN STATION/EVID-1/SHELF A/BAY 1");
const QString Bay2 = QStringLiteral("MAIN STATION/EVID-1/SHELF A/BAY 2");
const QString Bay3 = QStringLiteral("MAIN STATION/EVID-1/SHELF A/BAY 3");

// The log's lines without the time each begins with ("09:41:07  ").
QStringList LogLines(const TfrmVarrowby* AWindow) {
    // The log's text is split on plain newlines, and every line it gives, the first included, must
    // carry a time stamp.
    QStringList lines = AWindow->mmoLog->toPlainText().split(QLatin1Char('\n'));
    // Static, so it is built once; the stamp is hh:mm:ss followed by two spaces.
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
    for (QString& line : lines) {
        // EXPECT rather than ASSERT, so every bad line is reported with its text and the lines are
        // still returned.
        EXPECT_TRUE(time.match(line).hasMatch()) << line.toStdString();
        line.remove(time);
    }
    return lines;
}

QImage Picture(const TfrmVarrowby* AWindow) {
    // Converting to one pixel format lets the picture be compared with Expected pixel for pixel,
    // whatever format the label stored.
    return AWindow->imgPocketPC->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage Expected(const QImage& ABase, const QImage& AOverlay) {
    QImage result;
    // An empty overlay, as the greyed start-up picture passes, still yields the base through the
    // same path the window uses.
    OverlayBitmap(ABase, AOverlay, &result);
    // As the label holds it.
    return QPixmap::fromImage(result).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Makes the row of the grid current as a click would.
void ClickRow(TDBGrid* AGrid, int ARow) {
    // Clicks the centre of the row's first cell, so the row must be laid out in the viewport; a
    // click on any other column would work the same.
    const QRect cell = AGrid->visualRect(AGrid->model()->index(ARow, 0));
    QTest::mouseClick(AGrid->viewport(), Qt::LeftButton, {}, cell.center());
}

// The context-menu key as the window system delivers it to the focused grid.
void MenuKey(QWidget* AWidget) {
    // A Keyboard-reason event with zero positions, sent synchronously; the pop-up may still appear
    // later, so callers wait for it to be visible.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QApplication::sendEvent(AWidget, &event);
}

// The row of the grid's first column that reads AText; -1 when none does.
int GridRow(const TDBGrid* AGrid, const QString& AText) {
    // Compares the display text exactly and returns the first match, so duplicate descriptions
    // resolve to the upper row.
    const QAbstractItemModel* model = AGrid->model();
    for (int i = 0; i < model->rowCount(); ++i) {
        if (model->index(i, 0).data().toString() == AText) {
            return i;
        }
    }
    return -1;
}

int RowOf(const QStringList& ARows, const QString& AEvpno) {
    for (int i = 0; i < ARows.size(); ++i) {
        // Matches the Evpno with its "|" separator, so "A-1" does not also match a row such as
        // "A-10".
        if (ARows[i].startsWith(AEvpno + QLatin1Char('|'))) {
            return i;
        }
    }
    return -1;
}

} // namespace

TEST_F(VarrowbyTest, StartsBehindTheSplashAndTearsDownInReverse) {
    CreateObjects();
    // Three steps, each at its share of 100: access tables at 33, inventory tables at 66, main
    // form at 100, with the splash visible at every step.
    EXPECT_EQ(FSplashSteps, QStringList({"Initializing [Access Tables]...|33|shown",
                                         "Initializing [Inventory Tables]...|66|shown",
                                         "Initializing [Main Form]...|100|shown"}));
    // Once creation returns, no top-level widget may still be a splash.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<TfrmSplash*>(window), nullptr) << "the splash is freed";
    }
    // The start-up sequence publishes the data modules and the window through globals; the window
    // global must be the object the fixture holds.
    ASSERT_NE(dtmAccess, nullptr);
    ASSERT_NE(dtmInventory, nullptr);
    ASSERT_EQ(frmVarrowby, FWindow);
    EXPECT_EQ(FApplication->MainForm(), FWindow);
    EXPECT_EQ(FApplication->Title(), QStringLiteral("Varrowby"));

    // The first state, before anybody logged in.
    EXPECT_EQ(FWindow->Title(), QStringLiteral("Varrowby"));
    // Before login no device is known, so the state is ppNoDevice and the log holds just that one
    // line.
    EXPECT_EQ(FWindow->PocketPCState(), ppNoDevice);
    EXPECT_EQ(FWindow->lblPocketPCState->text(), QStringLiteral("No connection to Pocket PC"));
    EXPECT_EQ(LogLines(FWindow), QStringList({"No connection to Pocket PC"}));
    QImage greyed;
    // The no-device picture is the device picture greyed with no mark over it.
    GreyBitmap(DevicePicture(), greyed);
    EXPECT_EQ(Picture(FWindow), Expected(greyed, QImage()));
    EXPECT_EQ(FWindow->pcVarrowby->currentWidget(), FWindow->tabPrepare);
    // "0001 -": only Refresh is on and the items grid is hidden.
    EXPECT_EQ(Commands(), QStringLiteral("0001 -"));
    EXPECT_FALSE(FWindow->PocketPC()->Connected());

    // Destroyed last made first: the window, then the inventory, then the access module.
    QStringList gone;
    // The lambda records whether dtmInventory is still set at the moment the window is destroyed.
    QObject::connect(FWindow, &QObject::destroyed, [&] {
        gone << QStringLiteral("window") << (dtmInventory ? "inventory alive" : "inventory gone");
    });
    // Freeing the application tears down everything the start-up sequence made.
    FApplication.reset();
    // A single entry reading "inventory alive" proves the window went first, while the inventory
    // module still existed; the globals are then cleared in turn.
    EXPECT_EQ(gone, QStringList({"window", "inventory alive"}));
    EXPECT_EQ(frmVarrowby, nullptr);
    EXPECT_EQ(dtmInventory, nullptr);
    EXPECT_EQ(dtmAccess, nullptr);
}

TEST_F(VarrowbyTest, AFailingStepFreesTheSplashAndStopsTheStart) {
    // Without this configuration file the start-up sequence must throw.
    ASSERT_TRUE(
        QFile::remove(QDir(Folder()).filePath(QStringLiteral("Wrenfold.Cfg/Wrenfold.ini"))));
    FApplication = std::make_unique<TApplication>();
    // The error is kept as an exception_ptr so the splash check can run first and
    // NotifyStartupError can then get the same error.
    std::exception_ptr error;
    try {
        CreateProgramObjects(*FApplication);
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<TfrmSplash*>(window), nullptr) << "the splash is freed";
    }
    EXPECT_EQ(frmVarrowby, nullptr);
    // Said plainly with what to do, not reported as a fault of the program.
    FDialogs.Shown.clear();
    NotifyStartupError(error);
    // Exactly one dialog, an error naming the file and telling the user to contact the system
    // administrator.
    ASSERT_EQ(FDialogs.Shown.size(), 1);
    EXPECT_TRUE(FDialogs.Shown[0].Text.startsWith(QStringLiteral("Wrenfold.ini not found.")));
    EXPECT_TRUE(FDialogs.Shown[0].Text.contains(QStringLiteral("system administrator")));
    EXPECT_EQ(FDialogs.Shown[0].Type, TMsgDlgType::Error);
    // FReported stays empty: the error reached the user but was not reported as a fault of the
    // program.
    EXPECT_TRUE(FReported->Messages.isEmpty());
}

TEST_F(VarrowbyTest, AdmitsOnlyAUserWithTheRunRight) {
    struct TCase {
        QString UserName;
        bool Admitted;
        QString Message;
    };
    // Only the custodian is admitted; supervisor and officer get the same rights message, and an
    // empty name cancels the login without any message.
    const TCase cases[] = {
        {QStringLiteral("custodian"), true, {}},
        {QStringLiteral("supervisor"), false,
         QStringLiteral("You do not have sufficient rights to access this module")},
        {QStringLiteral("officer"), false,
         QStringLiteral("You do not have sufficient rights to access this module")},
        {QString(), false, {}}, // cancelled
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.UserName.toStdString());
        // A new run: the rights are looked up once per run.
        FApplication.reset();
        FUnits.reset();
        FUnits = std::make_unique<TUnits>();
        FDialogs.Shown.clear();
        CreateObjects();
        ShowAndLogIn(c.UserName,
                     c.UserName.isEmpty() ? QString() : DemoPassword(c.UserName.toUpper()));
        EXPECT_EQ(FWindow->Started(), c.Admitted);
        // Terminated is the exact opposite of admitted, so a cancelled login ends the program as
        // well.
        EXPECT_EQ(FApplication->Terminated(), !c.Admitted);
        if (c.Message.isEmpty()) {
            EXPECT_TRUE(FDialogs.Shown.isEmpty());
        } else {
            ASSERT_EQ(FDialogs.Shown.size(), 1);
            EXPECT_EQ(FDialogs.Shown[0].Text, c.Message);
            EXPECT_EQ(FDialogs.Shown[0].Type, TMsgDlgType::Error);
            EXPECT_EQ(FDialogs.Shown[0].Buttons, TMsgDlgButtons(mbOK));
        }
        if (c.Admitted) {
            // Started: the open inventories are listed and the device is watched.
            EXPECT_TRUE(dtmInventory->qryEvidenceInv->Active());
            // Started means the open-inventories query is active with the demo's two inventories,
            // and the grid shows both rows.
            EXPECT_EQ(dtmInventory->qryEvidenceInv->RecordCount(), 2);
            EXPECT_EQ(FWindow->dbgInventories->model()->rowCount(), 2);
            EXPECT_EQ(Commands(), QStringLiteral("0001 -"));
        }
    }
}

TEST_F(VarrowbyTest, LaysOutTheWindowAsTheCustodianSeesIt) {
    StartAsCustodian();
    // Fixed sizes of the default layout, checked in pixels.
    EXPECT_EQ(FWindow->centralWidget()->size().width(), 792);
    EXPECT_EQ(FWindow->size(), QSize(792, 600));
    EXPECT_EQ(FWindow->Toolbar->height(), 49);
    EXPECT_EQ(FWindow->pnlTop->height(), 64);
    EXPECT_EQ(FWindow->lblPocketPCState->width(), 240);
    EXPECT_TRUE(FWindow->lblPocketPCState->wordWrap());
    EXPECT_TRUE(FWindow->mmoLog->isReadOnly());
    // ClickFocus keeps the log out of the Tab order while still letting a click select its text.
    EXPECT_EQ(FWindow->mmoLog->focusPolicy(), Qt::ClickFocus) << "the Tab key skips the log";

    struct TCase {
        QAction* Action;
        QToolButton* Button;
        const char* Caption;
        const char* Hint;
        const char* Mnemonic;
    };
    const TCase cases[] = {
        {FWindow->acImport, FWindow->btnImport, "Import", "Import scanned items into the database",
         "&Import"},
        {FWindow->acPrepare, FWindow->btnPrepare, "Prepare",
         "Prepare the device for scanning the selected inventory", "&Prepare"},
        {FWindow->acClear, FWindow->btnClear, "Clear", "Un-prepare the device", "&Clear"},
        {FWindow->acRefresh, FWindow->btnRefresh, "Refresh", "Refresh database information",
         "&Refresh"},
        {FWindow->acDeleteItem, nullptr, "Delete Item", "Delete current inventory item",
         "&Delete Item"},
        {FWindow->acUpdateLocation, nullptr, "Update Location",
         "Update location for current inventory item", "&Update Location"},
    };
    // Builds the toolbar's button order from its actions; actions with no QToolButton, such as
    // separators, are skipped.
    QList<QToolButton*> order;
    for (QAction* action : FWindow->Toolbar->actions()) {
        if (auto* button = qobject_cast<QToolButton*>(FWindow->Toolbar->widgetForAction(action))) {
            order.append(button);
        }
    }
    EXPECT_EQ(order, QList<QToolButton*>({FWindow->btnImport, FWindow->btnPrepare,
                                          FWindow->btnClear, FWindow->btnRefresh}));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Caption);
        // The pop-up's items carry their Alt letters in their own text.
        EXPECT_EQ(c.Action->text(), QLatin1String(c.Button ? c.Caption : c.Mnemonic));
        EXPECT_EQ(c.Action->text().remove(QLatin1Char('&')), QLatin1String(c.Caption));
        EXPECT_EQ(c.Action->toolTip(), QLatin1String(c.Hint));
        if (c.Button) {
            EXPECT_EQ(c.Button->text(), QLatin1String(c.Mnemonic));
            EXPECT_EQ(c.Button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            EXPECT_EQ(c.Button->width(), 60);
            EXPECT_FALSE(c.Action->icon().isNull());
        }
    }
    EXPECT_EQ(FWindow->acRefresh->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(FWindow->acDeleteItem->shortcut(), QKeySequence(Qt::Key_Delete));
    // The pop-up holds Delete Item, Update Location, a separator and Undo, in that order.
    const QList<QAction*> popup = FWindow->pmItems->actions();
    ASSERT_EQ(popup.size(), 4);
    EXPECT_EQ(popup[0], FWindow->acDeleteItem);
    EXPECT_EQ(popup[1], FWindow->acUpdateLocation);
    EXPECT_TRUE(popup[2]->isSeparator());
    EXPECT_EQ(popup[3], FWindow->acUndo);
    EXPECT_EQ(FWindow->acUndo->shortcut(), QKeySequence(QKeySequence::Undo));

    EXPECT_EQ(FWindow->pcVarrowby->tabText(0),
              QStringLiteral("Prepare device for scanning inventory"));
    EXPECT_EQ(FWindow->pcVarrowby->tabText(1), QStringLiteral("Import scanned items"));
    EXPECT_EQ(FWindow->gbInventories->title(), QStringLiteral("Open Inventories"));
    EXPECT_EQ(FWindow->gbItems->title(), QStringLiteral("Scanned Items"));

    // The grids: read-only, whole rows, the columns of their datasets.
    const auto headers = [](TDBGrid* AGrid) {
        QStringList names;
        for (int i = 0; i < AGrid->model()->columnCount(); ++i) {
            // Header checks go by each column's field name through the grid's data model, not by
            // the header's text.
            names.append(AGrid->DataModel()->ColumnField(i)->FieldName());
        }
        return names;
    };
    EXPECT_EQ(headers(FWindow->dbgInventories),
              QStringList({"Description", "DateStart", "IsPartial"}));
    EXPECT_EQ(headers(FWindow->dbgItems),
              QStringList({"Evpno", "Status", "Article", "Description", "FoundLocation",
                           "ExpectedLocation", "Archive", "Custody", "Serno", "OAN", "Modelno",
                           "Brand"}));
    // Headers in words.
    const auto captions = [](TDBGrid* AGrid) {
        QStringList texts;
        for (int i = 0; i < AGrid->model()->columnCount(); ++i) {
            texts.append(AGrid->model()->headerData(i, Qt::Horizontal).toString());
        }
        return texts;
    };
    EXPECT_EQ(captions(FWindow->dbgInventories),
              QStringList({"Description", "Start date", "Partial"}));
    EXPECT_EQ(captions(FWindow->dbgItems).mid(0, 2), QStringList({"Evidence Number", "Status"}));
    EXPECT_EQ(FWindow->dbgInventories->columnWidth(0), 572);
    EXPECT_EQ(FWindow->dbgInventories->columnWidth(2), 53);
    // The date column is checked against the font's width of the first date shown rather than a
    // fixed number, because that width depends on the font in use.
    const int dateWidth = FWindow->dbgInventories->columnWidth(1);
    const QString firstDate = FWindow->dbgInventories->model()->index(0, 1).data().toString();
    EXPECT_GE(dateWidth, FWindow->dbgInventories->fontMetrics().horizontalAdvance(firstDate))
        << "the start date is shown whole";
    EXPECT_EQ(FWindow->dbgItems->columnWidth(0), 120);
    EXPECT_GE(FWindow->dbgItems->columnWidth(1), 100);
    EXPECT_GE(FWindow->dbgItems->columnWidth(1),
              FWindow->dbgItems->fontMetrics().horizontalAdvance(QStringLiteral("Wrong Location")));
    for (int column : {2, 3, 4, 5}) {
        // Column 2 is expected at 140 and columns 3 to 5 at 200 each, indexed as column minus 2.
        EXPECT_EQ(FWindow->dbgItems->columnWidth(column),
                  QList<int>({140, 200, 200, 200})[column - 2]);
    }
    for (TDBGrid* grid : {FWindow->dbgInventories, FWindow->dbgItems}) {
        EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(grid->selectionMode(), QAbstractItemView::SingleSelection);
        // A header taller than 10 pixels means it is really shown.
        EXPECT_GT(grid->horizontalHeader()->height(), 10);
    }
    // The items grid stays hidden until scans are loaded.
    EXPECT_TRUE(FWindow->dbgItems->isHidden());
}

// The whole cycle as a custodian works it: dock a handheld without the application, install it,
// prepare it, scan, dock again, look at the statuses, correct a location, drop a row, import,
// clear.
TEST_F(VarrowbyTest, RunsTheWholeInventoryCycle) {
    StartAsCustodian();
    const QString fullKey = InventoryKey(FullInventory);

    // A handheld without the application.
    Dock();
    // A handheld without the application is still connected, so the state and picture move past
    // no-device to the not-installed mark.
    EXPECT_EQ(FWindow->PocketPCState(), ppNotInstalled);
    EXPECT_EQ(FWindow->lblPocketPCState->text(),
              QStringLiteral("Evidence Application is not installed on device"));
    EXPECT_EQ(FWindow->Title(), QStringLiteral("Varrowby - not installed"));
    EXPECT_EQ(Picture(FWindow), Expected(DevicePicture(), DeviceMark(TDeviceMark::NotInstalled)));
    EXPECT_EQ(Commands(), QStringLiteral("0001 -"));
    // mid(1) skips the start-up line; the dock adds three lines.
    EXPECT_EQ(LogLines(FWindow).mid(1),
              QStringList({"Connected", "Synchronizing Pocket PC",
                           "Evidence Application is not installed on device"}));

    Undock();
    EXPECT_EQ(FWindow->Title(), QStringLiteral("Varrowby - no device"));
    // mid(4) skips the start-up line and the three dock lines, leaving the two that undocking
    // wrote.
    EXPECT_EQ(LogLines(FWindow).mid(4),
              QStringList({"Disconnected", "No connection to Pocket PC"}));
    EXPECT_EQ(Commands(), QStringLiteral("0001 -"));

    // Installed, not prepared.
    Sim({QStringLiteral("install")});
    Dock();
    EXPECT_EQ(FWindow->PocketPCState(), ppReady);
    EXPECT_EQ(FWindow->Title(), QStringLiteral("Varrowby - installed"));
    EXPECT_EQ(FWindow->lblPocketPCState->text(), QStringLiteral("Quillet is installed on device"));
    EXPECT_EQ(Picture(FWindow), Expected(DevicePicture(), DeviceMark(TDeviceMark::Ready)));
    EXPECT_TRUE(FWindow->Installed());
    // "0101 -": Prepare and Refresh are on; Import and Clear wait for a prepared device.
    EXPECT_EQ(Commands(), QStringLiteral("0101 -"));

    // Prepare the full inventory, from the keyboard.
    ClickRow(FWindow->dbgInventories, GridRow(FWindow->dbgInventories, FullInventory));
    // The click must make the full inventory the current record before Alt+P prepares it.
    ASSERT_EQ(dtmInventory->qryEvidenceInv->FieldByName("UniqueKey")->AsString(), fullKey);
    QTest::keyClick(FWindow, Qt::Key_P, Qt::AltModifier);
    // The file appears first; the state is then waited on separately, since the window reads the
    // device again after writing.
    ASSERT_TRUE(WaitUntil(
        [&] { return QFile::exists(DeviceFile("My Documents/Evidence/Inventory.dat")); }));
    ASSERT_TRUE(WaitUntil([&] { return FWindow->PocketPCState() == ppReady; }));
    const QStringList prepared =
        QString::fromLatin1(ReadTestFile(DeviceFile("My Documents/Evidence/Inventory.dat")))
            .split(CRLF);
    ASSERT_GE(prepared.size(), 5);
    // The prepared file starts with the inventory's key and its description, and holds a location
    // line for 1001.
    EXPECT_EQ(prepared.mid(0, 2), QStringList({fullKey, FullInventory}));
    EXPECT_TRUE(prepared.contains(QStringLiteral("LOCNO0000001001")));
    EXPECT_EQ(FWindow->InventoryKey(), fullKey);
    EXPECT_EQ(FWindow->InventoryDescription(), FullInventory);
    EXPECT_EQ(FWindow->lblPocketPCState->text(),
              QStringLiteral("Quillet is installed on device") + CRLF +
                  QStringLiteral("Scanning Inventory: 2025 annual full inventory") + CRLF +
                  QStringLiteral("Scanned Items: 0 total, 0 distinct"));
    // "0011 -": once prepared, Prepare turns off and Clear turns on.
    EXPECT_EQ(Commands(), QStringLiteral("0011 -"));

    // Out of the cradle, scanning.
    Undock();
    // Five scans at 1001 and two at 1002 give 7 in total; "a-1" and "A-1" count as one item,
    // leaving 6 distinct.
    Sim({"scan", "1001", "A-1", "E-5", "D-4", "ZZ-9", "C-3"});
    Sim({"scan", "1002", "B-2", "a-1"});

    // Back in the cradle: the scans load with a progress bar.
    QList<QPair<int, int>> progress;
    bool progressShown = true;
    // The window's own handler is kept and wrapped, so the bar still moves while the wrapper
    // samples it at each step.
    TProgressEvent windowProgress = dtmInventory->OnProgress;
    dtmInventory->OnProgress = [&](int ADone, int ATotal) {
        progressShown = progressShown && FWindow->sbProgress->isVisible();
        windowProgress(ADone, ATotal);
        progress.append({FWindow->pbProgress->value(), FWindow->pbProgress->maximum()});
    };
    Dock();
    // The handler is put back because the wrapper captures this test's locals by reference.
    dtmInventory->OnProgress = windowProgress;
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(progressShown);
    // The last sample has value equal to maximum, so the bar ended full.
    EXPECT_EQ(progress.last().first, progress.last().second) << "the bar ends full";
    EXPECT_FALSE(FWindow->sbProgress->isVisible()) << "and goes when the work is done";

    EXPECT_EQ(FWindow->lblPocketPCState->text(),
              QStringLiteral("Quillet is installed on device") + CRLF +
                  QStringLiteral("Scanning Inventory: 2025 annual full inventory") + CRLF +
                  QStringLiteral("Scanned Items: 7 total, 6 distinct"));
    // "1011 items": Import, Clear and Refresh are on and the grid is shown; in the rows below, A-1
    // shows Bay2 because the later scan at 1002 replaced the one at 1001.
    EXPECT_EQ(Commands(), QStringLiteral("1011 items"));
    EXPECT_EQ(FWindow->pcVarrowby->currentWidget(), FWindow->tabImport)
        << "docked with scans, the window shows them";
    EXPECT_TRUE(FWindow->mmoLog->toPlainText().contains(
        QStringLiteral("Loaded 6 scanned items from the handheld (7 scans read)")));
    // The last kept scan of the file first; a-1 replaced the earlier A-1, spelt as the records
    // spell it.
    EXPECT_EQ(
        ItemRows(),
        QStringList({"A-1|Wrong Location|" + Bay2 + "|" + Bay1,
                     "B-2|Wrong Location|" + Bay2 + "|" + Bay1, "C-3|Archived|" + Bay1 + "|" + Bay2,
                     "ZZ-9|Unknown|" + Bay1 + "|", "D-4|Not In Custody|" + Bay1 + "|" + Bay3,
                     "E-5|Wrong Location|" + Bay1 + "|" + Bay2}))
        << ItemRows().join('\n').toStdString();

    // The custodian turns to the scanned items.
    FWindow->pcVarrowby->setCurrentWidget(FWindow->tabImport);
    TDBGrid* grid = FWindow->dbgItems;
    grid->setFocus();

    // The pop-up offers Update Location only on a row in the wrong location; the context-menu
    // key opens it.
    ClickRow(grid, RowOf(ItemRows(), "C-3"));
    // With C-3 current the pop-up hides Update Location, since C-3 is archived, not in the wrong
    // location.
    MenuKey(grid);
    ASSERT_TRUE(WaitUntil([&] { return FWindow->pmItems->isVisible(); }));
    EXPECT_TRUE(FWindow->acDeleteItem->isVisible());
    EXPECT_FALSE(FWindow->acUpdateLocation->isVisible());
    FWindow->pmItems->close();
    ClickRow(grid, RowOf(ItemRows(), "E-5"));
    // E-5 was scanned at 1001 while recorded at 1002, so the pop-up offers Update Location for it.
    MenuKey(grid);
    ASSERT_TRUE(WaitUntil([&] { return FWindow->pmItems->isVisible(); }));
    EXPECT_TRUE(FWindow->acDeleteItem->isVisible());
    EXPECT_TRUE(FWindow->acUpdateLocation->isVisible());

    // Update Location, picked from the pop-up with the keyboard.
    FDialogs.Shown.clear();
    // The stub's answer must be queued before the menu entry asks its question.
    FDialogs.SetNextAnswer(TModalResult::Yes);
    // The first Down highlights Delete Item, the second Update Location, and Return triggers it.
    QTest::keyClick(FWindow->pmItems, Qt::Key_Down);
    QTest::keyClick(FWindow->pmItems, Qt::Key_Down);
    QTest::keyClick(FWindow->pmItems, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !FDialogs.Shown.isEmpty(); }));
    EXPECT_EQ(FDialogs.Shown[0].Text, QStringLiteral("Move the item E-5 ") + CRLF +
                                          QStringLiteral("from location ") + Bay2 + CRLF +
                                          QStringLiteral("to location ") + Bay1 + QLatin1Char('?'));
    EXPECT_EQ(FDialogs.Shown[0].Type, TMsgDlgType::Confirmation);
    EXPECT_EQ(FDialogs.Shown[0].Buttons, TMsgDlgButtons(mbYes | mbNo));
    // The status becomes Location Updated; the found location (Bay1) and the expected one (Bay2)
    // stay as they were.
    EXPECT_EQ(ItemRows()[RowOf(ItemRows(), "E-5")],
              QStringLiteral("E-5|Location Updated|") + Bay1 + QLatin1Char('|') + Bay2);
    EXPECT_EQ(Rows("SELECT LOCNO FROM EVP_PRP WHERE EVPNO = 'E-5'"), QStringList({"1002"}))
        << "the database changes only with the import";

    // Delete Item with the Delete key; No keeps the row, Yes drops it.
    ClickRow(grid, RowOf(ItemRows(), "D-4"));
    FDialogs.Shown.clear();
    FDialogs.SetNextAnswer(TModalResult::No);
    // Answering No leaves the row and the distinct count at 6.
    QTest::keyClick(grid, Qt::Key_Delete);
    ASSERT_EQ(FDialogs.Shown.size(), 1);
    EXPECT_EQ(FDialogs.Shown[0].Text,
              QStringLiteral("Are you sure you want to delete the scanned item D-4?"));
    EXPECT_EQ(dtmInventory->DistinctScannedItems(), 6);
    FDialogs.SetNextAnswer(TModalResult::Yes);
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(RowOf(ItemRows(), "D-4"), -1);
    EXPECT_EQ(dtmInventory->DistinctScannedItems(), 5);
    // Ctrl+Z brings it back; the label's count follows; Delete again.
    FWindow->UpdateActions();
    EXPECT_EQ(FWindow->acUndo->text(), QStringLiteral("Undo Delete Item D-4"));
    // Undo restores D-4, and the label's distinct count goes back to 6.
    QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_NE(RowOf(ItemRows(), "D-4"), -1);
    EXPECT_TRUE(FWindow->lblPocketPCState->text().endsWith(
        QStringLiteral("Scanned Items: 7 total, 6 distinct")));
    ClickRow(grid, RowOf(ItemRows(), "D-4"));
    FDialogs.SetNextAnswer(TModalResult::Yes);
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(RowOf(ItemRows(), "D-4"), -1);
    EXPECT_TRUE(FWindow->lblPocketPCState->text().endsWith(
        QStringLiteral("Scanned Items: 7 total, 5 distinct")));
    EXPECT_EQ(dtmInventory->DistinctScannedItems(), 5);
    // Deleting rows changes only the distinct count; the total of 7 scans read is kept.
    EXPECT_EQ(dtmInventory->TotalScannedItems(), 7);
    // Deletions act on the loaded rows only; the handheld's scan file stays.
    EXPECT_TRUE(QFile::exists(DeviceFile("My Documents/Evidence/Items.dat")))
        << "nothing changes on the device";

    // Import: No does nothing; Yes stores the rows, moves E-5 and empties the handheld's scans.
    FDialogs.Shown.clear();
    FDialogs.SetNextAnswer(TModalResult::No);
    QTest::keyClick(FWindow, Qt::Key_I, Qt::AltModifier);
    ASSERT_TRUE(WaitUntil([&] { return !FDialogs.Shown.isEmpty(); }));
    EXPECT_EQ(FDialogs.Shown[0].Text,
              QStringLiteral("Import 5 scanned items into 2025 annual full inventory?"));
    // After the No answer nothing has been written for the full inventory.
    EXPECT_TRUE(Rows("SELECT Evpno FROM EvidenceInvItems WHERE EvidenceInvKey = '" + fullKey + "'")
                    .isEmpty());
    FDialogs.Shown.clear();
    FDialogs.SetNextAnswer(TModalResult::Yes);
    progress.clear();
    // The same wrapper without the visibility check, so only the import's steps are recorded.
    dtmInventory->OnProgress = [&](int ADone, int ATotal) {
        windowProgress(ADone, ATotal);
        progress.append({FWindow->pbProgress->value(), FWindow->pbProgress->maximum()});
    };
    // Alt shortcuts reach only the active window; the pop-up closed earlier can leave none active
    // on the offscreen platform.
    Activate();
    QTest::keyClick(FWindow, Qt::Key_I, Qt::AltModifier);
    // On timeout the message shows the unhandled errors, the dialog count, the last dialog's text
    // and whether Import was enabled.
    ASSERT_TRUE(WaitUntil([&] { return FDialogs.Shown.size() == 2; }))
        << FUnhandled.join('\n').toStdString() << FDialogs.Shown.size()
        << (FDialogs.Shown.isEmpty() ? "" : FDialogs.Shown.last().Text.toStdString())
        << FWindow->acImport->isEnabled();
    dtmInventory->OnProgress = windowProgress;
    EXPECT_FALSE(progress.isEmpty()) << "the import shows its progress";
    EXPECT_EQ(FDialogs.Shown[1].Text,
              QStringLiteral("Import successful! 5 rows were written to 2025 annual full "
                             "inventory."));
    EXPECT_EQ(FDialogs.Shown[1].Buttons, TMsgDlgButtons(mbOK));
    // The five kept rows. E-5 stores found 1001 and expected 1002, so the expected location is the
    // record's location as scanned; ZZ-9, unknown to the records, stores expected 0.
    EXPECT_EQ(Rows("SELECT Evpno, FoundLocno, ExpectedLocno, Archive, Custody, UserID FROM "
                   "EvidenceInvItems WHERE EvidenceInvKey = '" +
                   fullKey + "' ORDER BY Evpno"),
              QStringList({"A-1|1002|1001|False|True|1001", "B-2|1002|1001|False|True|1001",
                           "C-3|1001|1002|True|False|1001", "E-5|1001|1002|False|True|1001",
                           "ZZ-9|1001|0|False|False|1001"}));
    // The import also moves E-5 to 1001 and removes the scan file, leaving the prepared inventory
    // file in place.
    EXPECT_EQ(Rows("SELECT LOCNO FROM EVP_PRP WHERE EVPNO = 'E-5'"), QStringList({"1001"}));
    EXPECT_FALSE(QFile::exists(DeviceFile("My Documents/Evidence/Items.dat")));
    EXPECT_TRUE(QFile::exists(DeviceFile("My Documents/Evidence/Inventory.dat")));
    EXPECT_EQ(FWindow->PocketPCState(), ppReady);
    // Back to "0011 -": still prepared, with nothing left to import.
    EXPECT_EQ(Commands(), QStringLiteral("0011 -"));
    EXPECT_TRUE(FUnhandled.isEmpty()) << FUnhandled.join('\n').toStdString();

    // Clear: the question for a prepared device without scans; both files go.
    FDialogs.Shown.clear();
    FDialogs.SetNextAnswer(TModalResult::Yes);
    QTest::keyClick(FWindow, Qt::Key_C, Qt::AltModifier);
    // Waits for the commands to settle to "0101 -" before checking the question and the files.
    ASSERT_TRUE(WaitUntil([&] { return Commands() == QStringLiteral("0101 -"); }));
    ASSERT_EQ(FDialogs.Shown.size(), 1);
    EXPECT_EQ(FDialogs.Shown[0].Text,
              QStringLiteral("This will un-prepare the device. Do you wish to continue?"));
    EXPECT_FALSE(QFile::exists(DeviceFile("My Documents/Evidence/Inventory.dat")));
    EXPECT_EQ(FWindow->lblPocketPCState->text(), QStringLiteral("Quillet is installed on device"));
    // The screen cursor is back to the default, so no busy cursor was left behind.
    EXPECT_EQ(FDialogs.ScreenCursor(), TCursor::Default);
}

// What the window makes of what it finds on a docked handheld.
TEST_F(VarrowbyTest, ShowsWhatTheHandheldHolds) {
    StartAsCustodian();
    const QString fullKey = InventoryKey(FullInventory);
    // Four lines: one location line and three scans, with A-1 twice, giving 3 total and 2
    // distinct.
    const QByteArray scans = "LOCNO0000001001\r\nA-1\r\nB-2\r\nA-1\r\n";
    struct TCase {
        const char* Name;
        QByteArray Inventory; // empty: no Inventory.dat
        QByteArray Items;     // empty: no Items.dat
        QString Label;
        QString Commands;
        int Total;
        int Distinct;
    };
    const QString installed = QStringLiteral("Quillet is installed on device");
    // Commands follow the files: Import needs scans together with an inventory file, and Clear
    // needs the inventory file; scans with no inventory file allow neither.
    const TCase cases[] = {
        {"unprepared", {}, {}, installed, "0101 -", 0, 0},
        {"prepared",
         (fullKey + "\r\n" + FullInventory + "\r\n").toLatin1(),
         {},
         installed + CRLF + "Scanning Inventory: " + FullInventory + CRLF +
             "Scanned Items: 0 total, 0 distinct",
         "0011 -",
         0,
         0},
        {"prepared with scans", (fullKey + "\r\n" + FullInventory + "\r\n").toLatin1(), scans,
         installed + CRLF + "Scanning Inventory: " + FullInventory + CRLF +
             "Scanned Items: 3 total, 2 distinct",
         "1011 items", 3, 2},
        // Scans without the file they were made for: counted, but nothing may be done with them.
        {"scans only", {}, scans, installed, "0001 -", 3, 2},
        // An inventory the database no longer knows: only the first line, Import still offered.
        {"unknown inventory", "NOSUCHINVENTORYKEY0001\r\nGone\r\n", scans, installed, "1011 items",
         3, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from an emptied handheld with the application installed.
        Sim({QStringLiteral("reset")});
        Sim({QStringLiteral("install")});
        // Written on the handheld while it is out of the cradle.
        const QString parked = FHandheldDir.filePath(QStringLiteral(".handheld.undocked"));
        ASSERT_TRUE(QDir(parked).exists());
        if (!c.Inventory.isEmpty()) {
            WriteTestFile(parked + "/My Documents/Evidence/Inventory.dat", c.Inventory);
        }
        if (!c.Items.isEmpty()) {
            WriteTestFile(parked + "/My Documents/Evidence/Items.dat", c.Items);
        }
        Dock();
        EXPECT_EQ(FWindow->PocketPCState(), ppReady);
        EXPECT_EQ(FWindow->lblPocketPCState->text(), c.Label);
        EXPECT_EQ(Commands(), c.Commands);
        EXPECT_EQ(dtmInventory->TotalScannedItems(), c.Total);
        EXPECT_EQ(dtmInventory->DistinctScannedItems(), c.Distinct);
        // Commands come and go with the device's files also at idle moments.
        Idle();
        EXPECT_EQ(Commands(), c.Commands);
        // Undocking ends each case, so the next one can write into the undocked folder again.
        Undock();
    }
}

// Undocking keeps what was read; deleting the last scanned row takes Import away; a Prepare
// that cannot write leaves the window synchronizing with every command off until the next dock.
TEST_F(VarrowbyTest, KeepsScansOverAnUndockAndRecoversFromAFailedPrepare) {
    StartAsCustodian();
    Sim({QStringLiteral("install")});
    Dock();
    // Triggered directly; the inventory prepared is whichever is current in the grid.
    FWindow->acPrepare->trigger();
    ASSERT_EQ(Commands(), QStringLiteral("0011 -"));
    Undock();
    Sim({"scan", "1001", "A-1"});
    Dock();
    ASSERT_EQ(Commands(), QStringLiteral("1011 items"));

    Undock();
    EXPECT_EQ(FWindow->Title(), QStringLiteral("Varrowby - no device"));
    EXPECT_EQ(FWindow->lblPocketPCState->text(), QStringLiteral("No connection to Pocket PC"));
    // Undocking clears the device state but keeps the loaded scans and their rows.
    EXPECT_EQ(dtmInventory->DistinctScannedItems(), 1) << "the scans stay loaded";
    EXPECT_EQ(ItemRows().size(), 1);
    // Without a device only Refresh is on, even though rows are still loaded.
    EXPECT_EQ(Commands(), QStringLiteral("0001 -"));
    EXPECT_EQ(FWindow->pcVarrowby->currentWidget(), FWindow->tabImport) << "as docking left it";

    Dock();
    EXPECT_EQ(Commands(), QStringLiteral("1011 items"));
    FWindow->pcVarrowby->setCurrentWidget(FWindow->tabImport);
    FDialogs.SetNextAnswer(TModalResult::Yes);
    // Deletes the only loaded row, leaving no distinct scans.
    FWindow->acDeleteItem->trigger();
    EXPECT_EQ(dtmInventory->DistinctScannedItems(), 0);
    Idle();
    // Import goes with the last row, while Prepare stays off because the device is still prepared.
    EXPECT_EQ(Commands(), QStringLiteral("0011 -"))
        << "Prepare stays off while Inventory.dat is on the device";

    // Clear, then put a file where the evidence folder would be made.
    FDialogs.Shown.clear();
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FWindow->acClear->trigger();
    ASSERT_EQ(FDialogs.Shown.size(), 1);
    EXPECT_EQ(FDialogs.Shown[0].Text,
              QStringLiteral("This will un-prepare the device. Do you wish to continue?"));
    ASSERT_EQ(Commands(), QStringLiteral("0101 -"));
    // A plain file now sits where the Evidence folder must be created, so writing the prepared
    // file fails.
    ASSERT_TRUE(QDir(DeviceFile("My Documents/Evidence")).removeRecursively());
    WriteTestFile(DeviceFile("My Documents/Evidence"), "not a folder");
    FUnhandled.clear();
    FWindow->acPrepare->trigger();
    // Exactly one error reaches the program's error handling, and its text begins with the prepare
    // failure.
    ASSERT_EQ(FUnhandled.size(), 1) << "the error reaches the program's error handling";
    EXPECT_TRUE(FUnhandled[0].startsWith(QStringLiteral("The handheld could not be prepared: ")))
        << FUnhandled[0].toStdString();
    // Not stuck: the device was read again, the log says what failed, Prepare is offered again.
    EXPECT_EQ(FWindow->PocketPCState(), ppReady);
    // The log records the failure, and the cursor is back to the default.
    EXPECT_TRUE(FWindow->mmoLog->toPlainText().contains(QStringLiteral("Prepare failed: ")));
    EXPECT_EQ(FDialogs.ScreenCursor(), TCursor::Default);
    Idle();
    // After an idle moment the commands are those of an installed, unprepared device.
    EXPECT_EQ(Commands(), QStringLiteral("0101 -"));

    // With the file gone, Prepare can create the folder and succeeds without errors.
    ASSERT_TRUE(QFile::remove(DeviceFile("My Documents/Evidence")));
    FUnhandled.clear();
    FWindow->acPrepare->trigger();
    EXPECT_TRUE(FUnhandled.isEmpty());
    EXPECT_EQ(Commands(), QStringLiteral("0011 -"));
}

// Closing the window while an import runs lets the import end, says so, and then closes.
TEST_F(VarrowbyTest, ClosingDuringAnImportClosesWhenItEnds) {
    StartAsCustodian();
    Sim({QStringLiteral("install")});
    Dock();
    FWindow->acPrepare->trigger();
    Undock();
    Sim({"scan", "1001", "A-1", "B-2"});
    Dock();
    // The wrapper tries to close the window during the import, once, at the first progress call
    // made while the session is busy.
    const TProgressEvent windowProgress = dtmInventory->OnProgress;
    bool asked = false;
    dtmInventory->OnProgress = [&](int ADone, int ATotal) {
        windowProgress(ADone, ATotal);
        if (FWindow->Session()->Busy() && !asked) {
            // Set before calling close, so any progress call made while the close runs does not
            // try again.
            asked = true;
            // close() returns false while the import runs, and the progress label says the program
            // will close when it ends.
            EXPECT_FALSE(FWindow->close()) << "the import goes on";
            EXPECT_EQ(FWindow->lblProgress->text(),
                      QStringLiteral("Importing scanned items - Varrowby closes when this ends"));
        }
    };
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FWindow->acImport->trigger();
    // The import has finished once trigger returns, so the handler is restored and the rows are
    // checked right after.
    dtmInventory->OnProgress = windowProgress;
    EXPECT_TRUE(asked);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM EvidenceInvItems WHERE Evpno IN ('A-1', 'B-2')"),
              QStringList({"2"}));
    EXPECT_TRUE(FWindow->mmoLog->toPlainText().contains(
        QStringLiteral("Varrowby will close when this ends: Importing scanned items.")));
    // The deferred close happens afterwards, so the test waits for the window to hide.
    EXPECT_TRUE(WaitUntil([&] { return !FWindow->isVisible(); })) << "closed once it ended";
}

// Clear asks the question that fits what would be lost; Refresh keeps the current inventory.
TEST_F(VarrowbyTest, ClearAsksByWhatIsLostAndRefreshKeepsTheInventory) {
    StartAsCustodian();
    Sim({QStringLiteral("install")});
    Dock();
    FWindow->acPrepare->trigger();
    Undock();
    Sim({"scan", "1001", "A-1", "B-2"});
    Dock();
    FDialogs.Shown.clear();
    // No is answered first, so the question can be checked while everything is kept.
    FDialogs.SetNextAnswer(TModalResult::No);
    FWindow->acClear->trigger();
    ASSERT_EQ(FDialogs.Shown.size(), 1);
    // The text states how many scans would be lost, here 2.
    EXPECT_EQ(FDialogs.Shown[0].Text,
              QStringLiteral("This will un-prepare the device and will delete 2 scanned items "
                             "that have not yet been imported. Do you wish to continue?"));
    // mbDefaultNo makes No the default button, so Enter keeps the files.
    EXPECT_TRUE(FDialogs.Shown[0].Buttons & mbDefaultNo) << "a stray Enter loses nothing";
    EXPECT_TRUE(QFile::exists(DeviceFile("My Documents/Evidence/Items.dat"))) << "No keeps all";
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FWindow->acClear->trigger();
    EXPECT_FALSE(QFile::exists(DeviceFile("My Documents/Evidence/Items.dat")));
    EXPECT_FALSE(QFile::exists(DeviceFile("My Documents/Evidence/Inventory.dat")));
    EXPECT_EQ(dtmInventory->DistinctScannedItems(), 0);
    EXPECT_EQ(Commands(), QStringLiteral("0101 -"));

    // The second inventory is current; a new one appears in front of it in the list.
    ClickRow(FWindow->dbgInventories, 1);
    // The key of the current inventory, taken from the dataset after the row click.
    const QString current = dtmInventory->qryEvidenceInv->FieldByName("UniqueKey")->AsString();
    // A new open inventory written straight into the database behind the window's back.
    Exec(QStringLiteral("EVIDENCE"),
         QStringLiteral("INSERT INTO EvidenceInv (UniqueKey, Description, DateStart, IsPartial) "
                        "VALUES ('AAAAAAAAAAAAAAAAAAAAAA', 'A new inventory', GETDATE(), 0)"));
    // F5 reaches Refresh from the focused grid.
    QTest::keyClick(FWindow->dbgInventories, Qt::Key_F5);
    EXPECT_EQ(FWindow->dbgInventories->model()->rowCount(), 3);
    EXPECT_EQ(dtmInventory->qryEvidenceInv->FieldByName("UniqueKey")->AsString(), current);
    // RecNo counts from 1 and grid rows from 0, so the grid's current row must be RecNo minus 1.
    EXPECT_EQ(dtmInventory->qryEvidenceInv->RecNo() - 1,
              FWindow->dbgInventories->currentIndex().row());
}

// The reconciliation page finds what the records place in the scanned locations that was not
// scanned, leaves the scans as they are, and saves a report only where the user says.
TEST_F(VarrowbyTest, ReconcilesTheLoadedScansAndSavesOnlyWhereTheUserSays) {
    StartAsCustodian();
    Sim({QStringLiteral("install")});
    Dock();
    ClickRow(FWindow->dbgInventories, GridRow(FWindow->dbgInventories, FullInventory));
    FWindow->acPrepare->trigger();
    ASSERT_EQ(Commands(), QStringLiteral("0011 -"));
    // Prepared but without scans, every reconciliation button is off.
    EXPECT_FALSE(FWindow->btnFindMissing->isEnabled()) << "nothing to reconcile without scans";
    EXPECT_FALSE(FWindow->btnExportCsv->isEnabled());

    Undock();
    Sim({"scan", "1001", "A-1"});
    Sim({"scan", "1002", "C-3"});
    Sim({"scan", "1001", "ZZ-9"});
    Dock();
    ASSERT_EQ(Commands(), QStringLiteral("1011 items"));
    // Once scans are loaded, all four report buttons are on.
    for (QPushButton* button : {FWindow->btnFindMissing, FWindow->btnExportCsv,
                                FWindow->btnExportPdf, FWindow->btnPrint}) {
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    }

    // Showing the page finds them.
    FWindow->pcVarrowby->setCurrentWidget(FWindow->tabReconciliation);
    // Reads every cell of the missing-items grid, row by row, joined by "|".
    auto missingRows = [&] {
        QStringList rows;
        const QAbstractItemModel* model = FWindow->dbgMissing->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList values;
            for (int c = 0; c < model->columnCount(); ++c) {
                values.append(model->index(r, c).data().toString());
            }
            rows.append(values.join(QLatin1Char('|')));
        }
        return rows;
    };
    // The fixture's items have no property type, so no article.
    const QStringList expectedRows = {QStringLiteral("B-2|Missing||Wallet|") + Bay1,
                                      QStringLiteral("E-5|Missing||Laptop|") + Bay2};
    // The scans cover locations 1001 and 1002; the records place A-1 and B-2 at 1001 and C-3 and
    // E-5 at 1002. B-2 and E-5 were not scanned, so they are missing; D-4 at 1003 is outside the
    // scanned locations.
    EXPECT_EQ(missingRows(), expectedRows);
    // A-1 matches, C-3 is archived and ZZ-9 is unknown: 3 scans, 3 distinct, and 2 missing.
    TReconciliationSummary expected;
    expected.TotalScanned = 3;
    expected.DistinctScanned = 3;
    expected.Match = 1;
    expected.Archived = 1;
    expected.Unknown = 1;
    expected.Missing = 2;
    EXPECT_EQ(FWindow->lblSummary->text(), SummaryLine(expected));
    // Reconciling reads the loaded scans without changing them.
    EXPECT_EQ(dtmInventory->DistinctScannedItems(), 3) << "the scans stay as they were";
    EXPECT_EQ(ItemRows().size(), 3);

    // A cancelled question writes nothing; an answered one writes there.
    QTemporaryDir out;
    // No file name is queued, so both save questions are cancelled; only the names offered are
    // recorded.
    FDialogs.FileNamesOffered.clear();
    FWindow->btnExportCsv->click();
    FWindow->btnExportPdf->click();
    // Each offered name is the inventory's description, a space, today's ISO date and the
    // extension.
    EXPECT_EQ(
        FDialogs.FileNamesOffered,
        QStringList({FullInventory + QLatin1Char(' ') + QDate::currentDate().toString(Qt::ISODate) +
                         QStringLiteral(".csv"),
                     FullInventory + QLatin1Char(' ') + QDate::currentDate().toString(Qt::ISODate) +
                         QStringLiteral(".pdf")}));
    EXPECT_TRUE(QDir(out.path()).isEmpty());

    // File names are used in the order they are queued: CSV first, then PDF, matching the clicks.
    FDialogs.SetNextFileName(out.filePath(QStringLiteral("recon.csv")));
    FDialogs.SetNextFileName(out.filePath(QStringLiteral("recon.pdf")));
    FWindow->btnExportCsv->click();
    FWindow->btnExportPdf->click();
    const QByteArray csvBytes = ReadTestFile(out.filePath(QStringLiteral("recon.csv")));
    EXPECT_TRUE(csvBytes.startsWith("\xEF\xBB\xBF")) << "with a byte-order mark";
    const QString csv = QString::fromUtf8(csvBytes);
    // Each scanned and missing item begins a line of the CSV, followed by a comma.
    for (const QString& evpno : {"A-1", "C-3", "ZZ-9", "B-2", "E-5"}) {
        EXPECT_TRUE(csv.contains(QLatin1Char('\n') + evpno + QLatin1Char(',')))
            << evpno.toStdString();
    }
    EXPECT_TRUE(ReadTestFile(out.filePath(QStringLiteral("recon.pdf"))).startsWith("%PDF"));
    // Only the two chosen files exist in the folder afterwards.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files),
              QStringList({QStringLiteral("recon.csv"), QStringLiteral("recon.pdf")}))
        << "no temporary file left behind";
    EXPECT_EQ(dtmInventory->DistinctScannedItems(), 3);
    EXPECT_TRUE(FUnhandled.isEmpty()) << FUnhandled.join(QLatin1Char('\n')).toStdString();

    // Deleted scans leave the page; showing it again finds the missing items anew.
    FWindow->pcVarrowby->setCurrentWidget(FWindow->tabImport);
    ClickRow(FWindow->dbgItems, RowOf(ItemRows(), QStringLiteral("A-1")));
    FDialogs.SetNextAnswer(TModalResult::Yes);
    // Deleting A-1 clears the missing grid until the page is shown again.
    FWindow->acDeleteItem->trigger();
    Idle();
    EXPECT_EQ(FWindow->dbgMissing->model()->rowCount(), 0);
    FWindow->pcVarrowby->setCurrentWidget(FWindow->tabReconciliation);
    // With A-1's scan gone, 1001 is still a scanned location through ZZ-9, so A-1 now joins B-2
    // and E-5 as missing: 3 rows.
    EXPECT_EQ(missingRows().size(), 3) << "A-1 is missing now";
}

TEST_F(VarrowbyTest, GridsSortAndFilterAndTheProgressCountsByLocation) {
    StartAsCustodian();
    Sim({QStringLiteral("install")});
    Dock();
    ClickRow(FWindow->dbgInventories, GridRow(FWindow->dbgInventories, FullInventory));
    FWindow->acPrepare->trigger();
    Undock();
    Sim({"scan", "1001", "A-1", "ZZ-9"});
    Sim({"scan", "1002", "C-3", "B-2"});
    Dock();
    ASSERT_EQ(Commands(), QStringLiteral("1011 items"));
    FWindow->pcVarrowby->setCurrentWidget(FWindow->tabImport);
    TDBGrid* grid = FWindow->dbgItems;
    grid->setFocus();
    // The dataset behind the items grid; current() reads the Evpno of its current record.
    TVirtualTable* items = dtmInventory->tblItems;
    const auto current = [items] { return items->FieldByName("Evpno")->AsString(); };

    // A status chosen: the one row in the wrong location is current, and the pop-up offers
    // Update Location for it.
    TGridFilterBar* bar = FWindow->fbItems;
    // A-1 matches, ZZ-9 is unknown, C-3 is archived, and B-2, scanned at 1002 but recorded at
    // 1001, is the only wrong location: "1 of 4 rows".
    bar->cbValue->setCurrentIndex(bar->cbValue->findText(QStringLiteral("Wrong Location")));
    EXPECT_EQ(grid->ShownRowCount(), 1);
    EXPECT_EQ(current(), QStringLiteral("B-2"));
    EXPECT_EQ(bar->lblRows->text(), QStringLiteral("1 of 4 rows"));
    MenuKey(grid);
    ASSERT_TRUE(WaitUntil([&] { return FWindow->pmItems->isVisible(); }));
    EXPECT_TRUE(FWindow->acUpdateLocation->isVisible());
    FWindow->pmItems->close();
    // Index 0 puts the filter back to all rows.
    bar->cbValue->setCurrentIndex(0);

    // Sorted by evidence number, last first: the first row shown is the current one.
    grid->sortByColumn(0, Qt::DescendingOrder);
    // After sorting descending ZZ-9 is the first row; Ctrl+Home makes the first shown row current
    // in the dataset as well.
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(current(), QStringLiteral("ZZ-9"));
    EXPECT_EQ(grid->model()->index(0, 1).data().toString(), QStringLiteral("Unknown"));

    // A search: the row found is the one Delete deletes; with no row shown, Delete does nothing.
    bar->edtSearch->setText(QStringLiteral("c-3"));
    // The search matches "c-3" to C-3 regardless of case, and the match becomes the current
    // record.
    bar->ApplySearch();
    EXPECT_EQ(grid->ShownRowCount(), 1);
    EXPECT_EQ(current(), QStringLiteral("C-3"));
    FDialogs.Shown.clear();
    FDialogs.SetNextAnswer(TModalResult::Yes);
    QTest::keyClick(grid, Qt::Key_Delete);
    ASSERT_EQ(FDialogs.Shown.size(), 1);
    // The delete removed the shown row from the dataset, leaving the filtered grid empty with no
    // current row.
    EXPECT_FALSE(items->Locate("Evpno", QStringLiteral("C-3"), 0));
    EXPECT_EQ(grid->ShownRowCount(), 0);
    EXPECT_FALSE(grid->HasCurrentRow());
    // With no row shown, Delete asks nothing and deletes nothing; the distinct count stays at 3.
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(FDialogs.Shown.size(), 1) << "no question without a row shown";
    EXPECT_EQ(dtmInventory->DistinctScannedItems(), 3);
    // Escape empties the search box; applying it shows the three remaining rows again.
    QTest::keyClick(bar->edtSearch, Qt::Key_Escape);
    bar->ApplySearch();
    EXPECT_EQ(grid->ShownRowCount(), 3);

    // The progress page counts when shown; missing as the reconciliation lists them.
    FWindow->pcVarrowby->setCurrentWidget(FWindow->tabProgress);
    // Showing the page counts the progress; the two scanned locations are 1001 and 1002.
    TLocationProgress* progress = FWindow->Progress();
    ASSERT_TRUE(progress->Counted());
    EXPECT_EQ(progress->Totals().LocationsScanned, 2);
    EXPECT_EQ(FWindow->lblProgressTotals->text(), InventoryProgressText(progress->Totals()));
    EXPECT_TRUE(FWindow->lblProgressTotals->text().endsWith(QStringLiteral("scanned locations")));
    FWindow->pcVarrowby->setCurrentWidget(FWindow->tabReconciliation);
    // The progress totals' Missing equals the row count of the reconciliation's missing grid, and
    // it still does with the whole inventory chosen.
    EXPECT_EQ(FWindow->dbgMissing->model()->rowCount(), progress->Totals().Missing);
    FWindow->ckWholeInventory->setChecked(true);
    EXPECT_EQ(FWindow->dbgMissing->model()->rowCount(), progress->Totals().Missing);
    // Checking the whole-inventory box changes the totals' text to cover every location of the
    // inventory.
    EXPECT_TRUE(FWindow->lblProgressTotals->text().endsWith(
        QStringLiteral("in every location of the inventory")));
    EXPECT_TRUE(FUnhandled.isEmpty()) << FUnhandled.join(QLatin1Char('\n')).toStdString();
}
