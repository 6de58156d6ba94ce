// An import killed at a random moment leaves all or nothing, and no lock behind.
#include "inventory/KillTrials.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(ImportKill, AKilledImportLeavesAllOrNothingAndNoLock) {
    QTemporaryDir dir;
    TImportKillTrials trials(QDir(dir.path()).filePath(QStringLiteral("server")),
                             QStringLiteral(IMPORT_CHILD), 20240613);
    trials.Prepare();
    // The seed is drawn fresh on each run and shown in the trace, so a failing run can be
    // repeated.
    const unsigned seed = std::random_device()();
    SCOPED_TRACE(testing::Message() << "trial seed " << seed);
    std::mt19937 random(seed);
    for (int trial = 0; trial < 4; ++trial) {
        // None of the four trials may end Torn, and none may leave a lock behind.
        const TImportKillTrials::TResult r = trials.Run(random);
        EXPECT_NE(r.Outcome, TImportKillTrials::Torn)
            << "trial " << trial << ", killed at " << r.KilledAt << ": " << r.Detail.toStdString();
        EXPECT_FALSE(r.LocksLeft) << r.Detail.toStdString();
    }
}
