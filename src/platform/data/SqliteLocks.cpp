#include "platform/data/SqliteLocks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct TLockFile {
    dev_t Dev;
    ino_t Ino;
    int Fd;
};

// A descriptor SQLite opened, and the file it is open on.
struct TSqliteFd {
    int Fd;
    dev_t Dev;
    ino_t Ino;
};

std::mutex GLock;
std::vector<TLockFile> GFiles;
std::vector<TSqliteFd> GSqliteFds;

using TOpenCall = int (*)(const char*, int, int);
using TCloseCall = int (*)(int);
TOpenCall GOpen = nullptr;
TCloseCall GClose = nullptr;

// The description that holds the process's locks on the file AFd is open on; -1 when none can
// be had.
int LockDescriptionOf(int AFd) {
    struct stat file {};
    if (::fstat(AFd, &file) != 0) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(GLock);
    for (const TLockFile& known : GFiles) {
        if (known.Dev == file.st_dev && known.Ino == file.st_ino) {
            return known.Fd;
        }
    }
    // A file deleted since (a write-ahead log after a checkpoint) needs no locks any more.
    for (auto it = GFiles.begin(); it != GFiles.end();) {
        struct stat kept {};
        if (::fstat(it->Fd, &kept) == 0 && kept.st_nlink == 0) {
            ::close(it->Fd);
            it = GFiles.erase(it);
        } else {
            ++it;
        }
    }
    // Opened anew through the process's own descriptor: the same file, a description of its own.
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", AFd);
    int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    if (fd < 0) {
        return -1;
    }
    GFiles.push_back(TLockFile{file.st_dev, file.st_ino, fd});
    return fd;
}

int DescriptionLockFcntl(int AFd, int ACommand, ...) {
    va_list args;
    va_start(args, ACommand);
    if (ACommand == F_SETLK || ACommand == F_SETLKW || ACommand == F_GETLK) {
        auto* lock = va_arg(args, struct flock*);
        va_end(args);
        const int fd = LockDescriptionOf(AFd);
        if (fd < 0) {
            return ::fcntl(AFd, ACommand, lock);
        }
        lock->l_pid = 0; // required of description locks
        const int command = ACommand == F_SETLK    ? F_OFD_SETLK
                            : ACommand == F_SETLKW ? F_OFD_SETLKW
                                                   : F_OFD_GETLK;
        return ::fcntl(fd, command, lock);
    }
    // SQLite's other commands (descriptor and status flags) take a whole number or nothing.
    const int value = va_arg(args, int);
    va_end(args);
    return ::fcntl(AFd, ACommand, value);
}

// SQLite's open, noting which file the descriptor is on.
int TrackedOpen(const char* APath, int AFlags, int AMode) {
    const int fd = GOpen(APath, AFlags, AMode);
    struct stat file {};
    if (fd >= 0 && ::fstat(fd, &file) == 0) {
        std::lock_guard<std::mutex> guard(GLock);
        GSqliteFds.push_back(TSqliteFd{fd, file.st_dev, file.st_ino});
    }
    return fd;
}

// SQLite's close. When SQLite closes its last descriptor of a file it holds no lock on it any
// more (it keeps descriptors open while locks need them), so the file's lock description goes
// too: nothing keeps a closed database's files open in the process.
int TrackedClose(int AFd) {
    {
        std::lock_guard<std::mutex> guard(GLock);
        const auto it = std::find_if(GSqliteFds.begin(), GSqliteFds.end(),
                                     [AFd](const TSqliteFd& AOpen) { return AOpen.Fd == AFd; });
        if (it != GSqliteFds.end()) {
            const TSqliteFd closing = *it;
            GSqliteFds.erase(it);
            const bool stillOpen =
                std::any_of(GSqliteFds.begin(), GSqliteFds.end(), [&](const TSqliteFd& AOpen) {
                    return AOpen.Dev == closing.Dev && AOpen.Ino == closing.Ino;
                });
            if (!stillOpen) {
                for (auto kept = GFiles.begin(); kept != GFiles.end(); ++kept) {
                    if (kept->Dev == closing.Dev && kept->Ino == closing.Ino) {
                        ::close(kept->Fd);
                        GFiles.erase(kept);
                        break;
                    }
                }
            }
        }
    }
    return GClose(AFd);
}

} // namespace

void UseDescriptionLocksForSqlite() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        if (sqlite3_initialize() != SQLITE_OK) {
            return;
        }
        sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
        if (vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall && vfs->xGetSystemCall) {
            GOpen = reinterpret_cast<TOpenCall>(vfs->xGetSystemCall(vfs, "open"));
            GClose = reinterpret_cast<TCloseCall>(vfs->xGetSystemCall(vfs, "close"));
            if (GOpen && GClose) {
                vfs->xSetSystemCall(vfs, "open",
                                    reinterpret_cast<sqlite3_syscall_ptr>(&TrackedOpen));
                vfs->xSetSystemCall(vfs, "close",
                                    reinterpret_cast<sqlite3_syscall_ptr>(&TrackedClose));
            }
            vfs->xSetSystemCall(vfs, "fcntl",
                                reinterpret_cast<sqlite3_syscall_ptr>(&DescriptionLockFcntl));
        }
    });
}
