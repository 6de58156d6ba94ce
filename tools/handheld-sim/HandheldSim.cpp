#include "HandheldSim.h"

#include "device/TextEncoding.h"
#include "inventory/DeviceExchangeFiles.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/OsInfo.h"
#include "platform/runtime/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace {

const QString AppRelative = QStringLiteral("Program Files/Quillet/Quillet.exe");
const QString ItemsRelative = QStringLiteral("My Documents/Evidence/Items.dat");
const QString InventoryRelative = QStringLiteral("My Documents/Evidence/Inventory.dat");

void MakeFreshDevice(const QString& AFolder) {
    if (!QDir().mkpath(AFolder + QStringLiteral("/My Documents"))) {
        throw Exception(QStringLiteral("Cannot make the handheld's folder %1").arg(AFolder));
    }
}

void WriteWhole(const QString& APath, const QByteArray& AContent) {
    if (!QDir().mkpath(QFileInfo(APath).path())) {
        throw Exception(QStringLiteral("Cannot make the folder of %1").arg(APath));
    }
    // The desktop may read at any moment it is docked: it sees the old file or the new one.
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size() ||
        !file.commit()) {
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(APath, file.errorString()));
    }
}

QByteArray ReadWhole(const QString& APath) {
    QFile file(APath);
    if (!file.exists()) {
        return QByteArray();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception(QStringLiteral("Cannot read %1: %2").arg(APath, file.errorString()));
    }
    return file.readAll();
}

// The lines again in the file's own form: a byte-order mark stays, otherwise the ANSI code page.
QByteArray EncodeLike(const QByteArray& AOriginal, const QStringList& ALines) {
    QString text;
    for (const QString& line : ALines) {
        text += line + QLatin1String("\r\n");
    }
    if (AOriginal.startsWith("\xEF\xBB\xBF")) {
        return "\xEF\xBB\xBF" + text.toUtf8();
    }
    if (AOriginal.startsWith("\xFF\xFE") || AOriginal.startsWith("\xFE\xFF")) {
        const bool little = AOriginal.startsWith("\xFF\xFE");
        QByteArray bytes = AOriginal.left(2);
        for (const QChar c : text) {
            const char lo = static_cast<char>(c.unicode() & 0xFF);
            const char hi = static_cast<char>(c.unicode() >> 8);
            bytes += little ? lo : hi;
            bytes += little ? hi : lo;
        }
        return bytes;
    }
    return LinesToFileBytes(ALines);
}

QString Listing(const QString& ATitle, const QString& APath) {
    if (!QFileInfo::exists(APath)) {
        return ATitle + QStringLiteral(": none\n");
    }
    const QStringList lines = LinesFromFileBytes(ReadWhole(APath));
    QString text = ATitle + QStringLiteral(": %1 line(s)\n").arg(lines.size());
    for (const QString& line : lines) {
        text += QStringLiteral("  ") + line + QLatin1Char('\n');
    }
    return text;
}

} // namespace

THandheldSim::THandheldSim(const QString& ARoot) : FRoot(QDir::cleanPath(ARoot)) {}

bool THandheldSim::Docked() const {
    return QFileInfo(FRoot).isDir();
}

QString THandheldSim::ParkedPath() const {
    const QFileInfo root(FRoot);
    return root.path() + QStringLiteral("/.") + root.fileName() + QStringLiteral(".undocked");
}

QString THandheldSim::StagingPath() const {
    const QFileInfo root(FRoot);
    return root.path() + QStringLiteral("/.") + root.fileName() + QStringLiteral(".docking");
}

QString THandheldSim::Storage() {
    if (Docked()) {
        return FRoot;
    }
    if (!QFileInfo(ParkedPath()).isDir()) {
        MakeFreshDevice(ParkedPath());
    }
    return ParkedPath();
}

QString THandheldSim::HostPath(const QString& AStorage, const QString& ARelative) {
    QString path = AStorage;
    for (const QString& part : ARelative.split(QLatin1Char('/'))) {
        const QString existing = ResolvePathNoCase(path + QLatin1Char('/') + part);
        path = existing.isEmpty() ? path + QLatin1Char('/') + part : existing;
    }
    return path;
}

QString THandheldSim::Dock() {
    if (Docked()) {
        return QStringLiteral("The handheld is already docked at %1.").arg(FRoot);
    }
    // The files move into a new folder that then takes the root's name in one step: the desktop
    // sees a new device appear whole, never one being filled.
    const QString staging = StagingPath();
    if (!QDir().mkpath(staging)) {
        throw Exception(QStringLiteral("Cannot make %1").arg(staging));
    }
    const QString parked = ParkedPath();
    if (QFileInfo(parked).isDir()) {
        QDir from(parked);
        for (const QString& entry : from.entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                   QDir::NoDotAndDotDot)) {
            if (!QDir().rename(parked + QLatin1Char('/') + entry,
                               staging + QLatin1Char('/') + entry)) {
                throw Exception(QStringLiteral("Cannot move %1 into %2").arg(entry, staging));
            }
        }
        QDir().rmdir(parked);
    } else {
        MakeFreshDevice(staging);
    }
    if (!QDir().rename(staging, FRoot)) {
        throw Exception(QStringLiteral("Cannot dock: %1 cannot become %2").arg(staging, FRoot));
    }
    return QStringLiteral("Docked at %1.").arg(FRoot);
}

QString THandheldSim::Undock() {
    if (!Docked()) {
        return QStringLiteral("The handheld is not docked.");
    }
    if (QFileInfo::exists(ParkedPath())) {
        throw Exception(QStringLiteral("Cannot undock: %1 is in the way").arg(ParkedPath()));
    }
    if (!QDir().rename(FRoot, ParkedPath())) {
        throw Exception(QStringLiteral("Cannot undock: %1 cannot be moved").arg(FRoot));
    }
    return QStringLiteral("Undocked; the handheld's files are kept in %1.").arg(ParkedPath());
}

QString THandheldSim::Install() {
    WriteWhole(HostPath(Storage(), AppRelative), "Quillet handheld application (simulated)\n");
    return QStringLiteral("The handheld application is installed.");
}

QString THandheldSim::Uninstall() {
    const QString app = HostPath(Storage(), AppRelative);
    if (QFileInfo::exists(app) && !QFile::remove(app)) {
        throw Exception(QStringLiteral("Cannot remove %1").arg(app));
    }
    return QStringLiteral("The handheld application is removed.");
}

QString THandheldSim::Scan(const QString& ALocNo, const QStringList& AEvpNos) {
    qint32 location = 0;
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(ALocNo).hasMatch() || !TryStrToInt(ALocNo, location)) {
        throw Exception(
            QStringLiteral("The location number \"%1\" is not a whole number from 0 to 2147483647")
                .arg(ALocNo));
    }
    if (AEvpNos.isEmpty()) {
        throw Exception(QStringLiteral("Nothing to scan: give one or more evidence numbers"));
    }
    for (const QString& evpNo : AEvpNos) {
        // Such a number would read back as something else: a break splits it, and a leading
        // "LOCNO" makes it a location line.
        if (evpNo.isEmpty() || evpNo.contains(QLatin1Char('\r')) ||
            evpNo.contains(QLatin1Char('\n')) || evpNo.contains(QChar(0)) ||
            IsLocationLine(evpNo)) {
            throw Exception(
                QStringLiteral("\"%1\" cannot be scanned as an evidence number").arg(evpNo));
        }
    }
    const QString path = HostPath(Storage(), ItemsRelative);
    const QByteArray original = ReadWhole(path);
    QStringList lines = LinesFromFileBytes(original);
    const auto lastLocation = std::find_if(lines.crbegin(), lines.crend(), IsLocationLine);
    if (lastLocation == lines.crend() || LocationNumberOf(*lastLocation) != location) {
        lines.append(LocationLine(location));
    }
    lines.append(AEvpNos);
    WriteWhole(path, EncodeLike(original, lines));
    return QStringLiteral("%1 scan(s) recorded in location %2.").arg(AEvpNos.size()).arg(location);
}

QString THandheldSim::Show() const {
    const bool docked = Docked();
    const QString storage = docked ? FRoot : ParkedPath();
    if (!QFileInfo(storage).isDir()) {
        return QStringLiteral("No handheld yet at %1.\n").arg(FRoot);
    }
    QString text = QStringLiteral("Handheld at %1: %2\n")
                       .arg(FRoot, docked ? QStringLiteral("docked") : QStringLiteral("undocked"));
    text += QStringLiteral("Application: %1\n")
                .arg(QFileInfo::exists(HostPath(storage, AppRelative))
                         ? QStringLiteral("installed")
                         : QStringLiteral("not installed"));
    text += Listing(InventoryFilePath, HostPath(storage, InventoryRelative));
    text += Listing(ItemsFilePath, HostPath(storage, ItemsRelative));
    return text;
}

QString THandheldSim::Reset() {
    const QString storage = Storage();
    QDir dir(storage);
    for (const QString& entry :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = storage + QLatin1Char('/') + entry;
        const bool removed = QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()
                                 ? QDir(path).removeRecursively()
                                 : QFile::remove(path);
        if (!removed) {
            throw Exception(QStringLiteral("Cannot remove %1").arg(path));
        }
    }
    MakeFreshDevice(storage);
    return QStringLiteral("The handheld is erased.");
}
