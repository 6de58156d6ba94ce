#pragma once

#include <QString>

// Threads: any thread may call these.

// Facts about the running program and the machine, as the desktop platform reports them.

// Full path of the running program file; empty when the system cannot tell.
QString ProgramFilePath();

// Name of the account the program runs under (no domain); empty when unknown.
QString CurrentUserName();

// The computer's name: the host name up to its first dot.
QString ComputerName();

// True when a file (not a folder) exists at the path.
bool FileExists(const QString& APath);

// True when a folder exists at the path.
bool DirectoryExists(const QString& APath);

// Finds the path on disk whose folder and file names match APath without regard to letter
// case, as on the desktop system the agency's files come from. An exact match is preferred;
// among several case-insensitive matches the first in name order wins. Relative paths are
// resolved against the current folder but returned relative. Empty when nothing matches.
QString ResolvePathNoCase(const QString& APath);
