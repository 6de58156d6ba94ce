#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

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

namespace VersionBlockDetail {
constexpr std::uint32_t NoteType = 0x56425642; // "BVBV"
constexpr char NoteName[] = "Varrowby";

template <std::size_t N>
struct TVersionNote {
    std::uint32_t NameSize;
    std::uint32_t DescSize;
    std::uint32_t Type;
    char Name[(sizeof(NoteName) + 3) & ~std::size_t(3)];
    char Desc[(N + 3) & ~std::size_t(3)];
};
} // namespace VersionBlockDetail

#define VARROWBY_VERSION_TEXT_(product, description, version)                                      \
    "ProductName=" product "\0FileDescription=" description "\0FileVersion=" version

#define VARROWBY_VERSION_BLOCK(product, description, version)                                      \
    [[gnu::used, gnu::section(".note.varrowby.version"),                                           \
      gnu::aligned(4)]] static const VersionBlockDetail::                                          \
        TVersionNote<sizeof(VARROWBY_VERSION_TEXT_(product, description, version))>                \
            varrowby_version_note = {                                                              \
                sizeof(VersionBlockDetail::NoteName),                                              \
                sizeof(VARROWBY_VERSION_TEXT_(product, description, version)),                     \
                VersionBlockDetail::NoteType, "Varrowby",                                          \
                VARROWBY_VERSION_TEXT_(product, description, version)}
