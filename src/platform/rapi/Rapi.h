/*
 * Declares the values that cross the C boundary and one X-macro list of the entry points, which is
 * expanded once per use so that every table built from it keeps the same order. This file expands
 * the list into a procedure type per entry, a name table and an index enum. The provider expands
 * the same list to export every name, to look up the MTP library's copies, and to make the stubs
 * that fail. A change to the list changes all of these together, and the count check stops the
 * build when the list no longer has 63 entries.
 */
#pragma once

// The Remote API calling interface of the handheld: the types and constants that cross the C
// boundary, and the 63 entry points in the fixed order in which a caller looks them up.
// Handles are pointer-sized; the invalid handle has every bit set. Paths are NUL-terminated
// UTF-16, absolute on the device, backslash-separated and without a drive letter.

#include <cstdint>

// Threads: the provider takes one lock around every entry point, so any thread may call them; the
// last error is kept per thread. This is the one place where threads meet.

using CeHandle = std::uintptr_t;
using CeBool = std::int32_t;
using CeHResult = std::int32_t;
using CeOid = std::uint32_t;

// Built from CeHandle, so it is as wide as a pointer: all 32 bits set on a 32-bit build and all 64
// bits on a 64-bit build. A returned handle must be compared as a CeHandle, not as a 32-bit value.
inline constexpr CeHandle INVALID_HANDLE_VALUE = ~CeHandle(0);

// A 64-bit count of 100-nanosecond ticks, split into two 32-bit halves with the low half first.
// Keeping it as two 32-bit fields keeps the struct's alignment at 4, so CE_FIND_DATA has no
// padding between its fields.
struct CeFileTime {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};

// heRapiInit is a file descriptor that becomes readable when the device has answered; it
// belongs to the provider and stays valid until the matching CeRapiUninit.
struct RAPIINIT {
    // Must be sizeof(RAPIINIT), which is 12; CeRapiInitEx refuses any other value with
    // E_INVALIDARG before it touches the provider.
    std::uint32_t cbSize;
    // Signed because it holds a file descriptor; the provider stores its eventfd here.
    std::int32_t heRapiInit;
    // The folder provider sets S_OK here even when no session has started yet; the caller then
    // waits on heRapiInit.
    CeHResult hrRapiInit;
};
// Three 4-byte fields and no padding; a caller that fills cbSize from its own struct must arrive
// at the same 12.
static_assert(sizeof(RAPIINIT) == 12);

// The provider fills this for exactly one entry per search, zeroing it first, so unused bytes of
// the name are NUL.
struct CE_FIND_DATA {
    std::uint32_t dwFileAttributes;
    CeFileTime ftCreationTime;
    CeFileTime ftLastAccessTime;
    CeFileTime ftLastWriteTime;
    // The size is split into high and low 32-bit halves; a file of 5 GiB gives high 1 and low 1
    // GiB. Folders report 0.
    std::uint32_t nFileSizeHigh;
    std::uint32_t nFileSizeLow;
    // The provider stores the low 32 bits of the host inode number here, so two files can share a
    // value.
    std::uint32_t dwOID;
    // At most 259 UTF-16 units of name, leaving room for the terminating NUL.
    char16_t cFileName[260];
};

// HRESULTs: the failure codes have bit 31 set, so as signed 32-bit values they are negative. The
// cast from the unsigned literal keeps the bit pattern.
inline constexpr CeHResult S_OK = 0;
inline constexpr CeHResult E_NOTIMPL = static_cast<CeHResult>(0x80004001u);
inline constexpr CeHResult E_FAIL = static_cast<CeHResult>(0x80004005u);
inline constexpr CeHResult E_INVALIDARG = static_cast<CeHResult>(0x80070057u);

// The only access bits CeCreateFile keeps; it masks away every other bit of the requested access.
inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;

// CeCreateFile refuses a share mode with any bit outside these three.
inline constexpr std::uint32_t FILE_SHARE_READ = 0x1;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr std::uint32_t FILE_SHARE_DELETE = 0x4;

// Consecutive from 1 to 5, because CeCreateFile checks the disposition as one range from
// CREATE_NEW to TRUNCATE_EXISTING.
inline constexpr std::uint32_t CREATE_NEW = 1;
inline constexpr std::uint32_t CREATE_ALWAYS = 2;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t OPEN_ALWAYS = 4;
inline constexpr std::uint32_t TRUNCATE_EXISTING = 5;

// Reported as a mask; FILE_ATTRIBUTE_NORMAL is used only when no other bit applies.
inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// The move methods of CeSetFilePointer; any other value is ERROR_INVALID_PARAMETER.
inline constexpr std::uint32_t FILE_BEGIN = 0;
inline constexpr std::uint32_t FILE_CURRENT = 1;
inline constexpr std::uint32_t FILE_END = 2;

// This is also the low half of a real position such as 0xFFFFFFFF. Without a high part the
// provider refuses positions that large, so the value is unambiguous. With a high part the caller
// must read the last error, which a successful seek sets to ERROR_SUCCESS.
inline constexpr std::uint32_t INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// The last-error codes the provider sets.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
// A missing last name of a path gives this; a missing folder before it gives ERROR_PATH_NOT_FOUND.
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
// What any host errno without its own mapping becomes.
inline constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
// CeCreateFile with CREATE_NEW on an existing file sets this, while CeCreateDirectory and
// CeMoveFile set ERROR_ALREADY_EXISTS for a name that is taken.
inline constexpr std::uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;
// Set by every stub entry point; it is also CeGetLastError's listed failure value.
inline constexpr std::uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr std::uint32_t ERROR_INVALID_NAME = 123;
inline constexpr std::uint32_t ERROR_NEGATIVE_SEEK = 131;
// Also set on success, by CeCreateFile, when CREATE_ALWAYS or OPEN_ALWAYS found the file already
// there.
inline constexpr std::uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
// Set for each device call once the session's folder is gone or replaced, and for handles left
// from an earlier session.
inline constexpr std::uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;

// X(kind, result, name, parameters, failure result): kind C marks the fourteen entry points the
// desktop calls, U the others, which exist so that the set is complete and fail when called.
// The order is the lookup order; a caller stops at the first name a library lacks.
#define VARROWBY_RAPI_ENTRY_POINTS(X)                                                              \
    X(U, CeHResult, CeRapiInit, (), E_NOTIMPL)                                                     \
    X(C, CeHResult, CeRapiInitEx, (RAPIINIT*), E_FAIL)                                             \
    X(C, CeHResult, CeRapiUninit, (), E_FAIL)                                                      \
    X(U, CeBool, CeFindAllFiles, (const char16_t*, std::uint32_t, std::uint32_t*, CE_FIND_DATA**), \
      0)                                                                                           \
    X(U, CeHResult, RapiFreeBuffer, (void*), E_NOTIMPL)                                            \
    X(U, CeOid, CeCreateDatabase, (char16_t*, std::uint32_t, std::uint16_t, void*), 0)             \
    X(U, CeBool, CeDeleteDatabase, (CeOid), 0)                                                     \
    X(U, CeBool, CeDeleteRecord, (CeHandle, CeOid), 0)                                             \
    X(U, CeHandle, CeFindFirstDatabase, (std::uint32_t), INVALID_HANDLE_VALUE)                     \
    X(U, CeOid, CeFindNextDatabase, (CeHandle), 0)                                                 \
    X(U, CeBool, CeOidGetInfo, (CeOid, void*), 0)                                                  \
    X(U, CeHandle, CeOpenDatabase, (CeOid*, char16_t*, std::uint32_t, std::uint32_t, CeHandle),    \
      INVALID_HANDLE_VALUE)                                                                        \
    X(U, CeOid, CeReadRecordProps,                                                                 \
      (CeHandle, std::uint32_t, std::uint16_t*, std::uint32_t*, std::uint8_t**, std::uint32_t*),   \
      0)                                                                                           \
    X(U, CeOid, CeSeekDatabase, (CeHandle, std::uint32_t, std::uint32_t, std::uint32_t*), 0)       \
    X(U, CeBool, CeSetDatabaseInfo, (CeOid, void*), 0)                                             \
    X(U, CeOid, CeWriteRecordProps, (CeHandle, CeOid, std::uint16_t, void*), 0)                    \
    X(C, CeHandle, CeFindFirstFile, (const char16_t*, CE_FIND_DATA*), INVALID_HANDLE_VALUE)        \
    X(U, CeBool, CeFindNextFile, (CeHandle, CE_FIND_DATA*), 0)                                     \
    X(C, CeBool, CeFindClose, (CeHandle), 0)                                                       \
    X(U, std::uint32_t, CeGetFileAttributes, (const char16_t*), 0xFFFFFFFFu)                       \
    X(U, CeBool, CeSetFileAttributes, (const char16_t*, std::uint32_t), 0)                         \
    X(C, CeHandle, CeCreateFile,                                                                   \
      (const char16_t*, std::uint32_t, std::uint32_t, void*, std::uint32_t, std::uint32_t,         \
       CeHandle),                                                                                  \
      INVALID_HANDLE_VALUE)                                                                        \
    X(C, CeBool, CeReadFile, (CeHandle, void*, std::uint32_t, std::uint32_t*, void*), 0)           \
    X(C, CeBool, CeWriteFile, (CeHandle, const void*, std::uint32_t, std::uint32_t*, void*), 0)    \
    X(C, CeBool, CeCloseHandle, (CeHandle), 0)                                                     \
    X(U, CeBool, CeFindAllDatabases, (std::uint32_t, std::uint16_t, std::uint16_t*, void**), 0)    \
    X(C, std::uint32_t, CeGetLastError, (), ERROR_CALL_NOT_IMPLEMENTED)                            \
    X(U, CeHResult, GetRapiError, (), E_NOTIMPL)                                                   \
    X(C, std::uint32_t, CeSetFilePointer, (CeHandle, std::int32_t, std::int32_t*, std::uint32_t),  \
      INVALID_SET_FILE_POINTER)                                                                    \
    X(C, CeBool, CeSetEndOfFile, (CeHandle), 0)                                                    \
    X(C, CeBool, CeCreateDirectory, (const char16_t*, void*), 0)                                   \
    X(U, CeBool, CeRemoveDirectory, (const char16_t*), 0)                                          \
    X(U, CeBool, CeCreateProcess,                                                                  \
      (const char16_t*, const char16_t*, void*, void*, CeBool, std::uint32_t, void*, char16_t*,    \
       void*, void*),                                                                              \
      0)                                                                                           \
    X(C, CeBool, CeMoveFile, (const char16_t*, const char16_t*), 0)                                \
    X(U, CeBool, CeCopyFile, (const char16_t*, const char16_t*, CeBool), 0)                        \
    X(C, CeBool, CeDeleteFile, (const char16_t*), 0)                                               \
    X(U, std::uint32_t, CeGetFileSize, (CeHandle, std::uint32_t*), 0xFFFFFFFFu)                    \
    X(U, std::int32_t, CeRegOpenKeyEx,                                                             \
      (CeHandle, const char16_t*, std::uint32_t, std::uint32_t, CeHandle*),                        \
      ERROR_CALL_NOT_IMPLEMENTED)                                                                  \
    X(U, std::int32_t, CeRegEnumKeyEx,                                                             \
      (CeHandle, std::uint32_t, char16_t*, std::uint32_t*, std::uint32_t*, char16_t*,              \
       std::uint32_t*, CeFileTime*),                                                               \
      ERROR_CALL_NOT_IMPLEMENTED)                                                                  \
    X(U, std::int32_t, CeRegCreateKeyEx,                                                           \
      (CeHandle, const char16_t*, std::uint32_t, char16_t*, std::uint32_t, std::uint32_t, void*,   \
       CeHandle*, std::uint32_t*),                                                                 \
      ERROR_CALL_NOT_IMPLEMENTED)                                                                  \
    X(U, std::int32_t, CeRegCloseKey, (CeHandle), ERROR_CALL_NOT_IMPLEMENTED)                      \
    X(U, std::int32_t, CeRegDeleteKey, (CeHandle, const char16_t*), ERROR_CALL_NOT_IMPLEMENTED)    \
    X(U, std::int32_t, CeRegEnumValue,                                                             \
      (CeHandle, std::uint32_t, char16_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*,         \
       std::uint8_t*, std::uint32_t*),                                                             \
      ERROR_CALL_NOT_IMPLEMENTED)                                                                  \
    X(U, std::int32_t, CeRegDeleteValue, (CeHandle, const char16_t*), ERROR_CALL_NOT_IMPLEMENTED)  \
    X(U, std::int32_t, CeRegQueryInfoKey,                                                          \
      (CeHandle, char16_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*,        \
       std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*,             \
       CeFileTime*),                                                                               \
      ERROR_CALL_NOT_IMPLEMENTED)                                                                  \
    X(U, std::int32_t, CeRegQueryValueEx,                                                          \
      (CeHandle, const char16_t*, std::uint32_t*, std::uint32_t*, std::uint8_t*, std::uint32_t*),  \
      ERROR_CALL_NOT_IMPLEMENTED)                                                                  \
    X(U, std::int32_t, CeRegSetValueEx,                                                            \
      (CeHandle, const char16_t*, std::uint32_t, std::uint32_t, const std::uint8_t*,               \
       std::uint32_t),                                                                             \
      ERROR_CALL_NOT_IMPLEMENTED)                                                                  \
    X(U, CeBool, CeGetStoreInformation, (void*), 0)                                                \
    X(U, std::int32_t, CeGetSystemMetrics, (std::int32_t), 0)                                      \
    X(U, std::int32_t, CeGetDesktopDeviceCaps, (std::int32_t), 0)                                  \
    X(U, void, CeGetSystemInfo, (void*), )                                                         \
    X(U, std::uint32_t, CeSHCreateShortcut, (char16_t*, char16_t*), 0)                             \
    X(U, CeBool, CeSHGetShortcutTarget, (char16_t*, char16_t*, std::int32_t), 0)                   \
    X(U, CeBool, CeCheckPassword, (char16_t*), 0)                                                  \
    X(U, CeBool, CeGetFileTime, (CeHandle, CeFileTime*, CeFileTime*, CeFileTime*), 0)              \
    X(U, CeBool, CeSetFileTime, (CeHandle, CeFileTime*, CeFileTime*, CeFileTime*), 0)              \
    X(U, CeBool, CeGetVersionEx, (void*), 0)                                                       \
    X(U, CeHandle, CeGetWindow, (CeHandle, std::uint32_t), 0)                                      \
    X(U, std::int32_t, CeGetWindowLong, (CeHandle, std::int32_t), 0)                               \
    X(U, std::int32_t, CeGetWindowText, (CeHandle, char16_t*, std::int32_t), 0)                    \
    X(U, std::int32_t, CeGetClassName, (CeHandle, char16_t*, std::int32_t), 0)                     \
    X(U, void, CeGlobalMemoryStatus, (void*), )                                                    \
    X(U, CeBool, CeGetSystemPowerStatusEx, (void*, CeBool), 0)

// TCeCreateFileProc and so on: the type of each entry point.
#define VARROWBY_RAPI_PROC_TYPE(kind, result, name, params, failure)                               \
    using T##name##Proc = result(*) params;
// One alias per entry, for example TCeReadFileProc = CeBool(*)(CeHandle, void*, std::uint32_t,
// std::uint32_t*, void*). The kind and failure columns are not used here.
VARROWBY_RAPI_ENTRY_POINTS(VARROWBY_RAPI_PROC_TYPE)
#undef VARROWBY_RAPI_PROC_TYPE

// The entry points' names in lookup order.
inline constexpr const char* RapiEntryPointNames[] = {
#define VARROWBY_RAPI_NAME(kind, result, name, params, failure) #name,
    VARROWBY_RAPI_ENTRY_POINTS(VARROWBY_RAPI_NAME)
#undef VARROWBY_RAPI_NAME
};
// Derived from the table's size, so it follows the list without being edited by hand.
inline constexpr int RapiEntryPointCount =
    sizeof(RapiEntryPointNames) / sizeof(*RapiEntryPointNames);
// Pins the list at 63 entries, so any entry added to or dropped from the list stops the build
// until this is changed knowingly.
static_assert(RapiEntryPointCount == 63);

// Indexes into the lookup order: reCeCreateFile and so on.
enum TRapiEntryPoint : int {
// Numbers follow list order from 0: reCeRapiInit is 0, reCeRapiInitEx is 1, and reCeCreateFile is
// 21. RapiEntryPointNames[reCeCreateFile] is therefore "CeCreateFile".
#define VARROWBY_RAPI_INDEX(kind, result, name, params, failure) re##name,
    VARROWBY_RAPI_ENTRY_POINTS(VARROWBY_RAPI_INDEX)
#undef VARROWBY_RAPI_INDEX
};
