/*
 * Holds one lock per name and session. SingleInstanceFolder chooses the folder and, for the
 * temporary-folder fallback, checks that it is the user's own private folder. Acquire checks the
 * name, opens or creates "<name>.lock" in that folder and takes an exclusive flock without
 * waiting, keeping the descriptor in FFd while the lock is held. Release and the destructor unlock
 * and close it. Acquire drops any lock the object already holds before trying, so a second call
 * with another name moves the lock.
 */
#include "platform/runtime/SingleInstance.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Gives "<what> <path>: <system message>", the text ErrorText reports.
QString ErrnoText(const QString& AWhat, const QString& APath, int AErrno) {
    return QStringLiteral("%1 %2: %3")
        .arg(AWhat, APath, QString::fromLocal8Bit(std::strerror(AErrno)));
}
} // namespace

QString SingleInstanceFolder(QString* AErrorText) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        return QDir::cleanPath(runtime);
    }
    const uid_t uid = ::getuid();
    const QString folder =
        QDir::cleanPath(QDir::tempPath() + QStringLiteral("/varrowby-%1").arg(uid));
    const QByteArray path = QFile::encodeName(folder);
    // EEXIST is accepted so the folder left by an earlier run is reused; the checks below still
    // apply to it.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        if (AErrorText) {
            *AErrorText = ErrnoText(QStringLiteral("Cannot create"), folder, errno);
        }
        return {};
    }
    // The temporary folder is shared: whatever is there must be a real folder of this user
    // that nobody else can write to, or another account could hold the lock for us.
    struct stat info {};
    // lstat, not stat, so a symbolic link placed at the folder's name fails S_ISDIR and is not
    // followed; any group or other permission bit fails the 0077 test.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
        (info.st_mode & 0077) != 0) {
        if (AErrorText) {
            *AErrorText = QStringLiteral("%1 is not a private folder of this user").arg(folder);
        }
        return {};
    }
    return folder;
}

TSingleInstanceLock::~TSingleInstanceLock() {
    Release();
}

TSingleInstanceLock::TResult TSingleInstanceLock::Acquire(const QString& AName) {
    Release();
    FErrorText.clear();
    // These names keep the lock file directly inside the folder: a "/" would reach into another
    // folder, and "." or ".." would name a folder itself.
    if (AName.isEmpty() || AName.contains(QLatin1Char('/')) || AName == QLatin1String(".") ||
        AName == QLatin1String("..")) {
        FErrorText = QStringLiteral("Invalid lock name \"%1\"").arg(AName);
        return TResult::Failed;
    }
    const QString folder = SingleInstanceFolder(&FErrorText);
    if (folder.isEmpty()) {
        return TResult::Failed;
    }
    FFileName = folder + QLatin1Char('/') + AName + QStringLiteral(".lock");
    const QByteArray path = QFile::encodeName(FFileName);
    // Not inherited by programs this one starts, so they cannot keep the lock alive.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        FErrorText = ErrnoText(QStringLiteral("Cannot open"), FFileName, errno);
        return TResult::Failed;
    }
    int result;
    // flock is tried again when a signal interrupts it, so EINTR never reports a running copy.
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        // With LOCK_NB, EWOULDBLOCK means another open file holds the lock; the descriptor is
        // closed and FFd stays -1, so Held is false.
        if (error == EWOULDBLOCK) {
            return TResult::AlreadyRunning;
        }
        FErrorText = ErrnoText(QStringLiteral("Cannot lock"), FFileName, error);
        return TResult::Failed;
    }
    FFd = fd;
    return TResult::Acquired;
}

void TSingleInstanceLock::Release() {
    if (FFd >= 0) {
        ::flock(FFd, LOCK_UN);
        ::close(FFd);
        // Setting FFd to -1 makes a second Release, and the destructor after it, do nothing.
        FFd = -1;
    }
}
