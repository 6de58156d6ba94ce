/*
 * Describes handhelds and finds the mounted ones. THandheld becomes a key string and back through
 * Key and FromKey, and becomes text for the user through Description. Environment settings choose
 * which kind may be used and which folder on it. MountedStorageHandhelds scans mountinfo text from
 * ReadMountInfo for block-device mounts whose folder FolderHoldsHandheld finds not empty. The code
 * only reads the environment, the mount table and folders.
 */
#include "platform/rapi/Handheld.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
QString Unescape(const QString& AField) {
    QString out;
    out.reserve(AField.size());
    for (qsizetype i = 0; i < AField.size(); ++i) {
        // An escape needs three following characters: "My\040Disk" becomes "My Disk". A backslash
        // not followed by three octal digits is copied as it is.
        if (AField[i] == u'\\' && i + 3 < AField.size()) {
            bool ok = false;
            const int code = AField.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(QChar(code));
                i += 3;
                continue;
            }
        }
        out.append(AField[i]);
    }
    return out;
}

} // namespace

QString THandheld::Key() const {
    switch (Kind) {
    case THandheldKind::Mtp:
        // Bus 1, address 5 gives "mtp:1:5", which FromKey reads back.
        return QStringLiteral("mtp:%1:%2").arg(Bus).arg(Address);
    case THandheldKind::Storage:
        return QStringLiteral("storage:") + Root;
    case THandheldKind::Folder:
        return QStringLiteral("folder:") + Root;
    case THandheldKind::None:
        break;
    }
    return QStringLiteral("none");
}

// A key that is unknown or malformed gives a None handheld. An "mtp:" key with a non-numeric part
// also stays None, even when one number was read.
THandheld THandheld::FromKey(const QString& AKey) {
    THandheld handheld;
    if (AKey.startsWith(QLatin1String("mtp:"))) {
        const QStringList parts = AKey.split(QLatin1Char(':'));
        bool busOk = false;
        bool addressOk = false;
        if (parts.size() == 3) {
            handheld.Bus = parts[1].toInt(&busOk);
            handheld.Address = parts[2].toInt(&addressOk);
        }
        if (busOk && addressOk) {
            handheld.Kind = THandheldKind::Mtp;
        }
    } else if (AKey.startsWith(QLatin1String("storage:/"))) {
        handheld.Kind = THandheldKind::Storage;
        // Only the prefix without its slash is dropped, so "storage:/media/d" gives the root
        // "/media/d". Only absolute roots are accepted.
        handheld.Root = AKey.mid(8);
    } else if (AKey.startsWith(QLatin1String("folder:/"))) {
        handheld.Kind = THandheldKind::Folder;
        handheld.Root = AKey.mid(7);
    }
    return handheld;
}

QString THandheld::Description() const {
    switch (Kind) {
    case THandheldKind::Mtp:
        return QStringLiteral("MTP device on USB bus %1, address %2").arg(Bus).arg(Address);
    case THandheldKind::Storage:
        return QStringLiteral("USB storage, folder %1").arg(Root);
    case THandheldKind::Folder:
        return QStringLiteral("simulator folder %1").arg(Root);
    case THandheldKind::None:
        break;
    }
    return QStringLiteral("no handheld");
}

THandheldChoice HandheldChoiceSetting() {
    // Case and surrounding spaces are ignored. Unset or unknown text means Any.
    const QString value = qEnvironmentVariable("VARROWBY_HANDHELD").trimmed().toLower();
    if (value == QLatin1String("mtp")) {
        return THandheldChoice::Mtp;
    }
    if (value == QLatin1String("storage")) {
        return THandheldChoice::Storage;
    }
    if (value == QLatin1String("folder")) {
        return THandheldChoice::Folder;
    }
    return THandheldChoice::Any;
}

bool ChoiceAllows(THandheldChoice AChoice, THandheldKind AKind) {
    switch (AChoice) {
    case THandheldChoice::Any:
        // Any still refuses a None handheld.
        return AKind != THandheldKind::None;
    case THandheldChoice::Mtp:
        return AKind == THandheldKind::Mtp;
    case THandheldChoice::Storage:
        return AKind == THandheldKind::Storage;
    case THandheldChoice::Folder:
        return AKind == THandheldKind::Folder;
    }
    return false;
}

QString HandheldFolderSetting() {
    // Backslashes become slashes, and empty, "." and ".." names are dropped: "\Quillet\..\Data"
    // gives "Quillet/Data". A value of only separators gives an empty folder, which
    // MountedStorageHandhelds takes as the storage's root.
    QString value = qEnvironmentVariable("VARROWBY_HANDHELD_FOLDER", QStringLiteral("Quillet"));
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts;
    for (const QString& part : value.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // The folder names a place on the device; it never climbs out of the storage.
        if (part != QLatin1String(".") && part != QLatin1String("..")) {
            parts.append(part);
        }
    }
    return parts.join(QLatin1Char('/'));
}

// True only when the folder opens and has an entry other than "." and "..". A missing, unreadable
// or empty folder gives false.
bool FolderHoldsHandheld(const QString& APath) {
    const QByteArray path = QFile::encodeName(APath);
    DIR* dir = opendir(path.constData());
    if (!dir) {
        return false;
    }
    bool holds = false;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            holds = true;
            break;
        }
    }
    closedir(dir);
    return holds;
}

QList<THandheld> MountedStorageHandhelds(const QString& AMountInfo, const QString& AFolder) {
    QList<THandheld> found;
    const QStringList lines = AMountInfo.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superopts
        const QStringList fields = line.split(QLatin1Char(' '));
        const qsizetype dash = fields.indexOf(QStringLiteral("-"));
        // The separator must follow at least the six fixed fields, and the source two fields after
        // it must exist; other lines are skipped.
        if (fields.size() < 5 || dash < 6 || dash + 2 >= fields.size()) {
            continue;
        }
        const QString mountPoint = Unescape(fields[4]);
        const QString source = Unescape(fields[dash + 2]);
        // Only block devices: a network or pseudo file system is never a handheld, and the
        // system's own root is not one either.
        if (!source.startsWith(QLatin1String("/dev/")) || mountPoint == QLatin1String("/")) {
            continue;
        }
        // AFolder "Quillet" on mount point "/media/u/DISK" gives "/media/u/DISK/Quillet".
        const QString root =
            AFolder.isEmpty() ? mountPoint : QDir::cleanPath(mountPoint + u'/' + AFolder);
        // On the storage's own root the handheld's folders must be there: any mounted disk
        // would count otherwise.
        if (!FolderHoldsHandheld(root) ||
            (AFolder.isEmpty() && !QFileInfo(root + QStringLiteral("/My Documents")).isDir())) {
            continue;
        }
        THandheld handheld;
        handheld.Kind = THandheldKind::Storage;
        handheld.Root = root;
        // A root already found is not listed again.
        if (!found.contains(handheld)) {
            found.append(handheld);
        }
    }
    return found;
}

QString ReadMountInfo() {
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    // When the table cannot be opened, the empty text gives no storage handhelds.
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}
