/*
 * Keeps one global TQvApplicationInfo alive between balanced initialization and finalization
 * calls; only the outermost pair creates and deletes it, and a surplus finalization does nothing.
 */
#include "forms/QvApplicationInfo.h"

namespace {
int GUseCount = 0;
TQvApplicationInfo* GApplicationInfo = nullptr;
} // namespace

void QvApplicationInfo::initialization() {
    if (GUseCount++ == 0) {
        GApplicationInfo = new TQvApplicationInfo();
    }
}

void QvApplicationInfo::finalization() {
    if (GUseCount > 0 && --GUseCount == 0) {
        delete GApplicationInfo;
        GApplicationInfo = nullptr;
    }
}

TQvApplicationInfo* ApplicationInfo() {
    return GApplicationInfo;
}
