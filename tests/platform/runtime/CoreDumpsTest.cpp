// Once switched off, the process reports no core size, is not dumpable, cannot switch core
// dumps back on, and a crash leaves no core where one would otherwise be written.
#include "platform/runtime/CoreDumps.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

struct TChildRun {
    QString Output;
    bool Crashed = false;
};

TChildRun RunChild(const QString& AMode, const QString& AFolder) {
    QProcess child;
    child.setWorkingDirectory(AFolder);
    child.start(QStringLiteral(CORE_DUMP_CHILD), {AMode});
    EXPECT_TRUE(child.waitForFinished(60000));
    return {QString::fromLocal8Bit(child.readAllStandardOutput()),
            child.exitStatus() == QProcess::CrashExit};
}

QStringList CoreFiles(const QString& AFolder) {
    return QDir(AFolder).entryList({QStringLiteral("core*")}, QDir::Files);
}

} // namespace

TEST(CoreDumps, TheProcessReportsNoCoreSizeAndCannotRaiseItAgain) {
    QTemporaryDir folder;
    const TChildRun run = RunChild(QStringLiteral("limits"), folder.path());
    EXPECT_FALSE(run.Crashed);
    EXPECT_EQ(run.Output, "Max core file size 0 0 bytes\n"
                          "dumpable 0\n"
                          "raised again no\n");
}

TEST(CoreDumps, ACrashAfterwardsLeavesNoCore) {
    // Only where the kernel writes cores as files into the crashing program's folder can a
    // missing file tell anything; a pattern that pipes them elsewhere is covered by "dumpable".
    const QByteArray pattern =
        ReadTestFile(QStringLiteral("/proc/sys/kernel/core_pattern")).trimmed();
    if (!pattern.startsWith("core") || pattern.contains('/')) {
        GTEST_SKIP() << "core pattern " << pattern.constData();
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 64 * 1024 * 1024) {
        GTEST_SKIP() << "the hard core limit allows no full core here";
    }
    QTemporaryDir allowed;
    EXPECT_TRUE(RunChild(QStringLiteral("crash"), allowed.path()).Crashed);
    const QStringList control = CoreFiles(allowed.path());
    if (control.isEmpty()) {
        GTEST_SKIP() << "this machine writes no core even when allowed";
    }

    QTemporaryDir off;
    EXPECT_TRUE(RunChild(QStringLiteral("crash-off"), off.path()).Crashed);
    EXPECT_EQ(CoreFiles(off.path()), QStringList());
}
