#include "platform/reporter/StackTrace.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <memory>

namespace {

QString Demangled(const char* AName) {
    if (!AName) {
        return QString();
    }
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(AName, nullptr, nullptr, &status), &std::free);
    return QString::fromLocal8Bit(status == 0 && name ? name.get() : AName);
}

// One Dwfl session over a memory map; libdw sessions are not shared between threads.
class TSymbolizer {
public:
    explicit TSymbolizer(const QByteArray& AMapsText) {
        FCallbacks.find_elf = dwfl_linux_proc_find_elf;
        FCallbacks.find_debuginfo = dwfl_standard_find_debuginfo;
        FDwfl = dwfl_begin(&FCallbacks);
        if (!FDwfl) {
            return;
        }
        // fmemopen wants a writable buffer for its own reasons; keep a copy alive meanwhile.
        FMaps = AMapsText;
        FILE* maps = fmemopen(FMaps.data(), size_t(FMaps.size()), "r");
        if (maps) {
            dwfl_report_begin(FDwfl);
            dwfl_linux_proc_maps_report(FDwfl, maps);
            dwfl_report_end(FDwfl, nullptr, nullptr);
            std::fclose(maps);
        }
    }
    ~TSymbolizer() {
        if (FDwfl) {
            dwfl_end(FDwfl);
        }
    }
    TSymbolizer(const TSymbolizer&) = delete;
    TSymbolizer& operator=(const TSymbolizer&) = delete;

    TStackFrame Frame(quintptr AAddress, bool AExact) const {
        TStackFrame frame;
        frame.Address = AAddress;
        if (!FDwfl) {
            return frame;
        }
        const Dwarf_Addr lookup = AExact || AAddress == 0 ? AAddress : AAddress - 1;
        Dwfl_Module* module = dwfl_addrmodule(FDwfl, lookup);
        if (!module) {
            return frame;
        }
        const char* file = nullptr;
        const char* name =
            dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &file, nullptr);
        frame.Module = QString::fromLocal8Bit(file ? file : name);
        frame.Function = Demangled(dwfl_module_addrname(module, lookup));
        if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
            int lineNo = 0;
            const char* source = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr);
            if (source) {
                frame.File = QString::fromLocal8Bit(source);
                frame.Line = lineNo;
            }
        }
        return frame;
    }

private:
    Dwfl_Callbacks FCallbacks{};
    Dwfl* FDwfl = nullptr;
    QByteArray FMaps;
};

} // namespace

QList<quintptr> CaptureStack(int ASkip) {
    void* frames[MaxStackFrames];
    const int count = backtrace(frames, MaxStackFrames);
    QList<quintptr> out;
    for (int i = ASkip + 1; i < count; ++i) {
        out << reinterpret_cast<quintptr>(frames[i]);
    }
    return out;
}

QString ModuleOfAddress(quintptr AAddress) {
    Dl_info info{};
    if (AAddress && dladdr(reinterpret_cast<void*>(AAddress), &info) && info.dli_fname) {
        return QString::fromLocal8Bit(info.dli_fname);
    }
    return QString();
}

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
    const TSymbolizer symbolizer(AMapsText);
    QList<TStackFrame> frames;
    for (qsizetype i = 0; i < AAddresses.size(); ++i) {
        frames << symbolizer.Frame(AAddresses[i], AFirstIsExact && i == 0);
    }
    return frames;
}
