#pragma once

// The agency's 22-character unique keys under the unit name the programs know them by. The one
// implementation is platform/runtime's, which the embedded server uses as well.
#include "platform/runtime/UniqueKey.h"

// Threads: any thread may call these.
