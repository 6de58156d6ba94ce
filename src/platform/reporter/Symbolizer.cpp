// Stack symbolization with elfutils' libdw, in libvarrowby-report-writer.so.
#include "platform/reporter/ReportWriterModule.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <memory>

namespace {

// __cxa_demangle returns a malloc'd buffer, which the unique_ptr releases with free. When the name
// is not a mangled C++ name (status nonzero), the raw name is returned, so C functions show as
// they are.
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
    // If dwfl_begin fails, FDwfl stays null and every Frame gives the bare address. If fmemopen
    // fails, no module is reported and every lookup finds none. The in-memory file is closed once
    // libdw has read the map from it.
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
    // Copying is barred because the destructor ends the Dwfl session, and two copies would end it
    // twice.
    TSymbolizer(const TSymbolizer&) = delete;
    TSymbolizer& operator=(const TSymbolizer&) = delete;

    TStackFrame Frame(quintptr AAddress, bool AExact) const {
        TStackFrame frame;
        frame.Address = AAddress;
        if (!FDwfl) {
            return frame;
        }
        // A return address points just past its call, possibly into the next line or function, so
        // it is looked up one byte back: 0x401005 is looked up at 0x401004. Zero is left alone,
        // since lowering it would wrap around.
        const Dwarf_Addr lookup = AExact || AAddress == 0 ? AAddress : AAddress - 1;
        Dwfl_Module* module = dwfl_addrmodule(FDwfl, lookup);
        if (!module) {
            return frame;
        }
        const char* file = nullptr;
        const char* name =
            dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &file, nullptr);
        // The module's file path when libdw found its file, otherwise the module's name.
        frame.Module = QString::fromLocal8Bit(file ? file : name);
        frame.Function = Demangled(dwfl_module_addrname(module, lookup));
        if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
            int lineNo = 0;
            const char* source = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr);
            // File and Line stay empty unless libdw names a source file for the address.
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

// One session serves the whole list. AFrames is replaced by one frame per address, in order, and
// only the first address can be taken as exact.
void SymbolizeAddresses(const QList<quintptr>& AAddresses, const QByteArray& AMapsText,
                        bool AFirstIsExact, QList<TStackFrame>& AFrames) {
    const TSymbolizer symbolizer(AMapsText);
    AFrames.clear();
    for (qsizetype i = 0; i < AAddresses.size(); ++i) {
        AFrames << symbolizer.Frame(AAddresses[i], AFirstIsExact && i == 0);
    }
}
