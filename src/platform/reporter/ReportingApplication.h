#pragma once

#include <QApplication>

// Threads: GUI thread only.

// The program's application object. An exception that escapes an event handler is handed to
// the crash reporter here instead of unwinding through Qt, and the event loop goes on.
class TReportingApplication : public QApplication {
    Q_OBJECT

public:
    TReportingApplication(int& AArgc, char** AArgv);
    bool notify(QObject* AReceiver, QEvent* AEvent) override;
};

// Installs the crash reporter into the running application, in this order: the error dialog,
// screenshots and window facts; the runtime's unhandled-error hook (SetUnhandledErrorHandler);
// std::terminate and the fatal signals, which leave a crash file in the report folder; the
// freeze watchdog, armed as ReporterDefaults() says. Crash files that earlier runs left are
// offered once the event loop runs. Call it after the units are initialised and before the
// first window is created; UninstallErrorReporter undoes it before the application goes.
void InstallErrorReporter(TReportingApplication& AApp);
void UninstallErrorReporter();
