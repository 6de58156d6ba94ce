#pragma once

#include <cstddef>
#include <cstdint>

// The version block as an ELF note, written into every executable at build time by the CMake
// function varrowby_version_block(); VersionBlock.h reads it back. Kept apart so that the
// generated source includes nothing more.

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
