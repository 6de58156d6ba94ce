#pragma once

#include "platform/runtime/Exception.h"
#include "platform/runtime/UnhandledErrors.h"

#include <QStringList>

// Stands in for the program's crash-report handler while it lives: the messages of the errors
// that reached it, in order. The handler in force before comes back afterwards.
class TCaughtErrors {
public:
    TCaughtErrors()
        : FPrevious(SetUnhandledErrorHandler([this](std::exception_ptr AError) {
              try {
                  std::rethrow_exception(AError);
              } catch (const Exception& e) {
                  Messages.append(e.Message());
              } catch (...) {
                  Messages.append(QStringLiteral("(not an Exception)"));
              }
          })) {}
    ~TCaughtErrors() { SetUnhandledErrorHandler(FPrevious); }
    TCaughtErrors(const TCaughtErrors&) = delete;
    TCaughtErrors& operator=(const TCaughtErrors&) = delete;

    QStringList Messages;

private:
    TUnhandledErrorHandler FPrevious;
};
