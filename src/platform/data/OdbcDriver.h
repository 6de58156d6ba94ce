#pragma once

#include "platform/data/DbDriver.h"

#include <QString>

// Threads: a driver serves one connection on one thread at a time.

// SQL Server's OLE DB provider names: "SQLOLEDB", "SQLOLEDB.1", "SQLNCLI*", "MSOLEDBSQL*".
bool IsSqlServerProvider(const QString& AProvider);

// SQL Server through Qt's ODBC driver and unixODBC. The agency's OLE DB connection strings are
// mapped to ODBC: Data Source "host", "host\instance" or "host,port"; Initial Catalog; User ID
// and Password; Integrated Security=SSPI as the driver's trusted login. The ODBC driver is
// FreeTDS unless the connection string's "ODBC Driver" or the environment variable
// VARROWBY_ODBC_DRIVER names another (such as "ODBC Driver 18 for SQL Server").
// Statements go to the server unchanged.
class TOdbcDriver : public TDbDriver {
public:
    static const QString DefaultDriverName; // "FreeTDS"

    TOdbcDriver();
    ~TOdbcDriver() override;

    // The ODBC connection string for an OLE DB one.
    static QString OdbcConnectionString(const TConnectionParams& AParams);
    // The ODBC driver the connection string asks for.
    static QString DriverName(const TConnectionParams& AParams);

    // The T-SQL batch that calls a procedure: inputs bound in parameter order, outputs
    // and the return value selected as the batch's last row (column i+1 for AParams[i] that
    // is not an input, column 0 for RETURN_VALUE).
    static QString ProcedureBatch(const QString& AName, const QList<TProcParam>& AParams,
                                  QList<int>& ABoundParams);

    void Open(const TConnectionParams& AParams) override;
    void Close() override;
    bool IsOpen() const override;
    QString DatabaseName() const override { return FDatabaseName; }

    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override { return FInTransaction; }

    TExecResult Execute(const QString& ASql, const QList<TBoundValue>& AValues) override;
    TExecResult ExecuteProcedure(const QString& AName, QList<TProcParam>& AParams) override;
    QStringList PrimaryKey(const QString& ATable) override;

private:
    [[noreturn]] void Raise(const QString& AWhat, const QString& ADetail) const;

    QString FConnectionName;
    QString FDatabaseName;
    QString FSecret; // kept only to scrub it from driver messages
    bool FInTransaction = false;
};
