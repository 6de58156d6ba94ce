// varrowby-db: creates, fills and queries the agency's databases.

#include "Console.h"
#include "DbCommands.h"
#include "agencydb/AgencyServer.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/VersionBlock.h"

#include <QCoreApplication>

#include <memory>

namespace {

// The list is built from DbCommands, so every registered command appears with its own usage and
// summary.
QString Usage() {
    QString text = QStringLiteral("Usage: varrowby-db COMMAND ...\n\n");
    for (const TDbCommand& c : DbCommands()) {
        text += QStringLiteral("  varrowby-db %1\n      %2\n")
                    .arg(QLatin1String(c.Usage), QLatin1String(c.Summary));
    }
    text +=
        QStringLiteral("  varrowby-db --version\n\nErrors go to standard error with exit code 1 "
                       "(2 for a wrong command line).\n");
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const std::unique_ptr<QCoreApplication> app = std::make_unique<QCoreApplication>(argc, argv);
    RegisterAgencyServer();
    QStringList args = app->arguments().mid(1);
    // With no arguments the usage goes to standard error with exit code 2; asking for help sends
    // it to standard output with exit code 0.
    if (args.isEmpty() || args[0] == QLatin1String("help") || args[0] == QLatin1String("--help") ||
        args[0] == QLatin1String("-h")) {
        (args.isEmpty() ? Err : Out)(Usage());
        return args.isEmpty() ? 2 : 0;
    }
    if (args[0] == QLatin1String("--version")) {
        const TVersionInfo v = ProgramVersionBlock();
        Out(QStringLiteral("%1 %2\n").arg(v.FileDescription, v.FileVersion));
        return 0;
    }
    // The name is taken off the list, so a command's Run receives only its own arguments.
    const QString name = args.takeFirst();
    for (const TDbCommand& command : DbCommands()) {
        // Names are matched exactly and case-sensitively, and the first matching command runs.
        if (name != QLatin1String(command.Name)) {
            continue;
        }
        try {
            // A usage error exits with 2 and that command's usage line; any other Exception exits
            // with 1. Exceptions of other types are not caught here.
            return command.Run(args);
        } catch (const EUsageError& e) {
            Err(QStringLiteral("varrowby-db %1: %2\nUsage: varrowby-db %3\n")
                    .arg(name, e.Message(), QLatin1String(command.Usage)));
            return 2;
        } catch (const Exception& e) {
            Err(QStringLiteral("varrowby-db %1: %2\n").arg(name, e.Message()));
            return 1;
        }
    }
    // An unmatched name gets the full usage and exit code 2.
    Err(QStringLiteral("varrowby-db: unknown command %1\n\n").arg(name) + Usage());
    return 2;
}
