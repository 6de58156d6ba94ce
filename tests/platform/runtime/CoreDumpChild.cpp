// The program of the core-dump tests: "limits" switches core dumps off and prints what its own
// process reports; "crash" and "crash-off" raise the core limit as far as they may and crash,
// the second after switching core dumps off.
#include "platform/runtime/CoreDumps.h"

#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

void AllowCores() {
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CORE, &limit);
}

} // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "limits") == 0) {
        DisableCoreDumps();
        QFile limits(QStringLiteral("/proc/self/limits"));
        if (limits.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : limits.readAll().split('\n')) {
                if (line.startsWith("Max core file size")) {
                    std::printf("%s\n", line.simplified().constData());
                }
            }
        }
        std::printf("dumpable %d\n", ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
        const rlimit again{RLIM_INFINITY, RLIM_INFINITY};
        std::printf("raised again %s\n", ::setrlimit(RLIMIT_CORE, &again) == 0 ? "yes" : "no");
        return 0;
    }
    AllowCores();
    if (std::strcmp(mode, "crash-off") == 0) {
        DisableCoreDumps();
    }
    std::fflush(stdout);
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
    return 1;
}
