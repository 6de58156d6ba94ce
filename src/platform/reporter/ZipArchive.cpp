// Report archives with libzip, in libvarrowby-report-writer.so.
#include "platform/reporter/ReportWriterModule.h"
#include "platform/runtime/Exception.h"

#include <exception>
#include <zip.h>

namespace {

// Builds "context: libzip message", releases the error's resources and then throws; the caller's
// error must not be used afterwards.
[[noreturn]] void ArchiveError(const char* AWhat, zip_error_t* AError) {
    const QString text = QStringLiteral("%1: %2").arg(
        QLatin1String(AWhat), QString::fromLocal8Bit(zip_error_strerror(AError)));
    zip_error_fini(AError);
    throw Exception(text);
}

// Copies the archive's error before zip_discard frees the archive and its error, then reports the
// copy; the archive is gone after this call.
[[noreturn]] void ArchiveError(const char* AWhat, zip_t* AArchive) {
    zip_error_t copy;
    zip_error_init(&copy);
    zip_error_set(&copy, zip_error_code_zip(zip_get_error(AArchive)),
                  zip_error_code_system(zip_get_error(AArchive)));
    zip_discard(AArchive);
    ArchiveError(AWhat, &copy);
}

// Builds the archive in memory. A growable buffer source backs the archive, each entry is added
// from its QByteArray, and closing writes the zip into the buffer, which is then read back as one
// array.
QByteArray Pack(const QList<TArchiveEntry>& AEntries, const QString& APassword) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        ArchiveError("Cannot make the report archive", &error);
    }
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        // The archive was not created, so the buffer still belongs to this code and is freed here.
        zip_source_free(buffer);
        ArchiveError("Cannot make the report archive", &error);
    }
    // The buffer outlives the archive: closing the archive writes into it.
    zip_source_keep(buffer);
    const QByteArray password = APassword.toUtf8();
    for (const TArchiveEntry& entry : AEntries) {
        // The source points at entry.Data without taking ownership, so AEntries must stay
        // unchanged until zip_close has read the data.
        zip_source_t* data =
            zip_source_buffer(archive, entry.Data.constData(), zip_uint64_t(entry.Data.size()), 0);
        const zip_int64_t index =
            data ? zip_file_add(archive, entry.Name.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8)
                 : -1;
        // A source that zip_file_add did not take is still owned here and freed; after a
        // successful add, the archive owns it.
        if (index < 0) {
            if (data) {
                zip_source_free(data);
            }
            // The kept buffer holds an extra reference, so it is freed apart from the archive that
            // ArchiveError discards.
            zip_source_free(buffer);
            ArchiveError("Cannot add to the report archive", archive);
        }
        // An empty password leaves entries unencrypted; otherwise every entry gets AES-256 with
        // the same password.
        if (!password.isEmpty() &&
            zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_AES_256,
                                    password.constData()) < 0) {
            zip_source_free(buffer);
            ArchiveError("Cannot encrypt the report archive", archive);
        }
    }
    // On success zip_close frees the archive, and the finished zip now sits in the buffer.
    if (zip_close(archive) < 0) {
        zip_source_free(buffer);
        ArchiveError("Cannot write the report archive", archive);
    }
    QByteArray bytes;
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The buffer is reopened as a plain source to read the zip back, sized by its stat: a stat
    // size of 2048 must read exactly 2048 bytes, and a short read empties the result.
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
    // Any failure in the read-back steps leaves bytes empty and turns into this one error.
    if (bytes.isEmpty()) {
        throw Exception(QStringLiteral("Cannot read back the report archive"));
    }
    return bytes;
}

// Wraps AArchive in a source without copying it and opens it read-only with consistency checks.
// Each entry is then read in full, in index order, into a new TArchiveEntry.
QList<TArchiveEntry> Unpack(const QByteArray& AArchive, const QString& APassword) {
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
        // The default password applies to every encrypted entry; unencrypted entries ignore it.
        zip_set_default_password(archive, password.constData());
    }
    QList<TArchiveEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) < 0) {
            ArchiveError("Cannot read the report archive", archive);
        }
        // Opening an encrypted entry fails here when the password is missing or wrong.
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!file) {
            ArchiveError("Cannot read the report archive", archive);
        }
        TArchiveEntry entry;
        entry.Name = QString::fromUtf8(stat.name);
        entry.Data.resize(qsizetype(stat.size));
        // stat.size is the uncompressed size, so a full read fills entry.Data exactly; fewer bytes
        // means the entry could not be read in full.
        const zip_int64_t read = zip_fread(file, entry.Data.data(), stat.size);
        zip_fclose(file);
        if (read != zip_int64_t(stat.size)) {
            ArchiveError("Cannot read the report archive", archive);
        }
        entries << entry;
    }
    // Reading leaves the archive unchanged, so it is discarded rather than closed.
    zip_discard(archive);
    return entries;
}

// Runs AWork; an empty text when it went well, else the reason.
template <typename TWork>
QString Caught(const TWork& AWork) {
    // An Exception with an empty message gets a generic text; exception types outside these two
    // still propagate to the caller.
    try {
        AWork();
        return QString();
    } catch (const Exception& e) {
        return e.Message().isEmpty() ? QStringLiteral("The report archive failed") : e.Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

} // namespace

// An empty result means AArchive now holds the new zip; on failure AArchive keeps its former
// contents, because the assignment never runs.
QString PackArchiveBytes(const QList<TArchiveEntry>& AEntries, const QString& APassword,
                         QByteArray& AArchive) {
    return Caught([&] { AArchive = Pack(AEntries, APassword); });
}

// On failure AEntries keeps its former contents, because Unpack throws before the assignment.
QString UnpackArchiveBytes(const QByteArray& AArchive, const QString& APassword,
                           QList<TArchiveEntry>& AEntries) {
    return Caught([&] { AEntries = Unpack(AArchive, APassword); });
}
