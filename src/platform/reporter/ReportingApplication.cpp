/*
 * Wires the reporter into a Qt widget application. The application's notify turns an exception
 * from an event handler into a report. InstallErrorReporter sets the widget presenter, the
 * unhandled-error hook, the crash handlers and an optional freeze watchdog, keeping what it
 * replaced in one TInstallation so that UninstallErrorReporter can put it back. Only one
 * installation exists at a time; a second install does nothing until the first is undone.
 */
#include "platform/reporter/ReportingApplication.h"

#include "platform/reporter/CrashHandler.h"
#include "platform/reporter/ErrorDialog.h"
#include "platform/reporter/FreezeWatchdog.h"
#include "platform/reporter/Reporter.h"
#include "platform/reporter/WidgetReportPresenter.h"
#include "platform/runtime/UnhandledErrors.h"

#include <QTimer>

#include <memory>

namespace {

// Owns the widget presenter, since SetReportPresenter does not take ownership, and holds the
// presenter and unhandled-error handler that were in force before, for restoring.
struct TInstallation {
    std::unique_ptr<TWidgetReportPresenter> Presenter;
    TReportPresenter* PreviousPresenter = nullptr;
    std::unique_ptr<TFreezeWatchdog> Watchdog;
    TUnhandledErrorHandler PreviousUnhandled;
};

std::unique_ptr<TInstallation>& Installation() {
    static std::unique_ptr<TInstallation> installation;
    return installation;
}

} // namespace

TReportingApplication::TReportingApplication(int& AArgc, char** AArgv)
    : QApplication(AArgc, AArgv) {}

bool TReportingApplication::notify(QObject* AReceiver, QEvent* AEvent) {
    try {
        return QApplication::notify(AReceiver, AEvent);
    } catch (...) {
        ReportError(MakeErrorInfo(std::current_exception(), TErrorOrigin::EventHandler));
        // false tells Qt the event was not handled; the exception goes no further, and the event
        // loop goes on.
        return false;
    }
}

void InstallErrorReporter(TReportingApplication& AApp) {
    std::unique_ptr<TInstallation>& installation = Installation();
    if (installation) {
        return;
    }
    installation = std::make_unique<TInstallation>();
    installation->Presenter = std::make_unique<TWidgetReportPresenter>();
    installation->PreviousPresenter = SetReportPresenter(installation->Presenter.get());
    installation->PreviousUnhandled = SetUnhandledErrorHandler([](std::exception_ptr AError) {
        ReportError(MakeErrorInfo(AError, TErrorOrigin::Unhandled));
    });
    InstallCrashHandlers();
    const TReportOptions& defaults = ReporterDefaults();
    if (defaults.FreezeDetection && defaults.FreezeTimeoutSecs > 0) {
        installation->Watchdog = std::make_unique<TFreezeWatchdog>();
        installation->Watchdog->Start(std::chrono::seconds(defaults.FreezeTimeoutSecs));
    }
    // Once the event loop runs, so that the dialog has a running application behind it.
    QTimer::singleShot(0, &AApp, [] { OfferEarlierCrashReports(); });
}

void UninstallErrorReporter() {
    std::unique_ptr<TInstallation>& installation = Installation();
    if (!installation) {
        return;
    }
    if (installation->Watchdog) {
        installation->Watchdog->Stop();
    }
    UninstallCrashHandlers();
    SetUnhandledErrorHandler(installation->PreviousUnhandled);
    // The previous presenter goes back before reset destroys the widget presenter, so the reporter
    // never points at a destroyed one.
    SetReportPresenter(installation->PreviousPresenter);
    installation.reset();
}
