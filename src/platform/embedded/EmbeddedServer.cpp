#include "platform/embedded/EmbeddedServer.h"

#include "platform/data/ConnectionString.h"
#include "platform/data/SqliteDatabase.h"
#include "platform/embedded/AgencyProcedures.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/GlobalTempTables.h"
#include "platform/embedded/SqlFunctions.h"
#include "platform/runtime/Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sodium.h>

const QString TEmbeddedServer::BaseDatabase = QStringLiteral("Agency");
const QString TEmbeddedServer::TempDatabase = QStringLiteral("tempdb");

const QStringList& TEmbeddedServer::DatabaseNames() {
    static const QStringList names = {BaseDatabase,
                                      QStringLiteral("Cfg"),
                                      QStringLiteral("EmpMast"),
                                      QStringLiteral("EVIDENCE"),
                                      QStringLiteral("UserAccess"),
                                      TempDatabase};
    return names;
}

QStringList TEmbeddedServer::CatalogNames() {
    QStringList names = DatabaseNames();
    names.removeAll(TempDatabase);
    return names;
}

QString TEmbeddedServer::CanonicalName(const QString& ADatabase) {
    for (const QString& name : DatabaseNames()) {
        if (name.compare(ADatabase.trimmed(), Qt::CaseInsensitive) == 0) {
            return name;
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
    params.SetValue(QStringLiteral("Data Source"), QFileInfo(AFolder).absoluteFilePath());
    params.SetValue(QStringLiteral("Initial Catalog"), ADatabase);
    return params.ToString();
}

TServerSettings TServerSettings::MinimalHashCost() {
    TServerSettings settings;
    settings.PasswordOpsLimit = crypto_pwhash_argon2id_OPSLIMIT_MIN;
    settings.PasswordMemLimitKiB = crypto_pwhash_argon2id_MEMLIMIT_MIN / 1024;
    return settings;
}

namespace {

// The agency's tables in T-SQL, as SQL Server would hold them; the rewrite gives text columns
// the server's case-insensitive collation.
const QList<QPair<QString, QStringList>>& AgencySchema() {
    static const QList<QPair<QString, QStringList>> schema = {
        {TEmbeddedServer::BaseDatabase,
         {QStringLiteral("CREATE TABLE ServerSettings (Name VARCHAR(50) NOT NULL PRIMARY KEY, "
                         "Value VARCHAR(200) NULL)"),
          QStringLiteral("CREATE TABLE ConnectLib (UniqueKey VARCHAR(22) NOT NULL PRIMARY KEY, "
                         "ProgramID VARCHAR(30) NOT NULL, ConnString VARCHAR(500) NULL, HelpFile "
                         "VARCHAR(255) NULL, LogFile VARCHAR(255) NULL, UseInitial BIT NOT NULL "
                         "DEFAULT 0)"),
          QStringLiteral("CREATE UNIQUE INDEX IX_ConnectLib_ProgramID ON ConnectLib (ProgramID)")}},
        {QStringLiteral("Cfg"),
         {QStringLiteral("CREATE TABLE CFGAGNCY (UNIQUEKEY VARCHAR(22) NOT NULL PRIMARY KEY, "
                         "ORG_ABBREV VARCHAR(10) NOT NULL, ORG VARCHAR(100) NULL, ORG_STATEA "
                         "VARCHAR(2) NULL, [PRIMARY] BIT NOT NULL DEFAULT 0)"),
          QStringLiteral("CREATE UNIQUE INDEX IX_CFGAGNCY_ORG_ABBREV ON CFGAGNCY (ORG_ABBREV)"),
          QStringLiteral("CREATE TABLE CfgPropertyType (UniqueKey VARCHAR(22) NOT NULL PRIMARY "
                         "KEY, Description VARCHAR(50) NULL)")}},
        {QStringLiteral("EmpMast"),
         {QStringLiteral("CREATE TABLE Users (UniqueKey VARCHAR(22) NOT NULL PRIMARY KEY, UserName "
                         "VARCHAR(15) NOT NULL, PerNo VARCHAR(10) NULL, WindowsUserName "
                         "VARCHAR(30) NULL, UseWindowsAuthentication BIT NOT NULL DEFAULT 0, "
                         "EncryptedPassword VARCHAR(128) NULL, PwdLastChanged DATETIME NULL, "
                         "PwdChangeNow BIT NOT NULL DEFAULT 0)"),
          QStringLiteral("CREATE UNIQUE INDEX IX_Users_UserName ON Users (UserName)"),
          QStringLiteral("CREATE INDEX IX_Users_WindowsUserName ON Users (WindowsUserName)"),
          QStringLiteral("CREATE INDEX IX_Users_PerNo ON Users (PerNo)"),
          QStringLiteral("CREATE TABLE EmpMast (UniqueKey VARCHAR(22) NOT NULL PRIMARY KEY, PERNO "
                         "VARCHAR(10) NOT NULL, SSN VARCHAR(11) NULL, FNAME VARCHAR(20) NULL, "
                         "MNAME VARCHAR(20) NULL, LNAME VARCHAR(30) NULL, UNIT VARCHAR(30) NULL, "
                         "RANK VARCHAR(20) NULL, NAME VARCHAR(60) NULL, EMPID VARCHAR(10) NULL, "
                         "BADGE_NUMBER VARCHAR(10) NULL, PrimaryAgency VARCHAR(10) NULL, "
                         "Office_No VARCHAR(20) NULL)"),
          QStringLiteral("CREATE INDEX IX_EmpMast_PERNO ON EmpMast (PERNO)"),
          QStringLiteral("CREATE TABLE LoginHistory (UniqueKey VARCHAR(22) NOT NULL PRIMARY KEY, "
                         "UserName VARCHAR(15) NULL, Success BIT NOT NULL, PrimaryLogin BIT NOT "
                         "NULL, ModuleName VARCHAR(128) NULL, ModuleVersion VARCHAR(128) NULL, "
                         "LoginSessionKey VARCHAR(22) NULL, AttemptTime DATETIME NOT NULL, Outcome "
                         "VARCHAR(30) NULL)"),
          QStringLiteral("CREATE INDEX IX_LoginHistory_UserName ON LoginHistory (UserName, "
                         "AttemptTime)"),
          QStringLiteral("CREATE TABLE LoginSessions (UniqueKey VARCHAR(22) NOT NULL PRIMARY KEY, "
                         "UserName VARCHAR(15) NOT NULL, PrimaryLogin BIT NOT NULL, ModuleName "
                         "VARCHAR(128) NULL, ModuleVersion VARCHAR(128) NULL, LoginTime DATETIME "
                         "NOT NULL, LogoutTime DATETIME NULL)"),
          QStringLiteral("CREATE TABLE LoginFailures (UserName VARCHAR(15) NOT NULL PRIMARY KEY, "
                         "FailedAttempts INT NOT NULL DEFAULT 0, LockedUntil DATETIME NULL)")}},
        {QStringLiteral("EVIDENCE"),
         {QStringLiteral("CREATE TABLE EvidenceInv (UniqueKey VARCHAR(22) NOT NULL PRIMARY KEY, "
                         "Description VARCHAR(100) NULL, DateStart DATETIME NULL, IsPartial BIT "
                         "NOT NULL DEFAULT 0, DateEnd DATETIME NULL)"),
          QStringLiteral("CREATE TABLE EvidenceInvLocations (UniqueKey VARCHAR(22) NOT NULL "
                         "PRIMARY KEY, EvidenceInvKey VARCHAR(22) NOT NULL, LOCNO BIGINT NOT "
                         "NULL)"),
          QStringLiteral("CREATE INDEX IX_EvidenceInvLocations_Inv ON EvidenceInvLocations "
                         "(EvidenceInvKey, LOCNO)"),
          QStringLiteral("CREATE TABLE EvidenceInvItems (UniqueKey VARCHAR(22) NOT NULL PRIMARY "
                         "KEY, EvidenceInvKey VARCHAR(22) NOT NULL, Evpno VARCHAR(15) NOT NULL, "
                         "FoundLocno INT NULL, ExpectedLocno INT NULL, Archive BIT NULL, Custody "
                         "BIT NULL, ScanDate DATETIME NULL, UserID VARCHAR(10) NULL)"),
          QStringLiteral("CREATE INDEX IX_EvidenceInvItems_Inv ON EvidenceInvItems "
                         "(EvidenceInvKey, Evpno)"),
          QStringLiteral("CREATE TABLE EVP_LOC (UNIQUEKEY VARCHAR(22) NOT NULL PRIMARY KEY, LOCNO "
                         "BIGINT NOT NULL, BUILDING VARCHAR(30) NULL, ROOM VARCHAR(15) NULL, "
                         "SUBLOC1 VARCHAR(10) NULL, SUBLOC2 VARCHAR(10) NULL, SUBLOC3 VARCHAR(10) "
                         "NULL)"),
          QStringLiteral("CREATE UNIQUE INDEX IX_EVP_LOC_LOCNO ON EVP_LOC (LOCNO)"),
          QStringLiteral("CREATE TABLE EVP_PRP (UNIQUEKEY VARCHAR(22) NOT NULL PRIMARY KEY, EVPNO "
                         "VARCHAR(15) NOT NULL, DESCRIPT VARCHAR(100) NULL, SERNO VARCHAR(20) "
                         "NULL, OAN VARCHAR(20) NULL, MODELNO VARCHAR(20) NULL, BRAND VARCHAR(40) "
                         "NULL, LOCNO BIGINT NULL, ARCHIVE BIT NOT NULL DEFAULT 0, CUSTODY BIT NOT "
                         "NULL DEFAULT 1, FK_PropertyType VARCHAR(22) NULL)"),
          QStringLiteral("CREATE INDEX IX_EVP_PRP_EVPNO ON EVP_PRP (EVPNO)")}},
        {QStringLiteral("UserAccess"),
         {QStringLiteral("CREATE TABLE AccessV4 (UNIQUEKEY VARCHAR(22) NOT NULL PRIMARY KEY, SUITE "
                         "VARCHAR(10) NOT NULL, MODULE VARCHAR(30) NOT NULL, SECTION VARCHAR(30) "
                         "NOT NULL, LEVEL VARCHAR(10) NULL, PERNO VARCHAR(10) NOT NULL)"),
          QStringLiteral("CREATE INDEX IX_AccessV4_Right ON AccessV4 (PERNO, SUITE, MODULE, "
                         "SECTION)"),
          QStringLiteral("CREATE TABLE UAMODULES (UNIQUEKEY VARCHAR(22) NOT NULL PRIMARY KEY, "
                         "SUITE VARCHAR(10) NOT NULL, MODULE VARCHAR(30) NOT NULL, SECTION "
                         "VARCHAR(30) NOT NULL, LEVEL VARCHAR(10) NOT NULL, MODULEDESC "
                         "VARCHAR(100) NULL, SECTIONDESC VARCHAR(100) NULL, LEVELDESC "
                         "VARCHAR(100) NULL, AVAILABLE BIT NOT NULL DEFAULT 1)"),
          QStringLiteral("CREATE INDEX IX_UAMODULES_Level ON UAMODULES (SUITE, MODULE, SECTION, "
                         "LEVEL)")}},
    };
    return schema;
}

void CreateDatabase(const QString& AFolder, const QString& AName, const QStringList& ASchema,
                    const TServerSettings& ASettings) {
    TSqliteDatabase db;
    db.Open(TEmbeddedServer::DatabaseFile(AFolder, AName), true);
    const TSqlRewriter rewriter(AName);
    RegisterTSqlFunctions(db.Handle(), &rewriter);
    db.Execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    db.Execute(QStringLiteral("BEGIN"));
    for (const QString& statement : ASchema) {
        for (const TRewrittenStatement& s : rewriter.RewriteUncached(statement).Statements) {
            db.Execute(s.Sql);
        }
    }
    if (AName == TEmbeddedServer::BaseDatabase) {
        const QList<QPair<QString, qint64>> settings = {
            {QStringLiteral("FormatVersion"), 1},
            {QStringLiteral("PasswordOpsLimit"), ASettings.PasswordOpsLimit},
            {QStringLiteral("PasswordMemLimitKiB"), ASettings.PasswordMemLimitKiB},
            {QStringLiteral("MaxPasswordAgeDays"), ASettings.MaxPasswordAgeDays},
            {QStringLiteral("MinPasswordLength"), ASettings.MinPasswordLength},
            {QStringLiteral("LockoutMinutes"), ASettings.LockoutMinutes}};
        for (const auto& s : settings) {
            db.Execute(
                QStringLiteral("INSERT INTO main.ServerSettings (Name, Value) VALUES (?1, ?2)"),
                {TBoundValue{ftString, 0, s.first},
                 TBoundValue{ftString, 0, QString::number(s.second)}});
        }
        db.Execute(QStringLiteral("INSERT INTO main.ServerSettings (Name, Value) VALUES "
                                  "('UnknownUserHash', ?1)"),
                   {TBoundValue{ftString, 0, DummyPasswordHash(ASettings)}});
    }
    db.Execute(QStringLiteral("COMMIT"));
}

bool IsEmptyFolder(const QString& APath) {
    return QDir(APath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                               QDir::System);
}

} // namespace

void CreateEmbeddedServer(const QString& AFolder, const TServerOptions& AOptions,
                          const std::function<void(const QString& ABuildFolder)>& APopulate) {
    const QFileInfo target(AFolder);
    const QString path = target.absoluteFilePath();
    if (target.exists() && (!target.isDir() || !IsEmptyFolder(path))) {
        throw EDatabaseError(
            QStringLiteral("%1 already exists and is not an empty folder").arg(AFolder));
    }
    const QFileInfo parent(target.absolutePath());
    if (!parent.isDir()) {
        throw EDatabaseError(QStringLiteral("The folder %1 does not exist").arg(parent.filePath()));
    }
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
        for (const auto& database : AgencySchema()) {
            CreateDatabase(build, database.first, database.second, AOptions.Settings);
        }
        TGlobalTempTables::Prepare(
            TEmbeddedServer::DatabaseFile(build, TEmbeddedServer::TempDatabase));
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
        QDir(build).removeRecursively();
        throw;
    }
}
