// The desktop's side of the end-to-end run in the guest: the docking notifier, the device
// component and the exchange-file operations, exactly as the program uses them, over whatever
// provider the environment names. It reports on standard output, one "E2E:" line per step, and
// waits for the host to plug and pull the handheld in between:
//   plug -> prepare (Inventory.dat), read the scans (Items.dat) -> pull -> plug ->
//   Inventory.dat read back, Items.dat read, clear (both deleted) -> done.

#include "device/UActiveSync.h"
#include "device/UPocketPC.h"
#include "device/URAPI.h"
#include "inventory/DeviceExchangeFiles.h"
#include "platform/runtime/Exception.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {

void Say(const QString& ALine) {
    std::printf("E2E: %s\n", qPrintable(ALine));
    std::fflush(stdout);
}

const QString Key = QStringLiteral("E2EKEY0000000000000001");

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    URAPI::initialization();
    UActiveSync::initialization();
    int exitCode = 2;
    {
        TPocketPC pocketPC;
        int connects = 0;
        QElapsedTimer clock;
        clock.start();
        pocketPC.SetOnConnect([&](TComponent*) {
            ++connects;
            Say(QStringLiteral("connected %1 after %2 ms").arg(connects).arg(clock.elapsed()));
            try {
                if (!HandheldAppInstalled()) {
                    Say(QStringLiteral("FAIL the handheld application is not found"));
                    app.exit(1);
                    return;
                }
                if (connects == 1) {
                    QList<TInventoryLocation> locations;
                    for (int i = 1; i <= 500; ++i) {
                        locations.append({i, QStringLiteral("MAIN/%1/SHELF").arg(i), i % 3 != 0});
                    }
                    QElapsedTimer step;
                    step.start();
                    WriteInventoryFile(
                        InventoryFileLines(Key, QStringLiteral("Guest run"), locations));
                    Say(QStringLiteral("prepared in %1 ms").arg(step.elapsed()));
                    step.restart();
                    const QStringList items = ReadDeviceFileLines(ItemsFilePath);
                    Say(QStringLiteral("scans %1 read in %2 ms")
                            .arg(ScansFromLines(items).size())
                            .arg(step.elapsed()));
                    Say(QStringLiteral("pull me"));
                } else {
                    const QStringList inventory = ReadDeviceFileLines(InventoryFilePath);
                    Say(QStringLiteral("inventory key %1 lines %2")
                            .arg(inventory.value(0), QString::number(inventory.size())));
                    const QStringList items = ReadDeviceFileLines(ItemsFilePath);
                    Say(QStringLiteral("scans %1").arg(ScansFromLines(items).size()));
                    DeleteExchangeFiles();
                    Say(QStringLiteral("cleared, inventory %1, items %2")
                            .arg(DeviceFileExists(InventoryFilePath) ? "left" : "gone",
                                 DeviceFileExists(ItemsFilePath) ? "left" : "gone"));
                    Say(QStringLiteral("PASS"));
                    exitCode = 0;
                    app.exit(0);
                }
            } catch (const Exception& AError) {
                Say(QStringLiteral("FAIL %1").arg(AError.Message()));
                app.exit(1);
            }
        });
        pocketPC.SetOnDisconnect([&](TComponent*) {
            Say(QStringLiteral("disconnected %1").arg(connects));
            clock.restart();
        });
        Say(QStringLiteral("waiting"));
        const int result = app.exec();
        if (result != 0) {
            exitCode = result;
        }
    }
    UActiveSync::finalization();
    URAPI::finalization();
    return exitCode;
}
