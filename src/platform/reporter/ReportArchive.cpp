#include "platform/reporter/ReportArchive.h"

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
#include <zip.h>

namespace {

[[noreturn]] void ArchiveError(const char* AWhat, zip_error_t* AError) {
    const QString text = QStringLiteral("%1: %2").arg(
        QLatin1String(AWhat), QString::fromLocal8Bit(zip_error_strerror(AError)));
    zip_error_fini(AError);
    throw Exception(text);
}

[[noreturn]] void ArchiveError(const char* AWhat, zip_t* AArchive) {
    zip_error_t copy;
    zip_error_init(&copy);
    zip_error_set(&copy, zip_error_code_zip(zip_get_error(AArchive)),
                  zip_error_code_system(zip_get_error(AArchive)));
    zip_discard(AArchive);
    ArchiveError(AWhat, &copy);
}

QString SystemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QByteArray PackArchive(const QList<TArchiveEntry>& AEntries, const QString& APassword) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        ArchiveError("Cannot make the report archive", &error);
    }
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer);
        ArchiveError("Cannot make the report archive", &error);
    }
    // The buffer outlives the archive: closing the archive writes into it.
    zip_source_keep(buffer);
    const QByteArray password = APassword.toUtf8();
    for (const TArchiveEntry& entry : AEntries) {
        zip_source_t* data =
            zip_source_buffer(archive, entry.Data.constData(), zip_uint64_t(entry.Data.size()), 0);
        const zip_int64_t index =
            data ? zip_file_add(archive, entry.Name.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8)
                 : -1;
        if (index < 0) {
            if (data) {
                zip_source_free(data);
            }
            zip_source_free(buffer);
            ArchiveError("Cannot add to the report archive", archive);
        }
        if (!password.isEmpty() &&
            zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_AES_256,
                                    password.constData()) < 0) {
            zip_source_free(buffer);
            ArchiveError("Cannot encrypt the report archive", archive);
        }
    }
    if (zip_close(archive) < 0) {
        zip_source_free(buffer);
        ArchiveError("Cannot write the report archive", archive);
    }
    QByteArray bytes;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_open(buffer) == 0) {
        if (zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
            bytes.resize(qsizetype(stat.size));
            if (zip_source_read(buffer, bytes.data(), stat.size) != zip_int64_t(stat.size)) {
                bytes.clear();
            }
        }
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    if (bytes.isEmpty()) {
        throw Exception(QStringLiteral("Cannot read back the report archive"));
    }
    return bytes;
}

QList<TArchiveEntry> UnpackArchive(const QByteArray& AArchive, const QString& APassword) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(AArchive.constData(), zip_uint64_t(AArchive.size()), 0, &error);
    if (!source) {
        ArchiveError("Cannot open the report archive", &error);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        zip_source_free(source);
        ArchiveError("Cannot open the report archive", &error);
    }
    const QByteArray password = APassword.toUtf8();
    if (!password.isEmpty()) {
        zip_set_default_password(archive, password.constData());
    }
    QList<TArchiveEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) < 0) {
            ArchiveError("Cannot read the report archive", archive);
        }
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!file) {
            ArchiveError("Cannot read the report archive", archive);
        }
        TArchiveEntry entry;
        entry.Name = QString::fromUtf8(stat.name);
        entry.Data.resize(qsizetype(stat.size));
        const zip_int64_t read = zip_fread(file, entry.Data.data(), stat.size);
        zip_fclose(file);
        if (read != zip_int64_t(stat.size)) {
            ArchiveError("Cannot read the report archive", archive);
        }
        entries << entry;
    }
    zip_discard(archive);
    return entries;
}

void WriteOwnerOnlyFile(const QString& APath, const QByteArray& AData) {
    const QByteArray target = QFile::encodeName(APath);
    const QByteArray temporary = target + ".part";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(APath, SystemError()));
    }
    // A file left over from an earlier run keeps its rights on O_TRUNC.
    ::fchmod(fd, 0600);
    qsizetype done = 0;
    while (done < AData.size()) {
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
    if (::fsync(fd) != 0 || ::close(fd) != 0 ||
        ::rename(temporary.constData(), target.constData()) != 0) {
        const QString reason = SystemError();
        ::unlink(temporary.constData());
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(APath, reason));
    }
}

QString ReportFileAppName() {
    QString name = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    if (name.isEmpty()) {
        name = QFileInfo(ProgramFilePath()).completeBaseName();
    }
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return name.isEmpty() ? QStringLiteral("report") : name;
}

QString EnsureReportFolder() {
    const QString folder = ReportFolder();
    if (!QFileInfo(folder).isDir()) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return folder;
}

namespace {

const QString ToSendMark = QStringLiteral(".to-send");

QString Suffix(TKeptAs AAs) {
    return (AAs == TKeptAs::ToSend ? ToSendMark : QString()) + QStringLiteral(".zip");
}

// The name without ".zip" and without the mark, the same for both kinds of a report.
QString StemOf(const QString& AFileName) {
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
        return folder.exists(AStem + Suffix(TKeptAs::LocalOnly)) ||
               folder.exists(AStem + Suffix(TKeptAs::ToSend));
    };
    if (ADateInName) {
        const QString stem =
            app + QLatin1Char('-') +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        QString name = stem;
        for (int n = 2; taken(name); ++n) {
            name = QStringLiteral("%1-%2").arg(stem).arg(n);
        }
        return name + Suffix(AAs);
    }
    // One past the highest number in use, so that numbers follow the order of the reports.
    int highest = 0;
    const QString prefix = app + QLatin1Char('-');
    for (const QString& name : folder.entryList({prefix + QStringLiteral("*.zip")}, QDir::Files)) {
        bool ok = false;
        const int n = StemOf(name).mid(prefix.size()).toInt(&ok);
        if (ok) {
            highest = qMax(highest, n);
        }
    }
    return QStringLiteral("%1-%2").arg(app).arg(highest + 1) + Suffix(AAs);
}

QStringList KeptReports() {
    return KeptReportsMatching(QStringLiteral("*.zip"));
}

QStringList ReportsToSend() {
    return KeptReportsMatching(QStringLiteral("*") + ToSendMark + QStringLiteral(".zip"));
}

bool IsReportToSend(const QString& APath) {
    return APath.endsWith(ToSendMark + QStringLiteral(".zip"));
}

QString ReportSendName(const QString& APath) {
    return StemOf(QFileInfo(APath).fileName()) + QStringLiteral(".zip");
}

QString KeepReport(const QByteArray& AArchive, const QString& AAppName, bool ADateInName,
                   TKeptAs AAs) {
    const QString path =
        QDir(EnsureReportFolder()).filePath(NewReportFileName(AAppName, ADateInName, AAs));
    WriteOwnerOnlyFile(path, AArchive);
    QStringList kept = KeptReports();
    kept.removeAll(path); // the new one stays whatever its time stamp says
    while (kept.size() + 1 > MaxKeptReports()) {
        QFile::remove(kept.takeFirst());
    }
    return path;
}
