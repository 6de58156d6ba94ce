#include "app/AppTestSupport.h"
#include "app/InstanceBeacon.h"
#include "app/Startup.h"
#include "forms/Application.h"
#include "platform/runtime/SingleInstance.h"
#include "support/TestFiles.h"
#include "support/TestWait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The program as a user starts it, in a session of the test's own, in the demo server's folder.
class TProgram {
public:
    TProgram(const QString& ASessionFolder, const QString& AWorkingFolder) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), ASessionFolder);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        FProcess.setProcessEnvironment(env);
        FProcess.setWorkingDirectory(AWorkingFolder);
    }
    ~TProgram() {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }
    QProcess& Process() { return FProcess; }
    void Start() { FProcess.start(QStringLiteral(VARROWBY_TEST_PROGRAM), QStringList()); }

private:
    QProcess FProcess;
};

// Points $XDG_RUNTIME_DIR of this process at a session folder for the object's lifetime.
class TSession {
public:
    TSession()
        : FOld(qgetenv("XDG_RUNTIME_DIR")), FHad(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FDir.path()));
    }
    ~TSession() {
        if (FHad) {
            qputenv("XDG_RUNTIME_DIR", FOld);
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
        }
    }
    QString Path() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    QByteArray FOld;
    bool FHad;
};

// The process holds a flock on the file, as the kernel lists it; looked at from outside, so the
// test never takes the lock itself.
bool HoldsLock(qint64 APid, const QString& AFile) {
    struct stat info {};
    if (::stat(QFile::encodeName(AFile).constData(), &info) != 0) {
        return false;
    }
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray inode = ":" + QByteArray::number(qulonglong(info.st_ino)) + " ";
    const QByteArray pid = " " + QByteArray::number(APid) + " ";
    for (const QByteArray& line : locks.readAll().split('\n')) {
        if (line.contains("FLOCK") && !line.contains("->") && line.contains(pid) &&
            line.contains(inode)) {
            return true;
        }
    }
    return false;
}

} // namespace

// The running copy hears a second copy's knock, and only its own session's; a socket left by a
// copy that died is taken over.
TEST(InstanceBeacon, ASecondCopysKnockReachesTheRunningCopy) {
    TSession session;
    EXPECT_FALSE(TInstanceBeacon::Knock(SingleInstanceName, 200)) << "nobody listens yet";
    WriteTestFile(InstanceBeaconPath(SingleInstanceName), "left by a copy that died");
    int knocks = 0;
    TInstanceBeacon beacon;
    beacon.OnKnock = [&] { ++knocks; };
    ASSERT_TRUE(beacon.Listen(SingleInstanceName)) << beacon.ErrorText().toStdString();
    EXPECT_TRUE(TInstanceBeacon::Knock(SingleInstanceName));
    EXPECT_TRUE(WaitUntil([&] { return knocks == 1; }));
    {
        TSession other;
        EXPECT_FALSE(TInstanceBeacon::Knock(SingleInstanceName, 200));
    }
    EXPECT_EQ(knocks, 1);
}

TEST_F(VarrowbyTest, ASecondCopyEndsAtOnceAndLeavesTheFirstAlone) {
    TSession session;

    // The first copy runs: it holds the session's lock while it waits at the login dialog.
    TProgram first(session.Path(), Folder());
    first.Start();
    ASSERT_TRUE(first.Process().waitForStarted());
    const QString lockFile = session.Path() + QLatin1Char('/') + SingleInstanceName + ".lock";
    ASSERT_TRUE(WaitUntil(
        [&] {
            return HoldsLock(first.Process().processId(), lockFile) ||
                   first.Process().state() == QProcess::NotRunning;
        },
        30000));
    ASSERT_EQ(first.Process().state(), QProcess::Running)
        << first.Process().readAllStandardError().toStdString();

    // A second copy ends on its own, silently and successfully, without waiting for anything.
    TProgram second(session.Path(), Folder());
    second.Start();
    ASSERT_TRUE(second.Process().waitForFinished(30000));
    EXPECT_EQ(second.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.Process().exitCode(), 0);
    EXPECT_TRUE(second.Process().readAllStandardOutput().isEmpty());
    EXPECT_EQ(first.Process().state(), QProcess::Running) << "the first copy is left alone";

    // A copy of another session starts beside it.
    {
        TSession other;
        TSingleInstanceLock mine;
        EXPECT_EQ(mine.Acquire(SingleInstanceName), TSingleInstanceLock::TResult::Acquired);
    }

    // Killed, the first copy leaves nothing that would keep the next one out.
    first.Process().kill();
    ASSERT_TRUE(first.Process().waitForFinished());
    TSingleInstanceLock next;
    EXPECT_EQ(next.Acquire(SingleInstanceName), TSingleInstanceLock::TResult::Acquired);
}
