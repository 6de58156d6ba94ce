// Runs the import kill trials and prints each outcome and the tally:
//   inventory_kill_trials [TRIALS] [SEED]
#include "inventory/KillTrials.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A non-numeric TRIALS parses as 0, so no trial runs, the tally stays empty and the exit
    // status is 0.
    const int trials = argc > 1 ? std::atoi(argv[1]) : 100;
    // Without a SEED the seed is drawn at random. It is printed below, so a failing run can be
    // repeated by passing that seed back.
    const unsigned seed =
        argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : std::random_device()();
    QTemporaryDir dir;
    TImportKillTrials runner(QDir(dir.path()).filePath(QStringLiteral("server")),
                             QStringLiteral(IMPORT_CHILD), 20240613);
    std::printf("preparing an item master of 6,000 and %d scans (seed %u)...\n",
                TImportKillTrials::Scans, seed);
    std::fflush(stdout);
    runner.Prepare();
    std::mt19937 random(seed);
    // Indexed by r.Outcome, whose values Before, After and Torn are the three slots read in the
    // summary.
    int tally[3] = {};
    int locksLeft = 0;
    for (int i = 1; i <= trials; ++i) {
        const TImportKillTrials::TResult r = runner.Run(random);
        ++tally[r.Outcome];
        locksLeft += r.LocksLeft ? 1 : 0;
        // A KilledAt past the last scan row means the kill landed once the import had already
        // ended.
        const QString when =
            r.KilledAt > TImportKillTrials::Scans
                ? QStringLiteral("after the import ended")
                : QStringLiteral("at row %1 of %2").arg(r.KilledAt).arg(TImportKillTrials::Scans);
        std::printf("trial %3d: %-6s killed %s%s%s%s\n", i,
                    KillOutcomeText(r.Outcome).toUtf8().constData(), when.toUtf8().constData(),
                    r.Finished ? " (it had ended)" : "", r.LocksLeft ? ", LOCKS LEFT" : "",
                    r.Detail.isEmpty() ? "" : (": " + r.Detail).toUtf8().constData());
        std::fflush(stdout);
    }
    std::printf("tally of %d trials: %d before, %d after, %d torn; locks left behind %d times\n",
                trials, tally[TImportKillTrials::Before], tally[TImportKillTrials::After],
                tally[TImportKillTrials::Torn], locksLeft);
    // The exit status is nonzero when any trial tore the import or left a lock behind.
    return tally[TImportKillTrials::Torn] == 0 && locksLeft == 0 ? 0 : 1;
}
