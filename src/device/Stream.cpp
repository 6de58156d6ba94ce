/*
 * Builds the stream's size and whole-buffer writing on the four operations a derived stream
 * supplies. Size seeks to the end and then restores the position, and WriteBuffer repeats short
 * writes until every byte has been written.
 */
#include "device/Stream.h"

#include "platform/runtime/Exception.h"

TStream::~TStream() = default;

qint64 TStream::Size() {
    const qint64 position = Seek(0, soCurrent);
    const qint64 size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::WriteBuffer(const void* ABuffer, qint32 ACount) {
    qint32 done = 0;
    while (done < ACount) {
        const qint32 n = Write(static_cast<const char*>(ABuffer) + done, ACount - done);
        if (n <= 0) {
            throw EWriteError(QStringLiteral("Stream write error"));
        }
        done += n;
    }
}
