#pragma once

#include "platform/reporter/ErrorInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <typeinfo>

// Stack traces: return addresses from the C library's unwinder (backtrace), turned into
// function names, files and lines by elfutils' libdw in the report writer module (without the
// module, a frame tells its address and module only).

// The most return addresses a stack is recorded with.
constexpr int MaxStackFrames = 128;

// Return addresses of the calling thread, innermost first, leaving out ASkip frames of the
// caller's own.
QList<quintptr> CaptureStack(int ASkip = 0);

// The stack recorded on this thread when the object at AThrownObject, of class AType, was
// thrown; empty when it was not thrown here lately. Every throw in this process records its
// stack.
QList<quintptr> ThrowStackOf(const void* AThrownObject, const std::type_info* AType);

// The program file or library that holds AAddress in this process.
QString ModuleOfAddress(quintptr AAddress);

// One mapping of a process's memory map (/proc/<pid>/maps).
struct TMemoryMapping {
    quintptr Start = 0;
    quintptr End = 0;
    QString Path;
};
QList<TMemoryMapping> ParseMemoryMap(const QByteArray& AMapsText);

// Symbolizes addresses of a process whose memory map was AMapsText (this process's own for
// SymbolizeStack). Return addresses are looked up one byte before, where the call is; with
// AFirstIsExact the first address is an exact instruction address (a fault's).
QList<TStackFrame> SymbolizeStack(const QList<quintptr>& AAddresses, bool AFirstIsExact = false);
QList<TStackFrame> SymbolizeStack(const QList<quintptr>& AAddresses, const QByteArray& AMapsText,
                                  bool AFirstIsExact);

// This process's memory map as the system shows it.
QByteArray OwnMemoryMap();
