// The error paths of record locks and look-ups, driven by a connection that fails on demand.
#include "EmbeddedFixture.h"
#include "FaultyDriver.h"
#include "dbframework/QvConfigInfo.h"
#include "dbframework/QvMSAccess.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <memory>

namespace {

class LockFailures : public EmbeddedFixture {
protected:
    // Registering after the base setup also empties the plan, so each test starts with no failures
    // and nothing recorded.
    void SetUp() override {
        EmbeddedFixture::SetUp();
        RegisterFaultyProvider();
    }
    void TearDown() override { TProviderRegistry::Unregister(QStringLiteral("Test.Faulty")); }

    // Reaches the fixture's server folder through the faulty driver instead of the plain embedded
    // one.
    QString Faulty(const QString& ADatabase) const {
        return QStringLiteral("Provider=Test.Faulty;Data Source=%1;Initial Catalog=%2")
            .arg(Folder(), ADatabase);
    }

    // The query keeps a pointer to the given connection, so that connection must outlive the
    // returned query.
    std::unique_ptr<TQvMSQuery> Items(TMSConnection& AConnection) {
        auto q = std::make_unique<TQvMSQuery>();
        q->SetConnection(&AConnection);
        q->SetSQL(QStringLiteral("select * from EvidenceInvItems order by UniqueKey"));
        q->Open();
        return q;
    }

    // Patterns match anywhere in the statement text unless they are anchored with ^.
    void FailOn(const char* APattern) {
        FaultPlan().FailOn.append(QRegularExpression(QString::fromLatin1(APattern)));
    }
};

} // namespace

TEST_F(LockFailures, HolderRowNotWrittenDropsTheLockTableAndPassesTheError) {
    TMSConnection c;
    c.SetConnectString(Faulty(QStringLiteral("EVIDENCE")));
    auto q = Items(c);
    // Set after the query is open, so only statements issued by Edit can match.
    FailOn("^INSERT INTO \\[tempdb\\]");
    try {
        q->Edit();
        FAIL();
    } catch (const EQvDBLockError&) {
        FAIL() << "reported as a refused lock";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("injected failure"));
    }
    // The failed Edit is undone, and the dataset stays in browse mode.
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_TRUE(LockTables().isEmpty());
    // The drop of the half-made lock table must be the last statement sent.
    EXPECT_TRUE(FaultPlan().Executed.last().startsWith(QLatin1String("DROP TABLE [tempdb]")));
}

TEST_F(LockFailures, FailedDeleteStillReleasesItsLock) {
    TMSConnection c;
    c.SetConnectString(Faulty(QStringLiteral("EVIDENCE")));
    auto q = Items(c);
    // Only the data delete fails, yet the lock that Delete took must still be let go, and the row
    // must stay both on the server and in the dataset.
    FailOn("^DELETE FROM \\[EvidenceInvItems\\]");
    EXPECT_THROW(q->Delete(), EDatabaseError);
    EXPECT_EQ(q->RecordCount(), 3);
    EXPECT_TRUE(LockTables().isEmpty());
    EXPECT_EQ(Scalar("EVIDENCE", "SELECT COUNT(*) FROM EvidenceInvItems").toInt(), 3);
}

TEST_F(LockFailures, RefusalWithoutAHolderRowHasTheShortMessage) {
    TMSConnection c;
    c.SetConnectString(Faulty(QStringLiteral("EVIDENCE")));
    auto q = Items(c);
    FailOn("^CREATE TABLE \\[tempdb\\]"); // refused, yet no holder to read: it just let go
    // The test expects this native number to be taken as a refusal. With no holder row to read,
    // the error carries the short message and has neither a user nor a time.
    FaultPlan().FailNative = 2714;
    try {
        q->Edit();
        FAIL();
    } catch (const EQvDBLockError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The requested lock could not be granted."));
        EXPECT_TRUE(e.UserName.isEmpty());
        EXPECT_FALSE(e.TimeLocked.isValid());
    }
    EXPECT_EQ(q->State(), dsBrowse);
}

TEST_F(LockFailures, FailureToCreateTheLockTableIsReportedAsWhatItIs) {
    TMSConnection c;
    c.SetConnectString(Faulty(QStringLiteral("EVIDENCE")));
    auto q = Items(c);
    // A full disk or a lost connection is not someone else's lock.
    FailOn("^CREATE TABLE \\[tempdb\\]");
    // Each of these native numbers, 0 included, must pass through as a plain database error.
    // Looping on one query also checks that a failed Edit leaves nothing behind for the next try.
    for (const qint32 native : {0, 1105, 1222}) {
        FaultPlan().FailNative = native;
        try {
            q->Edit();
            FAIL();
        } catch (const EQvDBLockError&) {
            FAIL() << "reported as a refused lock for " << native;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("injected failure"));
            EXPECT_EQ(e.NativeError(), native);
        }
        EXPECT_EQ(q->State(), dsBrowse);
        EXPECT_TRUE(LockTables().isEmpty());
    }
}

TEST_F(LockFailures, LongDatabaseNameIsCutInTheHolderRowOnly) {
    // Longer than the 30 characters that the holder row keeps, so the cut shows.
    const QString longName = QStringLiteral("EVIDENCE_OF_THE_NORTHERN_DISTRICT_2026"); // 38
    FaultPlan().DatabaseName = longName;
    TMSConnection a;
    TMSConnection b;
    a.SetConnectString(Faulty(QStringLiteral("EVIDENCE")));
    b.SetConnectString(Faulty(QStringLiteral("EVIDENCE")));
    auto holder = Items(a);
    auto other = Items(b);
    holder->Edit();
    // The lock table's name carries the full reported name. Here k1 is the first row's key in
    // UniqueKey order.
    EXPECT_EQ(LockTables(),
              QStringList({QStringLiteral("##LOCK-%1.EvidenceInvItems.k1").arg(longName)}));
    try {
        // The second connection is refused and reads the holder row, whose database name has been
        // cut to its first 30 characters.
        other->Edit();
        FAIL();
    } catch (const EQvDBLockError& e) {
        EXPECT_EQ(e.DatabaseName, longName.left(30));
    }
    holder->Cancel();
}

TEST_F(LockFailures, LockTimeOutIsIssuedOnlyWhenPositive) {
    for (const int timeout : {5000, 0, -1}) {
        // Cleared for each case, because one plan is shared by all three connections.
        FaultPlan().Executed.clear();
        TMSConnection c;
        c.Options().DefaultLockTimeout = timeout;
        c.SetConnectString(Faulty(QStringLiteral("EVIDENCE")));
        // Connect alone must issue the timeout; no dataset is opened.
        c.Connect();
        EXPECT_EQ(FaultPlan().Executed.contains(QStringLiteral("SET LOCK_TIMEOUT %1").arg(timeout)),
                  timeout > 0)
            << timeout;
        // Counts every recorded line that mentions LOCK_TIMEOUT, so a second issue, or an issue
        // with another value, also fails the check.
        EXPECT_EQ(FaultPlan().Executed.filter(QStringLiteral("LOCK_TIMEOUT")).size(),
                  timeout > 0 ? 1 : 0);
    }
}

TEST_F(LockFailures, DesignModeLookupsCanBeSkipped) {
    // The configuration file sends the library lookup to the Agency database through the faulty
    // driver.
    WriteTestFile(FDir.filePath(QStringLiteral("site.ini")),
                  QStringLiteral("[DataProvider]\nConnStr=%1\n")
                      .arg(Faulty(QStringLiteral("Agency")))
                      .toUtf8());
    TComponent owner;
    owner.SetDesigning(true);
    owner.BeginLoading();
    auto* info = new TQvConfigInfo(&owner);
    info->SetOverrideIniFileName(true);
    info->SetWrenfoldIni(FDir.filePath(QStringLiteral("site.ini")));
    owner.EndLoading();
    // Set after loading, so that only the library lookup, whose statement names ConnectLib, fails.
    FailOn("ConnectLib");

    TScriptedDialogs dialogs;
    // The scripted Yes to the single dialog is what turns lookup skipping on.
    dialogs.SetNextAnswer(TModalResult::Yes);
    // The failure is not thrown to the caller.
    EXPECT_EQ(info->GetConnectString(QStringLiteral("EVIDENCE")), QString()); // swallowed
    ASSERT_EQ(dialogs.Shown.size(), 1);
    EXPECT_TRUE(info->SkipLookups());
    const int opens = FaultPlan().Opens;
    EXPECT_EQ(info->GetConnectString(QStringLiteral("EVIDENCE")), QString());
    EXPECT_EQ(FaultPlan().Opens, opens); // skipped: no connection at all
    EXPECT_EQ(dialogs.Shown.size(), 1);
    info->SetSkipLookups(false);
}
