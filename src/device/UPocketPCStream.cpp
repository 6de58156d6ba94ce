/*
 * Unbuffered streams over handheld files, with a whole-file read and line load and save built on
 * them. Each Read, Write and Seek of TPocketPCHandleStream is one device call; TPocketPCFileStream
 * adds opening by mode word and closing. ReadDeviceStreamToEnd measures the rest of the stream by
 * seeking, then reads into a buffer of that size, using ReadFailed to tell device failure from end
 * of file.
 */
#include "device/UPocketPCStream.h"

#include "device/TextEncoding.h"
#include "device/URAPI.h"
#include "platform/runtime/Exception.h"

#include <limits>

// Seeks to the end and back to the start position; for example, position 100 in a 350-byte file
// gives 250.
qint64 DeviceStreamRemaining(TPocketPCHandleStream& AStream) {
    const qint64 position = AStream.Seek(0, soCurrent);
    // When the current position is unknown, the seek to the end is skipped and the failure reaches
    // the check below.
    const qint64 size = position == SeekFailed ? SeekFailed : AStream.Seek(0, soEnd);
    if (size == SeekFailed || AStream.Seek(position, soBeginning) == SeekFailed) {
        RaiseLastDeviceError();
    }
    return size - position;
}

QByteArray ReadDeviceStreamToEnd(TPocketPCHandleStream& AStream) {
    return ReadDeviceStreamToEnd(AStream, {});
}

QByteArray ReadDeviceStreamToEnd(TPocketPCHandleStream& AStream,
                                 const std::function<void(qint64, qint64)>& AProgress) {
    const qint64 remaining = DeviceStreamRemaining(AStream);
    // More than qint32 max bytes cannot be counted by the 32-bit Read, so this raises instead of
    // reading.
    if (remaining > std::numeric_limits<qint32>::max()) {
        throw EReadError(QStringLiteral("Stream read error"));
    }
    QByteArray bytes(remaining, Qt::Uninitialized);
    // Without progress to tell, one call; with it, a chunk at a time.
    const qint32 chunk = AProgress ? 1 << 20 : std::numeric_limits<qint32>::max();
    qint32 done = 0;
    if (AProgress) {
        AProgress(0, bytes.size());
    }
    while (done < bytes.size()) {
        const qint32 n =
            AStream.Read(bytes.data() + done, qMin<qint32>(chunk, qint32(bytes.size()) - done));
        // A return of 0 without ReadFailed is taken as the file ending sooner than measured; the
        // loop keeps what it has.
        if (n <= 0) {
            if (AStream.ReadFailed()) {
                RaiseLastDeviceError();
            }
            break;
        }
        done += n;
        if (AProgress) {
            AProgress(done, bytes.size());
        }
    }
    // Drops the unfilled tail when the file ended early.
    bytes.truncate(done);
    return bytes;
}

qint32 TPocketPCHandleStream::Read(void* ABuffer, qint32 ACount) {
    quint32 read = 0;
    // Set on every call, so it describes only the latest Read.
    FReadFailed = !CeReadFile(FHandle, ABuffer, static_cast<quint32>(ACount), &read, nullptr);
    return FReadFailed ? 0 : static_cast<qint32>(read);
}

qint32 TPocketPCHandleStream::Write(const void* ABuffer, qint32 ACount) {
    quint32 written = 0;
    if (!CeWriteFile(FHandle, ABuffer, static_cast<quint32>(ACount), &written, nullptr)) {
        return 0;
    }
    return static_cast<qint32>(written);
}

qint64 TPocketPCHandleStream::Seek(qint64 AOffset, TSeekOrigin AOrigin) {
    return CeSetFilePointer(FHandle, static_cast<qint32>(AOffset), nullptr, AOrigin);
}

void TPocketPCHandleStream::SetSize(qint64 ANewSize) {
    // The end is set at the current position, so the seek must come first; the stream is left at
    // ANewSize.
    Seek(ANewSize, soBeginning);
    DeviceCheck(CeSetEndOfFile(FHandle));
}

CeHandle OpenDeviceFile(const QString& APath, quint16 AMode) {
    static constexpr quint32 access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    static constexpr quint32 share[] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE};
    // For example fmOpenReadWrite | fmShareDenyWrite (0x22) gives access part 2 and share part 2:
    // read and write, shared for reading.
    const quint32 accessPart = AMode & 3;
    const quint32 sharePart = (AMode & 0xF0) >> 4;
    if (accessPart > 2 || sharePart > 4) {
        return INVALID_HANDLE_VALUE;
    }
    return CeCreateFile(APath, access[accessPart], share[sharePart], nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, 0);
}

TPocketPCFileStream::TPocketPCFileStream(const QString& AFileName, quint16 AMode)
    : TPocketPCHandleStream(INVALID_HANDLE_VALUE) {
    // fmCreate is matched whole: it replaces or makes the file with read-write access and no
    // sharing, while other modes only open an existing file.
    if (AMode == fmCreate) {
        FHandle = CeCreateFile(AFileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, 0);
    } else {
        FHandle = OpenDeviceFile(AFileName, AMode);
    }
    if (FHandle == INVALID_HANDLE_VALUE) {
        if (AMode == fmCreate) {
            throw EFCreateError(QStringLiteral("Cannot create file %1").arg(AFileName));
        }
        throw EFOpenError(QStringLiteral("Cannot open file %1").arg(AFileName));
    }
}

TPocketPCFileStream::~TPocketPCFileStream() {
    if (FHandle != INVALID_HANDLE_VALUE && FHandle != 0) {
        CeCloseHandle(FHandle);
    }
}

void LoadStringsFromDevice(QStringList& AList, const QString& APath) {
    if (!DeviceFileExists(APath)) {
        return;
    }
    TPocketPCFileStream stream(APath, fmOpenRead);
    // AList is assigned only after the whole read and decode succeed.
    AList = LinesFromFileBytes(ReadDeviceStreamToEnd(stream));
}

void SaveStringsToDevice(const QStringList& AList, const QString& APath) {
    // Encoding runs before the file is created, so an encoding error leaves the existing file
    // untouched.
    const QByteArray bytes = LinesToFileBytes(AList);
    try {
        // Only an EWriteError deletes the file; an EFCreateError from creating passes through
        // untouched.
        TPocketPCFileStream stream(APath, fmCreate);
        stream.WriteBuffer(bytes.constData(), static_cast<qint32>(bytes.size()));
    } catch (const EWriteError&) {
        // Creating emptied the file, and only part of the list reached it.
        CeDeleteFile(APath);
        throw;
    }
}
