#pragma once

// Threads: call once, early in the program's entry, before any secret is read.

// Keeps the process from ever leaving a core dump: a core would hold in clear every password
// the program has in memory, and the program's own crash report is the record of a crash. Sets
// the core size limit to 0, soft and hard, so that nothing the process does later raises it
// again, and marks the process as not dumpable, since a core pattern that pipes to a program
// ignores the size limit. Raises EOSError when the system refuses.
void DisableCoreDumps();
