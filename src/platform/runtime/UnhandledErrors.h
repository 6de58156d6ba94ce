#pragma once

#include <exception>
#include <functional>

// Threads: GUI thread only: the handler in force is process-wide and unlocked.

// Where an error goes that nothing handled: one raised by work that runs from the event loop
// (a posted message, a notification), which must not unwind through Qt. The program installs
// its crash-report handler here; until then the error's message goes to the error stream and
// the program goes on.
using TUnhandledErrorHandler = std::function<void(std::exception_ptr AError)>;

// Installs AHandler; an empty one goes back to the default. Returns the one in force before.
TUnhandledErrorHandler SetUnhandledErrorHandler(TUnhandledErrorHandler AHandler);

// Hands the error to the handler in force. Never raises.
void HandleUnhandledError(std::exception_ptr AError);
