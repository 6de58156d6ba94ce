/*
 * Keeps one process-wide handler in a function-local static and sends errors that escaped
 * event-loop work to it. When no handler is set, or when the handler itself raises, the error's
 * message goes to stderr instead.
 */
#include "platform/runtime/UnhandledErrors.h"

#include "platform/runtime/Exception.h"

#include <cstdio>

namespace {

// Rethrowing recovers the error's type: Exception gives Message(), std::exception gives what(),
// and anything else a fixed text.
void WriteToErrorStream(std::exception_ptr AError) {
    try {
        std::rethrow_exception(AError);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unknown error\n");
    }
}

TUnhandledErrorHandler& Handler() {
    // Built on first use, so installing a handler works even from other static initialisation.
    static TUnhandledErrorHandler handler;
    return handler;
}

} // namespace

TUnhandledErrorHandler SetUnhandledErrorHandler(TUnhandledErrorHandler AHandler) {
    // The old handler is copied before it is replaced, so the caller can put it back.
    TUnhandledErrorHandler previous = Handler();
    Handler() = std::move(AHandler);
    return previous;
}

void HandleUnhandledError(std::exception_ptr AError) {
    // A null exception_ptr carries no error and is ignored.
    if (!AError) {
        return;
    }
    try {
        if (Handler()) {
            Handler()(AError);
        } else {
            WriteToErrorStream(AError);
        }
    } catch (...) {
        // A failing handler must not take the event loop down with it.
        WriteToErrorStream(AError);
    }
}
