#pragma once

// The provider library's exported entry points, with C linkage. Only the provider and code
// that links it directly include this; the desktop's binding looks the names up at run time.

#include "platform/rapi/Rapi.h"

// Threads: every entry point takes the provider's one lock; any thread may call them.

#define VARROWBY_RAPI_EXPORT __attribute__((visibility("default")))

extern "C" {
#define VARROWBY_RAPI_DECLARE(kind, result, name, params, failure)                                 \
    VARROWBY_RAPI_EXPORT result name params;
VARROWBY_RAPI_ENTRY_POINTS(VARROWBY_RAPI_DECLARE)
#undef VARROWBY_RAPI_DECLARE
}
