/*
 * Holds the rewriter's word tables as sets of upper-case strings, one function per table, each
 * built by a function-local static on its first call and then only read. ReservedWords decides,
 * through IsReserved, which unquoted words can never be identifiers, and StatementStarters drives
 * where SplitStatements cuts a batch into statements. Lookups only match text that has already
 * been upper-cased: IsReserved and Upper call toUpper before they consult a table.
 */
#include "platform/embedded/TSqlKeywords.h"

namespace SqlRewrite {

namespace {

// A set of upper-case words.
QSet<QString> Words(std::initializer_list<const char*> AWords) {
    // Duplicate entries collapse because QSet keeps each string once, so repeating a word in a
    // list changes nothing.
    QSet<QString> set;
    for (const char* w : AWords) {
        // fromLatin1 is enough because every entry is plain ASCII; an entry written in lower case
        // would never match, because callers upper-case the text they look up.
        set.insert(QString::fromLatin1(w));
    }
    // Returned by value, but the caller moves or copies it into a static, so it is built once per
    // table.
    return set;
}

} // namespace

// IsReserved checks a Name token's upper-cased text against this set; a hit makes IsIdentifier
// false, so ResolveTable rejects an unquoted "Select" as a table name while a quoted [Select]
// still passes.
const QSet<QString>& ReservedWords() {
    // C++ runs the initializer of a function-local static exactly once, and concurrent first
    // callers wait for it to finish, so the lazy build needs no lock of its own.
    static const QSet<QString> words = Words({"ADD",
                                              "ALL",
                                              "ALTER",
                                              "AND",
                                              "ANY",
                                              "AS",
                                              "ASC",
                                              "AUTHORIZATION",
                                              "BACKUP",
                                              "BEGIN",
                                              "BETWEEN",
                                              "BREAK",
                                              "BROWSE",
                                              "BULK",
                                              "BY",
                                              "CASCADE",
                                              "CASE",
                                              "CHECK",
                                              "CHECKPOINT",
                                              "CLOSE",
                                              "CLUSTERED",
                                              "COALESCE",
                                              "COLLATE",
                                              "COLUMN",
                                              "COMMIT",
                                              "COMPUTE",
                                              "CONSTRAINT",
                                              "CONTAINS",
                                              "CONTAINSTABLE",
                                              "CONTINUE",
                                              "CONVERT",
                                              "CREATE",
                                              "CROSS",
                                              "CURRENT",
                                              "CURRENT_DATE",
                                              "CURRENT_TIME",
                                              "CURRENT_TIMESTAMP",
                                              "CURRENT_USER",
                                              "CURSOR",
                                              "DATABASE",
                                              "DBCC",
                                              "DEALLOCATE",
                                              "DECLARE",
                                              "DEFAULT",
                                              "DELETE",
                                              "DENY",
                                              "DESC",
                                              "DISK",
                                              "DISTINCT",
                                              "DISTRIBUTED",
                                              "DOUBLE",
                                              "DROP",
                                              "DUMP",
                                              "ELSE",
                                              "END",
                                              "ERRLVL",
                                              "ESCAPE",
                                              "EXCEPT",
                                              "EXEC",
                                              "EXECUTE",
                                              "EXISTS",
                                              "EXIT",
                                              "EXTERNAL",
                                              "FETCH",
                                              "FILE",
                                              "FILLFACTOR",
                                              "FOR",
                                              "FOREIGN",
                                              "FREETEXT",
                                              "FREETEXTTABLE",
                                              "FROM",
                                              "FULL",
                                              "FUNCTION",
                                              "GOTO",
                                              "GRANT",
                                              "GROUP",
                                              "HAVING",
                                              "HOLDLOCK",
                                              "IDENTITY",
                                              "IDENTITY_INSERT",
                                              "IDENTITYCOL",
                                              "IF",
                                              "IN",
                                              "INDEX",
                                              "INNER",
                                              "INSERT",
                                              "INTERSECT",
                                              "INTO",
                                              "IS",
                                              "JOIN",
                                              "KEY",
                                              "KILL",
                                              "LEFT",
                                              "LIKE",
                                              "LINENO",
                                              "LOAD",
                                              "MERGE",
                                              "NATIONAL",
                                              "NOCHECK",
                                              "NONCLUSTERED",
                                              "NOT",
                                              "NULL",
                                              "NULLIF",
                                              "OF",
                                              "OFF",
                                              "OFFSETS",
                                              "ON",
                                              "OPEN",
                                              "OPENDATASOURCE",
                                              "OPENQUERY",
                                              "OPENROWSET",
                                              "OPENXML",
                                              "OPTION",
                                              "OR",
                                              "ORDER",
                                              "OUTER",
                                              "OVER",
                                              "PERCENT",
                                              "PIVOT",
                                              "PLAN",
                                              "PRECISION",
                                              "PRIMARY",
                                              "PRINT",
                                              "PROC",
                                              "PROCEDURE",
                                              "PUBLIC",
                                              "RAISERROR",
                                              "READ",
                                              "READTEXT",
                                              "RECONFIGURE",
                                              "REFERENCES",
                                              "REPLICATION",
                                              "RESTORE",
                                              "RESTRICT",
                                              "RETURN",
                                              "REVERT",
                                              "REVOKE",
                                              "RIGHT",
                                              "ROLLBACK",
                                              "ROWCOUNT",
                                              "ROWGUIDCOL",
                                              "RULE",
                                              "SAVE",
                                              "SCHEMA",
                                              "SECURITYAUDIT",
                                              "SELECT",
                                              "SESSION_USER",
                                              "SET",
                                              "SETUSER",
                                              "SHUTDOWN",
                                              "SOME",
                                              "STATISTICS",
                                              "SYSTEM_USER",
                                              "TABLE",
                                              "TABLESAMPLE",
                                              "TEXTSIZE",
                                              "THEN",
                                              "TO",
                                              "TOP",
                                              "TRAN",
                                              "TRANSACTION",
                                              "TRIGGER",
                                              "TRUNCATE",
                                              "TRY_CONVERT",
                                              "TSEQUAL",
                                              "UNION",
                                              "UNIQUE",
                                              "UNPIVOT",
                                              "UPDATE",
                                              "UPDATETEXT",
                                              "USE",
                                              "USER",
                                              "VALUES",
                                              "VARYING",
                                              "VIEW",
                                              "WAITFOR",
                                              "WHEN",
                                              "WHERE",
                                              "WHILE",
                                              "WITH",
                                              "WITHIN",
                                              "WRITETEXT"});
    // The reference is to a static that lives until the program exits, so callers may keep it.
    return words;
}

// Every word in this set also appears in ReservedWords, so these are reserved words that need no
// rewriting before SQLite sees them.
const QSet<QString>& PlainKeywords() {
    // The list holds 27 words: joins (CROSS, FULL, INNER, LEFT, OUTER, RIGHT), logical operators
    // (AND, OR, NOT), predicates (IN, IS, LIKE, ESCAPE, BETWEEN, EXISTS), CASE branches (WHEN,
    // THEN, ELSE), ordering (ASC, DESC, BY) and ALL, AS, DISTINCT, ON, VALUES, DEFAULT.
    static const QSet<QString> words = Words(
        {"ALL",  "AND",    "AS",     "ASC",   "BETWEEN", "BY",    "CROSS",  "DESC", "DISTINCT",
         "ELSE", "ESCAPE", "EXISTS", "FULL",  "IN",      "INNER", "IS",     "LEFT", "LIKE",
         "NOT",  "ON",     "OR",     "OUTER", "RIGHT",   "THEN",  "VALUES", "WHEN", "DEFAULT"});
    // Read-only after construction, like every table here.
    return words;
}

// SplitStatements cuts before any of these words at the top level of a statement unless Continues
// says the word belongs to the statement so far. Example: "UPDATE t SET a = 1 SELECT 1" keeps SET,
// because the statement starts with UPDATE and has no SET yet, then cuts before SELECT.
const QSet<QString>& StatementStarters() {
    // The set holds 40 words; THROW is among them although it is not in ReservedWords. WITH is
    // listed, but Continues always answers true for it, so WITH never cuts a statement that is
    // under way. It only begins one after a semicolon or at the start of the text.
    static const QSet<QString> words =
        Words({"SELECT",  "INSERT", "UPDATE", "DELETE",     "CREATE",    "DROP",     "ALTER",
               "SET",     "BEGIN",  "COMMIT", "ROLLBACK",   "SAVE",      "DECLARE",  "EXEC",
               "EXECUTE", "IF",     "WHILE",  "PRINT",      "RETURN",    "TRUNCATE", "MERGE",
               "USE",     "GRANT",  "REVOKE", "DENY",       "RAISERROR", "THROW",    "GOTO",
               "WAITFOR", "BULK",   "DBCC",   "BACKUP",     "RESTORE",   "KILL",     "CHECKPOINT",
               "OPEN",    "CLOSE",  "FETCH",  "DEALLOCATE", "WITH"});
    // The same set is returned on every call.
    return words;
}

// Table hints that change only how SQL Server locks: SQLite reads a committed snapshot and
// lets one writer at a time, which the results cannot tell apart.
const QSet<QString>& AcceptedHints() {
    // Thirteen hints that only change locking; HOLDLOCK is also a reserved word, the other twelve
    // are plain names to IsIdentifier.
    static const QSet<QString> words = Words(
        {"NOLOCK", "READUNCOMMITTED", "READCOMMITTED", "READCOMMITTEDLOCK", "ROWLOCK", "PAGLOCK",
         "UPDLOCK", "HOLDLOCK", "SERIALIZABLE", "REPEATABLEREAD", "TABLOCK", "TABLOCKX", "XLOCK"});
    // Read-only after construction.
    return words;
}

// The six character and text types, with their Unicode counterparts; no word here also appears in
// OtherTypes, so a type name falls in at most one of the two sets.
const QSet<QString>& TextTypes() {
    // Entries are upper case, so a type written as "nvarchar" must be upper-cased before lookup.
    static const QSet<QString> words =
        Words({"CHAR", "VARCHAR", "NCHAR", "NVARCHAR", "TEXT", "NTEXT"});
    // Built once on first call.
    return words;
}

// Twenty non-text types: integers, exact and approximate numerics, money, date and time, binary
// and UNIQUEIDENTIFIER.
const QSet<QString>& OtherTypes() {
    // DATETIME2 is a separate entry from DATETIME because set lookup matches whole words only.
    static const QSet<QString> words =
        Words({"BIGINT",  "INT",      "SMALLINT",  "TINYINT",       "BIT",
               "DECIMAL", "NUMERIC",  "MONEY",     "SMALLMONEY",    "FLOAT",
               "REAL",    "DATETIME", "DATETIME2", "SMALLDATETIME", "DATE",
               "TIME",    "BINARY",   "VARBINARY", "IMAGE",         "UNIQUEIDENTIFIER"});
    // Built once on first call.
    return words;
}

} // namespace SqlRewrite
