#pragma once

// Threads: any thread; the first call sets the locks up for the whole process.

// SQLite keeps its file locks as POSIX record locks, which belong to the process: closing any
// descriptor of a database file anywhere in the process (a file dialog that reads the file's
// first bytes to pick an icon, say) drops every lock the process holds on that file. Another
// process may then take the database for unused, checkpoint it and delete its write-ahead log
// under the connections that still write to it. Locks of an open file description belong to
// that description instead. From the first call on, every lock SQLite takes or asks about on a
// file goes to one description per file that is kept for nothing else, so SQLite still sees one
// owner per process and nothing else in the process can drop its locks; when SQLite closes its
// last descriptor of a file, that description is closed too. Call it before the process opens
// its first database.
void UseDescriptionLocksForSqlite();
