// app_screenshot_tour: walks the program through a first inventory on a fresh demo server and a
// simulated handheld, and saves a picture of the login dialog and of the main window in each of
// its states into the folder given as its argument. scripts/screenshots runs it on a virtual
// display; the questions of the commands are answered by script, everything else is the real
// program.

#include "access/dialogs/WidgetAccessDialogs.h"
#include "access/dialogs/fmLoginDialog.h"
#include "app/Startup.h"
#include "app/fmImportHistory.h"
#include "app/fmPocketPCInv.h"
#include "forms/Application.h"
#include "forms/DBGrid.h"
#include "inventory/dmInventory.h"
#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"
#include "platform/embedded/EmbeddedServer.h"
#include "support/ScriptedDialogs.h"
#include "support/TestWait.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

QString GOutput;
QString GServer;

void Fail(const QString& AWhat) {
    throw std::runtime_error(AWhat.toStdString());
}

QString Run(const QString& AProgram, const QStringList& AArguments) {
    QProcess process;
    process.start(AProgram, AArguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        Fail(AProgram + QLatin1Char(' ') + AArguments.join(QLatin1Char(' ')) +
             QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError()));
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

void Sim(const QStringList& AArguments) {
    Run(QStringLiteral(VARROWBY_TEST_HANDHELD_SIM), AArguments);
}

void Shoot(QWidget* AWindow, const QString& AName) {
    // Painted as it stands, after everything posted has been handled.
    WaitUntil([] { return false; }, 300);
    const QString file = GOutput + QLatin1Char('/') + AName + QStringLiteral(".png");
    if (!AWindow->grab().save(file)) {
        Fail(QStringLiteral("Cannot write ") + file);
    }
    std::printf("%s\n", qPrintable(file));
}

// The first column of every row of a statement on the demo's EVIDENCE database.
QStringList Column(const QString& ASql) {
    TMSConnection connection;
    connection.SetConnectString(
        TEmbeddedServer::ConnectionString(GServer, QStringLiteral("EVIDENCE")));
    std::unique_ptr<TCustomMSDataSet> query(connection.CreateDataSet());
    query->SetSQL(ASql);
    query->Open();
    QStringList values;
    for (query->First(); !query->Eof(); query->Next()) {
        values.append(query->Fields(0)->AsString());
    }
    return values;
}

void WaitForState(TfrmVarrowby* AWindow, TPocketPCState AState) {
    if (!WaitUntil([&] { return AWindow->PocketPCState() == AState; }, 30000)) {
        Fail(QStringLiteral("the window did not reach the expected device state"));
    }
}

void Tour() {
    QTemporaryDir temp;
    GServer = temp.filePath(QStringLiteral("server"));
    const QString handheld = temp.filePath(QStringLiteral("handheld"));
    qputenv("VARROWBY_HANDHELD_ROOT", QFile::encodeName(handheld));
    // The custodian's edits are kept in the program's data folder: one of the tour's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(temp.filePath(QStringLiteral("data"))));
    qputenv("VARROWBY_RAPI_LIBRARY", VARROWBY_TEST_RAPI_PROVIDER);
    Run(QStringLiteral(VARROWBY_TEST_DB_TOOL),
        {QStringLiteral("demo"), GServer, QStringLiteral("--hash-cost"), QStringLiteral("min")});
    Sim({QStringLiteral("undock")});
    // The program finds the configuration from its current folder.
    QDir::setCurrent(GServer);

    TUnits units;
    TScriptedDialogs dialogs;
    TWidgetAccessDialogs accessDialogs;
    TAccessDialogs* previousAccess = SetAccessDialogs(&accessDialogs);
    {
        TApplication application;
        CreateProgramObjects(application);
        TfrmVarrowby* window = frmVarrowby;

        bool typed = false;
        QTimer::singleShot(0, [&] {
            TfrmLoginDialog* login = frmLoginDialog;
            if (!login) {
                return;
            }
            QTest::keyClicks(login->edtUserName, QStringLiteral("custodian"));
            QTest::keyClick(login->edtUserName, Qt::Key_Tab);
            QTest::keyClicks(login->edtPassword, QStringLiteral("Evidence2024"));
            Shoot(login, QStringLiteral("login"));
            typed = true;
            QTest::keyClick(login->edtPassword, Qt::Key_Return);
        });
        window->show();
        if (!typed || !WaitUntil([&] { return window->Started(); }, 30000)) {
            Fail(QStringLiteral("the custodian was not let in"));
        }
        window->activateWindow();
        Shoot(window, QStringLiteral("1-no-device"));

        Sim({QStringLiteral("dock")});
        WaitForState(window, ppNotInstalled);
        Shoot(window, QStringLiteral("2-not-installed"));
        Sim({QStringLiteral("undock")});
        WaitForState(window, ppNoDevice);

        Sim({QStringLiteral("install")});
        Sim({QStringLiteral("dock")});
        WaitForState(window, ppReady);
        Shoot(window, QStringLiteral("3-ready"));

        window->acPrepare->trigger();
        Shoot(window, QStringLiteral("4-prepared"));
        Sim({QStringLiteral("undock")});
        WaitForState(window, ppNoDevice);

        // A walk through one bay: three items where they belong, one from another bay, an
        // archived one, and a label the database does not know.
        const QString bay = QStringLiteral("1001");
        QStringList scans = Column(QStringLiteral("SELECT TOP 3 EVPNO FROM EVP_PRP WHERE LOCNO = "
                                                  "1001 AND CUSTODY = 1 AND ARCHIVE = 0 ORDER BY "
                                                  "EVPNO"));
        scans += Column(QStringLiteral("SELECT TOP 1 EVPNO FROM EVP_PRP WHERE LOCNO = 1002 AND "
                                       "CUSTODY = 1 AND ARCHIVE = 0 ORDER BY EVPNO"));
        scans += Column(QStringLiteral("SELECT TOP 1 EVPNO FROM EVP_PRP WHERE ARCHIVE = 1 ORDER "
                                       "BY EVPNO"));
        scans += QStringLiteral("99-000001");
        Sim(QStringList({QStringLiteral("scan"), bay}) + scans);
        Sim({QStringLiteral("dock")});
        WaitForState(window, ppReady);
        window->activateWindow();
        Shoot(window, QStringLiteral("5-scanned"));
        // The item from the other bay: its found location accepted, the edit kept with the scans.
        if (dtmInventory->tblItems->Locate(QStringLiteral("Evpno"), scans[3], loCaseInsensitive)) {
            dialogs.SetNextAnswer(TModalResult::Yes);
            window->acUpdateLocation->trigger();
            window->UpdateActions();
            Shoot(window, QStringLiteral("5-location-updated"));
        }
        // Showing the page finds what the bay holds that was not scanned.
        window->pcVarrowby->setCurrentWidget(window->tabReconciliation);
        window->activateWindow();
        Shoot(window, QStringLiteral("5-reconciliation"));
        // And the progress of the inventory, location by location, the scanned ones first.
        window->pcVarrowby->setCurrentWidget(window->tabProgress);
        window->dbgLocations->sortByColumn(3, Qt::DescendingOrder);
        window->activateWindow();
        Shoot(window, QStringLiteral("5-progress"));

        dialogs.SetNextAnswer(TModalResult::Yes);
        window->acImport->trigger();
        window->pcVarrowby->setCurrentWidget(window->tabPrepare);
        Shoot(window, QStringLiteral("6-imported"));
        {
            TfrmImportHistory history(window->Session(), window->InventoryKey(),
                                      window->InventoryDescription(), window);
            history.show();
            Shoot(&history, QStringLiteral("7-earlier-imports"));
        }
        window->close();
    }
    SetAccessDialogs(previousAccess);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varrowby"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: app_screenshot_tour OUTPUT-FOLDER\n");
        return 2;
    }
    GOutput = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (!QDir().mkpath(GOutput)) {
        std::fprintf(stderr, "app_screenshot_tour: cannot make %s\n", argv[1]);
        return 1;
    }
    try {
        Tour();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "app_screenshot_tour: %s\n", e.what());
        return 1;
    }
    return 0;
}
