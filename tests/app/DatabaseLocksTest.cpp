// The program's hold on the embedded server's files while a file dialog browses the folder they
// are in: the dialog reads the files to show them, and the program's locks must outlast that,
// or another process's passing connection deletes the write-ahead log under it.
#include "AppTestSupport.h"
#include "app/fmPocketPCInv.h"
#include "forms/Application.h"
#include "inventory/dmInventory.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/gui/WidgetDialogs.h"
#include "support/TestWait.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A count on EVIDENCE as another process reads it.
QString CountFromAnotherProcess(const QString& AFolder, const QString& ASql) {
    QProcess tool;
    tool.start(QStringLiteral(VARROWBY_TEST_DB_TOOL),
               {QStringLiteral("sql"),
                TEmbeddedServer::ConnectionString(AFolder, QStringLiteral("EVIDENCE")), ASql});
    tool.waitForFinished(60000);
    // A header, a rule, then the value.
    return QString::fromLocal8Bit(tool.readAllStandardOutput())
        .split(QLatin1Char('\n'))
        .value(2)
        .trimmed();
}

TEST_F(VarrowbyTest, AnImportStaysAfterASaveDialogBrowsedTheServersFolder) {
    StartAsCustodian();
    const QString key = InventoryKey(QStringLiteral("2025 annual full inventory"));
    Sim({QStringLiteral("install")});
    Dock();
    ASSERT_TRUE(FWindow->Session()->CanPrepare());
    ASSERT_TRUE(FWindow->Session()->Inventory()->qryEvidenceInv->Locate(
        QStringLiteral("Description"), QStringLiteral("2025 annual full inventory"), 0));
    FWindow->Session()->Prepare();
    Undock();
    Sim({QStringLiteral("scan"), QStringLiteral("1001"), QStringLiteral("A-1"),
         QStringLiteral("B-2")});
    Dock();
    ASSERT_TRUE(FWindow->Session()->CanImport());

    // The real save dialog, opened on the server's folder and closed once it has shown it.
    TWidgetDialogs widgets;
    bool shown = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
            if (model && model->rowCount(model->index(Folder())) > 0) {
                shown = true;
                dialog->reject();
            }
        }
    });
    closer.start(200);
    widgets.SaveFileName(QStringLiteral("Export CSV"), Folder() + QStringLiteral("/report.csv"),
                         QStringLiteral("CSV files (*.csv)"));
    closer.stop();
    ASSERT_TRUE(shown);

    // Another process's connection comes and goes, then the custodian imports.
    CountFromAnotherProcess(Folder(), QStringLiteral("SELECT COUNT(*) FROM EVP_PRP"));
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FWindow->Session()->Import();
    EXPECT_EQ(
        CountFromAnotherProcess(Folder(), QStringLiteral("SELECT COUNT(*) FROM EvidenceInvItems "
                                                         "WHERE EvidenceInvKey = '%1'")
                                              .arg(key)),
        QStringLiteral("2"));
}

} // namespace

namespace {

// The site says which handheld the program uses in its configuration file; the environment, when
// it says, comes first.
TEST_F(VarrowbyTest, TheSitesHandheldSettingsReachTheHandheldLink) {
    FUnits.reset();
    WriteUserAccessSettings(
        QStringLiteral("AllowAllAgencyAccess=1\n[Handheld]\nKind=storage\nFolder=Scanner\n"));
    qunsetenv("VARROWBY_HANDHELD");
    qunsetenv("VARROWBY_HANDHELD_FOLDER");
    qputenv("VARROWBY_HANDHELD_MTP_TIMEOUT", "7");
    FUnits = std::make_unique<TUnits>();
    EXPECT_EQ(qEnvironmentVariable("VARROWBY_HANDHELD"), QStringLiteral("storage"));
    EXPECT_EQ(qEnvironmentVariable("VARROWBY_HANDHELD_FOLDER"), QStringLiteral("Scanner"));
    EXPECT_EQ(qEnvironmentVariable("VARROWBY_HANDHELD_MTP_TIMEOUT"), QStringLiteral("7"));
    for (const char* name :
         {"VARROWBY_HANDHELD", "VARROWBY_HANDHELD_FOLDER", "VARROWBY_HANDHELD_MTP_TIMEOUT"}) {
        qunsetenv(name);
    }
}

} // namespace
