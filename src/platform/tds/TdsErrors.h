#pragma once

#include <QString>

// Threads: plain functions; any thread may use them.

class Exception;

// An error as SQL Server reports it: message number, state, class (severity) and text.
struct TTdsError {
    qint32 Number = 0;
    quint8 State = 1;
    quint8 Class = 16;
    QString Text;
};

// The SQL Server form of an error of the engine. The error's native number is used when it has
// one; otherwise the engine's wording tells the kind (an unknown object, a taken name, a
// duplicate key, a lock wait that ran out, ...). Anything else keeps its text with number 0 and
// class 16. The engine's "Statement:" context is left out: SQL Server names no statement.
TTdsError TdsErrorFor(const Exception& AError);

// The class and state SQL Server gives a message number it raises.
TTdsError TdsError(qint32 ANumber, const QString& AText);

// Message numbers the front end raises itself.
namespace TdsMessages {
constexpr qint32 LoginFailed = 18456;
constexpr qint32 UntrustedDomain = 18452;
constexpr qint32 CannotOpenDatabase = 4060;
constexpr qint32 ProtocolStream = 4002;
constexpr qint32 UnknownProcedure = 2812;
constexpr qint32 PreparedHandle = 8179;
constexpr qint32 CursorHandle = 16916;
constexpr qint32 CommitWithoutBegin = 3902;
} // namespace TdsMessages
