#pragma once

#include <QString>

// Threads: a lock object is used by one thread at a time.

// One running copy per logon session. The lock is a file named after the lock's name in the
// session's runtime folder ($XDG_RUNTIME_DIR), held with flock for the life of the object. The
// kernel drops the lock when the process ends in any way, so a copy that was killed never
// blocks the next start. Without $XDG_RUNTIME_DIR a folder of the user's own under the system's
// temporary folder stands in; it must belong to the user and be closed to everyone else, so no
// other account can hold the lock in the user's place.
class TSingleInstanceLock {
public:
    enum class TResult {
        Acquired,       // this is the only copy
        AlreadyRunning, // another copy of this session holds the lock
        Failed,         // no lock file could be made (see ErrorText)
    };

    TSingleInstanceLock() = default;
    ~TSingleInstanceLock();
    TSingleInstanceLock(const TSingleInstanceLock&) = delete;
    TSingleInstanceLock& operator=(const TSingleInstanceLock&) = delete;

    // Takes the lock named AName without waiting. A name may hold no path separator.
    TResult Acquire(const QString& AName);
    // Lets the lock go; the file stays for the next copy.
    void Release();

    bool Held() const { return FFd >= 0; }
    // The lock file, once Acquire has chosen it.
    const QString& FileName() const { return FFileName; }
    // Why Acquire failed.
    const QString& ErrorText() const { return FErrorText; }

private:
    int FFd = -1;
    QString FFileName;
    QString FErrorText;
};

// The folder that holds the lock files: $XDG_RUNTIME_DIR when it is set to an absolute path,
// else "varrowby-<uid>" in the temporary folder, made with owner-only rights when missing.
// Empty, with AErrorText set, when the fallback folder exists but is not the user's own private
// folder.
QString SingleInstanceFolder(QString* AErrorText = nullptr);
