#pragma once

#include "platform/reporter/ErrorInfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

// The crash reporter. For every error it learns of it builds a TErrorInfo with a fresh copy of
// ReporterDefaults(), runs the notification chain (each handler may change the options or
// clear the handle flag), runs the custom-data chain, writes the report text, and then shows
// the error dialog (when there is a screen) or keeps the report in the report folder and writes
// one line to the error stream. A report leaves only with consent: the user pressed Send, or
// the options say the site sends without asking (SendWithoutAsking). It is then packed into an
// archive and sent the way the options say; one that cannot be sent waits in the report folder
// for the next successful send. Every other report stays in the folder and is never sent.
//
// Entries:
//  - StandardErrorNotify: the program caught an error and wants it reported, then goes on;
//  - the program's application object (ReportingApplication.h) for errors that escape an
//    event handler, std::terminate, fatal signals and freezes;
//  - ReportError for an error described by hand.

// ---- Chains --------------------------------------------------------------------------------

// Runs before the reporter acts. Clearing AHandle leaves the error to the program's ordinary
// error handling (SetOrdinaryErrorHandler); the reporter then does nothing more.
using TNotifyHandler = std::function<void(TErrorInfo& AInfo, bool& AHandle)>;
// Fills the report's custom data lines ("name=value").
using TCustomDataHandler = std::function<void(TErrorInfo& AInfo, QStringList& ALines)>;

enum class TChainPlace { First, Last };
using THandlerId = quint64;

// Handlers run in chain order; First puts the handler before every one registered so far.
THandlerId AddNotifyHandler(TNotifyHandler AHandler, TChainPlace APlace = TChainPlace::Last);
void RemoveNotifyHandler(THandlerId AId);
THandlerId AddCustomDataHandler(TCustomDataHandler AHandler,
                                TChainPlace APlace = TChainPlace::Last);
void RemoveCustomDataHandler(THandlerId AId);

// ---- Entries -------------------------------------------------------------------------------

// Reports AError in the usual way (dialog when there is a screen, else the report folder and
// one line on the error stream) and returns, so that the program goes on. Never raises.
void StandardErrorNotify(std::exception_ptr AError);

// What became of one error.
struct TReportOutcome {
    bool Handled = false;   // the notification chain let the reporter handle it
    bool Duplicate = false; // seen before in this run and not shown again
    bool Shown = false;     // the dialog was shown
    bool Sent = false;
    QString KeptFile;       // the archive left in the report folder, if any
    QString ReportText;     // the report as written (secrets masked)
    QString SendError;      // why sending failed
    bool Terminate = false; // the user or a rule asked to end the program
};

// The whole flow for an error at hand. Never raises.
TReportOutcome ReportError(TErrorInfo AInfo);

// ---- Where things go -----------------------------------------------------------------------

// The folder of kept reports and crash files: VARROWBY_ERROR_REPORTS when set, else
// "varrowby/error-reports" under the user's XDG data folder (~/.local/share). Created with
// owner-only rights on first use.
QString ReportFolder();
// Puts another folder in force; an empty one goes back to the default.
void SetReportFolder(const QString& AFolder);

// The folder keeps at most this many report archives; the oldest go first.
int MaxKeptReports();
void SetMaxKeptReports(int ACount);

// Whether the dialog is shown. Auto: when a presenter that can show it is installed and the
// platform has a screen (not "offscreen" or "minimal").
enum class TDialogUse { Auto, Always, Never };
void SetDialogUse(TDialogUse AUse);
TDialogUse DialogUse();

// What happens to an error whose handle flag a notification handler cleared. The default
// shows its message through the dialog seam (platform/runtime/Dialogs.h), as the program's own
// error handling would.
using TOrdinaryErrorHandler = std::function<void(const TErrorInfo& AInfo)>;
TOrdinaryErrorHandler SetOrdinaryErrorHandler(TOrdinaryErrorHandler AHandler);

// Ends the program for a Terminate choice. The default leaves at once with exit code 1 after
// the report is safe; tests put a recorder in its place.
using TTerminateProgram = std::function<void()>;
TTerminateProgram SetTerminateProgram(TTerminateProgram AHandler);

// Forgets the errors of this run: duplicates, the error count for the terminate button.
void ResetReporterRun();
int ErrorsThisRun();

// ---- The screen side -----------------------------------------------------------------------

// The active window as the report describes it.
struct TActiveWindowFacts {
    QString WindowClass;
    QString WindowTitle;
    QString ControlClass;
    QString ControlText; // masked for password boxes
};

// What the dialog is asked to show.
struct TDialogRequest {
    const TErrorInfo* Info = nullptr;
    QString ReportText;
    bool HasScreenshot = false;
    bool ShowTerminate = false;
    bool EarlierCrash = false; // offered at start: Send or Discard
    QString Contents;          // what the report holds, in words (ReportContentsText)
};

// What the user chose.
struct TDialogAnswer {
    bool Send = false; // the report goes (Send pressed, or the site sends without asking)
    bool AttachScreenshot = false;
    bool Terminate = false;
    QString HowToReproduce;
    bool Discard = false; // an earlier crash's report is thrown away
};

// The windowed side of the reporter. The default (headless) one has no screen.
class TReportPresenter {
public:
    virtual ~TReportPresenter();
    // A real screen is there (not the offscreen or minimal platform).
    virtual bool HasScreen() const = 0;
    // Windows can be shown at all (a widget application runs).
    virtual bool CanShowDialogs() const = 0;
    virtual TDialogAnswer ShowErrorDialog(const TDialogRequest& ARequest) = 0;
    // PNG of the active window; empty when there is none.
    virtual QByteArray ActiveWindowScreenshot() = 0;
    virtual TActiveWindowFacts ActiveWindowFacts() = 0;
    virtual QString DisplayMode() = 0;
    // Runs AWork (on another thread) while showing that the report is being sent.
    virtual void RunWhileSending(const std::function<void()>& AWork) = 0;
};

// Installs APresenter (not owned); nullptr goes back to the headless one.
TReportPresenter* SetReportPresenter(TReportPresenter* APresenter);
TReportPresenter& ReportPresenter();
