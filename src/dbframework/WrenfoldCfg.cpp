/*
 * Finds the agency configuration file, reads its settings and offers them as component properties.
 * The search tries four places in order: the mobile file beside the program, the configuration
 * folder beside the application marker in the program's path, the configuration folder at the root
 * of the program's file system, and then that folder on each local disk and network share from the
 * mount table. It asks about the machine through a process-wide set of replaceable functions, so
 * tests can supply the program path, current folder, mount table and removable check. TWrenfoldIni
 * detects and reads once loading ends; hand-set values need OverrideSettings, and switching an
 * override off reads the file again. The connection string is the file's base with an overlay laid
 * over it on every read, and TQvCustomConfigInfo builds its per-program lookups on that.
 */
#include "dbframework/WrenfoldCfg.h"

#include "platform/runtime/Dialogs.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/IniFile.h"
#include "platform/runtime/OsInfo.h"
#include "platform/runtime/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <deque>

namespace {

const QString MobileIniName = QStringLiteral("Tarnlink.ini");
const QString IniName = QStringLiteral("Wrenfold.ini");
// Ends in a separator, so IniName is appended directly.
const QString CfgFolder = QStringLiteral("Wrenfold.Cfg/");
const QString AppMarker = QStringLiteral("WRENFOLD.APP");

// An unreadable file gives an empty table: MountPointOf then answers "/" and DiskRoots finds no
// roots.
QList<TMountEntry> SystemMountTable() {
    QFile file(QStringLiteral("/proc/self/mounts"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return ParseMountTable(QString::fromLocal8Bit(file.readAll()));
}

// Block devices report removable media in sysfs; partitions ask their parent disk.
bool SystemIsRemovable(const QString& ADevice) {
    if (!ADevice.startsWith(QLatin1String("/dev/"))) {
        return false;
    }
    // The canonical path follows links such as those under /dev/disk to the kernel's device name,
    // for example "sdb1".
    const QString name = QFileInfo(QFileInfo(ADevice).canonicalFilePath()).fileName();
    if (name.isEmpty()) {
        return false;
    }
    QString sys = QFileInfo(QStringLiteral("/sys/class/block/") + name).canonicalFilePath();
    if (sys.isEmpty()) {
        return false;
    }
    // A partition's sysfs folder lies inside its disk's folder and has no removable flag of its
    // own. For example, .../sdb/sdb1 climbs to .../sdb.
    if (QFileInfo::exists(sys + QStringLiteral("/partition"))) {
        sys = QFileInfo(sys).path();
    }
    QFile removable(sys + QStringLiteral("/removable"));
    // Only the text "1", after trimming, counts as removable; a missing file counts as fixed.
    return removable.open(QIODevice::ReadOnly) && removable.readAll().trimmed() == "1";
}

// The default functions ask the system at each call, so the answers follow a changed working
// folder or a new mount.
TConfigSearchPlaces SystemPlaces() {
    return TConfigSearchPlaces{&ProgramFilePath, &QDir::currentPath, &SystemMountTable,
                               &SystemIsRemovable};
}

// Built on first use and replaced only by the functions below.
TConfigSearchPlaces& Places() {
    static TConfigSearchPlaces places = SystemPlaces();
    return places;
}

// Decodes three-digit octal escapes: "/mnt/my\040disk" becomes "/mnt/my disk". A backslash not
// followed by three octal digits is copied as it stands.
QString DecodeMountField(const QString& AField) {
    QString out;
    out.reserve(AField.size());
    for (qsizetype i = 0; i < AField.size(); ++i) {
        if (AField[i] == QLatin1Char('\\') && i + 3 < AField.size()) {
            bool ok = false;
            const int code = AField.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += QChar(code);
                i += 3;
                continue;
            }
        }
        out += AField[i];
    }
    return out;
}

// The program's folder with a trailing separator.
QString ProgramDir() {
    // For example, "/opt/app/bin/prog" gives "/opt/app/bin/".
    const QString program = TrimText(ConfigSearchPlaces().ProgramFile());
    QString dir = QFileInfo(program).path();
    if (!dir.endsWith(QLatin1Char('/'))) {
        dir += QLatin1Char('/');
    }
    return dir;
}

// Relative names resolve against the search places' current folder, so a test's CurrentDir applies
// here too.
QString Absolute(const QString& APath) {
    if (QDir::isAbsolutePath(APath)) {
        return APath;
    }
    return QDir::cleanPath(ConfigSearchPlaces().CurrentDir() + QLatin1Char('/') + APath);
}

// The candidate's real path when it names an existing file, letter case ignored.
QString ExistingFile(const QString& ACandidate) {
    // Callers test the empty result for "not found".
    const QString found = ResolvePathNoCase(Absolute(ACandidate));
    return FileExists(found) ? found : QString();
}

} // namespace

const TConfigSearchPlaces& ConfigSearchPlaces() {
    return Places();
}

// Each call starts again from the system's functions, so a member left empty here drops any
// override an earlier call set for it.
void SetConfigSearchPlaces(const TConfigSearchPlaces& APlaces) {
    TConfigSearchPlaces places = SystemPlaces();
    if (APlaces.ProgramFile) {
        places.ProgramFile = APlaces.ProgramFile;
    }
    if (APlaces.CurrentDir) {
        places.CurrentDir = APlaces.CurrentDir;
    }
    if (APlaces.MountTable) {
        places.MountTable = APlaces.MountTable;
    }
    if (APlaces.IsRemovable) {
        places.IsRemovable = APlaces.IsRemovable;
    }
    Places() = places;
}

void ResetConfigSearchPlaces() {
    Places() = SystemPlaces();
}

// Only device, mount point and type are kept; lines with fewer than three fields are skipped. The
// type field is not decoded.
QList<TMountEntry> ParseMountTable(const QString& AText) {
    QList<TMountEntry> entries;
    for (const QString& line : AText.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 3) {
            continue;
        }
        entries.append(
            TMountEntry{DecodeMountField(fields[0]), DecodeMountField(fields[1]), fields[2]});
    }
    return entries;
}

// For example, "/" on ext4, a removable vfat stick on /media/usb and an nfs4 share on /srv give
// "/" and "/srv". Only local file systems are checked for removable media. With an empty
// AIsRemovable, no local disk is left out. A mount point listed twice keeps its first place.
QStringList DiskRoots(const QList<TMountEntry>& AMounts,
                      const std::function<bool(const QString&)>& AIsRemovable) {
    static const QStringList localDisks = {
        QStringLiteral("ext2"),    QStringLiteral("ext3"),     QStringLiteral("ext4"),
        QStringLiteral("xfs"),     QStringLiteral("btrfs"),    QStringLiteral("f2fs"),
        QStringLiteral("jfs"),     QStringLiteral("reiserfs"), QStringLiteral("zfs"),
        QStringLiteral("ntfs"),    QStringLiteral("ntfs3"),    QStringLiteral("fuseblk"),
        QStringLiteral("vfat"),    QStringLiteral("exfat"),    QStringLiteral("hfsplus"),
        QStringLiteral("bcachefs")};
    static const QStringList networkShares = {QStringLiteral("nfs"),   QStringLiteral("nfs4"),
                                              QStringLiteral("cifs"),  QStringLiteral("smb3"),
                                              QStringLiteral("smbfs"), QStringLiteral("fuse.sshfs"),
                                              QStringLiteral("9p"),    QStringLiteral("virtiofs"),
                                              QStringLiteral("ceph"),  QStringLiteral("glusterfs")};
    QStringList roots;
    for (const TMountEntry& m : AMounts) {
        const bool local = localDisks.contains(m.FileSystemType);
        const bool network = networkShares.contains(m.FileSystemType);
        if (!local && !network) {
            continue; // pseudo file systems, optical discs (iso9660, udf), memory
        }
        if (local && AIsRemovable && AIsRemovable(m.Device)) {
            continue;
        }
        if (!roots.contains(m.MountPoint)) {
            roots.append(m.MountPoint);
        }
    }
    return roots;
}

// This is the longest mount point that contains the path. For "/srv/app/bin" with "/", "/srv" and
// "/sr" mounted, the answer is "/srv": "/sr" fails because a prefix must end at a separator. An
// empty table gives "/".
QString MountPointOf(const QString& APath, const QList<TMountEntry>& AMounts) {
    const QString path = QDir::cleanPath(APath);
    QString best = QStringLiteral("/");
    for (const TMountEntry& m : AMounts) {
        const QString point = QDir::cleanPath(m.MountPoint);
        const bool inside = point == QLatin1String("/") || path == point ||
                            path.startsWith(point + QLatin1Char('/'));
        if (inside && point.size() > best.size()) {
            best = point;
        }
    }
    return best;
}

QString ExpandLibPath(const QString& ALibPath, const QString& AIniFile,
                      const QList<TMountEntry>& AMounts) {
    const QString& p = ALibPath;
    // Any second character ':' counts as a drive form.
    if (p.size() >= 2 && (p.startsWith(QLatin1String("\\\\")) || p[1] == QLatin1Char(':'))) {
        return p;
    }
    if (p.startsWith(QLatin1Char('/'))) {
        return p;
    }
    QString relative = p;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // cleanPath drops a trailing separator, so it is put back. For example, "..\lib\" against
    // "/etc/wf/Wrenfold.Cfg/Wrenfold.ini" gives "/etc/wf/lib/". An empty LibPath gives the file's
    // folder with a separator.
    const bool trailing = relative.isEmpty() || relative.endsWith(QLatin1Char('/'));
    QString base;
    if (relative.startsWith(QLatin1Char('/'))) {
        // "\lib" with the file on /srv gives "/srv/lib"; on "/", cleanPath turns "//lib" into
        // "/lib".
        base = MountPointOf(Absolute(AIniFile), AMounts);
    } else {
        base = QFileInfo(Absolute(AIniFile.isEmpty() ? QStringLiteral("x") : AIniFile)).path();
    }
    QString result = QDir::cleanPath(base + QLatin1Char('/') + relative);
    if (trailing && !result.endsWith(QLatin1Char('/'))) {
        result += QLatin1Char('/');
    }
    return result;
}

// ---------------------------------------------------------------------------------------------

TWrenfoldIni::TWrenfoldIni(TComponent* AOwner) : TComponent(AOwner) {
    // Outside loading, setup runs at once and may throw when no configuration file is found. While
    // loading, it waits for Loaded so that the streamed override properties apply first.
    if (!IsLoading()) {
        EndOfLoading();
    }
}

void TWrenfoldIni::Loaded() {
    TComponent::Loaded();
    EndOfLoading();
}

// With the file name overridden, the name already set is kept and only read.
void TWrenfoldIni::EndOfLoading() {
    DetectMobile();
    if (!FOverrideIniFileName) {
        FWrenfoldIni = FindConfigFile();
    }
    ReadSettings();
}

// Switching the override on keeps the current file until SetWrenfoldIni names another. Switching
// it off searches again and rereads.
void TWrenfoldIni::SetOverrideIniFileName(bool AValue) {
    FOverrideIniFileName = AValue;
    DetectMobile();
    if (!AValue) {
        FWrenfoldIni = FindConfigFile();
        ReadSettings();
    }
}

// Switching the override off replaces hand-set values with the file's. Switching it on keeps the
// current values as the starting point.
void TWrenfoldIni::SetOverrideSettings(bool AValue) {
    FOverrideSettings = AValue;
    if (!AValue) {
        ReadSettings();
    }
}

// Every settings setter calls this first, so values read from the file can be replaced only while
// OverrideSettings is on.
void TWrenfoldIni::RequireOverrideSettings(const char* AProperty) const {
    if (!FOverrideSettings) {
        throw Exception(QStringLiteral("Cannot set %1 when OverrideSettings is False")
                            .arg(QLatin1String(AProperty)));
    }
}

void TWrenfoldIni::SetPagingEnabled(bool AValue) {
    RequireOverrideSettings("PagingEnabled");
    FPagingEnabled = AValue;
}

void TWrenfoldIni::SetIsMobile(bool AValue) {
    RequireOverrideSettings("IsMobile");
    FIsMobile = AValue;
}

void TWrenfoldIni::SetWrenfoldIni(const QString& AValue) {
    if (!FOverrideIniFileName) {
        throw Exception(QStringLiteral("Cannot set WrenfoldIni when OverrideIniFileName is False"));
    }
    if (!FileExists(AValue)) {
        throw EConfigFileError(QStringLiteral("File not found: ") + QuotedStr(AValue));
    }
    FWrenfoldIni = AValue;
    // Skipped inside ReadSettings while OverrideSettings is on.
    ReadSettings();
}

QString TWrenfoldIni::ConnectionString() const {
    return ApplyConnectionStringOverlay(FConnectionStringBase, FConnectionStringOverlay);
}

void TWrenfoldIni::SetConnectionString(const QString& AValue) {
    RequireOverrideSettings("ConnectionString");
    FConnectionStringBase = AValue;
}

// Needs no override: it is laid over whichever base is in force.
void TWrenfoldIni::SetConnectionStringOverlay(const QString& AValue) {
    FConnectionStringOverlay = AValue;
}

void TWrenfoldIni::SetHelpFilePath(const QString& AValue) {
    RequireOverrideSettings("HelpFilePath");
    FHelpFilePath = AValue;
}

void TWrenfoldIni::SetLogFilePath(const QString& AValue) {
    RequireOverrideSettings("LogFilePath");
    FLogFilePath = AValue;
}

void TWrenfoldIni::SetServerKey(const QString& AValue) {
    RequireOverrideSettings("ServerKey");
    FServerKey = AValue;
}

void TWrenfoldIni::SetLibPathUnexpanded(const QString& AValue) {
    RequireOverrideSettings("LibPathUnexpanded");
    FLibPathUnexpanded = AValue;
}

// Expanded on each call, so a new WrenfoldIni moves a relative LibPath with it.
QString TWrenfoldIni::LibPath() const {
    return ExpandLibPath(FLibPathUnexpanded, FWrenfoldIni, ConfigSearchPlaces().MountTable());
}

// For example, base "Server=a;User=u;Pwd=p" with overlay "server=b;Pwd=;Timeout=5" gives
// "server=b;User=u;Timeout=5". A replaced item takes the overlay's spelling of the name.
QString TWrenfoldIni::ApplyConnectionStringOverlay(const QString& ABase, const QString& AOverlay) {
    QStringList base = SplitKeepingEmpty(ABase, QLatin1Char(';'));
    const QStringList overlay = SplitKeepingEmpty(AOverlay, QLatin1Char(';'));
    // An item with no '=' has an empty name: it is never matched and is kept as it stands.
    const auto nameOf = [](const QString& AItem) {
        const qsizetype eq = AItem.indexOf(QLatin1Char('='));
        return eq < 0 ? QString() : AItem.left(eq);
    };
    // Names compare without regard to case; their case-folded forms are equal exactly then.
    // The base's items of each name, in order, and the overlay's first value of each name.
    QList<bool> removed(base.size(), false);
    QHash<QString, std::deque<qsizetype>> baseItems;
    for (qsizetype i = 0; i < base.size(); ++i) {
        const QString name = nameOf(base[i]);
        if (!name.isEmpty()) {
            baseItems[name.toCaseFolded()].push_back(i);
        }
    }
    QHash<QString, QString> firstValues;
    for (const QString& item : overlay) {
        const QString name = nameOf(item);
        if (name.isEmpty()) {
            continue;
        }
        // The first overlay item of that name gives the value; it replaces the base's first
        // item of that name, or is added; an empty value removes that item.
        const QString key = name.toCaseFolded();
        // A repeated overlay name reuses its first value. So "Pwd=;Pwd=x" removes two base Pwd
        // items, and "A=1;A=2" writes 1 twice.
        auto first = firstValues.constFind(key);
        if (first == firstValues.cend()) {
            first = firstValues.insert(key, item.mid(name.size() + 1));
        }
        const QString value = *first;
        std::deque<qsizetype>& items = baseItems[key];
        if (!value.isEmpty()) {
            if (!items.empty()) {
                base[items.front()] = name + QLatin1Char('=') + value;
            } else {
                // The appended item's index is recorded, so a repeat of the name finds it instead
                // of appending a second copy.
                items.push_back(base.size());
                base.append(name + QLatin1Char('=') + value);
                removed.append(false);
            }
        } else if (!items.empty()) {
            removed[items.front()] = true;
            // Popping makes the next removal of that name take the base's next item of that name.
            items.pop_front();
        }
    }
    // Removed items are dropped only here, so the recorded indices stay valid while the overlay is
    // worked through.
    QStringList kept;
    kept.reserve(base.size());
    for (qsizetype i = 0; i < base.size(); ++i) {
        if (!removed[i]) {
            kept.append(base[i]);
        }
    }
    return kept.join(QLatin1Char(';'));
}

bool TWrenfoldIni::MobileConfigPresent() {
    return !ExistingFile(ProgramDir() + MobileIniName).isEmpty();
}

QString TWrenfoldIni::FindConfigFile() {
    return FindConfigFileFrom(ProgramDir(), QStringLiteral("Tarnlink.ini not found"),
                              QStringLiteral("Wrenfold.ini not found."));
}

QString TWrenfoldIni::FindConfigFileFrom(const QString& AProgramDir, const QString& AMobileMissing,
                                         const QString& AMissing) {
    QString dir = AProgramDir;
    if (!dir.endsWith(QLatin1Char('/'))) {
        dir += QLatin1Char('/');
    }

    // 1. A mobile installation keeps its own file beside the program.
    const QString mobile = ExistingFile(dir + MobileIniName);
    if (!mobile.isEmpty()) {
        if (!FileExists(mobile)) {
            throw EConfigFileError(AMobileMissing);
        }
        return mobile;
    }

    // 2. The configuration folder beside the application folder marker.
    const QString trimmed = TrimText(dir);
    // Compared without case in place: upper-casing may change the text's length.
    const qsizetype marker = trimmed.indexOf(AppMarker, 0, Qt::CaseInsensitive);
    // For example, "/opt/WRENFOLD.APP/bin/" gives "/opt/Wrenfold.Cfg/". The marker is matched in
    // any case, at its first occurrence. Without the marker, the relative folder resolves against
    // the current folder.
    const QString cfgDir = marker >= 0 ? trimmed.left(marker) + CfgFolder : CfgFolder;
    QString found = ExistingFile(cfgDir + IniName);
    if (!found.isEmpty()) {
        return found;
    }

    // 3. The root of the program's file system in place of the program's drive.
    const TConfigSearchPlaces& places = ConfigSearchPlaces();
    const QList<TMountEntry> mounts = places.MountTable();
    // For a program on /srv, this tries "/srv/Wrenfold.Cfg/Wrenfold.ini".
    const QString programRoot = MountPointOf(dir, mounts);
    found = ExistingFile(
        (programRoot.endsWith(QLatin1Char('/')) ? programRoot : programRoot + QLatin1Char('/')) +
        CfgFolder + IniName);
    if (!found.isEmpty()) {
        return found;
    }

    // 4. Every local disk and network share in place of the drives C to Z.
    for (const QString& root : DiskRoots(mounts, places.IsRemovable)) {
        const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
        found = ExistingFile(prefix + CfgFolder + IniName);
        if (!found.isEmpty()) {
            return found;
        }
    }
    throw EConfigFileError(AMissing);
}

// With settings overridden, IsMobile keeps its hand-set value.
void TWrenfoldIni::DetectMobile() {
    if (FOverrideSettings) {
        return;
    }
    FIsMobile = MobileConfigPresent();
}

void TWrenfoldIni::ReadSettings() {
    if (FOverrideSettings) {
        return;
    }
    // Missing keys read as empty text or false.
    const TMemIniFile ini(FWrenfoldIni);
    FHelpFilePath = ini.ReadString(QStringLiteral("Paths"), QStringLiteral("HelpPath"), QString());
    FLogFilePath = ini.ReadString(QStringLiteral("Paths"), QStringLiteral("LogPath"), QString());
    FPagingEnabled = ini.ReadBool(QStringLiteral("Paging"), QStringLiteral("Enabled"), false);
    FServerKey = ini.ReadString(QStringLiteral("Server"), QStringLiteral("ServerKey"), QString());
    FLibPathUnexpanded =
        ini.ReadString(QStringLiteral("Paths"), QStringLiteral("LibPath"), QString());
    FConnectionStringBase =
        ini.ReadString(QStringLiteral("DataProvider"), QStringLiteral("ConnStr"), QString());
    // In design mode an empty ConnStr is accepted.
    if (FConnectionStringBase.isEmpty() && !IsDesigning()) {
        throw EConfigFileError(QStringLiteral("Database connection information not found in ") +
                               QFileInfo(FWrenfoldIni).absoluteFilePath() +
                               QStringLiteral(" (DataProvider.ConnStr)"));
    }
}

// ---------------------------------------------------------------------------------------------

namespace {
// Shared by every TQvCustomConfigInfo of the process.
bool GSkipLookups = false;
}

TQvCustomConfigInfo::TQvCustomConfigInfo(TComponent* AOwner) : TWrenfoldIni(AOwner) {}

// Outside design mode this is always false, even when the flag was set earlier.
bool TQvCustomConfigInfo::SkipLookups() const {
    return IsDesigning() && GSkipLookups;
}

void TQvCustomConfigInfo::SetSkipLookups(bool AValue) {
    if (IsDesigning()) {
        GSkipLookups = AValue;
    }
}

QString TQvCustomConfigInfo::GetConnectString(const QString& AProgram) {
    const QString base = ConnectionString();
    if (base.isEmpty() || AProgram.isEmpty()) {
        return QString();
    }
    // The per-program string falls back to the base. The overlay is then laid over it again, so it
    // applies to per-program strings as well.
    const QString result = GetProgramValue(AProgram, QStringLiteral("ConnString"), base);
    if (result.isEmpty()) {
        return QString();
    }
    return ApplyConnectionStringOverlay(result, ConnectionStringOverlay());
}

QString TQvCustomConfigInfo::GetHelpPath(const QString& AProgram) {
    // With no connection string, no per-program lookup is tried.
    if (ConnectionString().isEmpty() || AProgram.isEmpty()) {
        return QString();
    }
    return GetProgramValue(AProgram, QStringLiteral("HelpFile"), HelpFilePath());
}

QString TQvCustomConfigInfo::GetLogPath(const QString& AProgram) {
    if (ConnectionString().isEmpty() || AProgram.isEmpty()) {
        return QString();
    }
    return GetProgramValue(AProgram, QStringLiteral("LogFile"), LogFilePath());
}

bool TQvCustomConfigInfo::HandleLookupError(const Exception& AError) {
    if (!IsDesigning()) {
        return false;
    }
    const TModalResult answer =
        Dialogs().MessageDlg(QStringLiteral("Exception: ") + AError.Message() +
                                 QStringLiteral("\r\n\r\nDo you want to skip similar lookup "
                                                "operations?"),
                             TMsgDlgType::Error, mbYes | mbNo);
    // Only Yes sets the flag; either answer swallows the error.
    if (answer == TModalResult::Yes) {
        SetSkipLookups(true);
    }
    return true;
}

// Each call searches and reads the file again. FindConfigFile raises when no file is found, and
// any Exception gives ADefault.
QString SiteSetting(const QString& ASection, const QString& AKey, const QString& ADefault) {
    try {
        const TMemIniFile ini(TWrenfoldIni::FindConfigFile());
        return ini.ReadString(ASection, AKey, ADefault);
    } catch (const Exception&) {
        return ADefault;
    }
}
