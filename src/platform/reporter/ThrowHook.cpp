// Kept apart from the rest of the stack-trace code: <cxxabi.h> declares the runtime's own
// __cxa_throw, which this file stands in front of.
#include "platform/reporter/StackTrace.h"

#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>

namespace {

// The stacks of the latest throws of each thread, matched later by the thrown object.
struct TThrowRecord {
    const void* Object = nullptr;
    const void* Type = nullptr;
    int Count = 0;
    int First = 0; // the thrower's frame
    void* Frames[MaxStackFrames];
};
constexpr int ThrowRecords = 8;
thread_local TThrowRecord GThrows[ThrowRecords];
thread_local int GNextThrow = 0;

// The stack starts at the frame that AThrower returns into. Frames above it (this function, the
// hook, a sanitizer's wrapper of backtrace) differ from build to build, so they are found, not
// counted.
void RecordThrow(void* AObject, void* AType, void* AThrower) {
    TThrowRecord& r = GThrows[GNextThrow];
    GNextThrow = (GNextThrow + 1) % ThrowRecords;
    r.Object = AObject;
    r.Type = AType;
    r.Count = backtrace(r.Frames, MaxStackFrames);
    r.First = r.Count > 1 ? 1 : 0;
    for (int i = 0; i < r.Count; ++i) {
        if (r.Frames[i] == AThrower) {
            r.First = i;
            break;
        }
    }
}

} // namespace

// Every throw passes here first, so that the stack of the throw can be reported after the
// exception has unwound it. The C++ runtime's own function then does the throwing.
extern "C" [[noreturn]] void __cxa_throw(void* AThrown, void* AType, void (*ADestructor)(void*)) {
    using TThrow = void (*)(void*, void*, void (*)(void*));
    static const TThrow realThrow = reinterpret_cast<TThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    RecordThrow(AThrown, AType, __builtin_return_address(0));
    realThrow(AThrown, AType, ADestructor);
    std::abort();
}

QList<quintptr> ThrowStackOf(const void* AThrownObject, const std::type_info* AType) {
    if (!AThrownObject) {
        return {};
    }
    // Newest first: the memory of an object long gone may hold a new one.
    for (int n = 1; n <= ThrowRecords; ++n) {
        const TThrowRecord& r = GThrows[(GNextThrow - n + ThrowRecords) % ThrowRecords];
        if (r.Object == AThrownObject && r.Type == AType) {
            QList<quintptr> out;
            for (int i = r.First; i < r.Count; ++i) {
                out << reinterpret_cast<quintptr>(r.Frames[i]);
            }
            return out;
        }
    }
    return {};
}
