// libvarrowby-rapi-mtp.so: the Remote API entry points over an MTP device, through libmtp.

#include "platform/rapi/HandheldExports.h"
#include "platform/rapi/LibMtpBus.h"
#include "platform/rapi/MtpProvider.h"
#include "platform/rapi/RapiExports.h"

namespace {

// The single provider is built on the first call into any entry point, and a function-local static
// is initialised by one thread only. The folder and the timeout are read from the environment just
// this once, so later changes to the environment have no effect.
TMtpProvider& Provider() {
    static TMtpProvider* provider = [] {
        auto* made = new TMtpProvider(MakeLibMtpBus());
        made->SetFolder(HandheldFolderSetting());
        bool ok = false;
        // The timeout is given in whole seconds: "30" gives SetDeadline(30 s, 2 s), while an
        // unset, non-numeric, zero or negative value keeps the provider's own deadline.
        const int seconds = qEnvironmentVariableIntValue("VARROWBY_HANDHELD_MTP_TIMEOUT", &ok);
        if (ok && seconds > 0) {
            made->SetDeadline(std::chrono::seconds(seconds), std::chrono::seconds(2));
        }
        return made;
    }();
    // Never destroyed: a device call left behind by its deadline may still be running when the
    // library goes.
    return *provider;
}

} // namespace

extern "C" {

VARROWBY_HANDHELD_EXPORT int VarrowbyRapiUseHandheld(const char* AKey) {
    // A null key is the notifier withdrawing: the provider is given an empty handheld and false
    // for its second argument, whereas a "none" key goes through FromKey and the default argument
    // below.
    if (!AKey) {
        return Provider().UseHandheld(THandheld{}, false) ? 1 : 0;
    }
    // The key arrives as UTF-8 and is parsed into a THandheld; a key in the form of Handheld.h
    // selects the MTP device, storage folder or simulator folder.
    return Provider().UseHandheld(THandheld::FromKey(QString::fromUtf8(AKey))) ? 1 : 0;
}

VARROWBY_HANDHELD_EXPORT int VarrowbyRapiIsMtpDevice(int ABus, int AAddress) {
    return Provider().IsMtpDevice(ABus, AAddress) ? 1 : 0;
}

VARROWBY_RAPI_EXPORT CeHResult CeRapiInitEx(RAPIINIT* AInit) {
    return Provider().RapiInitEx(AInit);
}

VARROWBY_RAPI_EXPORT CeHResult CeRapiUninit() {
    return Provider().RapiUninit();
}

VARROWBY_RAPI_EXPORT CeHandle CeFindFirstFile(const char16_t* AFileName, CE_FIND_DATA* AFindData) {
    return Provider().FindFirstFile(AFileName, AFindData);
}

VARROWBY_RAPI_EXPORT CeBool CeFindClose(CeHandle AFindFile) {
    return Provider().FindClose(AFindFile);
}

// The security-attributes and template-file arguments are unnamed here and never reach the
// provider.
VARROWBY_RAPI_EXPORT CeHandle CeCreateFile(const char16_t* AFileName, std::uint32_t ADesiredAccess,
                                           std::uint32_t AShareMode, void*,
                                           std::uint32_t ACreationDisposition,
                                           std::uint32_t AFlagsAndAttributes, CeHandle) {
    return Provider().CreateFile(AFileName, ADesiredAccess, AShareMode, ACreationDisposition,
                                 AFlagsAndAttributes);
}

VARROWBY_RAPI_EXPORT CeBool CeReadFile(CeHandle AFile, void* ABuffer, std::uint32_t ACount,
                                       std::uint32_t* ARead, void* AOverlapped) {
    return Provider().ReadFile(AFile, ABuffer, ACount, ARead, AOverlapped);
}

VARROWBY_RAPI_EXPORT CeBool CeWriteFile(CeHandle AFile, const void* ABuffer, std::uint32_t ACount,
                                        std::uint32_t* AWritten, void* AOverlapped) {
    return Provider().WriteFile(AFile, ABuffer, ACount, AWritten, AOverlapped);
}

VARROWBY_RAPI_EXPORT CeBool CeCloseHandle(CeHandle AObject) {
    return Provider().CloseHandle(AObject);
}

VARROWBY_RAPI_EXPORT std::uint32_t CeGetLastError() {
    // LastError is static, so this call does not create the provider when nothing else has yet.
    return TMtpProvider::LastError();
}

VARROWBY_RAPI_EXPORT std::uint32_t CeSetFilePointer(CeHandle AFile, std::int32_t ADistanceToMove,
                                                    std::int32_t* ADistanceToMoveHigh,
                                                    std::uint32_t AMoveMethod) {
    return Provider().SetFilePointer(AFile, ADistanceToMove, ADistanceToMoveHigh, AMoveMethod);
}

VARROWBY_RAPI_EXPORT CeBool CeSetEndOfFile(CeHandle AFile) {
    return Provider().SetEndOfFile(AFile);
}

VARROWBY_RAPI_EXPORT CeBool CeCreateDirectory(const char16_t* APathName, void*) {
    return Provider().CreateDirectory(APathName);
}

VARROWBY_RAPI_EXPORT CeBool CeDeleteFile(const char16_t* AFileName) {
    return Provider().DeleteFile(AFileName);
}

VARROWBY_RAPI_EXPORT CeBool CeMoveFile(const char16_t* AExistingFileName,
                                       const char16_t* ANewFileName) {
    return Provider().MoveFile(AExistingFileName, ANewFileName);
}

// The entry points the desktop never calls fail with "not implemented", as in the folder
// provider.
#define VARROWBY_RAPI_STUB_C(result, name, params, failure)
// Each kind-U entry in the list becomes a function that records ERROR_CALL_NOT_IMPLEMENTED and
// returns the listed failure value; kind-C entries expand to nothing through the empty macro
// above.
#define VARROWBY_RAPI_STUB_U(result, name, params, failure)                                        \
    VARROWBY_RAPI_EXPORT result name params {                                                      \
        TMtpProvider::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);                                    \
        return failure;                                                                            \
    }
// Token pasting picks the macro by the entry's kind: U expands to VARROWBY_RAPI_STUB_U and C to
// VARROWBY_RAPI_STUB_C.
#define VARROWBY_RAPI_STUB(kind, result, name, params, failure)                                    \
    VARROWBY_RAPI_STUB_##kind(result, name, params, failure)
// The list macro applies VARROWBY_RAPI_STUB to every entry point it names; the #undefs that follow
// keep these macro names from leaking past the list.
VARROWBY_RAPI_ENTRY_POINTS(VARROWBY_RAPI_STUB)
#undef VARROWBY_RAPI_STUB
#undef VARROWBY_RAPI_STUB_U
#undef VARROWBY_RAPI_STUB_C

} // extern "C"
