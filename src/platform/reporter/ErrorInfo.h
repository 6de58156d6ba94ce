#pragma once

#include "platform/reporter/ReportOptions.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <typeinfo>

// One frame of a stack trace. Function, File and Line stay empty where the module carries no
// symbols or no debug information.
struct TStackFrame {
    quintptr Address = 0;
    QString Module;
    QString Function;
    QString File;
    int Line = 0;
};

// Where the reporter learnt of an error.
enum class TErrorOrigin {
    EventHandler,   // escaped an event handler of the Qt event loop
    StandardNotify, // handed over by the program, which goes on
    Unhandled,      // given to the unhandled-error hook of the runtime
    Terminate,      // std::terminate
    Freeze,         // the GUI thread stopped returning to its event loop
    EarlierCrash,   // a fatal signal ended an earlier run
};

// Everything the reporter knows about one error. The notification handlers read it and change
// its Options; the custom-data handlers read it.
struct TErrorInfo {
    std::exception_ptr Error;                  // empty for signals and freezes
    const std::type_info* ErrorType = nullptr; // the class of the error object as thrown
    QString ClassName;                         // readable class name
    QString Message;
    quintptr Address = 0;            // where it was raised
    QString Module;                  // the program file or library holding Address
    QList<TStackFrame> StackTrace;   // filled from RawStack when the report is made
    QList<quintptr> RawStack;        // return addresses, innermost first
    bool RawStackExactFirst = false; // the first address is a fault's, not a return address
    QByteArray RawStackMap;          // memory map the addresses belong to; empty: this process
    QStringList Registers;           // "RIP=0x...", when a signal context gave them
    QDateTime Time;
    TErrorOrigin Origin = TErrorOrigin::StandardNotify;
    TReportOptions Options;
    QStringList HandlerFailures; // errors raised by notification or custom-data handlers
};

// Fills class, message, address, module and raw stack from the error object. The stack is the
// one recorded where the object was thrown, when this thread recorded it; otherwise the stack
// of the caller, where the error was caught.
TErrorInfo MakeErrorInfo(std::exception_ptr AError, TErrorOrigin AOrigin);

// The class name as written in the source ("EQvDBLockError", "std::runtime_error").
QString DemangledClassName(const std::type_info& AType);
