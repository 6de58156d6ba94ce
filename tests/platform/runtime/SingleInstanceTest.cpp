/*
 * Exercises the single-copy lock against real files and processes. Each test points the runtime
 * folder at a QTemporaryDir through TEnvGuard, then acquires and releases TSingleInstanceLock
 * objects. It checks the result codes, where the lock file lands and the permissions of its
 * folder. One test forks a child that holds the lock until it is killed, showing that a dead
 * holder frees the lock without any cleanup of its own.
 */
#include "platform/runtime/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every test uses this same name; only the folder changes between them.
const QString LockName = QStringLiteral("{639E5343-6BB4-4D8A-A78A-CB8896D84FE8}");

// Points $XDG_RUNTIME_DIR (or, unset, $TMPDIR) at a folder of the test for its lifetime.
class TEnvGuard {
public:
    TEnvGuard(const char* AName, const QByteArray& AValue, bool ASet = true) : FName(AName) {
        // This is kept apart from FOld because qgetenv returns an empty array both for an unset
        // variable and for one set to empty. The destructor needs to tell these two cases apart.
        FHad = qEnvironmentVariableIsSet(AName);
        FOld = qgetenv(AName);
        if (ASet) {
            qputenv(AName, AValue);
        } else {
            // Passing ASet false removes the variable for the guard's lifetime, which is how the
            // fallback folder is reached. AValue is then ignored.
            qunsetenv(AName);
        }
    }
    ~TEnvGuard() {
        if (FHad) {
            qputenv(FName, FOld);
        } else {
            qunsetenv(FName);
        }
    }

private:
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

using TResult = TSingleInstanceLock::TResult;

} // namespace

TEST(SingleInstanceTest, OneCopyPerSessionFolderAndAnotherSessionStarts) {
    QTemporaryDir session1, session2;
    TEnvGuard runtime("XDG_RUNTIME_DIR", QFile::encodeName(session1.path()));
    TSingleInstanceLock first;
    ASSERT_EQ(first.Acquire(LockName), TResult::Acquired) << first.ErrorText().toStdString();
    // The lock file is the runtime folder, a slash, the name and ".lock".
    EXPECT_EQ(first.FileName(), session1.path() + QLatin1Char('/') + LockName + ".lock");

    // A second copy in the same session is refused, however often it tries.
    TSingleInstanceLock second;
    EXPECT_EQ(second.Acquire(LockName), TResult::AlreadyRunning);
    EXPECT_EQ(second.Acquire(LockName), TResult::AlreadyRunning);
    // A refused Acquire leaves the object holding nothing, and every further try is refused the
    // same way.
    EXPECT_FALSE(second.Held());

    // A copy in another logon session (another runtime folder) starts.
    {
        TEnvGuard other("XDG_RUNTIME_DIR", QFile::encodeName(session2.path()));
        TSingleInstanceLock third;
        EXPECT_EQ(third.Acquire(LockName), TResult::Acquired);
    }

    // Once the first lets go, the next copy starts; the file stays for it.
    first.Release();
    // Release gives up the lock but leaves the file in place. The waiting object then acquires
    // through the same path.
    EXPECT_TRUE(QFileInfo::exists(first.FileName()));
    EXPECT_EQ(second.Acquire(LockName), TResult::Acquired);
}

TEST(SingleInstanceTest, KilledCopyNeverBlocks) {
    QTemporaryDir session;
    TEnvGuard runtime("XDG_RUNTIME_DIR", QFile::encodeName(session.path()));
    int ready[2];
    // The pipe makes the parent wait until the child has acquired, so the refusal checked below
    // cannot race the child's startup.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TSingleInstanceLock lock;
        // The child reports its result as one byte, then sleeps in pause until it is killed. _exit
        // keeps it from running the test framework's teardown as a second process.
        const char answer = lock.Acquire(LockName) == TResult::Acquired ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    TSingleInstanceLock mine;
    EXPECT_EQ(mine.Acquire(LockName), TResult::AlreadyRunning);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // SIGKILL gives the child no chance to release or delete anything, yet the lock is free once
    // waitpid has reaped it.
    EXPECT_EQ(mine.Acquire(LockName), TResult::Acquired);
}

TEST(SingleInstanceTest, FallbackFolderIsPrivateToTheUser) {
    QTemporaryDir temp;
    TEnvGuard runtime("XDG_RUNTIME_DIR", {}, false);
    TEnvGuard tmpdir("TMPDIR", QFile::encodeName(temp.path()));
    // Without $XDG_RUNTIME_DIR, the lock goes in a per-user folder under $TMPDIR named with the
    // numeric user id, for example varrowby-1000 for uid 1000.
    const QString expected = temp.path() + QStringLiteral("/varrowby-%1").arg(::getuid());

    TSingleInstanceLock lock;
    ASSERT_EQ(lock.Acquire(LockName), TResult::Acquired) << lock.ErrorText().toStdString();
    EXPECT_EQ(QFileInfo(lock.FileName()).absolutePath(), expected);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &info), 0);
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    lock.Release();

    // A folder others may write to, or a link planted in its place, is not used.
    ASSERT_EQ(::chmod(QFile::encodeName(expected).constData(), 0777), 0);
    // A fallback folder that others may write to is refused, and ErrorText says why.
    EXPECT_EQ(lock.Acquire(LockName), TResult::Failed);
    EXPECT_FALSE(lock.ErrorText().isEmpty());
    ASSERT_TRUE(QDir(expected).removeRecursively());
    const QString elsewhere = temp.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // A symbolic link at the folder's name is refused too, even when it points to a folder the
    // user owns.
    ASSERT_TRUE(QFile::link(elsewhere, expected));
    EXPECT_EQ(lock.Acquire(LockName), TResult::Failed);
}

TEST(SingleInstanceTest, NamesThatWouldLeaveTheFolderAreRefused) {
    QTemporaryDir session;
    TEnvGuard runtime("XDG_RUNTIME_DIR", QFile::encodeName(session.path()));
    for (const QString& name : {QString(), QStringLiteral("../x"), QStringLiteral("a/b"),
                                QStringLiteral(".."), QStringLiteral(".")}) {
        TSingleInstanceLock lock;
        // Each of these names gives Failed, not AlreadyRunning.
        EXPECT_EQ(lock.Acquire(name), TResult::Failed) << name.toStdString();
    }
}
