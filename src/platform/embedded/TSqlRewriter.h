#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Threads: any thread may rewrite; the shared cache is locked.

enum TStatementKind {
    skSql,        // run on the connection
    skGlobalTemp, // reads or writes a global temporary table (##name)
    skGlobalTempCreate,
    skGlobalTempDrop,
    skLockTimeout, // SET LOCK_TIMEOUT; LockTimeout holds the milliseconds
    skNoOp,        // SET NOCOUNT
    skBegin,
    skCommit,
    skRollback,
};

// One statement of a T-SQL text in the form SQLite runs.
struct TRewrittenStatement {
    TStatementKind Kind = skSql;
    QString Sql;
    int ParamCount = 0;  // placeholders are numbered ?1..?n in the order of the original "?"
    QString WriteSchema; // the schema an INSERT, UPDATE, DELETE, CREATE or DROP writes
    bool IsDml = false;  // INSERT, UPDATE or DELETE
    bool ReadsRowCount = false;
    QString TempTable;     // the ##name a create or drop names
    bool IfExists = false; // DROP TABLE IF EXISTS
    int LockTimeout = 0;
};

struct TRewrittenBatch {
    std::vector<TRewrittenStatement> Statements;
    int ParamCount = 0;
};

// Rewrites T-SQL statement texts for a connection of the embedded server whose own database
// (SQLite's "main") is ACatalog and whose other databases are attached under their names.
// Global temporary tables are addressed as "main" of the connection that keeps them (tempdb).
// A construct it does not know raises EDatabaseError naming the construct.
class TSqlRewriter {
public:
    explicit TSqlRewriter(const QString& ACatalog);

    const QString& Catalog() const { return FCatalog; }

    // The rewrite of a text, kept so that a text seen before is not rewritten again. The cache
    // is shared by the process and lets go of the text used least recently when full.
    static constexpr int CacheCapacity = 1024;
    std::shared_ptr<const TRewrittenBatch> Rewrite(const QString& ASql) const;
    // The rewrite without the cache.
    TRewrittenBatch RewriteUncached(const QString& ASql) const;

    // The SQLite schema and table of a table name as T-SQL writes it ("Users",
    // "[dbo].[Users]", "Cfg..CfgPropertyType"); raises EDatabaseError for names it cannot place.
    void ResolveTable(const QString& AName, QString& ASchema, QString& ATable) const;

    // The SQLite schema of a database name; raises EDatabaseError for an unknown database.
    QString SchemaOf(const QString& ADatabase) const;

    // Names the rewrite gives SQLite functions and the collation of text columns.
    static const char* const CollationName; // "TSQL_CI"
    static const char* const AddFunction;   // "tsql_add"
    // The rows of the statement before @@ROWCOUNT, which the connection answers.
    static const char* const RowCountFunction; // "tsql_rowcount"
    // @@TRANCOUNT: 1 inside a transaction of the connection, 0 outside.
    static const char* const TranCountFunction; // "tsql_trancount"
    // The right operand of / and %: raises SQL Server's divide-by-zero error for a zero, where
    // SQLite would give NULL.
    static const char* const DivisorFunction; // "tsql_divisor"

private:
    QString FCatalog;
};

// An identifier for SQLite: in double quotes, inner quotes doubled.
QString SqliteQuoted(const QString& AName);

// The name of the check that keeps a text column within its declared width, and back: the
// table, column and width a name carries; false for any other name.
QString WidthCheckName(const QString& ATable, const QString& AColumn, int AWidth);
bool ReadWidthCheckName(const QString& AName, QString& ATable, QString& AColumn, int& AWidth);
