/*
 * Keeps the process's server model and builds new server folders from it. SetModel stores the
 * model in one function-local static pointer. The name helpers (BaseDatabase, DatabaseNames,
 * CanonicalName, DatabaseFile) read that pointer through Model(), which raises until a model with
 * at least one database is set. CreateEmbeddedServer creates each model database in a hidden
 * folder beside the target, in model order, then tempdb. It protects every file, lets the caller
 * populate the folder, and only then renames it into place. The base database alone gets
 * ServerSettings, the logins table and the settings rows.
 */
#include "platform/embedded/EmbeddedServer.h"

#include "platform/data/ConnectionString.h"
#include "platform/data/SqliteDatabase.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/GlobalTempTables.h"
#include "platform/embedded/PasswordHash.h"
#include "platform/embedded/SqlFunctions.h"
#include "platform/embedded/SqlLogins.h"
#include "platform/runtime/Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

const QString TEmbeddedServer::TempDatabase = QStringLiteral("tempdb");

namespace {

// A function-local static, so SetModel and Model share one pointer whichever caller reaches it
// first.
std::shared_ptr<const TEmbeddedServerModel>& RegisteredModel() {
    static std::shared_ptr<const TEmbeddedServerModel> model;
    return model;
}

// The engine's own table in the base database.
const QString ServerSettingsSchema = QStringLiteral(
    "CREATE TABLE ServerSettings (Name VARCHAR(50) NOT NULL PRIMARY KEY, Value VARCHAR(200) NULL)");

} // namespace

// A missing name gives an empty string, whose conversion fails like any non-number: "12" gives 12,
// while "" or "abc" gives ADefault.
qint64 TServerSettings::Number(const QString& AName, qint64 ADefault) const {
    bool ok = false;
    const qint64 value = Values.value(AName).toLongLong(&ok);
    return ok ? value : ADefault;
}

TServerSettings TServerSettings::MinimalHashCost() {
    TServerSettings settings;
    settings.PasswordOpsLimit = crypto_pwhash_argon2id_OPSLIMIT_MIN;
    // libsodium gives the memory minimum in bytes; the settings keep KiB.
    settings.PasswordMemLimitKiB = crypto_pwhash_argon2id_MEMLIMIT_MIN / 1024;
    return settings;
}

namespace {

// The entry of AList in ADatabase named AName, both without regard to letter case.
template <class T>
const T* FindEntry(const QList<T>& AList, const QString& ADatabase, const QString& AName) {
    // The first match in list order wins, so a later duplicate entry is never found.
    for (const T& entry : AList) {
        if (entry.Database.compare(ADatabase, Qt::CaseInsensitive) == 0 &&
            entry.Name.compare(AName, Qt::CaseInsensitive) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

const TEmbeddedServerModel::TProcedure*
TEmbeddedServerModel::FindProcedure(const QString& ADatabase, const QString& AName) const {
    return FindEntry(Procedures, ADatabase, AName);
}

const TEmbeddedServerModel::TFunction*
TEmbeddedServerModel::FindFunction(const QString& ADatabase, const QString& AName) const {
    return FindEntry(Functions, ADatabase, AName);
}

bool TEmbeddedServerModel::HasFunction(const QString& AName) const {
    // Unlike FindFunction, any database matches here.
    return std::any_of(Functions.begin(), Functions.end(), [&](const TFunction& f) {
        return f.Name.compare(AName, Qt::CaseInsensitive) == 0;
    });
}

QString TEmbeddedServerModel::SqliteFunctionName(const TFunction& AFunction) {
    // Database "Sales" and Name "Total" give "udf_Sales_Total", spelled as the model spells them.
    return QStringLiteral("udf_%1_%2").arg(AFunction.Database, AFunction.Name);
}

const TEmbeddedServerModel& TEmbeddedServer::Model() {
    const std::shared_ptr<const TEmbeddedServerModel>& model = RegisteredModel();
    // An empty database list counts as unregistered, because BaseDatabase reads the first entry.
    if (!model || model->Databases.isEmpty()) {
        throw EDatabaseError(QStringLiteral("No embedded server model is registered"));
    }
    return *model;
}

void TEmbeddedServer::SetModel(std::shared_ptr<const TEmbeddedServerModel> AModel) {
    RegisteredModel() = std::move(AModel);
}

QString TEmbeddedServer::BaseDatabase() {
    return Model().Databases.front().Name;
}

QStringList TEmbeddedServer::DatabaseNames() {
    QStringList names;
    for (const TEmbeddedServerModel::TDatabase& database : Model().Databases) {
        names.append(database.Name);
    }
    names.append(TempDatabase);
    return names;
}

QStringList TEmbeddedServer::CatalogNames() {
    QStringList names = DatabaseNames();
    names.removeAll(TempDatabase);
    return names;
}

QString TEmbeddedServer::CanonicalName(const QString& ADatabase) {
    const QString wanted = ADatabase.trimmed();
    // tempdb is matched before the model, so its constant spelling comes back.
    if (wanted.compare(TempDatabase, Qt::CaseInsensitive) == 0) {
        return TempDatabase;
    }
    for (const TEmbeddedServerModel::TDatabase& database : Model().Databases) {
        if (database.Name.compare(wanted, Qt::CaseInsensitive) == 0) {
            return database.Name;
        }
    }
    return QString();
}

QString TEmbeddedServer::DatabaseFile(const QString& AFolder, const QString& ADatabase) {
    return QDir(AFolder).filePath(CanonicalName(ADatabase) + QStringLiteral(".db"));
}

QString TEmbeddedServer::ConnectionString(const QString& AFolder, const QString& ADatabase) {
    TConnectionParams params;
    params.SetValue(QStringLiteral("Provider"), TEmbeddedDriver::ProviderName);
    // Made absolute so the string opens the same folder from any working directory.
    params.SetValue(QStringLiteral("Data Source"), QFileInfo(AFolder).absoluteFilePath());
    params.SetValue(QStringLiteral("Initial Catalog"), ADatabase);
    return params.ToString();
}

namespace {

void CreateDatabase(const QString& AFolder, const QString& AName, const QStringList& ASchema,
                    const TServerSettings& ASettings) {
    TSqliteDatabase db;
    db.Open(TEmbeddedServer::DatabaseFile(AFolder, AName), true);
    // Before anything is written: the user tables hold password hashes and personal numbers.
    ProtectServerFile(TEmbeddedServer::DatabaseFile(AFolder, AName));
    // The rewriter is made for this database, and the T-SQL functions are on the handle before any
    // rewritten statement runs.
    const TSqlRewriter rewriter(AName);
    RegisterTSqlFunctions(db.Handle(), &rewriter);
    // Set before BEGIN, because SQLite cannot switch into WAL inside a transaction.
    db.Execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    // Schema and settings commit together; an exception skips COMMIT, and the caller then removes
    // the whole build folder.
    db.Execute(QStringLiteral("BEGIN"));
    for (const QString& statement : ASchema) {
        for (const TRewrittenStatement& s : rewriter.RewriteUncached(statement).Statements) {
            db.Execute(s.Sql);
        }
    }
    // Only the base database holds logins and settings; its schema already begins with
    // ServerSettings.
    if (AName == TEmbeddedServer::BaseDatabase()) {
        db.Execute(SqlLoginsTableSql());
        QList<QPair<QString, QString>> settings = {
            {QStringLiteral("FormatVersion"), QStringLiteral("1")},
            {QStringLiteral("PasswordOpsLimit"), QString::number(ASettings.PasswordOpsLimit)},
            {QStringLiteral("PasswordMemLimitKiB"), QString::number(ASettings.PasswordMemLimitKiB)},
            {QStringLiteral("UnknownUserHash"), DummySecretHash(ASettings)}};
        for (const auto& setting : TEmbeddedServer::Model().InitialSettings) {
            // A value in ASettings.Values overrides the model's default. With a model pair
            // ("Theme","light") and Values {"Theme":"dark"}, "dark" is stored. A model name equal
            // to one of the four engine rows fails its insert on the primary key.
            settings.append({setting.first, ASettings.Values.value(setting.first, setting.second)});
        }
        for (const auto& setting : settings) {
            db.Execute(
                QStringLiteral("INSERT INTO main.ServerSettings (Name, Value) VALUES (?1, ?2)"),
                {TBoundValue{ftString, 0, setting.first},
                 TBoundValue{ftString, 0, setting.second}});
        }
    }
    db.Execute(QStringLiteral("COMMIT"));
}

// errno is read here, so this is called straight after the failing system call.
[[noreturn]] void RaiseModeError(const QString& APath) {
    throw EDatabaseError(QStringLiteral("Cannot protect %1: %2")
                             .arg(APath, QString::fromLocal8Bit(std::strerror(errno))));
}

// The folder for the owner alone, or for the owner and AGroup to read.
void ProtectServerFolder(const QString& AFolder, const QString& AGroup) {
    const QByteArray path = QFile::encodeName(AFolder);
    // The group is set before the mode, and uid -1 leaves the owner unchanged.
    if (!AGroup.isEmpty()) {
        const struct group* entry = ::getgrnam(AGroup.toLocal8Bit().constData());
        if (!entry) {
            throw EDatabaseError(QStringLiteral("There is no group %1").arg(AGroup));
        }
        if (::chown(path.constData(), uid_t(-1), entry->gr_gid) != 0) {
            RaiseModeError(AFolder);
        }
    }
    if (::chmod(path.constData(), AGroup.isEmpty() ? 0700 : 0750) != 0) {
        RaiseModeError(AFolder);
    }
}

bool IsEmptyFolder(const QString& APath) {
    return QDir(APath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                               QDir::System);
}

} // namespace

void ProtectServerFile(const QString& AFile) {
    struct stat folder {};
    const QByteArray path = QFile::encodeName(AFile);
    // The folder's group-read bit decides. A folder at 0750 gives the file the folder's group and
    // 0640; a folder at 0700 gives 0600.
    if (::stat(QFile::encodeName(QFileInfo(AFile).absolutePath()).constData(), &folder) != 0) {
        RaiseModeError(AFile);
    }
    const bool groupReads = (folder.st_mode & S_IRGRP) != 0;
    // Only when the group reads is the file's group changed; otherwise only the mode is set.
    if (groupReads && ::chown(path.constData(), uid_t(-1), folder.st_gid) != 0) {
        RaiseModeError(AFile);
    }
    if (::chmod(path.constData(), groupReads ? 0640 : 0600) != 0) {
        RaiseModeError(AFile);
    }
}

void CreateEmbeddedServer(const QString& AFolder, const TServerOptions& AOptions,
                          const std::function<void(const QString& ABuildFolder)>& APopulate) {
    const QFileInfo target(AFolder);
    const QString path = target.absoluteFilePath();
    // An existing plain file, or a folder with any entry (hidden ones included), is refused. A
    // missing or empty folder is accepted.
    if (target.exists() && (!target.isDir() || !IsEmptyFolder(path))) {
        throw EDatabaseError(
            QStringLiteral("%1 already exists and is not an empty folder").arg(AFolder));
    }
    const QFileInfo parent(target.absolutePath());
    if (!parent.isDir()) {
        throw EDatabaseError(QStringLiteral("The folder %1 does not exist").arg(parent.filePath()));
    }
    // The build folder goes into the parent, so the parent must be writable even when the target
    // exists.
    if (!parent.isWritable()) {
        throw EDatabaseError(
            QStringLiteral("The folder %1 is not writable").arg(parent.filePath()));
    }
    // Built under a hidden name beside the target and moved into place only when complete.
    const QString build =
        QDir(parent.absoluteFilePath())
            .filePath(
                QStringLiteral(".%1.building-%2")
                    .arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128).left(8)));
    if (!QDir().mkdir(build)) {
        throw EDatabaseError(QStringLiteral("Cannot create the folder %1").arg(build));
    }
    try {
        // Protected before any database exists, so each file later takes its group from this
        // folder.
        ProtectServerFolder(build, AOptions.Group);
        const TEmbeddedServerModel& model = TEmbeddedServer::Model();
        for (const TEmbeddedServerModel::TDatabase& database : model.Databases) {
            QStringList schema = database.Schema;
            // The base database is told apart by name from the model's first entry.
            if (database.Name == model.Databases.front().Name) {
                schema.prepend(ServerSettingsSchema);
            }
            CreateDatabase(build, database.Name, schema, AOptions.Settings);
        }
        // tempdb is made after the model databases and carries no model schema.
        TGlobalTempTables::Prepare(
            TEmbeddedServer::DatabaseFile(build, TEmbeddedServer::TempDatabase));
        const QDir folder(build);
        for (const QString& file : folder.entryList(QDir::Files)) {
            ProtectServerFile(folder.filePath(file)); // the write-ahead logs too
        }
        // APopulate sees only the build folder path; an exception from it is handled like any
        // other.
        if (APopulate) {
            APopulate(build);
        }
        // An empty target folder is replaced; a missing one is created by the move.
        if (std::rename(QFile::encodeName(build).constData(),
                        QFile::encodeName(path).constData()) != 0) {
            throw EDatabaseError(QStringLiteral("Cannot move the new server into %1: %2")
                                     .arg(AFolder, QString::fromLocal8Bit(std::strerror(errno))));
        }
    } catch (...) {
        // On any exception the partial folder is deleted and the same exception is rethrown, so
        // nothing is left at the target.
        QDir(build).removeRecursively();
        throw;
    }
}
