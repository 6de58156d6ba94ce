// varrowby: the evidence custodian's desk tool. The entry stays thin: it brings the units up,
// keeps to one copy per logon session, creates the program's objects behind the splash and
// runs the event loop. It reads no command-line arguments of its own; Qt takes its own
// (-platform and the like) when the application object is made.

#include "app/InstanceBeacon.h"
#include "app/Startup.h"
#include "app/fmPocketPCInv.h"
#include "forms/Application.h"
#include "forms/ForceForeground.h"
#include "forms/Pictures.h"
#include "forms/ProgramStyle.h"
#include "platform/reporter/Reporter.h"
#include "platform/reporter/ReportingApplication.h"
#include "platform/runtime/CoreDumps.h"
#include "platform/runtime/SingleInstance.h"

#include <cstdio>

int main(int argc, char** argv) {
    DisableCoreDumps();
    TReportingApplication app(argc, argv);
    // Message boxes carry the program's name; window captions are the windows' own.
    QApplication::setApplicationName(QStringLiteral("Varrowby"));
    QApplication::setWindowIcon(ApplicationIcon());
    QApplication::setStyle(new TProgramStyle(QApplication::style()->name()));
    // The main window ends the program when it closes, whatever else is open.
    QApplication::setQuitOnLastWindowClosed(false);

    TUnits units;
    InstallErrorReporter(app);
    struct TReporter {
        ~TReporter() { UninstallErrorReporter(); }
    } reporter;

    TSingleInstanceLock instance;
    switch (instance.Acquire(SingleInstanceName)) {
    case TSingleInstanceLock::TResult::Acquired:
        break;
    case TSingleInstanceLock::TResult::AlreadyRunning:
        // Another copy runs in this session: it comes forward, and this one shows nothing.
        TInstanceBeacon::Knock(SingleInstanceName);
        return 0;
    case TSingleInstanceLock::TResult::Failed:
        std::fprintf(stderr, "varrowby: %s\n", qPrintable(instance.ErrorText()));
        return 0;
    }

    // A second copy's knock brings forward what the user sees of this one: the login dialog
    // while it asks, then the main window.
    TInstanceBeacon beacon;
    beacon.OnKnock = [] {
        QWidget* window = QApplication::activeModalWidget();
        if (!window) {
            window = frmVarrowby;
        }
        if (window) {
            if (window->isMinimized()) {
                window->showNormal();
            }
            ForceForeground(window);
        }
    };
    if (!beacon.Listen(SingleInstanceName)) {
        std::fprintf(stderr, "varrowby: %s\n", qPrintable(beacon.ErrorText()));
    }

    TDialogSeams seams;
    int result = 0;
    {
        TApplication application;
        try {
            CreateProgramObjects(application);
            result = application.Run();
            instance.Release();
        } catch (...) {
            // With the splash gone and the lock released, as when the program ends normally.
            instance.Release();
            NotifyStartupError(std::current_exception());
            result = 1;
        }
        // The application destroys its objects here, last made first; the units finalise
        // after.
    }
    return result;
}
