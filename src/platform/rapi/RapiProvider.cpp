// Serves a folder as the handheld through the Remote API entry points. The folder is the
// device's root: "\My Documents\Evidence\Items.dat" is <root>/My Documents/Evidence/Items.dat.
// A connection (session) starts when CeRapiInitEx finds the folder and ends when the folder
// goes away or is replaced, exactly as when a handheld is pulled from its cradle: from then on
// every device call fails with "device not connected" until the caller starts again.
//
// The docking notifier names the handheld to serve (VarrowbyRapiUseHandheld): the simulator's
// folder, a mounted storage device's folder, or an MTP device. For an MTP device every call of
// the connection goes on to libvarrowby-rapi-mtp.so beside this library, which is loaded only
// then, so that a desktop without libmtp keeps its folders. Without a notifier the folder is the
// simulator's, or the first mounted storage device's when VARROWBY_HANDHELD is "storage", or the
// MTP device when it is "mtp".

#include "platform/rapi/DevicePath.h"
#include "platform/rapi/DeviceRoot.h"
#include "platform/rapi/Handheld.h"
#include "platform/rapi/HandheldExports.h"
#include "platform/rapi/RapiExports.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each thread sees its own code. A folder-served call that succeeds leaves it unchanged, except
// CeCreateFile and CeSetFilePointer, which set it on success too.
thread_local std::uint32_t GLastError = ERROR_SUCCESS;

// Sets the thread's last error and hands back the entry point's own failure value
// (INVALID_HANDLE_VALUE, 0 or INVALID_SET_FILE_POINTER), so that one return statement does both.
template <typename T>
T Fail(std::uint32_t ACode, T AResult) {
    GLastError = ACode;
    return AResult;
}

// Turns a host errno into the device's last-error code; errno values not listed become
// ERROR_GEN_FAILURE.
std::uint32_t ErrorFromErrno(int AErrno) {
    switch (AErrno) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    // Opening a folder as a file lands here, as on the device, where that is refused access.
    case EISDIR:
    case ETXTBSY:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ESTALE:
        // A mount whose device went away answers like this.
        return ERROR_DEVICE_NOT_CONNECTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// One open file. Dev and Ino name the host file, so that sharing checks still find it after a
// rename. Session ties the handle to the connection that opened it.
struct TOpenFile {
    int Fd = -1;
    std::uint32_t Access = 0;
    std::uint32_t Share = 0;
    dev_t Dev = 0;
    ino_t Ino = 0;
    unsigned Session = 0;
};

// The MTP provider's entry points, when a connection goes on to it.
struct TMtpLibrary {
    // The dlopen handle; non-null only after every name below was found.
    void* Handle = nullptr;
#define VARROWBY_RAPI_SLOT(kind, result, name, params, failure) T##name##Proc name = nullptr;
    VARROWBY_RAPI_ENTRY_POINTS(VARROWBY_RAPI_SLOT)
#undef VARROWBY_RAPI_SLOT
    TVarrowbyRapiUseHandheldProc UseHandheld = nullptr;
    TVarrowbyRapiIsMtpDeviceProc IsMtpDevice = nullptr;
};

// All provider state. Each field is read or changed only with Lock held, and Lock is released
// before a call goes on to the MTP library.
struct TProvider {
    std::mutex Lock;
    bool Chosen = false; // the notifier has named the handheld
    THandheld Handheld;
    bool Forwarding = false; // this connection is the MTP provider's
    // Set on the first load attempt; a failed load is not attempted again while the process runs.
    bool MtpTried = false;
    TMtpLibrary Mtp;
    // Number of successful CeRapiInitEx calls not yet matched by CeRapiUninit. Connection-wide
    // resources are created at its first rise from 0 and released when it returns to 0.
    int InitCount = 0;
    // The eventfd handed to every caller as heRapiInit; each StartSession adds 1 to its counter,
    // which makes it readable.
    int EventFd = -1;
    // True from StartSession until CheckDevice finds the root gone or changed, or the last
    // CeRapiUninit.
    bool Live = false;
    unsigned Session = 0; // counts connections, so handles of an earlier one are refused
    std::string Root;     // canonical host path of the device's root
    // The identity of the root when the session started; a different folder at the same path
    // counts as a new device.
    dev_t RootDev = 0;
    ino_t RootIno = 0;
    std::map<CeHandle, TOpenFile> Files;
    // The handle alone records a search: CeFindFirstFile already returned its one entry, so there
    // is nothing left to keep.
    std::set<CeHandle> Searches; // open searches: each finds one entry, by its exact path
    // Files and searches draw from this one counter, so a search handle never equals a file
    // handle. The handles run 0x1000, 0x1004, 0x1008 and so on.
    CeHandle NextHandle = 0x1000;

    CeHandle NewHandle() {
        const CeHandle handle = NextHandle;
        NextHandle += 4;
        return handle;
    }
};

// A function-local static: built on first use, once, even when several threads call at the same
// time, and kept for the life of the process.
TProvider& Provider() {
    static TProvider provider;
    return provider;
}

// Loads the MTP provider beside this library, once; false when it or libmtp is missing.
bool LoadMtp(TProvider& P) {
    // A library that loaded stays loaded; one that failed is not tried again, because MtpTried
    // stays set.
    if (P.Mtp.Handle) {
        return true;
    }
    if (P.MtpTried) {
        return false;
    }
    P.MtpTried = true;
    // Looks up the file this function was loaded from, to find the folder of this library.
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&LoadMtp), &self) || !self.dli_fname) {
        return false;
    }
    std::string path = self.dli_fname;
    // Keeps everything up to and including the last '/'. With no '/' find_last_of gives npos, npos
    // + 1 is 0, and the bare name is left for dlopen to search for in the usual way.
    path = path.substr(0, path.find_last_of('/') + 1) + "libvarrowby-rapi-mtp.so";
    // RTLD_NOW resolves every symbol at load, so a missing libmtp fails here rather than at some
    // later call. RTLD_LOCAL keeps that library's symbols, which bear the same names as these
    // exports, from resolving libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return false;
    }
    TMtpLibrary mtp;
    mtp.Handle = handle;
    // Every one of the 63 entry points, plus the two handheld calls, must be found; with any one
    // missing, the library is closed again and P.Mtp stays empty.
    bool complete = true;
#define VARROWBY_RAPI_LOOKUP(kind, result, name, params, failure)                                  \
    mtp.name = reinterpret_cast<T##name##Proc>(dlsym(handle, #name));                              \
    complete = complete && mtp.name;
    VARROWBY_RAPI_ENTRY_POINTS(VARROWBY_RAPI_LOOKUP)
#undef VARROWBY_RAPI_LOOKUP
    mtp.UseHandheld =
        reinterpret_cast<TVarrowbyRapiUseHandheldProc>(dlsym(handle, VarrowbyRapiUseHandheldName));
    mtp.IsMtpDevice =
        reinterpret_cast<TVarrowbyRapiIsMtpDeviceProc>(dlsym(handle, VarrowbyRapiIsMtpDeviceName));
    if (!complete || !mtp.UseHandheld || !mtp.IsMtpDevice) {
        dlclose(handle);
        return false;
    }
    P.Mtp = mtp;
    return true;
}

// Whether the connection is the MTP library's: the notifier's choice when it named a handheld,
// else the configured choice.
bool WantsMtp(const TProvider& P) {
    return P.Chosen ? P.Handheld.Kind == THandheldKind::Mtp
                    : HandheldChoiceSetting() == THandheldChoice::Mtp;
}

// The folder served as the device: the one the notifier named, else the simulator's or, when
// only storage devices may dock, the first mounted one.
QString SessionRoot(const TProvider& P) {
    if (P.Chosen) {
        const bool folder =
            P.Handheld.Kind == THandheldKind::Storage || P.Handheld.Kind == THandheldKind::Folder;
        // A handheld of any other kind, such as MTP, has no folder here.
        return folder ? P.Handheld.Root : QString();
    }
    if (HandheldChoiceSetting() == THandheldChoice::Storage) {
        const QList<THandheld> mounted =
            MountedStorageHandhelds(ReadMountInfo(), HandheldFolderSetting());
        return mounted.isEmpty() ? QString() : mounted.first().Root;
    }
    // With no notifier and no storage choice, the simulator's folder is served.
    return HandheldDeviceRoot();
}

// The MTP provider, when the current connection is its.
const TMtpLibrary* Forwarded() {
    // The lock is held only to read the flag. The forwarded call runs after it is released, so the
    // MTP library's own calls are not made under this lock.
    TProvider& P = Provider();
    std::lock_guard lock(P.Lock);
    return P.Forwarding ? &P.Mtp : nullptr;
}

// When the connection is the MTP library's, the call and its result go to that library. Its last
// error is then copied into this thread's code, because the caller reads CeGetLastError from this
// library. Otherwise the entry point goes on with the folder code.
#define VARROWBY_FORWARD(name, ...)                                                                \
    if (const TMtpLibrary* mtp = Forwarded()) {                                                    \
        const auto result = mtp->name(__VA_ARGS__);                                                \
        GLastError = mtp->CeGetLastError();                                                        \
        return result;                                                                             \
    }

// Starts a connection when the device's folder is there; otherwise the caller keeps waiting. An
// empty folder is a mount point with nothing mounted on it, not a handheld.
void StartSession(TProvider& P) {
    // Called only from CeRapiInitEx; while no session is live, each new init is the next chance
    // for the folder to be found.
    const QString root = SessionRoot(P);
    if (root.isEmpty() || !FolderHoldsHandheld(root)) {
        return;
    }
    const QByteArray configured = QFile::encodeName(root);
    char canonical[PATH_MAX];
    struct stat st {};
    // The canonical path is stored so that InsideRoot can compare its own canonical paths against
    // it by prefix.
    if (!realpath(configured.constData(), canonical) || stat(canonical, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        return;
    }
    P.Root = canonical;
    P.RootDev = st.st_dev;
    P.RootIno = st.st_ino;
    P.Live = true;
    // A new number makes every handle stamped with an earlier one fail with "device not connected"
    // instead of reaching the new folder.
    ++P.Session;
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter, which makes heRapiInit readable for the caller waiting on it.
    [[maybe_unused]] const ssize_t n = write(P.EventFd, &one, sizeof(one));
}

// The device answers only while its folder is the one the connection started with.
std::uint32_t CheckDevice(TProvider& P) {
    // Checked before any session state is used: no init, or a session already marked dead, fails
    // at once.
    if (P.InitCount == 0 || !P.Live) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    struct stat st {};
    // The same path must still be a folder with the same device and inode. Once this fails, Live
    // stays false until a later CeRapiInitEx starts a new session.
    if (stat(P.Root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != P.RootDev ||
        st.st_ino != P.RootIno) {
        P.Live = false;
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    return ERROR_SUCCESS;
}

// Checks in order: a handle never issued, or already closed, is ERROR_INVALID_HANDLE; one from an
// earlier session is ERROR_DEVICE_NOT_CONNECTED; and then the device itself must still answer.
std::uint32_t FindFile(TProvider& P, CeHandle AHandle, TOpenFile*& AFile) {
    const auto it = P.Files.find(AHandle);
    if (it == P.Files.end()) {
        return ERROR_INVALID_HANDLE;
    }
    if (it->second.Session != P.Session) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    if (const std::uint32_t error = CheckDevice(P)) {
        return error;
    }
    AFile = &it->second;
    return ERROR_SUCCESS;
}

// What a read or a write checks before it moves a byte; clears the caller's count first.
std::uint32_t CheckTransfer(TProvider& P, CeHandle AHandle, const void* ABuffer,
                            std::uint32_t ACount, std::uint32_t* ADone, void* AOverlapped,
                            std::uint32_t AAccess, TOpenFile*& AFile) {
    // Cleared before anything else, so that even a failed call never leaves an old count for the
    // caller to read.
    if (ADone) {
        *ADone = 0;
    }
    if (const std::uint32_t error = FindFile(P, AHandle, AFile)) {
        return error;
    }
    // Overlapped transfers are refused; a null buffer is accepted only for a count of 0.
    if (!ADone || AOverlapped || (!ABuffer && ACount > 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    return (AFile->Access & AAccess) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// realpath resolves every link before the comparison. The character after the prefix must be '/'
// or the end, so a root of /media/h accepts /media/h/a but not /media/h2.
bool InsideRoot(const TProvider& P, const char* AHostPath) {
    char canonical[PATH_MAX];
    if (!realpath(AHostPath, canonical)) {
        return false;
    }
    const std::size_t n = P.Root.size();
    return std::strncmp(canonical, P.Root.c_str(), n) == 0 &&
           (canonical[n] == '\0' || canonical[n] == '/');
}

// The entry of AFolder whose name matches AName without regard to letter case; an exact match
// first, else the first in byte order. Empty when there is none.
std::string FindEntry(const std::string& AFolder, const QString& AName) {
    const QByteArray exact = QFile::encodeName(AName);
    struct stat st {};
    if (lstat((AFolder + '/' + exact.constData()).c_str(), &st) == 0) {
        return exact.toStdString();
    }
    std::string best;
    if (DIR* dir = opendir(AFolder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            if (QFile::decodeName(entry->d_name).compare(AName, Qt::CaseInsensitive) == 0 &&
                (best.empty() || best > entry->d_name)) {
                best = entry->d_name;
            }
        }
        closedir(dir);
    }
    return best;
}

// Stat is meaningful only when Exists is true; HostPath of a missing last name is the path at
// which to create it.
struct TResolved {
    std::string HostPath;
    bool Exists = false;
    struct stat Stat {};
};

// Walks the names from the root. The last name may be missing (it is then to be created);
// a missing or non-folder name before it is "path not found". A symbolic link is followed only
// when it stays inside the root.
std::uint32_t ResolveParts(const TProvider& P, const QStringList& AParts, TResolved& AOut) {
    std::string current = P.Root;
    for (qsizetype i = 0; i < AParts.size(); ++i) {
        const bool last = i == AParts.size() - 1;
        const std::string name = FindEntry(current, AParts[i]);
        if (name.empty()) {
            if (!last) {
                return ERROR_PATH_NOT_FOUND;
            }
            // A missing last name keeps the caller's spelling, so a file created through it gets
            // the letter case it was asked for.
            AOut.HostPath = current + '/' + QFile::encodeName(AParts[i]).toStdString();
            AOut.Exists = false;
            return ERROR_SUCCESS;
        }
        current += '/' + name;
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0) {
            return last ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
        }
        // A link is followed only when its final target lies inside the root; a link that leads
        // out is ERROR_ACCESS_DENIED even when its target exists.
        if (S_ISLNK(st.st_mode)) {
            if (!InsideRoot(P, current.c_str())) {
                return ERROR_ACCESS_DENIED;
            }
            if (stat(current.c_str(), &st) != 0) {
                return last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
            }
        }
        if (!last && !S_ISDIR(st.st_mode)) {
            return ERROR_PATH_NOT_FOUND;
        }
        // Overwritten at each step, so after the loop it describes the last name.
        AOut.Stat = st;
    }
    AOut.HostPath = current;
    AOut.Exists = true;
    // The empty path is the root itself; the loop did not run, so its stat is taken here.
    if (AParts.isEmpty()) {
        stat(current.c_str(), &AOut.Stat);
    }
    return ERROR_SUCCESS;
}

std::uint32_t ResolveDevicePath(TProvider& P, const char16_t* APath, TResolved& AOut) {
    QStringList parts;
    if (const std::uint32_t error = SplitDevicePath(APath, parts)) {
        return error;
    }
    return ResolveParts(P, parts, AOut);
}

// For tv_sec 0 the tick count is 11644473600 × 10,000,000 = 116444736000000000, or
// 0x019DB1DED53E8000: the high half is 0x019DB1DE and the low half is 0xD53E8000.
CeFileTime FileTimeOf(const timespec& ATime) {
    // 100-nanosecond intervals since 1601-01-01.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(ATime.tv_sec) + 11644473600ull) * 10000000ull +
        static_cast<std::uint64_t>(ATime.tv_nsec) / 100;
    return CeFileTime{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

// For example, a regular "notes.txt" of mode 0644 gives FILE_ATTRIBUTE_NORMAL, while ".cfg" of
// mode 0444 gives READONLY | HIDDEN, which is 0x03.
std::uint32_t AttributesOf(const std::string& AName, const struct stat& AStat) {
    std::uint32_t attributes = 0;
    if (S_ISDIR(AStat.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    if (!(AStat.st_mode & S_IWUSR)) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    if (!AName.empty() && AName[0] == '.') {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

void FillFindData(const std::string& AName, const struct stat& AStat, CE_FIND_DATA* AData) {
    // Zeroing first leaves the name NUL-terminated and every field not set below at 0.
    std::memset(AData, 0, sizeof(*AData));
    AData->dwFileAttributes = AttributesOf(AName, AStat);
    // The host's status-change time stands in for the creation time.
    AData->ftCreationTime = FileTimeOf(AStat.st_ctim);
    AData->ftLastAccessTime = FileTimeOf(AStat.st_atim);
    AData->ftLastWriteTime = FileTimeOf(AStat.st_mtim);
    const std::uint64_t size =
        S_ISDIR(AStat.st_mode) ? 0 : static_cast<std::uint64_t>(AStat.st_size);
    AData->nFileSizeHigh = static_cast<std::uint32_t>(size >> 32);
    AData->nFileSizeLow = static_cast<std::uint32_t>(size);
    AData->dwOID = static_cast<std::uint32_t>(AStat.st_ino);
    // Cut to 259 UTF-16 units, which leaves the last unit of the zeroed array as the terminating
    // NUL.
    const QString name = QFile::decodeName(AName.c_str()).left(259);
    std::memcpy(AData->cFileName, name.utf16(), name.size() * sizeof(char16_t));
}

// What one open allows the other: the access of each must be within the sharing of the other.
bool SharingConflicts(std::uint32_t AAccessA, std::uint32_t AShareA, std::uint32_t AAccessB,
                      std::uint32_t AShareB) {
    // For example, an open with read access and FILE_SHARE_READ meets a new request for write
    // access: the request's write is not within the first open's sharing, so the two conflict.
    const auto denies = [](std::uint32_t AAccess, std::uint32_t AShare) {
        return ((AAccess & GENERIC_READ) && !(AShare & FILE_SHARE_READ)) ||
               ((AAccess & GENERIC_WRITE) && !(AShare & FILE_SHARE_WRITE));
    };
    return denies(AAccessA, AShareB) || denies(AAccessB, AShareA);
}

// With AUnlessShared set, opens whose share mode includes that bit are ignored. With
// FILE_SHARE_DELETE, a file can therefore be deleted or moved only when every open of it in this
// session shares deletion.
bool IsOpen(const TProvider& P, const struct stat& AStat, std::uint32_t AUnlessShared = 0) {
    for (const auto& [handle, file] : P.Files) {
        if (file.Session == P.Session && file.Dev == AStat.st_dev && file.Ino == AStat.st_ino &&
            (AUnlessShared == 0 || !(file.Share & AUnlessShared))) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" {

VARROWBY_RAPI_EXPORT CeHResult CeRapiInitEx(RAPIINIT* AInit) {
    // Checked before the lock is taken; a refusal here changes no state.
    if (!AInit || AInit->cbSize != sizeof(RAPIINIT)) {
        return E_INVALIDARG;
    }
    TProvider& P = Provider();
    std::unique_lock lock(P.Lock);
    if (P.InitCount == 0) {
        // Whether the connection is forwarded is decided only by the first init; later inits
        // follow that choice until the count returns to 0.
        P.Forwarding = WantsMtp(P) && LoadMtp(P);
    }
    if (P.Forwarding) {
        // Counted before the lock is released, so that a concurrent init sees a nonzero count and
        // forwards too. A failed forwarded init takes the count back.
        ++P.InitCount;
        lock.unlock();
        const CeHResult result = P.Mtp.CeRapiInitEx(AInit);
        if (result != S_OK) {
            lock.lock();
            if (--P.InitCount == 0) {
                P.Forwarding = false;
            }
        }
        return result;
    }
    if (P.InitCount == 0) {
        // Non-blocking, so the draining read below returns at once when the counter is already 0.
        P.EventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (P.EventFd < 0) {
            return E_FAIL;
        }
    }
    ++P.InitCount;
    if (!P.Live || CheckDevice(P) != ERROR_SUCCESS) {
        // The event may still be readable from a session that has died since; only a session
        // that starts now may answer this caller.
        std::uint64_t pending = 0;
        // Empties the counter, so that heRapiInit becomes readable only through a StartSession
        // that runs from now on.
        [[maybe_unused]] const ssize_t n = read(P.EventFd, &pending, sizeof(pending));
        StartSession(P);
    }
    // Every caller of a connection gets the same descriptor.
    AInit->heRapiInit = P.EventFd;
    AInit->hrRapiInit = S_OK;
    return S_OK;
}

VARROWBY_RAPI_EXPORT CeHResult CeRapiUninit() {
    TProvider& P = Provider();
    std::unique_lock lock(P.Lock);
    if (P.InitCount == 0) {
        return E_FAIL;
    }
    // The count is kept here so that forwarding ends with the last uninit; the MTP library does
    // its own uninit work.
    if (P.Forwarding) {
        if (--P.InitCount == 0) {
            P.Forwarding = false;
        }
        lock.unlock();
        return P.Mtp.CeRapiUninit();
    }
    // Only the last uninit releases anything: open files are closed, searches forgotten and the
    // eventfd closed. Handles kept by callers are then unknown and fail with ERROR_INVALID_HANDLE.
    if (--P.InitCount == 0) {
        for (auto& [handle, file] : P.Files) {
            close(file.Fd);
        }
        P.Files.clear();
        P.Searches.clear();
        close(P.EventFd);
        P.EventFd = -1;
        P.Live = false;
    }
    return S_OK;
}

// No wildcard matching: the last name is looked up in its folder without regard to case, and the
// search has that one entry only.
VARROWBY_RAPI_EXPORT CeHandle CeFindFirstFile(const char16_t* AFileName, CE_FIND_DATA* AFindData) {
    VARROWBY_FORWARD(CeFindFirstFile, AFileName, AFindData)
    TProvider& P = Provider();
    std::lock_guard lock(P.Lock);
    if (const std::uint32_t error = CheckDevice(P)) {
        return Fail(error, INVALID_HANDLE_VALUE);
    }
    if (!AFindData) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    QStringList parts;
    if (const std::uint32_t error = SplitDevicePath(AFileName, parts)) {
        return Fail(error, INVALID_HANDLE_VALUE);
    }
    // The root has no name in any folder, so "\" itself is never found.
    if (parts.isEmpty()) {
        // The root itself is not an entry of any folder.
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    const QString name = parts.takeLast();
    TResolved folder;
    if (const std::uint32_t error = ResolveParts(P, parts, folder)) {
        return Fail(error, INVALID_HANDLE_VALUE);
    }
    if (!folder.Exists || !S_ISDIR(folder.Stat.st_mode)) {
        return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    const std::string found = FindEntry(folder.HostPath, name);
    if (found.empty()) {
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    const std::string hostPath = folder.HostPath + '/' + found;
    struct stat st {};
    // lstat first, so that a link is checked to stay inside the root before stat follows it.
    if (lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        !InsideRoot(P, hostPath.c_str())) {
        return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    if (stat(hostPath.c_str(), &st) != 0) {
        return Fail(ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
    }
    FillFindData(found, st, AFindData);
    const CeHandle handle = P.NewHandle();
    P.Searches.insert(handle);
    return handle;
}

// No device check, so a search can be closed after the device has gone.
VARROWBY_RAPI_EXPORT CeBool CeFindClose(CeHandle AFindFile) {
    VARROWBY_FORWARD(CeFindClose, AFindFile)
    TProvider& P = Provider();
    std::lock_guard lock(P.Lock);
    if (P.Searches.erase(AFindFile) == 0) {
        return Fail(ERROR_INVALID_HANDLE, 0);
    }
    return 1;
}

VARROWBY_RAPI_EXPORT CeHandle CeCreateFile(const char16_t* AFileName, std::uint32_t ADesiredAccess,
                                           std::uint32_t AShareMode, void* ASecurityAttributes,
                                           std::uint32_t ACreationDisposition,
                                           std::uint32_t AFlagsAndAttributes,
                                           CeHandle ATemplateFile) {
    VARROWBY_FORWARD(CeCreateFile, AFileName, ADesiredAccess, AShareMode, ASecurityAttributes,
                     ACreationDisposition, AFlagsAndAttributes, ATemplateFile)
    TProvider& P = Provider();
    std::lock_guard lock(P.Lock);
    if (const std::uint32_t error = CheckDevice(P)) {
        return Fail(error, INVALID_HANDLE_VALUE);
    }
    // Access 0 is accepted and opens the host file read-only.
    const std::uint32_t access = ADesiredAccess & (GENERIC_READ | GENERIC_WRITE);
    // Refuses unknown share bits, a disposition outside 1 to 5, and TRUNCATE_EXISTING without
    // write access.
    if ((AShareMode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) != 0 ||
        ACreationDisposition < CREATE_NEW || ACreationDisposition > TRUNCATE_EXISTING ||
        (ACreationDisposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    TResolved target;
    if (const std::uint32_t error = ResolveDevicePath(P, AFileName, target)) {
        return Fail(error, INVALID_HANDLE_VALUE);
    }
    // A pipe, socket or device in the handheld's folder is no file of the handheld: opening it
    // could block the caller for good.
    if (target.Exists && !S_ISREG(target.Stat.st_mode)) {
        return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    const bool mustExist =
        ACreationDisposition == OPEN_EXISTING || ACreationDisposition == TRUNCATE_EXISTING;
    if (!target.Exists && mustExist) {
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    if (target.Exists && ACreationDisposition == CREATE_NEW) {
        return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    }
    // The owner's write bit is the device's read-only attribute; it binds every user, as on the
    // device.
    if (target.Exists && (access & GENERIC_WRITE) && !(target.Stat.st_mode & S_IWUSR)) {
        return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    // Sharing is checked before anything is truncated or created.
    if (target.Exists) {
        for (const auto& [handle, file] : P.Files) {
            if (file.Session == P.Session && file.Dev == target.Stat.st_dev &&
                file.Ino == target.Stat.st_ino &&
                SharingConflicts(file.Access, file.Share, access, AShareMode)) {
                return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
            }
        }
    }
    int flags = O_CLOEXEC;
    if (access == (GENERIC_READ | GENERIC_WRITE)) {
        flags |= O_RDWR;
    } else if (access == GENERIC_WRITE) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    // Truncation needs the host descriptor to write. The descriptor is therefore opened for
    // writing even when the caller asked only to read, while the handle keeps the caller's access,
    // so CeWriteFile on it is still refused.
    const bool truncate = target.Exists && (ACreationDisposition == CREATE_ALWAYS ||
                                            ACreationDisposition == TRUNCATE_EXISTING);
    if (!target.Exists) {
        flags |= O_CREAT | O_EXCL;
    }
    if (truncate) {
        if (!(target.Stat.st_mode & S_IWUSR)) {
            return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
        }
        flags =
            (flags & ~(O_RDONLY | O_WRONLY | O_RDWR)) | (access & GENERIC_READ ? O_RDWR : O_WRONLY);
        flags |= O_TRUNC;
    }
    // The mode counts only when the file is created, and the process umask is applied to it as
    // usual.
    const mode_t mode = (AFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    // Not blocking, in case a pipe took the file's place since it was looked at.
    const int fd = open(target.HostPath.c_str(), flags | O_NONBLOCK, mode);
    if (fd < 0) {
        const int error = errno;
        return Fail(error == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(error),
                    INVALID_HANDLE_VALUE);
    }
    struct stat st {};
    // Checked on the descriptor itself, so the file that was opened is the one that must be a
    // regular file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    // Back to blocking, so reads and writes wait as they do for a normal file.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const CeHandle handle = P.NewHandle();
    P.Files[handle] = TOpenFile{fd, access, AShareMode, st.st_dev, st.st_ino, P.Session};
    // Reports, on success, that the file was already there for the two dispositions that either
    // open or create.
    const bool reportsExisting = target.Exists && (ACreationDisposition == CREATE_ALWAYS ||
                                                   ACreationDisposition == OPEN_ALWAYS);
    GLastError = reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return handle;
}

VARROWBY_RAPI_EXPORT CeBool CeReadFile(CeHandle AFile, void* ABuffer, std::uint32_t ACount,
                                       std::uint32_t* ARead, void* AOverlapped) {
    VARROWBY_FORWARD(CeReadFile, AFile, ABuffer, ACount, ARead, AOverlapped)
    TProvider& P = Provider();
    std::lock_guard lock(P.Lock);
    TOpenFile* file = nullptr;
    if (const std::uint32_t error =
            CheckTransfer(P, AFile, ABuffer, ACount, ARead, AOverlapped, GENERIC_READ, file)) {
        return Fail(error, 0);
    }
    std::uint32_t done = 0;
    // Loops until the count is met or the end of the file; an interrupted read is retried. At the
    // end of the file the call still succeeds, with fewer bytes or 0.
    while (done < ACount) {
        const ssize_t n = read(file->Fd, static_cast<char*>(ABuffer) + done, ACount - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Fail(ErrorFromErrno(errno), 0);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    *ARead = done;
    return 1;
}

VARROWBY_RAPI_EXPORT CeBool CeWriteFile(CeHandle AFile, const void* ABuffer, std::uint32_t ACount,
                                        std::uint32_t* AWritten, void* AOverlapped) {
    VARROWBY_FORWARD(CeWriteFile, AFile, ABuffer, ACount, AWritten, AOverlapped)
    TProvider& P = Provider();
    std::lock_guard lock(P.Lock);
    TOpenFile* file = nullptr;
    if (const std::uint32_t error =
            CheckTransfer(P, AFile, ABuffer, ACount, AWritten, AOverlapped, GENERIC_WRITE, file)) {
        return Fail(error, 0);
    }
    std::uint32_t done = 0;
    while (done < ACount) {
        const ssize_t n = write(file->Fd, static_cast<const char*>(ABuffer) + done, ACount - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // What went before this failure was written; the caller learns of the rest
            // when it writes it again.
            if (done > 0) {
                break;
            }
            // A write that moves 0 bytes with nothing written before it is taken as a full disk.
            return Fail(n < 0 ? ErrorFromErrno(errno) : ERROR_DISK_FULL, 0);
        }
        done += static_cast<std::uint32_t>(n);
    }
    *AWritten = done;
    return 1;
}

VARROWBY_RAPI_EXPORT CeBool CeCloseHandle(CeHandle AObject) {
    VARROWBY_FORWARD(CeCloseHandle, AObject)
    TProvider& P = Provider();
    std::lock_guard lock(P.Lock);
    // Only file handles are found here; a search handle gives ERROR_INVALID_HANDLE.
    const auto it = P.Files.find(AObject);
    if (it == P.Files.end()) {
        return Fail(ERROR_INVALID_HANDLE, 0);
    }
    // The descriptor is closed and the handle dropped even when the session is gone; the call then
    // still reports ERROR_DEVICE_NOT_CONNECTED.
    close(it->second.Fd);
    const bool current = it->second.Session == P.Session;
    P.Files.erase(it);
    if (!current || CheckDevice(P) != ERROR_SUCCESS) {
        return Fail(ERROR_DEVICE_NOT_CONNECTED, 0);
    }
    return 1;
}

VARROWBY_RAPI_EXPORT std::uint32_t CeGetLastError() {
    // Not forwarded: after a forwarded call this thread's code already holds the MTP library's
    // error.
    return GLastError;
}

VARROWBY_RAPI_EXPORT std::uint32_t CeSetFilePointer(CeHandle AFile, std::int32_t ADistanceToMove,
                                                    std::int32_t* ADistanceToMoveHigh,
                                                    std::uint32_t AMoveMethod) {
    VARROWBY_FORWARD(CeSetFilePointer, AFile, ADistanceToMove, ADistanceToMoveHigh, AMoveMethod)
    TProvider& P = Provider();
    std::lock_guard lock(P.Lock);
    TOpenFile* file = nullptr;
    if (const std::uint32_t error = FindFile(P, AFile, file)) {
        return Fail(error, INVALID_SET_FILE_POINTER);
    }
    std::int64_t base = 0;
    if (AMoveMethod == FILE_CURRENT) {
        base = lseek(file->Fd, 0, SEEK_CUR);
    } else if (AMoveMethod == FILE_END) {
        struct stat st {};
        base = fstat(file->Fd, &st) == 0 ? st.st_size : -1;
    } else if (AMoveMethod != FILE_BEGIN) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    if (base < 0) {
        return Fail(ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);
    }
    // With a high part the two halves form one signed 64-bit distance: high -1 and low 0xFFFFFFF6
    // give -10. Without it the low part alone is signed.
    const std::int64_t distance =
        ADistanceToMoveHigh
            ? static_cast<std::int64_t>(
                  (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*ADistanceToMoveHigh))
                   << 32) |
                  static_cast<std::uint32_t>(ADistanceToMove))
            : ADistanceToMove;
    const std::int64_t position = base + distance;
    if (position < 0) {
        return Fail(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
    }
    // Without a high part the whole position must fit below 0xFFFFFFFF, so that the return value
    // cannot be mistaken for the failure value.
    if (!ADistanceToMoveHigh && position >= static_cast<std::int64_t>(INVALID_SET_FILE_POINTER)) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    if (lseek(file->Fd, position, SEEK_SET) < 0) {
        return Fail(ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);
    }
    if (ADistanceToMoveHigh) {
        *ADistanceToMoveHigh = static_cast<std::int32_t>(position >> 32);
    }
    GLastError = ERROR_SUCCESS;
    // Returns the low 32 bits: a position of 0x100000010 gives 0x10, with 1 written to the high
    // part.
    return static_cast<std::uint32_t>(position);
}

VARROWBY_RAPI_EXPORT CeBool CeSetEndOfFile(CeHandle AFile) {
    VARROWBY_FORWARD(CeSetEndOfFile, AFile)
    TProvider& P = Provider();
    std::lock_guard lock(P.Lock);
    TOpenFile* file = nullptr;
    if (const std::uint32_t error = FindFile(P, AFile, file)) {
        return Fail(error, 0);
    }
    if (!(file->Access & GENERIC_WRITE)) {
        return Fail(ERROR_ACCESS_DENIED, 0);
    }
    const off_t position = lseek(file->Fd, 0, SEEK_CUR);
    // ftruncate to the current position cuts the file there, or extends it with zeros when the
    // position is past the end.
    if (position < 0 || ftruncate(file->Fd, position) != 0) {
        return Fail(ErrorFromErrno(errno), 0);
    }
    return 1;
}

VARROWBY_RAPI_EXPORT CeBool CeCreateDirectory(const char16_t* APathName,
                                              void* ASecurityAttributes) {
    VARROWBY_FORWARD(CeCreateDirectory, APathName, ASecurityAttributes)
    TProvider& P = Provider();
    std::lock_guard lock(P.Lock);
    if (const std::uint32_t error = CheckDevice(P)) {
        return Fail(error, 0);
    }
    TResolved target;
    // The parent folder must exist, because a missing name before the last is
    // ERROR_PATH_NOT_FOUND; only one folder is created.
    if (const std::uint32_t error = ResolveDevicePath(P, APathName, target)) {
        return Fail(error, 0);
    }
    if (target.Exists) {
        return Fail(ERROR_ALREADY_EXISTS, 0);
    }
    // 0777, less the process umask.
    if (mkdir(target.HostPath.c_str(), 0777) != 0) {
        return Fail(ErrorFromErrno(errno), 0);
    }
    return 1;
}

VARROWBY_RAPI_EXPORT CeBool CeDeleteFile(const char16_t* AFileName) {
    VARROWBY_FORWARD(CeDeleteFile, AFileName)
    TProvider& P = Provider();
    std::lock_guard lock(P.Lock);
    if (const std::uint32_t error = CheckDevice(P)) {
        return Fail(error, 0);
    }
    TResolved target;
    if (const std::uint32_t error = ResolveDevicePath(P, AFileName, target)) {
        return Fail(error, 0);
    }
    if (!target.Exists) {
        return Fail(ERROR_FILE_NOT_FOUND, 0);
    }
    // Folders are refused, and so is a file whose owner write bit is clear, which is the device's
    // read-only attribute.
    if (S_ISDIR(target.Stat.st_mode) || !(target.Stat.st_mode & S_IWUSR)) {
        return Fail(ERROR_ACCESS_DENIED, 0);
    }
    if (IsOpen(P, target.Stat, FILE_SHARE_DELETE)) {
        return Fail(ERROR_SHARING_VIOLATION, 0);
    }
    if (unlink(target.HostPath.c_str()) != 0) {
        return Fail(ErrorFromErrno(errno), 0);
    }
    return 1;
}

// Renames a file within the device; a file of the new name is never replaced, as on the
// handheld.
VARROWBY_RAPI_EXPORT CeBool CeMoveFile(const char16_t* AExistingFileName,
                                       const char16_t* ANewFileName) {
    VARROWBY_FORWARD(CeMoveFile, AExistingFileName, ANewFileName)
    TProvider& P = Provider();
    std::lock_guard lock(P.Lock);
    if (const std::uint32_t error = CheckDevice(P)) {
        return Fail(error, 0);
    }
    TResolved source;
    TResolved target;
    if (const std::uint32_t error = ResolveDevicePath(P, AExistingFileName, source)) {
        return Fail(error, 0);
    }
    if (!source.Exists) {
        return Fail(ERROR_FILE_NOT_FOUND, 0);
    }
    if (const std::uint32_t error = ResolveDevicePath(P, ANewFileName, target)) {
        return Fail(error, 0);
    }
    if (target.Exists) {
        return Fail(ERROR_ALREADY_EXISTS, 0);
    }
    // Only files are moved; a folder gives ERROR_ACCESS_DENIED.
    if (S_ISDIR(source.Stat.st_mode)) {
        return Fail(ERROR_ACCESS_DENIED, 0);
    }
    if (IsOpen(P, source.Stat, FILE_SHARE_DELETE)) {
        return Fail(ERROR_SHARING_VIOLATION, 0);
    }
    // The target was found missing just above, so rename here does not replace an existing file.
    if (rename(source.HostPath.c_str(), target.HostPath.c_str()) != 0) {
        return Fail(ErrorFromErrno(errno), 0);
    }
    return 1;
}

// A null key clears the choice, so sessions fall back to the configured setting. The handheld is
// parsed before the lock is taken, and the MTP library is told outside the lock.
VARROWBY_HANDHELD_EXPORT int VarrowbyRapiUseHandheld(const char* AKey) {
    TProvider& P = Provider();
    const THandheld handheld = AKey ? THandheld::FromKey(QString::fromUtf8(AKey)) : THandheld{};
    std::unique_lock lock(P.Lock);
    P.Chosen = AKey != nullptr;
    P.Handheld = handheld;
    // For an MTP handheld the library is loaded now; for any other kind it is told only when it is
    // already loaded.
    const bool mtp = handheld.Kind == THandheldKind::Mtp ? LoadMtp(P) : P.Mtp.Handle != nullptr;
    lock.unlock();
    // The MTP provider hears of every change, so that it lets go of a device no longer named.
    const int mtpReady = mtp ? P.Mtp.UseHandheld(AKey) : 0;
    if (handheld.Kind == THandheldKind::Mtp) {
        return mtpReady;
    }
    // A folder handheld is ready when its folder holds a handheld; no session starts here, only at
    // the next CeRapiInitEx.
    return !handheld.Root.isEmpty() && FolderHoldsHandheld(handheld.Root) ? 1 : 0;
}

VARROWBY_HANDHELD_EXPORT int VarrowbyRapiIsMtpDevice(int ABus, int AAddress) {
    TProvider& P = Provider();
    std::unique_lock lock(P.Lock);
    // Loads the MTP library on first need; 0 when it or libmtp is missing.
    if (!LoadMtp(P)) {
        return 0;
    }
    lock.unlock();
    return P.Mtp.IsMtpDevice(ABus, AAddress);
}

// The entry points the desktop never calls: present so that the set is complete, and failing
// with "not implemented" when something calls them.
#define VARROWBY_RAPI_STUB_C(result, name, params, failure)
// Each stub sets ERROR_CALL_NOT_IMPLEMENTED and returns its failure column. For the two void
// entries that column is empty, which leaves a bare "return;".
#define VARROWBY_RAPI_STUB_U(result, name, params, failure)                                        \
    VARROWBY_RAPI_EXPORT result name params {                                                      \
        GLastError = ERROR_CALL_NOT_IMPLEMENTED;                                                   \
        return failure;                                                                            \
    }
// Pastes the kind onto the name, so C selects the empty macro, because those entry points are
// defined above, and U selects the stub.
#define VARROWBY_RAPI_STUB(kind, result, name, params, failure)                                    \
    VARROWBY_RAPI_STUB_##kind(result, name, params, failure)
VARROWBY_RAPI_ENTRY_POINTS(VARROWBY_RAPI_STUB)
#undef VARROWBY_RAPI_STUB
#undef VARROWBY_RAPI_STUB_U
#undef VARROWBY_RAPI_STUB_C

} // extern "C"
