/*
 * Shared fixture steps for the application tests. SetUp points the handheld root and the RAPI
 * library at test values through environment variables, records unhandled errors in FUnhandled,
 * and seeds five evidence items; TearDown undoes all of this. CreateObjects must run before the
 * window helpers, because it builds the application and sets FWindow. ShowAndLogIn then drives the
 * login dialog, and Sim, Dock and Undock run the handheld simulator and wait for the window's
 * PocketPC state. Commands and ItemRows turn what the window shows into strings, so tests can
 * compare it.
 */
#include "app/AppTestSupport.h"

#include "access/dialogs/WidgetAccessDialogs.h"
#include "access/dialogs/fmLoginDialog.h"
#include "app/fmPocketPCInv.h"
#include "forms/Application.h"
#include "forms/DBGrid.h"
#include "forms/fmSplash.h"
#include "inventory/dmInventory.h"
#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/UnhandledErrors.h"
#include "support/TestWait.h"

#include <QAction>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

void VarrowbyTest::SetUp() {
    AccessServerTest::SetUp();
    // The handheld root below lies inside this temporary directory, so the directory must exist.
    ASSERT_TRUE(FHandheldDir.isValid());
    qputenv("VARROWBY_HANDHELD_ROOT", QFile::encodeName(HandheldRoot()));
    qputenv("VARROWBY_RAPI_LIBRARY", VARROWBY_TEST_RAPI_PROVIDER);
    // The error is rethrown only to read its message. An error of any other type leaves the
    // handler through the rethrow and is not recorded.
    SetUnhandledErrorHandler([this](std::exception_ptr AError) {
        try {
            std::rethrow_exception(AError);
        } catch (const Exception& e) {
            FUnhandled.append(e.Message());
        } catch (const std::exception& e) {
            FUnhandled.append(QString::fromLocal8Bit(e.what()));
        }
    });
    FUnits = std::make_unique<TUnits>();

    // Each item's UNIQUEKEY is "P-" followed by its EVPNO, e.g. "P-A-1".
    const auto item = [this](const char* AEvpno, int ALocno, bool AArchive, bool ACustody,
                             const char* ADescription) {
        Exec(QStringLiteral("EVIDENCE"),
             QStringLiteral("INSERT INTO EVP_PRP (UNIQUEKEY, EVPNO, DESCRIPT, LOCNO, ARCHIVE, "
                            "CUSTODY) VALUES (:K, :E, :D, :L, :A, :C)"),
             {QVariant(QStringLiteral("P-") + QLatin1String(AEvpno)),
              QVariant(QLatin1String(AEvpno)), QVariant(QLatin1String(ADescription)),
              QVariant(ALocno), QVariant(AArchive), QVariant(ACustody)});
    };
    // Three items are in custody, at locations 1001 and 1002. C-3 is archived, and D-4 is neither
    // archived nor in custody.
    item("A-1", 1001, false, true, "Pistol");
    item("B-2", 1001, false, true, "Wallet");
    item("C-3", 1002, true, false, "Old radio");
    item("D-4", 1003, false, false, "Released bicycle");
    item("E-5", 1002, false, true, "Laptop");
}

void VarrowbyTest::TearDown() {
    // The application goes first, while the error handler is still set, so errors raised during
    // its teardown are still recorded.
    FApplication.reset();
    FUnits.reset();
    SetUnhandledErrorHandler({});
    qunsetenv("VARROWBY_RAPI_LIBRARY");
    qunsetenv("VARROWBY_HANDHELD_ROOT");
    AccessServerTest::TearDown();
}

void VarrowbyTest::CreateObjects() {
    FApplication = std::make_unique<TApplication>();
    // Each splash step is recorded as "caption|progress|shown" or "caption|progress|hidden".
    CreateProgramObjects(*FApplication, [this](TfrmSplash& ASplash) {
        FSplashSteps.append(QStringLiteral("%1|%2|%3")
                                .arg(ASplash.lblPrimaryCaption->text())
                                .arg(ASplash.pbarPrimary->value())
                                .arg(ASplash.isVisible() ? "shown" : "hidden"));
    });
    // frmVarrowby is read after CreateProgramObjects has returned.
    FWindow = frmVarrowby;
}

void VarrowbyTest::ShowAndLogIn(const QString& AUserName, const QString& APassword) {
    TWidgetAccessDialogs dialogs;
    // The widget dialogs are used only for this login; the previous ones are put back after show
    // returns.
    TAccessDialogs* previous = SetAccessDialogs(&dialogs);
    FTyped = false;
    // Typed once the dialog's own loop runs, as a user would.
    QTimer::singleShot(0, [&] {
        TfrmLoginDialog* dialog = frmLoginDialog;
        if (!dialog) {
            ADD_FAILURE() << "no login dialog";
            return;
        }
        FTyped = true;
        // An empty user name cancels the dialog instead of typing.
        if (AUserName.isEmpty()) {
            QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
            return;
        }
        QTest::keyClicks(dialog->edtUserName, AUserName);
        QTest::keyClick(dialog->edtUserName, Qt::Key_Tab);
        QTest::keyClicks(dialog->edtPassword, APassword);
        QTest::keyClick(dialog->edtPassword, Qt::Key_Return);
    });
    // A second dialog means the first was refused: it is cancelled, not waited for.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (FTyped && frmLoginDialog && frmLoginDialog->isVisible()) {
            ADD_FAILURE() << "the login dialog came again";
            QTest::mouseClick(frmLoginDialog->btnCancel, Qt::LeftButton);
        }
    });
    // Checks every 200 ms while show runs.
    guard.start(200);
    FWindow->show();
    // Once show has returned, the guard has nothing left to watch.
    guard.stop();
    SetAccessDialogs(previous);
    EXPECT_TRUE(FTyped);
    // Cancelling or a refused login ends with the application terminated, and a good login ends
    // with the window started. Either way the wait ends.
    WaitUntil([&] { return FApplication->Terminated() || FWindow->Started(); });
}

void VarrowbyTest::StartAsCustodian() {
    CreateObjects();
    ASSERT_NE(FWindow, nullptr);
    // The lower-case name is typed; the password is looked up by the upper-case name.
    ShowAndLogIn(QStringLiteral("custodian"), DemoPassword(QStringLiteral("CUSTODIAN")));
    ASSERT_TRUE(FWindow->Started());
    ASSERT_FALSE(FApplication->Terminated());
}

QString VarrowbyTest::Sim(const QStringList& AArguments) {
    QProcess process;
    process.start(QStringLiteral(VARROWBY_TEST_HANDHELD_SIM), AArguments);
    // Waits at most ten seconds for the simulator. A failure is recorded, but the output is still
    // returned.
    EXPECT_TRUE(process.waitForFinished(10000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << AArguments.join(' ').toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return out;
}

void VarrowbyTest::Dock() {
    Sim({QStringLiteral("dock")});
    // Docking ends in one of two states: ready, or no program installed on the device.
    ASSERT_TRUE(WaitUntil([&] {
        return FWindow->PocketPCState() == ppReady || FWindow->PocketPCState() == ppNotInstalled;
    }));
}

void VarrowbyTest::Undock() {
    Sim({QStringLiteral("undock")});
    ASSERT_TRUE(WaitUntil([&] { return FWindow->PocketPCState() == ppNoDevice; }));
}

void VarrowbyTest::Activate() {
    FWindow->activateWindow();
    EXPECT_TRUE(WaitUntil([&] { return FWindow->isActiveWindow(); }));
}

void VarrowbyTest::Idle() {
    // The loop waits for the timer: that is an idle moment.
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
}

// Four digits, one per action, show whether import, prepare, clear and refresh are enabled. They
// are followed by " items" while the grid shows and " -" while it is hidden, e.g. "1101 items".
QString VarrowbyTest::Commands() const {
    const auto bit = [](const QAction* AAction) {
        return AAction->isEnabled() ? QStringLiteral("1") : QStringLiteral("0");
    };
    return bit(FWindow->acImport) + bit(FWindow->acPrepare) + bit(FWindow->acClear) +
           bit(FWindow->acRefresh) +
           (FWindow->dbgItems->isHidden() ? QStringLiteral(" -") : QStringLiteral(" items"));
}

QStringList VarrowbyTest::ItemRows() const {
    // As the grid shows them: evidence number, status, found and expected location.
    QStringList rows;
    // Reads grid columns 0, 1, 4 and 5.
    TDataSetModel* model = FWindow->dbgItems->DataModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        rows.append(QStringLiteral("%1|%2|%3|%4")
                        .arg(model->index(row, 0).data().toString(),
                             model->index(row, 1).data().toString(),
                             model->index(row, 4).data().toString(),
                             model->index(row, 5).data().toString()));
    }
    return rows;
}

QStringList VarrowbyTest::Rows(const QString& ASql) {
    return AccessServerTest::Rows(QStringLiteral("EVIDENCE"), ASql);
}

// Answers an empty string when no inventory row has this description.
QString VarrowbyTest::InventoryKey(const QString& ADescription) {
    return Scalar(QStringLiteral("EVIDENCE"),
                  QStringLiteral("SELECT UniqueKey FROM EvidenceInv WHERE Description = :D"),
                  {ADescription})
        .toString();
}
