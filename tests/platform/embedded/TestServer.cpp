/*
 * Builds an embedded database server in a temporary folder for tests and supplies helpers that
 * bind QVariant values to positional parameters, run SQL through a driver, and flatten result sets
 * into strings for comparison. A global test environment registers the agency server once before
 * any test runs. The TTestServer constructor creates the server. When seeding is requested, it
 * connects in turn to Cfg, Agency, EmpMast, UserAccess and EVIDENCE and inserts a fixed set of
 * rows. Connect gives each caller its own driver, opened from a connection string derived from the
 * server folder.
 */
#include "TestServer.h"

#include "agencydb/AgencyProcedures.h"
#include "agencydb/AgencyServer.h"

#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

// Keys are published as constants so tests can refer to the seeded inventories and property type
// without repeating the literals used in the seed rows.
const QString TTestServer::InvOpenFull = QStringLiteral("INVopenFULL00000000001");
const QString TTestServer::InvClosedPartial = QStringLiteral("INVclosedPART000000002");
const QString TTestServer::InvOpenPartial = QStringLiteral("INVopenPART{|'0000003");
const QString TTestServer::TypeFirearm = QStringLiteral("TYPEfirearm00000000001");
// Plain-text password that the seeded users' EncryptedPassword values are computed from, so tests
// can authenticate with it.
const QString TTestServer::Password = QStringLiteral("Secret123");
// Lists every item number with its location from both tables. UNION ALL keeps duplicates, so the
// seeded item 19-000001 appears twice, once from each table, both times at 1006.
const QString TTestServer::ItemSnapshot = QStringLiteral(
    "SELECT EVPNO, LOCNO FROM EVP_PRP UNION ALL SELECT Evpno, FoundLocno FROM EvidenceInvItems");

namespace {

// The engine is tested with the agency's model: the databases and functions servers of this
// program have.
class TAgencyModel : public ::testing::Environment {
public:
    // Runs once before the first test, so every TTestServer built inside a test sees the
    // registered server.
    void SetUp() override { RegisterAgencyServer(); }
};

// The pointer only forces the registration to happen during static initialisation; googletest owns
// the environment object.
[[maybe_unused]] ::testing::Environment* const GAgencyModel =
    ::testing::AddGlobalTestEnvironment(new TAgencyModel);

} // namespace

TBoundValue Bound(const QVariant& AValue) {
    // The field type is taken from the variant's metatype, and the middle member is left at 0.
    return TBoundValue{FieldTypeOfMetaType(AValue.typeId()), 0, AValue};
}

QList<TBoundValue> Bound(const QVariantList& AValues) {
    // Order is preserved so each value lines up with its positional ? placeholder.
    QList<TBoundValue> values;
    for (const QVariant& v : AValues) {
        values.append(Bound(v));
    }
    return values;
}

TExecResult Exec(TDbDriver& ADriver, const QString& ASql, const QVariantList& AValues) {
    return ADriver.Execute(ASql, Bound(AValues));
}

// Each row becomes one '|'-joined string so a test can compare against a literal list. For
// example, a row of null, true and 1006 becomes "NULL|1|1006".
QStringList Rows(const TExecResult& AResult) {
    QStringList rows;
    for (const QList<QVariant>& row : AResult.ResultSet.Rows) {
        QStringList values;
        for (const QVariant& v : row) {
            // Null is checked first so that a database NULL prints as NULL rather than as an empty
            // string.
            if (v.isNull()) {
                values.append(QStringLiteral("NULL"));
            } else if (v.typeId() == QMetaType::Bool) {
                // Booleans print as 1 or 0 rather than true or false.
                values.append(v.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
            } else if (v.typeId() == QMetaType::QDateTime) {
                // Date-times are cut to whole seconds, so any fractional part never affects a
                // comparison.
                values.append(v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            } else {
                values.append(v.toString());
            }
        }
        rows.append(values.join(QLatin1Char('|')));
    }
    return rows;
}

QStringList ColumnNames(const TExecResult& AResult) {
    // Names come back in the result set's column order, matching the value order in Rows.
    QStringList names;
    for (const TColumnInfo& c : AResult.ResultSet.Columns) {
        names.append(c.Name);
    }
    return names;
}

TTestServer::TTestServer(bool ASeed) {
    // Without a temporary folder, only a non-fatal failure is recorded and no server is created.
    if (!FDir.isValid()) {
        ADD_FAILURE() << "no temporary folder";
        return;
    }
    FFolder = QDir(FDir.path()).filePath(QStringLiteral("server"));
    TServerOptions options;
    options.Settings = TServerSettings::MinimalHashCost();
    CreateEmbeddedServer(FFolder, options);
    // An unseeded server has its databases but no rows.
    if (!ASeed) {
        return;
    }
    // All inventory dates are offsets of this one fixed moment. The closed partial inventory runs
    // from 30 to 29 days before it, and the open partial one starts a day after it.
    const QDateTime start(QDate(2026, 1, 5), QTime(8, 30));
    {
        // Each driver lives in its own block and is destroyed before the next database is opened.
        auto cfg = Connect(QStringLiteral("Cfg"));
        Exec(*cfg,
             QStringLiteral("INSERT INTO CfgPropertyType (UniqueKey, Description) VALUES (?, ?)"),
             {TypeFirearm, QStringLiteral("Firearm")});
        Exec(*cfg,
             QStringLiteral("INSERT INTO CfgPropertyType (UniqueKey, Description) VALUES (?, ?)"),
             {QStringLiteral("TYPEjewelry00000000002"), QStringLiteral("Jewelry")});
        // PRIMARY is bracketed because it is a reserved word. Exactly one of the two seeded
        // agencies has it set.
        const QString agency = QStringLiteral(
            "INSERT INTO CFGAGNCY (UNIQUEKEY, ORG_ABBREV, ORG, ORG_STATEA, [PRIMARY]) VALUES (?, "
            "?, ?, ?, ?)");
        Exec(*cfg, agency,
             {QStringLiteral("AGENCYmvpd000000000001"), QStringLiteral("MVPD"),
              QStringLiteral("Millbrook Valley Police Department"), QStringLiteral("VT"), true});
        // This abbreviation contains an apostrophe and is reused as the second employee's
        // PrimaryAgency.
        Exec(*cfg, agency,
             {QStringLiteral("AGENCYonc0000000000002"), QStringLiteral("O'N"),
              QStringLiteral("O'Neil County Sheriff"), QStringLiteral("NH"), false});
    }
    {
        auto agency = Connect(QStringLiteral("Agency"));
        const QString lib = QStringLiteral("INSERT INTO ConnectLib (UniqueKey, ProgramID, "
                                           "ConnString, HelpFile, LogFile, UseInitial) VALUES (?, "
                                           "?, ?, ?, ?, ?)");
        // EVIDENCE's library row holds this server's own connection string and a null LogFile.
        // EmpMast's row has an empty ConnString, and the third row has null HelpFile and LogFile.
        Exec(*agency, lib,
             {QStringLiteral("LIBevidence00000000001"), QStringLiteral("EVIDENCE"),
              ConnectionString(QStringLiteral("EVIDENCE")), QStringLiteral("/help/ev.chm"),
              QVariant(), false});
        Exec(*agency, lib,
             {QStringLiteral("LIBempmast000000000002"), QStringLiteral("EmpMast"), QString(),
              QStringLiteral("/help/emp.chm"), QStringLiteral("/log/emp.log"), true});
        Exec(*agency, lib,
             {QStringLiteral("LIBquote00000000000003"), QStringLiteral("O'PROG"),
              QStringLiteral("Provider=X"), QVariant(), QVariant(), false});
    }
    {
        auto emp = Connect(QStringLiteral("EmpMast"));
        // The password is encrypted by a server-side function during the insert, and GETDATE
        // stamps the change time as the moment of insertion.
        const QString user = QStringLiteral(
            "INSERT INTO Users (UniqueKey, UserName, PerNo, WindowsUserName, "
            "UseWindowsAuthentication, EncryptedPassword, PwdLastChanged, PwdChangeNow) VALUES "
            "(?, ?, ?, ?, ?, dbo.fnqv_EncryptPassword(?), GETDATE(), ?)");
        Exec(*emp, user,
             {QStringLiteral("USERcustodian000000001"), QStringLiteral("CUSTODIAN"),
              QStringLiteral("1001"), QVariant(), false, Password, false});
        // PerNo is stored here with a trailing space, while the matching EmpMast and AccessV4 rows
        // use 1002 without one.
        Exec(*emp, user,
             {QStringLiteral("USERobrien00000000002"), QStringLiteral("O'BRIEN"),
              QStringLiteral("1002 "), QStringLiteral("obrien"), true, Password, false});
        // This user has a null PerNo and a null password and no matching employee row.
        Exec(*emp, user,
             {QStringLiteral("USERnoperno00000000003"), QStringLiteral("NOPERNO"), QVariant(),
              QVariant(), false, QVariant(), false});
        const QString employee = QStringLiteral(
            "INSERT INTO EmpMast (UniqueKey, PERNO, SSN, FNAME, MNAME, LNAME, UNIT, RANK, NAME, "
            "EMPID, BADGE_NUMBER, PrimaryAgency, Office_No) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?)");
        // Employee rows join to users through PERNO 1001 and 1002. The second employee has nulls
        // in most optional columns.
        Exec(*emp, employee,
             {QStringLiteral("EMP1001000000000000001"), QStringLiteral("1001"),
              QStringLiteral("900-00-1001"), QStringLiteral("JOHN"), QString(),
              QStringLiteral("DOE"), QStringLiteral("Evidence"), QStringLiteral("Technician"),
              QStringLiteral("DOE, JOHN"), QStringLiteral("123"), QString(), QStringLiteral("MVPD"),
              QStringLiteral("802-555-1001")});
        Exec(*emp, employee,
             {QStringLiteral("EMP1002000000000000002"), QStringLiteral("1002"), QVariant(),
              QStringLiteral("SIOBHAN"), QStringLiteral("Q"), QStringLiteral("O'BRIEN"), QVariant(),
              QVariant(), QStringLiteral("O'BRIEN, SIOBHAN Q"), QVariant(), QVariant(),
              QStringLiteral("O'N"), QVariant()});
    }
    {
        auto access = Connect(QStringLiteral("UserAccess"));
        const QString right = QStringLiteral(
            "INSERT INTO AccessV4 (UNIQUEKEY, SUITE, MODULE, SECTION, LEVEL, PERNO) VALUES (?, ?, "
            "?, ?, ?, ?)");
        // Both users get the same EVIDENCE RUN right, but the second user's LEVEL is padded and
        // lower-case.
        Exec(*access, right,
             {QStringLiteral("ACC1000000000000000001"), QStringLiteral("KVT"),
              QStringLiteral("EVIDENCE"), QStringLiteral("RUN"), QStringLiteral("FA"),
              QStringLiteral("1001")});
        Exec(*access, right,
             {QStringLiteral("ACC2000000000000000002"), QStringLiteral("KVT"),
              QStringLiteral("EVIDENCE"), QStringLiteral("RUN"), QStringLiteral(" fa "),
              QStringLiteral("1002")});
        Exec(*access, right,
             {QStringLiteral("ACC3000000000000000003"), QStringLiteral("KVT"),
              QStringLiteral("ALL_APPS"), QStringLiteral("VIEWJUV"), QStringLiteral("LA"),
              QStringLiteral("1002")});
        // A single module description row, for EVIDENCE RUN at level LA.
        Exec(*access,
             QStringLiteral("INSERT INTO UAMODULES (UNIQUEKEY, SUITE, MODULE, SECTION, LEVEL, "
                            "MODULEDESC, SECTIONDESC, LEVELDESC, AVAILABLE) VALUES (?, ?, ?, ?, ?, "
                            "?, ?, ?, ?)"),
             {QStringLiteral("MOD1000000000000000001"), QStringLiteral("KVT"),
              QStringLiteral("EVIDENCE"), QStringLiteral("RUN"), QStringLiteral("LA"),
              QStringLiteral("Evidence"), QStringLiteral("Run"), QStringLiteral("Own agency"),
              true});
    }
    {
        auto ev = Connect(QStringLiteral("EVIDENCE"));
        const QString location = QStringLiteral(
            "INSERT INTO EVP_LOC (UNIQUEKEY, LOCNO, BUILDING, ROOM, SUBLOC1, SUBLOC2, SUBLOC3) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)");
        // A default QVariant binds as SQL NULL, whereas QString() is used below where an empty
        // string is wanted.
        const QVariant null;
        Exec(*ev, location,
             {QStringLiteral("LOC1001"), 1001, QStringLiteral("MAIN"), QStringLiteral("EVID-1"),
              QStringLiteral("SHELF A"), QStringLiteral("BAY 1"), null});
        // The room differs from LOC1001's only by case.
        Exec(*ev, location,
             {QStringLiteral("LOC1002"), 1002, QStringLiteral("MAIN"), QStringLiteral("evid-1"),
              QStringLiteral("SHELF B"), QString(), null});
        Exec(*ev, location,
             {QStringLiteral("LOC1003"), 1003, QStringLiteral("ANNEX"), null, null, null, null});
        // The building is an empty string here, while LOC1005 has a null building.
        Exec(*ev, location,
             {QStringLiteral("LOC1004"), 1004, QString(), QStringLiteral("INTAKE"), null, null,
              null});
        Exec(*ev, location,
             {QStringLiteral("LOC1005"), 1005, null, QStringLiteral("LOST"), null, null, null});
        Exec(*ev, location,
             {QStringLiteral("LOC1006"), 1006, QStringLiteral("MAIN"), QStringLiteral("VAULT"),
              QStringLiteral("CAB 1"), QStringLiteral("DRAWER 2"), QStringLiteral("TOP")});
        const QString item = QStringLiteral(
            "INSERT INTO EVP_PRP (UNIQUEKEY, EVPNO, DESCRIPT, SERNO, OAN, MODELNO, BRAND, LOCNO, "
            "ARCHIVE, CUSTODY, FK_PropertyType) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Items sit at locations 1006, 1001 and 1002. The third item has no property type.
        Exec(*ev, item,
             {QStringLiteral("PRP1"), QStringLiteral("19-000001"), QStringLiteral("Handgun"),
              QStringLiteral("SN1"), null, QStringLiteral("HX-9"), QStringLiteral("Hartwell"), 1006,
              false, true, TypeFirearm});
        Exec(*ev, item,
             {QStringLiteral("PRP2"), QStringLiteral("19-000002"), QStringLiteral("Ring"), null,
              QStringLiteral("OAN-7"), null, null, 1001, true, false,
              QStringLiteral("TYPEjewelry00000000002")});
        Exec(*ev, item,
             {QStringLiteral("PRP3"), QStringLiteral("19-000003"), QStringLiteral("Bicycle"), null,
              null, null, null, 1002, false, false, null});
        const QString inventory = QStringLiteral(
            "INSERT INTO EvidenceInv (UniqueKey, Description, DateStart, IsPartial, DateEnd) "
            "VALUES (?, ?, ?, ?, ?)");
        // DateEnd is null on the two inventories named open and set on the closed one.
        Exec(*ev, inventory, {InvOpenFull, QStringLiteral("Annual full"), start, false, null});
        Exec(*ev, inventory,
             {InvClosedPartial, QStringLiteral("Vault check"), start.addDays(-30), true,
              start.addDays(-29)});
        // The description holds apostrophes, a double dash and comment markers, and reaches the
        // server only as a bound value.
        Exec(*ev, inventory,
             {InvOpenPartial, QStringLiteral("O'Hara's shelf -- /* not a comment */"),
              start.addDays(1), true, null});
        const QString link = QStringLiteral(
            "INSERT INTO EvidenceInvLocations (UniqueKey, EvidenceInvKey, LOCNO) VALUES (?, ?, ?)");
        // The open full inventory covers locations 1001 and 1002, the open partial one covers only
        // 1001, and the closed one has no locations.
        Exec(*ev, link, {QStringLiteral("LNK1"), InvOpenFull, 1001});
        Exec(*ev, link, {QStringLiteral("LNK2"), InvOpenFull, 1002});
        Exec(*ev, link, {QStringLiteral("LNK3"), InvOpenPartial, 1001});
        // One scan is recorded: item 19-000001 was found at its expected location 1006 during the
        // open full inventory, at the start time, by PerNo 1001.
        Exec(*ev,
             QStringLiteral("INSERT INTO EvidenceInvItems (UniqueKey, EvidenceInvKey, Evpno, "
                            "FoundLocno, ExpectedLocno, Archive, Custody, ScanDate, UserID) VALUES "
                            "(?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {QStringLiteral("ITM1"), InvOpenFull, QStringLiteral("19-000001"), 1006, 1006, false,
              true, start, QStringLiteral("1001")});
    }
}

QString TTestServer::ConnectionString(const QString& ADatabase) const {
    // The result depends only on the folder and database name, so repeated calls give the same
    // string.
    return TEmbeddedServer::ConnectionString(FFolder, ADatabase);
}

// Each call opens a separate driver on the named database, and the caller owns it.
std::unique_ptr<TEmbeddedDriver> TTestServer::Connect(const QString& ADatabase) const {
    auto driver = std::make_unique<TEmbeddedDriver>();
    driver->Open(TConnectionParams::Parse(ConnectionString(ADatabase)));
    return driver;
}
