#pragma once

#include "platform/data/SqliteDatabase.h"
#include "platform/embedded/TSqlRewriter.h"

#include <QSet>

#include <functional>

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
class TGlobalTempTables {
public:
    TGlobalTempTables(const QString& ATempdbFile, const TSqlRewriter* ARewriter, int ABusyTimeout);
    ~TGlobalTempTables();
    TGlobalTempTables(const TGlobalTempTables&) = delete;
    TGlobalTempTables& operator=(const TGlobalTempTables&) = delete;

    void SetBusyTimeout(int AMilliseconds);

    // Runs a create, drop or other statement on a global temporary table.
    TExecResult Execute(const TRewrittenStatement& AStatement, const QList<TBoundValue>& AValues);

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

    QString FFile;
    const TSqlRewriter* FRewriter;
    int FBusyTimeout;
    TSqliteDatabase FDb;
    QString FOwner;
    QSet<QString> FCreated; // names in lower case
    bool FDamaged = false;  // the last open found the file damaged
    QString FOwnerTag;      // this connection as the owner written into its tables
    qint64 FOwnerTagPid = 0;
};

// Whether a process that the owner registry names is still running on this machine: its id
// exists, it is not a zombie, and it started when the registry says.
bool ProcessRunning(qint64 APid, qint64 AStartTime);
// This process's start time in clock ticks since boot, as /proc reports it; 0 when unknown.
qint64 ProcessStartTime(qint64 APid);
