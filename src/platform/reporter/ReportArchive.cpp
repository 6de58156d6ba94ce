/*
 * Stores report archives in the report folder and gives them names. PackArchive and UnpackArchive
 * pass the work to the loaded writer library's table and raise its error text as an Exception.
 * KeepReport asks NewReportFileName for a stem that no report of either kind uses, and writes the
 * bytes with WriteOwnerOnlyFile. It then lists the folder oldest first and removes the oldest
 * archives until MaxKeptReports() remain. A ".to-send" mark before ".zip" separates reports that
 * may be sent from those kept back, and StemOf strips it so that both kinds share one numbering
 * and one send name.
 */
#include "platform/reporter/ReportArchive.h"

#include "platform/reporter/ReportWriterPlugin.h"
#include "platform/reporter/Reporter.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/OsInfo.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno at the time of the call, so it must come before any other call that may change
// errno; the write paths take it before close and unlink for that reason.
QString SystemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Raises instead of returning null, so a caller only reaches the table when the library loaded.
const TReportWriterTable& Writer() {
    const TReportWriterTable* writer = ReportWriterTable();
    if (!writer) {
        throw Exception(
            QStringLiteral("The report writer (%1) cannot be loaded.").arg(ReportWriterLibrary));
    }
    return *writer;
}

} // namespace

QByteArray PackArchive(const QList<TArchiveEntry>& AEntries, const QString& APassword) {
    QByteArray bytes;
    // An empty error text means success; any other text is raised unchanged.
    const QString error = Writer().Pack(AEntries, APassword, bytes);
    if (!error.isEmpty()) {
        throw Exception(error);
    }
    return bytes;
}

QList<TArchiveEntry> UnpackArchive(const QByteArray& AArchive, const QString& APassword) {
    QList<TArchiveEntry> entries;
    const QString error = Writer().Unpack(AArchive, APassword, entries);
    if (!error.isEmpty()) {
        throw Exception(error);
    }
    return entries;
}

void WriteOwnerOnlyFile(const QString& APath, const QByteArray& AData) {
    const QByteArray target = QFile::encodeName(APath);
    // Written beside the target and then renamed over it, so a reader sees either the old file or
    // the whole new one.
    const QByteArray temporary = target + ".part";
    // Mode 0600 takes effect only when the file is created here.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(APath, SystemError()));
    }
    // A file left over from an earlier run keeps its rights on O_TRUNC.
    ::fchmod(fd, 0600);
    qsizetype done = 0;
    while (done < AData.size()) {
        // Loops because write may take fewer bytes than asked; a return of 0 counts as a failure,
        // so the loop cannot spin.
        const ssize_t n = ::write(fd, AData.constData() + done, size_t(AData.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const QString reason = SystemError();
            ::close(fd);
            ::unlink(temporary.constData());
            throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(APath, reason));
        }
        done += n;
    }
    // The data reaches the disk before the rename puts it in place. On a failure the temporary
    // file is removed and the target keeps its earlier content.
    if (::fsync(fd) != 0 || ::close(fd) != 0 ||
        ::rename(temporary.constData(), target.constData()) != 0) {
        const QString reason = SystemError();
        ::unlink(temporary.constData());
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(APath, reason));
    }
}

QString ReportFileAppName() {
    // Falls back to the program file's name when there is no application object or it has no name.
    QString name = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    if (name.isEmpty()) {
        name = QFileInfo(ProgramFilePath()).completeBaseName();
    }
    // Any character outside letters, digits, dot, underscore and hyphen becomes an underscore, so
    // "My App" gives "My_App"; an empty result becomes "report".
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return name.isEmpty() ? QStringLiteral("report") : name;
}

QString EnsureReportFolder() {
    const QString folder = ReportFolder();
    // Rights are set only on a folder made here; an existing folder keeps its own.
    if (!QFileInfo(folder).isDir()) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return folder;
}

namespace {

const QString ToSendMark = QStringLiteral(".to-send");

// LocalOnly gives ".zip" and ToSend gives ".to-send.zip".
QString Suffix(TKeptAs AAs) {
    return (AAs == TKeptAs::ToSend ? ToSendMark : QString()) + QStringLiteral(".zip");
}

// The name without ".zip" and without the mark, the same for both kinds of a report.
QString StemOf(const QString& AFileName) {
    // Example: "app-3.to-send.zip" and "app-3.zip" both give "app-3".
    QString stem = AFileName.endsWith(QLatin1String(".zip")) ? AFileName.chopped(4) : AFileName;
    if (stem.endsWith(ToSendMark)) {
        stem.chop(ToSendMark.size());
    }
    return stem;
}

QStringList KeptReportsMatching(const QString& APattern) {
    const QDir folder(ReportFolder());
    QStringList out;
    // Oldest first; the name, numbers compared as numbers, breaks ties of the same time.
    QFileInfoList files = folder.entryInfoList({APattern}, QDir::Files);
    QCollator collator;
    collator.setNumericMode(true);
    // Archives with the same time stamp fall back to numeric name order, so "app-9.zip" sorts
    // before "app-10.zip".
    std::sort(files.begin(), files.end(), [&](const QFileInfo& A, const QFileInfo& B) {
        const QDateTime a = A.lastModified(), b = B.lastModified();
        return a != b ? a < b : collator.compare(A.fileName(), B.fileName()) < 0;
    });
    for (const QFileInfo& f : files) {
        out << f.absoluteFilePath();
    }
    return out;
}

} // namespace

QString NewReportFileName(const QString& AAppName, bool ADateInName, TKeptAs AAs) {
    const QDir folder(EnsureReportFolder());
    const QString app = AAppName.isEmpty() ? QStringLiteral("report") : AAppName;
    // A stem is used by one report only, whatever it waits for.
    const auto taken = [&](const QString& AStem) {
        // Both suffixes are checked, so a new name of one kind never shares its stem with an
        // existing report of the other kind.
        return folder.exists(AStem + Suffix(TKeptAs::LocalOnly)) ||
               folder.exists(AStem + Suffix(TKeptAs::ToSend));
    };
    if (ADateInName) {
        const QString stem =
            app + QLatin1Char('-') +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        QString name = stem;
        // When the stem is taken, "-2", "-3" and so on are appended until a free one is found.
        for (int n = 2; taken(name); ++n) {
            name = QStringLiteral("%1-%2").arg(stem).arg(n);
        }
        return name + Suffix(AAs);
    }
    // One past the highest number in use, so that numbers follow the order of the reports.
    int highest = 0;
    const QString prefix = app + QLatin1Char('-');
    // Both kinds match "*.zip"; StemOf removes the mark before the number is read.
    for (const QString& name : folder.entryList({prefix + QStringLiteral("*.zip")}, QDir::Files)) {
        bool ok = false;
        // Example: with prefix "app-", "app-7.to-send.zip" gives the stem "app-7" and the rest
        // "7", so highest becomes 7. A dated name's rest holds hyphens and does not parse, so it
        // does not count.
        const int n = StemOf(name).mid(prefix.size()).toInt(&ok);
        if (ok) {
            highest = qMax(highest, n);
        }
    }
    // With no numbered report in the folder, the first name is "<app>-1" plus the suffix.
    return QStringLiteral("%1-%2").arg(app).arg(highest + 1) + Suffix(AAs);
}

QStringList KeptReports() {
    return KeptReportsMatching(QStringLiteral("*.zip"));
}

QStringList ReportsToSend() {
    // The pattern is "*.to-send.zip".
    return KeptReportsMatching(QStringLiteral("*") + ToSendMark + QStringLiteral(".zip"));
}

bool IsReportToSend(const QString& APath) {
    // Looks only at how the path ends; the file need not exist.
    return APath.endsWith(ToSendMark + QStringLiteral(".zip"));
}

QString ReportSendName(const QString& APath) {
    // Example: a path ending in "app-3.to-send.zip" gives "app-3.zip".
    return StemOf(QFileInfo(APath).fileName()) + QStringLiteral(".zip");
}

QString KeepReport(const QByteArray& AArchive, const QString& AAppName, bool ADateInName,
                   TKeptAs AAs) {
    const QString path =
        QDir(EnsureReportFolder()).filePath(NewReportFileName(AAppName, ADateInName, AAs));
    WriteOwnerOnlyFile(path, AArchive);
    QStringList kept = KeptReports();
    // Removing it keeps the new file out of the cut, whatever its place in the order; it is the +1
    // counted below.
    kept.removeAll(path); // the new one stays whatever its time stamp says
    // Example: with MaxKeptReports() at 5 and 7 other archives, the three oldest are removed,
    // which leaves 4 plus the new one.
    while (kept.size() + 1 > MaxKeptReports()) {
        QFile::remove(kept.takeFirst());
    }
    return path;
}
