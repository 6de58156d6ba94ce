#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Threads: any thread may call these; each call opens a connection of its own.

// The server's SQL logins: the names and passwords a client of the TDS front end logs in with,
// kept in the base database's SqlLogins table as Argon2id hashes at the server's cost. Names
// compare without regard to case, passwords exactly, as SQL Server compares them.

// The SQLite statement that makes the table when it is missing; every new server has it.
QString SqlLoginsTableSql();

// Adds the login or gives it a new password. Raises EDatabaseError.
void SetSqlLogin(const QString& AFolder, const QString& AName, const QByteArray& APassword);

// Whether AName with APassword is a login of the server. An unknown name costs as much as a
// wrong password, so that a refusal tells nothing about which names exist. Raises
// EDatabaseError when the server cannot be read.
bool CheckSqlLogin(const QString& AFolder, const QString& AName, const QByteArray& APassword);

// The logins, in order of their names.
QStringList SqlLoginNames(const QString& AFolder);
