/*
 * Defines the [UserAccess] setting names as shared constant strings, and returns the fallback SQL
 * login's default user id and password as fresh strings on each call.
 */
#include "access/AccessSettings.h"

namespace AccessSettings {
const QString Section = QStringLiteral("UserAccess");
const QString AllowAllAgencyAccess = QStringLiteral("AllowAllAgencyAccess");
const QString UseWindowsAuthentication = QStringLiteral("UseWindowsAuthentication");
const QString PermissionCaching = QStringLiteral("PermissionCaching");
const QString FallbackSqlUserName = QStringLiteral("FallbackSqlUserName");
const QString FallbackSqlPassword = QStringLiteral("FallbackSqlPassword");

QString DefaultFallbackSqlUserName() {
    return QStringLiteral("relaylogin");
}

QString DefaultFallbackSqlPassword() {
    return QStringLiteral("plum7ark");
}
} // namespace AccessSettings
