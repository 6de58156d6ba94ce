// varrowby-db-report: the report command of varrowby-db, which hands its command line over to
// this program so that only a report loads the GUI's libraries.

#include "Console.h"
#include "DbCommands.h"
#include "ReportCommand.h"
#include "agencydb/AgencyServer.h"
#include "platform/runtime/Exception.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    // The report draws its PDF with the GUI's fonts, which a GUI application provides; it needs
    // no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Fonts are found without a session's runtime folder; a script need not hear of it.
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType AType, const QMessageLogContext& AContext, const QString& AText) {
            if (!AText.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
                previous(AType, AContext, AText);
            }
        });
    QGuiApplication app(argc, argv);
    RegisterAgencyServer();
    try {
        return ReportCommand(app.arguments().mid(1));
    } catch (const EUsageError& e) {
        Err(QStringLiteral("varrowby-db report: %1\nUsage: varrowby-db %2\n")
                .arg(e.Message(), QLatin1String(ReportUsage)));
        return 2;
    } catch (const Exception& e) {
        Err(QStringLiteral("varrowby-db report: %1\n").arg(e.Message()));
        return 1;
    }
}
