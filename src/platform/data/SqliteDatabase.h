#pragma once

#include "platform/data/DbTypes.h"

#include <QHash>
#include <QString>

#include <list>
#include <vector>

// Threads: a database object is used by one thread at a time.

struct sqlite3;
struct sqlite3_stmt;

// One SQLite connection with a cache of prepared statements, so a statement text that was
// seen before is not compiled again; the least recently used text leaves the cache first. Values
// are bound and read in the types of DbTypes.h: declared column types decide how a stored value is
// handed out (BIT as Boolean, DATETIME as QDateTime, VARCHAR(n) as text of width n).
class TSqliteDatabase {
public:
    TSqliteDatabase();
    ~TSqliteDatabase();
    TSqliteDatabase(const TSqliteDatabase&) = delete;
    TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

    // Opens (ACreate: or creates) the file. Raises EDatabaseError.
    void Open(const QString& AFileName, bool ACreate);
    void Close();
    bool IsOpen() const { return FDb != nullptr; }
    sqlite3* Handle() const { return FDb; }
    const QString& FileName() const { return FFileName; }

    // Milliseconds a statement waits for another connection's lock before it fails.
    void SetBusyTimeout(int AMilliseconds);

    // Runs every statement of the text in turn, binding AValues to the "?" placeholders in
    // order across them. Raises EDatabaseError naming the statement.
    TExecResult Execute(const QString& ASql, const QList<TBoundValue>& AValues = {});
    // The same, handing the rows of each result set of the text to ASink as they are read
    // instead of keeping them.
    TExecResult Execute(const QString& ASql, const QList<TBoundValue>& AValues, TRowSink& ASink);
    // The same for a text that will not come again (a statement naming a table made for one
    // use): compiled, run and freed, so it pushes no other text out of the cache.
    TExecResult ExecuteOnce(const QString& ASql, const QList<TBoundValue>& AValues = {});

    void ClearStatementCache();
    bool IsCached(const QString& ASql) const { return FCache.contains(ASql); }
    static constexpr qsizetype MaxCachedTexts = 256;

    // The field type for a declared column type ("VARCHAR(22)", "BIT", "DATETIME", ...).
    static TFieldType TypeFromDeclared(const QString& ADeclared, int& ASize, bool& AFixed);

    // The text form in which date and time values are stored (DateTimeFromIsoText reads it).
    static QString DateTimeToText(const QDateTime& AValue);

private:
    struct TColumnsOf {
        int CompiledAs = -1; // how often SQLite had compiled the statement anew when read
        QList<TColumnInfo> Columns;
        std::vector<bool> Declared; // the column has a declared type
    };
    // The statements of a text, prepared one by one as they first run: a statement may use
    // what an earlier one of the same text creates.
    struct TCompiled {
        QByteArray Utf8;
        std::vector<sqlite3_stmt*> Statements;
        std::vector<int> ParamCounts;
        std::vector<TColumnsOf> Columns;
        qsizetype PreparedUpTo = 0; // bytes of Utf8 prepared so far
        bool Complete = false;
        int Placeholders = 0;
        bool Kept = true;                 // in the cache, so compiled for many runs
        std::list<QString>::iterator Use; // its place in FCacheOrder
    };
    TCompiled& Compile(const QString& ASql);
    static TCompiled Prepare(const QString& ASql);
    TExecResult Run(TCompiled& ACompiled, const QString& ASql, const QList<TBoundValue>& AValues,
                    TRowSink* ASink = nullptr);
    sqlite3_stmt* StatementAt(TCompiled& ACompiled, size_t AIndex, const QString& ASql);
    void FreeCompiled(TCompiled& ACompiled);
    [[noreturn]] void RaiseError(const QString& AContext, const QString& ASql) const;

    sqlite3* FDb = nullptr;
    QString FFileName;
    QHash<QString, TCompiled> FCache;
    std::list<QString> FCacheOrder; // least recently used first
};
