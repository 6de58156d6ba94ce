#include "platform/runtime/CoreDumps.h"

#include "platform/runtime/Exception.h"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

[[noreturn]] void RaiseLastError(const char* AWhat) {
    const int code = errno;
    throw EOSError(QStringLiteral("Cannot switch off core dumps (%1): %2")
                       .arg(QLatin1String(AWhat), QString::fromLocal8Bit(std::strerror(code))),
                   quint32(code));
}

} // namespace

void DisableCoreDumps() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        RaiseLastError("setrlimit");
    }
    // The kernel does not apply the limit when the core pattern pipes cores to a program
    // (systemd-coredump, apport); a process that is not dumpable gives no core at all.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        RaiseLastError("prctl");
    }
}
