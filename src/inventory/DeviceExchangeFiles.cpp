/*
 * Lays out and reads the files that the desktop and the handheld exchange, and moves them over the
 * device connection. The layout functions build Inventory.dat's lines and turn Items.dat's lines
 * into scans, each tagged with the location above it, plus the unread lines with their reasons.
 * LastScanPerItem and UnreadLinesText then work on that result. The device functions check for,
 * read, write and delete the files. Items.dat is read only after its size passes the limit, and
 * Inventory.dat is written under another name before the rename.
 */
#include "inventory/DeviceExchangeFiles.h"

#include "device/TextEncoding.h"
#include "device/UPocketPCStream.h"
#include "device/URAPI.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Text.h"

#include <QHash>

#include <optional>

// Returns everything before the last backslash: "\My Documents\Evidence\Items.dat" gives "\My
// Documents\Evidence". A path with no backslash, or whose only backslash comes first, gives an
// empty string.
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

// A precision of 10 pads the number with zeros to ten digits, so 42 gives "LOCNO0000000042".
QString LocationLine(qint32 ALocNo) {
    return QString::asprintf("LOCNO%10.10d", ALocNo);
}

QStringList InventoryFileLines(const QString& AInventoryKey, const QString& ADescription,
                               const QList<TInventoryLocation>& ALocations) {
    QStringList lines;
    // Reserves two header lines plus three per location, so four locations make 14 lines.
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
    // The five characters of "LOCNO" are dropped before reading. A rest that does not read gives
    // 0, the same as a line that holds location 0.
    return TryStrToInt(ALine.mid(5), number) ? number : 0;
}

namespace {

// Only white space, a no-break space or an ideographic one as well: such a line has no number
// a label could carry, and read as a scan it would show an item without a visible number.
bool IsBlank(const QString& ALine) {
    for (const QChar c : ALine) {
        if (!c.isSpace()) {
            return false;
        }
    }
    return true;
}

// Matches any C0 control, tab and NUL among them, or DEL.
bool HasControlCharacter(const QString& ALine) {
    for (const QChar c : ALine) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return true;
        }
    }
    return false;
}

} // namespace

TScanFile ScanFileFromLines(const QStringList& ALines) {
    TScanFile file;
    file.Scans.reserve(ALines.size());
    std::optional<qint32> location;
    QString locationProblem = QStringLiteral("no location line above it");
    for (qsizetype i = 0; i < ALines.size(); ++i) {
        const QString& line = ALines[i];
        const int number = int(i) + 1;
        const auto unread = [&](const QString& AReason) {
            file.Unread.append(TUnreadLine{number, AReason});
        };
        // The order of the tests picks the reason: a control character wins even on a location
        // line, and a blank line before any location counts as blank. A line of exactly
        // MaxScanLength characters is still read.
        if (HasControlCharacter(line)) {
            unread(QStringLiteral("a control character"));
        } else if (IsLocationLine(line)) {
            qint32 locno = 0;
            if (TryStrToInt(line.mid(5), locno)) {
                location = locno;
            } else {
                location.reset();
                locationProblem = QStringLiteral("below line %1, which is no location").arg(number);
                unread(QStringLiteral("\"%1\" is no location").arg(LeftWhole(line, 40)));
            }
        } else if (IsBlank(line)) {
            unread(QStringLiteral("blank"));
        } else if (line.size() > MaxScanLength) {
            unread(QStringLiteral("longer than %1 characters").arg(MaxScanLength));
        } else if (!location) {
            unread(locationProblem);
        } else {
            file.Scans.append(TScan{*location, line});
        }
    }
    return file;
}

TScanFile ReadScanFile(const QByteArray& ABytes) {
    return ScanFileFromLines(SplitLines(DecodeWholeFileText(ABytes)));
}

QList<TScan> ScansFromLines(const QStringList& ALines) {
    return ScanFileFromLines(ALines).Scans;
}

// Lists at most ten lines; the two-argument arg fills %2 and %3 together. Thirteen unread lines
// give the count 13, ten entries and " and 3 more"; a single unread line says "line".
QString UnreadLinesText(const QList<TUnreadLine>& AUnread) {
    QStringList shown;
    for (const TUnreadLine& line : AUnread.mid(0, 10)) {
        shown.append(QStringLiteral("line %1 (%2)").arg(line.Line).arg(line.Reason));
    }
    QString text = QStringLiteral("%1 %2 of Items.dat could not be read: %3")
                       .arg(AUnread.size())
                       .arg(AUnread.size() == 1 ? QStringLiteral("line") : QStringLiteral("lines"),
                            shown.join(QStringLiteral(", ")));
    if (AUnread.size() > shown.size()) {
        text += QStringLiteral(" and %1 more").arg(AUnread.size() - shown.size());
    }
    return text;
}

// The first pass maps each case-folded number to the index of its last scan, since later inserts
// overwrite earlier ones. The second pass keeps a scan only when its index is that one. Scans A in
// location 1, a in 2 and B in 3 keep a in 2 and B in 3; the location is not part of the key.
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

TScanFile ReadScannedItemsFile(qint64 AMaxBytes, const TProgressEvent& AProgress) {
    // A missing file gives an empty result, not an error.
    if (!DeviceFileExists(ItemsFilePath)) {
        return TScanFile();
    }
    TPocketPCFileStream stream(ItemsFilePath, fmOpenRead);
    const qint64 size = DeviceStreamRemaining(stream);
    if (size > AMaxBytes) {
        // Below 1 MiB the size shows in KB rounded up, so 1500 bytes is "2 KB". From 1 MiB it
        // shows in MB with one decimal, so 3670016 bytes is "3.5 MB".
        const auto sized = [](qint64 ABytes) {
            return ABytes < (1 << 20) ? QStringLiteral("%1 KB").arg((ABytes + 1023) / 1024)
                                      : QStringLiteral("%1 MB").arg(
                                            QString::number(double(ABytes) / (1 << 20), 'f', 1));
        };
        throw EUserError(
            QStringLiteral("The handheld's %1 holds %2, more than the %3 the program reads (a "
                           "full room's scans take a few MB): it is not read. Look at the file "
                           "on the handheld; a site that needs more sets MaxScanFileMB in the "
                           "section [Handheld] of Wrenfold.ini.")
                .arg(ItemsFilePath, sized(size), sized(AMaxBytes)));
    }
    const QByteArray bytes = ReadDeviceStreamToEnd(stream, [&](qint64 ADone, qint64 ATotal) {
        // The callback is optional; an empty one is skipped.
        if (AProgress) {
            AProgress(int(ADone), int(ATotal));
        }
    });
    return ReadScanFile(bytes);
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
