#pragma once

#include "access/AccessSettings.h"
#include "dbframework/QvConfigInfo.h"
#include "dbframework/QvMSAccess.h"
#include "dbframework/QvSQLDatabase.h"
#include "platform/runtime/Component.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Threads: GUI thread only: the data module, its unit state and dtmAccess have no lock.

class TUserAccessHelper;

// A notification callback; the sender is the object that raises it.
using TNotifyEvent = std::function<void(TComponent* ASender)>;

// The access data module: who uses the program, and what that person may do.
//
// It owns the three connections of the user side (dbEmpMast: users, employees and the login
// procedures; dbUserAccess: rights; dbCFG: agency configuration), all looked up by program name
// through one connection-library component. It logs users in (login dialog checked by the
// qvsp_Login procedure, or the Windows account), keeps the server-side login session of the
// primary login, checks and changes passwords, and answers questions about users, agencies and
// access levels.
//
// One instance exists for the program, the global dtmAccess, created at start-up owned by the
// application. The dialogs are reached through the seam of access/AccessDialogs.h. Look-ups
// never treat "not found" as an error: user facts and agency values come back empty, access
// levels "XX". Everything runs on the GUI thread.
class TdtmAccess : public TComponent {
public:
    // Plain module: the connections use the configuration file's own login.
    explicit TdtmAccess(TComponent* AOwner);
    // AFilename names an INI file whose section [SQL] (Username, Password) gives the SQL
    // Server login of all three connections; when either is missing, the configured fallback
    // login is used (see LoadSqlLoginFromFile).
    TdtmAccess(TComponent* AOwner, const QString& AFilename);
    // AConnectionStringOverlay is laid over every connection string (name=value pairs; an
    // empty value removes the pair). ARaiseProgramNameSetException refuses database components
    // whose program name was set before the module set it.
    TdtmAccess(TComponent* AOwner, const QString& AConnectionStringOverlay,
               bool ARaiseProgramNameSetException);
    // Logs out (an error goes to the crash reporter's standard notification and is otherwise
    // ignored) and clears the global dtmAccess when it names this module.
    ~TdtmAccess() override;

    // ---- Components ------------------------------------------------------------------------
    TQvConfigInfo* QvConfigInfo;
    TQvSQLDatabase* dbEmpMast;
    TQvSQLDatabase* dbUserAccess;
    TQvSQLDatabase* dbCFG;
    TQvMSQuery* qryFindUserByWindowsUserName;
    TQvMSQuery* qryMaxFieldLength;
    TQvMSQuery* sqlUsers_SelectAll;
    TQvMSQuery* qryCheckPassword;
    TQvMSQuery* qryUpdatePassword;
    TQvMSStoredProc* qvsp_Login;
    TQvMSStoredProc* qvsp_Logout;
    TQvMSStoredProc* qvsp_WriteLoginHistory;
    TQvMSStoredProc* qvsp_CheckPasswordStrength;
    TQvMSQuery* sqlEmpMast_Select;
    TQvMSQuery* qryFindEmployeeByUserName;
    TQvMSQuery* qryCfgAgncy;
    TQvMSQuery* qryModules;
    TQvMSQuery* qryAccessV4_SelectAll;

    // ---- Login, logout, passwords ----------------------------------------------------------

    // Identifies the user: by the Windows account when the configuration allows it (primary
    // logins only), else by the login dialog, shown again after every refused attempt until
    // the user logs in or cancels. A primary login first logs the current user out and, when
    // accepted, becomes the program's user with a server-side session. Returns the accepted
    // login name, empty when nobody was accepted. Never raises: an error is reported through
    // the crash reporter's standard notification and the login counts as cancelled.
    QString Login(const QString& ADialogCaption, bool APrimaryLogin);
    // Ends the server-side session of the primary login, if any, and forgets the user.
    void Logout();
    // Accepts a user without a dialog (the login is recorded in the login history).
    void SetUserName(const QString& ACommandLineLoginName, bool APrimaryLogin);
    // The account the program runs under, at most 30 characters.
    QString GetWindowsUserName() const;

    bool CheckUserExists(const QString& sLoginName);
    bool CheckUserPassWord(const QString& sLoginName, const QString& sPassWord);
    // False with the server's reason in AErrorMessage when the password is refused.
    bool CheckPasswordStrength(const QString& ALoginName, const QString& ANewPassword,
                               QString& AErrorMessage);
    // Checks the strength, then stores the new password; false with the reason otherwise.
    bool UpdateUserPassword(const QString& ALoginName, const QString& ANewPassword,
                            QString& AErrorMessage);

    // Called with the module after every accepted login, in the order added; the same callback
    // may be added twice.
    void AddAfterLoginEvent(TNotifyEvent AAfterLoginEvent);

    // The configuration's library folder.
    QString GetLibPath() const;
    QString LibPath() const { return GetLibPath(); }

    // ---- User facts ------------------------------------------------------------------------
    // Each is empty when the login name or its employee row is unknown.

    QString GetLoginPERNO(const QString& ALoginName); // trimmed, upper-cased
    QString GetLoginOFFNAME(const QString& sLoginName);
    QString GetLoginOFFRANK(const QString& sLoginName);
    QString GetLoginRank(const QString& sLoginName);
    QString GetLoginSSN(const QString& sLoginName);
    QString GetUserUnit(const QString& sLoginName);
    QString GetLoginOFFBADGE(const QString& sLoginName); // EMPID "/" BADGE_NUMBER
    // "LAST, FIRST M" or "FIRST M LAST".
    QString GetUserLongName(const QString& sLoginName, bool bLastNameFirst);
    QString GetLoginName(const QString& sPerno);
    QString GetEmployeeNameByPerNo(const QString& APerNo);
    // Office telephone of the current user, read once per login.
    QString Telephone();

    // ---- Agencies --------------------------------------------------------------------------

    QString GetUserPrimaryAgency(const QString& sUserName);
    // The installation's own agency; empty on any error.
    QString GetPrimaryAgency();
    // Empty on any error.
    QString GetAgencyNameFromAbrev(const QString& sAgencyAbrev);
    QString GetPrimaryAgencyState(const QString& sAgencyAbbrev);

    // ---- Access levels ---------------------------------------------------------------------
    // A level is "XX" (no access), "FA" (full), "LA" (own agency only) or another stored code,
    // trimmed and upper-cased; never empty.

    QString GetAccessLevel(const QString& ALoginName, const QString& ASuite, const QString& AModule,
                           const QString& ASection);
    QString GetAccessLevelByPerNo(const QString& APerNo, const QString& ASuite,
                                  const QString& AModule, const QString& ASection);
    // The level, limited to "LA" for an agency other than the user's own unless the
    // configuration allows all agencies.
    QString GetAccessLevelByAgency(const QString& sLoginName, const QString& sSuite,
                                   const QString& sModule, const QString& sSection,
                                   const QString& sAgency);
    // As GetAccessLevelByAgency for the agency that the report number begins with.
    QString GetAccessLevelByReportNumber(const QString& sLoginName, const QString& sSuite,
                                         const QString& sModule, const QString& sSection,
                                         const QString& sReportNumber);
    // The 1 to 4 characters before the first digit when it stands at position 2 to 5;
    // otherwise empty ('ABC1500123' gives 'ABC').
    static QString AgencyFromReportNumber(const QString& AText);

    // ---- Rights administration -------------------------------------------------------------

    // Adds a level to the catalogue of a right; an existing one is left as it is.
    void AddAccessLevel(const QString& sSuite, const QString& sModule, const QString& sSection,
                        const QString& sLevel, const QString& sModuleDesc,
                        const QString& sSectionDesc, const QString& sLevelDesc);
    // Removes a level from the catalogue and from every user who holds it.
    void DeleteAccessLevel(const QString& sSuite, const QString& sModule, const QString& sSection,
                           const QString& sLevel);
    // Grants a right: a new row with sLevel, or an existing row raised to "FA".
    void AddUserAccess(const QString& sSuite, const QString& sModule, const QString& sSection,
                       const QString& sLevel, const QString& sPerno);

    // Fills the crash reporter's six custom fields (PerNo, user name, full name, agency name,
    // agency abbreviation, state) for the current user.
    void GetCustomFieldValuePairs();

    // ---- State -----------------------------------------------------------------------------

    const QString& UserName() const { return FUserName; }
    const QString& xsUserName() const { return FUserName; }
    // Key of the server-side session of the current primary login; empty when there is none.
    const QString& LoginSessionKey() const { return FLoginSessionKey; }
    bool CanViewJuvenileInfo() const { return FCanViewJuvenileInfo; }
    bool AllowAllAgencyAccess() const { return FAllowAllAgencyAccess; }
    bool UseWindowsAuthentication() const { return FUseWindowsAuthentication; }
    // The current user's agency abbreviation, set by each accepted login.
    const QString& xsAgencyAbbrev() const { return FAgencyAbbrev; }
    const QString& xsUsersSql() const { return FUsersSql; }
    // The running program's file name and file version, sent with every login.
    const QString& ModuleName() const { return FModuleName; }
    const QString& ModuleVersion() const { return FModuleVersion; }
    TUserAccessHelper* UserAccessHelper() const { return FUserAccessHelper.get(); }

protected:
    // The creation steps, run by every constructor after its own assignments.
    void DataModuleCreate();
    void DataModuleDestroy();
    // With a settings file given at creation: lays its SQL login (or the fallback login) over
    // the connection strings.
    void LoadSqlLoginFromFile();
    bool HasDesignTimeProgramName() const;
    void DoAfterLogin();

private:
    void CreateComponents();
    void UpdateCanViewJuvenileInfo();
    // Opens sqlUsers_SelectAll for one login name.
    void OpenUsersByName(const QString& ALoginName);
    // The shared user-fact lookup: ABuild makes the result from the employee row.
    QString UserFact(const QString& ALoginName,
                     const std::function<QString(TQvMSQuery* AEmployee)>& ABuild);
    void ClearUser();
    void SetMaskedLogin(const QString& AUserId, const QString& APassword);

    QString FUsersSql;
    QString FAgencyAbbrev;
    QString FUserName;
    QString FTelephone;
    bool FAllowAllAgencyAccess = true;
    QString FLoginSessionKey;
    bool FUseWindowsAuthentication = false;
    bool FCanViewJuvenileInfo = false;
    bool FCreateOverride = false;
    QString FConfigFilename;
    QString FConnectionStringOverlay;
    bool FRaiseProgramNameSetException = false;
    std::vector<TNotifyEvent> FAfterLoginEvents;
    std::unique_ptr<TUserAccessHelper> FUserAccessHelper;
    QString FModuleName;
    QString FModuleVersion;
};

// The program's access data module; none before start-up creates it.
extern TdtmAccess* dtmAccess;

// Forward to the global dtmAccess, which must exist.
QString AccessLogin(const QString& ADialogCaption, bool APrimaryLogin);
QString AccessGetAccessLevel(const QString& ALoginName, const QString& ASuite,
                             const QString& AModule, const QString& ASection);
QString AccessGetLoginOFFNAME(const QString& sLoginName);
QString AccessGetLoginPERNO(const QString& ALoginName);

// Use-counted set-up of the unit: registers the record-lock error as one the crash reporter
// leaves to the program. Runs after ErrorReportSetup::initialization().
namespace dmAccess {
void initialization();
void finalization();
} // namespace dmAccess
