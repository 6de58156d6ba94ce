// The MTP provider over names that a device hands out: whatever the objects in a folder are
// called (slashes, backslashes, "..", bytes that are no UTF-8, names that differ only in letter
// case), finding and reading through device paths changes nothing on the device, every name given
// back is a NUL-terminated name of that folder, and Items.dat still reads whole.
// Input: lines; every line but the last names an object in \My Documents\Evidence, the last is a
// device path (UTF-8) to look up and read.
#include "platform/rapi/MtpMemoryStore.h"
#include "platform/rapi/MtpProvider.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string Evidence = "Quillet/My Documents/Evidence/";
const std::string Items = "LOCNO0000000001\r\nEV-000001\r\n";

void Check(bool ACondition) {
    if (!ACondition) {
        std::abort();
    }
}

std::u16string Utf16(const std::string& AText) {
    const QString text = QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

std::string ReadAll(TMtpProvider& AProvider, const std::u16string& APath) {
    const CeHandle file = AProvider.CreateFile(APath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::string data;
    char buffer[512];
    std::uint32_t read = 0;
    while (AProvider.ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        data.append(buffer, read);
    }
    AProvider.CloseHandle(file);
    return data;
}

void Look(TMtpProvider& AProvider, const std::u16string& APath,
          const std::vector<std::string>& ANames) {
    CE_FIND_DATA data{};
    const CeHandle search = AProvider.FindFirstFile(APath.c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        const std::size_t length = std::char_traits<char16_t>::length(data.cFileName);
        Check(length < 260);
        const QString name = QString::fromUtf16(data.cFileName, static_cast<qsizetype>(length));
        bool known = false;
        for (const std::string& candidate : ANames) {
            known = known ||
                    QString::fromUtf8(candidate.data(), static_cast<qsizetype>(candidate.size()))
                            .left(259) == name;
        }
        Check(known || name == QStringLiteral("Items.dat") || name.isEmpty() ||
              name == QStringLiteral("Evidence") || name == QStringLiteral("My Documents") ||
              name == QStringLiteral("Program Files") || name == QStringLiteral("Quillet") ||
              name == QStringLiteral("Quillet.exe"));
        AProvider.FindClose(search);
    }
    ReadAll(AProvider, APath);
}

} // namespace

// The provider tells every device it opens; a line per input would only slow the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    std::vector<std::string> lines{std::string()};
    for (size_t i = 0; i < ASize && lines.size() < 64; ++i) {
        if (AData[i] == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += static_cast<char>(AData[i]);
        }
    }
    const std::string query = lines.back();
    lines.pop_back();

    TMtpMemoryStore store;
    store.PutFile("Quillet/Program Files/Quillet/Quillet.exe", "MZ");
    store.PutFile(Evidence + "Items.dat", Items);
    std::vector<std::string> names;
    for (const std::string& name : lines) {
        // The store's own paths split at '/', so such names come as a folder of that name.
        if (!name.empty() && name.find('/') == std::string::npos && name != "Items.dat" &&
            !store.Exists(Evidence + name)) {
            store.PutFile(Evidence + name, name);
            names.push_back(name);
        }
    }
    const std::vector<std::string> before = store.Names("Quillet/My Documents/Evidence");

    TMtpProvider provider(store.MakeBus());
    Check(provider.UseHandheld(THandheld::FromKey(QStringLiteral("mtp:1:4"))));
    RAPIINIT init{sizeof(RAPIINIT), -1, -1};
    Check(provider.RapiInitEx(&init) == S_OK);
    for (const std::string& name : names) {
        Look(provider, u"\\My Documents\\Evidence\\" + Utf16(name), names);
    }
    Look(provider, Utf16(query), names);
    Check(ReadAll(provider, u"\\My Documents\\Evidence\\Items.dat") == Items);
    provider.RapiUninit();

    Check(store.Names("Quillet/My Documents/Evidence") == before);
    for (const std::string& name : names) {
        Check(store.Content(Evidence + name) == name);
    }
    return 0;
}
