/*
 * Serves a RAPI-style file interface (CreateFile, ReadFile, FindFirstFile and the rest) from an
 * MTP device reached through an IMtpBus. Each device call is posted to the session's own worker
 * thread and waited on with a deadline that grows with the bytes moved; a call that misses it
 * marks the session dead, and later failures then report ERROR_DEVICE_NOT_CONNECTED. Paths are
 * walked from a root folder chosen when the session opens, with folder ids cached per session
 * under case-folded paths. Open files hold the whole object in memory: it is read on first need
 * and, on close, the old object is deleted and the buffer sent and checked by listing. RapiInitEx
 * must come before file calls, and handles from an earlier connection or session are refused.
 */
#include "platform/rapi/MtpProvider.h"

#include "platform/rapi/DevicePath.h"

#include <QDebug>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// Per thread, as GetLastError is: only Fail, SetLastError, CreateFile and SetFilePointer write it,
// so any other successful call leaves the previous code in place.
thread_local std::uint32_t GLastError = ERROR_SUCCESS;

template <typename T>
T Fail(std::uint32_t ACode, T AResult) {
    GLastError = ACode;
    return AResult;
}

std::string Utf8(const QString& AText) {
    return AText.toUtf8().toStdString();
}

QString FromUtf8(const std::string& AText) {
    return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
}

// The object of AName in a listing, without regard to letter case: an exact match first, else
// the first in byte order, as the folder provider finds entries.
const TMtpObject* FindName(const std::vector<TMtpObject>& AObjects, const QString& AName) {
    // Exact bytes win at once. Otherwise, of the names equal without regard to case, the least by
    // std::string comparison is kept: asking for "ITEMS.DAT" in a folder holding "items.dat" and
    // "Items.dat" gives "Items.dat", since 'I' sorts before 'i'.
    const std::string exact = Utf8(AName);
    const TMtpObject* best = nullptr;
    for (const TMtpObject& object : AObjects) {
        if (object.Name == exact) {
            return &object;
        }
        // An exact match met later in the listing still returns at once, whatever case-blind
        // candidate has been kept so far.
        if (FromUtf8(object.Name).compare(AName, Qt::CaseInsensitive) == 0 &&
            (!best || object.Name < best->Name)) {
            best = &object;
        }
    }
    return best;
}

CeFileTime FileTimeOf(std::int64_t ASeconds) {
    // Negative seconds are clamped to 0, so -5 gives the same time as 0; the fixed offset is added
    // and the sum scaled by ten million, all in 64 bits.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(std::max<std::int64_t>(ASeconds, 0)) + 11644473600ull) *
        10000000ull;
    // The low 32 bits go in the first field, the high 32 bits in the second.
    return CeFileTime{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

bool SharingConflicts(std::uint32_t AAccessA, std::uint32_t AShareA, std::uint32_t AAccessB,
                      std::uint32_t AShareB) {
    // True when this access needs a right that the other opener's share mode withholds, e.g.
    // GENERIC_WRITE against a share of FILE_SHARE_READ alone.
    const auto denies = [](std::uint32_t AAccess, std::uint32_t AShare) {
        return ((AAccess & GENERIC_READ) && !(AShare & FILE_SHARE_READ)) ||
               ((AAccess & GENERIC_WRITE) && !(AShare & FILE_SHARE_WRITE));
    };
    // Checked both ways. An existing reader that shares only reading blocks a new writer (its
    // share denies the write), and an existing writer blocks a new reader whose own share mode
    // lacks FILE_SHARE_WRITE.
    return denies(AAccessA, AShareB) || denies(AAccessB, AShareA);
}

// Runs a session's device calls one after another on a thread of its own, so that a call costs
// no thread's start. A call that outlives its deadline keeps the thread: the session is then
// given up, and the thread ends when that call finally returns.
class TCallWorker {
public:
    // The thread holds its own shared_ptr to the state, so a detached thread keeps queue and lock
    // alive after this object is gone.
    TCallWorker() : FShared(std::make_shared<TShared>()) {
        FThread = std::thread([shared = FShared] { shared->Run(); });
    }
    TCallWorker(const TCallWorker&) = delete;
    TCallWorker& operator=(const TCallWorker&) = delete;

    // Not abandoned: join, which waits for a running job and then drops any still queued, since
    // Run checks Stop before the queue. Abandoned: the running job may never return, so the thread
    // is detached and ends when it does.
    ~TCallWorker() {
        bool abandoned = false;
        {
            std::lock_guard lock(FShared->Lock);
            FShared->Stop = true;
            abandoned = FShared->Abandoned;
        }
        FShared->Wake.notify_all();
        if (abandoned) {
            FThread.detach();
        } else {
            FThread.join();
        }
    }

    // Jobs run in the order posted, one at a time.
    void Post(std::function<void()> AJob) {
        {
            std::lock_guard lock(FShared->Lock);
            FShared->Jobs.push_back(std::move(AJob));
        }
        FShared->Wake.notify_all();
    }

    // The call at hand missed its deadline: nobody waits for the thread any more.
    void Abandon() {
        std::lock_guard lock(FShared->Lock);
        FShared->Abandoned = true;
    }

private:
    struct TShared {
        std::mutex Lock;
        std::condition_variable Wake;
        std::deque<std::function<void()>> Jobs;
        bool Stop = false;
        bool Abandoned = false;

        // The lock is released while a job runs, so Post, Abandon and the destructor never wait on
        // a slow device call.
        void Run() {
            std::unique_lock lock(Lock);
            for (;;) {
                Wake.wait(lock, [&] { return Stop || !Jobs.empty(); });
                // Stop wins over pending work: jobs still queued are destroyed without running.
                if (Stop) {
                    return;
                }
                std::function<void()> job = std::move(Jobs.front());
                Jobs.pop_front();
                lock.unlock();
                job();
                // Destroys the job and its captures (device, result state) as soon as it returns,
                // not when the next job arrives.
                job = nullptr;
                lock.lock();
            }
        }
    };

    std::shared_ptr<TShared> FShared;
    std::thread FThread;
};

} // namespace

// One opened device. Shared with the worker thread, so that a call that outlives its deadline
// still has its device when it finally returns.
struct TMtpProvider::TSession {
    TCallWorker Worker;
    // Shared so that each posted job captures its own copy and the device outlives a session
    // dropped while a call is stuck.
    std::shared_ptr<IMtpDevice> Device;
    THandheld Handheld;
    std::uint32_t Storage = 0;
    // ResolveFolder starts every walk here; MtpRootParent means the top of Storage.
    std::uint32_t Root = MtpRootParent; // the folder that stands for the device's root
    bool RootFound = true;              // false: the folder is not on the device (yet)
    bool Alive = true;
    // Filled by ResolveFolder as it lists its way down; cleared when a cached id stops listing,
    // and after the root is chosen in OpenSession.
    std::map<QString, std::uint32_t> Folders; // case-folded device path -> folder id
    // Built once in OpenSession and returned by DeviceFacts.
    QString Facts;
};

// One handle from CreateFile. Folder and Name place it; Connection and Session tie it to the
// connection and session that opened it, and FindFile refuses it once either has changed.
struct TMtpProvider::TOpenFile {
    std::uint32_t Folder = 0;
    QString Name;             // as found on the device, or as the caller gave it when new
    std::uint32_t Object = 0; // 0 while the object is not on the device
    std::uint64_t Size = 0;   // the object's size on the device
    std::uint32_t Access = 0;
    std::uint32_t Share = 0;
    unsigned Connection = 0;
    std::shared_ptr<TSession> Session;
    // Data holds the whole object (or the whole new content), so reads and writes work on the
    // buffer alone.
    bool Loaded = false;
    // Commit sends Data on close only when set; CreateFile sets it for a new or truncated file
    // even if nothing is written.
    bool Dirty = false;
    std::string Data;
    // May run past Data's end: a read there yields 0 bytes, and a write there zero-fills the gap.
    std::uint64_t Position = 0;
};

// What Resolve finds: Folder is the parent's id and Name the last path part; Exists and Object are
// set only when the parent's listing holds that name.
struct TMtpProvider::TFound {
    std::uint32_t Folder = 0;
    QString Name;
    bool Exists = false;
    TMtpObject Object;
};

TMtpProvider::TMtpProvider(std::unique_ptr<IMtpBus> ABus) : FBus(std::move(ABus)) {}

// Closes the event descriptor only if RapiUninit has not already done so and set it to -1.
TMtpProvider::~TMtpProvider() {
    EndSession();
    if (FEventFd >= 0) {
        close(FEventFd);
    }
}

// Each call may take FBase plus FPerMiB for every whole MiB it moves; see CallFor.
void TMtpProvider::SetDeadline(std::chrono::milliseconds ABase, std::chrono::milliseconds APerMiB) {
    std::lock_guard lock(FLock);
    FBase = ABase;
    FPerMiB = APerMiB;
}

void TMtpProvider::SetFolder(const QString& AFolder) {
    std::lock_guard lock(FLock);
    FFolder = AFolder;
}

// Reads the calling thread's own code.
std::uint32_t TMtpProvider::LastError() {
    return GLastError;
}

void TMtpProvider::SetLastError(std::uint32_t ACode) {
    GLastError = ACode;
}

// Whatever the worker produces lives in state shared with it, never in the caller's frame: a
// call that outlives its deadline may still write when it finally returns.
template <typename TResult>
bool TMtpProvider::CallFor(const std::function<bool(IMtpDevice&, TResult&)>& ACall, TResult& AOut,
                           std::uint64_t ABytes) {
    // No live session: fails at once without posting anything; callers map the failure through
    // DeadOrElse.
    if (!FSession || !FSession->Alive) {
        return false;
    }
    struct TState {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        bool Result = false;
        TResult Out{};
    };
    // Everything the job writes lives here, shared with it, so a job finishing after the caller
    // gave up writes into memory that is still valid.
    auto state = std::make_shared<TState>();
    std::shared_ptr<IMtpDevice> device = FSession->Device;
    // The function is copied into the job, since ACall is a reference that may not outlive this
    // call.
    FSession->Worker.Post([state, device, call = ACall] {
        // The job fills a local and moves it into the state under the lock, so the caller never
        // sees a half-written result.
        TResult out{};
        const bool result = call(*device, out);
        std::lock_guard lock(state->Lock);
        state->Finished = true;
        state->Result = result;
        state->Out = std::move(out);
        state->Done.notify_all();
    });
    // ABytes >> 20 counts whole MiB only: with a base of 5000 ms and 1000 ms per MiB, a 2.5 MiB
    // read may take 5000 + 2 * 1000 = 7000 ms, and anything under 1 MiB gets just the base.
    const auto deadline = FBase + FPerMiB * static_cast<long>(ABytes >> 20);
    std::unique_lock lock(state->Lock);
    // The predicate guards against spurious wakes; false here means the deadline passed with
    // Finished still unset.
    if (!state->Done.wait_for(lock, deadline, [&] { return state->Finished; })) {
        // A device that does not answer in time is taken as gone; the call left behind is
        // told to give up, and holds the device until it does.
        qWarning("Handheld: a device call took longer than %lld ms; the device counts as gone",
                 static_cast<long long>(deadline.count()));
        // From here every CallFor on this session fails at once; Abandon makes the worker's
        // destructor detach instead of join, and the device's own Abandon is called.
        FSession->Alive = false;
        FSession->Worker.Abandon();
        device->Abandon();
        return false;
    }
    // Read only after Finished was seen under the lock, so the job has written Out and is done
    // with it.
    AOut = std::move(state->Out);
    return state->Result;
}

// For calls with no output: a dummy bool stands in for the output, and ABytes still scales the
// deadline.
bool TMtpProvider::Call(const std::function<bool(IMtpDevice&)>& ACall, std::uint64_t ABytes) {
    bool unused = false;
    return CallFor<bool>([ACall](IMtpDevice& ADevice, bool&) { return ACall(ADevice); }, unused,
                         ABytes);
}

// Probes with two calls: the storage list, then the top of the session's storage. Either failing
// or timing out marks the session dead, so later calls fail at once.
bool TMtpProvider::Alive() {
    if (!FSession || !FSession->Alive) {
        return false;
    }
    std::vector<TMtpStorage> storages;
    const std::uint32_t storage = FSession->Storage;
    bool listed = CallFor<std::vector<TMtpStorage>>(
        [](IMtpDevice& ADevice, std::vector<TMtpStorage>& AOut) { return ADevice.Storages(AOut); },
        storages);
    if (listed) {
        // The storage's top must still answer: a device that lost its storage (an Android
        // phone locked again) serves nothing.
        std::vector<TMtpObject> top;
        listed = CallFor<std::vector<TMtpObject>>(
            [storage](IMtpDevice& ADevice, std::vector<TMtpObject>& AOut) {
                return ADevice.List(storage, MtpRootParent, AOut);
            },
            top);
    }
    if (!listed && FSession) {
        FSession->Alive = false;
    }
    return listed;
}

// A failure is the device's absence when the device no longer answers; otherwise AError.
std::uint32_t TMtpProvider::DeadOrElse(std::uint32_t AError) {
    // Costs up to two device calls on a live session; on a dead one Alive returns false at once. A
    // failed listing thus reports ERROR_PATH_NOT_FOUND while the device still answers and
    // ERROR_DEVICE_NOT_CONNECTED once it does not.
    return Alive() ? AError : ERROR_DEVICE_NOT_CONNECTED;
}

// A live session is kept as it is; a dead one is dropped before a new one is opened.
bool TMtpProvider::OpenSession() {
    if (FSession && FSession->Alive) {
        return true;
    }
    FSession.reset();
    int bus = FHandheld.Bus;
    int address = FHandheld.Address;
    // Not chosen by the notifier: the bus's first device is taken. Chosen: only the named
    // handheld, and only if it is MTP.
    if (!FChosen) {
        if (!FBus->FirstDevice(bus, address)) {
            return false;
        }
    } else if (FHandheld.Kind != THandheldKind::Mtp) {
        return false;
    }
    // Opening reads the device's descriptors and storages: it runs on a worker too.
    struct TOpened {
        std::unique_ptr<IMtpDevice> Device;
    };
    auto opened = std::make_shared<TOpened>();
    auto session = std::make_shared<TSession>();
    session->Handheld.Kind = THandheldKind::Mtp;
    session->Handheld.Bus = bus;
    session->Handheld.Address = address;
    {
        struct TState {
            std::mutex Lock;
            std::condition_variable Done;
            bool Finished = false;
        };
        auto state = std::make_shared<TState>();
        IMtpBus* mtpBus = FBus.get();
        session->Worker.Post([state, opened, mtpBus, bus, address] {
            auto device = mtpBus->Open(bus, address);
            std::lock_guard lock(state->Lock);
            opened->Device = std::move(device);
            state->Finished = true;
            state->Done.notify_all();
        });
        std::unique_lock lock(state->Lock);
        // Open gets the base deadline alone. On timeout the worker is abandoned, so destroying the
        // local session detaches its thread rather than waiting on Open.
        if (!state->Done.wait_for(lock, FBase, [&] { return state->Finished; })) {
            session->Worker.Abandon();
            return false;
        }
        // The bus found no device it could open at that address.
        if (!opened->Device) {
            return false;
        }
        session->Device = std::shared_ptr<IMtpDevice>(std::move(opened->Device));
    }
    // Set before the storage call because CallFor works on FSession.
    FSession = session;
    std::vector<TMtpStorage> storages;
    // A device that lists no storages cannot serve files and counts as a failed open.
    if (!CallFor<std::vector<TMtpStorage>>(
            [](IMtpDevice& ADevice, std::vector<TMtpStorage>& AOut) {
                return ADevice.Storages(AOut);
            },
            storages) ||
        storages.empty()) {
        FSession.reset();
        return false;
    }
    // The first storage that holds the folder; else the first storage, where it is missing.
    session->Storage = storages.front().Id;
    // No folder configured: the storage's top is the root and counts as found.
    session->RootFound = FFolder.isEmpty();
    QString storageName = FromUtf8(storages.front().Description);
    if (!FFolder.isEmpty()) {
        // Each storage is tried in turn, with Root reset to its top so the walk starts there; the
        // first storage where the whole folder path resolves becomes the session's.
        const QStringList parts = FFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const TMtpStorage& storage : storages) {
            session->Storage = storage.Id;
            session->Root = MtpRootParent;
            std::uint32_t folder = 0;
            if (ResolveFolder(parts, folder) == ERROR_SUCCESS) {
                session->Root = folder;
                session->RootFound = true;
                storageName = FromUtf8(storage.Description);
                break;
            }
            // A walk that failed because the device stopped answering ends the open rather than
            // trying further storages.
            if (!session->Alive) {
                FSession.reset();
                return false;
            }
        }
        // No storage holds the folder: the session opens on the first storage's top with RootFound
        // false, and Resolve then reports ERROR_PATH_NOT_FOUND for every path.
        if (!session->RootFound) {
            session->Storage = storages.front().Id;
            session->Root = MtpRootParent;
        }
        // Cached ids were found by walking from a storage's top, but later paths are relative to
        // the new Root and would clash with those keys.
        session->Folders.clear();
    }
    TMtpDeviceFacts facts;
    // The result is ignored: on failure the facts stay empty strings and only the logged line is
    // poorer.
    CallFor<TMtpDeviceFacts>(
        [](IMtpDevice& ADevice, TMtpDeviceFacts& AOut) {
            AOut = ADevice.Facts();
            return true;
        },
        facts);
    // E.g. "Maker Model (serial S1, version 1.0), storage "Internal", folder Quillet/My Documents
    // (missing)" when the folder was found on no storage.
    session->Facts = QStringLiteral("%1 %2 (serial %3, version %4), storage \"%5\", folder %6%7")
                         .arg(FromUtf8(facts.Manufacturer), FromUtf8(facts.Model),
                              FromUtf8(facts.Serial), FromUtf8(facts.Version), storageName,
                              FFolder.isEmpty() ? QStringLiteral("/") : FFolder,
                              session->RootFound ? QString() : QStringLiteral(" (missing)"));
    qInfo("Handheld: %s: %s", qPrintable(session->Handheld.Description()),
          qPrintable(session->Facts));
    return true;
}

// Marked dead before release, so an open file still holding this session sees it as dead; jobs in
// flight keep their own device.
void TMtpProvider::EndSession() {
    if (FSession) {
        FSession->Alive = false;
        FSession.reset();
    }
}

// Records the handheld even when it returns false. With AFromNotifier false a later OpenSession
// takes the bus's first device; with a non-MTP handheld from the notifier it refuses.
bool TMtpProvider::UseHandheld(const THandheld& AHandheld, bool AFromNotifier) {
    std::lock_guard lock(FLock);
    // Same only when both the handheld and whether the notifier chose it match the last call.
    const bool same = FChosen == AFromNotifier && FHandheld == AHandheld;
    FChosen = AFromNotifier;
    FHandheld = AHandheld;
    // The same device named again is looked at: it may have been pulled and plugged since.
    if (!same || (FSession && !Alive())) {
        EndSession();
        // Cleared so the next RapiInitEx opens afresh and counts a new connection.
        FConnected = false;
    }
    if (!AFromNotifier || AHandheld.Kind != THandheldKind::Mtp) {
        return false;
    }
    return OpenSession();
}

bool TMtpProvider::IsMtpDevice(int ABus, int AAddress) {
    std::lock_guard lock(FLock);
    return FBus->IsMtpDevice(ABus, AAddress);
}

QString TMtpProvider::DeviceFacts() const {
    std::lock_guard lock(FLock);
    return FSession ? FSession->Facts : QString();
}

// Only a RAPIINIT of the right cbSize is taken. Reconnection happens under the same lock that
// every file call takes.
CeHResult TMtpProvider::RapiInitEx(RAPIINIT* AInit) {
    if (!AInit || AInit->cbSize != sizeof(RAPIINIT)) {
        return E_INVALIDARG;
    }
    std::lock_guard lock(FLock);
    // One event descriptor serves all nested inits; it is made on the first and closed on the last
    // RapiUninit.
    if (FInitCount == 0) {
        FEventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (FEventFd < 0) {
            return E_FAIL;
        }
    }
    ++FInitCount;
    // Kept as it is while connected with a live session; otherwise the event is reset and a
    // session opened.
    if (!FConnected || CheckDevice() != ERROR_SUCCESS) {
        std::uint64_t pending = 0;
        // The descriptor is non-blocking, so draining an unsignalled event fails harmlessly; the
        // counter is left at zero until a connection succeeds.
        [[maybe_unused]] const ssize_t n = read(FEventFd, &pending, sizeof(pending));
        FConnected = false;
        if (OpenSession()) {
            FConnected = true;
            // A new connection number makes every handle of the previous connection stale for
            // FindFile, CloseHandle and IsOpen.
            ++FConnection;
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t w = write(FEventFd, &one, sizeof(one));
        }
    }
    // S_OK even without a device: the caller learns of it from the event staying unsignalled and
    // from calls failing with ERROR_DEVICE_NOT_CONNECTED.
    AInit->heRapiInit = FEventFd;
    AInit->hrRapiInit = S_OK;
    return S_OK;
}

CeHResult TMtpProvider::RapiUninit() {
    std::lock_guard lock(FLock);
    if (FInitCount == 0) {
        return E_FAIL;
    }
    // The last uninit drops every file and search handle without sending buffered data.
    if (--FInitCount == 0) {
        FFiles.clear();
        FSearches.clear();
        close(FEventFd);
        FEventFd = -1;
        FConnected = false;
        // A device that the notifier did not name is let go with the connection.
        if (!FChosen) {
            EndSession();
        }
    }
    return S_OK;
}

// Clears FConnected on any failure, so the next RapiInitEx tries to connect again.
std::uint32_t TMtpProvider::CheckDevice() {
    if (FInitCount == 0 || !FConnected || !FSession || !FSession->Alive) {
        FConnected = false;
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    return ERROR_SUCCESS;
}

// Lists within the session's storage; callers must have a session, since FSession is used
// unchecked.
std::uint32_t TMtpProvider::ListFolder(std::uint32_t AFolder, std::vector<TMtpObject>& AOut) {
    const std::uint32_t storage = FSession->Storage;
    std::vector<TMtpObject> objects;
    if (!CallFor<std::vector<TMtpObject>>(
            [storage, AFolder](IMtpDevice& ADevice, std::vector<TMtpObject>& AOut) {
                return ADevice.List(storage, AFolder, AOut);
            },
            objects)) {
        return DeadOrElse(ERROR_PATH_NOT_FOUND);
    }
    AOut = std::move(objects);
    return ERROR_SUCCESS;
}

// Walks folder names from the device's root. Folder ids are remembered for the session; a
// remembered id that no longer lists is forgotten and the walk made again.
std::uint32_t TMtpProvider::ResolveFolder(const QStringList& AParts, std::uint32_t& AFolder) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint32_t folder = FSession->Root;
        QString path;
        std::uint32_t error = ERROR_SUCCESS;
        for (const QString& part : AParts) {
            path += u'\\' + part.toCaseFolded();
            const auto known = FSession->Folders.find(path);
            if (known != FSession->Folders.end()) {
                folder = known->second;
                continue;
            }
            std::vector<TMtpObject> objects;
            if ((error = ListFolder(folder, objects)) != ERROR_SUCCESS) {
                break;
            }
            const TMtpObject* found = FindName(objects, part);
            // A file of that name does not lead on: the path is not found.
            if (!found || !found->Folder) {
                error = ERROR_PATH_NOT_FOUND;
                break;
            }
            folder = found->Id;
            FSession->Folders[path] = folder;
        }
        if (error == ERROR_SUCCESS) {
            AFolder = folder;
            return ERROR_SUCCESS;
        }
        // No retry when the device is gone or the cache was empty, since no cached id can be to
        // blame then.
        if (error == ERROR_DEVICE_NOT_CONNECTED || FSession->Folders.empty()) {
            return error;
        }
        FSession->Folders.clear();
    }
    return ERROR_PATH_NOT_FOUND;
}

// SplitDevicePath's error is passed on unchanged.
std::uint32_t TMtpProvider::Resolve(const char16_t* APath, TFound& AOut) {
    QStringList parts;
    if (const std::uint32_t error = SplitDevicePath(APath, parts)) {
        return error;
    }
    if (parts.isEmpty()) {
        // FindFirstFile turns this into ERROR_FILE_NOT_FOUND.
        return ERROR_ACCESS_DENIED; // the root is no file
    }
    // The configured folder is on no storage, so nothing below it can be found.
    if (!FSession->RootFound) {
        return ERROR_PATH_NOT_FOUND;
    }
    // The last part is looked up in the parent's listing; the parts before it are walked as
    // folders.
    AOut.Name = parts.takeLast();
    if (const std::uint32_t error = ResolveFolder(parts, AOut.Folder)) {
        return error;
    }
    std::vector<TMtpObject> objects;
    std::uint32_t error = ListFolder(AOut.Folder, objects);
    if (error == ERROR_PATH_NOT_FOUND) {
        // The remembered folder went away behind the session's back: walk again.
        FSession->Folders.clear();
        if ((error = ResolveFolder(parts, AOut.Folder)) == ERROR_SUCCESS) {
            error = ListFolder(AOut.Folder, objects);
        }
    }
    if (error) {
        return error;
    }
    if (const TMtpObject* found = FindName(objects, AOut.Name)) {
        AOut.Exists = true;
        AOut.Object = *found;
        // The device's spelling replaces the caller's, so later comparisons and sends use the name
        // as stored.
        AOut.Name = FromUtf8(found->Name);
    }
    return ERROR_SUCCESS;
}

// Looks up exactly one object: the last path part is matched as a name by FindName, and the handle
// returned stands only for that match.
CeHandle TMtpProvider::FindFirstFile(const char16_t* AFileName, CE_FIND_DATA* AFindData) {
    std::lock_guard lock(FLock);
    if (const std::uint32_t error = CheckDevice()) {
        return Fail(error, INVALID_HANDLE_VALUE);
    }
    if (!AFindData) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    TFound found;
    if (const std::uint32_t error = Resolve(AFileName, found)) {
        return Fail(error == ERROR_ACCESS_DENIED ? ERROR_FILE_NOT_FOUND : error,
                    INVALID_HANDLE_VALUE);
    }
    if (!found.Exists) {
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    std::memset(AFindData, 0, sizeof(*AFindData));
    // Folders are directories; files whose name starts with '.' are hidden; all others normal.
    AFindData->dwFileAttributes =
        found.Object.Folder
            ? FILE_ATTRIBUTE_DIRECTORY
            : (found.Name.startsWith(u'.') ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL);
    // The device gives one time, so creation, access and write times are all the same.
    AFindData->ftCreationTime = AFindData->ftLastAccessTime = AFindData->ftLastWriteTime =
        FileTimeOf(found.Object.Modified);
    const std::uint64_t size = found.Object.Folder ? 0 : found.Object.Size;
    AFindData->nFileSizeHigh = static_cast<std::uint32_t>(size >> 32);
    AFindData->nFileSizeLow = static_cast<std::uint32_t>(size);
    AFindData->dwOID = found.Object.Id;
    // At most 259 UTF-16 units are copied; the memset has already zeroed the rest, so the name
    // ends in a zero.
    const QString name = found.Name.left(259);
    std::memcpy(AFindData->cFileName, name.utf16(), name.size() * sizeof(char16_t));
    // Files and searches draw from one counter stepping by 4, so handle values handed out are
    // distinct for both kinds.
    const CeHandle handle = FNextHandle;
    FNextHandle += 4;
    // A search handle holds only its connection number; FindClose just erases it.
    FSearches[handle] = FConnection;
    return handle;
}

CeBool TMtpProvider::FindClose(CeHandle AFindFile) {
    std::lock_guard lock(FLock);
    if (FSearches.erase(AFindFile) == 0) {
        return Fail(ERROR_INVALID_HANDLE, 0);
    }
    return 1;
}

// Only handles of the current connection count. AUnlessShared = 0 counts every handle on the name;
// FILE_SHARE_DELETE ignores handles opened with that share bit, as delete and move need.
bool TMtpProvider::IsOpen(std::uint32_t AFolder, const QString& AName,
                          std::uint32_t AUnlessShared) const {
    for (const auto& [handle, file] : FFiles) {
        if (file->Connection == FConnection && file->Folder == AFolder &&
            file->Name.compare(AName, Qt::CaseInsensitive) == 0 &&
            (AUnlessShared == 0 || !(file->Share & AUnlessShared))) {
            return true;
        }
    }
    return false;
}

CeHandle TMtpProvider::CreateFile(const char16_t* AFileName, std::uint32_t ADesiredAccess,
                                  std::uint32_t AShareMode, std::uint32_t ACreationDisposition,
                                  std::uint32_t AFlagsAndAttributes) {
    std::lock_guard lock(FLock);
    if (const std::uint32_t error = CheckDevice()) {
        return Fail(error, INVALID_HANDLE_VALUE);
    }
    // Only read and write rights are kept; any other access bits are ignored.
    const std::uint32_t access = ADesiredAccess & (GENERIC_READ | GENERIC_WRITE);
    // Unknown share bits, a disposition outside CREATE_NEW to TRUNCATE_EXISTING, or truncating
    // without write access are refused before the device is asked.
    if ((AShareMode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) != 0 ||
        ACreationDisposition < CREATE_NEW || ACreationDisposition > TRUNCATE_EXISTING ||
        (ACreationDisposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    TFound target;
    if (const std::uint32_t error = Resolve(AFileName, target)) {
        return Fail(error, INVALID_HANDLE_VALUE);
    }
    // A folder cannot be opened as a file.
    if (target.Exists && target.Object.Folder) {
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
    // Handles of the same connection on the same name, compared without case, must allow each
    // other's access both ways.
    for (const auto& [handle, file] : FFiles) {
        if (file->Connection == FConnection && file->Folder == target.Folder &&
            file->Name.compare(target.Name, Qt::CaseInsensitive) == 0 &&
            SharingConflicts(file->Access, file->Share, access, AShareMode)) {
            return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
        }
    }
    auto file = std::make_unique<TOpenFile>();
    file->Folder = target.Folder;
    file->Name = target.Name;
    file->Object = target.Exists ? target.Object.Id : 0;
    file->Size = target.Exists ? target.Object.Size : 0;
    file->Access = access;
    file->Share = AShareMode;
    file->Connection = FConnection;
    file->Session = FSession;
    // CREATE_ALWAYS and TRUNCATE_EXISTING on an existing object start from an empty buffer; the
    // old object is replaced at close.
    const bool truncate = target.Exists && (ACreationDisposition == CREATE_ALWAYS ||
                                            ACreationDisposition == TRUNCATE_EXISTING);
    if (!target.Exists || truncate) {
        // Nothing to read: the object is made (or replaced) when the handle is closed.
        file->Loaded = true;
        file->Dirty = true;
    }
    const CeHandle handle = FNextHandle;
    FNextHandle += 4;
    FFiles[handle] = std::move(file);
    // As Win32 does, CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed but leave
    // ERROR_ALREADY_EXISTS for the caller to read.
    const bool reportsExisting = target.Exists && (ACreationDisposition == CREATE_ALWAYS ||
                                                   ACreationDisposition == OPEN_ALWAYS);
    GLastError = reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return handle;
}

// A handle of an earlier connection or session is refused but stays in FFiles until CloseHandle or
// the last RapiUninit removes it.
std::uint32_t TMtpProvider::FindFile(CeHandle AHandle, TOpenFile*& AFile) {
    const auto it = FFiles.find(AHandle);
    if (it == FFiles.end()) {
        return ERROR_INVALID_HANDLE;
    }
    if (it->second->Connection != FConnection || it->second->Session != FSession) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    if (const std::uint32_t error = CheckDevice()) {
        return error;
    }
    AFile = it->second.get();
    return ERROR_SUCCESS;
}

// Reads the whole object the first time a byte of it is wanted.
std::uint32_t TMtpProvider::Load(TOpenFile& AFile) {
    if (AFile.Loaded) {
        return ERROR_SUCCESS;
    }
    std::string data;
    const std::uint32_t id = AFile.Object;
    if (!CallFor<std::string>(
            [id](IMtpDevice& ADevice, std::string& AOut) { return ADevice.Read(id, AOut); }, data,
            AFile.Size)) {
        return DeadOrElse(ERROR_GEN_FAILURE);
    }
    AFile.Data = std::move(data);
    AFile.Loaded = true;
    return ERROR_SUCCESS;
}

CeBool TMtpProvider::ReadFile(CeHandle AFile, void* ABuffer, std::uint32_t ACount,
                              std::uint32_t* ARead, void* AOverlapped) {
    std::lock_guard lock(FLock);
    // Zeroed first, so a caller passing ARead sees 0 bytes on every failure.
    if (ARead) {
        *ARead = 0;
    }
    TOpenFile* file = nullptr;
    if (const std::uint32_t error = FindFile(AFile, file)) {
        return Fail(error, 0);
    }
    if (!ARead || AOverlapped || (!ABuffer && ACount > 0)) {
        return Fail(ERROR_INVALID_PARAMETER, 0);
    }
    if (!(file->Access & GENERIC_READ)) {
        return Fail(ERROR_ACCESS_DENIED, 0);
    }
    if (const std::uint32_t error = Load(*file)) {
        return Fail(error, 0);
    }
    // A position at or past the end reads 0 bytes and succeeds, which is how end of file shows.
    const std::uint64_t left =
        file->Position < file->Data.size() ? file->Data.size() - file->Position : 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, ACount));
    if (n > 0) {
        std::memcpy(ABuffer, file->Data.data() + file->Position, n);
    }
    file->Position += n;
    *ARead = n;
    return 1;
}

CeBool TMtpProvider::WriteFile(CeHandle AFile, const void* ABuffer, std::uint32_t ACount,
                               std::uint32_t* AWritten, void* AOverlapped) {
    std::lock_guard lock(FLock);
    if (AWritten) {
        *AWritten = 0;
    }
    TOpenFile* file = nullptr;
    if (const std::uint32_t error = FindFile(AFile, file)) {
        return Fail(error, 0);
    }
    if (!AWritten || AOverlapped || (!ABuffer && ACount > 0)) {
        return Fail(ERROR_INVALID_PARAMETER, 0);
    }
    if (!(file->Access & GENERIC_WRITE)) {
        return Fail(ERROR_ACCESS_DENIED, 0);
    }
    if (const std::uint32_t error = Load(*file)) {
        return Fail(error, 0);
    }
    // Written into the buffer; the device gets the whole object when the handle is closed.
    const std::uint64_t end = file->Position + ACount;
    if (end > file->Data.size()) {
        file->Data.resize(end);
    }
    if (ACount > 0) {
        std::memcpy(file->Data.data() + file->Position, ABuffer, ACount);
    }
    file->Position = end;
    // Set even for a write of 0 bytes, so the object is sent again on close.
    file->Dirty = true;
    *AWritten = ACount;
    return 1;
}

// Sends AData as AName into AFolder and makes sure by listing that it is there whole. A send
// the device calls failed may have written the object all the same; one that wrote part of it
// leaves a part, which is deleted again.
std::uint32_t TMtpProvider::SendVerified(std::uint32_t AFolder, const QString& AName,
                                         const std::string& AData, std::uint32_t& ANewId) {
    const std::uint32_t storage = FSession->Storage;
    const std::string name = Utf8(AName);
    std::uint32_t id = 0;
    const bool sent = CallFor<std::uint32_t>(
        [storage, AFolder, name, AData](IMtpDevice& ADevice, std::uint32_t& AOut) {
            return ADevice.Send(storage, AFolder, name, AData, AOut);
        },
        id, AData.size());
    std::vector<TMtpObject> objects;
    if (const std::uint32_t error = ListFolder(AFolder, objects)) {
        return error;
    }
    const TMtpObject* whole = nullptr;
    // Only files of exactly this name count, compared byte for byte. Of whole ones, the id Send
    // returned is preferred when the send succeeded, else the first in the listing; every
    // same-named file of another size is deleted, ignoring the delete's result.
    for (const TMtpObject& object : objects) {
        if (object.Name == name && !object.Folder) {
            if (object.Size == AData.size() && (!whole || (sent && object.Id == id))) {
                whole = &object;
            } else if (object.Size != AData.size()) {
                const std::uint32_t part = object.Id;
                Call([part](IMtpDevice& ADevice) { return ADevice.Delete(part); });
            }
        }
    }
    // Sent but not whole means the device's success was not borne out (ERROR_GEN_FAILURE); not
    // sent and not whole is reported as ERROR_DISK_FULL, unless the device is gone.
    if (!whole) {
        return DeadOrElse(sent ? ERROR_GEN_FAILURE : ERROR_DISK_FULL);
    }
    if (!sent) {
        qInfo("Handheld: the device reported a failed send of %s, but the listing shows it whole",
              qPrintable(AName));
    }
    // E.g. 100 bytes sent, failure reported, listing holds the name at 100 bytes as id 7 and at 40
    // bytes as id 8: id 8 is deleted and id 7 returned.
    ANewId = whole->Id;
    return ERROR_SUCCESS;
}

// Replaces the object by the buffer: MTP cannot overwrite, so the old object is deleted first.
std::uint32_t TMtpProvider::Commit(TOpenFile& AFile) {
    // A handle that only read sends nothing.
    if (!AFile.Dirty) {
        return ERROR_SUCCESS;
    }
    if (AFile.Object != 0) {
        const std::uint32_t old = AFile.Object;
        // A delete the device calls failed is judged by listing: the old id still there refuses
        // the commit with nothing sent; gone, the send goes ahead.
        if (!Call([old](IMtpDevice& ADevice) { return ADevice.Delete(old); })) {
            std::vector<TMtpObject> objects;
            if (const std::uint32_t error = ListFolder(AFile.Folder, objects)) {
                return error;
            }
            if (std::any_of(objects.begin(), objects.end(),
                            [old](const TMtpObject& AObject) { return AObject.Id == old; })) {
                return ERROR_ACCESS_DENIED;
            }
        }
        AFile.Object = 0;
    }
    std::uint32_t id = 0;
    if (const std::uint32_t error = SendVerified(AFile.Folder, AFile.Name, AFile.Data, id)) {
        return error;
    }
    AFile.Object = id;
    // Size follows the buffer, so FILE_END and later loads agree with what was sent.
    AFile.Size = AFile.Data.size();
    AFile.Dirty = false;
    return ERROR_SUCCESS;
}

CeBool TMtpProvider::CloseHandle(CeHandle AObject) {
    std::lock_guard lock(FLock);
    const auto it = FFiles.find(AObject);
    if (it == FFiles.end()) {
        return Fail(ERROR_INVALID_HANDLE, 0);
    }
    // The handle is removed before any check, so it is gone whatever this call returns.
    std::unique_ptr<TOpenFile> file = std::move(it->second);
    FFiles.erase(it);
    // A handle of an earlier connection or session is freed without sending its buffer.
    if (file->Connection != FConnection || file->Session != FSession) {
        return Fail(ERROR_DEVICE_NOT_CONNECTED, 0);
    }
    if (const std::uint32_t error = CheckDevice()) {
        return Fail(error, 0);
    }
    if (const std::uint32_t error = Commit(*file)) {
        return Fail(error, 0);
    }
    return 1;
}

// Does not load the object: FILE_END uses the buffer's size once loaded, else the size the device
// reported.
std::uint32_t TMtpProvider::SetFilePointer(CeHandle AFile, std::int32_t ADistanceToMove,
                                           std::int32_t* ADistanceToMoveHigh,
                                           std::uint32_t AMoveMethod) {
    std::lock_guard lock(FLock);
    TOpenFile* file = nullptr;
    if (const std::uint32_t error = FindFile(AFile, file)) {
        return Fail(error, INVALID_SET_FILE_POINTER);
    }
    std::int64_t base = 0;
    if (AMoveMethod == FILE_CURRENT) {
        base = static_cast<std::int64_t>(file->Position);
    } else if (AMoveMethod == FILE_END) {
        base = static_cast<std::int64_t>(file->Loaded ? file->Data.size() : file->Size);
    } else if (AMoveMethod != FILE_BEGIN) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    // With a high part, high and low form one signed 64-bit distance: high -1 with low 0xFFFFFFF6
    // gives -10. Without one, the low part is taken as a signed 32-bit value.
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
    // Without a high part the position must stay below INVALID_SET_FILE_POINTER, the value that
    // signals failure.
    if (!ADistanceToMoveHigh && position >= static_cast<std::int64_t>(INVALID_SET_FILE_POINTER)) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    file->Position = static_cast<std::uint64_t>(position);
    if (ADistanceToMoveHigh) {
        *ADistanceToMoveHigh = static_cast<std::int32_t>(position >> 32);
    }
    // Cleared because with a high part a real position's low half may equal
    // INVALID_SET_FILE_POINTER, and only the last error tells it from a failure.
    GLastError = ERROR_SUCCESS;
    // The low 32 bits; callers passing a high part get the upper half back through it.
    return static_cast<std::uint32_t>(position);
}

CeBool TMtpProvider::SetEndOfFile(CeHandle AFile) {
    std::lock_guard lock(FLock);
    TOpenFile* file = nullptr;
    if (const std::uint32_t error = FindFile(AFile, file)) {
        return Fail(error, 0);
    }
    if (!(file->Access & GENERIC_WRITE)) {
        return Fail(ERROR_ACCESS_DENIED, 0);
    }
    // Loaded first, so the cut or zero-filled growth applies to the real content.
    if (const std::uint32_t error = Load(*file)) {
        return Fail(error, 0);
    }
    file->Data.resize(file->Position);
    file->Dirty = true;
    return 1;
}

// The last path part is the new folder's name and must not exist yet in its parent.
CeBool TMtpProvider::CreateDirectory(const char16_t* APathName) {
    std::lock_guard lock(FLock);
    if (const std::uint32_t error = CheckDevice()) {
        return Fail(error, 0);
    }
    TFound target;
    if (const std::uint32_t error = Resolve(APathName, target)) {
        return Fail(error, 0);
    }
    if (target.Exists) {
        return Fail(ERROR_ALREADY_EXISTS, 0);
    }
    const std::uint32_t storage = FSession->Storage;
    const std::uint32_t parent = target.Folder;
    const std::string name = Utf8(target.Name);
    std::uint32_t made = 0;
    // Neither the answer nor the id is used; the new folder's id is not cached, so a later walk
    // lists the parent to find it.
    CallFor<std::uint32_t>(
        [storage, parent, name](IMtpDevice& ADevice, std::uint32_t& AOut) {
            return ADevice.CreateFolder(storage, parent, name, AOut);
        },
        made);
    // The listing decides, whatever the device answered.
    std::vector<TMtpObject> objects;
    if (const std::uint32_t error = ListFolder(parent, objects)) {
        return Fail(error, 0);
    }
    const TMtpObject* found = FindName(objects, target.Name);
    if (!found || !found->Folder) {
        return Fail(DeadOrElse(ERROR_ACCESS_DENIED), 0);
    }
    return 1;
}

// Folders are refused, as is a file held open by a handle of this connection without
// FILE_SHARE_DELETE.
CeBool TMtpProvider::DeleteFile(const char16_t* AFileName) {
    std::lock_guard lock(FLock);
    if (const std::uint32_t error = CheckDevice()) {
        return Fail(error, 0);
    }
    TFound target;
    if (const std::uint32_t error = Resolve(AFileName, target)) {
        return Fail(error, 0);
    }
    if (!target.Exists) {
        return Fail(ERROR_FILE_NOT_FOUND, 0);
    }
    if (target.Object.Folder) {
        return Fail(ERROR_ACCESS_DENIED, 0);
    }
    if (IsOpen(target.Folder, target.Name, FILE_SHARE_DELETE)) {
        return Fail(ERROR_SHARING_VIOLATION, 0);
    }
    const std::uint32_t id = target.Object.Id;
    // The device's answer is ignored; the listing below decides whether the object is gone.
    Call([id](IMtpDevice& ADevice) { return ADevice.Delete(id); });
    std::vector<TMtpObject> objects;
    if (const std::uint32_t error = ListFolder(target.Folder, objects)) {
        return Fail(error, 0);
    }
    if (std::any_of(objects.begin(), objects.end(),
                    [id](const TMtpObject& AObject) { return AObject.Id == id; })) {
        return Fail(DeadOrElse(ERROR_ACCESS_DENIED), 0);
    }
    return 1;
}

// Renames a file within the device; a file of the new name is never replaced. Where the device
// refuses to rename (QEMU's responder does), the file is sent again under the new name, checked
// by listing, and only then is the old one deleted: at no moment is there a part of the new
// file without the whole of the old one beside it.
CeBool TMtpProvider::MoveFile(const char16_t* AExistingFileName, const char16_t* ANewFileName) {
    std::lock_guard lock(FLock);
    if (const std::uint32_t error = CheckDevice()) {
        return Fail(error, 0);
    }
    TFound source;
    TFound target;
    if (const std::uint32_t error = Resolve(AExistingFileName, source)) {
        return Fail(error, 0);
    }
    if (!source.Exists) {
        return Fail(ERROR_FILE_NOT_FOUND, 0);
    }
    if (const std::uint32_t error = Resolve(ANewFileName, target)) {
        return Fail(error, 0);
    }
    if (target.Exists) {
        return Fail(ERROR_ALREADY_EXISTS, 0);
    }
    if (source.Object.Folder) {
        return Fail(ERROR_ACCESS_DENIED, 0);
    }
    if (IsOpen(source.Folder, source.Name, FILE_SHARE_DELETE)) {
        return Fail(ERROR_SHARING_VIOLATION, 0);
    }
    const std::uint32_t id = source.Object.Id;
    const std::string newName = Utf8(target.Name);
    // A rename is tried only within one folder and counts only when the listing shows the same id
    // under the new name; a refused rename, or any move between folders, goes on to copy.
    if (source.Folder == target.Folder) {
        Call([id, newName](IMtpDevice& ADevice) { return ADevice.Rename(id, newName); });
        std::vector<TMtpObject> objects;
        if (const std::uint32_t error = ListFolder(target.Folder, objects)) {
            return Fail(error, 0);
        }
        const auto renamed = std::find_if(objects.begin(), objects.end(),
                                          [id](const TMtpObject& A) { return A.Id == id; });
        if (renamed != objects.end() && renamed->Name == newName) {
            return 1;
        }
    }
    std::string data;
    // A read shorter than the size the device listed counts as failed, so nothing partial is sent.
    if (!CallFor<std::string>(
            [id](IMtpDevice& ADevice, std::string& AOut) { return ADevice.Read(id, AOut); }, data,
            source.Object.Size) ||
        data.size() != source.Object.Size) {
        return Fail(DeadOrElse(ERROR_GEN_FAILURE), 0);
    }
    std::uint32_t made = 0;
    if (const std::uint32_t error = SendVerified(target.Folder, target.Name, data, made)) {
        return Fail(error, 0);
    }
    // The old object is deleted only after the copy was verified whole; the delete's answer is
    // ignored and the listing decides.
    Call([id](IMtpDevice& ADevice) { return ADevice.Delete(id); });
    std::vector<TMtpObject> objects;
    if (const std::uint32_t error = ListFolder(source.Folder, objects)) {
        return Fail(error, 0);
    }
    if (std::any_of(objects.begin(), objects.end(),
                    [id](const TMtpObject& AObject) { return AObject.Id == id; })) {
        // The new file is there whole; the old name stays behind beside it.
        return Fail(ERROR_ACCESS_DENIED, 0);
    }
    return 1;
}
