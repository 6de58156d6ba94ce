// libvarrowby-rapi-undock.so: the handheld provider that pulls the handheld from its cradle in
// the middle of one file call, the same moment in every run. The device folder is renamed to
// "<root>.away" (as handheld-sim undock does) part way through the call, and the provider then
// answers every call as a device that went away. Tests and the fault campaigns load it as the
// Remote API library.
//
// VARROWBY_FAULT_UNDOCK = "<call>:<file>:<fraction>", once for each value it is set to:
//   write:Inventory.dat:0.4   after 40% of the bytes of the first write to Inventory.dat
//   read:Items.dat:0.5        after half of the bytes of the first read of Items.dat
//   delete:Items.dat:0        before the first delete of Items.dat
//   create:Inventory.dat:0    before Inventory.dat is created
//   move:Inventory.dat:0      before a file is renamed to Inventory.dat
#include "platform/rapi/DeviceRoot.h"
#include "platform/rapi/RapiExports.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

extern "C" {
CeHandle ProviderCeCreateFile(const char16_t*, std::uint32_t, std::uint32_t, void*, std::uint32_t,
                              std::uint32_t, CeHandle);
CeBool ProviderCeReadFile(CeHandle, void*, std::uint32_t, std::uint32_t*, void*);
CeBool ProviderCeWriteFile(CeHandle, const void*, std::uint32_t, std::uint32_t*, void*);
CeBool ProviderCeDeleteFile(const char16_t*);
CeBool ProviderCeMoveFile(const char16_t*, const char16_t*);
}

namespace {

struct TFault {
    QString Setting;
    QString Call;
    QString File;
    double Fraction = 0;
    bool Done = true;
    std::set<CeHandle> Handles; // open handles of the file
    std::mutex Lock;

    // Armed anew whenever the setting changes, so that one test program can pull many times.
    void Arm() {
        const QString setting = qEnvironmentVariable("VARROWBY_FAULT_UNDOCK");
        if (setting == Setting) {
            return;
        }
        Setting = setting;
        Handles.clear();
        const QStringList parts = setting.split(QLatin1Char(':'));
        Done = parts.size() != 3;
        if (!Done) {
            Call = parts[0];
            File = parts[1];
            Fraction = parts[2].toDouble();
        }
    }

    bool Matches(const QString& ACall, const char16_t* AName) const {
        return !Done && ACall == Call && AName &&
               QString::fromUtf16(AName).endsWith(QLatin1Char('\\') + File, Qt::CaseInsensitive);
    }

    void Undock() {
        Done = true;
        const QString root = HandheldDeviceRoot();
        const bool renamed = QFile::rename(root, root + QStringLiteral(".away"));
        std::fprintf(stderr, "fault-rapi: %s during %s of %s\n",
                     renamed ? "undocked" : "could not undock", qPrintable(Call), qPrintable(File));
    }
};

TFault& Fault() {
    static TFault fault;
    return fault;
}

// Hands on part of the transfer, then pulls the device; the caller learns of it at its next call.
template <typename TBuffer, typename TTransfer>
CeBool PartThenUndock(const QString& ACall, CeHandle AFile, TBuffer ABuffer, std::uint32_t ACount,
                      std::uint32_t* ADone, void* AOverlapped, TTransfer ATransfer) {
    TFault& f = Fault();
    std::lock_guard lock(f.Lock);
    f.Arm();
    if (f.Done || f.Call != ACall || !f.Handles.count(AFile) || ACount == 0) {
        return ATransfer(AFile, ABuffer, ACount, ADone, AOverlapped);
    }
    const auto part = std::uint32_t(double(ACount) * f.Fraction);
    CeBool result = 1;
    if (ADone) {
        *ADone = 0;
    }
    if (part > 0) {
        result = ATransfer(AFile, ABuffer, part, ADone, AOverlapped);
    }
    f.Undock();
    if (part == 0) {
        return ATransfer(AFile, ABuffer, ACount, ADone, AOverlapped);
    }
    return result;
}

} // namespace

extern "C" {

VARROWBY_RAPI_EXPORT CeHandle CeCreateFile(const char16_t* AFileName, std::uint32_t AAccess,
                                           std::uint32_t AShare, void* ASecurity,
                                           std::uint32_t ACreation, std::uint32_t AFlags,
                                           CeHandle ATemplate) {
    TFault& f = Fault();
    std::lock_guard lock(f.Lock);
    f.Arm();
    if (f.Matches(QStringLiteral("create"), AFileName)) {
        f.Undock();
    }
    const CeHandle handle =
        ProviderCeCreateFile(AFileName, AAccess, AShare, ASecurity, ACreation, AFlags, ATemplate);
    if (!f.Done && handle != INVALID_HANDLE_VALUE &&
        (f.Matches(QStringLiteral("read"), AFileName) ||
         f.Matches(QStringLiteral("write"), AFileName))) {
        f.Handles.insert(handle);
    }
    return handle;
}

VARROWBY_RAPI_EXPORT CeBool CeReadFile(CeHandle AFile, void* ABuffer, std::uint32_t ACount,
                                       std::uint32_t* ARead, void* AOverlapped) {
    return PartThenUndock(QStringLiteral("read"), AFile, ABuffer, ACount, ARead, AOverlapped,
                          ProviderCeReadFile);
}

VARROWBY_RAPI_EXPORT CeBool CeWriteFile(CeHandle AFile, const void* ABuffer, std::uint32_t ACount,
                                        std::uint32_t* AWritten, void* AOverlapped) {
    return PartThenUndock(QStringLiteral("write"), AFile, ABuffer, ACount, AWritten, AOverlapped,
                          ProviderCeWriteFile);
}

VARROWBY_RAPI_EXPORT CeBool CeDeleteFile(const char16_t* AFileName) {
    TFault& f = Fault();
    {
        std::lock_guard lock(f.Lock);
        f.Arm();
        if (f.Matches(QStringLiteral("delete"), AFileName)) {
            f.Undock();
        }
    }
    return ProviderCeDeleteFile(AFileName);
}

VARROWBY_RAPI_EXPORT CeBool CeMoveFile(const char16_t* AExistingFileName,
                                       const char16_t* ANewFileName) {
    TFault& f = Fault();
    {
        std::lock_guard lock(f.Lock);
        f.Arm();
        if (f.Matches(QStringLiteral("move"), ANewFileName)) {
            f.Undock();
        }
    }
    return ProviderCeMoveFile(AExistingFileName, ANewFileName);
}
}
