#pragma once

#include "platform/embedded/EmbeddedServer.h"

#include <QString>

// Threads: the procedures run on their driver's thread; the hash functions may be called from any
// thread.

// Adds to a server model what the agency's user database (EmpMast) serves: the procedures
// qvsp_Login, qvsp_Logout, qvsp_WriteLoginHistory and qvsp_CheckPasswordStrength, the scalar
// functions dbo.fnqv_CheckPassword and dbo.fnqv_EncryptPassword, and the password policy's
// settings with their defaults.
void AddAgencyProcedures(TEmbeddedServerModel& AModel);

// The agency's password policy, kept in the server's settings.
struct TPasswordPolicy {
    int MaxPasswordAgeDays = 90; // 0: passwords never expire by age
    int MinPasswordLength = 8;
    int LockoutMinutes = 15;

    static TPasswordPolicy Of(const TServerSettings& ASettings);
};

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

// Why a proposed password is refused; empty when the strength rule accepts it.
QString PasswordStrengthError(const QString& AUserName, const QString& APassword,
                              const TPasswordPolicy& APolicy);
