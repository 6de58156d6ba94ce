/*
 * Holds the program's login session and answers questions about users, agencies and access rights
 * over three database connections. Construction makes the connections, queries and stored
 * procedures; DataModuleCreate then reads settings, lays the SQL login over the connection strings
 * and picks the permission helper. Login either accepts a matching Windows user or loops over the
 * login dialog and the login procedure, keeps the session key of a primary login, loads agency,
 * crash-report fields and the juvenile-view right, and runs the after-login callbacks; Logout ends
 * the session. Password, user-fact and rights operations share query components, so each call sets
 * its own SQL and parameters on them.
 */
#include "access/dmAccess.h"

#include "access/AccessDialogs.h"
#include "access/UserAccessHelper.h"
#include "crashreport/ErrorReportSetup.h"
#include "dbframework/QvConfigInfo.h"
#include "dbframework/QvDBCommon.h"
#include "dbframework/QvDBLib.h"
#include "dbframework/QvMSAccess.h"
#include "dbframework/QvSQLDatabase.h"
#include "dbframework/QvUniqueID.h"
#include "platform/reporter/Reporter.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/IniFile.h"
#include "platform/runtime/OsInfo.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/VersionBlock.h"

#include <QFileInfo>
#include <QRegularExpression>

// The global module, used by the dialogs and the free functions; the destructor of the module it
// points to resets it.
TdtmAccess* dtmAccess = nullptr;

namespace {

// Access level strings compared with, and written to, the rights tables.
const QString FullAccess = QStringLiteral("FA");
const QString LimitedAccess = QStringLiteral("LA");
const QString ExpiredMessage = QStringLiteral("Your password has expired and must be changed.");
// Replacement for a masked login part in a connect error.
const QString Masked = QStringLiteral("********");

// Where the statements of the rights administration compare the four keys of a right.
const QString RightConditions =
    QStringLiteral("SUITE = :SUITE AND MODULE = :MODULE AND SECTION = :SECTION AND %1 = :%1");

// The module's connections. The SQL login that the module lays over their strings is its own
// secret: a connect error that repeats it (a server's "Login failed for user ..." does) has it
// masked before anyone sees the message.
class TAccessDatabase : public TQvSQLDatabase {
public:
    using TQvSQLDatabase::TQvSQLDatabase;

    // Texts to mask as whole words, set by SetMaskedLogin; empty entries are skipped.
    QStringList FMaskedTexts;

protected:
    // Example: with user "appuser", "Login failed for user 'appuser'." becomes "Login failed for
    // user '********'.". The lookarounds stop a match inside a longer word, and escaping makes the
    // text's characters match literally. The same exception object is rethrown with the new
    // message.
    void DoConnect() override {
        try {
            TQvSQLDatabase::DoConnect();
        } catch (Exception& e) {
            QString message = e.Message();
            for (const QString& text : FMaskedTexts) {
                if (!text.isEmpty()) {
                    message.replace(QRegularExpression(QStringLiteral("(?<![\\w])%1(?![\\w])")
                                                           .arg(QRegularExpression::escape(text)),
                                                       QRegularExpression::CaseInsensitiveOption),
                                    Masked);
                }
            }
            e.SetMessage(message);
            throw;
        }
    }
};

// One stored-procedure parameter: name, field type, direction and size.
struct TParamDecl {
    const char* Name;
    TFieldType DataType;
    TParamType Direction;
    int Size;
};

// Types, directions and sizes are set after the call text, on the parameters looked up by name.
TQvMSStoredProc* MakeProc(TComponent* AOwner, const char* AName, TQvSQLDatabase* AConnection,
                          const QString& ACall, std::initializer_list<TParamDecl> AParams) {
    auto* proc = MakeComponent<TQvMSStoredProc>(AOwner, AName);
    proc->SetConnection(AConnection);
    proc->SetSQL(ACall);
    for (const TParamDecl& d : AParams) {
        TParam& p = proc->ParamByName(QLatin1String(d.Name));
        p.SetDataType(d.DataType);
        p.SetParamType(d.Direction);
        p.SetSize(d.Size);
    }
    return proc;
}

// Overwrites a secret's characters before letting it go; copies made earlier keep theirs.
void Wipe(QString& ASecret) {
    ASecret.fill(QChar(u'\0'));
    ASecret.clear();
}

// Forgets a secret that a statement's parameter still holds after the call.
void WipeParam(TParam& AParam) {
    // A null parameter holds nothing to wipe; otherwise the value is taken out, the parameter
    // cleared and the copy overwritten.
    if (!AParam.IsNull()) {
        QString value = AParam.AsString();
        AParam.Clear();
        Wipe(value);
    }
}

// Closes a data set when the scope ends, so lookups that return early or raise leave it closed.
class TCloseOnExit {
public:
    explicit TCloseOnExit(TDataSet* ADataSet) : FDataSet(ADataSet) {}
    ~TCloseOnExit() {
        try {
            FDataSet->Close();
        } catch (...) {
            // the error that left the scope is the one that counts
        }
    }
    TCloseOnExit(const TCloseOnExit&) = delete;
    TCloseOnExit& operator=(const TCloseOnExit&) = delete;

private:
    TDataSet* FDataSet;
};

// The free functions go through the global module and raise rather than touch null.
TdtmAccess& GlobalAccess() {
    if (!dtmAccess) {
        throw Exception(QStringLiteral("The access data module has not been created"));
    }
    return *dtmAccess;
}

// How many times dmAccess::initialization ran without a matching finalization.
int GUnitUseCount = 0;

} // namespace

// ---- Construction ------------------------------------------------------------------------------

TdtmAccess::TdtmAccess(TComponent* AOwner) : TComponent(AOwner) {
    // The plain constructor: no config file and no connection-string overlay.
    CreateComponents();
    DataModuleCreate();
}

// Only this constructor sets FCreateOverride, so only it makes LoadSqlLoginFromFile read a login
// from AFilename.
TdtmAccess::TdtmAccess(TComponent* AOwner, const QString& AFilename) : TComponent(AOwner) {
    CreateComponents();
    FCreateOverride = true;
    FConfigFilename = AFilename;
    DataModuleCreate();
}

// The overlay is applied in DataModuleCreate; with the flag set, a program name already on a
// connection raises there.
TdtmAccess::TdtmAccess(TComponent* AOwner, const QString& AConnectionStringOverlay,
                       bool ARaiseProgramNameSetException)
    : TComponent(AOwner) {
    CreateComponents();
    FConnectionStringOverlay = AConnectionStringOverlay;
    FRaiseProgramNameSetException = ARaiseProgramNameSetException;
    DataModuleCreate();
}

// Logs out before the components go, and clears the global only when it points here.
TdtmAccess::~TdtmAccess() {
    DataModuleDestroy();
    if (dtmAccess == this) {
        dtmAccess = nullptr;
    }
}

// All three connections are TAccessDatabase, so their connect errors are masked; SetMaskedLogin
// relies on this when it casts them.
void TdtmAccess::CreateComponents() {
    SetName(QStringLiteral("dtmAccess"));
    QvConfigInfo = MakeComponent<TQvConfigInfo>(this, "QvConfigInfo");
    const auto database = [this](const char* AName) {
        TQvSQLDatabase* db = MakeComponent<TAccessDatabase>(this, AName);
        db->Options().ReadProvider(QStringLiteral("SQLOLEDB.1"));
        db->SetQvConfigInfo(QvConfigInfo);
        return db;
    };
    dbEmpMast = database("dbEmpMast");
    dbUserAccess = database("dbUserAccess");
    dbCFG = database("dbCFG");

    qryFindUserByWindowsUserName =
        MakeQuery(this, "qryFindUserByWindowsUserName", dbEmpMast,
                  QStringLiteral("SELECT * FROM Users WHERE WindowsUserName = :WindowsUserName"));
    qryMaxFieldLength = MakeQuery(
        this, "qryMaxFieldLength", dbEmpMast,
        QStringLiteral("SELECT COLUMNPROPERTY(OBJECT_ID('USERS'), :Field, 'PRECISION') AS LENGTH"));
    // Made without SQL; OpenUsersByName and GetLoginName give it a text on every call.
    sqlUsers_SelectAll = MakeQuery(this, "sqlUsers_SelectAll", dbEmpMast, QString());
    qryCheckPassword =
        MakeQuery(this, "qryCheckPassword", dbEmpMast,
                  QStringLiteral("SELECT dbo.fnqv_CheckPassword (:UserName, :Password) AS Valid"));
    // One batch stores the new encrypted password, stamps the change date, clears the change-now
    // flag and returns @@ROWCOUNT, so zero means no row had that user name.
    qryUpdatePassword = MakeQuery(
        this, "qryUpdatePassword", dbEmpMast,
        QStringLiteral("UPDATE Users SET EncryptedPassword = dbo.fnqv_EncryptPassword "
                       "(:Password), PwdLastChanged = GETDATE(), PwdChangeNow = 0\r\nWHERE "
                       "UserName = :UserName\r\nSELECT @@ROWCOUNT AS Successful"));

    // User name and password are limited to 15 characters and the session key to 22; the expiry
    // flag, error message and session key come back as output parameters.
    qvsp_Login = MakeProc(this, "qvsp_Login", dbEmpMast,
                          QStringLiteral("{:RETURN_VALUE = CALL qvsp_Login (:UserName, :Password, "
                                         ":PasswordExpired, :ErrorMessage, :PrimaryLogin, "
                                         ":ModuleName, :ModuleVersion, :LoginSessionKey)}"),
                          {{"RETURN_VALUE", ftInteger, ptResult, 0},
                           {"UserName", ftString, ptInput, 15},
                           {"Password", ftString, ptInput, 15},
                           {"PasswordExpired", ftBoolean, ptInputOutput, 0},
                           {"ErrorMessage", ftString, ptInputOutput, 300},
                           {"PrimaryLogin", ftBoolean, ptInput, 0},
                           {"ModuleName", ftString, ptInput, 128},
                           {"ModuleVersion", ftString, ptInput, 128},
                           {"LoginSessionKey", ftString, ptInputOutput, 22}});
    qvsp_Logout = MakeProc(
        this, "qvsp_Logout", dbEmpMast,
        QStringLiteral("{:RETURN_VALUE = CALL qvsp_Logout (:LoginSessionKey)}"),
        {{"RETURN_VALUE", ftInteger, ptResult, 0}, {"LoginSessionKey", ftString, ptInput, 22}});
    qvsp_WriteLoginHistory = MakeProc(
        this, "qvsp_WriteLoginHistory", dbEmpMast,
        QStringLiteral("{:RETURN_VALUE = CALL qvsp_WriteLoginHistory (:UserName, :Success, "
                       ":PrimaryLogin, :ModuleName, :ModuleVersion, :LoginSessionKey)}"),
        {{"RETURN_VALUE", ftInteger, ptResult, 0},
         {"UserName", ftString, ptInput, 15},
         {"Success", ftBoolean, ptInput, 0},
         {"PrimaryLogin", ftBoolean, ptInput, 0},
         {"ModuleName", ftString, ptInput, 128},
         {"ModuleVersion", ftString, ptInput, 128},
         {"LoginSessionKey", ftString, ptInputOutput, 22}});
    qvsp_CheckPasswordStrength =
        MakeProc(this, "qvsp_CheckPasswordStrength", dbEmpMast,
                 QStringLiteral("{:RETURN_VALUE = CALL qvsp_CheckPasswordStrength (:UserName, "
                                ":Password, :ErrorMessage)}"),
                 {{"RETURN_VALUE", ftBoolean, ptResult, 0},
                  {"UserName", ftString, ptInput, 15},
                  {"Password", ftString, ptInput, 15},
                  {"ErrorMessage", ftString, ptInputOutput, 300}});

    sqlEmpMast_Select =
        MakeQuery(this, "sqlEmpMast_Select", dbEmpMast,
                  QStringLiteral("SELECT PERNO, SSN, FNAME, MNAME, LNAME, UNIT, RANK, NAME, "
                                 "EMPID,BADGE_NUMBER\r\nFROM EMPMAST\r\nWHERE PERNO = :PerNo"));
    sqlEmpMast_Select->ParamByName(QStringLiteral("PerNo")).SetDataType(ftString);
    qryFindEmployeeByUserName = MakeQuery(
        this, "qryFindEmployeeByUserName", dbEmpMast,
        QStringLiteral("SELECT Users.UserName, EmpMast.*\r\nFROM Users\r\nLEFT JOIN EmpMast ON "
                       "(Users.PerNo = EmpMast.PerNo)\r\nWHERE UserName = :UserName"));
    qryFindEmployeeByUserName->ParamByName(QStringLiteral("UserName")).SetDataType(ftString);
    qryCfgAgncy = MakeQuery(
        this, "qryCfgAgncy", dbCFG,
        QStringLiteral("SELECT ORG_STATEA FROM CFGAGNCY WHERE ORG_ABBREV = :AGCY_ABBREVIATION"));
    qryCfgAgncy->ParamByName(QStringLiteral("AGCY_ABBREVIATION")).SetDataType(ftString);
    qryCfgAgncy->SetReadOnly(true);
    qryModules =
        MakeQuery(this, "qryModules", dbUserAccess, QStringLiteral("SELECT * FROM UAMODULES"));
    qryAccessV4_SelectAll = MakeQuery(this, "qryAccessV4_SelectAll", dbUserAccess,
                                      QStringLiteral("SELECT * FROM ACCESSv4"));
}

// Runs in DataModuleCreate before its own SetProgramName calls, so it only sees names present at
// construction.
bool TdtmAccess::HasDesignTimeProgramName() const {
    for (TComponent* component : Components()) {
        if (auto* db = dynamic_cast<TQvSQLDatabase*>(component)) {
            if (!db->ProgramName().isEmpty()) {
                return true;
            }
        }
    }
    return false;
}

void TdtmAccess::DataModuleCreate() {
    if (FRaiseProgramNameSetException && HasDesignTimeProgramName()) {
        throw Exception(QStringLiteral("One of the dmAccess.TQvSQLDatabase components has the "
                                       "ProgramName field set at Design Time.  Please remove."));
    }
    // An empty overlay leaves the config info's own settings.
    if (!FConnectionStringOverlay.isEmpty()) {
        QvConfigInfo->SetOverrideSettings(true);
        QvConfigInfo->SetConnectionStringOverlay(FConnectionStringOverlay);
    }
    dbCFG->SetProgramName(QStringLiteral("Cfg"));
    dbEmpMast->SetProgramName(QStringLiteral("EmpMast"));
    dbUserAccess->SetProgramName(QStringLiteral("UserAccess"));

    // Module name and version go with every login and login-history call.
    const QString program = ProgramFilePath();
    FModuleName = QFileInfo(program).fileName();
    TVersionInfo version;
    ReadVersionBlock(program, version);
    FModuleVersion = version.FileVersion;

    FAfterLoginEvents.clear();
    FCanViewJuvenileInfo = false;

    // Runs before the ini is read; when FCreateOverride is set it writes the connection-string
    // overlay.
    LoadSqlLoginFromFile();

    const TMemIniFile ini(QvConfigInfo->WrenfoldIni());
    FUserName.clear();
    // Missing settings default to all agencies allowed, no Windows authentication and permission
    // caching on.
    FAllowAllAgencyAccess =
        ini.ReadBool(AccessSettings::Section, AccessSettings::AllowAllAgencyAccess, true);
    FUseWindowsAuthentication =
        ini.ReadBool(AccessSettings::Section, AccessSettings::UseWindowsAuthentication, false);
    const bool caching =
        ini.ReadBool(AccessSettings::Section, AccessSettings::PermissionCaching, true);

    if (caching) {
        // The caching helper is used unless PermissionCaching is false; both kinds work on the
        // EmpMast and UserAccess connections.
        FUserAccessHelper = std::make_unique<TUserAccessCachingHelper>(dbEmpMast, dbUserAccess);
    } else {
        FUserAccessHelper = std::make_unique<TUserAccessHelper>(dbEmpMast, dbUserAccess);
    }

    // Base text for OpenUsersByName and GetLoginName, which append their own where clause.
    FUsersSql =
        QStringLiteral("SELECT /* 000042-000000 */ UserName, PerNo  FROM USERS (readuncommitted)");
}

// A failing logout is reported, not raised, so destruction continues.
void TdtmAccess::DataModuleDestroy() {
    try {
        Logout();
    } catch (...) {
        StandardErrorNotify(std::current_exception());
    }
    FAfterLoginEvents.clear();
    FUserAccessHelper.reset();
}

// Login sources in order: the SQL section of AFilename, then the fallback pair from the agency
// configuration file when both values are set, else the built-in default. An unreadable file or an
// empty value moves on to the next source, and password copies are wiped once used.
void TdtmAccess::LoadSqlLoginFromFile() {
    if (!FCreateOverride) {
        return;
    }
    QString user;
    QString password;
    try {
        const TMemIniFile file(FConfigFilename);
        user = file.ReadString(QStringLiteral("SQL"), QStringLiteral("Username"), QString());
        password = file.ReadString(QStringLiteral("SQL"), QStringLiteral("Password"), QString());
    } catch (const Exception&) {
        user.clear();
        Wipe(password);
    }
    if (user.isEmpty() || password.isEmpty()) {
        // The fallback login is a setting of the agency configuration file, with the login that
        // installations have always had as its default.
        user = AccessSettings::DefaultFallbackSqlUserName();
        password = AccessSettings::DefaultFallbackSqlPassword();
        try {
            const TMemIniFile ini(QvConfigInfo->WrenfoldIni());
            const QString configuredUser = ini.ReadString(
                AccessSettings::Section, AccessSettings::FallbackSqlUserName, QString());
            QString configuredPassword = ini.ReadString(
                AccessSettings::Section, AccessSettings::FallbackSqlPassword, QString());
            if (!configuredUser.isEmpty() && !configuredPassword.isEmpty()) {
                user = configuredUser;
                password = configuredPassword;
            }
            Wipe(configuredPassword);
        } catch (const Exception&) {
            // an unreadable configuration file keeps the default
        }
    }
    QvConfigInfo->SetConnectionStringOverlay(QStringLiteral("Integrated Security=;User ID=") +
                                             user + QStringLiteral(";Password=") + password);
    // Masks both parts in any later connect error of the three connections.
    SetMaskedLogin(user, password);
    Wipe(password);
}

void TdtmAccess::SetMaskedLogin(const QString& AUserId, const QString& APassword) {
    for (TQvSQLDatabase* db : {dbEmpMast, dbUserAccess, dbCFG}) {
        // The cast holds because CreateComponents makes all three as TAccessDatabase.
        static_cast<TAccessDatabase*>(db)->FMaskedTexts = QStringList{AUserId, APassword};
    }
}

// ---- Login and logout --------------------------------------------------------------------------

QString TdtmAccess::Login(const QString& ADialogCaption, bool APrimaryLogin) {
    // Returns the accepted user name, or empty when cancelled, refused or failed; errors are
    // reported here and never raised.
    QString result;
    try {
        const QString windowsUser = GetWindowsUserName();
        bool accepted = false;
        // A primary login ends the current session first; a secondary login leaves FUserName and
        // the session key as they are.
        if (APrimaryLogin) {
            Logout();
        }

        // The Windows path is taken only for a primary login with the setting on, and only when
        // the Users row for this Windows account has UseWindowsAuthentication set; then no dialog
        // is shown.
        if (APrimaryLogin && FUseWindowsAuthentication && !windowsUser.isEmpty()) {
            OpenWithParam(qryFindUserByWindowsUserName, QStringLiteral("WindowsUserName"),
                          windowsUser);
            if (!qryFindUserByWindowsUserName->IsEmpty() &&
                qryFindUserByWindowsUserName
                    ->FieldByName(QStringLiteral("UseWindowsAuthentication"))
                    ->AsBoolean()) {
                const QString name =
                    qryFindUserByWindowsUserName->FieldByName(QStringLiteral("UserName"))
                        ->AsString();
                qryFindUserByWindowsUserName->Close();
                // Passed as not primary, so SetUserName neither logs out again nor stores a
                // session key; it writes the history row and sets FUserName.
                SetUserName(name, false);
                accepted = true;
                result = name;
            }
            qryFindUserByWindowsUserName->Close();
        }

        if (!accepted) {
            // Typed names are cut to the width of the USERNAME column: with a width of 15, a
            // 20-character name is sent as its first 15.
            OpenWithParam(qryMaxFieldLength, QStringLiteral("Field"), QStringLiteral("USERNAME"));
            const int maxLength =
                qryMaxFieldLength->FieldByName(QStringLiteral("LENGTH"))->AsInteger();
            qryMaxFieldLength->Close();

            // Loops until a login is accepted or the dialog is cancelled; each refused attempt
            // shows the procedure's message for 5 seconds and then a fresh dialog.
            for (;;) {
                TLoginDialogAnswer answer = AccessDialogs().ShowLoginDialog(ADialogCaption, true);
                if (!answer.Login) {
                    Wipe(answer.Password);
                    break;
                }
                const QString name = answer.UserName.left(maxLength);
                qvsp_Login->ParamByName(QStringLiteral("UserName")).SetAsString(name);
                qvsp_Login->ParamByName(QStringLiteral("Password")).SetAsString(answer.Password);
                qvsp_Login->ParamByName(QStringLiteral("PrimaryLogin")).SetAsBoolean(APrimaryLogin);
                qvsp_Login->ParamByName(QStringLiteral("ModuleName")).SetAsString(FModuleName);
                qvsp_Login->ParamByName(QStringLiteral("ModuleVersion"))
                    .SetAsString(FModuleVersion);
                // The password parameter is wiped whether the call succeeds or raises.
                try {
                    qvsp_Login->ExecProc();
                } catch (...) {
                    WipeParam(qvsp_Login->ParamByName(QStringLiteral("Password")));
                    Wipe(answer.Password);
                    throw;
                }
                WipeParam(qvsp_Login->ParamByName(QStringLiteral("Password")));

                // A true return value means the server accepted. An expired password must then be
                // changed, and an explicit request offers the change, both without asking for the
                // old one; declining either makes the whole login fail.
                if (qvsp_Login->ParamByName(QStringLiteral("RETURN_VALUE")).AsBoolean()) {
                    const QString sessionKey =
                        qvsp_Login->ParamByName(QStringLiteral("LoginSessionKey")).AsString();
                    accepted = true;
                    if (qvsp_Login->ParamByName(QStringLiteral("PasswordExpired")).AsBoolean()) {
                        accepted =
                            AccessDialogs().ShowChangePasswordDialog(name, false, ExpiredMessage);
                    } else if (answer.RequestChangePassword) {
                        accepted = AccessDialogs().ShowChangePasswordDialog(name, false, QString());
                    }
                    if (accepted) {
                        // Only a primary login becomes the module's user and session; a secondary
                        // one just returns the name.
                        if (APrimaryLogin) {
                            FUserName = name;
                            FLoginSessionKey = sessionKey;
                        }
                        result = name;
                    } else if (!sessionKey.isEmpty()) {
                        // The login does not count, so the session it opened ends here.
                        qvsp_Logout->ParamByName(QStringLiteral("LoginSessionKey"))
                            .SetAsString(sessionKey);
                        qvsp_Logout->ExecProc();
                    }
                    Wipe(answer.Password);
                    break;
                }
                // Wiped before the message, so the typed password is not held while it shows.
                Wipe(answer.Password);
                ShowTimedMessage(QStringLiteral("Invalid Login Attempt"),
                                 qvsp_Login->ParamByName(QStringLiteral("ErrorMessage")).AsString(),
                                 5);
            }
        }

        // For a secondary login FUserName is still the earlier user, so these steps work on that
        // user.
        if (accepted) {
            // The user's own agency wins; an empty one falls back to the configured primary
            // agency.
            FAgencyAbbrev = TrimText(GetUserPrimaryAgency(FUserName));
            if (FAgencyAbbrev.isEmpty()) {
                FAgencyAbbrev = GetPrimaryAgency();
            }
            ErrorReportAgencyName() = GetAgencyNameFromAbrev(FAgencyAbbrev);
            GetCustomFieldValuePairs();
            UpdateCanViewJuvenileInfo();
            DoAfterLogin();
        }
    } catch (...) {
        result.clear();
        StandardErrorNotify(std::current_exception());
        if (APrimaryLogin) {
            // A primary login that fails leaves nobody logged in, also when the error came
            // after the user was accepted.
            try {
                Logout();
            } catch (...) {
                StandardErrorNotify(std::current_exception());
            }
        }
    }
    return result;
}

// Accepts a name without a password; an empty name only logs out, and only when primary. The
// history procedure returns the session key that a primary login keeps.
void TdtmAccess::SetUserName(const QString& ACommandLineLoginName, bool APrimaryLogin) {
    if (APrimaryLogin) {
        Logout();
    }
    if (ACommandLineLoginName.isEmpty()) {
        return;
    }
    qvsp_WriteLoginHistory->ParamByName(QStringLiteral("UserName"))
        .SetAsString(ACommandLineLoginName);
    qvsp_WriteLoginHistory->ParamByName(QStringLiteral("Success")).SetAsBoolean(true);
    qvsp_WriteLoginHistory->ParamByName(QStringLiteral("PrimaryLogin")).SetAsBoolean(APrimaryLogin);
    qvsp_WriteLoginHistory->ParamByName(QStringLiteral("ModuleName")).SetAsString(FModuleName);
    qvsp_WriteLoginHistory->ParamByName(QStringLiteral("ModuleVersion"))
        .SetAsString(FModuleVersion);
    qvsp_WriteLoginHistory->ExecProc();
    if (APrimaryLogin) {
        FLoginSessionKey =
            qvsp_WriteLoginHistory->ParamByName(QStringLiteral("LoginSessionKey")).AsString();
    }
    FUserName = ACommandLineLoginName;
    UpdateCanViewJuvenileInfo();
    DoAfterLogin();
}

// The telephone is cleared too, so the next user's number is fetched afresh.
void TdtmAccess::ClearUser() {
    FLoginSessionKey.clear();
    FUserName.clear();
    FTelephone.clear();
    FCanViewJuvenileInfo = false;
}

// Without a session key only local state is cleared; a failing logout call still clears it before
// the error goes on.
void TdtmAccess::Logout() {
    if (!FLoginSessionKey.isEmpty()) {
        qvsp_Logout->ParamByName(QStringLiteral("LoginSessionKey")).SetAsString(FLoginSessionKey);
        try {
            qvsp_Logout->ExecProc();
        } catch (...) {
            // Whatever the server says, this program no longer has a user.
            ClearUser();
            throw;
        }
    }
    ClearUser();
}

QString TdtmAccess::GetWindowsUserName() const {
    // Cut to 30 characters before it is used as a lookup value.
    return CurrentUserName().left(30);
}

// ---- Passwords ---------------------------------------------------------------------------------

void TdtmAccess::OpenUsersByName(const QString& ALoginName) {
    // The query is closed before its text changes, and the parameter is typed again because the
    // SQL text was replaced.
    sqlUsers_SelectAll->Close();
    sqlUsers_SelectAll->SetSQL(FUsersSql + QStringLiteral("\r\nwhere USERNAME = :UserName"));
    TParam& name = sqlUsers_SelectAll->ParamByName(QStringLiteral("UserName"));
    name.SetDataType(ftString);
    name.SetValue(ALoginName);
    sqlUsers_SelectAll->Open();
}

// Leaves sqlUsers_SelectAll open on the found rows.
bool TdtmAccess::CheckUserExists(const QString& sLoginName) {
    OpenUsersByName(sLoginName);
    return !sqlUsers_SelectAll->IsEmpty();
}

// The server function decides validity; the password parameter is wiped on both paths, and the
// next call's Close covers a query that an error left open.
bool TdtmAccess::CheckUserPassWord(const QString& sLoginName, const QString& sPassWord) {
    qryCheckPassword->Close();
    qryCheckPassword->ParamByName(QStringLiteral("UserName")).SetAsString(sLoginName);
    qryCheckPassword->ParamByName(QStringLiteral("Password")).SetAsString(sPassWord);
    bool valid = false;
    try {
        qryCheckPassword->Open();
        valid = qryCheckPassword->FieldByName(QStringLiteral("Valid"))->AsBoolean();
    } catch (...) {
        WipeParam(qryCheckPassword->ParamByName(QStringLiteral("Password")));
        throw;
    }
    WipeParam(qryCheckPassword->ParamByName(QStringLiteral("Password")));
    qryCheckPassword->Close();
    return valid;
}

// True when the procedure accepts the password; otherwise AErrorMessage holds its reason. The
// message is cleared first, so a pass leaves it empty.
bool TdtmAccess::CheckPasswordStrength(const QString& ALoginName, const QString& ANewPassword,
                                       QString& AErrorMessage) {
    AErrorMessage.clear();
    qvsp_CheckPasswordStrength->ParamByName(QStringLiteral("UserName")).SetAsString(ALoginName);
    qvsp_CheckPasswordStrength->ParamByName(QStringLiteral("Password")).SetAsString(ANewPassword);
    try {
        qvsp_CheckPasswordStrength->ExecProc();
    } catch (...) {
        WipeParam(qvsp_CheckPasswordStrength->ParamByName(QStringLiteral("Password")));
        throw;
    }
    WipeParam(qvsp_CheckPasswordStrength->ParamByName(QStringLiteral("Password")));
    if (qvsp_CheckPasswordStrength->ParamByName(QStringLiteral("RETURN_VALUE")).AsBoolean()) {
        return true;
    }
    AErrorMessage =
        qvsp_CheckPasswordStrength->ParamByName(QStringLiteral("ErrorMessage")).AsString();
    return false;
}

// The strength check runs first and its message is passed on unchanged; only a returned row count
// of zero gives the module's own message.
bool TdtmAccess::UpdateUserPassword(const QString& ALoginName, const QString& ANewPassword,
                                    QString& AErrorMessage) {
    AErrorMessage.clear();
    if (!CheckPasswordStrength(ALoginName, ANewPassword, AErrorMessage)) {
        return false;
    }
    qryUpdatePassword->Close();
    qryUpdatePassword->ParamByName(QStringLiteral("UserName")).SetAsString(ALoginName);
    qryUpdatePassword->ParamByName(QStringLiteral("Password")).SetAsString(ANewPassword);
    bool updated = false;
    try {
        qryUpdatePassword->Open();
        updated = qryUpdatePassword->FieldByName(QStringLiteral("Successful"))->AsInteger() != 0;
    } catch (...) {
        WipeParam(qryUpdatePassword->ParamByName(QStringLiteral("Password")));
        throw;
    }
    WipeParam(qryUpdatePassword->ParamByName(QStringLiteral("Password")));
    if (!updated) {
        AErrorMessage = QStringLiteral("Unable to update password.");
    }
    qryUpdatePassword->Close();
    return updated;
}

void TdtmAccess::AddAfterLoginEvent(TNotifyEvent AAfterLoginEvent) {
    FAfterLoginEvents.push_back(std::move(AAfterLoginEvent));
}

void TdtmAccess::DoAfterLogin() {
    // A callback may add another; only those present now run.
    const std::vector<TNotifyEvent> events = FAfterLoginEvents;
    for (const TNotifyEvent& event : events) {
        // Empty callbacks are skipped.
        if (event) {
            event(this);
        }
    }
}

QString TdtmAccess::GetLibPath() const {
    return QvConfigInfo->LibPath();
}

// ---- User facts --------------------------------------------------------------------------------

QString TdtmAccess::UserFact(const QString& ALoginName,
                             const std::function<QString(TQvMSQuery*)>& ABuild) {
    // Two steps: the Users row gives the trimmed PERNO, and the EMPMAST row for it is handed to
    // ABuild. An unknown user, or a user without an employee row, gives an empty string.
    QString result;
    TCloseOnExit closeUsers(sqlUsers_SelectAll);
    OpenUsersByName(ALoginName);
    if (!sqlUsers_SelectAll->IsEmpty()) {
        sqlEmpMast_Select->Close();
        sqlEmpMast_Select->ParamByName(QStringLiteral("PerNo"))
            .SetAsString(
                TrimText(sqlUsers_SelectAll->FieldByName(QStringLiteral("PERNO"))->AsString()));
        sqlEmpMast_Select->Open();
        if (!sqlEmpMast_Select->IsEmpty()) {
            result = ABuild(sqlEmpMast_Select);
        }
    }
    return result;
}

namespace {
QString Column(TQvMSQuery* AQuery, const char* AName) {
    return TrimText(AQuery->FieldByName(QLatin1String(AName))->AsString());
}
} // namespace

QString TdtmAccess::GetLoginOFFNAME(const QString& sLoginName) {
    return UserFact(sLoginName, [](TQvMSQuery* q) -> QString { return Column(q, "NAME"); });
}

QString TdtmAccess::GetLoginOFFRANK(const QString& sLoginName) {
    return UserFact(sLoginName, [](TQvMSQuery* q) -> QString { return Column(q, "RANK"); });
}

QString TdtmAccess::GetLoginRank(const QString& sLoginName) {
    return GetLoginOFFRANK(sLoginName);
}

QString TdtmAccess::GetLoginSSN(const QString& sLoginName) {
    return UserFact(sLoginName, [](TQvMSQuery* q) -> QString { return Column(q, "SSN"); });
}

QString TdtmAccess::GetUserUnit(const QString& sLoginName) {
    return UserFact(sLoginName, [](TQvMSQuery* q) -> QString { return Column(q, "UNIT"); });
}

QString TdtmAccess::GetLoginOFFBADGE(const QString& sLoginName) {
    return UserFact(sLoginName, [](TQvMSQuery* q) -> QString {
        // Example: EMPID "1042" and badge "77" give "1042/77"; both empty give "/".
        return Column(q, "EMPID") + QLatin1Char('/') + Column(q, "BADGE_NUMBER");
    });
}

QString TdtmAccess::GetUserLongName(const QString& sLoginName, bool bLastNameFirst) {
    return UserFact(sLoginName, [bLastNameFirst](TQvMSQuery* q) -> QString {
        const QString first = Column(q, "FNAME");
        const QString middle = Column(q, "MNAME");
        const QString last = Column(q, "LNAME");
        // With first "Ann", middle "B" and last "Cole": "Cole, Ann B" last name first, "Ann B
        // Cole" otherwise; without a middle name, "Cole, Ann" or "Ann Cole".
        if (bLastNameFirst) {
            QString name = last + QStringLiteral(", ") + first;
            if (!middle.isEmpty()) {
                name += QLatin1Char(' ') + middle;
            }
            return name;
        }
        if (middle.isEmpty()) {
            return first + QLatin1Char(' ') + last;
        }
        return first + QLatin1Char(' ') + middle + QLatin1Char(' ') + last;
    });
}

// Looks up by PERNO and returns the first row's user name untrimmed, or empty when none matches.
QString TdtmAccess::GetLoginName(const QString& sPerno) {
    QString result;
    TCloseOnExit closeUsers(sqlUsers_SelectAll);
    sqlUsers_SelectAll->Close();
    sqlUsers_SelectAll->SetSQL(FUsersSql + QStringLiteral("\r\nwhere PERNO = :PerNo"));
    TParam& perNo = sqlUsers_SelectAll->ParamByName(QStringLiteral("PerNo"));
    perNo.SetDataType(ftString);
    perNo.SetValue(sPerno);
    sqlUsers_SelectAll->Open();
    if (!sqlUsers_SelectAll->IsEmpty()) {
        result = sqlUsers_SelectAll->FieldByName(QStringLiteral("USERNAME"))->AsString();
    }
    return result;
}

QString TdtmAccess::GetEmployeeNameByPerNo(const QString& APerNo) {
    // TOP 1 takes a single row should several share the PERNO.
    return QueryValue(dbEmpMast,
                      QStringLiteral("SELECT TOP 1 [Name] FROM EmpMast WITH (NOLOCK) WHERE PerNo = "
                                     ":PerNo"),
                      {APerNo})
        .toString();
}

// Fetched once per user and cached until ClearUser; ISNULL makes a user without a number yield an
// empty string.
QString TdtmAccess::Telephone() {
    if (FTelephone.isEmpty()) {
        FTelephone = QueryValue(dbEmpMast,
                                QStringLiteral("SELECT ISNULL((SELECT Office_No FROM EmpMast JOIN "
                                               "Users ON Users.PerNo = EmpMast.PerNo WHERE "
                                               "UserName = :UserName), '')"),
                                {FUserName})
                         .toString();
    }
    return FTelephone;
}

// ---- Agencies ----------------------------------------------------------------------------------

QString TdtmAccess::GetUserPrimaryAgency(const QString& sUserName) {
    // A blank name skips the query entirely.
    if (TrimText(sUserName).isEmpty()) {
        return QString();
    }
    TCloseOnExit close(qryFindEmployeeByUserName);
    OpenWithParam(qryFindEmployeeByUserName, QStringLiteral("UserName"), sUserName);
    if (qryFindEmployeeByUserName->IsEmpty()) {
        return QString();
    }
    return TrimText(
        qryFindEmployeeByUserName->FieldByName(QStringLiteral("PrimaryAgency"))->AsString());
}

namespace {
// The first column of the first row of a query made for the call on AConnection; empty on any
// error.
QString CfgValue(TQvSQLDatabase* AConnection, const QString& ASql, const QVariantList& AValues,
                 const char* AColumn) {
    // Values go to parameters by position, up to the shorter of the two lists; the query is freed
    // when the function returns.
    try {
        const std::unique_ptr<TCustomMSDataSet> query = AConnection->CreateDataSet();
        query->SetSQL(ASql);
        for (int i = 0; i < query->Params().Count() && i < AValues.size(); ++i) {
            query->Params()[i].SetDataType(ftString);
            query->Params()[i].SetValue(AValues[i]);
        }
        query->Open();
        if (query->IsEmpty()) {
            return QString();
        }
        return TrimText(query->FieldByName(QLatin1String(AColumn))->AsString());
    } catch (const Exception&) {
        return QString();
    }
}
} // namespace

// Empty when no agency is marked primary or the lookup fails.
QString TdtmAccess::GetPrimaryAgency() {
    return CfgValue(dbCFG, QStringLiteral("SELECT ORG_ABBREV FROM CFGAGNCY WHERE [PRIMARY] = 1"),
                    {}, "ORG_ABBREV");
}

QString TdtmAccess::GetAgencyNameFromAbrev(const QString& sAgencyAbrev) {
    return CfgValue(dbCFG,
                    QStringLiteral("SELECT ORG FROM CFGAGNCY WHERE ORG_ABBREV = :ORG_ABBREV"),
                    {sAgencyAbrev}, "ORG");
}

// Reads ORG_STATEA through the read-only qryCfgAgncy, which is closed on every exit.
QString TdtmAccess::GetPrimaryAgencyState(const QString& sAgencyAbbrev) {
    if (TrimText(sAgencyAbbrev).isEmpty()) {
        return QString();
    }
    TCloseOnExit close(qryCfgAgncy);
    OpenWithParam(qryCfgAgncy, QStringLiteral("AGCY_ABBREVIATION"), sAgencyAbbrev);
    if (qryCfgAgncy->IsEmpty()) {
        return QString();
    }
    return TrimText(qryCfgAgncy->FieldByName(QStringLiteral("ORG_STATEA"))->AsString());
}

// ---- Access levels -----------------------------------------------------------------------------

QString TdtmAccess::GetLoginPERNO(const QString& ALoginName) {
    // Names and keys are trimmed and upper-cased before the helper sees them, so lookups ignore
    // case and padding.
    return FUserAccessHelper->GetLoginPerNo(TrimText(ALoginName).toUpper());
}

QString TdtmAccess::GetAccessLevelByPerNo(const QString& APerNo, const QString& ASuite,
                                          const QString& AModule, const QString& ASection) {
    return FUserAccessHelper->GetAccessLevelByPerNo(
        TrimText(APerNo).toUpper(), TrimText(ASuite).toUpper(), TrimText(AModule).toUpper(),
        TrimText(ASection).toUpper());
}

QString TdtmAccess::GetAccessLevel(const QString& ALoginName, const QString& ASuite,
                                   const QString& AModule, const QString& ASection) {
    // An empty name gets no access without any query.
    if (ALoginName.isEmpty()) {
        return NoAccessLevel;
    }
    return GetAccessLevelByPerNo(GetLoginPERNO(ALoginName), ASuite, AModule, ASection);
}

// Example: with all-agency access off, primary agency "NORTH", a request for "SOUTH" and a level
// of "FA" give "LA"; no access stays no access, and the same agency or a blank one returns the
// level unchanged. The comparison ignores case.
QString TdtmAccess::GetAccessLevelByAgency(const QString& sLoginName, const QString& sSuite,
                                           const QString& sModule, const QString& sSection,
                                           const QString& sAgency) {
    const QString primary = GetUserPrimaryAgency(sLoginName);
    const QString level = GetAccessLevel(sLoginName, sSuite, sModule, sSection);
    if (FAllowAllAgencyAccess || sAgency.toUpper() == primary.toUpper() ||
        TrimText(sAgency).isEmpty()) {
        return level;
    }
    return level == NoAccessLevel ? NoAccessLevel : LimitedAccess;
}

QString TdtmAccess::GetAccessLevelByReportNumber(const QString& sLoginName, const QString& sSuite,
                                                 const QString& sModule, const QString& sSection,
                                                 const QString& sReportNumber) {
    // A blank report number means no agency restriction.
    if (TrimText(sReportNumber).isEmpty()) {
        return GetAccessLevel(sLoginName, sSuite, sModule, sSection);
    }
    return GetAccessLevelByAgency(sLoginName, sSuite, sModule, sSection,
                                  AgencyFromReportNumber(sReportNumber));
}

// The agency is the text before the first digit, when that digit lies within the first five
// characters: "ABC123" gives "ABC", while "123" and "ABCDE1" give empty.
QString TdtmAccess::AgencyFromReportNumber(const QString& AText) {
    const qsizetype limit = qMin<qsizetype>(AText.size(), 5);
    for (qsizetype i = 0; i < limit; ++i) {
        const QChar c = AText[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            return i >= 1 ? AText.left(i) : QString();
        }
    }
    return QString();
}

void TdtmAccess::UpdateCanViewJuvenileInfo() {
    // Only full access counts; for an empty user name GetAccessLevel returns no access, so the
    // flag is false.
    FCanViewJuvenileInfo =
        GetAccessLevel(FUserName, QStringLiteral("KVT"), QStringLiteral("ALL_APPS"),
                       QStringLiteral("VIEWJUV")) == FullAccess;
}

// ---- Rights administration ---------------------------------------------------------------------

namespace {
// Sets the four key parameters; ALastName is LEVEL or PERNO, matching the %1 in RightConditions.
void SetRightParams(TCustomMSDataSet* AQuery, const QString& ASuite, const QString& AModule,
                    const QString& ASection, const char* ALastName, const QString& ALast) {
    const auto set = [AQuery](const QString& AName, const QString& AValue) {
        TParam& p = AQuery->ParamByName(AName);
        p.SetDataType(ftString);
        p.SetValue(AValue);
    };
    set(QStringLiteral("SUITE"), ASuite);
    set(QStringLiteral("MODULE"), AModule);
    set(QStringLiteral("SECTION"), ASection);
    set(QLatin1String(ALastName), ALast);
}

// Puts a statement's design text back on every path out of a rights operation.
class TRestoreSql {
public:
    // Captures the text at construction, so it must be made before the text is changed.
    explicit TRestoreSql(TCustomMSDataSet* AQuery) : FQuery(AQuery), FSql(AQuery->SQL()) {}
    ~TRestoreSql() {
        try {
            FQuery->SetSQL(FSql);
        } catch (...) {
            // closing cannot fail in a way that matters here
        }
    }
    TRestoreSql(const TRestoreSql&) = delete;
    TRestoreSql& operator=(const TRestoreSql&) = delete;

private:
    TCustomMSDataSet* FQuery;
    QString FSql;
};
} // namespace

// A level is added only when no UAMODULES row has the same four keys; an existing row keeps its
// descriptions. New rows are marked available and get a fresh unique key, and the append runs on
// the design text, which TRestoreSql also puts back on exit.
void TdtmAccess::AddAccessLevel(const QString& sSuite, const QString& sModule,
                                const QString& sSection, const QString& sLevel,
                                const QString& sModuleDesc, const QString& sSectionDesc,
                                const QString& sLevelDesc) {
    const QString designSql = qryModules->SQL();
    TRestoreSql restore(qryModules);
    qryModules->Close();
    qryModules->SetSQL(QStringLiteral("SELECT SUITE, MODULE, SECTION, LEVEL, MODULEDESC, "
                                      "SECTIONDESC, LEVELDESC, AVAILABLE, UNIQUEKEY\r\nFROM "
                                      "UAMODULES\r\nWHERE ") +
                       RightConditions.arg(QStringLiteral("LEVEL")));
    SetRightParams(qryModules, sSuite, sModule, sSection, "LEVEL", sLevel);
    qryModules->Open();
    if (qryModules->IsEmpty()) {
        qryModules->Close();
        qryModules->SetSQL(designSql);
        qryModules->Open();
        qryModules->Append();
        qryModules->FieldByName(QStringLiteral("SUITE"))->SetAsString(sSuite);
        qryModules->FieldByName(QStringLiteral("MODULE"))->SetAsString(sModule);
        qryModules->FieldByName(QStringLiteral("SECTION"))->SetAsString(sSection);
        qryModules->FieldByName(QStringLiteral("LEVEL"))->SetAsString(sLevel);
        qryModules->FieldByName(QStringLiteral("MODULEDESC"))->SetAsString(sModuleDesc);
        qryModules->FieldByName(QStringLiteral("SECTIONDESC"))->SetAsString(sSectionDesc);
        qryModules->FieldByName(QStringLiteral("LEVELDESC"))->SetAsString(sLevelDesc);
        qryModules->FieldByName(QStringLiteral("AVAILABLE"))->SetAsBoolean(true);
        qryModules->FieldByName(QStringLiteral("UNIQUEKEY"))->SetAsString(CreateUniqueKey());
        qryModules->Post();
    }
    qryModules->Close();
}

// One batch removes the level and every user grant with the same four keys, so no grant is left
// for a removed level.
void TdtmAccess::DeleteAccessLevel(const QString& sSuite, const QString& sModule,
                                   const QString& sSection, const QString& sLevel) {
    TRestoreSql restore(qryModules);
    qryModules->Close();
    const QString conditions = RightConditions.arg(QStringLiteral("LEVEL"));
    qryModules->SetSQL(QStringLiteral("DELETE FROM UAMODULES WHERE ") + conditions +
                       QStringLiteral("\r\nDELETE FROM ACCESSv4 WHERE ") + conditions);
    SetRightParams(qryModules, sSuite, sModule, sSection, "LEVEL", sLevel);
    qryModules->ExecSQL();
}

// An existing grant with the same suite, module, section and PERNO has its LEVEL set to
// FullAccess, not to sLevel; only a new grant takes sLevel and a fresh unique key.
void TdtmAccess::AddUserAccess(const QString& sSuite, const QString& sModule,
                               const QString& sSection, const QString& sLevel,
                               const QString& sPerno) {
    TRestoreSql restore(qryAccessV4_SelectAll);
    qryAccessV4_SelectAll->Close();
    qryAccessV4_SelectAll->SetSQL(
        QStringLiteral("SELECT SUITE, MODULE, SECTION, LEVEL, PERNO, UNIQUEKEY\r\nFROM "
                       "ACCESSv4\r\nWHERE ") +
        RightConditions.arg(QStringLiteral("PERNO")));
    SetRightParams(qryAccessV4_SelectAll, sSuite, sModule, sSection, "PERNO", sPerno);
    qryAccessV4_SelectAll->Open();
    if (!qryAccessV4_SelectAll->IsEmpty()) {
        qryAccessV4_SelectAll->Edit();
        qryAccessV4_SelectAll->FieldByName(QStringLiteral("LEVEL"))->SetAsString(FullAccess);
        qryAccessV4_SelectAll->Post();
    } else {
        qryAccessV4_SelectAll->Append();
        qryAccessV4_SelectAll->FieldByName(QStringLiteral("SUITE"))->SetAsString(sSuite);
        qryAccessV4_SelectAll->FieldByName(QStringLiteral("MODULE"))->SetAsString(sModule);
        qryAccessV4_SelectAll->FieldByName(QStringLiteral("SECTION"))->SetAsString(sSection);
        qryAccessV4_SelectAll->FieldByName(QStringLiteral("LEVEL"))->SetAsString(sLevel);
        qryAccessV4_SelectAll->FieldByName(QStringLiteral("PERNO"))->SetAsString(sPerno);
        qryAccessV4_SelectAll->FieldByName(QStringLiteral("UNIQUEKEY"))
            ->SetAsString(CreateUniqueKey());
        qryAccessV4_SelectAll->Post();
    }
}

// ---- Crash-report fields -----------------------------------------------------------------------

void TdtmAccess::GetCustomFieldValuePairs() {
    // Six names and six values are filled in the same order, so entry i of one belongs to entry i
    // of the other; Login sets ErrorReportAgencyName just before this runs.
    QStringList& names = ErrorFieldNames();
    names.clear();
    names << QStringLiteral("QVPerNo") << QStringLiteral("QVUserName")
          << QStringLiteral("QVFullName") << QStringLiteral("QVAgencyName")
          << QStringLiteral("QVAgencyAbbrev") << QStringLiteral("QVState");
    QStringList values;
    values << GetLoginPERNO(FUserName) << FUserName << GetUserLongName(FUserName, false)
           << ErrorReportAgencyName() << FAgencyAbbrev << GetPrimaryAgencyState(FAgencyAbbrev);
    ErrorFieldValues() = values;
}

// ---- Free functions and the unit ---------------------------------------------------------------

QString AccessLogin(const QString& ADialogCaption, bool APrimaryLogin) {
    // Raises when no global module exists; past that, Login reports its own errors.
    return GlobalAccess().Login(ADialogCaption, APrimaryLogin);
}

QString AccessGetAccessLevel(const QString& ALoginName, const QString& ASuite,
                             const QString& AModule, const QString& ASection) {
    return GlobalAccess().GetAccessLevel(ALoginName, ASuite, AModule, ASection);
}

QString AccessGetLoginOFFNAME(const QString& sLoginName) {
    return GlobalAccess().GetLoginOFFNAME(sLoginName);
}

QString AccessGetLoginPERNO(const QString& ALoginName) {
    return GlobalAccess().GetLoginPERNO(ALoginName);
}

void dmAccess::initialization() {
    // Only the first call registers the lock error as unreported; later calls just count.
    if (GUnitUseCount++ > 0) {
        return;
    }
    AddUnreportedErrorClass<EQvDBLockError>();
}

void dmAccess::finalization() {
    // The count never goes below zero.
    if (GUnitUseCount > 0) {
        --GUnitUseCount;
    }
}
