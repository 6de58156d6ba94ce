#pragma once

#include "platform/embedded/EmbeddedServer.h"

#include <QString>

// Threads: the procedures run on their driver's thread; the hash functions may be called from any
// thread.

class TEmbeddedDriver;

// The agency's procedures of the user database (EmpMast), served by the embedded server:
// qvsp_Login, qvsp_Logout, qvsp_WriteLoginHistory and qvsp_CheckPasswordStrength.
void RegisterAgencyProcedures(TEmbeddedDriver& ADriver);

// The agency's scalar functions dbo.fnqv_CheckPassword and dbo.fnqv_EncryptPassword, on the
// driver's open connection.
void RegisterPasswordFunctions(TEmbeddedDriver& ADriver);

// Texts of the procedures' answers.
namespace AgencyMessages {
extern const QString InvalidLogin;  // the same for an unknown user and a wrong password
extern const QString AccountLocked; // %1: minutes until the account opens again
extern const QString TooShort;      // %1: the least length
extern const QString TooLong;       // %1: the greatest length
extern const QString LettersAndDigits;
extern const QString ContainsUserName;
} // namespace AgencyMessages

// Failed logins in a row after which an account is locked for LockoutMinutes.
constexpr int MaxFailedLogins = 5;
// The declared width of the procedures' password and user name parameters.
constexpr int PasswordWidth = 15;
constexpr int UserNameWidth = 15;

// The stored form of a password: an Argon2id hash string with its own salt and cost. Letter
// case does not count: a password is hashed and verified upper-cased.
QString HashPassword(const QString& APassword, const TServerSettings& ASettings);
bool VerifyPassword(const QString& AStored, const QString& APassword);
// A hash of no one's password at the settings' cost: the server's UnknownUserHash when it has
// that cost, else one made once per process and cost.
QString DummyPasswordHash(const TServerSettings& ASettings);

// Why a proposed password is refused; empty when the strength rule accepts it.
QString PasswordStrengthError(const QString& AUserName, const QString& APassword,
                              const TServerSettings& ASettings);
