// Remote API libraries for the binding's tests. One source built several ways:
//   FAKE_INIT_RESULT   what CeRapiInitEx reports in hrRapiInit once its event is signalled
//   FAKE_NEVER_SIGNALS the event is never signalled
//   FAKE_MISSING_LAST  the last entry point of the lookup order is not exported
// Every entry point counts its calls; FakeRapiCalls tells the count by name.

#include "platform/rapi/Rapi.h"

#include <cstring>
#include <map>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef FAKE_INIT_RESULT
#define FAKE_INIT_RESULT 0
#endif

namespace {

std::map<std::string, int>& Calls() {
    static std::map<std::string, int> calls;
    return calls;
}

int GEvent = -1;
std::uint32_t GLastError = 0;
std::uint32_t GFindAttributes = 0;
bool GFindSucceeds = false;

} // namespace

FAKE_EXPORT int FakeRapiCalls(const char* AName) {
    const auto it = Calls().find(AName);
    return it == Calls().end() ? 0 : it->second;
}

FAKE_EXPORT int FakeRapiTotalCalls() {
    int total = 0;
    for (const auto& [name, count] : Calls()) {
        total += count;
    }
    return total;
}

FAKE_EXPORT void FakeRapiReset() {
    Calls().clear();
    GLastError = 0;
    GFindSucceeds = false;
}

FAKE_EXPORT void FakeRapiSetLastError(std::uint32_t ACode) {
    GLastError = ACode;
}

// CeFindFirstFile then finds an entry with these attributes.
FAKE_EXPORT void FakeRapiSetFindResult(std::uint32_t AAttributes) {
    GFindSucceeds = true;
    GFindAttributes = AAttributes;
}

FAKE_EXPORT CeHResult CeRapiInitEx(RAPIINIT* AInit) {
    ++Calls()["CeRapiInitEx"];
    if (GEvent < 0) {
        GEvent = eventfd(0, EFD_CLOEXEC);
    }
#ifndef FAKE_NEVER_SIGNALS
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(GEvent, &one, sizeof(one));
#endif
    AInit->heRapiInit = GEvent;
    AInit->hrRapiInit = FAKE_INIT_RESULT;
    return S_OK;
}

FAKE_EXPORT CeHResult CeRapiUninit() {
    ++Calls()["CeRapiUninit"];
    if (GEvent >= 0) {
        close(GEvent);
        GEvent = -1;
    }
    return S_OK;
}

FAKE_EXPORT CeHandle CeFindFirstFile(const char16_t*, CE_FIND_DATA* AData) {
    ++Calls()["CeFindFirstFile"];
    if (!GFindSucceeds) {
        return INVALID_HANDLE_VALUE;
    }
    std::memset(AData, 0, sizeof(*AData));
    AData->dwFileAttributes = GFindAttributes;
    return 0x42;
}

FAKE_EXPORT std::uint32_t CeGetLastError() {
    ++Calls()["CeGetLastError"];
    return GLastError;
}

// The other entry points count their calls and fail. FAKE_OWN_<name> marks the ones written
// above (and, in one build, the last one, which is left out).
#define FAKE_OWN_CeRapiInitEx FAKE_PROBE
#define FAKE_OWN_CeRapiUninit FAKE_PROBE
#define FAKE_OWN_CeFindFirstFile FAKE_PROBE
#define FAKE_OWN_CeGetLastError FAKE_PROBE
#ifdef FAKE_MISSING_LAST
#define FAKE_OWN_CeGetSystemPowerStatusEx FAKE_PROBE
#endif

#define FAKE_PROBE ~, 1
#define FAKE_SECOND(a, b, ...) b
#define FAKE_IS_OWN_(...) FAKE_SECOND(__VA_ARGS__, 0, ~)
#define FAKE_IS_OWN(name) FAKE_IS_OWN_(FAKE_OWN_##name)
#define FAKE_CAT_(a, b) a##b
#define FAKE_CAT(a, b) FAKE_CAT_(a, b)

#define FAKE_GENERATE_0(result, name, params, failure)                                             \
    FAKE_EXPORT result name params {                                                               \
        ++Calls()[#name];                                                                          \
        return failure;                                                                            \
    }
#define FAKE_GENERATE_1(result, name, params, failure)
#define FAKE_STUB(kind, result, name, params, failure)                                             \
    FAKE_CAT(FAKE_GENERATE_, FAKE_IS_OWN(name))(result, name, params, failure)
VARROWBY_RAPI_ENTRY_POINTS(FAKE_STUB)
