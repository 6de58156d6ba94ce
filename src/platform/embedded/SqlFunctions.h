#pragma once

#include "platform/embedded/TSqlRewriter.h"

// Threads: the functions run on the thread of the connection they are registered on.

struct sqlite3;

// Registers on a connection what rewritten statements call: the collation of text columns
// (TSQL_CI: letter case and trailing blanks do not count, as in SQL Server's default
// collation), T-SQL's "+" (tsql_add), LIKE with T-SQL's patterns ([set], [^set], ranges),
// LEN, UPPER, LOWER, SUBSTRING, OBJECT_ID and COLUMNPROPERTY. ARewriter places the names OBJECT_ID
// is given; it must outlive the connection. Raises EDatabaseError when SQLite refuses one.
void RegisterTSqlFunctions(sqlite3* ADb, const TSqlRewriter* ARewriter);

// Only the collation, for connections that read the server's files without the rest (the
// benchmarks' raw SQLite side, maintenance tools).
void RegisterTSqlCollation(sqlite3* ADb);
