#pragma once

#include "platform/data/SqliteDatabase.h"
#include "platform/embedded/TSqlRewriter.h"

#include <QSet>

#include <functional>
#include <memory>

class TLockRegistry;
struct sqlite3_stmt;

// Threads: one object per connection, used by that connection's thread.

// A process as the owner of a table: machine, boot, id and start time.
struct TProcessIdentity {
    QString Host;
    QString BootId;
    qint64 Pid = 0;
    qint64 StartTime = 0;
};

// Global temporary tables (##name) of one connection of the embedded server. They live in the
// server's tempdb file and are kept on a connection of their own in autocommit mode, so that
// creating one is visible to every connection of every process at once and never joins a data
// transaction of the connection that asked. Each table carries its owner (connection, host,
// boot, process id and start time) in its definition: it is dropped when its connection
// closes, and the tables of a process that died are dropped before anyone is refused by them.
// A record lock's table ("##LOCK-...", the holder's seven columns) is no table of the file: it is
// a slot of the lock registry beside it, with the same owner, and a statement on it runs on a
// private copy of its rows.
class TGlobalTempTables {
public:
    TGlobalTempTables(const QString& ATempdbFile, const TSqlRewriter* ARewriter, int ABusyTimeout);
    ~TGlobalTempTables();
    TGlobalTempTables(const TGlobalTempTables&) = delete;
    TGlobalTempTables& operator=(const TGlobalTempTables&) = delete;

    void SetBusyTimeout(int AMilliseconds);

    // Runs a create, drop or other statement on a global temporary table.
    TExecResult Execute(const TRewrittenStatement& AStatement, const QList<TBoundValue>& AValues);

    // A record lock taken or let go without its statements: the registry slot and holder row
    // that creating the lock's table and inserting its row make, in one step. False when the
    // registry keeps no lock of that name or that row (then the statements run).
    bool TakeLock(const QString& AName, const QList<TBoundValue>& AHolder);
    void ReleaseLock(const QString& AName);

    // Drops the tables this connection created, and closes.
    void Close();

    // Creates tempdb when the file is missing.
    static void Prepare(const QString& ATempdbFile);

private:
    void Open();
    void OpenFile();
    void Rebuild();
    void Create(const TRewrittenStatement& AStatement, const QList<TBoundValue>& AValues);
    void Drop(const TRewrittenStatement& AStatement);
    bool Exists(const QString& AName);
    // Whether a table's owner has died; ADrop drops every such table.
    bool Sweep(bool ADrop);
    static bool OwnerAlive(const TProcessIdentity& AOwner);
    void WriteTransaction(const std::function<void()>& AWork);

    // Record locks kept in the registry.
    struct TReference {
        qsizetype Begin = 0;
        qsizetype End = 0;
        QString Name;
    };
    static bool IsLockName(const QString& AName);
    bool IsLockShape(const TRewrittenStatement& AStatement) const;
    // The new slot of a lock, or raises as creating its table would.
    int CreateLock(const QString& AName);
    bool DropLock(const QString& AName);
    // Runs a statement on the rows of the lock it names; false when it names none.
    bool RunOnLock(const TRewrittenStatement& AStatement, const QList<TBoundValue>& AValues,
                   TExecResult& AResult);
    std::vector<TReference> References(const QString& ASql) const;
    // The slot of a name whose owner lives (the slots of a dead owner are dropped), or -1.
    int LiveLock(const QByteArray& AName);
    void ListLocks();
    void LoadRows(const QByteArray& ARows);
    QByteArray SavedRows();
    QByteArray HolderRow(const QList<TBoundValue>& AValues) const;
    sqlite3_stmt* Prepared(sqlite3_stmt*& AStatement, const char* ASql);

    QString FFile;
    const TSqlRewriter* FRewriter;
    int FBusyTimeout;
    TSqliteDatabase FDb;
    QString FOwner;
    QSet<QString> FCreated; // names in lower case
    bool FDamaged = false;  // the last open found the file damaged
    QString FOwnerTag;      // this connection as the owner written into its tables
    qint64 FOwnerTagPid = 0;
    std::unique_ptr<TLockRegistry> FLocks;
    quint64 FConnection = 0; // this connection as the owner of a registry slot
    QStringList FHeldLocks;  // the registry slots this connection made
    QString FLockShape;      // a lock's create statement, its name a stand-in
    QString FHolderInsert;   // the insert of a lock's holder row, on the copy of its rows
    sqlite3_stmt* FClearRows = nullptr;
    sqlite3_stmt* FInsertRow = nullptr;
    sqlite3_stmt* FSelectRows = nullptr;
};

// Whether a process that the owner registry names is still running on this machine: its id
// exists, it is not a zombie, and it started when the registry says.
bool ProcessRunning(qint64 APid, qint64 AStartTime);
// This process's start time in clock ticks since boot, as /proc reports it; 0 when unknown.
qint64 ProcessStartTime(qint64 APid);
