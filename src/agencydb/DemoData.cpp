/*
 * Fills a new agency server with demo data, one database at a time, and writes a configuration
 * file that points a program at that server. PopulateDemoData opens each database through a
 * TDemoDatabase, which opens an embedded driver in the build folder and begins a transaction that
 * Commit ends; every row is written as a parameterized INSERT. Keys held in memory tie the
 * databases together: property type keys made for Cfg are reused in EVP_PRP, personnel numbers
 * link EmpMast, Users and AccessV4, and the locations and in-custody items collected while writing
 * EVIDENCE feed the inventories written last. One seeded generator makes every random choice, so a
 * given seed and item count give the same picks each time.
 */
#include "agencydb/DemoData.h"

#include "agencydb/AgencyProcedures.h"
#include "agencydb/AgencyServer.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/OsInfo.h"
#include "platform/runtime/UniqueKey.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <random>

namespace {

// Chooses the field type from the variant's type: bool becomes ftBoolean, int and long long become
// ftLargeint, and date-time becomes ftDateTime. Every other type goes to ftString, including a
// default-constructed QVariant; that is how the callers bind a NULL.
TBoundValue Value(const QVariant& AValue) {
    switch (AValue.typeId()) {
    case QMetaType::Bool:
        return TBoundValue{ftBoolean, 0, AValue};
    case QMetaType::Int:
    case QMetaType::LongLong:
        return TBoundValue{ftLargeint, 0, AValue};
    case QMetaType::QDateTime:
        return TBoundValue{ftDateTime, 0, AValue};
    default:
        return TBoundValue{ftString, 0, AValue};
    }
}

// One database of the new server, written in one transaction.
class TDemoDatabase {
public:
    // The connection string names the build folder, not the server folder. Every row inserted
    // through this object belongs to the transaction begun here until Commit.
    TDemoDatabase(const QString& AFolder, const QString& ADatabase) {
        FDriver.Open(
            TConnectionParams::Parse(TEmbeddedServer::ConnectionString(AFolder, ADatabase)));
        FDriver.StartTransaction();
    }
    // Puts one "?" in the statement for each value, so three values give "VALUES (?, ?, ?)". The
    // caller must list exactly as many columns as values. The table and column names are pasted
    // into the statement text as they are given, while the values are bound as parameters.
    void Insert(const char* ATable, const char* AColumns, const QVariantList& AValues) {
        QStringList marks;
        QList<TBoundValue> values;
        for (const QVariant& v : AValues) {
            marks.append(QStringLiteral("?"));
            values.append(Value(v));
        }
        FDriver.Execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(QLatin1String(ATable), QLatin1String(AColumns),
                                 marks.join(QStringLiteral(", "))),
                        values);
    }
    void Commit() { FDriver.Commit(); }
    // The server's settings, which HashPassword needs to hash a password for this server.
    const TServerSettings& Settings() const { return FDriver.Settings(); }

private:
    TEmbeddedDriver FDriver;
};

// The number and room of each EVP_LOC row written, collected so that items and inventories can be
// given locations by room.
struct TLocation {
    qint64 Locno;
    QString Room;
};

// Room is where items of the kind are shelved. An empty Brands list means the item gets no brand
// or model number, and Serial decides whether it gets a serial number.
struct TKind {
    const char* Description;
    const char* Room;
    QStringList Items;
    QStringList Brands;
    bool Serial;
};

// The thirteen kinds keep a fixed order, because an item's kind index k also selects typeKeys[k].
// Every Room named here must have at least one location among those written to EVIDENCE, since
// each item's shelf is picked from its room's list.
const QList<TKind>& Kinds() {
    static const QList<TKind> kinds = {
        {"Firearm",
         "VAULT",
         {QStringLiteral("Handgun, semi-automatic"), QStringLiteral("Revolver, .38 caliber"),
          QStringLiteral("Shotgun, pump action"), QStringLiteral("Rifle, bolt action")},
         {QStringLiteral("Hartwell Arms"), QStringLiteral("Calder & Finch"),
          QStringLiteral("Norland")},
         true},
        {"Ammunition",
         "VAULT",
         {QStringLiteral("Box of 9mm cartridges"), QStringLiteral("Loose .22 rounds"),
          QStringLiteral("12-gauge shells")},
         {},
         false},
        {"Narcotics",
         "VAULT",
         {QStringLiteral("Plastic bag, white powder"), QStringLiteral("Pill bottle, tablets"),
          QStringLiteral("Plant material, green leafy")},
         {},
         false},
        {"Currency",
         "VAULT",
         {QStringLiteral("US currency, sealed envelope"), QStringLiteral("Coins in glass jar")},
         {},
         false},
        {"Jewelry",
         "EVID-2",
         {QStringLiteral("Gold ring"), QStringLiteral("Wristwatch"),
          QStringLiteral("Necklace with pendant")},
         {QStringLiteral("Aurel"), QStringLiteral("Mervane")},
         false},
        {"Electronics",
         "EVID-2",
         {QStringLiteral("Mobile phone"), QStringLiteral("Laptop computer"),
          QStringLiteral("Tablet"), QStringLiteral("Digital camera")},
         {QStringLiteral("Orbis"), QStringLiteral("Kestrel"), QStringLiteral("Tamarind")},
         true},
        {"Bicycle",
         "BULK",
         {QStringLiteral("Mountain bicycle, red"), QStringLiteral("Road bicycle, blue")},
         {QStringLiteral("Fenwick"), QStringLiteral("Stroud")},
         true},
        {"Documents",
         "EVID-1",
         {QStringLiteral("Envelope of receipts"), QStringLiteral("Notebook, handwritten"),
          QStringLiteral("Passport")},
         {},
         false},
        {"Clothing",
         "EVID-1",
         {QStringLiteral("Jacket, black leather"), QStringLiteral("Shoes, pair, size 10"),
          QStringLiteral("Hooded sweatshirt")},
         {},
         false},
        {"Tools",
         "EVID-1",
         {QStringLiteral("Crowbar"), QStringLiteral("Bolt cutters"),
          QStringLiteral("Cordless drill")},
         {QStringLiteral("Brannock"), QStringLiteral("Ironvale")},
         true},
        {"Vehicle Parts",
         "BULK",
         {QStringLiteral("Catalytic converter"), QStringLiteral("License plate"),
          QStringLiteral("Car stereo")},
         {},
         false},
        {"Biological Sample",
         "FREEZER",
         {QStringLiteral("Swab kit, sealed"), QStringLiteral("Blood sample tube")},
         {},
         false},
        {"Other",
         "EVID-1",
         {QStringLiteral("Backpack with contents"), QStringLiteral("Keys on ring")},
         {},
         false},
    };
    return kinds;
}

// The time is on the hour, with minutes and seconds at zero.
QDateTime At(int AYear, int AMonth, int ADay, int AHour = 9) {
    return QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, 0));
}

} // namespace

QList<TDemoUser> PopulateDemoData(const QString& ABuildFolder, const QString& AServerFolder,
                                  const TDemoOptions& AOptions) {
    // The upper limit keeps the item number i + 1 within the six zero-padded digits of the
    // property number.
    if (AOptions.Items < 0 || AOptions.Items > 999999) {
        throw ERangeError(QStringLiteral("The demo takes 0 to 999999 items"));
    }
    std::mt19937 random(AOptions.Seed);
    // Returns a value from 0 to ACount - 1; for example, pick(100) gives 0 through 99. A count of
    // 0 or less returns 0 instead of dividing by zero.
    const auto pick = [&](int ACount) { return int(random() % quint32(qMax(ACount, 1))); };
    // The current time anchors the password dates and the two open inventories, so those values
    // differ from one run to the next.
    const QDateTime now = QDateTime::currentDateTime();

    {
        // Each database gets its own block, so its driver is closed before the next database is
        // opened.
        TDemoDatabase agency(ABuildFolder, AgencyDatabases::Agency);
        for (const char* program : {"EVIDENCE", "EmpMast", "UserAccess", "Cfg"}) {
            // ConnString points each program at the server folder, where the server is meant to
            // run, while the rows themselves are written in the build folder.
            agency.Insert("ConnectLib", "UniqueKey, ProgramID, ConnString, UseInitial",
                          {CreateUniqueKey(), QLatin1String(program),
                           TEmbeddedServer::ConnectionString(AServerFolder, QLatin1String(program)),
                           false});
        }
        agency.Commit();
    }

    QStringList typeKeys;
    {
        TDemoDatabase cfg(ABuildFolder, QStringLiteral("Cfg"));
        // Only the first agency is marked primary.
        cfg.Insert("CFGAGNCY", "UNIQUEKEY, ORG_ABBREV, ORG, ORG_STATEA, [PRIMARY]",
                   {CreateUniqueKey(), QStringLiteral("MVPD"),
                    QStringLiteral("Millbrook Valley Police Department"), QStringLiteral("VT"),
                    true});
        cfg.Insert("CFGAGNCY", "UNIQUEKEY, ORG_ABBREV, ORG, ORG_STATEA, [PRIMARY]",
                   {CreateUniqueKey(), QStringLiteral("RCSO"),
                    QStringLiteral("Ravenna County Sheriff's Office"), QStringLiteral("VT"),
                    false});
        cfg.Insert("CFGAGNCY", "UNIQUEKEY, ORG_ABBREV, ORG, ORG_STATEA, [PRIMARY]",
                   {CreateUniqueKey(), QStringLiteral("HSP"), QStringLiteral("Harlow State Patrol"),
                    QStringLiteral("NH"), false});
        // One property type is written per kind, and its key is appended to typeKeys in the same
        // order as Kinds.
        for (const TKind& kind : Kinds()) {
            typeKeys.append(CreateUniqueKey());
            cfg.Insert("CfgPropertyType", "UniqueKey, Description",
                       {typeKeys.back(), QLatin1String(kind.Description)});
        }
        cfg.Commit();
    }

    // The name is cut to 30 characters to fit Users.WindowsUserName.
    const QString windowsUser =
        (AOptions.WindowsUserName.isEmpty() ? CurrentUserName() : AOptions.WindowsUserName)
            .left(30);
    struct TPerson {
        const char* UserName;
        const char* Password;
        const char* PerNo;
        const char* First;
        const char* Middle;
        const char* Last;
        const char* Rank;
        const char* Agency;
        // RunLevel is tested by its first character: an empty text writes no RUN grant.
        const char* RunLevel; // KVT / EVIDENCE / RUN; empty: no row
        bool ChangeNow;
        bool Windows;
        const char* Role;
    };
    // Each account gives a different sign-in or access case, as its Role text says. The plain
    // passwords are hashed before they are stored and returned unchanged to the caller.
    const TPerson people[] = {
        {"CUSTODIAN", "Evidence2024", "1001", "Dana", "R", "Whitcomb", "Evidence Technician",
         "MVPD", "FA", false, false, "evidence custodian: may run the inventory"},
        {"SUPERVISOR", "Approve2024", "1002", "Marcus", "", "Ellery", "Sergeant", "MVPD", "LA",
         false, false, "agency-limited level: refused by the inventory"},
        {"OFFICER", "Patrol2024", "1003", "Priya", "K", "Natarajan", "Patrol Officer", "RCSO", "",
         false, false, "no rights: refused by the inventory"},
        {"RECRUIT", "Welcome2024", "1004", "Tomas", "", "Lindqvist", "Evidence Clerk", "MVPD", "FA",
         true, false, "password expired: must change it at first login"},
        {"O'BRIEN", "Shamrock2024", "1005", "Siobhan", "", "O'Brien", "Records Clerk", "MVPD", "",
         false, false, "a name with a quote; no rights"},
        {"DESKCLERK", "Counter2024", "1006", "Ada", "M", "Quarles", "Property Clerk", "MVPD", "FA",
         false, true, "signs in by the Windows account"},
    };
    QList<TDemoUser> users;
    {
        TDemoDatabase emp(ABuildFolder, QStringLiteral("EmpMast"));
        for (const TPerson& p : people) {
            const QString first = QLatin1String(p.First);
            const QString middle = QLatin1String(p.Middle);
            const QString last = QLatin1String(p.Last);
            // The other columns are derived from the personnel number. For PerNo 1003, the SSN is
            // "900-00-1003", EMPID is "E1003" and BADGE_NUMBER is "1403". NAME takes the form
            // "LAST, FIRST M" in upper case, with no trailing space when there is no middle
            // initial.
            emp.Insert("EmpMast",
                       "UniqueKey, PERNO, SSN, FNAME, MNAME, LNAME, UNIT, RANK, NAME, EMPID, "
                       "BADGE_NUMBER, PrimaryAgency, Office_No",
                       {CreateUniqueKey(), QLatin1String(p.PerNo),
                        QStringLiteral("900-00-%1").arg(QLatin1String(p.PerNo)), first, middle,
                        last, QStringLiteral("Property & Evidence"), QLatin1String(p.Rank),
                        (last + QStringLiteral(", ") + first +
                         (middle.isEmpty() ? QString() : QLatin1Char(' ') + middle))
                            .toUpper(),
                        QStringLiteral("E%1").arg(QLatin1String(p.PerNo)),
                        QString::number(400 + QByteArray(p.PerNo).toInt()), QLatin1String(p.Agency),
                        QStringLiteral("802-555-%1").arg(QLatin1String(p.PerNo))});
            // Only the Windows account gets a WindowsUserName; the others get NULL. PwdLastChanged
            // is seven days ago, well inside the default 90-day age, so only PwdChangeNow forces a
            // change.
            emp.Insert("Users",
                       "UniqueKey, UserName, PerNo, WindowsUserName, UseWindowsAuthentication, "
                       "EncryptedPassword, PwdLastChanged, PwdChangeNow",
                       {CreateUniqueKey(), QLatin1String(p.UserName), QLatin1String(p.PerNo),
                        p.Windows ? QVariant(windowsUser) : QVariant(), p.Windows,
                        HashPassword(QLatin1String(p.Password), emp.Settings()), now.addDays(-7),
                        p.ChangeNow});
            // The Windows account's role text names the account it signs in by, in quotes.
            QString role = QLatin1String(p.Role);
            if (p.Windows) {
                role += QStringLiteral(" '%1'").arg(windowsUser);
            }
            users.append(TDemoUser{QLatin1String(p.UserName), QLatin1String(p.Password), role});
        }
        emp.Commit();
    }

    {
        TDemoDatabase access(ABuildFolder, QStringLiteral("UserAccess"));
        // Every level is written in suite KVT and marked available.
        const auto level = [&](const char* AModule, const char* ASection, const char* ALevel,
                               const char* AModuleDesc, const char* ASectionDesc,
                               const char* ALevelDesc) {
            access.Insert("UAMODULES",
                          "UNIQUEKEY, SUITE, MODULE, SECTION, LEVEL, MODULEDESC, SECTIONDESC, "
                          "LEVELDESC, AVAILABLE",
                          {CreateUniqueKey(), QStringLiteral("KVT"), QLatin1String(AModule),
                           QLatin1String(ASection), QLatin1String(ALevel),
                           QLatin1String(AModuleDesc), QLatin1String(ASectionDesc),
                           QLatin1String(ALevelDesc), true});
        };
        // Three sections with two levels each give six EVIDENCE rows; the VIEWJUV row below makes
        // seven.
        for (const char* section : {"RUN", "ACCESS_INV", "APPROVE_INV"}) {
            level("EVIDENCE", section, "FA", "Evidence Inventory", section, "Full access");
            level("EVIDENCE", section, "LA", "Evidence Inventory", section, "Own agency only");
        }
        level("ALL_APPS", "VIEWJUV", "FA", "All applications", "View juvenile information",
              "Full access");
        const auto grant = [&](const char* APerNo, const char* AModule, const char* ASection,
                               const char* ALevel) {
            access.Insert("AccessV4", "UNIQUEKEY, SUITE, MODULE, SECTION, LEVEL, PERNO",
                          {CreateUniqueKey(), QStringLiteral("KVT"), QLatin1String(AModule),
                           QLatin1String(ASection), QLatin1String(ALevel), QLatin1String(APerNo)});
        };
        // Four people have a RunLevel: three at FA and one at LA.
        for (const TPerson& p : people) {
            if (*p.RunLevel) {
                grant(p.PerNo, "EVIDENCE", "RUN", p.RunLevel);
            }
        }
        // Only personnel numbers 1001 and 1002 get rights beyond RUN.
        grant("1001", "EVIDENCE", "ACCESS_INV", "FA");
        grant("1001", "EVIDENCE", "APPROVE_INV", "FA");
        grant("1001", "ALL_APPS", "VIEWJUV", "FA");
        grant("1002", "EVIDENCE", "ACCESS_INV", "LA");
        access.Commit();
    }

    // This driver stays open to the end of the function, so the locations, items and inventories
    // all go into one transaction.
    TDemoDatabase evidence(ABuildFolder, QStringLiteral("EVIDENCE"));
    QList<TLocation> locations;
    // The counter is incremented before each insert, so the first location is 1001.
    qint64 locno = 1000;
    const auto location = [&](const char* ABuilding, const char* ARoom, const QString& A1,
                              const QString& A2, const QVariant& A3) {
        ++locno;
        evidence.Insert(
            "EVP_LOC", "UNIQUEKEY, LOCNO, BUILDING, ROOM, SUBLOC1, SUBLOC2, SUBLOC3",
            {CreateUniqueKey(), locno, QLatin1String(ABuilding), QLatin1String(ARoom), A1, A2, A3});
        locations.append(TLocation{locno, QLatin1String(ARoom)});
    };
    // EVID-1 gets 6 shelves times 5 bays, which is 30 locations (1001 to 1030). EVID-2 then gets
    // 12, VAULT 24, FREEZER 6, BULK 20 and ARCHIVE 10, for 102 locations up to 1102.
    for (QChar shelf : QStringLiteral("ABCDEF")) {
        for (int bay = 1; bay <= 5; ++bay) {
            location("MAIN STATION", "EVID-1", QStringLiteral("SHELF ") + shelf,
                     QStringLiteral("BAY %1").arg(bay), QVariant());
        }
    }
    for (QChar shelf : QStringLiteral("ABC")) {
        for (int bay = 1; bay <= 4; ++bay) {
            location("MAIN STATION", "EVID-2", QStringLiteral("SHELF ") + shelf,
                     QStringLiteral("BAY %1").arg(bay), QVariant());
        }
    }
    for (int cabinet = 1; cabinet <= 6; ++cabinet) {
        for (int drawer = 1; drawer <= 4; ++drawer) {
            location("MAIN STATION", "VAULT", QStringLiteral("CAB %1").arg(cabinet),
                     QStringLiteral("DRAWER %1").arg(drawer), QVariant());
        }
    }
    for (int unit = 1; unit <= 2; ++unit) {
        for (int rack = 1; rack <= 3; ++rack) {
            location("MAIN STATION", "FREEZER", QStringLiteral("UNIT %1").arg(unit),
                     QStringLiteral("RACK %1").arg(rack), QVariant());
        }
    }
    for (QChar row : QStringLiteral("ABCD")) {
        for (int bin = 1; bin <= 5; ++bin) {
            // Only bin 5 of each row gets a third sublocation.
            location("ANNEX", "BULK", QStringLiteral("ROW ") + row,
                     QStringLiteral("BIN %1").arg(bin),
                     bin == 5 ? QVariant(QStringLiteral("TOP")) : QVariant());
        }
    }
    for (int box = 1; box <= 10; ++box) {
        location("ANNEX", "ARCHIVE", QStringLiteral("BOX %1").arg(box), QString(), QVariant());
    }
    // Locations without a building stay out of the lookup list.
    evidence.Insert("EVP_LOC", "UNIQUEKEY, LOCNO, BUILDING, ROOM",
                    {CreateUniqueKey(), 9001, QString(), QStringLiteral("INTAKE")});
    // Locations 9001 and 9002 are not added to the list, so no item or inventory is ever placed
    // there.
    evidence.Insert("EVP_LOC", "UNIQUEKEY, LOCNO, ROOM",
                    {CreateUniqueKey(), 9002, QStringLiteral("LOST")});

    // Scans all the recorded locations on each call, and it is called once per item.
    const auto inRoom = [&](const QString& ARoom) {
        QList<qint64> found;
        for (const TLocation& l : locations) {
            if (l.Room == ARoom) {
                found.append(l.Locno);
            }
        }
        return found;
    };
    const QList<qint64> archive = inRoom(QStringLiteral("ARCHIVE"));
    struct TItem {
        QString Evpno;
        qint64 Locno;
        bool Custody;
    };
    QList<TItem> items;
    items.reserve(AOptions.Items);
    // The state value splits the items: 0 to 7 (8%) are archived and not in custody, 8 to 19 (12%)
    // are neither, and 20 to 99 (80%) are in custody. Archived items go to an ARCHIVE box; all
    // others go to their kind's room.
    for (int i = 0; i < AOptions.Items; ++i) {
        const int k = pick(Kinds().size());
        const TKind& kind = Kinds()[k];
        const QList<qint64> shelves = inRoom(QLatin1String(kind.Room));
        const int state = pick(100);
        const bool archived = state < 8;
        const bool custody = state >= 20;
        const qint64 where =
            archived ? archive[pick(archive.size())] : shelves[pick(shelves.size())];
        // Spreads the two-digit prefix evenly over the items. With 1000 items, i = 0 gives 14 and
        // i = 999 gives 14 + 11988 / 1000 = 25, so the first property number is "14-000001".
        const int year = 14 + int(qint64(i) * 12 / qMax(AOptions.Items, 1));
        const QString evpno = QStringLiteral("%1-%2")
                                  .arg(year, 2, 10, QLatin1Char('0'))
                                  .arg(i + 1, 6, 10, QLatin1Char('0'));
        const QString brand =
            kind.Brands.isEmpty() ? QString() : kind.Brands[pick(kind.Brands.size())];
        // Elements of a braced list are evaluated left to right, so the random draws below always
        // happen in the same order and the seed reproduces them. The serial number is eight
        // zero-padded digits. About one item in ten gets an OAN. The model number is the brand's
        // first two letters upper-cased plus a number from 100 to 999.
        evidence.Insert(
            "EVP_PRP",
            "UNIQUEKEY, EVPNO, DESCRIPT, SERNO, OAN, MODELNO, BRAND, LOCNO, ARCHIVE, CUSTODY, "
            "FK_PropertyType",
            {CreateUniqueKey(), evpno, kind.Items[pick(kind.Items.size())],
             kind.Serial ? QVariant(QStringLiteral("SN%1").arg(random() % 100000000, 8, 10,
                                                               QLatin1Char('0')))
                         : QVariant(),
             pick(10) == 0 ? QVariant(QStringLiteral("OAN-%1").arg(pick(100000))) : QVariant(),
             brand.isEmpty()
                 ? QVariant()
                 : QVariant(
                       QStringLiteral("%1-%2").arg(brand.left(2).toUpper()).arg(100 + pick(900))),
             brand.isEmpty() ? QVariant() : QVariant(brand), where, archived, custody,
             typeKeys[k]});
        // Only items in custody are kept, because they are the ones the inventories scan.
        if (custody) {
            items.append(TItem{evpno, where, custody});
        }
    }

    // Inventories: a closed full and a closed partial one with their scans, an open full one
    // begun, and an open partial one not yet begun.
    const auto inventory = [&](const QString& ADescription, const QDateTime& AStart,
                               const QDateTime& AEnd, bool APartial,
                               const QList<qint64>& ALocations, int AScans) {
        // Writes the inventory and its locations, then AScans scans of in-custody items picked at
        // random, so one item can be scanned more than once.
        const QString key = CreateUniqueKey();
        evidence.Insert(
            "EvidenceInv", "UniqueKey, Description, DateStart, IsPartial, DateEnd",
            {key, ADescription, AStart, APartial, AEnd.isValid() ? QVariant(AEnd) : QVariant()});
        for (qint64 l : ALocations) {
            evidence.Insert("EvidenceInvLocations", "UniqueKey, EvidenceInvKey, LOCNO",
                            {CreateUniqueKey(), key, l});
        }
        // The scans stop at once when no item is in custody.
        for (int s = 0; s < AScans && !items.isEmpty(); ++s) {
            const TItem& item = items[pick(items.size())];
            // In one scan out of twenty, the found location is drawn from the inventory's own
            // locations rather than taken from the item's shelf, so it may not match the expected
            // location.
            const qint64 found = pick(20) == 0 ? ALocations[pick(ALocations.size())] : item.Locno;
            evidence.Insert("EvidenceInvItems",
                            "UniqueKey, EvidenceInvKey, Evpno, FoundLocno, ExpectedLocno, Archive, "
                            "Custody, ScanDate, UserID",
                            {CreateUniqueKey(), key, item.Evpno, found, item.Locno, false, true,
                             // An import stamps all its rows alike: 25 rows each, two hours apart.
                             AStart.addSecs(7200 * (s / 25) + 1800), QStringLiteral("1001")});
        }
    };
    QList<qint64> all;
    for (const TLocation& l : locations) {
        all.append(l.Locno);
    }
    // With 1000 items this gives 100 scans; from 3000 items upward it stays at 300. The later
    // inventories take a tenth of that or none.
    const int scans = qMin(300, AOptions.Items / 10);
    // The closed inventories have fixed start and end times, while the open ones start relative to
    // now and have no end.
    inventory(QStringLiteral("2024 annual full inventory"), At(2024, 1, 8), At(2024, 1, 19, 17),
              false, all, scans);
    inventory(QStringLiteral("Vault spot check, March 2024"), At(2024, 3, 4), At(2024, 3, 4, 15),
              true, inRoom(QStringLiteral("VAULT")), scans / 10);
    inventory(QStringLiteral("2025 annual full inventory"), now.addDays(-2), QDateTime(), false,
              all, scans / 10);
    inventory(QStringLiteral("Freezer recount after power outage"), now.addDays(-1), QDateTime(),
              true, inRoom(QStringLiteral("FREEZER")), 0);
    // Nothing written to EVIDENCE is committed until this call.
    evidence.Commit();
    return users;
}

// Writes the configuration to an ini file in a subfolder of AFolder. ConnStr points at the Agency
// database in the server folder.
void WriteDemoConfiguration(const QString& AFolder, const QString& AServerFolder) {
    const QString dir = QDir(AFolder).filePath(QStringLiteral("Wrenfold.Cfg"));
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir)) {
        throw EFCreateError(QStringLiteral("Cannot create the folder %1").arg(dir));
    }
    QFile file(QDir(dir).filePath(QStringLiteral("Wrenfold.ini")));
    // Truncate replaces an existing file instead of appending to it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw EFCreateError(
            QStringLiteral("Cannot create %1: %2").arg(file.fileName(), file.errorString()));
    }
    const QString text =
        QStringLiteral("; Agency configuration of the Varrowby demo server in this folder.\n"
                       "[DataProvider]\n"
                       "ConnStr=%1\n"
                       "\n"
                       "[UserAccess]\n"
                       "AllowAllAgencyAccess=1\n"
                       "; 1 lets the user whose WindowsUserName is this account in without a "
                       "password\n"
                       "UseWindowsAuthentication=0\n"
                       "PermissionCaching=1\n")
            .arg(TEmbeddedServer::ConnectionString(AServerFolder, AgencyDatabases::Agency));
    // write returns -1 on failure, and flush reports whether the buffered text reached the file.
    // Either failure throws, naming the file and the error.
    if (file.write(text.toUtf8()) < 0 || !file.flush()) {
        throw EWriteError(
            QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
    }
}
