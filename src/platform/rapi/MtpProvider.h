#pragma once

#include "platform/rapi/Handheld.h"
#include "platform/rapi/MtpDevice.h"
#include "platform/rapi/Rapi.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Serves an MTP device through the Remote API entry points. The device's root is a folder on
// one of its storages (VARROWBY_HANDHELD_FOLDER): "\My Documents\Evidence\Items.dat" is
// <storage>/Quillet/My Documents/Evidence/Items.dat.
//
// MTP knows objects by ids that change with every session, so paths are walked by listing,
// folder ids are remembered for one session only, and the last name of a path is always looked
// up afresh. Files are read whole when first read and written whole when closed: there is no
// open-seek-write. Every device call runs on a worker thread and is waited for until a deadline;
// a call that outlives it gives the session up, as a device pulled from its cradle. A device's
// word that something failed is not taken as it stands: a listing tells what really happened.
//
// Threads: one lock around every entry point, as in the folder provider; the last error is
// kept per thread.
class TMtpProvider {
public:
    explicit TMtpProvider(std::unique_ptr<IMtpBus> ABus);
    ~TMtpProvider();
    TMtpProvider(const TMtpProvider&) = delete;
    TMtpProvider& operator=(const TMtpProvider&) = delete;

    // How long one device call may take: ABase plus APerMiB for every MiB it moves.
    void SetDeadline(std::chrono::milliseconds ABase, std::chrono::milliseconds APerMiB);
    // The folder on the storage that stands for the device's root; "" for the storage's top.
    void SetFolder(const QString& AFolder);

    // The handheld that the docking notifier has docked: the provider serves that one only,
    // and opens it now, so that a connection finds it ready. True when it is open. "No
    // notifier" (AFromNotifier false) lets the provider take the first MTP device itself.
    bool UseHandheld(const THandheld& AHandheld, bool AFromNotifier = true);
    bool IsMtpDevice(int ABus, int AAddress);
    // What the open device told of itself, for the log; empty when none is open.
    QString DeviceFacts() const;

    CeHResult RapiInitEx(RAPIINIT* AInit);
    CeHResult RapiUninit();
    CeHandle FindFirstFile(const char16_t* AFileName, CE_FIND_DATA* AFindData);
    CeBool FindClose(CeHandle AFindFile);
    CeHandle CreateFile(const char16_t* AFileName, std::uint32_t ADesiredAccess,
                        std::uint32_t AShareMode, std::uint32_t ACreationDisposition,
                        std::uint32_t AFlagsAndAttributes);
    CeBool ReadFile(CeHandle AFile, void* ABuffer, std::uint32_t ACount, std::uint32_t* ARead,
                    void* AOverlapped);
    CeBool WriteFile(CeHandle AFile, const void* ABuffer, std::uint32_t ACount,
                     std::uint32_t* AWritten, void* AOverlapped);
    CeBool CloseHandle(CeHandle AObject);
    std::uint32_t SetFilePointer(CeHandle AFile, std::int32_t ADistanceToMove,
                                 std::int32_t* ADistanceToMoveHigh, std::uint32_t AMoveMethod);
    CeBool SetEndOfFile(CeHandle AFile);
    CeBool CreateDirectory(const char16_t* APathName);
    CeBool DeleteFile(const char16_t* AFileName);
    CeBool MoveFile(const char16_t* AExistingFileName, const char16_t* ANewFileName);
    static std::uint32_t LastError();
    static void SetLastError(std::uint32_t ACode);

private:
    struct TSession;
    struct TOpenFile;
    struct TFound;

    bool OpenSession();
    void EndSession();
    std::uint32_t CheckDevice();
    // Runs ACall on a worker thread; false when the deadline passed first (the session is
    // then given up).
    bool Call(const std::function<bool(IMtpDevice&)>& ACall, std::uint64_t ABytes = 0);
    template <typename TResult>
    bool CallFor(const std::function<bool(IMtpDevice&, TResult&)>& ACall, TResult& AOut,
                 std::uint64_t ABytes = 0);
    bool Alive();
    std::uint32_t DeadOrElse(std::uint32_t AError);
    std::uint32_t ListFolder(std::uint32_t AFolder, std::vector<TMtpObject>& AOut);
    std::uint32_t ResolveFolder(const QStringList& AParts, std::uint32_t& AFolder);
    std::uint32_t Resolve(const char16_t* APath, TFound& AOut);
    bool IsOpen(std::uint32_t AFolder, const QString& AName, std::uint32_t AUnlessShared) const;
    std::uint32_t Load(TOpenFile& AFile);
    std::uint32_t Commit(TOpenFile& AFile);
    std::uint32_t SendVerified(std::uint32_t AFolder, const QString& AName,
                               const std::string& AData, std::uint32_t& ANewId);
    std::uint32_t FindFile(CeHandle AHandle, TOpenFile*& AFile);

    mutable std::recursive_mutex FLock;
    std::unique_ptr<IMtpBus> FBus;
    std::chrono::milliseconds FBase{20000};
    std::chrono::milliseconds FPerMiB{2000};
    QString FFolder = QStringLiteral("Quillet");
    bool FChosen = false; // a notifier names the handheld
    THandheld FHandheld;
    std::shared_ptr<TSession> FSession;
    int FInitCount = 0;
    int FEventFd = -1;
    unsigned FConnection = 0; // counts connections, so handles of an earlier one are refused
    bool FConnected = false;
    std::map<CeHandle, std::unique_ptr<TOpenFile>> FFiles;
    std::map<CeHandle, unsigned> FSearches;
    CeHandle FNextHandle = 0x2000;
};
