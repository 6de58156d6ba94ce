#pragma once

#include "platform/reporter/Reporter.h"

#include <QString>
#include <QStringList>

#include <typeinfo>

// Threads: the reporter may run the handlers on any thread; the field lists are written only by the
// GUI thread at login and are not locked.

class TMemIniFile;

// What this program gives its crash reporter: the options of every report, the way of sending
// taken from "ErrorReporting.ini" beside the agency configuration file, six custom fields that
// say who was logged in, and the error classes the reporter leaves alone.

// Typed access to a pair of lists of custom report fields (names and values, position by
// position). The six properties are the fields the access data module fills after a login.
class TQvCustomErrorInfo {
public:
    // Works on the given lists and does not own them.
    TQvCustomErrorInfo(QStringList* AFieldNames, QStringList* AFieldValues);
    // Makes two lists of its own and frees them with itself.
    TQvCustomErrorInfo();
    ~TQvCustomErrorInfo();
    TQvCustomErrorInfo(const TQvCustomErrorInfo&) = delete;
    TQvCustomErrorInfo& operator=(const TQvCustomErrorInfo&) = delete;

    // The value at the name's position; empty when the name is missing or the value list is
    // shorter.
    QString GetFieldValue(const QString& AFieldName) const;
    // Trims blanks and control characters, keeps at most AMaxLength characters (when above 0),
    // then replaces the value at the name's position or appends name and value.
    void SetFieldValue(const QString& AFieldName, const QString& AFieldValue, int AMaxLength);

    QString PerNo() const;
    void SetPerNo(const QString& AValue);
    QString UserName() const;
    void SetUserName(const QString& AValue);
    QString FullName() const;
    void SetFullName(const QString& AValue);
    QString AgencyName() const;
    void SetAgencyName(const QString& AValue);
    QString AgencyAbbrev() const;
    void SetAgencyAbbrev(const QString& AValue);
    QString State() const;
    void SetState(const QString& AValue);

    bool OwnFieldLists() const { return FOwnFieldLists; }
    QStringList& FieldNames() { return *FFieldNames; }
    QStringList& FieldValues() { return *FFieldValues; }

private:
    bool FOwnFieldLists;
    QStringList* FFieldNames;
    QStringList* FFieldValues;
};

// The custom report fields, name by name and value by value. Before the first login they hold
// "QVUserName" and "QVAgencyName" with "UNKNOWN"; the access data module fills the six fields
// after a login.
QStringList& ErrorFieldNames();
QStringList& ErrorFieldValues();
TQvCustomErrorInfo& CustomErrorInfo();

// The current user's agency name, written by the access data module at login.
QString& ErrorReportAgencyName();

// The program file's name without its extension.
QString ErrorReportAppName();

// Errors of exactly these classes (not of classes derived from them) are left to the
// program's ordinary error handling.
void AddUnreportedErrorClass(const std::type_info& AClass);
template <class E>
void AddUnreportedErrorClass() {
    AddUnreportedErrorClass(typeid(E));
}
bool IsUnreportedErrorClass(const std::type_info& AClass);

// Notification handler, first in the reporter's chain: leaves the unreported classes alone and
// sets every option of the report, the way of sending from "ErrorReporting.ini" (read anew for
// every report) included; its passwords are left to the options' LoadPasswords. Raises the
// configuration search's error when there is no agency configuration file; the reporter notes that
// in the report and goes on.
void ConfigureErrorReport(TErrorInfo& AInfo, bool& AHandle);

// The way of sending that the settings file's "ErrorReporting" section gives (Method 0 sends
// nothing, 1 to 3 by e-mail, 4 to 6 by upload; any other method keeps AOptions' own), and
// whether the site sends reports without asking the user (SendWithoutAsking, off unless set).
// The passwords are not read here: see ReadErrorReportPasswords.
void ReadErrorReportSendSettings(TReportOptions& AOptions, const TMemIniFile& AIni);

// The passwords the settings file gives for the way of sending AOptions has: SMTPPassword for
// an SMTP server, WebPassword for an upload. ConfigureErrorReport has the reporter call this
// only while it masks or sends a report.
void ReadErrorReportPasswords(TReportOptions& AOptions, const TMemIniFile& AIni);

// Custom-data handler, first in the reporter's chain: the six fields as "name=value" lines, each
// value cut to its field's length.
void AddCustomErrorFields(TErrorInfo& AInfo, QStringList& ALines);

// The folder of the agency configuration file as the configuration search finds it from
// AFolder, with a trailing separator. Raises EConfigFileError "TARNLINK.INI not found" or
// "WRENFOLD.INI not found.".
QString FindErrorReportFolder(const QString& AFolder);

// The settings file's name, and the built-in endpoints and archive password it defaults to.
namespace ErrorReportDefaults {
extern const QString SettingsFileName; // "ErrorReporting.ini"
extern const QString SettingsSection;  // "ErrorReporting"
QString SupportMailbox();
QString SenderAddress();
QString MailServer();
QString ReceiverUrl();
QString ArchivePassword();
} // namespace ErrorReportDefaults

// Use-counted set-up and release of the unit's process-wide state: the field lists with the
// two "UNKNOWN" fields, the application name, the two handlers first in the reporter's chains,
// and an empty list of unreported classes. The first initialization sets it all up, the last
// finalization releases it.
namespace ErrorReportSetup {
void initialization();
void finalization();
} // namespace ErrorReportSetup
