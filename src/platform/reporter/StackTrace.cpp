/*
 * Captures return addresses with backtrace, finds the module of a single address with dladdr, and
 * parses a memory map's text into address ranges. SymbolizeStack turns addresses into frames. It
 * hands the work to the report writer module when one is loaded. Otherwise it matches each address
 * against the parsed map, which gives module paths but no functions or lines.
 */
#include "platform/reporter/StackTrace.h"

#include "platform/reporter/ReportWriterPlugin.h"

#include <QFile>

#include <dlfcn.h>
#include <execinfo.h>

// frames[0] is CaptureStack's own return address, hence the extra 1: with ASkip 0 the list starts
// at the caller. backtrace fills at most MaxStackFrames slots, so the list holds at most 127 -
// ASkip addresses.
QList<quintptr> CaptureStack(int ASkip) {
    void* frames[MaxStackFrames];
    const int count = backtrace(frames, MaxStackFrames);
    QList<quintptr> out;
    for (int i = ASkip + 1; i < count; ++i) {
        out << reinterpret_cast<quintptr>(frames[i]);
    }
    return out;
}

// A zero address, or one dladdr cannot place in a loaded file, gives an empty string.
QString ModuleOfAddress(quintptr AAddress) {
    Dl_info info{};
    if (AAddress && dladdr(reinterpret_cast<void*>(AAddress), &info) && info.dli_fname) {
        return QString::fromLocal8Bit(info.dli_fname);
    }
    return QString();
}

// A line like "7f00-7f10 r-xp 00000000 08:01 123 /usr/lib/x.so" gives Start 0x7f00, End 0x7f10,
// and the path from the first '/'. Pseudo-files such as "[stack]" keep their bracketed name, and
// anonymous mappings keep an empty path but are still listed. Lines without a hex range before the
// first blank, such as the empty one after the final newline, are dropped.
QList<TMemoryMapping> ParseMemoryMap(const QByteArray& AMapsText) {
    QList<TMemoryMapping> out;
    for (const QByteArray& line : AMapsText.split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash <= 0 || space <= dash) {
            continue;
        }
        TMemoryMapping m;
        bool okStart = false, okEnd = false;
        m.Start = line.left(dash).toULongLong(&okStart, 16);
        m.End = line.mid(dash + 1, space - dash - 1).toULongLong(&okEnd, 16);
        if (!okStart || !okEnd) {
            continue;
        }
        const qsizetype slash = line.indexOf('/');
        const qsizetype bracket = line.indexOf('[');
        if (slash > 0) {
            m.Path = QString::fromLocal8Bit(line.mid(slash));
        } else if (bracket > 0) {
            m.Path = QString::fromLatin1(line.mid(bracket));
        }
        out << m;
    }
    return out;
}

QByteArray OwnMemoryMap() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

QList<TStackFrame> SymbolizeStack(const QList<quintptr>& AAddresses, bool AFirstIsExact) {
    return SymbolizeStack(AAddresses, OwnMemoryMap(), AFirstIsExact);
}

QList<TStackFrame> SymbolizeStack(const QList<quintptr>& AAddresses, const QByteArray& AMapsText,
                                  bool AFirstIsExact) {
    QList<TStackFrame> frames;
    // AFirstIsExact only reaches the module's symbolizer; the fallback below looks up every
    // address as given.
    if (const TReportWriterTable* writer = ReportWriterTable()) {
        writer->Symbolize(AAddresses, AMapsText, AFirstIsExact, frames);
        return frames;
    }
    // Without the symbolizer a report still tells the addresses and their modules.
    const QList<TMemoryMapping> mappings = ParseMemoryMap(AMapsText);
    // One frame per address, in input order. Ranges are half-open, the first mapping that contains
    // the address wins, and an address inside none keeps an empty Module.
    for (quintptr address : AAddresses) {
        TStackFrame frame;
        frame.Address = address;
        for (const TMemoryMapping& m : mappings) {
            if (address >= m.Start && address < m.End) {
                frame.Module = m.Path;
                break;
            }
        }
        frames << frame;
    }
    return frames;
}
