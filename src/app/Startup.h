#pragma once

#include <QString>

#include <exception>
#include <functional>

// Threads: GUI thread only.

class TApplication;
class TfrmSplash;

// The pieces of the program's start-up, apart from its entry so that tests run them.

// The single-instance lock keeps the name of the agency's named mutex.
extern const QString SingleInstanceName;

// The units' process-wide state, brought up in one order and released in reverse:
//  1. the program's crash-report setup (before anything can fail);
//  2. the access unit, which registers the record-lock error as one the reporter leaves to
//     the program (it needs the report setup);
//  3. the application information the splash reads, and the evidence module's rights cache;
//  4. the device paths (constants of the exchange files: nothing to set up) and the device
//     link: the handheld library binding, then the docking notifier;
//  5. the embedded agency server's provider, so that a configuration may name it.
// The crash reporter itself is installed into the application object by the entry, after
// these.
class TUnits {
public:
    TUnits();
    ~TUnits();
    TUnits(const TUnits&) = delete;
    TUnits& operator=(const TUnits&) = delete;
};

// The windowed message boxes and login dialogs, installed for the object's lifetime.
class TDialogSeams {
public:
    TDialogSeams();
    ~TDialogSeams();
    TDialogSeams(const TDialogSeams&) = delete;
    TDialogSeams& operator=(const TDialogSeams&) = delete;

private:
    struct TParts;
    TParts* FParts;
};

// Called once per start-up step, when the splash shows the step and before its object is made.
using TStartupStepEvent = std::function<void(TfrmSplash& ASplash)>;

// The title, the splash, and behind it the access data module, the inventory data module and
// the main window, in this order, each owned by AApplication; the main window becomes the
// application's main form. The splash is freed when they are made, and also when one of them
// fails, whose error then propagates.
void CreateProgramObjects(TApplication& AApplication, const TStartupStepEvent& AOnStep = {});

// Tells the user why the start failed: a missing or broken site configuration and a database
// that cannot be opened are plain messages saying what to do; anything else is a fault report.
void NotifyStartupError(std::exception_ptr AError);
