#include "platform/data/SqliteLocks.h"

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

std::mutex GLock;
std::vector<TLockFile> GFiles;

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

} // namespace

void UseDescriptionLocksForSqlite() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        if (sqlite3_initialize() != SQLITE_OK) {
            return;
        }
        sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
        if (vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall) {
            vfs->xSetSystemCall(vfs, "fcntl",
                                reinterpret_cast<sqlite3_syscall_ptr>(&DescriptionLockFcntl));
        }
    });
}
