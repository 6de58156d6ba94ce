/*
 * Holds the crash reporter's process-wide state for this program in one lazily built object: the
 * custom field lists, the agency and application names, the unreported error classes and the two
 * handler ids. ErrorReportSetup::initialization fills that state and puts ConfigureErrorReport and
 * AddCustomErrorFields first in the reporter's chains; finalization takes them out once the use
 * count returns to zero. For each report, ConfigureErrorReport applies a fixed set of options,
 * then lets "ErrorReporting.ini" choose the way of sending and hands the password reading to the
 * options' LoadPasswords. TQvCustomErrorInfo and AddCustomErrorFields read and write the same name
 * and value lists, and the CustomFields table gives both of them the order and maximum length of
 * each field.
 */
#include "crashreport/ErrorReportSetup.h"

#include "dbframework/WrenfoldCfg.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/IniFile.h"
#include "platform/runtime/OsInfo.h"
#include "platform/runtime/Text.h"

#include <QFileInfo>

#include <algorithm>
#include <typeindex>
#include <vector>

namespace {

const QString FieldPerNo = QStringLiteral("QVPerNo");
const QString FieldUserName = QStringLiteral("QVUserName");
const QString FieldFullName = QStringLiteral("QVFullName");
const QString FieldAgencyName = QStringLiteral("QVAgencyName");
const QString FieldAgencyAbbrev = QStringLiteral("QVAgencyAbbrev");
const QString FieldState = QStringLiteral("QVState");

// Pairs a field name, held by reference to one of the constants above, with the most characters
// its value may keep.
struct TCustomField {
    const QString& Name;
    int MaxLength;
};

// The report shows the fields in this order, each cut to its length.
const TCustomField CustomFields[] = {
    {FieldPerNo, 15},      {FieldUserName, 20},    {FieldFullName, 50},
    {FieldAgencyName, 50}, {FieldAgencyAbbrev, 4}, {FieldState, 2},
};

// Searches CustomFields in order; a name not in the table gives 0, which SetFieldValue treats as
// no limit. For example, FieldState gives 2 and FieldAgencyAbbrev gives 4.
int MaxLengthOf(const QString& AName) {
    for (const TCustomField& f : CustomFields) {
        if (f.Name == AName) {
            return f.MaxLength;
        }
    }
    return 0;
}

// UseCount counts initialization calls that finalization has not yet matched. Info is built on
// this struct's own FieldNames and FieldValues, so a setter called through CustomErrorInfo()
// changes the same lists that ErrorFieldNames() and ErrorFieldValues() return. Info does not own
// those lists.
struct TSetupState {
    int UseCount = 0;
    QStringList FieldNames;
    QStringList FieldValues;
    TQvCustomErrorInfo Info{&FieldNames, &FieldValues};
    QString AgencyName;
    QString AppName;
    std::vector<std::type_index> Unreported;
    THandlerId NotifyId = 0;
    THandlerId CustomDataId = 0;
};

// A function-local static is built on its first call, so the accessors and handlers find a
// constructed object whatever order the program's static objects are built in.
TSetupState& Setup() {
    static TSetupState state;
    return state;
}

QString ProgramFolder() {
    return QFileInfo(TrimText(ConfigSearchPlaces().ProgramFile())).path();
}

// Drops everything from the last dot onward: "inv.exe" gives "inv", "a.b.exe" gives "a.b", and a
// name with no dot comes back whole.
QString AppNameOf(const QString& AProgramFile) {
    const QString name = QFileInfo(AProgramFile).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.left(dot) : name;
}

// The report items the setup switches on, each named after the fact it adds.
const TReportItem AllReportItems[] = {
    riAppStartTime, riAppName,     riAppVersion,   riAppCommandLine, riAppBuildDate, riErrorTime,
    riErrorAddress, riErrorModule, riErrorClass,   riErrorMessage,   riWindowClass,  riWindowTitle,
    riControlClass, riControlText, riComputerName, riUserName,       riTotalMemory,  riFreeMemory,
    riTotalDisk,    riFreeDisk,    riUptime,       riProcessor,      riDisplayMode,  riOsType,
    riOsBuild,      riOsUpdate,    riOsLanguage,   riNetIp,          riNetMask,      riNetGateway,
    riNetDns1,      riNetDns2,     riNetDhcp,
};

// The baseline every report starts from. The settings file later overrides only the sending
// fields, plus ArchivePassword when the file has ZipPassword.
void SetReportOptions(TReportOptions& AOptions) {
    TReportOptions& o = AOptions;
    o.ShowSendProgress = true;
    o.DateInFileName = true;
    o.Screenshot = true;
    o.ScreenshotActiveWindowOnly = true;
    o.SendKeptReports = true;
    // A report leaves only when the user presses Send, and without the screenshot unless the
    // user ticks it; a site that wants otherwise says so in the settings file.
    o.SendWithoutAsking = false;
    o.AttachScreenshotChecked = false;
    o.ShowDetailsButton = true;
    o.DialogOnTop = true;
    o.ShowSendReportOption = true;
    o.ShowAttachScreenshotOption = true;
    // Each item listed in AllReportItems is switched on in the Items set.
    for (const TReportItem item : AllReportItems) {
        o.Items.set(item);
    }
    o.NoDuplicateErrors = true;
    o.AskHowToReproduce = true;
    o.ModulesAndProcesses = true;
    o.CpuRegisters = true;
    o.FreezeDetection = true;
    o.Dialog = TDialogKind::Detailed;
    o.KeepReportFile = false;
    o.TerminateButton = TProgramAction::Terminate;
    o.TerminateButtonFromError = 2;
    o.AutoCloseSecs = 30;
    o.FloodAction = TProgramAction::None;
    o.FreezeTimeoutSecs = 60;
    o.ArchivePassword = ErrorReportDefaults::ArchivePassword();
}

} // namespace

void ReadErrorReportSendSettings(TReportOptions& AOptions, const TMemIniFile& AIni) {
    const QString& section = ErrorReportDefaults::SettingsSection;
    // text and number read keys of the one settings section, falling back to the given default
    // when a key is absent.
    const auto text = [&](const char* AKey, const QString& ADefault) {
        return AIni.ReadString(section, QLatin1String(AKey), ADefault);
    };
    const auto number = [&](const char* AKey, int ADefault) {
        return AIni.ReadInteger(section, QLatin1String(AKey), ADefault);
    };
    TReportOptions& o = AOptions;
    o.ArchivePassword = text("ZipPassword", ErrorReportDefaults::ArchivePassword());
    o.CaFile = text("CAFile", QString());
    o.SendWithoutAsking = AIni.ReadBool(section, QStringLiteral("SendWithoutAsking"), false);

    // With no Method key the value is 4, an HTTP upload to ReceiverUrl on port 80, unless URL or
    // WebPort say otherwise.
    const int method = number("Method", 4);
    switch (method) {
    case 0:
        o.MailMode = TMailSendMode::None;
        o.UploadMode = TUploadSendMode::None;
        return;
    case 1:
    // Methods 1 to 3 share recipient, subject and body. Methods 2 and 3 also read the sender, and
    // only method 3 reads the SMTP server, port (25 by default) and user. For example, Method=2
    // sends straight to the recipient's mail exchanger with SMTPFrom as sender.
    case 2:
    case 3:
        o.UploadMode = TUploadSendMode::None;
        o.MailTo = text("EmailDestAddress", ErrorReportDefaults::SupportMailbox());
        o.MailSubject =
            text("Subject", QStringLiteral("Technical support from: ") + ErrorReportAppName());
        o.MailBody = text("Message", QStringLiteral("An untrapped exception occured, see attached "
                                                    "log and screenshot for more details."));
        if (method == 1) {
            o.MailMode = TMailSendMode::MailProgram;
            return;
        }
        o.MailFrom = text("SMTPFrom", ErrorReportDefaults::SenderAddress());
        if (method == 2) {
            o.MailMode = TMailSendMode::DirectToMx;
            return;
        }
        o.MailMode = TMailSendMode::SmtpServer;
        o.SmtpHost = text("SMTPHost", ErrorReportDefaults::MailServer());
        o.SmtpPort = number("SMTPPort", 25);
        o.SmtpUser = text("SMTPUserID", QString());
        return;
    case 4:
    case 5:
    case 6:
        o.MailMode = TMailSendMode::None;
        // Method 4 is HTTP, 5 is HTTP with TLS, and 6 is FTP. The default port follows: 4 gives
        // 80, 5 gives 443 and 6 gives 21. UploadTls is only ever switched on here, for method 5,
        // and never switched off.
        o.UploadMode = method == 6 ? TUploadSendMode::Ftp : TUploadSendMode::Http;
        if (method == 5) {
            o.UploadTls = true;
        }
        o.UploadUrl = text("URL", ErrorReportDefaults::ReceiverUrl());
        o.UploadUser = text("WebUser", QString());
        o.UploadPort = number("WebPort", method == 4 ? 80 : method == 5 ? 443 : 21);
        return;
    default:
        // Any other method keeps the reporter's own send settings.
        return;
    }
}

// Reads only the password the chosen mode needs; the other password field keeps whatever value it
// had.
void ReadErrorReportPasswords(TReportOptions& AOptions, const TMemIniFile& AIni) {
    const QString& section = ErrorReportDefaults::SettingsSection;
    if (AOptions.MailMode == TMailSendMode::SmtpServer) {
        AOptions.SmtpPassword = AIni.ReadString(section, QStringLiteral("SMTPPassword"), QString());
    }
    if (AOptions.UploadMode != TUploadSendMode::None) {
        AOptions.UploadPassword =
            AIni.ReadString(section, QStringLiteral("WebPassword"), QString());
    }
}

// ---------------------------------------------------------------------------------------------

TQvCustomErrorInfo::TQvCustomErrorInfo(QStringList* AFieldNames, QStringList* AFieldValues)
    : FOwnFieldLists(false), FFieldNames(AFieldNames), FFieldValues(AFieldValues) {}

TQvCustomErrorInfo::TQvCustomErrorInfo()
    : FOwnFieldLists(true), FFieldNames(new QStringList), FFieldValues(new QStringList) {}

TQvCustomErrorInfo::~TQvCustomErrorInfo() {
    if (FOwnFieldLists) {
        delete FFieldNames;
        delete FFieldValues;
    }
}

QString TQvCustomErrorInfo::GetFieldValue(const QString& AFieldName) const {
    const qsizetype i = FFieldNames->indexOf(AFieldName);
    return i >= 0 && i < FFieldValues->size() ? FFieldValues->at(i) : QString();
}

// A repeated name replaces the value at the first place indexOf finds, so setting a field again
// does not grow the lists. For example, SetState("  ABC ") is trimmed to "ABC" and cut to "AB".
void TQvCustomErrorInfo::SetFieldValue(const QString& AFieldName, const QString& AFieldValue,
                                       int AMaxLength) {
    QString value = TrimText(AFieldValue);
    if (AMaxLength > 0) {
        value.truncate(AMaxLength);
    }
    const qsizetype i = FFieldNames->indexOf(AFieldName);
    if (i >= 0 && i < FFieldValues->size()) {
        (*FFieldValues)[i] = value;
        return;
    }
    FFieldNames->append(AFieldName);
    FFieldValues->append(value);
}

// Each getter and setter below goes through GetFieldValue or SetFieldValue, and each setter cuts
// the value to its field's length from CustomFields.
QString TQvCustomErrorInfo::PerNo() const {
    return GetFieldValue(FieldPerNo);
}
void TQvCustomErrorInfo::SetPerNo(const QString& AValue) {
    SetFieldValue(FieldPerNo, AValue, MaxLengthOf(FieldPerNo));
}
QString TQvCustomErrorInfo::UserName() const {
    return GetFieldValue(FieldUserName);
}
void TQvCustomErrorInfo::SetUserName(const QString& AValue) {
    SetFieldValue(FieldUserName, AValue, MaxLengthOf(FieldUserName));
}
QString TQvCustomErrorInfo::FullName() const {
    return GetFieldValue(FieldFullName);
}
void TQvCustomErrorInfo::SetFullName(const QString& AValue) {
    SetFieldValue(FieldFullName, AValue, MaxLengthOf(FieldFullName));
}
QString TQvCustomErrorInfo::AgencyName() const {
    return GetFieldValue(FieldAgencyName);
}
void TQvCustomErrorInfo::SetAgencyName(const QString& AValue) {
    SetFieldValue(FieldAgencyName, AValue, MaxLengthOf(FieldAgencyName));
}
QString TQvCustomErrorInfo::AgencyAbbrev() const {
    return GetFieldValue(FieldAgencyAbbrev);
}
void TQvCustomErrorInfo::SetAgencyAbbrev(const QString& AValue) {
    SetFieldValue(FieldAgencyAbbrev, AValue, MaxLengthOf(FieldAgencyAbbrev));
}
QString TQvCustomErrorInfo::State() const {
    return GetFieldValue(FieldState);
}
void TQvCustomErrorInfo::SetState(const QString& AValue) {
    SetFieldValue(FieldState, AValue, MaxLengthOf(FieldState));
}

// ---------------------------------------------------------------------------------------------

QStringList& ErrorFieldNames() {
    return Setup().FieldNames;
}

QStringList& ErrorFieldValues() {
    return Setup().FieldValues;
}

TQvCustomErrorInfo& CustomErrorInfo() {
    return Setup().Info;
}

// Returned by reference so that callers can write the name in place.
QString& ErrorReportAgencyName() {
    return Setup().AgencyName;
}

QString ErrorReportAppName() {
    return Setup().AppName;
}

// Adding a class already in the list does nothing. std::type_index compares exact types, so a
// class derived from a listed one still gets reported.
void AddUnreportedErrorClass(const std::type_info& AClass) {
    std::vector<std::type_index>& list = Setup().Unreported;
    if (std::find(list.begin(), list.end(), std::type_index(AClass)) == list.end()) {
        list.emplace_back(AClass);
    }
}

bool IsUnreportedErrorClass(const std::type_info& AClass) {
    const std::vector<std::type_index>& list = Setup().Unreported;
    return std::find(list.begin(), list.end(), std::type_index(AClass)) != list.end();
}

// An unreported class sets AHandle to false and leaves the options untouched. Any other error gets
// the baseline options, then the sending settings.
void ConfigureErrorReport(TErrorInfo& AInfo, bool& AHandle) {
    if (AInfo.ErrorType && IsUnreportedErrorClass(*AInfo.ErrorType)) {
        AHandle = false;
        return;
    }
    AHandle = true;
    SetReportOptions(AInfo.Options);

    // FindErrorReportFolder returns a folder that ends in a separator, so the file name can be
    // appended directly. If no configuration file is found, the exception leaves this handler.
    const QString settings = ResolvePathNoCase(FindErrorReportFolder(ProgramFolder()) +
                                               ErrorReportDefaults::SettingsFileName);
    // With no settings file, the report is uploaded by HTTP to the built-in receiver on port 80,
    // and no password loader is set.
    if (!FileExists(settings)) {
        AInfo.Options.UploadMode = TUploadSendMode::Http;
        AInfo.Options.UploadUrl = ErrorReportDefaults::ReceiverUrl();
        AInfo.Options.UploadPort = 80;
        return;
    }
    // The ini object lives only inside the lambda, so the file is closed before this handler
    // returns. Method is read again here because ReadErrorReportSendSettings does not return it.
    const int method = [&] {
        const TMemIniFile ini(settings);
        ReadErrorReportSendSettings(AInfo.Options, ini);
        return ini.ReadInteger(ErrorReportDefaults::SettingsSection, QStringLiteral("Method"), 4);
    }();
    // Method 0, and any method outside 1 to 6, gets no password loader because there are no
    // credentials to read.
    if (method >= 1 && method <= 6) {
        // The passwords are read again only when the report is masked or sent, so that they
        // are not held while the dialog waits for the user.
        AInfo.Options.LoadPasswords = [settings](TReportOptions& AOptions) {
            ReadErrorReportPasswords(AOptions, TMemIniFile(settings));
        };
    }
}

// Lines come out in CustomFields order, whatever order the fields were set in, and fields never
// set are left out. Before a login this gives only QVUserName=UNKNOWN and QVAgencyName=UNKNOWN.
// Values are cut and trimmed again here because the lists can also be written directly through
// ErrorFieldNames and ErrorFieldValues.
void AddCustomErrorFields(TErrorInfo& AInfo, QStringList& ALines) {
    ALines.clear();
    const QStringList& names = ErrorFieldNames();
    const QStringList& values = ErrorFieldValues();
    for (const TCustomField& f : CustomFields) {
        const qsizetype i = names.indexOf(f.Name);
        if (i >= 0 && i < values.size()) {
            ALines.append(f.Name + QLatin1Char('=') + TrimText(values[i].left(f.MaxLength)));
        }
    }
}

QString FindErrorReportFolder(const QString& AFolder) {
    const QString file =
        TWrenfoldIni::FindConfigFileFrom(AFolder, QStringLiteral("TARNLINK.INI not found"),
                                         QStringLiteral("WRENFOLD.INI not found."));
    // QFileInfo::path returns the folder without a trailing separator, so one is added.
    QString folder = QFileInfo(file).path();
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder;
}

// ---------------------------------------------------------------------------------------------

const QString ErrorReportDefaults::SettingsFileName = QStringLiteral("ErrorReporting.ini");
const QString ErrorReportDefaults::SettingsSection = QStringLiteral("ErrorReporting");

QString ErrorReportDefaults::SupportMailbox() {
    return QStringLiteral(VARROWBY_REPORT_MAILBOX);
}

QString ErrorReportDefaults::SenderAddress() {
    return QStringLiteral(VARROWBY_REPORT_SENDER);
}

QString ErrorReportDefaults::MailServer() {
    return QStringLiteral(VARROWBY_REPORT_MAIL_SERVER);
}

QString ErrorReportDefaults::ReceiverUrl() {
    return QStringLiteral("http://" VARROWBY_REPORT_RECEIVER_HOST "/Scripts/EurekaDispatcher.exe");
}

QString ErrorReportDefaults::ArchivePassword() {
    return QStringLiteral("{E9E9F25C-57DE-4FA6-BB55-F91568FEB58A}");
}

// ---------------------------------------------------------------------------------------------

void ErrorReportSetup::initialization() {
    TSetupState& s = Setup();
    // Only the first call sets the state up; later calls only raise the count. For example, two
    // calls leave UseCount at 2, and only the second finalization releases the state.
    if (s.UseCount++ > 0) {
        return;
    }
    // Clearing before the two setters leaves exactly two entries, QVUserName and then
    // QVAgencyName.
    s.FieldNames.clear();
    s.FieldValues.clear();
    s.Info.SetUserName(QStringLiteral("UNKNOWN"));
    s.Info.SetAgencyName(QStringLiteral("UNKNOWN"));
    s.AppName = AppNameOf(TrimText(ConfigSearchPlaces().ProgramFile()));
    s.NotifyId = AddNotifyHandler(&ConfigureErrorReport, TChainPlace::First);
    s.CustomDataId = AddCustomDataHandler(&AddCustomErrorFields, TChainPlace::First);
    s.Unreported.clear();
    // What the user can put right is a message, not a fault to report.
    AddUnreportedErrorClass<EUserError>();
    AddUnreportedErrorClass<EConnectError>();
    // The watchdog runs before any report is made, so it takes the freeze settings that every
    // report of this program carries from the defaults.
    ReporterDefaults().FreezeDetection = true;
    ReporterDefaults().FreezeTimeoutSecs = 60;
}

void ErrorReportSetup::finalization() {
    TSetupState& s = Setup();
    // A finalization with no matching initialization does nothing; only the call that brings the
    // count to zero removes the handlers and empties the state.
    if (s.UseCount == 0 || --s.UseCount > 0) {
        return;
    }
    RemoveNotifyHandler(s.NotifyId);
    RemoveCustomDataHandler(s.CustomDataId);
    s.Unreported.clear();
    s.FieldNames.clear();
    s.FieldValues.clear();
    s.AgencyName.clear();
    s.AppName.clear();
}
