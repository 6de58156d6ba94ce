#pragma once

#include "platform/rapi/Rapi.h"

#include <QString>

// Threads: GUI thread only: the binding has no lock and is not meant for concurrent first use.

// The binding to the handheld's Remote API library. The library is loaded by name the first
// time a device call is made and all 63 entry points are looked up; until that has succeeded
// every wrapper returns its fixed fallback without calling into the library. A failed load is
// tried again by the next call, so a library installed later is still found.
//
// The library is libvarrowby-rapi.so, looked for beside the program and then on the library
// path. VARROWBY_RAPI_LIBRARY replaces the name; a value with a slash is used as the path.

namespace URAPI {
// Use-counted set-up and release of the binding's process-wide state; the last finalization
// unloads the library.
void initialization();
void finalization();
} // namespace URAPI

bool LoadRapiLibrary();
void UnloadRapiLibrary();

// The wrappers: the entry points that the desktop calls, with their parameters unchanged except
// that device paths are QString. Fallback results apply when the binding is not complete.
quint32 CeRapiInitEx(RAPIINIT* AInit);                                       // fallback 0xFFFF
quint32 CeRapiUninit();                                                      // 0xFFFF
CeHandle CeFindFirstFile(const QString& AFileName, CE_FIND_DATA* AFindData); // 0xFFFF
bool CeFindClose(CeHandle AFindFile);                                        // false
CeHandle CeCreateFile(const QString& AFileName, quint32 ADesiredAccess, quint32 AShareMode,
                      void* ASecurityAttributes, quint32 ACreationDisposition,
                      quint32 AFlagsAndAttributes, CeHandle ATemplateFile); // 0xFFFF
bool CeReadFile(CeHandle AFile, void* ABuffer, quint32 ACount, quint32* ARead,
                void* AOverlapped); // false
bool CeWriteFile(CeHandle AFile, const void* ABuffer, quint32 ACount, quint32* AWritten,
                 void* AOverlapped);  // false
bool CeCloseHandle(CeHandle AObject); // false
quint32 CeGetLastError();             // 0xFFFF
quint32 CeSetFilePointer(CeHandle AFile, qint32 ADistanceToMove, qint32* ADistanceToMoveHigh,
                         quint32 AMoveMethod);                                  // 0xFFFF
bool CeSetEndOfFile(CeHandle AFile);                                            // false
bool CeCreateDirectory(const QString& APathName, void* ASecurityAttributes);    // false
bool CeDeleteFile(const QString& AFileName);                                    // false
bool CeMoveFile(const QString& AExistingFileName, const QString& ANewFileName); // false

inline constexpr quint32 RapiFallback = 0xFFFF;

// Starts RAPI and waits at most ATimeout milliseconds for the device to answer. 0 means RAPI is
// initialised and the caller owns the matching CeRapiUninit; anything else is 0xFFFF or the
// device's status, and RAPI has already been shut down again.
quint32 RapiConnect(quint32 ATimeout);

// True when the device has an entry (file or folder) at the path.
bool DeviceFileExists(const QString& APath);
// True when the device has a folder at the path.
bool DeviceDirectoryExists(const QString& APath);

// Raises EOSError for the device's last error: "System Error.  Code: %d.\r\n<text>" carrying the
// code, or "A call to an OS function failed" with code 0 when the device reports none.
[[noreturn]] void RaiseLastDeviceError();

// Returns AValue when it is non-zero; raises the device's last error otherwise.
quint32 DeviceCheck(quint32 AValue);

// The desktop system's message text for a Windows error code, for the codes a handheld reports;
// empty for a code the table does not know.
QString DeviceErrorText(quint32 ACode);
