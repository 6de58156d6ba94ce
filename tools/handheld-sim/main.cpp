// handheld-sim: plays the handheld scanner for demos and tests, on the folder that the desktop
// serves as the device (VARROWBY_HANDHELD_ROOT, or --root).

#include "HandheldSim.h"
#include "platform/rapi/DeviceRoot.h"
#include "platform/runtime/Exception.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

namespace {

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
    "\n"
    "The handheld's folder is --root, else VARROWBY_HANDHELD_ROOT, else\n"
    "~/.local/share/varrowby/handheld, the same folder the desktop serves as the device.\n";

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    QString root = HandheldDeviceRoot();
    if (args.size() >= 2 && args[0] == QLatin1String("--root")) {
        root = QFileInfo(args[1]).absoluteFilePath();
        args = args.mid(2);
    }
    if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        (args.isEmpty() ? err : out) << Usage;
        return args.isEmpty() ? 2 : 0;
    }
    const QString command = args.takeFirst();
    THandheldSim sim(root);
    try {
        QString message;
        if (command == QLatin1String("dock") && args.isEmpty()) {
            message = sim.Dock();
        } else if (command == QLatin1String("undock") && args.isEmpty()) {
            message = sim.Undock();
        } else if (command == QLatin1String("install") && args.isEmpty()) {
            message = sim.Install();
        } else if (command == QLatin1String("uninstall") && args.isEmpty()) {
            message = sim.Uninstall();
        } else if (command == QLatin1String("scan") && !args.isEmpty()) {
            message = sim.Scan(args.first(), args.mid(1));
        } else if (command == QLatin1String("show") && args.isEmpty()) {
            out << sim.Show();
            return 0;
        } else if (command == QLatin1String("reset") && args.isEmpty()) {
            message = sim.Reset();
        } else {
            err << Usage;
            return 2;
        }
        out << message << '\n';
        return 0;
    } catch (const Exception& e) {
        err << "handheld-sim: " << e.Message() << '\n';
        return 1;
    }
}
