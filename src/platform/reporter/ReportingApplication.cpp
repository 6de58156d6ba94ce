#include "platform/reporter/ReportingApplication.h"

#include "platform/reporter/Reporter.h"
#include "platform/runtime/UnhandledErrors.h"

TReportingApplication::TReportingApplication(int& AArgc, char** AArgv)
    : QApplication(AArgc, AArgv) {}

bool TReportingApplication::notify(QObject* AReceiver, QEvent* AEvent) {
    try {
        return QApplication::notify(AReceiver, AEvent);
    } catch (...) {
        ReportError(MakeErrorInfo(std::current_exception(), TErrorOrigin::EventHandler));
        return false;
    }
}

void InstallErrorReporter(TReportingApplication&) {
    SetUnhandledErrorHandler([](std::exception_ptr AError) {
        ReportError(MakeErrorInfo(AError, TErrorOrigin::Unhandled));
    });
}

void UninstallErrorReporter() {
    SetUnhandledErrorHandler({});
}
