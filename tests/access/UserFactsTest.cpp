// Facts about users and agencies, access levels with their agency limit, and the rights
// administration, against the demo agency server.
#include "access/AccessTestSupport.h"
#include "access/dmAccess.h"
#include "dbframework/QvMSAccess.h"
#include "platform/data/SqliteDatabase.h"
#include "platform/embedded/EmbeddedServer.h"
#include "support/HeldLocks.h"

namespace {

class UserFactsTest : public AccessServerTest {
protected:
    void SetUp() override {
        AccessServerTest::SetUp();
        // Employees for the name formats, and a name with blanks around its parts.
        const auto employee = [this](const char* AUser, const char* APerNo, const char* AFirst,
                                     const char* AMiddle, const char* ALast) {
            Exec(QStringLiteral("EmpMast"),
                 QStringLiteral("INSERT INTO EmpMast (UniqueKey, PERNO, FNAME, MNAME, LNAME, "
                                "EMPID, BADGE_NUMBER) VALUES (:K, :P, :F, :M, :L, '123', ' ')"),
                 {QString::fromLatin1(APerNo), QString::fromLatin1(APerNo),
                  QString::fromLatin1(AFirst), QString::fromLatin1(AMiddle),
                  QString::fromLatin1(ALast)});
            Exec(QStringLiteral("EmpMast"),
                 QStringLiteral("INSERT INTO Users (UniqueKey, UserName, PerNo) VALUES (:K, :U, "
                                ":P)"),
                 {QString::fromLatin1(AUser), QString::fromLatin1(AUser),
                  QStringLiteral(" %1 ").arg(QLatin1String(APerNo))});
        };
        employee("JDOE", "2001", "JOHN", "", "DOE");
        // JQDOE's first and last names carry blanks, so the name formats must trim each part.
        employee("JQDOE", "2002", " JOHN ", "Q", "DOE ");
        // The module is built after the rows exist.
        FModule = NewModule();
    }
    void TearDown() override {
        // The module is released before the base fixture's TearDown runs.
        FModule.reset();
        AccessServerTest::TearDown();
    }

    std::unique_ptr<TdtmAccess> FModule;
};

TEST_F(UserFactsTest, UserFactsComeTrimmedFromTheEmployeeRow) {
    TdtmAccess& m = *FModule;
    const QString custodian = QStringLiteral("CUSTODIAN");
    EXPECT_EQ(m.GetLoginPERNO(custodian), QStringLiteral("1001"));
    // A name with blanks and in lower case still finds CUSTODIAN.
    EXPECT_EQ(m.GetLoginPERNO(QStringLiteral(" custodian ")), QStringLiteral("1001"));
    // Compare LongNameFormats, where CUSTODIAN's long name comes back in mixed case.
    EXPECT_EQ(m.GetLoginOFFNAME(custodian), QStringLiteral("WHITCOMB, DANA R"));
    EXPECT_EQ(m.GetLoginOFFRANK(custodian), QStringLiteral("Evidence Technician"));
    EXPECT_EQ(m.GetLoginRank(custodian), QStringLiteral("Evidence Technician"));
    EXPECT_EQ(m.GetLoginSSN(custodian), QStringLiteral("900-00-1001"));
    EXPECT_EQ(m.GetUserUnit(custodian), QStringLiteral("Property & Evidence"));
    EXPECT_EQ(m.GetLoginOFFBADGE(custodian), QStringLiteral("E1001/1401"));
    // JDOE has EMPID '123' and a blank badge, which gives "123/": the badge is trimmed to empty
    // and the slash stays.
    EXPECT_EQ(m.GetLoginOFFBADGE(QStringLiteral("JDOE")), QStringLiteral("123/"));
    // The PerNo of the user row is trimmed before the employee is looked up.
    EXPECT_EQ(m.GetUserLongName(QStringLiteral("JQDOE"), false), QStringLiteral("JOHN Q DOE"));
    // Quotes are data.
    EXPECT_EQ(m.GetLoginOFFNAME(QStringLiteral("O'BRIEN")), QStringLiteral("O'BRIEN, SIOBHAN"));
    // The reverse look-up, from PerNo to login name, also keeps the quote.
    EXPECT_EQ(m.GetLoginName(QStringLiteral("1005")), QStringLiteral("O'BRIEN"));
    EXPECT_EQ(m.GetEmployeeNameByPerNo(QStringLiteral("1003")),
              QStringLiteral("NATARAJAN, PRIYA K"));
    EXPECT_TRUE(m.CheckUserExists(QStringLiteral("O'BRIEN")));
    // Text shaped like a condition is only a name no user has.
    EXPECT_FALSE(m.CheckUserExists(QStringLiteral("x' OR '1'='1")));

    // Unknown names and PerNos are not errors.
    for (const QString& unknown :
         {QStringLiteral("NOBODY"), QStringLiteral("x' OR '1'='1"), QString()}) {
        EXPECT_EQ(m.GetLoginPERNO(unknown), QString());
        EXPECT_EQ(m.GetLoginOFFNAME(unknown), QString());
        EXPECT_EQ(m.GetLoginOFFBADGE(unknown), QString());
        EXPECT_EQ(m.GetUserLongName(unknown, true), QString());
        EXPECT_EQ(m.GetAccessLevel(unknown, QStringLiteral("KVT"), QStringLiteral("EVIDENCE"),
                                   QStringLiteral("RUN")),
                  QStringLiteral("XX"));
    }
    // An unknown PerNo gives an empty answer from both PerNo look-ups.
    EXPECT_EQ(m.GetLoginName(QStringLiteral("9999")), QString());
    EXPECT_EQ(m.GetEmployeeNameByPerNo(QStringLiteral("9999")), QString());
    // The user statement is closed after each look-up.
    EXPECT_FALSE(m.sqlUsers_SelectAll->Active());
}

TEST_F(UserFactsTest, LongNameFormats) {
    struct TCase {
        const char* User;
        bool LastNameFirst;
        const char* Expected;
    };
    // With LastNameFirst the format is "LAST, FIRST MIDDLE", otherwise "FIRST MIDDLE LAST". JDOE's
    // empty middle name adds no extra blank, and JQDOE's blanks are trimmed from each part.
    const TCase cases[] = {
        {"JDOE", true, "DOE, JOHN"},
        {"JDOE", false, "JOHN DOE"},
        {"JQDOE", true, "DOE, JOHN Q"},
        {"JQDOE", false, "JOHN Q DOE"},
        {"CUSTODIAN", true, "Whitcomb, Dana R"},
        {"SUPERVISOR", false, "Marcus Ellery"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(FModule->GetUserLongName(QLatin1String(c.User), c.LastNameFirst),
                  QLatin1String(c.Expected))
            << c.User << ' ' << c.LastNameFirst;
    }
}

TEST_F(UserFactsTest, TelephoneIsReadOncePerLogin) {
    // Logs CUSTODIAN in first, so there is a current user whose telephone can be read.
    FModule->SetUserName(QStringLiteral("CUSTODIAN"), false);
    // Clears the log after the login, so the count below holds only telephone reads.
    StatementLog().Clear();
    EXPECT_EQ(FModule->Telephone(), QStringLiteral("802-555-1001"));
    EXPECT_EQ(FModule->Telephone(), QStringLiteral("802-555-1001"));
    // The second call used the kept number.
    EXPECT_EQ(StatementLog().Count(QStringLiteral("Office_No")), 1);
    FModule->Logout();
    EXPECT_EQ(FModule->Telephone(), QString()); // nobody: asked again each time
    EXPECT_EQ(FModule->Telephone(), QString());
    // Three reads: one while logged in, then one for each call after Logout. An empty answer is
    // not kept.
    EXPECT_EQ(StatementLog().Count(QStringLiteral("Office_No")), 3);
}

TEST_F(UserFactsTest, AgencyFacts) {
    TdtmAccess& m = *FModule;
    // A user's primary agency. An unknown name and a name of blanks only both answer empty.
    EXPECT_EQ(m.GetUserPrimaryAgency(QStringLiteral("OFFICER")), QStringLiteral("RCSO"));
    EXPECT_EQ(m.GetUserPrimaryAgency(QStringLiteral("NOBODY")), QString());
    EXPECT_EQ(m.GetUserPrimaryAgency(QStringLiteral("   ")), QString());
    // The installation's own primary agency, taken without a user.
    EXPECT_EQ(m.GetPrimaryAgency(), QStringLiteral("MVPD"));
    EXPECT_EQ(m.GetAgencyNameFromAbrev(QStringLiteral("RCSO")),
              QStringLiteral("Ravenna County Sheriff's Office"));
    EXPECT_EQ(m.GetAgencyNameFromAbrev(QStringLiteral("x' OR '1'='1")), QString());
    EXPECT_EQ(m.GetPrimaryAgencyState(QStringLiteral("HSP")), QStringLiteral("NH"));
    // An empty and an unknown abbreviation both give an empty state.
    EXPECT_EQ(m.GetPrimaryAgencyState(QString()), QString());
    EXPECT_EQ(m.GetPrimaryAgencyState(QStringLiteral("NONE")), QString());

    // The two installation look-ups turn errors into empty answers.
    StatementLog().FailOn = {QRegularExpression(QStringLiteral("CFGAGNCY"))};
    EXPECT_EQ(m.GetPrimaryAgency(), QString());
    EXPECT_EQ(m.GetAgencyNameFromAbrev(QStringLiteral("RCSO")), QString());
    // Unlike the two look-ups above, the state look-up lets the error out.
    EXPECT_ANY_THROW(m.GetPrimaryAgencyState(QStringLiteral("HSP")));
}

TEST_F(UserFactsTest, LevelsAreHandedOutTrimmedAndUpperCased) {
    // Rows for JDOE (2001): a level with blanks and lower case, a level of blanks only, and a
    // lower-case level.
    Exec(QStringLiteral("UserAccess"),
         QStringLiteral("INSERT INTO AccessV4 (UNIQUEKEY, SUITE, MODULE, SECTION, LEVEL, PERNO) "
                        "VALUES ('s1', 'KVT', 'EVIDENCE', 'RUN', ' fa ', '2001'), ('s2', 'KVT', "
                        "'EVIDENCE', 'ACCESS_INV', '  ', '2001'), ('s3', 'KVT', 'EVIDENCE', "
                        "'APPROVE_INV', 'rv', '2001')"));
    struct TCase {
        const char* Section;
        const char* Expected;
    };
    // " run " is trimmed before the look-up. A level of blanks reads as "XX", and VIEWJUV has no
    // row, so it is "XX" too.
    const TCase cases[] = {{"RUN", "FA"},
                           {" run ", "FA"},
                           {"ACCESS_INV", "XX"},
                           {"APPROVE_INV", "RV"},
                           {"VIEWJUV", "XX"}};
    for (const TCase& c : cases) {
        // Suite and module are passed in other letter cases and still match the upper-case rows.
        EXPECT_EQ(FModule->GetAccessLevel(QStringLiteral("JDOE"), QStringLiteral("kvt"),
                                          QStringLiteral("Evidence"), QLatin1String(c.Section)),
                  QLatin1String(c.Expected))
            << c.Section;
    }
    // An empty login name is "XX" without a question to the database.
    StatementLog().Clear();
    EXPECT_EQ(FModule->GetAccessLevel(QString(), QStringLiteral("KVT"), QStringLiteral("EVIDENCE"),
                                      QStringLiteral("RUN")),
              QStringLiteral("XX"));
    // Not one statement was logged for the empty name.
    EXPECT_TRUE(StatementLog().Statements.isEmpty());
}

TEST_F(UserFactsTest, AgencyLimitOfLevels) {
    struct TCase {
        bool AllowAll;
        const char* User;
        const char* Agency;
        const char* Expected;
    };
    // Without AllowAllAgencyAccess, CUSTODIAN's "FA" becomes "LA" for XYZ. MVPD in any letter case
    // keeps "FA", and so do an empty agency and an agency of blanks. Levels below "FA" stay as
    // they are. With AllowAllAgencyAccess, XYZ keeps "FA".
    const TCase cases[] = {
        {false, "CUSTODIAN", "MVPD", "FA"}, {false, "CUSTODIAN", "mvpd", "FA"},
        {false, "CUSTODIAN", "XYZ", "LA"},  {false, "CUSTODIAN", "", "FA"},
        {false, "CUSTODIAN", "  ", "FA"},   {false, "SUPERVISOR", "RCSO", "LA"},
        {false, "OFFICER", "XYZ", "XX"},    {false, "OFFICER", "RCSO", "XX"},
        {false, "NOBODY", "XYZ", "XX"},     {true, "CUSTODIAN", "XYZ", "FA"},
        {true, "SUPERVISOR", "RCSO", "LA"}, {true, "OFFICER", "XYZ", "XX"},
    };
    for (const bool allowAll : {false, true}) {
        // The setting is written before a fresh module is made. The assert checks that the module
        // read it, so the cases are not run against a stale setting.
        WriteUserAccessSettings(QStringLiteral("AllowAllAgencyAccess=%1").arg(int(allowAll)));
        auto module = NewModule();
        ASSERT_EQ(module->AllowAllAgencyAccess(), allowAll);
        for (const TCase& c : cases) {
            // Each pass runs only the cases written for its setting.
            if (c.AllowAll != allowAll) {
                continue;
            }
            EXPECT_EQ(module->GetAccessLevelByAgency(
                          QLatin1String(c.User), QStringLiteral("KVT"), QStringLiteral("EVIDENCE"),
                          QStringLiteral("RUN"), QLatin1String(c.Agency)),
                      QLatin1String(c.Expected))
                << allowAll << ' ' << c.User << " '" << c.Agency << "'";
        }
    }
}

TEST_F(UserFactsTest, LevelByReportNumberUsesTheAgencyItBeginsWith) {
    WriteUserAccessSettings(QStringLiteral("AllowAllAgencyAccess=0"));
    auto module = NewModule();
    struct TCase {
        const char* Number;
        const char* Expected;
    };
    // The agency comes from AgencyFromReportNumber. "XYZ15000001" gives XYZ and so "LA". Numbers
    // that give an empty agency, such as "15000001", blanks, "" or "ABCDE1" (five letters), keep
    // "FA".
    const TCase cases[] = {{"XYZ15000001", "LA"}, {"MVPD15000001", "FA"}, {"mvpd1", "FA"},
                           {"15000001", "FA"},    {"   ", "FA"},          {"", "FA"},
                           {"ABCDE1", "FA"}};
    for (const TCase& c : cases) {
        EXPECT_EQ(module->GetAccessLevelByReportNumber(
                      QStringLiteral("CUSTODIAN"), QStringLiteral("KVT"),
                      QStringLiteral("EVIDENCE"), QStringLiteral("RUN"), QLatin1String(c.Number)),
                  QLatin1String(c.Expected))
            << c.Number;
    }
}

TEST(AgencyFromReportNumber, TakesTheLettersBeforeAnEarlyDigit) {
    struct TCase {
        const char* Text;
        const char* Expected;
    };
    // One to four characters before the first digit form the agency. "ABC1500123" has its first
    // digit at index 3, which gives "ABC". "ABCDE1" (digit at index 5), "150012" (digit at index
    // 0), "AB" and "ABCD" (no digit) all give empty. The prefix may hold non-letters, as "A-B9"
    // and " X1" show. The last case, a non-ASCII character after two letters, gives empty.
    const TCase cases[] = {
        {"ABC1500123", "ABC"}, {"A1", "A"},  {"ABCD1", "ABCD"}, {"ABCDE1", ""},
        {"150012", ""},        {"", ""},     {"AB", ""},        {"A-B9", "A-B"},
        {" X1", " X"},         {"ABCD", ""}, {"AB\u0661", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TdtmAccess::AgencyFromReportNumber(QString::fromUtf8(c.Text)),
                  QString::fromUtf8(c.Expected))
            << c.Text;
    }
}

// ---- Rights administration -----------------------------------------------------------------

class RightsAdministrationTest : public UserFactsTest {
protected:
    // Reads the first column of a one-value query on the UserAccess database as an int.
    int Count(const QString& ASql, const QVariantList& AValues = {}) {
        return Scalar(QStringLiteral("UserAccess"), ASql, AValues).toInt();
    }
    // Counts the catalogue rows (UAMODULES) for one KVT/EVIDENCE section and level.
    int CatalogueRows(const QString& ASection, const QString& ALevel) {
        return Count(QStringLiteral("SELECT COUNT(*) FROM UAMODULES WHERE SUITE = 'KVT' AND "
                                    "MODULE = 'EVIDENCE' AND SECTION = :S AND LEVEL = :L"),
                     {ASection, ALevel});
    }
    // Counts the users holding one KVT/EVIDENCE section at one level (AccessV4 rows).
    int Holders(const QString& ASection, const QString& ALevel) {
        return Count(QStringLiteral("SELECT COUNT(*) FROM AccessV4 WHERE SUITE = 'KVT' AND MODULE "
                                    "= 'EVIDENCE' AND SECTION = :S AND LEVEL = :L"),
                     {ASection, ALevel});
    }
    // Lists the tables on which a lock is still held on the UserAccess database.
    QStringList LockTables() {
        return HeldLockTables(
            TEmbeddedServer::ConnectionString(Folder(), QStringLiteral("UserAccess")));
    }
};

TEST_F(RightsAdministrationTest, AddAccessLevelInsertsOnceAndLeavesAnExistingRowAlone) {
    // The section holds a quote, so the text must reach the database as data.
    const QString section = QStringLiteral("O'CLOCK");
    FModule->AddAccessLevel(QStringLiteral("KVT"), QStringLiteral("EVIDENCE"), section,
                            QStringLiteral("RO"), QStringLiteral("Evidence"),
                            QStringLiteral("After hours"), QStringLiteral("Read only"));
    // Second call with the same suite, module, section and level but other texts.
    FModule->AddAccessLevel(QStringLiteral("KVT"), QStringLiteral("EVIDENCE"), section,
                            QStringLiteral("RO"), QStringLiteral("other"), QStringLiteral("other"),
                            QStringLiteral("other"));
    EXPECT_EQ(CatalogueRows(section, QStringLiteral("RO")), 1);
    // The first call's description is still there, so the second call changed nothing.
    EXPECT_EQ(Scalar(QStringLiteral("UserAccess"),
                     QStringLiteral("SELECT LEVELDESC FROM UAMODULES WHERE SECTION = :S"),
                     {section}),
              QStringLiteral("Read only"));
    // The new row is marked AVAILABLE and has a 22-character UNIQUEKEY.
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM UAMODULES WHERE SECTION = :S AND "
                                   "AVAILABLE = 1 AND LEN(UNIQUEKEY) = 22"),
                    {section}),
              1);
    // After adding, qryModules is closed and holds its original SQL again.
    EXPECT_FALSE(FModule->qryModules->Active());
    EXPECT_EQ(FModule->qryModules->SQL(), QStringLiteral("SELECT * FROM UAMODULES"));
}

TEST_F(RightsAdministrationTest, DeleteAccessLevelRemovesItFromTheCatalogueAndEveryHolder) {
    ASSERT_EQ(CatalogueRows(QStringLiteral("RUN"), QStringLiteral("FA")), 1);
    // Three users hold RUN at "FA" in the demo data before the delete.
    ASSERT_EQ(Holders(QStringLiteral("RUN"), QStringLiteral("FA")), 3);
    FModule->DeleteAccessLevel(QStringLiteral("KVT"), QStringLiteral("EVIDENCE"),
                               QStringLiteral("RUN"), QStringLiteral("FA"));
    EXPECT_EQ(CatalogueRows(QStringLiteral("RUN"), QStringLiteral("FA")), 0);
    EXPECT_EQ(Holders(QStringLiteral("RUN"), QStringLiteral("FA")), 0);
    // Other levels of the right stay.
    EXPECT_EQ(CatalogueRows(QStringLiteral("RUN"), QStringLiteral("LA")), 1);
    EXPECT_EQ(Holders(QStringLiteral("RUN"), QStringLiteral("LA")), 1);
    EXPECT_EQ(FModule->qryModules->SQL(), QStringLiteral("SELECT * FROM UAMODULES"));

    // A failing statement still puts the design text back.
    StatementLog().FailOn = {QRegularExpression(QStringLiteral("DELETE"))};
    // Every DELETE now fails, so this call throws partway through.
    EXPECT_ANY_THROW(FModule->DeleteAccessLevel(QStringLiteral("KVT"), QStringLiteral("EVIDENCE"),
                                                QStringLiteral("RUN"), QStringLiteral("LA")));
    EXPECT_EQ(FModule->qryModules->SQL(), QStringLiteral("SELECT * FROM UAMODULES"));
}

TEST_F(RightsAdministrationTest, AddUserAccessGrantsANewRightOrRaisesAnExistingOneToFA) {
    // SUPERVISOR (1002) holds RUN at "LA": asking for "LA" again gives "FA".
    FModule->AddUserAccess(QStringLiteral("KVT"), QStringLiteral("EVIDENCE"), QStringLiteral("RUN"),
                           QStringLiteral("LA"), QStringLiteral("1002"));
    EXPECT_EQ(Scalar(QStringLiteral("UserAccess"),
                     QStringLiteral("SELECT LEVEL FROM AccessV4 WHERE PERNO = '1002' AND SECTION "
                                    "= 'RUN'")),
              QStringLiteral("FA"));
    // No lock is left held after the update.
    EXPECT_TRUE(LockTables().isEmpty());

    // OFFICER (1003) has no RUN row: one is added with the level asked for.
    FModule->AddUserAccess(QStringLiteral("KVT"), QStringLiteral("EVIDENCE"), QStringLiteral("RUN"),
                           QStringLiteral("LA"), QStringLiteral("1003"));
    EXPECT_EQ(Scalar(QStringLiteral("UserAccess"),
                     QStringLiteral("SELECT LEVEL FROM AccessV4 WHERE PERNO = '1003' AND SECTION "
                                    "= 'RUN'")),
              QStringLiteral("LA"));
    // The new row has a 22-character UNIQUEKEY.
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM AccessV4 WHERE PERNO = '1003' AND "
                                   "SECTION = 'RUN' AND LEN(UNIQUEKEY) = 22")),
              1);
    // The query is closed and holds its original SQL again.
    EXPECT_FALSE(FModule->qryAccessV4_SelectAll->Active());
    EXPECT_EQ(FModule->qryAccessV4_SelectAll->SQL(), QStringLiteral("SELECT * FROM ACCESSv4"));

    // The caching helper keeps what it read before, as it does for every change.
    auto fresh = NewModule();
    // A new module reads 1003's new "LA".
    EXPECT_EQ(fresh->GetAccessLevel(QStringLiteral("OFFICER"), QStringLiteral("KVT"),
                                    QStringLiteral("EVIDENCE"), QStringLiteral("RUN")),
              QStringLiteral("LA"));
}

} // namespace
