// Module access rights of the evidence inventory: one login for the run, the RUN right decides.
#include "access/AccessTestSupport.h"
#include "access/dmAccess.h"
#include "inventory/UEvidenceAccess.h"

namespace {

// Each test gets a fresh access module, published through the global dtmAccess before the evidence
// access unit is initialized; TearDown undoes these steps in reverse order.
class EvidenceAccessTest : public AccessServerTest {
protected:
    void SetUp() override {
        AccessServerTest::SetUp();
        FModule = NewModule();
        dtmAccess = FModule.get();
        UEvidenceAccess::initialization();
    }
    void TearDown() override {
        UEvidenceAccess::finalization();
        FModule.reset();
        AccessServerTest::TearDown();
    }

    std::unique_ptr<TdtmAccess> FModule;
};

// Three questions are asked after a single queued cancel, yet only one login dialog is recorded:
// the cancelled outcome is kept for the rest of the run instead of prompting again.
TEST_F(EvidenceAccessTest, CancelledLoginIsNobodyAndIsNotRetried) {
    FAccessDialogs.AddCancel();
    EXPECT_EQ(EvidenceLoginName(), QString());
    EXPECT_FALSE(EvidenceCanRun());
    EXPECT_EQ(EvidenceUserPerNo(), QString());
    ASSERT_EQ(FAccessDialogs.Logins.size(), 1);
    EXPECT_EQ(FAccessDialogs.Logins[0].Caption, QStringLiteral("Evidence Inventory Tracker"));
}

TEST_F(EvidenceAccessTest, OnlyTheFullRunLevelAdmits) {
    struct TCase {
        const char* User;
        bool CanRun;
        const char* PerNo;
    };
    const TCase cases[] = {
        {"CUSTODIAN", true, "1001"},   // RUN "FA"
        {"SUPERVISOR", false, "1002"}, // RUN "LA"
        {"OFFICER", false, "1003"},    // no RUN row: "XX"
    };
    for (const TCase& c : cases) {
        // Finalizing and initializing again drops the previous case's login, so each case opens
        // its own dialog; the three cases give the three logins counted after the loop.
        UEvidenceAccess::finalization();
        UEvidenceAccess::initialization();
        FAccessDialogs.AddLogin(QLatin1String(c.User),
                                DemoPassword(QLatin1String(c.User)).toUpper());
        // Whichever is asked first logs in.
        EXPECT_EQ(EvidenceUserPerNo(), QLatin1String(c.PerNo)) << c.User;
        // Only CUSTODIAN, whose RUN right is "FA", may run; "LA" and a missing RUN row both
        // refuse.
        EXPECT_EQ(EvidenceCanRun(), c.CanRun) << c.User;
        EXPECT_EQ(EvidenceLoginName(), QLatin1String(c.User));
    }
    EXPECT_EQ(FAccessDialogs.Logins.size(), 3);
    EXPECT_EQ(InsufficientRightsMessage,
              QStringLiteral("You do not have sufficient rights to access this module"));
}

// Two logins are queued because the first attempt throws during the rights lookup, and a failed
// lookup does not count as a finished login, so the next call prompts again.
TEST_F(EvidenceAccessTest, FailedLookUpLeavesTheFactsNotLoaded) {
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper());
    FAccessDialogs.AddLogin(QStringLiteral("CUSTODIAN"), DemoPassword("CUSTODIAN").toUpper());
    // The rights database fails once the login is done.
    bool failing = true;
    // The hook runs after each login and, while failing is set, makes every statement matching
    // "AccessV4" fail.
    FModule->AddAfterLoginEvent([&failing](TComponent*) {
        if (failing) {
            StatementLog().FailOn = {QRegularExpression(QStringLiteral("AccessV4"))};
        }
    });
    EXPECT_ANY_THROW(EvidenceCanRun());
    // Both the flag and the failure pattern are cleared so that the second login's lookup
    // succeeds.
    failing = false;
    StatementLog().FailOn.clear();
    EXPECT_TRUE(EvidenceCanRun());
    EXPECT_EQ(FAccessDialogs.Logins.size(), 2);
}

} // namespace
