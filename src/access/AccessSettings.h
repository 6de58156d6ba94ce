#pragma once

#include <QString>

// Names of the settings in section [UserAccess] of the agency configuration file, and the
// fallback SQL login's defaults.
namespace AccessSettings {
extern const QString Section;                  // "UserAccess"
extern const QString AllowAllAgencyAccess;     // default on
extern const QString UseWindowsAuthentication; // default off
extern const QString PermissionCaching;        // default on
extern const QString FallbackSqlUserName;      // the fallback login's user id
extern const QString FallbackSqlPassword;      // the fallback login's password
QString DefaultFallbackSqlUserName();
QString DefaultFallbackSqlPassword();
} // namespace AccessSettings
