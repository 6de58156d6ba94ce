#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <bitset>
#include <functional>

// Threads: an options object belongs to the report being made; the defaults are set up on the GUI
// thread before the first report.

// The facts a report may hold, each switched on or off by the program for every report.
enum TReportItem {
    riAppStartTime,
    riAppName,
    riAppVersion,
    riAppCommandLine,
    riAppBuildDate,
    riErrorTime,
    riErrorAddress,
    riErrorModule,
    riErrorClass,
    riErrorMessage,
    riWindowClass,
    riWindowTitle,
    riControlClass,
    riControlText,
    riComputerName,
    riUserName,
    riTotalMemory,
    riFreeMemory,
    riTotalDisk,
    riFreeDisk,
    riUptime,
    riProcessor,
    riDisplayMode,
    riOsType,
    riOsBuild,
    riOsUpdate,
    riOsLanguage,
    riNetIp,
    riNetMask,
    riNetGateway,
    riNetDns1,
    riNetDns2,
    riNetDhcp,
    riCount
};
using TReportItems = std::bitset<riCount>;

// How a report goes out by e-mail.
enum class TMailSendMode {
    None,
    MailProgram, // the user's mail program opens a message with the report attached
    DirectToMx,  // delivered to the recipient domain's mail exchanger on port 25
    SmtpServer,  // handed to a named SMTP server, with login and STARTTLS
};

// How a report goes out by upload.
enum class TUploadSendMode {
    None,
    Http, // HTTP POST; HTTPS when UploadTls is set
    Ftp,
};

enum class TDialogKind {
    None,     // no dialog: the report is kept and sent as configured
    Detailed, // the error dialog with details, options and countdown
};

// What a button or an automatic rule does to the program.
enum class TProgramAction {
    None,
    Terminate,
};

// Everything the program decides about one report. The reporter makes a fresh copy of
// ReporterDefaults() for every error and hands it to the notification chain, whose handlers
// change it; nothing set here outlives the report.
struct TReportOptions {
    TReportOptions();

    // --- The dialog
    TDialogKind Dialog = TDialogKind::Detailed;
    bool ShowDetailsButton = true;
    bool DialogOnTop = true;
    bool ShowSendReportOption = true;       // the user is offered to send the report
    bool ShowAttachScreenshotOption = true; // the "attach screenshot" box is offered
    bool AttachScreenshotChecked = false;   // ... and ticked
    bool AskHowToReproduce = false;         // a box for what the user was doing
    int AutoCloseSecs = 0;                  // 0: the dialog waits for the user
    TProgramAction TerminateButton = TProgramAction::Terminate;
    int TerminateButtonFromError = 2; // the n-th error of the run shows it first
    bool NoDuplicateErrors = true;    // same class, message and address: shown once per run

    // --- Errors that keep coming: after FloodCount errors within FloodWithinSecs
    TProgramAction FloodAction = TProgramAction::None;
    int FloodCount = 10;
    int FloodWithinSecs = 60;

    // --- What the report holds
    TReportItems Items; // all on by default
    bool ModulesAndProcesses = false;
    bool CpuRegisters = false;

    // --- Screenshot
    bool Screenshot = true;                 // take one for the report
    bool ScreenshotActiveWindowOnly = true; // only the active window, never the whole screen

    // --- Consent
    // Off: a report leaves only when the user presses Send; closing the dialog in any other
    // way keeps it here, and a report made without a dialog is only kept. On (a site's
    // explicit choice): the report also goes when the dialog closes without a choice and when
    // there is no dialog, unless the user pressed Don't send.
    bool SendWithoutAsking = false;

    // --- Files and sending
    bool ShowSendProgress = true;
    bool DateInFileName = true;
    bool KeepReportFile = false;  // keep the archive also after it was sent
    bool SendKeptReports = false; // a successful send also sends the kept reports that were let
                                  // go but could not be sent then (never one the user kept back)
    QString ArchivePassword;      // empty: the archive is not encrypted

    TMailSendMode MailMode = TMailSendMode::None;
    QString MailTo; // addresses separated by ";" or ","
    QString MailSubject;
    QString MailBody;
    QString MailFrom;
    QString SmtpHost;
    int SmtpPort = 25;
    QString SmtpUser;
    QString SmtpPassword;

    TUploadSendMode UploadMode = TUploadSendMode::None;
    QString UploadUrl;
    int UploadPort = 0; // 0: the port of the URL or of its scheme
    bool UploadTls = false;
    QString UploadUser;
    QString UploadPassword;

    QString CaFile; // extra certificate authorities for HTTPS and STARTTLS

    // Fills SmtpPassword and UploadPassword from where the site keeps them. When set, the
    // passwords stay out of the report while it waits for the user: the reporter calls this
    // just before it masks the report's text and just before it sends, and wipes them after.
    std::function<void(TReportOptions& AOptions)> LoadPasswords;

    // --- Freeze detection
    bool FreezeDetection = false;
    int FreezeTimeoutSecs = 60;

    // The passwords above, for masking them wherever report text goes.
    QStringList Secrets() const;
};

// Overwrites the text's characters where no other string shares them, then empties it.
void WipeText(QString& AText);
void WipeBytes(QByteArray& ABytes);

// The passwords of AOptions filled through its LoadPasswords for the object's lifetime and wiped
// at its end. Without LoadPasswords it changes nothing. Raises what LoadPasswords raises.
class TLoadedPasswords {
public:
    explicit TLoadedPasswords(TReportOptions& AOptions);
    ~TLoadedPasswords();
    TLoadedPasswords(const TLoadedPasswords&) = delete;
    TLoadedPasswords& operator=(const TLoadedPasswords&) = delete;

private:
    TReportOptions& FOptions;
    bool FLoaded = false;
};

// The options every report starts from. Set once by the program, before errors happen.
TReportOptions& ReporterDefaults();
