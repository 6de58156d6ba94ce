/*
 * Defines the names of the agency's five databases and builds the one server model that serves
 * them: a T-SQL schema for each database plus the procedures, functions and policy settings that
 * AddAgencyProcedures adds. AgencyServerModel builds the model the first time it is called and
 * keeps it in a function-local static, so every later call, including the one inside
 * RegisterAgencyServer, gets the same read-only instance. Within each database's list, every
 * CREATE INDEX comes after the CREATE TABLE it indexes, so the statements must keep that order.
 */
#include "agencydb/AgencyServer.h"

#include "agencydb/AgencyProcedures.h"
#include "platform/embedded/EmbeddedDriver.h"

namespace AgencyDatabases {
// These names are the keys the schema is listed under. The demo data opens databases and writes
// ConnectLib program IDs with the same texts, partly as literals of its own, so a change here must
// be matched there.
const QString Agency = QStringLiteral("Agency");
const QString Cfg = QStringLiteral("Cfg");
const QString EmpMast = QStringLiteral("EmpMast");
// The value is upper-case even though the constant's name is not. The program ID that the demo
// writes to ConnectLib uses the same upper-case text.
const QString Evidence = QStringLiteral("EVIDENCE");
const QString UserAccess = QStringLiteral("UserAccess");
} // namespace AgencyDatabases

namespace {

// The agency's tables in T-SQL, as SQL Server would hold them; the rewrite gives text columns
// the server's case-insensitive collation.
QList<TEmbeddedServerModel::TDatabase> AgencySchema() {
    // Each entry pairs a database name with its statements in run order. PRIMARY is bracketed in
    // CFGAGNCY because it is a reserved word in T-SQL. Users.UserName and LoginFailures.UserName
    // are 15 characters wide, matching UserNameWidth. A LoginFailures row is keyed by user name,
    // so it holds at most one failure count and lock time per user. LoginHistory is indexed on
    // user name and attempt time together, so one user's attempts can be read in time order.
    return {
        {AgencyDatabases::Agency,
         {QStringLiteral("CREATE TABLE ConnectLib (UniqueKey VARCHAR(22) NOT NULL PRIMARY KEY, "
                         "ProgramID VARCHAR(30) NOT NULL, ConnString VARCHAR(500) NULL, HelpFile "
                         "VARCHAR(255) NULL, LogFile VARCHAR(255) NULL, UseInitial BIT NOT NULL "
                         "DEFAULT 0)"),
          QStringLiteral("CREATE UNIQUE INDEX IX_ConnectLib_ProgramID ON ConnectLib (ProgramID)")}},
        {AgencyDatabases::Cfg,
         {QStringLiteral("CREATE TABLE CFGAGNCY (UNIQUEKEY VARCHAR(22) NOT NULL PRIMARY KEY, "
                         "ORG_ABBREV VARCHAR(10) NOT NULL, ORG VARCHAR(100) NULL, ORG_STATEA "
                         "VARCHAR(2) NULL, [PRIMARY] BIT NOT NULL DEFAULT 0)"),
          QStringLiteral("CREATE UNIQUE INDEX IX_CFGAGNCY_ORG_ABBREV ON CFGAGNCY (ORG_ABBREV)"),
          QStringLiteral("CREATE TABLE CfgPropertyType (UniqueKey VARCHAR(22) NOT NULL PRIMARY "
                         "KEY, Description VARCHAR(50) NULL)")}},
        {AgencyDatabases::EmpMast,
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
        {AgencyDatabases::Evidence,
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
        {AgencyDatabases::UserAccess,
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
}

} // namespace

// C++ runs a function-local static's initializer exactly once, even with calls from several
// threads. Each call returns a new shared pointer to that same model.
std::shared_ptr<const TEmbeddedServerModel> AgencyServerModel() {
    static const std::shared_ptr<const TEmbeddedServerModel> model = [] {
        auto m = std::make_shared<TEmbeddedServerModel>();
        // The schema goes in first. AddAgencyProcedures then adds the procedures, functions and
        // policy settings to the same model rather than replacing it.
        m->Databases = AgencySchema();
        AddAgencyProcedures(*m);
        // The model is built through a non-const pointer and then handed out only as const, so no
        // caller can change the shared model after it is built.
        return std::shared_ptr<const TEmbeddedServerModel>(std::move(m));
    }();
    return model;
}

// Each call passes RegisterEmbeddedProvider the one cached model, never a newly built one.
void RegisterAgencyServer() {
    RegisterEmbeddedProvider(AgencyServerModel());
}
