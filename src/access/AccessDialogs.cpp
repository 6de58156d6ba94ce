/*
 * Keeps one process-wide pointer to the installed dialogs. AccessDialogs returns it, or the static
 * headless object when none is set. SetAccessDialogs swaps it and returns the previous one so a
 * caller can restore it.
 */
#include "access/AccessDialogs.h"

namespace {
THeadlessAccessDialogs GHeadless;
TAccessDialogs* GInstalled = nullptr;
} // namespace

TAccessDialogs::~TAccessDialogs() = default;

TLoginDialogAnswer THeadlessAccessDialogs::ShowLoginDialog(const QString&, bool) {
    return TLoginDialogAnswer();
}

bool THeadlessAccessDialogs::ShowChangePasswordDialog(const QString&, bool, const QString&) {
    return false;
}

TAccessDialogs& AccessDialogs() {
    // The cast gives both branches the same base type, so the result binds to a TAccessDialogs
    // reference.
    return GInstalled ? *GInstalled : static_cast<TAccessDialogs&>(GHeadless);
}

TAccessDialogs* SetAccessDialogs(TAccessDialogs* ADialogs) {
    // When nothing is installed, this returns the headless object rather than nullptr; installing
    // that pointer again behaves the same as the headless fallback.
    TAccessDialogs* previous = GInstalled ? GInstalled : &GHeadless;
    GInstalled = ADialogs;
    return previous;
}
