#pragma once

#include "platform/data/DbTypes.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Threads: any thread may call these; a server being created is seen by no one until it is
// complete. The model is registered once at start, before any connection is made.

class TSqliteDriver;
struct sqlite3_context;
struct sqlite3_value;

// Settings of a server, kept in the base database's ServerSettings table. The engine reads the
// cost of its password hashes (Argon2id; the cost settings exist so that tests and throwaway
// demos can use the minimum) and keeps every other row for the layers above it.
struct TServerSettings {
    qint64 PasswordOpsLimit = 2;        // Argon2id passes (interactive strength)
    qint64 PasswordMemLimitKiB = 65536; // Argon2id memory in KiB (interactive strength)
    // A hash of no one's password, made when the server is created, for refusing an unknown
    // name at the cost of a known one's check.
    QString UnknownUserHash;
    // Every row of ServerSettings, the engine's own included, by name.
    QMap<QString, QString> Values;

    // A whole-number setting of the layers above; ADefault when it is missing or no number.
    qint64 Number(const QString& AName, qint64 ADefault) const;

    // The lowest cost libsodium allows, for tests.
    static TServerSettings MinimalHashCost();
};

// Options of a new server.
struct TServerOptions {
    TServerSettings Settings;
    // The group that may read the server's files besides their owner (the program's users at a
    // site whose server a service account owns); empty: the owner alone.
    QString Group;
};

// Gives a file made in a server's folder the folder's protection: the owner may read and write
// it, and the folder's group read it when the folder lets its group in. Raises EDatabaseError
// when the file's mode or group cannot be set.
void ProtectServerFile(const QString& AFile);

// What a layer above the engine keeps on its servers: the databases with their tables, and the
// procedures and scalar functions the engine serves in them. Registered once per process
// (RegisterEmbeddedProvider); every server the process creates or opens has this shape.
struct TEmbeddedServerModel {
    struct TDatabase {
        QString Name;
        QStringList Schema; // T-SQL statements that make its tables and indexes
    };
    // A procedure runs on the calling connection (a TEmbeddedDriver), inside its transaction.
    struct TProcedure {
        QString Database;
        QString Name;
        std::function<void(TSqliteDriver& ADriver, QList<TProcParam>& AParams)> Run;
    };
    // A scalar function, called in T-SQL as [database.]dbo.Name(...). It is registered on each
    // connection with that connection's TEmbeddedDriver as its user data.
    struct TFunction {
        QString Database;
        QString Name;
        int Arity = 0;
        void (*Run)(sqlite3_context* AContext, int AArgc, sqlite3_value** AArgv) = nullptr;
    };

    // The base database first: it holds ServerSettings beside its own tables.
    QList<TDatabase> Databases;
    QList<TProcedure> Procedures;
    QList<TFunction> Functions;
    // Rows of ServerSettings a new server starts with, beside the engine's own.
    QList<QPair<QString, QString>> InitialSettings;

    const TProcedure* FindProcedure(const QString& ADatabase, const QString& AName) const;
    const TFunction* FindFunction(const QString& ADatabase, const QString& AName) const;
    // True when some database has a function of that name.
    bool HasFunction(const QString& AName) const;
    // The name the function has on a SQLite connection.
    static QString SqliteFunctionName(const TFunction& AFunction);
};

// The embedded server is a folder with one SQLite file per database of the registered model,
// plus "tempdb" for the global temporary tables. Connections open one database and attach the
// others by name.
class TEmbeddedServer {
public:
    static const QString TempDatabase; // "tempdb"

    // The model registered for the process; raises EDatabaseError when none is.
    static const TEmbeddedServerModel& Model();
    static void SetModel(std::shared_ptr<const TEmbeddedServerModel> AModel);

    // The database that holds the server's settings: the model's first.
    static QString BaseDatabase();
    // Every database of a server, the base database first and tempdb last.
    static QStringList DatabaseNames();
    // The databases a connection may open (all but tempdb).
    static QStringList CatalogNames();
    // The canonical spelling of a database name given in any letter case; empty when unknown.
    static QString CanonicalName(const QString& ADatabase);

    // The file of a database in a server folder.
    static QString DatabaseFile(const QString& AFolder, const QString& ADatabase);

    // The connection string that opens ADatabase of the server in AFolder.
    static QString ConnectionString(const QString& AFolder, const QString& ADatabase);
};

// Creates a server of the registered model in AFolder, which must not exist or be empty. The
// server is built beside it under a temporary name and moved into place only when complete, so
// a failure leaves nothing behind. APopulate, when given, fills the new server before the move.
void CreateEmbeddedServer(const QString& AFolder, const TServerOptions& AOptions,
                          const std::function<void(const QString& ABuildFolder)>& APopulate = {});
