/*
 * Reads the version note out of an ELF file. ReadVersionBlock checks the ELF identity, then walks
 * the section headers of type SHT_NOTE and after them the program headers of type PT_NOTE, handing
 * each note area to ScanNotes. The first area with a note of the expected name and type fills
 * TVersionInfo from its NUL-separated "key=value" entries. TElfReader wraps the file bytes with a
 * range check and reads values in the file's byte order; offsets taken from the file are checked
 * with Has before bytes are read at them. ProgramVersionBlock applies this to the running
 * program's own file.
 */
#include "platform/runtime/VersionBlock.h"

#include "platform/runtime/OsInfo.h"

#include <QFile>

#include <cstring>
#include <elf.h>

namespace {

// Reads an unsigned value of the file's byte order.
class TElfReader {
public:
    // FData is a reference, so the reader must not outlive the QByteArray it was given.
    TElfReader(const QByteArray& AData, bool ABigEndian) : FData(AData), FBigEndian(ABigEndian) {}

    bool Has(quint64 AOffset, quint64 ASize) const {
        // Written as a subtraction so AOffset + ASize cannot wrap: with 100 bytes, offset 90 and
        // size 20 fail because 20 > 10.
        return AOffset <= quint64(FData.size()) && ASize <= quint64(FData.size()) - AOffset;
    }

    quint64 Read(quint64 AOffset, int ABytes) const {
        quint64 value = 0;
        for (int i = 0; i < ABytes; ++i) {
            const quint64 byte = static_cast<unsigned char>(FData[qsizetype(AOffset + i)]);
            // The bytes 01 02 give 0x0201 when little-endian and 0x0102 when big-endian.
            value |= FBigEndian ? byte << (8 * (ABytes - 1 - i)) : byte << (8 * i);
        }
        return value;
    }

    const QByteArray& Data() const { return FData; }

private:
    const QByteArray& FData;
    bool FBigEndian;
};

quint64 Align4(quint64 AValue) {
    // Note names and contents are padded to 4 bytes: 9 becomes 12.
    return (AValue + 3) & ~quint64(3);
}

// Looks for our note in the note area [AOffset, AOffset + ASize).
bool ScanNotes(const TElfReader& AReader, quint64 AOffset, quint64 ASize, TVersionInfo& AInfo) {
    if (!AReader.Has(AOffset, ASize)) {
        return false;
    }
    quint64 at = AOffset;
    const quint64 end = AOffset + ASize;
    // 12 bytes are the three 4-byte words that open every note: name size, content size, type.
    while (at + 12 <= end) {
        const quint64 nameSize = AReader.Read(at, 4);
        const quint64 descSize = AReader.Read(at + 4, 4);
        const quint64 type = AReader.Read(at + 8, 4);
        const quint64 nameAt = at + 12;
        const quint64 descAt = nameAt + Align4(nameSize);
        const quint64 next = descAt + Align4(descSize);
        // Each size is checked against the area before the sum next is trusted, and next > end
        // stops a note that runs past the area.
        if (nameSize > ASize || descSize > ASize || next > end) {
            return false;
        }
        // nameSize must equal sizeof(NoteName), its zero included, as VARROWBY_VERSION_BLOCK
        // writes it, so memcmp compares the zero as well.
        if (type == VersionBlockDetail::NoteType &&
            nameSize == sizeof(VersionBlockDetail::NoteName) &&
            std::memcmp(AReader.Data().constData() + nameAt, VersionBlockDetail::NoteName,
                        nameSize) == 0) {
            const QByteArray desc = AReader.Data().mid(qsizetype(descAt), qsizetype(descSize));
            // Padding yields entries with no "=", which are skipped; unknown keys are ignored and
            // a repeated key keeps its last value.
            for (const QByteArray& entry : desc.split('\0')) {
                const qsizetype eq = entry.indexOf('=');
                if (eq < 0) {
                    continue;
                }
                const QByteArray key = entry.left(eq);
                const QString value = QString::fromUtf8(entry.mid(eq + 1));
                if (key == "ProductName") {
                    AInfo.ProductName = value;
                } else if (key == "FileDescription") {
                    AInfo.FileDescription = value;
                } else if (key == "FileVersion") {
                    AInfo.FileVersion = value;
                }
            }
            // Finding the note ends the search, even if none of its keys matched.
            return true;
        }
        at = next;
    }
    return false;
}

} // namespace

bool ReadVersionBlock(const QString& APath, TVersionInfo& AInfo) {
    // Cleared first so that every false return leaves AInfo empty.
    AInfo = TVersionInfo();
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Mapped, not read: a program file with debug information runs to tens of megabytes, and
    // only its headers and the note are ever touched.
    const qint64 size = file.size();
    // A zero-size file is not mapped; when mapping fails, readAll copies the file. fromRawData
    // does not copy, so data relies on the mapping, which lasts while file does.
    uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    const QByteArray data =
        mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size))
               : file.readAll();
    // EI_NIDENT is the 16-byte identity; the first SELFMAG bytes must be the ELF magic.
    if (data.size() < EI_NIDENT || std::memcmp(data.constData(), ELFMAG, SELFMAG) != 0) {
        return false;
    }
    // Any class other than ELFCLASS64 is read as 32-bit, and any byte order other than ELFDATA2MSB
    // as little-endian.
    const bool is64 = data[EI_CLASS] == ELFCLASS64;
    const bool bigEndian = data[EI_DATA] == ELFDATA2MSB;
    const TElfReader r(data, bigEndian);
    const int word = is64 ? 8 : 4;
    const quint64 headerSize = is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (!r.Has(0, headerSize)) {
        return false;
    }
    // Section headers first; the program headers serve files whose sections were stripped.
    const quint64 shoff = r.Read(is64 ? 0x28 : 0x20, word);
    const quint64 shentsize = r.Read(is64 ? 0x3A : 0x2E, 2);
    const quint64 shnum = r.Read(is64 ? 0x3C : 0x30, 2);
    for (quint64 i = 0; shoff != 0 && i < shnum; ++i) {
        const quint64 sh = shoff + i * shentsize;
        // An entry past the end of the file, or too small to hold the fields read below, stops the
        // walk.
        if (!r.Has(sh, shentsize) || shentsize < (is64 ? 0x28u : 0x20u)) {
            break;
        }
        if (r.Read(sh + 4, 4) != SHT_NOTE) {
            continue;
        }
        // sh_offset and sh_size, at 0x18 and 0x20 in 64-bit entries and at 0x10 and 0x14 in 32-bit
        // ones.
        const quint64 offset = r.Read(sh + (is64 ? 0x18 : 0x10), word);
        const quint64 size = r.Read(sh + (is64 ? 0x20 : 0x14), word);
        if (ScanNotes(r, offset, size, AInfo)) {
            return true;
        }
    }
    // e_phoff, e_phentsize and e_phnum, at 0x20, 0x36 and 0x38 for 64-bit files and at 0x1C, 0x2A
    // and 0x2C for 32-bit ones.
    const quint64 phoff = r.Read(is64 ? 0x20 : 0x1C, word);
    const quint64 phentsize = r.Read(is64 ? 0x36 : 0x2A, 2);
    const quint64 phnum = r.Read(is64 ? 0x38 : 0x2C, 2);
    for (quint64 i = 0; phoff != 0 && i < phnum; ++i) {
        const quint64 ph = phoff + i * phentsize;
        if (!r.Has(ph, phentsize) || phentsize < (is64 ? 0x38u : 0x20u)) {
            break;
        }
        if (r.Read(ph, 4) != PT_NOTE) {
            continue;
        }
        // p_offset and p_filesz, the size in the file rather than in memory, are what bound the
        // note area.
        const quint64 offset = r.Read(ph + (is64 ? 0x08 : 0x04), word);
        const quint64 size = r.Read(ph + (is64 ? 0x20 : 0x10), word);
        if (ScanNotes(r, offset, size, AInfo)) {
            return true;
        }
    }
    AInfo = TVersionInfo();
    return false;
}

TVersionInfo ProgramVersionBlock() {
    TVersionInfo info;
    // The result is ignored: an empty program path or a file with no note gives empty fields.
    ReadVersionBlock(ProgramFilePath(), info);
    return info;
}
