#pragma once

#include "platform/data/DbDriver.h"
#include "platform/data/SqliteDatabase.h"

#include <functional>

// Threads: a driver serves one connection on one thread at a time.

// "Provider=Varrowby.SQLite;Data Source=<file>[;Initial Catalog=<name>]": a plain SQLite file,
// statements run as written. The embedded agency server builds on it, adding its statement
// translation, attached databases and procedures through the protected hooks.
class TSqliteDriver : public TDbDriver {
public:
    static const QString ProviderName; // "Varrowby.SQLite"

    // A stored procedure implemented in C++: reads its inputs from AParams and writes its
    // outputs and RETURN_VALUE back. It runs on the calling connection.
    using TProcedure = std::function<void(TSqliteDriver& ADriver, QList<TProcParam>& AParams)>;

    TSqliteDriver();
    ~TSqliteDriver() override;

    void Open(const TConnectionParams& AParams) override;
    void Close() override;
    bool IsOpen() const override { return FDatabase.IsOpen(); }
    QString DatabaseName() const override { return FDatabaseName; }
    bool InProcess() const override { return true; }

    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override;

    TExecResult Execute(const QString& ASql, const QList<TBoundValue>& AValues) override;
    TExecResult ExecuteProcedure(const QString& AName, QList<TProcParam>& AParams) override;
    QStringList PrimaryKey(const QString& ATable) override;
    void SetLockTimeout(int AMilliseconds) override;

    // Procedures known to drivers of this provider, names compared without regard to case.
    void RegisterProcedure(const QString& AName, TProcedure AProcedure);

    TSqliteDatabase& Database() { return FDatabase; }

protected:
    // The file a connection string names, and the database name it reports.
    virtual QString DatabaseFile(const TConnectionParams& AParams) const;
    virtual QString DatabaseNameFor(const TConnectionParams& AParams) const;
    // Runs after the file is open: pragmas, attachments, functions.
    virtual void AfterOpen(const TConnectionParams& AParams);
    // Runs before the file is closed.
    virtual void BeforeClose() {}
    // The text SQLite runs for a statement text the caller gave.
    virtual QString Translate(const QString& ASql) { return ASql; }
    // Default busy wait when no lock time-out is set, in milliseconds.
    virtual int DefaultBusyTimeout() const { return 5000; }

private:
    TSqliteDatabase FDatabase;
    QString FDatabaseName;
    QHash<QString, TProcedure> FProcedures; // key folded to lower case
};
