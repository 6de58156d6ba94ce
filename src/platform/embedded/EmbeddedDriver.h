#pragma once

#include "platform/data/SqliteDriver.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/TSqlRewriter.h"

#include <QCache>

#include <memory>

// Threads: a driver serves one connection on one thread at a time; other threads and processes
// meet it only in the database files.

class TGlobalTempTables;

// "Provider=Varrowby.Embedded;Data Source=<server folder>[;Initial Catalog=<database>]": a
// connection to an embedded server of the registered model. It opens the catalog's file (the
// base database when none is named) and attaches the server's other databases by name; T-SQL
// is rewritten for SQLite, global temporary tables are kept in tempdb, and the model's
// procedures and functions are served by the server itself. A transaction writes one database only,
// since SQLite commits several files atomically only outside WAL mode: one begun on the connection
// writes the connection's own database.
class TEmbeddedDriver : public TSqliteDriver {
public:
    static const QString ProviderName; // "Varrowby.Embedded"

    TEmbeddedDriver();
    ~TEmbeddedDriver() override;

    void Open(const TConnectionParams& AParams) override;
    // Takes the write lock of the connection's own database at once, waiting for another
    // writer: a transaction that reads first and writes later then never finds that someone
    // else committed in between.
    // A transaction also keeps up to TransactionCacheKiB of the pages it touches: a full room's
    // import writes 250,000 rows at random places of a key index many times the default cache.
    // Commit and Rollback give the memory back.
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    static constexpr int TransactionCacheKiB = 65536;
    TExecResult Execute(const QString& ASql, const QList<TBoundValue>& AValues) override;
    TExecResult ExecuteRows(const QString& ASql, const QList<TBoundValue>& AValues,
                            TRowSink& ASink) override;
    TExecResult ExecuteProcedure(const QString& AName, QList<TProcParam>& AParams) override;
    QStringList PrimaryKey(const QString& ATable) override;
    // SQL Server's meaning: positive waits that long, 0 does not wait, negative waits on.
    void SetLockTimeout(int AMilliseconds) override;
    bool TakeRecordLock(const QString& ALockName, const QList<TBoundValue>& AHolder) override;
    void ReleaseRecordLock(const QString& ALockName) override;

    const QString& Folder() const { return FFolder; }
    const TServerSettings& Settings() const { return FSettings; }
    // A hash at the server's cost, verified when a user is unknown so that the refusal costs
    // as much as a wrong password's. The server keeps one from its creation; one is made only
    // when the cost settings have changed since, and only when an unknown user is refused.
    QString DummyHash() const;
    // The SQLite schema of a database on this connection: "main" or its attached name.
    QString SchemaOf(const QString& ADatabase) const;

    // Runs a statement of the server's own, written for SQLite, on the connection.
    TExecResult ExecuteNative(const QString& ASql, const QList<TBoundValue>& AValues = {});

    // Raises EDatabaseError when the open transaction already writes a database other than
    // ASchema, before anything is written to ASchema.
    void CheckSingleDatabaseWrite(const QString& ASchema);

protected:
    QString DatabaseFile(const TConnectionParams& AParams) const override;
    QString DatabaseNameFor(const TConnectionParams& AParams) const override;
    void AfterOpen(const TConnectionParams& AParams) override;
    void BeforeClose() override;
    int DefaultBusyTimeout() const override { return 30000; }

private:
    TGlobalTempTables& GlobalTemp();
    // The rewrite of a text on global temporary tables made for one use (see IsOneOffSql).
    std::shared_ptr<const TRewrittenBatch> RewriteOneOff(const QString& ASql);
    TExecResult RunText(const QString& ASql, const QList<TBoundValue>& AValues, TRowSink* ASink);
    TExecResult Run(const TRewrittenBatch& ABatch, const QList<TBoundValue>& AValues,
                    TRowSink* ASink);
    void ReadSettings();
    void RegisterModelFunctions();
    void SetCacheKiB(int AKiB);
    // Outside a transaction: the statement that, run first in one, takes ASchema's write lock.
    QString LockingStatement(const QString& ASchema);

    QString FFolder;
    QString FCatalog;
    std::unique_ptr<TSqlRewriter> FRewriter;
    std::unique_ptr<TGlobalTempTables> FGlobalTemp;
    TServerSettings FSettings;
    int FBusyTimeout = 30000;
    qint64 FRowCount = 0; // of the last INSERT, UPDATE or DELETE, for @@ROWCOUNT
    std::vector<std::pair<QString, QByteArray>> FSchemas; // of the connection, for SQLite too
    // Rewrites of one-off texts with their ## names taken out, by that shape.
    QCache<QString, std::shared_ptr<const TRewrittenBatch>> FOneOffShapes{64};
};

// Makes "Provider=Varrowby.Embedded" available to TProviderRegistry for servers of AModel. The
// layer that owns the model calls it once at start; calling it again replaces the model.
void RegisterEmbeddedProvider(std::shared_ptr<const TEmbeddedServerModel> AModel);
