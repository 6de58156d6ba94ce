/*
 * Lists the lock tables a server holds through a connection of its own, opened from the given
 * string for this one query.
 */
#include "support/HeldLocks.h"

#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"

QStringList HeldLockTables(const QString& AConnectionString) {
    TMSConnection connection;
    connection.SetConnectString(AConnectionString);
    TMSQuery query;
    query.SetConnection(&connection);
    query.SetSQL(QStringLiteral(
        "SELECT name FROM tempdb.sys.tables WHERE name LIKE '##LOCK-%' ORDER BY name"));
    query.Open();
    QStringList names;
    // Collects every row; the query already sorts the names.
    for (query.First(); !query.Eof(); query.Next()) {
        names.append(query.Fields(0)->AsString());
    }
    return names;
}
