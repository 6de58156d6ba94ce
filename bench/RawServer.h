#pragma once

#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/SqlFunctions.h"

#include <QFile>

#include <sqlite3.h>

// The raw side of a benchmark on an embedded server: its EVIDENCE file opened straight with
// sqlite3, Cfg attached and the server's collation registered, so the same statements run on
// both sides. Durable writes, and a wait instead of an error while the server holds a lock.
inline sqlite3* OpenRawEvidence(const QString& AFolder) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(
        QFile::encodeName(TEmbeddedServer::DatabaseFile(AFolder, QStringLiteral("EVIDENCE")))
            .constData(),
        &db, SQLITE_OPEN_READWRITE, nullptr);
    RegisterTSqlCollation(db);
    const QByteArray attach =
        "ATTACH DATABASE '" +
        QFile::encodeName(TEmbeddedServer::DatabaseFile(AFolder, QStringLiteral("Cfg"))) +
        "' AS Cfg";
    sqlite3_exec(db, attach.constData(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA main.synchronous = FULL", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db, 30000);
    return db;
}
