#pragma once

#include <QtGlobal>

// Threads: a stream is used by one thread at a time, in the program the GUI thread.

enum TSeekOrigin : quint32 { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// A seekable byte stream. Derived streams supply Read, Write, Seek and SetSize; sizes,
// positions and the whole-buffer operations are built on them here.
class TStream {
public:
    virtual ~TStream();

    // Bytes actually read or written; 0 on failure.
    virtual qint32 Read(void* ABuffer, qint32 ACount) = 0;
    virtual qint32 Write(const void* ABuffer, qint32 ACount) = 0;
    virtual qint64 Seek(qint64 AOffset, TSeekOrigin AOrigin) = 0;
    virtual void SetSize(qint64 ANewSize) = 0;

    qint64 Position() { return Seek(0, soCurrent); }
    void SetPosition(qint64 AValue) { Seek(AValue, soBeginning); }
    qint64 Size();

    // Writes all ACount bytes, writing the rest again after a short write; raises EWriteError
    // "Stream write error" when a write takes nothing.
    void WriteBuffer(const void* ABuffer, qint32 ACount);
};
