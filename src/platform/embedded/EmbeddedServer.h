#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Threads: any thread may call these; a server being created is seen by no one until it is
// complete.

// The embedded agency server is a folder with one SQLite file per database. The base database
// ("Agency") holds the connection library and the server's settings; "tempdb" holds the global
// temporary tables. Connections open one database and attach the others by name.
class TEmbeddedServer {
public:
    static const QString BaseDatabase; // "Agency"
    static const QString TempDatabase; // "tempdb"

    // Every database of a server, the base database first and tempdb last.
    static const QStringList& DatabaseNames();
    // The databases a connection may open (all but tempdb).
    static QStringList CatalogNames();
    // The canonical spelling of a database name given in any letter case; empty when unknown.
    static QString CanonicalName(const QString& ADatabase);

    // The file of a database in a server folder.
    static QString DatabaseFile(const QString& AFolder, const QString& ADatabase);

    // The connection string that opens ADatabase of the server in AFolder.
    static QString ConnectionString(const QString& AFolder, const QString& ADatabase);
};

// Settings of a server, kept in the base database's ServerSettings table. Passwords are hashed
// with Argon2id; the cost settings exist so that tests and throwaway demos can use the minimum.
struct TServerSettings {
    qint64 PasswordOpsLimit = 2;        // Argon2id passes (interactive strength)
    qint64 PasswordMemLimitKiB = 65536; // Argon2id memory in KiB (interactive strength)
    int MaxPasswordAgeDays = 90;        // 0: passwords never expire by age
    int MinPasswordLength = 8;
    int LockoutMinutes = 15;
    // A hash of no one's password, made when the server is created, for refusing an unknown
    // user at the cost of a known one's check.
    QString UnknownUserHash;

    // The lowest cost libsodium allows, for tests.
    static TServerSettings MinimalHashCost();
};

// Options of a new server.
struct TServerOptions {
    TServerSettings Settings;
};

// Creates a server with the agency schema in AFolder, which must not exist or be empty. The
// server is built beside it under a temporary name and moved into place only when complete, so
// a failure leaves nothing behind. APopulate, when given, fills the new server before the move.
void CreateEmbeddedServer(const QString& AFolder, const TServerOptions& AOptions,
                          const std::function<void(const QString& ABuildFolder)>& APopulate = {});
