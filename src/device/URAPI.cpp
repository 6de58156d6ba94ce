/*
 * Binds the handheld's Remote API library at run time and wraps its entry points for the desktop.
 * The first wrapper call opens the library and resolves every entry point into a shared slot
 * table. Each wrapper then casts its slot to the entry point's function type and forwards its
 * arguments, or returns a fixed fallback while the table is incomplete. RapiConnect starts a
 * session and waits on the provider's event until a deadline. The remaining helpers build
 * existence checks and exception-raising error reports on top of the wrappers.
 */
#include "device/URAPI.h"

#include "platform/runtime/Exception.h"
#include "platform/runtime/OsInfo.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <dlfcn.h>
#include <poll.h>

namespace {

// Handle returned by dlopen; null while no library is open.
void* GLibrary = nullptr;
// One resolved address per entry point, in the order of RapiEntryPointNames; all of them are null
// unless GComplete is set.
void* GSlots[RapiEntryPointCount] = {};
// Set only after every slot has resolved; each unload clears it.
bool GComplete = false;
// Number of initialization calls not yet matched by a finalization.
int GRapiUseCount = 0;

QString RapiLibraryName() {
    // An unset or empty variable falls back to the default name.
    const QString configured = qEnvironmentVariable("VARROWBY_RAPI_LIBRARY");
    return configured.isEmpty() ? QStringLiteral("libvarrowby-rapi.so") : configured;
}

void* OpenRapiLibrary() {
    const QString name = RapiLibraryName();
    QString path = name;
    const QString program = ProgramFilePath();
    // A name with a slash is a path and is used as given. A bare name not found beside the program
    // goes to dlopen unchanged, which searches the library path.
    if (!name.contains(QLatin1Char('/')) && !program.isEmpty()) {
        // Beside the program first, so that a copy on the library path cannot stand in for it.
        const QString beside = QFileInfo(program).absolutePath() + QLatin1Char('/') + name;
        if (QFileInfo::exists(beside)) {
            path = beside;
        }
    }
    // RTLD_NOW resolves the library's own undefined symbols at once, so a broken library fails
    // here rather than in a later call. RTLD_LOCAL keeps its symbols out of the lookup for
    // libraries loaded afterwards.
    return dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
}

// Reinterprets a stored address as the entry point's function type. It is only meaningful after
// LoadRapiLibrary has returned true, because the slots are null before that.
template <typename TProc>
TProc Slot(TRapiEntryPoint AEntry) {
    return reinterpret_cast<TProc>(GSlots[AEntry]);
}

} // namespace

void URAPI::initialization() {
    // Only the first use resets the binding, dropping any library state left from before; later
    // nested uses leave a loaded library alone.
    if (GRapiUseCount++ == 0) {
        UnloadRapiLibrary();
    }
}

void URAPI::finalization() {
    // Checking for a positive count makes an unmatched finalization do nothing instead of driving
    // the count negative.
    if (GRapiUseCount > 0 && --GRapiUseCount == 0) {
        UnloadRapiLibrary();
    }
}

bool LoadRapiLibrary() {
    // Fast path taken by every wrapper call once the binding is complete.
    if (GComplete) {
        return true;
    }
    // A failed open leaves GLibrary null, so the next call opens again and finds a library
    // installed later.
    if (!GLibrary) {
        GLibrary = OpenRapiLibrary();
        if (!GLibrary) {
            return false;
        }
    }
    for (int i = 0; i < RapiEntryPointCount; ++i) {
        GSlots[i] = dlsym(GLibrary, RapiEntryPointNames[i]);
        if (!GSlots[i]) {
            // All or nothing: a library that lacks any name is no library at all.
            UnloadRapiLibrary();
            return false;
        }
    }
    GComplete = true;
    return true;
}

void UnloadRapiLibrary() {
    GComplete = false;
    for (void*& slot : GSlots) {
        slot = nullptr;
    }
    if (GLibrary) {
        dlclose(GLibrary);
        GLibrary = nullptr;
    }
}

quint32 CeRapiInitEx(RAPIINIT* AInit) {
    // Each wrapper follows this pattern: load on demand, return the fallback without touching the
    // library if loading fails, otherwise call through the slot.
    if (!LoadRapiLibrary()) {
        return RapiFallback;
    }
    return static_cast<quint32>(Slot<TCeRapiInitExProc>(reCeRapiInitEx)(AInit));
}

quint32 CeRapiUninit() {
    if (!LoadRapiLibrary()) {
        return RapiFallback;
    }
    return static_cast<quint32>(Slot<TCeRapiUninitProc>(reCeRapiUninit)());
}

CeHandle CeFindFirstFile(const QString& AFileName, CE_FIND_DATA* AFindData) {
    if (!LoadRapiLibrary()) {
        return RapiFallback;
    }
    // utf16() gives a null-terminated UTF-16 buffer owned by the QString, which lives until the
    // call returns.
    return Slot<TCeFindFirstFileProc>(reCeFindFirstFile)(
        reinterpret_cast<const char16_t*>(AFileName.utf16()), AFindData);
}

bool CeFindClose(CeHandle AFindFile) {
    if (!LoadRapiLibrary()) {
        return false;
    }
    // A nonzero result from the entry point counts as success and becomes true.
    return Slot<TCeFindCloseProc>(reCeFindClose)(AFindFile) != 0;
}

CeHandle CeCreateFile(const QString& AFileName, quint32 ADesiredAccess, quint32 AShareMode,
                      void* ASecurityAttributes, quint32 ACreationDisposition,
                      quint32 AFlagsAndAttributes, CeHandle ATemplateFile) {
    if (!LoadRapiLibrary()) {
        return RapiFallback;
    }
    return Slot<TCeCreateFileProc>(reCeCreateFile)(
        reinterpret_cast<const char16_t*>(AFileName.utf16()), ADesiredAccess, AShareMode,
        ASecurityAttributes, ACreationDisposition, AFlagsAndAttributes, ATemplateFile);
}

bool CeReadFile(CeHandle AFile, void* ABuffer, quint32 ACount, quint32* ARead, void* AOverlapped) {
    if (!LoadRapiLibrary()) {
        return false;
    }
    return Slot<TCeReadFileProc>(reCeReadFile)(AFile, ABuffer, ACount, ARead, AOverlapped) != 0;
}

bool CeWriteFile(CeHandle AFile, const void* ABuffer, quint32 ACount, quint32* AWritten,
                 void* AOverlapped) {
    if (!LoadRapiLibrary()) {
        return false;
    }
    return Slot<TCeWriteFileProc>(reCeWriteFile)(AFile, ABuffer, ACount, AWritten, AOverlapped) !=
           0;
}

bool CeCloseHandle(CeHandle AObject) {
    if (!LoadRapiLibrary()) {
        return false;
    }
    return Slot<TCeCloseHandleProc>(reCeCloseHandle)(AObject) != 0;
}

quint32 CeGetLastError() {
    if (!LoadRapiLibrary()) {
        return RapiFallback;
    }
    return Slot<TCeGetLastErrorProc>(reCeGetLastError)();
}

quint32 CeSetFilePointer(CeHandle AFile, qint32 ADistanceToMove, qint32* ADistanceToMoveHigh,
                         quint32 AMoveMethod) {
    if (!LoadRapiLibrary()) {
        return RapiFallback;
    }
    return Slot<TCeSetFilePointerProc>(reCeSetFilePointer)(AFile, ADistanceToMove,
                                                           ADistanceToMoveHigh, AMoveMethod);
}

bool CeSetEndOfFile(CeHandle AFile) {
    if (!LoadRapiLibrary()) {
        return false;
    }
    return Slot<TCeSetEndOfFileProc>(reCeSetEndOfFile)(AFile) != 0;
}

bool CeCreateDirectory(const QString& APathName, void* ASecurityAttributes) {
    if (!LoadRapiLibrary()) {
        return false;
    }
    return Slot<TCeCreateDirectoryProc>(reCeCreateDirectory)(
               reinterpret_cast<const char16_t*>(APathName.utf16()), ASecurityAttributes) != 0;
}

bool CeDeleteFile(const QString& AFileName) {
    if (!LoadRapiLibrary()) {
        return false;
    }
    return Slot<TCeDeleteFileProc>(reCeDeleteFile)(
               reinterpret_cast<const char16_t*>(AFileName.utf16())) != 0;
}

bool CeMoveFile(const QString& AExistingFileName, const QString& ANewFileName) {
    if (!LoadRapiLibrary()) {
        return false;
    }
    return Slot<TCeMoveFileProc>(reCeMoveFile)(
               reinterpret_cast<const char16_t*>(AExistingFileName.utf16()),
               reinterpret_cast<const char16_t*>(ANewFileName.utf16())) != 0;
}

quint32 RapiConnect(quint32 ATimeout) {
    // Zero-filled so the handle and result fields start empty; cbSize tells the provider which
    // structure size it received.
    RAPIINIT init{};
    init.cbSize = sizeof(RAPIINIT);
    quint32 result = CeRapiInitEx(&init);
    // A nonzero return, including the fallback when the library is missing, means RAPI did not
    // start, so nothing is waited on.
    if (result != 0) {
        result = RapiFallback;
    } else {
        // The event is the provider's; waiting only looks at it and leaves it signalled.
        pollfd event{init.heRapiInit, POLLIN, 0};
        // A deadline on the steady clock keeps the total wait at ATimeout, however often poll is
        // interrupted or sliced.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeout);
        int ready;
        for (;;) {
            using TMs = std::chrono::milliseconds;
            // Remaining time, rounded up and never negative. For example, 0.4 ms left becomes 1 ms
            // rather than a non-blocking poll.
            const TMs::rep left = std::max<TMs::rep>(
                0, std::chrono::ceil<TMs>(deadline - std::chrono::steady_clock::now()).count());
            // poll waits for ever on a negative int, so a time-out beyond its range is waited
            // out in slices.
            ready = poll(&event, 1, static_cast<int>(std::min<TMs::rep>(left, INT_MAX)));
            // The loop continues after a time-out with time still left (a slice ended) or after a
            // signal interruption. It stops on readiness, a real error or the end of the deadline.
            // For example, ATimeout 0 gives left 0, one non-blocking poll, then a stop.
            const bool goOn = ready == 0 ? left > 0 : ready < 0 && errno == EINTR;
            if (!goOn) {
                break;
            }
        }
        // Only a readable event carries the device's answer in hrRapiInit; a time-out or a poll
        // error gives the fallback.
        result = ready == 1 && (event.revents & POLLIN) ? static_cast<quint32>(init.hrRapiInit)
                                                        : RapiFallback;
    }
    // Any nonzero result shuts RAPI down again, so the caller owns a matching uninit only when 0
    // is returned.
    if (result != 0) {
        CeRapiUninit();
    }
    return result;
}

bool DeviceFileExists(const QString& APath) {
    CE_FIND_DATA data{};
    // Only the first match matters, and the search handle is closed straight away.
    const CeHandle search = CeFindFirstFile(APath, &data);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    CeFindClose(search);
    return true;
}

bool DeviceDirectoryExists(const QString& APath) {
    CE_FIND_DATA data{};
    const CeHandle search = CeFindFirstFile(APath, &data);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    CeFindClose(search);
    // The attributes of the found entry decide the result, so a file at the path gives false.
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void RaiseLastDeviceError() {
    const quint32 code = CeGetLastError();
    // Zero means the device reports no error, which gets the generic message and code 0.
    if (code == 0) {
        throw EOSError(QStringLiteral("A call to an OS function failed"), 0);
    }
    // The two-argument arg fills %2 with the message text and %3 with an empty string; an unknown
    // code leaves the text empty.
    throw EOSError(QStringLiteral("System Error.  Code: %1.\r\n%2%3")
                       .arg(code)
                       .arg(DeviceErrorText(code), QString()),
                   code);
}

quint32 DeviceCheck(quint32 AValue) {
    // Zero is the failure value for the checked calls. For example, DeviceCheck(5) returns 5,
    // while DeviceCheck(0) throws.
    if (AValue == 0) {
        RaiseLastDeviceError();
    }
    return AValue;
}

QString DeviceErrorText(quint32 ACode) {
    // Maps the codes a handheld reports to fixed English texts. Any other code gives an empty
    // string, which RaiseLastDeviceError places after the code.
    switch (ACode) {
    case ERROR_SUCCESS:
        return QStringLiteral("The operation completed successfully");
    case ERROR_FILE_NOT_FOUND:
        return QStringLiteral("The system cannot find the file specified");
    case ERROR_PATH_NOT_FOUND:
        return QStringLiteral("The system cannot find the path specified");
    case ERROR_TOO_MANY_OPEN_FILES:
        return QStringLiteral("The system cannot open the file");
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("Access is denied");
    case ERROR_INVALID_HANDLE:
        return QStringLiteral("The handle is invalid");
    case ERROR_GEN_FAILURE:
        return QStringLiteral("A device attached to the system is not functioning");
    case ERROR_SHARING_VIOLATION:
        return QStringLiteral(
            "The process cannot access the file because it is being used by another process");
    case ERROR_FILE_EXISTS:
        return QStringLiteral("The file exists");
    case ERROR_INVALID_PARAMETER:
        return QStringLiteral("The parameter is incorrect");
    case ERROR_DISK_FULL:
        return QStringLiteral("There is not enough space on the disk");
    case ERROR_CALL_NOT_IMPLEMENTED:
        return QStringLiteral("This function is not supported on this system");
    case ERROR_INVALID_NAME:
        return QStringLiteral("The filename, directory name, or volume label syntax is incorrect");
    case ERROR_NEGATIVE_SEEK:
        return QStringLiteral(
            "An attempt was made to move the file pointer before the beginning of the file");
    case ERROR_ALREADY_EXISTS:
        return QStringLiteral("Cannot create a file when that file already exists");
    case ERROR_FILENAME_EXCED_RANGE:
        return QStringLiteral("The filename or extension is too long");
    case ERROR_DEVICE_NOT_CONNECTED:
        return QStringLiteral("The device is not connected");
    default:
        return QString();
    }
}
