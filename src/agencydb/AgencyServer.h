#pragma once

#include "platform/embedded/EmbeddedServer.h"

#include <QString>

#include <memory>

// Threads: registration runs once at start, before any connection is made.

// The agency's databases on the embedded engine: the tables SQL Server holds at a site, the
// agency's procedures and functions, and its password policy. Registering the model makes
// "Provider=Varrowby.Embedded" connections and CreateEmbeddedServer serve agency servers.

namespace AgencyDatabases {
extern const QString Agency; // the base database: settings and the connection library
extern const QString Cfg;
extern const QString EmpMast;
extern const QString Evidence; // "EVIDENCE"
extern const QString UserAccess;
} // namespace AgencyDatabases

// The agency's server: its databases and tables, procedures, functions and policy settings.
std::shared_ptr<const TEmbeddedServerModel> AgencyServerModel();

// Registers the embedded provider for agency servers. The program and the tools call it once at
// start; calling it again changes nothing.
void RegisterAgencyServer();
