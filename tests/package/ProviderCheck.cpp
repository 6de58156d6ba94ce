// Binds the handheld provider library named by its argument as the program binds its provider
// (every Remote API entry point, with the library's own dependencies), so the package test can
// tell a complete provider from a missing or broken one.
#include "device/URAPI.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: package_provider_check LIBRARY\n");
        return 2;
    }
    // A name with a slash is taken as the path, with no search beside this checker.
    setenv("VARROWBY_RAPI_LIBRARY", argv[1], 1);
    URAPI::initialization();
    const bool bound = LoadRapiLibrary();
    URAPI::finalization();
    if (!bound) {
        std::fprintf(stderr, "%s is not a complete handheld provider\n", argv[1]);
        return 1;
    }
    return 0;
}
