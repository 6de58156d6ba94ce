#pragma once

#include "device/Stream.h"
#include "platform/rapi/Rapi.h"

#include <QString>
#include <QStringList>

#include <functional>

// Threads: GUI thread only, as the binding below it; the provider's lock serialises the device
// calls.

// Byte streams over files on the handheld. Nothing is buffered: every read, write and seek is
// one device call. Positions on the device are 32-bit; files above 2 GiB are not supported.

// The desktop's open-mode word: 0xFF00 creates; otherwise the low two bits are the access and
// bits 4 to 7 the sharing.
inline constexpr quint16 fmCreate = 0xFF00;
inline constexpr quint16 fmOpenRead = 0x0000;
inline constexpr quint16 fmOpenWrite = 0x0001;
inline constexpr quint16 fmOpenReadWrite = 0x0002;
inline constexpr quint16 fmShareCompat = 0x0000;
inline constexpr quint16 fmShareExclusive = 0x0010;
inline constexpr quint16 fmShareDenyWrite = 0x0020;
inline constexpr quint16 fmShareDenyRead = 0x0030;
inline constexpr quint16 fmShareDenyNone = 0x0040;

// What a failed Seek returns: the device's 0xFFFFFFFF taken as unsigned.
inline constexpr qint64 SeekFailed = 4294967295;

// A stream over a device file handle that it does not own.
class TPocketPCHandleStream : public TStream {
public:
    explicit TPocketPCHandleStream(CeHandle AHandle) : FHandle(AHandle) {}

    CeHandle Handle() const { return FHandle; }

    qint32 Read(void* ABuffer, qint32 ACount) override;
    qint32 Write(const void* ABuffer, qint32 ACount) override;
    // Offsets must lie in the signed 32-bit range; a device failure gives SeekFailed.
    qint64 Seek(qint64 AOffset, TSeekOrigin AOrigin) override;
    // Raises the device's last error when the device refuses.
    void SetSize(qint64 ANewSize) override;

    // True when the last Read returned 0 because the device failed, not because the file ended.
    bool ReadFailed() const { return FReadFailed; }

protected:
    CeHandle FHandle;

private:
    bool FReadFailed = false;
};

// The device handle for an open mode other than create, or INVALID_HANDLE_VALUE; an access part
// of 3 or a share part above 4 fails without a device call.
CeHandle OpenDeviceFile(const QString& APath, quint16 AMode);

// Opens the device file itself and closes it when destroyed. Raises EFCreateError "Cannot
// create file <path>" or EFOpenError "Cannot open file <path>" when the device refuses.
class TPocketPCFileStream : public TPocketPCHandleStream {
public:
    TPocketPCFileStream(const QString& AFileName, quint16 AMode);
    ~TPocketPCFileStream() override;
    TPocketPCFileStream(const TPocketPCFileStream&) = delete;
    TPocketPCFileStream& operator=(const TPocketPCFileStream&) = delete;
};

// The bytes from the stream's position to its end. A device that fails part-way raises its
// error (RaiseLastDeviceError): a file cut short must not pass for the whole file.
QByteArray ReadDeviceStreamToEnd(TPocketPCHandleStream& AStream);
// The same a chunk at a time, calling AProgress (bytes read, bytes to read) before the first
// chunk and after each; AProgress may raise to stop the read.
QByteArray ReadDeviceStreamToEnd(TPocketPCHandleStream& AStream,
                                 const std::function<void(qint64, qint64)>& AProgress);
// The bytes from the stream's position to its end; raises the device's error when it cannot say.
qint64 DeviceStreamRemaining(TPocketPCHandleStream& AStream);

// Replaces AList with the lines of the device file; leaves it alone when there is no such
// file. A device that fails during the read raises its error and leaves AList alone.
void LoadStringsFromDevice(QStringList& AList, const QString& APath);

// Creates or replaces the device file with the lines, each followed by CR LF, in the ANSI code
// page. When the write fails the file is removed again, so no partial list passes for the list.
void SaveStringsToDevice(const QStringList& AList, const QString& APath);
