/*
 * Simulates a handheld as a folder on the host: it is docked while the root folder exists, and
 * while undocked its files wait in a hidden sibling folder. Dock and Undock move the whole device
 * with renames, so the desktop sees it appear or vanish in one step. Install, Uninstall, Scan and
 * Reset act on whichever folder Storage returns; Storage makes a fresh parked device when neither
 * folder exists. Every device path goes through HostPath, which matches names without regard to
 * case and refuses links that lead out of the device. The marker file is what lets Undock and
 * Reset touch a folder.
 */
#include "HandheldSim.h"

#include "device/TextEncoding.h"
#include "inventory/DeviceExchangeFiles.h"
#include "platform/rapi/DeviceRoot.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/OsInfo.h"
#include "platform/runtime/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <optional>
#include <sys/stat.h>

// The marker that WriteMarker puts in each folder the simulator makes; IsSimulated looks for it
// before a folder is moved or erased.
const QString THandheldSim::MarkerName = QStringLiteral(".varrowby-handheld");

namespace {

// Relative forms of the device paths, for HostPath to resolve inside a storage folder.
const QString AppRelative = DeviceRelativePath(HandheldAppPath);
const QString ItemsRelative = DeviceRelativePath(ItemsFilePath);
const QString InventoryRelative = DeviceRelativePath(InventoryFilePath);

// A regular marker that is already there is kept; a link with the marker's name is not taken as
// one.
void WriteMarker(const QString& AFolder) {
    const QFileInfo marker(AFolder + QLatin1Char('/') + THandheldSim::MarkerName);
    if (marker.isFile() && !marker.isSymLink()) {
        return;
    }
    const QByteArray text = "A handheld simulated by handheld-sim, which may erase this folder.\n";
    QFile file(marker.filePath());
    // NewOnly fails when anything already has the marker's name, a link included, so the text is
    // never written through a link; that case throws.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(text) != text.size()) {
        throw Exception(
            QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
    }
}

void MakeFreshDevice(const QString& AFolder) {
    // mkpath makes the folder and its "My Documents" subfolder in one call and succeeds when they
    // already exist, so Reset can also use it to rebuild the empty layout.
    if (!QDir().mkpath(AFolder + QStringLiteral("/My Documents"))) {
        throw Exception(QStringLiteral("Cannot make the handheld's folder %1").arg(AFolder));
    }
    WriteMarker(AFolder);
}

void MakeParent(const QString& APath) {
    if (!QDir().mkpath(QFileInfo(APath).path())) {
        throw Exception(QStringLiteral("Cannot make the folder of %1").arg(APath));
    }
}

void WriteWhole(const QString& APath, const QByteArray& AContent) {
    MakeParent(APath);
    // The desktop may read at any moment it is docked: it sees the old file or the new one.
    QSaveFile file(APath);
    // QSaveFile writes to a temporary file, and commit puts it in the target's place.
    if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size() ||
        !file.commit()) {
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(APath, file.errorString()));
    }
}

// A pipe or device in a file's place would block whoever opens it.
void RequireRegularFile(const QString& APath) {
    struct stat st {};
    // lstat does not follow links, so a link in the file's place is refused too; when lstat fails,
    // for example on a missing path, nothing is thrown here.
    if (::lstat(QFile::encodeName(APath).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw Exception(QStringLiteral("%1 is not a file; nothing was read or written").arg(APath));
    }
}

QByteArray ReadWhole(const QString& APath) {
    QFile file(APath);
    // A missing file reads as empty, so callers treat an absent file like an empty one.
    if (!file.exists()) {
        return QByteArray();
    }
    RequireRegularFile(APath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception(QStringLiteral("Cannot read %1: %2").arg(APath, file.errorString()));
    }
    return file.readAll();
}

QString Listing(const QString& ATitle, const QString& APath) {
    if (!QFileInfo::exists(APath)) {
        return ATitle + QStringLiteral(": none\n");
    }
    const QStringList lines = LinesFromFileBytes(ReadWhole(APath));
    // For two lines "a" and "b" the result is "<title>: 2 line(s)", then "  a" and "  b", each on
    // its own line.
    QString text = ATitle + QStringLiteral(": %1 line(s)\n").arg(lines.size());
    for (const QString& line : lines) {
        text += QStringLiteral("  ") + line + QLatin1Char('\n');
    }
    return text;
}

bool Inside(const QString& ACanonicalRoot, const QString& APath) {
    // canonicalFilePath resolves links and is empty for a path that does not exist, so a dangling
    // link never counts as inside.
    const QString canonical = QFileInfo(APath).canonicalFilePath();
    return !canonical.isEmpty() &&
           (canonical == ACanonicalRoot || canonical.startsWith(ACanonicalRoot + QLatin1Char('/')));
}

// The scanned-items file as the handheld application keeps it: in the encoding its byte-order
// mark names, else in the ANSI code page, and only ever added to.
class TItemsFile {
public:
    // A missing file is made only when something is appended.
    explicit TItemsFile(const QString& APath) : FFile(APath) {
        // With no file, the object stays closed with size 0, ANSI and no byte-order mark, so
        // EndsWithBreak is true and nothing is read.
        if (!QFileInfo::exists(APath)) {
            return;
        }
        RequireRegularFile(APath);
        Open();
        FSize = FFile.size();
        // At most three bytes are read; a file shorter than a mark stays ANSI.
        const QByteArray head = ReadAt(0, qMin<qint64>(FSize, 3));
        if (head.startsWith("\xEF\xBB\xBF")) {
            FEncoding = TEncoding::Utf8;
            FTextStart = 3;
        } else if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
            FEncoding = head.startsWith("\xFF\xFE") ? TEncoding::Utf16Le : TEncoding::Utf16Be;
            FTextStart = 2;
            FUnit = 2;
            // After a two-byte mark, the remaining size must be even so that stepping by two lands
            // on code units. For example, 7 bytes leave 5 and throw.
            if ((FSize - FTextStart) % 2 != 0) {
                throw Exception(QStringLiteral("%1 is UTF-16 with an odd number of bytes; "
                                               "nothing was recorded")
                                    .arg(APath));
            }
        }
    }

    // What the encoding is called in a message.
    QString EncodingName() const {
        switch (FEncoding) {
        case TEncoding::Ansi:
            return QStringLiteral("the ANSI code page %1").arg(AnsiCodePage());
        case TEncoding::Utf8:
            return QStringLiteral("UTF-8");
        default:
            return QStringLiteral("UTF-16");
        }
    }

    // The text in the file's encoding; nullopt when it would read back as something else.
    std::optional<QByteArray> Encode(const QString& AText) const {
        // Only the text's characters are encoded; no byte-order mark is added.
        switch (FEncoding) {
        case TEncoding::Ansi:
            return EncodeAnsiExactly(AText);
        case TEncoding::Utf8: {
            const QByteArray bytes = AText.toUtf8();
            // The round trip rejects text that UTF-8 cannot carry unchanged, such as an unpaired
            // surrogate.
            return QString::fromUtf8(bytes) == AText ? std::optional(bytes) : std::nullopt;
        }
        default: {
            // The UTF-16 branch always succeeds: each QChar becomes two bytes in the file's order,
            // so 'A' (0x0041) is 41 00 in little-endian and 00 41 in big-endian.
            QByteArray bytes;
            bytes.reserve(AText.size() * 2);
            for (const QChar c : AText) {
                const char lo = static_cast<char>(c.unicode() & 0xFF);
                const char hi = static_cast<char>(c.unicode() >> 8);
                bytes += FEncoding == TEncoding::Utf16Le ? lo : hi;
                bytes += FEncoding == TEncoding::Utf16Le ? hi : lo;
            }
            return bytes;
        }
        }
    }

    // Whether the text is empty or its last line has its line break.
    bool EndsWithBreak() const {
        // Only the last unit is checked, and either CR or LF counts; a file that holds only its
        // byte-order mark counts as ending with a break.
        return FSize == FTextStart || IsBreak(ReadAt(FSize - FUnit, FUnit), 0);
    }

    // The number of the last location line, read back from the end only as far as that line;
    // nullopt when the file has none.
    std::optional<qint32> LastLocation() const {
        // Reads backward in 64 KiB chunks. The chunk size is even, and for UTF-16 the size minus
        // the mark is even, so every chunk start stays on a code-unit boundary.
        constexpr qint64 ChunkSize = 64 * 1024;
        qint64 end = FSize;
        QByteArray carry; // the part of a line that an earlier chunk begins
        for (;;) {
            const qint64 begin = qMax(FTextStart, end - ChunkSize);
            QByteArray data = ReadAt(begin, end - begin) + carry;
            qsizetype lineEnd = data.size();
            // Scans from the end; each break ends the candidate line after it, so lines are tried
            // newest first and the first location line found is returned.
            for (qsizetype i = data.size() - FUnit; i >= 0; i -= FUnit) {
                if (!IsBreak(data, i)) {
                    continue;
                }
                if (const auto location = LocationOf(data.mid(i + FUnit, lineEnd - i - FUnit))) {
                    return location;
                }
                // The next candidate ends at this break. A CR LF pair therefore also yields an
                // empty line between its two characters.
                lineEnd = i;
            }
            // Whatever comes before the chunk's first break may begin in the chunk before, so it
            // is kept and appended to that chunk's bytes.
            carry = data.left(lineEnd);
            if (begin == FTextStart) {
                // Once the start of the text is reached, the carried bytes are the file's first
                // line, which has no break before it.
                return LocationOf(carry); // the first line
            }
            end = begin;
        }
    }

    // The size when the object was made; Append does not change it, so Scan reads it as the length
    // before its write.
    qint64 Size() const { return FSize; }

    // Cuts the file back to ASize bytes, taking back what was appended since.
    void CutBack(qint64 ASize) {
        // A closed file means nothing was appended through this object, so there is nothing to
        // take back.
        if (FFile.isOpen()) {
            FFile.resize(ASize);
        }
    }

    void Append(const QByteArray& ABytes) {
        // Made and opened only on the first append, after its folder is created.
        if (!FFile.isOpen()) {
            MakeParent(FFile.fileName());
            Open();
        }
        if (FFile.write(ABytes) != ABytes.size()) {
            throw Exception(
                QStringLiteral("Cannot write %1: %2").arg(FFile.fileName(), FFile.errorString()));
        }
    }

private:
    enum class TEncoding { Ansi, Utf8, Utf16Le, Utf16Be };

    // Append mode sends every write to the end, even after ReadAt has moved the position.
    void Open() {
        // Unbuffered, so that the new lines go to the file in one write.
        if (!FFile.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
            throw Exception(
                QStringLiteral("Cannot open %1: %2").arg(FFile.fileName(), FFile.errorString()));
        }
    }

    // A short read or a failed seek throws, so callers never parse a partial chunk.
    QByteArray ReadAt(qint64 AOffset, qint64 ASize) const {
        if (ASize <= 0) {
            return QByteArray();
        }
        QByteArray bytes;
        if (FFile.seek(AOffset)) {
            bytes = FFile.read(ASize);
        }
        if (bytes.size() != ASize) {
            throw Exception(
                QStringLiteral("Cannot read %1: %2").arg(FFile.fileName(), FFile.errorString()));
        }
        return bytes;
    }

    // AAt must leave room for a whole unit; the callers step by FUnit from the end, which keeps it
    // so.
    bool IsBreak(const QByteArray& ABytes, qsizetype AAt) const {
        const auto isCrLf = [](char c) { return c == '\r' || c == '\n'; };
        switch (FEncoding) {
        case TEncoding::Utf16Le:
            // Both bytes are checked, so U+0D0A, stored as 0A 0D in little-endian, is not taken
            // for a break.
            return isCrLf(ABytes[AAt]) && ABytes[AAt + 1] == '\0';
        case TEncoding::Utf16Be:
            return ABytes[AAt] == '\0' && isCrLf(ABytes[AAt + 1]);
        default:
            // Line breaks are never part of another character in an ANSI code page.
            return isCrLf(ABytes[AAt]);
        }
    }

    // Decodes the line in the file's encoding and then applies the same location-line test used
    // for scanned numbers.
    std::optional<qint32> LocationOf(const QByteArray& ALine) const {
        QString line;
        switch (FEncoding) {
        case TEncoding::Ansi:
            line = DecodeAnsi(ALine.constData(), ALine.size());
            break;
        case TEncoding::Utf8:
            line = QString::fromUtf8(ALine);
            break;
        default:
            for (qsizetype i = 0; i + 1 < ALine.size(); i += 2) {
                const auto lo = uchar(ALine[i + (FEncoding == TEncoding::Utf16Le ? 0 : 1)]);
                const auto hi = uchar(ALine[i + (FEncoding == TEncoding::Utf16Le ? 1 : 0)]);
                line += QChar(char16_t(lo | (hi << 8)));
            }
            break;
        }
        return IsLocationLine(line) ? std::optional(LocationNumberOf(line)) : std::nullopt;
    }

    // mutable because the const readers seek and read, which move the position.
    mutable QFile FFile;
    qint64 FSize = 0;
    TEncoding FEncoding = TEncoding::Ansi;
    // Bytes of byte-order mark before the text: 0, 2 or 3.
    qint64 FTextStart = 0;
    int FUnit = 1; // bytes of one character of a line break
};

} // namespace

// cleanPath drops a trailing slash, so "/tmp/dev/" becomes "/tmp/dev" and fileName below gives
// "dev".
THandheldSim::THandheldSim(const QString& ARoot) : FRoot(QDir::cleanPath(ARoot)) {}

bool THandheldSim::Docked() const {
    return QFileInfo(FRoot).isDir();
}

QString THandheldSim::ParkedPath() const {
    const QFileInfo root(FRoot);
    // For "/tmp/dev" this is "/tmp/.dev.undocked", and StagingPath gives "/tmp/.dev.docking". Both
    // sit in the root's parent folder, so the renames between them stay in one folder.
    return root.path() + QStringLiteral("/.") + root.fileName() + QStringLiteral(".undocked");
}

QString THandheldSim::StagingPath() const {
    const QFileInfo root(FRoot);
    return root.path() + QStringLiteral("/.") + root.fileName() + QStringLiteral(".docking");
}

// Not const: when neither folder exists, it makes a fresh, marked device in the parked place.
QString THandheldSim::Storage() {
    if (Docked()) {
        return FRoot;
    }
    if (!QFileInfo(ParkedPath()).isDir()) {
        MakeFreshDevice(ParkedPath());
    }
    return ParkedPath();
}

bool THandheldSim::IsSimulated(const QString& AFolder) const {
    const QFileInfo folder(AFolder);
    // A linked folder is never taken as simulated, even when its target holds a marker.
    if (folder.isSymLink() || !folder.isDir()) {
        return false;
    }
    const QFileInfo marker(AFolder + QLatin1Char('/') + MarkerName);
    if (marker.isFile() && !marker.isSymLink()) {
        return true;
    }
    // The simulator's own folder counts also when an earlier version made it without a marker.
    return FRoot == DefaultHandheldDeviceRoot() && (AFolder == FRoot || AFolder == ParkedPath());
}

void THandheldSim::RequireSimulated(const QString& AFolder, const QString& AAction) const {
    // The link is checked first, so the message says why the folder is refused.
    if (QFileInfo(AFolder).isSymLink()) {
        throw Exception(QStringLiteral("Refusing to %1 %2: it is a symbolic link, and handheld-sim "
                                       "does not follow links out of the handheld's folder")
                            .arg(AAction, AFolder));
    }
    if (!IsSimulated(AFolder)) {
        throw Exception(
            QStringLiteral(
                "Refusing to %1 %2: it is not a simulated handheld (it holds no %3 "
                "file, which handheld-sim writes into the handhelds it makes). Check --root and "
                "VARROWBY_HANDHELD_ROOT.")
                .arg(AAction, AFolder, MarkerName));
    }
}

QString THandheldSim::HostPath(const QString& AStorage, const QString& ARelative) {
    const QString root = QFileInfo(AStorage).canonicalFilePath();
    QString path = AStorage;
    // Each part is matched case-insensitively against what exists; a part with no match is
    // appended as given. For example, "My Documents/Items.dat" resolves to an existing "my
    // documents" folder.
    for (const QString& part : ARelative.split(QLatin1Char('/'))) {
        const QString existing = ResolvePathNoCase(path + QLatin1Char('/') + part);
        path = existing.isEmpty() ? path + QLatin1Char('/') + part : existing;
        // The link check runs at every step, so a link part way down that leads out throws before
        // deeper parts are resolved.
        if (QFileInfo(path).isSymLink() && !Inside(root, path)) {
            throw Exception(
                QStringLiteral("%1 is a symbolic link that leads out of the handheld's folder %2")
                    .arg(path, AStorage));
        }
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
    // A staging folder left by an interrupted dock is reused, since mkpath succeeds on an existing
    // folder.
    if (!QDir().mkpath(staging)) {
        throw Exception(QStringLiteral("Cannot make %1").arg(staging));
    }
    const QString parked = ParkedPath();
    if (QFileInfo(parked).isDir()) {
        QDir from(parked);
        // Hidden entries are included so that the marker moves with the files.
        for (const QString& entry : from.entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                   QDir::NoDotAndDotDot)) {
            if (!QDir().rename(parked + QLatin1Char('/') + entry,
                               staging + QLatin1Char('/') + entry)) {
                throw Exception(QStringLiteral("Cannot move %1 into %2").arg(entry, staging));
            }
        }
        QDir().rmdir(parked);
        // The marker is written again only if the parked folder had none.
        WriteMarker(staging);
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
    RequireSimulated(FRoot, QStringLiteral("move aside"));
    // An existing parked folder or file is never overwritten.
    if (QFileInfo::exists(ParkedPath())) {
        throw Exception(QStringLiteral("Cannot undock: %1 is in the way").arg(ParkedPath()));
    }
    if (!QDir().rename(FRoot, ParkedPath())) {
        throw Exception(QStringLiteral("Cannot undock: %1 cannot be moved").arg(FRoot));
    }
    return QStringLiteral("Undocked; the handheld's files are kept in %1.").arg(ParkedPath());
}

QString THandheldSim::Install() {
    // A folder that was there before is not marked: it may be a real handheld's.
    WriteWhole(HostPath(Storage(), AppRelative), "Quillet handheld application (simulated)\n");
    return QStringLiteral("The handheld application is installed.");
}

QString THandheldSim::Uninstall() {
    const QString app = HostPath(Storage(), AppRelative);
    // A missing application is not an error, so uninstalling twice succeeds.
    if (QFileInfo::exists(app) && !QFile::remove(app)) {
        throw Exception(QStringLiteral("Cannot remove %1").arg(app));
    }
    return QStringLiteral("The handheld application is removed.");
}

QString THandheldSim::Scan(const QString& ALocNo, const QStringList& AEvpNos) {
    qint32 location = 0;
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // The pattern rejects signs and spaces, and TryStrToInt rejects values that overflow, such as
    // "2147483648".
    if (!digits.match(ALocNo).hasMatch() || !TryStrToInt(ALocNo, location)) {
        throw Exception(
            QStringLiteral("The location number \"%1\" is not a whole number from 0 to 2147483647")
                .arg(ALocNo));
    }
    if (AEvpNos.isEmpty()) {
        throw Exception(QStringLiteral("Nothing to scan: give one or more evidence numbers"));
    }
    // Every number is checked before the file is opened, so a bad one leaves the file untouched.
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
    TItemsFile file(HostPath(Storage(), ItemsRelative));
    // CR LF encodes in every encoding, so dereferencing is safe here.
    const QByteArray lineBreak = *file.Encode(QStringLiteral("\r\n"));
    QByteArray bytes = file.EndsWithBreak() ? QByteArray() : lineBreak; // ends its last line
    QStringList lines;
    // A location line is written only when the last one in the file differs. If the last location
    // is 7, Scan("7", {"A","B"}) appends just "A" and "B"; Scan("8", ...) first appends the
    // location line for 8.
    if (file.LastLocation() != location) {
        lines.append(LocationLine(location));
    }
    lines.append(AEvpNos);
    for (const QString& line : lines) {
        // An encoding failure throws before Append, so nothing has been written yet.
        const std::optional<QByteArray> encoded = file.Encode(line);
        if (!encoded) {
            throw Exception(
                QStringLiteral("\"%1\" cannot be written in Items.dat, whose text is in "
                               "%2: the handheld would store something else. Nothing "
                               "was recorded.")
                    .arg(line, file.EncodingName()));
        }
        bytes += *encoded + lineBreak;
    }
    const qint64 before = file.Size();
    // All new lines, with any break that ends the old last line, go out in this one write.
    file.Append(bytes);
    // Told only when the desktop reads them back as scans of this location.
    const QList<TScan> scans = ReadScanFile(ReadWhole(HostPath(Storage(), ItemsRelative))).Scans;
    // The last AEvpNos.size() scans must match the new numbers in order and carry this location;
    // otherwise the file is cut back to its earlier size.
    bool read = scans.size() >= AEvpNos.size();
    for (qsizetype i = 0; read && i < AEvpNos.size(); ++i) {
        const TScan& scan = scans[scans.size() - AEvpNos.size() + i];
        read = scan.LocNo == location && scan.EvpNo == AEvpNos[i];
    }
    if (!read) {
        file.CutBack(before);
        throw Exception(QStringLiteral("The desktop would not read these as scans of location %1 "
                                       "(see the lines Items.dat already holds); nothing was "
                                       "recorded.")
                            .arg(location));
    }
    return QStringLiteral("%1 scan(s) recorded in location %2.").arg(AEvpNos.size()).arg(location);
}

// Const and never creates folders: it reports on whichever folder exists.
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
    // When neither folder exists, Storage makes a marked parked device here, so the check below
    // passes and the erase is empty.
    const QString storage = Storage();
    RequireSimulated(storage, QStringLiteral("erase"));
    QDir dir(storage);
    for (const QString& entry :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry == MarkerName) {
            continue; // so that an interrupted reset can be run again
        }
        const QString path = storage + QLatin1Char('/') + entry;
        // A link is removed, never followed.
        const bool removed = QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()
                                 ? QDir(path).removeRecursively()
                                 : QFile::remove(path);
        if (!removed) {
            throw Exception(QStringLiteral("Cannot remove %1").arg(path));
        }
    }
    // Rebuilds "My Documents" and keeps the marker that was skipped above.
    MakeFreshDevice(storage);
    return QStringLiteral("The handheld is erased.");
}
