#pragma once

#include "platform/tds/TdsBackend.h"

#include <memory>

// Threads: as TTdsBackend.

// The back end of an embedded server: a session connects to the database its login asks for
// (the server's base database when it names none) and logs in with one of the server's SQL
// logins (SetSqlLogin).
std::unique_ptr<TTdsBackend> EmbeddedTdsBackend(const QString& AFolder);
