// handheld-sim: plays the handheld scanner for demos and tests, on the folder that the desktop
// serves as the device (VARROWBY_HANDHELD_ROOT, or --root).

#include "HandheldSim.h"
#include "platform/rapi/DeviceRoot.h"
#include "platform/runtime/Exception.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <functional>

namespace {

// Printed whole to stdout for help, and to stderr after each command-line mistake. Its list of
// commands is written out by hand rather than built from Commands().
const char* Usage =
    "usage: handheld-sim [--root DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "  dock                  put the handheld in its cradle: its folder appears to the desktop\n"
    "  undock                pull it from the cradle: its folder disappears\n"
    "  install               install the handheld application\n"
    "  uninstall             remove the handheld application\n"
    "  scan LOCNO EVPNO...   scan evidence numbers in a location (appends to Items.dat)\n"
    "  show                  print the handheld's state, Inventory.dat and Items.dat\n"
    "  reset                 erase the handheld's files and application; stays (un)docked\n"
    "  help                  print this text\n"
    "\n"
    "The handheld's folder is --root, else VARROWBY_HANDHELD_ROOT, else\n"
    "~/.local/share/varrowby/handheld, the same folder the desktop serves as the device.\n"
    "undock and reset act only on a handheld that handheld-sim made.\n";

// main checks the number of arguments against MinArguments and MaxArguments before calling Run.
// That is why scan's Run can take a.first() without a check: it always has at least 2 arguments.
struct TCommand {
    const char* Name;
    int MinArguments;
    int MaxArguments;      // -1: no limit
    const char* Arguments; // what a wrong count is told
    std::function<QString(THandheldSim&, const QStringList&)> Run;
};

// The list is built once on first call, so each call in main returns the same object, and its
// begin and end iterators can be compared.
const QList<TCommand>& Commands() {
    static const QList<TCommand> commands = {
        {"dock", 0, 0, "no arguments",
         [](THandheldSim& s, const QStringList&) { return s.Dock(); }},
        {"undock", 0, 0, "no arguments",
         [](THandheldSim& s, const QStringList&) { return s.Undock(); }},
        {"install", 0, 0, "no arguments",
         [](THandheldSim& s, const QStringList&) { return s.Install(); }},
        {"uninstall", 0, 0, "no arguments",
         [](THandheldSim& s, const QStringList&) { return s.Uninstall(); }},
        {"scan", 2, -1, "a location number and one or more evidence numbers",
         [](THandheldSim& s, const QStringList& a) { return s.Scan(a.first(), a.mid(1)); }},
        {"show", 0, 0, "no arguments",
         [](THandheldSim& s, const QStringList&) { return s.Show(); }},
        {"reset", 0, 0, "no arguments",
         [](THandheldSim& s, const QStringList&) { return s.Reset(); }},
    };
    return commands;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    // A mistake on the command line is told first, then the usage.
    const auto usageError = [&](const QString& AWhat) {
        err << "handheld-sim: " << AWhat << "\n\n" << Usage;
        return 2;
    };
    QString root = HandheldDeviceRoot();
    // --root is recognised only as the very first word; anywhere else it is taken as the command
    // or as an argument.
    if (!args.isEmpty() && args[0] == QLatin1String("--root")) {
        if (args.size() < 2 || args[1].isEmpty()) {
            return usageError(QStringLiteral("--root needs a folder"));
        }
        // Made absolute against the current folder: "--root demo" run in /tmp gives /tmp/demo.
        root = QFileInfo(args[1]).absoluteFilePath();
        args = args.mid(2);
    }
    if (args.isEmpty()) {
        return usageError(QStringLiteral("no command given"));
    }
    const QString command = args.takeFirst();
    // help is handled before the table lookup because it is not in the table and needs no
    // handheld.
    if (command == QLatin1String("help") || command == QLatin1String("--help") ||
        command == QLatin1String("-h")) {
        out << Usage;
        return 0;
    }
    const auto found = std::find_if(Commands().begin(), Commands().end(), [&](const TCommand& c) {
        return command == QLatin1String(c.Name);
    });
    if (found == Commands().end()) {
        return usageError(QStringLiteral("unknown command \"%1\"").arg(command));
    }
    // "scan 17" has 1 argument, fewer than 2, and is refused with "scan takes a location number
    // and one or more evidence numbers". A MaxArguments of -1 skips the upper bound.
    if (args.size() < found->MinArguments ||
        (found->MaxArguments >= 0 && args.size() > found->MaxArguments)) {
        return usageError(
            QStringLiteral("%1 takes %2").arg(command, QLatin1String(found->Arguments)));
    }
    // The handheld is constructed only once the command line has been checked. Exit status 2 means
    // a usage mistake, 1 means an Exception from the command, and 0 means success.
    THandheldSim sim(root);
    try {
        QString message = found->Run(sim, args);
        // Every message ends its line, whether or not the command's text did.
        if (!message.endsWith(QLatin1Char('\n'))) {
            message += QLatin1Char('\n');
        }
        out << message;
        return 0;
    } catch (const Exception& e) {
        err << "handheld-sim: " << e.Message() << '\n';
        return 1;
    }
}
