/*
 * Takes each reported error through one process-wide state. Notify handlers may send it to the
 * ordinary error path instead. Otherwise it passes the duplicate and flood rules under the lock,
 * and custom data, stack symbols and system facts are gathered. It is then shown in a dialog, sent
 * or kept silently, or kept with one line on the error stream. Secrets are masked wherever report
 * text or a summary is made, with site passwords loaded only for that moment. Errors of another
 * thread are kept at once and their dialog is queued to the GUI thread. A terminate answer or the
 * flood rule ends the program through the terminate hook or an immediate exit.
 */
#include "platform/reporter/Reporter.h"

#include "platform/reporter/ReportArchive.h"
#include "platform/reporter/ReportText.h"
#include "platform/reporter/Senders.h"
#include "platform/reporter/StackTrace.h"
#include "platform/reporter/SystemFacts.h"
#include "platform/runtime/Dialogs.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/OsInfo.h"
#include "platform/runtime/VersionBlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace {

// Handlers run in vector order: adding A, then B at First, then C at any other place gives B, A,
// C.
template <class THandler>
struct TChain {
    std::vector<std::pair<THandlerId, THandler>> Handlers;

    // The id comes from the caller, which is the state's shared counter, so this chain makes none
    // of its own.
    THandlerId Add(THandler AHandler, TChainPlace APlace, THandlerId AId) {
        auto entry = std::make_pair(AId, std::move(AHandler));
        if (APlace == TChainPlace::First) {
            Handlers.insert(Handlers.begin(), std::move(entry));
        } else {
            Handlers.push_back(std::move(entry));
        }
        return AId;
    }
    // Removes every entry with that id; an unknown id leaves the list unchanged.
    void Remove(THandlerId AId) {
        std::erase_if(Handlers, [AId](const auto& AEntry) { return AEntry.first == AId; });
    }
};

// Lock guards the two chains, NextId and the per-run counters; Ordinary and Terminate are copied
// under it before they are called.
struct TReporterState {
    std::recursive_mutex Lock;
    // Shared by both chains, so a notify handler and a custom data handler do not get the same id.
    THandlerId NextId = 1;
    TChain<TNotifyHandler> Notify;
    TChain<TCustomDataHandler> CustomData;
    QString Folder;
    // SetMaxKeptReports keeps this at 1 or more.
    int MaxKept = 50;
    TDialogUse Use = TDialogUse::Auto;
    TOrdinaryErrorHandler Ordinary;
    TTerminateProgram Terminate;
    // Class name, message and address of each error counted this run, used by the duplicate rule;
    // ResetReporterRun clears it.
    std::set<std::tuple<QString, QString, quintptr>> Seen;
    // Counts only errors that passed the duplicate rule; the count numbers each error for the
    // terminate-button threshold.
    int Errors = 0;
    std::deque<qint64> Recent; // times of the latest errors, for the flood rule
    // Not owned; nullptr makes ReportPresenter fall back to the headless presenter.
    TReportPresenter* Presenter = nullptr;
};

// A function-local static, so the state is built on first use whatever the order of static
// initialisation.
TReporterState& State() {
    static TReporterState state;
    return state;
}

// Used for errors a notify handler declined when no ordinary handler is set: a plain error box
// with only the message.
void ShowOrdinaryError(const TErrorInfo& AInfo) {
    Dialogs().MessageDlg(AInfo.Message, TMsgDlgType::Error, mbOK);
}

// Stands in when no presenter is set: no screen, no dialogs, empty facts, and the sending work
// runs directly on the calling thread.
class THeadlessPresenter : public TReportPresenter {
public:
    bool HasScreen() const override { return false; }
    bool CanShowDialogs() const override { return false; }
    TDialogAnswer ShowErrorDialog(const TDialogRequest&) override { return {}; }
    QByteArray ActiveWindowScreenshot() override { return {}; }
    TActiveWindowFacts ActiveWindowFacts() override { return {}; }
    QString DisplayMode() override { return QString(); }
    void RunWhileSending(const std::function<void()>& AWork) override { AWork(); }
};

// Must only be called inside a catch block, because the bare rethrow recovers the exception in
// flight; a std::exception whose what() is "x" gives "Custom data handler failed: x".
QString HandlerFailure(const char* AChain) {
    try {
        throw;
    } catch (const std::exception& e) {
        return QStringLiteral("%1 handler failed: %2")
            .arg(QLatin1String(AChain), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return QStringLiteral("%1 handler failed").arg(QLatin1String(AChain));
    }
}

} // namespace

TReportPresenter::~TReportPresenter() = default;

// The returned id is what RemoveNotifyHandler takes; it is drawn from the counter shared with
// custom data handlers.
THandlerId AddNotifyHandler(TNotifyHandler AHandler, TChainPlace APlace) {
    TReporterState& s = State();
    std::lock_guard guard(s.Lock);
    return s.Notify.Add(std::move(AHandler), APlace, s.NextId++);
}

void RemoveNotifyHandler(THandlerId AId) {
    TReporterState& s = State();
    std::lock_guard guard(s.Lock);
    s.Notify.Remove(AId);
}

THandlerId AddCustomDataHandler(TCustomDataHandler AHandler, TChainPlace APlace) {
    TReporterState& s = State();
    std::lock_guard guard(s.Lock);
    return s.CustomData.Add(std::move(AHandler), APlace, s.NextId++);
}

void RemoveCustomDataHandler(THandlerId AId) {
    TReporterState& s = State();
    std::lock_guard guard(s.Lock);
    s.CustomData.Remove(AId);
}

// Checked in order: the folder set by SetReportFolder, then the environment variable, then
// error-reports under the generic data location; cleanPath turns "a//b/" into "a/b".
QString ReportFolder() {
    TReporterState& s = State();
    QString folder = s.Folder;
    if (folder.isEmpty()) {
        folder = qEnvironmentVariable("VARROWBY_ERROR_REPORTS");
    }
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                 QStringLiteral("/varrowby/error-reports");
    }
    return QDir::cleanPath(folder);
}

// An empty folder brings back the fallbacks of ReportFolder.
void SetReportFolder(const QString& AFolder) {
    State().Folder = AFolder;
}

int MaxKeptReports() {
    return State().MaxKept;
}

// Counts below 1 become 1, so 0 or -5 both give 1.
void SetMaxKeptReports(int ACount) {
    State().MaxKept = qMax(1, ACount);
}

void SetDialogUse(TDialogUse AUse) {
    State().Use = AUse;
}

TDialogUse DialogUse() {
    return State().Use;
}

// Returns the previous handler so a caller can restore it; while it is empty, declined errors go
// to ShowOrdinaryError.
TOrdinaryErrorHandler SetOrdinaryErrorHandler(TOrdinaryErrorHandler AHandler) {
    return std::exchange(State().Ordinary, std::move(AHandler));
}

// Returns the previous hook; while it is empty, TerminateNow flushes the streams and exits with
// failure status.
TTerminateProgram SetTerminateProgram(TTerminateProgram AHandler) {
    return std::exchange(State().Terminate, std::move(AHandler));
}

// Clears only what the duplicate rule, the flood rule and the error numbering count; handlers and
// settings stay.
void ResetReporterRun() {
    TReporterState& s = State();
    std::lock_guard guard(s.Lock);
    s.Seen.clear();
    s.Errors = 0;
    s.Recent.clear();
}

int ErrorsThisRun() {
    return State().Errors;
}

// Not owned; passing nullptr goes back to the headless presenter, and the presenter set before is
// returned.
TReportPresenter* SetReportPresenter(TReportPresenter* APresenter) {
    return std::exchange(State().Presenter, APresenter);
}

// Always returns a presenter: with none set, the static headless one answers.
TReportPresenter& ReportPresenter() {
    static THeadlessPresenter headless;
    TReportPresenter* p = State().Presenter;
    return p ? *p : headless;
}

namespace {

// Makes a text with every secret of the options at hand, the site's passwords included: those
// are in memory only while AMake runs.
QString WithAllSecrets(const TReportOptions& AOptions,
                       const std::function<QString(const QStringList& ASecrets)>& AMake) {
    // Without password loading, the secrets the options already hold are all there is to mask.
    if (!AOptions.LoadPasswords) {
        return AMake(AOptions.Secrets());
    }
    // Passwords are loaded into this local copy, so the caller's options never hold them.
    TReportOptions options = AOptions;
    try {
        TLoadedPasswords passwords(options);
        QStringList secrets = options.Secrets();
        const QString text = AMake(secrets);
        secrets.clear(); // unshared again, so that the wipe reaches them
        return text;
    } catch (const std::exception&) {
        return AMake(AOptions.Secrets());
    }
}

// A report made ready for showing, keeping or sending.
struct TPreparedReport {
    // ReportError replaces its Options with the reporter defaults before anything reads them.
    TErrorInfo Info;
    QStringList CustomLines;
    TActiveWindowFacts Window;
    QString DisplayMode;
    TSystemFacts System;
    QStringList Modules;
    QStringList Processes;
    // Empty for earlier crashes, off the GUI thread, when the options ask for none, or when the
    // presenter gives none.
    QByteArray Screenshot;

    // Builds fresh content on each call, so the text shown, sent and kept can carry different
    // reproduction text and notes, such as "Not sent: ..."; the secrets are cleared from the
    // content right after use.
    QString Text(const QString& AHowToReproduce = QString(),
                 const QStringList& ANotes = QStringList()) const {
        TReportContent content;
        content.Info = &Info;
        content.CustomLines = CustomLines;
        content.Window = Window;
        content.DisplayMode = DisplayMode;
        content.System = System;
        content.Modules = Modules;
        content.Processes = Processes;
        content.HowToReproduce = AHowToReproduce;
        content.Notes = ANotes;
        return WithAllSecrets(Info.Options, [&](const QStringList& ASecrets) {
            content.Secrets = ASecrets;
            const QString text = ReportText(content);
            content.Secrets.clear();
            return text;
        });
    }
    // One line, "Class: message", masked like the full text; it goes to the error stream and into
    // the package summary.
    QString Summary() const {
        return WithAllSecrets(Info.Options, [&](const QStringList& ASecrets) {
            return MaskSecrets(Info.ClassName + QStringLiteral(": ") + Info.Message, ASecrets);
        });
    }
};

// What goes with a report that is let go.
struct TSendChoice {
    QString HowToReproduce;
    bool Screenshot = false;
};

// False before a QCoreApplication exists, so early errors take the path of errors from another
// thread.
bool OnGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The text is always report.txt; the screenshot is added only when asked for and one was taken.
QByteArray Archive(const TPreparedReport& AReport, const QString& AText, bool AScreenshot) {
    QList<TArchiveEntry> entries{{QStringLiteral("report.txt"), AText.toUtf8()}};
    if (AScreenshot && !AReport.Screenshot.isEmpty()) {
        entries << TArchiveEntry{QStringLiteral("screenshot.png"), AReport.Screenshot};
    }
    return PackArchive(entries, AReport.Info.Options.ArchivePassword);
}

bool SendingConfigured(const TReportOptions& AOptions) {
    return AOptions.MailMode != TMailSendMode::None || AOptions.UploadMode != TUploadSendMode::None;
}

// Prefers the program's own exception message over what() when the error is one of its Exception
// types.
QString ErrorText(const std::exception& AError) {
    const auto* own = dynamic_cast<const Exception*>(&AError);
    return own ? own->Message() : QString::fromLocal8Bit(AError.what());
}

// Flushed at once, so the line is out even if the program ends right afterwards.
void WriteErrorLine(const QString& ALine) {
    std::fprintf(stderr, "%s\n", qPrintable(ALine));
    std::fflush(stderr);
}

// Keeps the archive in the report folder; the outcome names it, or says why it could not. A
// report already kept stays as it is, unless it is now to be sent: then this archive takes its
// place, marked for sending.
void Keep(TReportOutcome& AOutcome, const QByteArray& AArchive, const TReportOptions& AOptions,
          TKeptAs AAs) {
    // A second LocalOnly keep would only make a duplicate file, so the first stands; a ToSend keep
    // replaces it.
    if (!AOutcome.KeptFile.isEmpty() && AAs == TKeptAs::LocalOnly) {
        return;
    }
    try {
        const QString path =
            KeepReport(AArchive, ReportFileAppName(), AOptions.DateInFileName, AAs);
        // The old file is removed only after the new one was written, so a failed keep leaves the
        // earlier report in place.
        if (!AOutcome.KeptFile.isEmpty()) {
            QFile::remove(AOutcome.KeptFile);
        }
        AOutcome.KeptFile = path;
    } catch (const Exception& e) {
        // Keep failures are appended to SendError: a send error "timeout" followed by a keep error
        // "disk full" gives "timeout; disk full".
        AOutcome.SendError +=
            (AOutcome.SendError.isEmpty() ? QString() : QStringLiteral("; ")) + e.Message();
    }
}

// A kept report is sent under its kept file's send name; otherwise the name is built as
// app-yyyyMMdd-HHmmss-zzz-xxxxxxxx.zip, the last part being eight characters of a fresh UUID.
TReportPackage Package(const TPreparedReport& AReport, const QByteArray& AArchive,
                       const TReportOutcome& AOutcome) {
    TReportPackage p;
    p.Archive = AArchive;
    p.KeptPath = AOutcome.KeptFile;
    // A name of its own, so that a receiver never puts one report in place of another.
    p.FileName =
        AOutcome.KeptFile.isEmpty()
            ? QStringLiteral("%1-%2-%3.zip")
                  .arg(ReportFileAppName(),
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")),
                       QUuid::createUuid().toString(QUuid::Id128).left(8))
            : ReportSendName(AOutcome.KeptFile);
    p.AppName = ReportFileAppName();
    p.AppVersion = ProgramVersionBlock().FileVersion;
    p.Summary = AReport.Summary();
    return p;
}

// Sends the reports that were let go earlier but could not be sent then, each as it is; one
// that fails stays. A report the user kept back is never among them.
void SendKeptReports(const TReportOptions& AOptions, const TReportPackage& AJustSent) {
    // The report just sent is skipped, and a file that cannot be opened is passed over and left
    // where it is. Each other report reuses the just-sent package's app name and version.
    for (const QString& path : ReportsToSend()) {
        if (path == AJustSent.KeptPath) {
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        TReportPackage p = AJustSent;
        p.Archive = file.readAll();
        p.FileName = ReportSendName(path);
        p.KeptPath = path;
        p.Summary = QStringLiteral("kept report %1").arg(p.FileName);
        file.close();
        // The first failed send stops the loop, so the rest wait for a later successful send.
        if (!SendReport(AOptions, p).Ok) {
            return;
        }
        // Deleted only after its send succeeded.
        QFile::remove(path);
    }
}

// Sends a report that was let go; keeps it when it cannot go, with the reason in its notes and
// marked to go with the next send, or when the options keep every report.
void SendOrKeep(TReportOutcome& AOutcome, const TPreparedReport& AReport,
                const TSendChoice& AChoice) {
    const TReportOptions& o = AReport.Info.Options;
    const QString text = AReport.Text(AChoice.HowToReproduce);
    AOutcome.ReportText = text;
    const QByteArray archive = Archive(AReport, text, AChoice.Screenshot);
    // Remembered so that a file kept while the user was deciding can be removed once the send
    // succeeds.
    const QString keptBefore = AOutcome.KeptFile;
    TSendResult result;
    // With nothing set up no send is tried; the failure path below then keeps the report marked
    // for sending.
    if (!SendingConfigured(o)) {
        result.Ok = false;
        result.Errors << QStringLiteral("no way of sending is set up");
    } else {
        // The mail program attaches a file; the user may send it or not, so it stays.
        if (o.KeepReportFile || o.MailMode == TMailSendMode::MailProgram) {
            // Kept before the package is built, so the package carries the kept path and the send
            // name derived from it.
            Keep(AOutcome, archive, o, TKeptAs::LocalOnly);
        }
        const TReportPackage package = Package(AReport, archive, AOutcome);
        const auto work = [&] {
            // The passwords are loaded for the send and wiped when it is done.
            TReportOptions options = o;
            try {
                TLoadedPasswords passwords(options);
                result = SendReport(options, package);
                // Older kept reports are tried only after this one went out, and never through the
                // mail program, which leaves the sending to the user.
                if (result.Ok && options.SendKeptReports &&
                    options.MailMode != TMailSendMode::MailProgram) {
                    SendKeptReports(options, package);
                }
            } catch (const std::exception& e) {
                result.Ok = false;
                result.Errors << ErrorText(e);
            }
        };
        if (o.ShowSendProgress) {
            ReportPresenter().RunWhileSending(work);
        } else {
            work();
        }
    }
    AOutcome.Sent = result.Ok;
    // The file stays when the options keep every report or when the mail program still needs it.
    if (result.Ok && !keptBefore.isEmpty() && !o.KeepReportFile &&
        o.MailMode != TMailSendMode::MailProgram) {
        // Kept while it waited for the user; gone now that it was sent.
        QFile::remove(keptBefore);
        AOutcome.KeptFile.clear();
    }
    if (!result.Ok) {
        AOutcome.SendError = result.Errors.join(QStringLiteral("; "));
        // The kept copy carries the reason in its notes, so whoever reads it later sees why it was
        // not sent.
        AOutcome.ReportText = AReport.Text(AChoice.HowToReproduce,
                                           {QStringLiteral("Not sent: ") + AOutcome.SendError});
        Keep(AOutcome, Archive(AReport, AOutcome.ReportText, AChoice.Screenshot), o,
             TKeptAs::ToSend);
    }
}

// When nothing was kept, SendError holds the reason the keep failed.
QString KeptText(const TReportOutcome& AOutcome) {
    return AOutcome.KeptFile.isEmpty()
               ? QStringLiteral("The report could not be kept: %1").arg(AOutcome.SendError)
               : QStringLiteral("The report was kept in %1").arg(AOutcome.KeptFile);
}

// No dialog: the report is kept, one line goes to the error stream. It is marked to be sent
// only when the site sends without asking and no dialog will ask the user later.
void ReportWithoutDialog(TReportOutcome& AOutcome, const TPreparedReport& AReport, bool AAskLater) {
    const TReportOptions& o = AReport.Info.Options;
    // When a dialog will ask later, nothing is marked for sending now.
    const bool toSend = o.SendWithoutAsking && !AAskLater;
    const QString text = AReport.Text();
    AOutcome.ReportText = text;
    try {
        // A report kept only locally always includes the screenshot; one marked to go without
        // asking includes it only when attaching is ticked by default.
        Keep(AOutcome, Archive(AReport, text, !toSend || o.AttachScreenshotChecked), o,
             toSend ? TKeptAs::ToSend : TKeptAs::LocalOnly);
    } catch (const Exception& e) {
        AOutcome.SendError = e.Message();
    }
    WriteErrorLine(QStringLiteral("%1: %2 (%3)")
                       .arg(ReportFileAppName(), AReport.Summary(),
                            AOutcome.KeptFile.isEmpty()
                                ? QStringLiteral("report not kept: ") + AOutcome.SendError
                                : QStringLiteral("report kept in ") + AOutcome.KeptFile));
}

// A dialog kind of None with a screen: nobody is asked, so the report goes out only when the
// site sends without asking; otherwise it is kept.
void ReportSilently(TReportOutcome& AOutcome, const TPreparedReport& AReport) {
    const TReportOptions& o = AReport.Info.Options;
    try {
        if (o.SendWithoutAsking) {
            // Goes out with no reproduction text, and with the screenshot only when attaching is
            // ticked by default.
            SendOrKeep(AOutcome, AReport, {QString(), o.AttachScreenshotChecked});
        } else {
            AOutcome.ReportText = AReport.Text();
            Keep(AOutcome, Archive(AReport, AOutcome.ReportText, true), o, TKeptAs::LocalOnly);
        }
    } catch (const Exception& e) {
        AOutcome.SendError = e.Message();
    }
    // A report that was sent needs no line on the error stream.
    if (!AOutcome.Sent) {
        WriteErrorLine(QStringLiteral("%1: %2 (%3)")
                           .arg(ReportFileAppName(), AReport.Summary(), KeptText(AOutcome)));
    }
}

// Set while an error dialog is up, so a later error neither opens a nested dialog nor runs a
// queued one over it; atomic because errors of any thread read it.
std::atomic<bool> GDialogOpen{false};

void ReportWithDialog(TReportOutcome& AOutcome, const TPreparedReport& AReport,
                      bool AShowTerminate) {
    const TReportOptions& o = AReport.Info.Options;
    TDialogRequest request;
    request.Info = &AReport.Info;
    request.ReportText = AReport.Text();
    request.HasScreenshot = !AReport.Screenshot.isEmpty();
    request.ShowTerminate = AShowTerminate;
    request.EarlierCrash = AReport.Info.Origin == TErrorOrigin::EarlierCrash;
    // The screenshot is offered only when one exists, the error is not an earlier crash, the
    // option is shown, and the report can be sent by the user or without asking.
    request.Contents = ReportContentsText(o, AReport.CustomLines,
                                          request.HasScreenshot && !request.EarlierCrash &&
                                              o.ShowAttachScreenshotOption &&
                                              (o.ShowSendReportOption || o.SendWithoutAsking));
    AOutcome.Shown = true;
    GDialogOpen = true;
    TDialogAnswer answer;
    // The flag is reset on both paths; left set, every later error would be kept without a dialog.
    try {
        answer = ReportPresenter().ShowErrorDialog(request);
    } catch (...) {
        GDialogOpen = false;
        throw;
    }
    GDialogOpen = false;
    AOutcome.Terminate = answer.Terminate;
    if (!answer.Send) {
        if (answer.Discard) {
            // Discarding also deletes a file kept earlier, such as the one kept for another
            // thread's error.
            if (!AOutcome.KeptFile.isEmpty()) {
                QFile::remove(AOutcome.KeptFile);
                AOutcome.KeptFile.clear();
            }
            return;
        }
        // Kept back: it stays here and is never sent.
        AOutcome.ReportText = AReport.Text(answer.HowToReproduce);
        // A report kept back never includes the screenshot.
        Keep(AOutcome, Archive(AReport, AOutcome.ReportText, false), o, TKeptAs::LocalOnly);
        return;
    }
    SendOrKeep(AOutcome, AReport, {answer.HowToReproduce, answer.AttachScreenshot});
    if (!AOutcome.Sent) {
        // The warning gives the reason and either where the report was kept or why it could not
        // be.
        Dialogs().MessageDlg(QStringLiteral("The error report could not be sent (%1).\n%2.")
                                 .arg(AOutcome.SendError, KeptText(AOutcome)),
                             TMsgDlgType::Warning, mbOK);
    }
}

// Declared ahead because a queued dialog may also end the program.
void TerminateNow();

// An error of another thread was kept at once; its dialog follows on the GUI thread when the
// event loop gets to it.
void PresentLater(const TPreparedReport& AReport, const QString& AKeptFile, bool AShowTerminate) {
    // Report and path are copied into the queued call, because the caller's report is gone before
    // the event loop runs it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [AReport, AKeptFile, AShowTerminate] {
            // Skipped while another dialog is open or once the kept file has been removed.
            if (GDialogOpen || !QFile::exists(AKeptFile)) {
                return;
            }
            TReportOutcome outcome;
            outcome.KeptFile = AKeptFile;
            try {
                ReportWithDialog(outcome, AReport, AShowTerminate);
            } catch (const std::exception& e) {
                WriteErrorLine(QStringLiteral("%1: %2 (the reporter failed: %3)")
                                   .arg(ReportFileAppName(), AReport.Summary(),
                                        QString::fromLocal8Bit(e.what())));
            }
            if (outcome.Terminate) {
                TerminateNow();
            }
        },
        Qt::QueuedConnection);
}

// The hook is read under the lock but called outside it, so other threads are not held up while it
// runs.
void TerminateNow() {
    TTerminateProgram handler;
    {
        std::lock_guard guard(State().Lock);
        handler = State().Terminate;
    }
    if (handler) {
        handler();
        return;
    }
    // Without a hook, every C stream is flushed and _Exit ends the process without running
    // destructors or atexit handlers.
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

} // namespace

TReportOutcome ReportError(TErrorInfo AInfo) {
    TReportOutcome outcome;
    TReporterState& s = State();
    // Copied under the lock and run unlocked, so a handler can add or remove handlers without
    // changing the list for this error.
    std::vector<std::pair<THandlerId, TNotifyHandler>> notify;
    std::vector<std::pair<THandlerId, TCustomDataHandler>> customData;
    {
        std::lock_guard guard(s.Lock);
        notify = s.Notify.Handlers;
        customData = s.CustomData.Handlers;
    }
    TPreparedReport report;
    report.Info = std::move(AInfo);
    TErrorInfo& info = report.Info;
    // Options always start from the reporter defaults; notify handlers run afterwards and may
    // change them for this error.
    info.Options = ReporterDefaults();
    bool handle = true;
    // Every notify handler runs, even after one clears handle; a handler that throws is recorded
    // in the report, and the exception goes no further.
    for (const auto& [id, handler] : notify) {
        try {
            handler(info, handle);
        } catch (...) {
            info.HandlerFailures.append(HandlerFailure("Notification"));
        }
    }
    // A declined error is not counted by the duplicate or flood rules; failures of the ordinary
    // handler are swallowed.
    if (!handle) {
        TOrdinaryErrorHandler ordinary;
        {
            std::lock_guard guard(s.Lock);
            ordinary = s.Ordinary;
        }
        try {
            ordinary ? ordinary(info) : ShowOrdinaryError(info);
        } catch (...) {
        }
        return outcome;
    }
    outcome.Handled = true;

    bool floodTerminate = false;
    int errorNumber = 0;
    {
        std::lock_guard guard(s.Lock);
        const auto key = std::make_tuple(info.ClassName, info.Message, info.Address);
        // Earlier crashes are never duplicates; otherwise the same class, message and address a
        // second time returns Duplicate without counting.
        if (info.Options.NoDuplicateErrors && info.Origin != TErrorOrigin::EarlierCrash &&
            !s.Seen.insert(key).second) {
            outcome.Duplicate = true;
            return outcome;
        }
        // Numbered only after the duplicate check, so duplicates do not move the terminate-button
        // threshold.
        errorNumber = ++s.Errors;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        s.Recent.push_back(now);
        // A sliding window: with FloodWithinSecs 10 and FloodCount 5, a fifth error within 10
        // seconds of the oldest one still kept ends the program.
        while (!s.Recent.empty() &&
               s.Recent.front() < now - qint64(info.Options.FloodWithinSecs) * 1000) {
            s.Recent.pop_front();
        }
        floodTerminate = info.Options.FloodAction == TProgramAction::Terminate &&
                         int(s.Recent.size()) >= info.Options.FloodCount;
    }

    for (const auto& [id, handler] : customData) {
        try {
            handler(info, report.CustomLines);
        } catch (...) {
            info.HandlerFailures.append(HandlerFailure("Custom data"));
        }
    }
    // Symbolized only when no trace was given; the overload taking the recorded memory map is used
    // when one was captured.
    if (info.StackTrace.isEmpty() && !info.RawStack.isEmpty()) {
        info.StackTrace =
            info.RawStackMap.isEmpty()
                ? SymbolizeStack(info.RawStack, info.RawStackExactFirst)
                : SymbolizeStack(info.RawStack, info.RawStackMap, info.RawStackExactFirst);
    }
    const bool guiThread = OnGuiThread();
    TReportPresenter& presenter = ReportPresenter();
    // Window facts and the screenshot are taken only on the GUI thread and never for an earlier
    // crash.
    if (guiThread && info.Origin != TErrorOrigin::EarlierCrash) {
        report.Window = presenter.ActiveWindowFacts();
        if (info.Options.Screenshot) {
            report.Screenshot = presenter.ActiveWindowScreenshot();
        }
    }
    if (info.Options.Items.test(riDisplayMode)) {
        report.DisplayMode = presenter.DisplayMode();
    }
    report.System = GatherSystemFacts(info.Options.Items);
    if (info.Options.ModulesAndProcesses) {
        report.Modules = LoadedModules();
        report.Processes = RunningProcesses();
    }

    const TDialogUse use = DialogUse();
    // Always counts as having a screen whatever the presenter says; Auto asks the presenter.
    const bool screen =
        use == TDialogUse::Always || (use == TDialogUse::Auto && presenter.HasScreen());
    // A dialog shown now needs the GUI thread and no dialog already open; on other threads,
    // dialogLater queues one to the GUI thread once the report was kept.
    const bool dialog = screen && use != TDialogUse::Never &&
                        info.Options.Dialog == TDialogKind::Detailed && guiThread &&
                        presenter.CanShowDialogs() && !GDialogOpen;
    // With TerminateButtonFromError 3, the terminate button appears from the third counted error
    // of the run onwards.
    const bool showTerminate = info.Options.TerminateButton == TProgramAction::Terminate &&
                               errorNumber >= info.Options.TerminateButtonFromError;
    const bool dialogLater = !guiThread && screen && use != TDialogUse::Never &&
                             info.Options.Dialog == TDialogKind::Detailed &&
                             presenter.CanShowDialogs() && QCoreApplication::instance();
    try {
        if (dialog) {
            ReportWithDialog(outcome, report, showTerminate);
        } else if (screen && info.Options.Dialog == TDialogKind::None) {
            ReportSilently(outcome, report);
        } else {
            ReportWithoutDialog(outcome, report, dialogLater);
            if (dialogLater && !outcome.KeptFile.isEmpty()) {
                PresentLater(report, outcome.KeptFile, showTerminate);
            }
        }
    } catch (const std::exception& e) {
        outcome.SendError = QString::fromLocal8Bit(e.what());
        WriteErrorLine(QStringLiteral("%1: %2 (the reporter failed: %3)")
                           .arg(ReportFileAppName(), report.Summary(), outcome.SendError));
    }
    // The flood rule ends the program even when the user did not answer with terminate.
    if (floodTerminate) {
        outcome.Terminate = true;
    }
    // Ends the program only after the report was kept or sent.
    if (outcome.Terminate) {
        TerminateNow();
    }
    return outcome;
}

// Any failure in making or reporting the error info is swallowed here.
void StandardErrorNotify(std::exception_ptr AError) {
    try {
        ReportError(MakeErrorInfo(AError, TErrorOrigin::StandardNotify));
    } catch (...) {
        // The reporter never takes the program down with it.
    }
}
