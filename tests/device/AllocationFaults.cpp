#include "device/AllocationFaults.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>

namespace {

std::atomic<long> GFailAt{0};
std::atomic<long> GCount{0};
std::atomic<bool> GStruck{false};

// Whether the allocation is Qt's own: Qt is not built to carry an exception out of its
// functions, so only allocations of our code and of the standard library are failed.
bool MadeByQt(void* ACaller) {
    Dl_info info{};
    return dladdr(ACaller, &info) != 0 && info.dli_fname &&
           std::strstr(info.dli_fname, "libQt6") != nullptr;
}

} // namespace

TAllocationFault::TAllocationFault(long AFailAt) {
    GCount = 0;
    GStruck = false;
    GFailAt = AFailAt;
}

TAllocationFault::~TAllocationFault() {
    Disarm();
}

void TAllocationFault::Disarm() {
    GFailAt = 0;
}

bool TAllocationFault::Struck() const {
    return GStruck;
}

// The array, no-throw and sized forms of the standard library go through these two.
void* operator new(std::size_t ASize) {
    const long failAt = GFailAt;
    if (failAt > 0 && !MadeByQt(__builtin_return_address(0)) && ++GCount == failAt) {
        GStruck = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(ASize ? ASize : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* APointer) noexcept {
    std::free(APointer);
}

void operator delete(void* APointer, std::size_t) noexcept {
    std::free(APointer);
}
