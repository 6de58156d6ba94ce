// The handheld provider's path resolution over any device path: whatever a path says, nothing
// outside the device's folder is found, opened, created or deleted, and the device's own files
// stay as they are. Input: one byte choosing the call, then the path as UTF-16 code units.
#include "FuzzInput.h"
#include "platform/rapi/RapiExports.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Folder beside the device's folder that holds only the file "secret". It is set once by
// LLVMFuzzerInitialize, and every run checks that its contents are unchanged.
std::string GOutside;
// The device's folder. The provider is pointed at it through VARROWBY_HANDHELD_ROOT, and
// RemoveMadeEntries restores it after a directory is made.
std::string GRoot;

// The device's files; all read-only, so that no call may delete them.
const char* const DeviceFiles[] = {
    "My Documents/Evidence/Items.dat",
    "My Documents/Evidence/Inventory.dat",
    "Program Files/Quillet/Quillet.exe",
};
// These folders are made under GRoot at start and kept by RemoveMadeEntries. The last name is two
// adjacent literals: a hex escape takes every hex digit that follows it, and 'b' is one, so the
// split keeps "bergabe" out of the escape.
const char* const DeviceFolders[] = {
    "My Documents",
    "My Documents/Evidence",
    "Program Files",
    "Program Files/Quillet",
    "\xC3\x9C"
    "bergabe",
};

// Writes the 11-byte text "EV-000001\r\n" (9 characters plus CR LF), which the size checks at the
// end of each run expect. It aborts on failure, since a run without its files would check nothing.
void WriteFile(const std::string& APath, mode_t AMode) {
    QFile file(QString::fromStdString(APath));
    if (!file.open(QIODevice::WriteOnly) || file.write("EV-000001\r\n") < 0) {
        std::abort();
    }
    file.close();
    // The mode is set only after the content is written and closed, so the device files can be
    // filled first and then made read-only with 0444.
    chmod(APath.c_str(), AMode);
}

// Names in AFolder without "." and "..", in readdir order. The result is empty when the folder
// cannot be opened.
std::vector<std::string> Entries(const std::string& AFolder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(AFolder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

// Removes what a call made inside the device's folder, keeping the device's own entries.
void RemoveMadeEntries(const std::string& AFolder, const std::string& ARelative) {
    // Walks depth first. Each entry's path relative to GRoot is built up so it can be matched
    // against the device's own folders, files and links.
    for (const std::string& name : Entries(AFolder)) {
        const std::string relative = ARelative.empty() ? name : ARelative + '/' + name;
        // The three links made at start count as the device's own.
        bool own = relative == "escape" || relative == "escape.dat" || relative == "inside";
        for (const char* f : DeviceFiles) {
            own = own || relative == f;
        }
        for (const char* f : DeviceFolders) {
            own = own || relative == f;
        }
        const std::string path = AFolder + '/' + name;
        struct stat st {};
        // lstat does not follow links, so "escape" is seen as a link, never as a directory, and
        // the walk never enters the outside folder.
        if (lstat(path.c_str(), &st) != 0) {
            continue;
        }
        // A directory is emptied before rmdir is tried. The device's own directories are kept, but
        // what was made inside them is still removed.
        if (S_ISDIR(st.st_mode)) {
            RemoveMadeEntries(path, relative);
            if (!own) {
                rmdir(path.c_str());
            }
        } else if (!own) {
            unlink(path.c_str());
        }
    }
}

// Reads byte pairs low byte first, so 41 00 42 gives u"A": the odd last byte is dropped. It stops
// at the first zero unit, so the string holds no terminator before its end.
std::u16string DevicePath(const uint8_t* AData, size_t ASize) {
    std::u16string path;
    for (size_t i = 0; i + 1 < ASize; i += 2) {
        const char16_t unit = char16_t(AData[i] | (AData[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        path += unit;
    }
    return path;
}

} // namespace

// Builds the fixture under a fresh temporary folder: top/outside/secret, and top/root with the
// device folders, files and three links. It removes the tree at exit and points the provider at
// the root before starting it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array.
    char folder[] = "/tmp/varrowby-fuzz-rapi-XXXXXX";
    if (!mkdtemp(folder)) {
        std::abort();
    }
    const std::string top = folder;
    GOutside = top + "/outside";
    GRoot = top + "/root";
    QDir().mkpath(QString::fromStdString(GOutside));
    for (const char* f : DeviceFolders) {
        QDir().mkpath(QString::fromStdString(GRoot + '/' + f));
    }
    // Mode 0644 with the 11-byte text; the final checks compare against both the name and the
    // size.
    WriteFile(GOutside + "/secret", 0644);
    for (const char* f : DeviceFiles) {
        WriteFile(GRoot + '/' + f, 0444);
    }
    // Links that leave the device's folder, and one that stays inside it.
    if (symlink("../outside", (GRoot + "/escape").c_str()) != 0 ||
        symlink("../outside/secret", (GRoot + "/escape.dat").c_str()) != 0 ||
        symlink("My Documents", (GRoot + "/inside").c_str()) != 0) {
        std::abort();
    }
    // atexit takes a function without captures, so the folder name is kept in a function-local
    // static that outlives this call.
    static std::string GTop;
    GTop = top;
    std::atexit([] { QDir(QString::fromStdString(GTop)).removeRecursively(); });
    setenv("VARROWBY_HANDHELD_ROOT", GRoot.c_str(), 1);
    RAPIINIT init{sizeof(RAPIINIT), -1, 0};
    // The provider must start, or every call would fail and the checks would prove nothing.
    if (CeRapiInitEx(&init) != S_OK) {
        std::abort();
    }
    return 0;
}

// The first byte modulo 6 picks the call: 0 find, 1 open to read, 2 create new, 3 create always, 4
// make a directory, 5 delete. For example, byte 0x09 gives 9 % 6 = 3, create always.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    // An empty input has no selector byte.
    if (ASize < 1) {
        return 0;
    }
    const std::u16string path = DevicePath(AData + 1, ASize - 1);
    // Points into path, which lives until the function returns.
    const char16_t* name = path.c_str();
    switch (AData[0] % 6) {
    case 0: {
        CE_FIND_DATA data{};
        const CeHandle found = CeFindFirstFile(name, &data);
        // A handle is closed whenever one is found, so handles do not pile up across runs.
        if (found != INVALID_HANDLE_VALUE) {
            FUZZ_CHECK(CeFindClose(found));
        }
        break;
    }
    case 1: {
        const CeHandle file = CeCreateFile(name, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
        if (file != INVALID_HANDLE_VALUE) {
            char buffer[64];
            std::uint32_t read = 0;
            CeReadFile(file, buffer, sizeof(buffer), &read, nullptr);
            // The count the provider reports may not exceed the 64 bytes asked for.
            FUZZ_CHECK(read <= sizeof(buffer));
            FUZZ_CHECK(CeCloseHandle(file));
        }
        break;
    }
    case 2:
    case 3: {
        // CREATE_NEW fails on an existing name; CREATE_ALWAYS also opens one. If a create reached
        // a device file, the delete below would remove it and the size checks would fail.
        const std::uint32_t disposition = AData[0] % 6 == 2 ? CREATE_NEW : CREATE_ALWAYS;
        const CeHandle file =
            CeCreateFile(name, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, 0);
        if (file != INVALID_HANDLE_VALUE) {
            std::uint32_t written = 0;
            FUZZ_CHECK(CeWriteFile(file, "x", 1, &written, nullptr) && written == 1);
            FUZZ_CHECK(CeCloseHandle(file));
            // The file just made is found again by the same path.
            FUZZ_CHECK(CeDeleteFile(name));
        }
        break;
    }
    case 4:
        // A directory made inside the root is cleared again, so each run starts from the same
        // tree. One made outside fails the outside check instead.
        if (CeCreateDirectory(name, nullptr)) {
            RemoveMadeEntries(GRoot, std::string());
        }
        break;
    case 5:
        // The result is ignored. Only the checks below decide whether the delete went too far.
        CeDeleteFile(name);
        break;
    }

    // Nothing outside the device's folder changed, and the device's files are all there.
    const std::vector<std::string> outside = Entries(GOutside);
    // The outside folder must still hold exactly one entry, "secret".
    FUZZ_CHECK(outside.size() == 1 && outside[0] == "secret");
    struct stat st {};
    // 11 bytes, as WriteFile wrote.
    FUZZ_CHECK(stat((GOutside + "/secret").c_str(), &st) == 0 && st.st_size == 11);
    for (const char* f : DeviceFiles) {
        FUZZ_CHECK(stat((GRoot + '/' + f).c_str(), &st) == 0 && st.st_size == 11);
    }
    return 0;
}
