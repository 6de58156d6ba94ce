// The access-level helpers: what they answer, and how often they ask the database.
#include "access/UserAccessHelper.h"

#include "access/AccessTestSupport.h"
#include "platform/data/Connection.h"
#include "platform/embedded/EmbeddedServer.h"

namespace {

class UserAccessHelperTest : public AccessServerTest {
protected:
    void SetUp() override {
        AccessServerTest::SetUp();
        // Each connection string is the embedded server's string with its Varrowby.Embedded part
        // replaced by Test.Counting. The tests then read statement counts from StatementLog, so
        // what they count is what the helpers send over these two connections.
        const auto connection = [this](const char* ADatabase) {
            auto c = std::make_unique<TMSConnection>();
            c->SetConnectString(
                TEmbeddedServer::ConnectionString(Folder(), QLatin1String(ADatabase))
                    .replace(QStringLiteral("Varrowby.Embedded"), QStringLiteral("Test.Counting")));
            return c;
        };
        FEmpMast = connection("EmpMast");
        FUserAccess = connection("UserAccess");
        // The level is stored with blanks around it and in lower case, so the first test can see
        // it come back as "FA".
        Exec(QStringLiteral("UserAccess"),
             QStringLiteral("INSERT INTO AccessV4 (UNIQUEKEY, SUITE, MODULE, SECTION, LEVEL, "
                            "PERNO) VALUES ('spaced', 'KVT', 'EVIDENCE', 'ACCESS_INV', ' fa ', "
                            "'1003')"));
        // A user row whose PerNo is NULL. GetLoginPerNo must answer empty for it, and the caching
        // helper must not keep that empty answer.
        Exec(QStringLiteral("EmpMast"),
             QStringLiteral("INSERT INTO Users (UniqueKey, UserName, PerNo) VALUES ('np', "
                            "'NOPERNO', NULL)"));
        // The seeding statements above are dropped from the log, so every count below starts at
        // zero.
        StatementLog().Clear();
    }

    // Counts every statement logged since the last Clear, on either database.
    int Asked() const { return int(StatementLog().Statements.size()); }

    std::unique_ptr<TMSConnection> FEmpMast;
    std::unique_ptr<TMSConnection> FUserAccess;
};

TEST_F(UserAccessHelperTest, AnswersTrimmedUpperCasedAndXXWhenNothingIsFound) {
    // The plain helper keeps nothing between calls, so every question below costs a statement.
    TUserAccessHelper helper(FEmpMast.get(), FUserAccess.get());
    struct TLevel {
        const char* PerNo;
        const char* Section;
        const char* Level;
    };
    // 1003/RUN is "XX" because 1003 holds no RUN row, and 9999 is no employee at all. The
    // lower-case "run" still finds 1001's "FA". 1003/ACCESS_INV reads the " fa " row seeded in
    // SetUp.
    const TLevel levels[] = {
        {"1001", "RUN", "FA"},        {"1002", "RUN", "LA"}, {"1003", "RUN", "XX"},
        {"1003", "ACCESS_INV", "FA"}, {"9999", "RUN", "XX"}, {"1001", "run", "FA"},
    };
    for (const TLevel& l : levels) {
        EXPECT_EQ(helper.GetAccessLevelByPerNo(QLatin1String(l.PerNo), QStringLiteral("KVT"),
                                               QStringLiteral("EVIDENCE"),
                                               QLatin1String(l.Section)),
                  QLatin1String(l.Level))
            << l.PerNo << ' ' << l.Section;
    }
    EXPECT_EQ(helper.GetLoginPerNo(QStringLiteral("CUSTODIAN")), QStringLiteral("1001"));
    EXPECT_EQ(helper.GetLoginPerNo(QStringLiteral("O'BRIEN")), QStringLiteral("1005"));
    // NOBODY has no user row, and NOPERNO (next line) has a NULL PerNo; both answer an empty
    // string.
    EXPECT_EQ(helper.GetLoginPerNo(QStringLiteral("NOBODY")), QString());
    EXPECT_EQ(helper.GetLoginPerNo(QStringLiteral("NOPERNO")), QString());
    const int asked = Asked();
    // Ten statements: six level questions and four name questions, one statement each.
    EXPECT_EQ(asked, 10);

    // Empty arguments ask nothing.
    EXPECT_EQ(helper.GetLoginPerNo(QString()), QString());
    EXPECT_EQ(helper.GetAccessLevelByPerNo(QString(), QStringLiteral("KVT"),
                                           QStringLiteral("EVIDENCE"), QStringLiteral("RUN")),
              QStringLiteral("XX"));
    EXPECT_EQ(Asked(), asked);
}

TEST_F(UserAccessHelperTest, CachingHelperAsksOncePerRightAndAgainForNamesWithoutPerNo) {
    TUserAccessCachingHelper helper(FEmpMast.get(), FUserAccess.get());
    const auto level = [&](const char* APerNo, const char* ASection) {
        return helper.GetAccessLevelByPerNo(QLatin1String(APerNo), QStringLiteral("KVT"),
                                            QStringLiteral("EVIDENCE"), QLatin1String(ASection));
    };
    // Three rounds of the same three questions; only the first round should reach the database.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(level("1001", "RUN"), QStringLiteral("FA"));
        EXPECT_EQ(level("9999", "RUN"), QStringLiteral("XX")); // unknown: remembered too
        EXPECT_EQ(helper.GetLoginPerNo(QStringLiteral("CUSTODIAN")), QStringLiteral("1001"));
    }
    // Two AccessV4 statements, one for each distinct level key. The "XX" answer for 9999 is kept
    // like any other answer, so it is not asked again.
    EXPECT_EQ(StatementLog().Count(QStringLiteral("AccessV4")), 2);
    EXPECT_EQ(StatementLog().Count(QStringLiteral("dbo.Users")), 1);

    // Keys that differ in letter case are different questions (the server compares without
    // case, so the answer is the same).
    EXPECT_EQ(level("1001", "run"), QStringLiteral("FA"));
    EXPECT_EQ(helper.GetLoginPerNo(QStringLiteral("custodian")), QStringLiteral("1001"));
    // Each lower-case key adds exactly one statement: 2 + 1 = 3 for AccessV4, and 1 + 1 = 2 for
    // Users.
    EXPECT_EQ(StatementLog().Count(QStringLiteral("AccessV4")), 3);
    EXPECT_EQ(StatementLog().Count(QStringLiteral("dbo.Users")), 2);

    // A name without a PerNo is asked every time, so one that gains a PerNo is seen.
    StatementLog().Clear();
    EXPECT_EQ(helper.GetLoginPerNo(QStringLiteral("NOPERNO")), QString());
    EXPECT_EQ(helper.GetLoginPerNo(QStringLiteral("NOPERNO")), QString());
    // Both calls reached the database because the empty answer was not kept.
    EXPECT_EQ(Asked(), 2);
    Exec(QStringLiteral("EmpMast"),
         QStringLiteral("UPDATE Users SET PerNo = '1007' WHERE UserName = 'NOPERNO'"));
    EXPECT_EQ(helper.GetLoginPerNo(QStringLiteral("NOPERNO")), QStringLiteral("1007"));
    EXPECT_EQ(helper.GetLoginPerNo(QStringLiteral("NOPERNO")), QStringLiteral("1007"));
    // Three statements: two empty answers, then one read of "1007" that is kept, so the second
    // "1007" comes from the cache.
    EXPECT_EQ(Asked(), 3);

    // Rights changed in the database are not seen by the cache.
    Exec(QStringLiteral("UserAccess"),
         QStringLiteral("UPDATE AccessV4 SET LEVEL = 'XX' WHERE PERNO = '1001'"));
    // Still "FA", the value read in the first round, although the row now says "XX".
    EXPECT_EQ(level("1001", "RUN"), QStringLiteral("FA"));
}

TEST_F(UserAccessHelperTest, FailedQuestionsAreNotRemembered) {
    TUserAccessCachingHelper helper(FEmpMast.get(), FUserAccess.get());
    // Any statement whose text matches AccessV4 now fails, so the question below throws.
    StatementLog().FailOn = {QRegularExpression(QStringLiteral("AccessV4"))};
    EXPECT_ANY_THROW(helper.GetAccessLevelByPerNo(QStringLiteral("1001"), QStringLiteral("KVT"),
                                                  QStringLiteral("EVIDENCE"),
                                                  QStringLiteral("RUN")));
    StatementLog().FailOn.clear();
    // The same key is asked again and answers "FA". This shows that the throw left no entry
    // behind.
    EXPECT_EQ(helper.GetAccessLevelByPerNo(QStringLiteral("1001"), QStringLiteral("KVT"),
                                           QStringLiteral("EVIDENCE"), QStringLiteral("RUN")),
              QStringLiteral("FA"));
}

} // namespace
