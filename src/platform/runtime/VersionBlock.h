#pragma once

#include "platform/runtime/VersionNote.h"

#include <QString>

// Threads: any thread may call these.

// The version block names a program file: product, description and file version. Every
// executable carries one as an ELF note (section ".note.varrowby.version"), written at
// build time by the CMake function varrowby_version_block(), so the version of any
// program file can be read from the file itself and not only from the running program.

struct TVersionInfo {
    QString ProductName;
    QString FileDescription;
    QString FileVersion;
};

// Reads the version block of the executable at APath. Returns false, and leaves AInfo
// empty, when the file cannot be read, is not an ELF file or carries no version block.
bool ReadVersionBlock(const QString& APath, TVersionInfo& AInfo);

// The version block of the running program file.
TVersionInfo ProgramVersionBlock();
