#include "inventory/DeviceExchangeFiles.h"

#include "device/UPocketPCStream.h"
#include "device/URAPI.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Text.h"

#include <QHash>

QString DeviceFolderOf(const QString& APath) {
    const qsizetype slash = APath.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? QString() : APath.left(slash);
}

QString DeviceRelativePath(const QString& APath) {
    QString path = APath;
    while (path.startsWith(QLatin1Char('\\'))) {
        path.remove(0, 1);
    }
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString LocationLine(qint32 ALocNo) {
    return QString::asprintf("LOCNO%10.10d", ALocNo);
}

QStringList InventoryFileLines(const QString& AInventoryKey, const QString& ADescription,
                               const QList<TInventoryLocation>& ALocations) {
    QStringList lines;
    lines.reserve(2 + 3 * ALocations.size());
    lines.append(AInventoryKey);
    lines.append(ADescription);
    for (const TInventoryLocation& location : ALocations) {
        lines.append(LocationLine(location.LocNo));
        lines.append(location.Description);
        lines.append(location.Included ? QStringLiteral("1") : QStringLiteral("0"));
    }
    return lines;
}

bool IsLocationLine(const QString& ALine) {
    return ALine.startsWith(QLatin1String("LOCNO"), Qt::CaseInsensitive);
}

qint32 LocationNumberOf(const QString& ALine) {
    qint32 number = 0;
    return TryStrToInt(ALine.mid(5), number) ? number : 0;
}

QList<TScan> ScansFromLines(const QStringList& ALines) {
    QList<TScan> scans;
    qint32 location = 0;
    for (const QString& line : ALines) {
        if (IsLocationLine(line)) {
            location = LocationNumberOf(line);
        } else {
            scans.append(TScan{location, line});
        }
    }
    return scans;
}

QList<TScan> LastScanPerItem(const QList<TScan>& AScans) {
    QHash<QString, qsizetype> last;
    last.reserve(AScans.size());
    for (qsizetype i = 0; i < AScans.size(); ++i) {
        last.insert(AScans[i].EvpNo.toCaseFolded(), i);
    }
    QList<TScan> kept;
    kept.reserve(last.size());
    for (qsizetype i = 0; i < AScans.size(); ++i) {
        if (last.value(AScans[i].EvpNo.toCaseFolded()) == i) {
            kept.append(AScans[i]);
        }
    }
    return kept;
}

bool HandheldAppInstalled() {
    return DeviceFileExists(HandheldAppPath);
}

QStringList ReadDeviceFileLines(const QString& APath) {
    QStringList lines;
    LoadStringsFromDevice(lines, APath);
    return lines;
}

void WriteInventoryFile(const QStringList& ALines) {
    const QString folder = DeviceFolderOf(InventoryFilePath);
    if (!DeviceDirectoryExists(folder) && !CeCreateDirectory(folder, nullptr)) {
        RaiseLastDeviceError();
    }
    // Written whole under another name first: a handheld pulled in the middle keeps no
    // Inventory.dat, where a part of one would count as prepared with locations missing.
    try {
        SaveStringsToDevice(ALines, InventoryWritePath);
    } catch (const EFCreateError&) {
        throw EFCreateError(QStringLiteral("Cannot create file %1").arg(InventoryFilePath));
    }
    CeDeleteFile(InventoryFilePath); // replaced, as when created anew
    if (!CeMoveFile(InventoryWritePath, InventoryFilePath)) {
        RaiseLastDeviceError();
    }
}

void DeleteItemsFile() {
    CeDeleteFile(ItemsFilePath);
}

void DeleteExchangeFiles() {
    // The scans first: a handheld pulled in between is then still prepared, and Clear is still
    // offered for it, where scans without Inventory.dat are a device no command can clear.
    CeDeleteFile(ItemsFilePath);
    CeDeleteFile(InventoryFilePath);
}
