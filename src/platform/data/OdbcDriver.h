#pragma once

#include "platform/data/DbDriver.h"

#include <QHash>
#include <QString>

#include <list>
#include <memory>

class TOdbcStatement;

// Threads: a driver serves one connection on one thread at a time.

// SQL Server's OLE DB provider names: "SQLOLEDB", "SQLOLEDB.1", "SQLNCLI*", "MSOLEDBSQL*".
bool IsSqlServerProvider(const QString& AProvider);

// SQL Server through Qt's ODBC driver and unixODBC. The agency's OLE DB connection strings are
// mapped to ODBC: Data Source "host", "host\instance" or "host,port"; Initial Catalog; User ID
// and Password; Integrated Security=SSPI as the driver's trusted login. The ODBC driver is
// FreeTDS unless the connection string's "ODBC Driver" or the environment variable
// VARROWBY_ODBC_DRIVER names another (such as "ODBC Driver 18 for SQL Server").
// Statements go to the server unchanged. Qt's driver makes the connection and its
// transactions; statements run on that connection as TOdbcStatement describes: a text without
// values as one batch, a text with values prepared once per connection (the texts used most
// recently are kept) and re-executed in one round trip, rows read forward only.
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
    TExecResult ExecuteRows(const QString& ASql, const QList<TBoundValue>& AValues,
                            TRowSink& ASink) override;
    QStringList PrimaryKey(const QString& ATable) override;

    // Prepared texts kept per connection.
    static constexpr int PreparedCapacity = 64;

private:
    [[noreturn]] void Raise(const QString& AWhat, const QString& ADetail, qint32 ANative = 0) const;
    void* Handle() const;
    TExecResult Run(const QString& ASql, const QList<TBoundValue>& AValues, TRowSink& ASink,
                    bool AFirstOnly);
    void DropStatements();

    QString FConnectionName;
    // Prepared statements by text, the one used last at the front.
    std::list<std::unique_ptr<TOdbcStatement>> FPrepared;
    QHash<QString, std::list<std::unique_ptr<TOdbcStatement>>::iterator> FPreparedByText;
    QString FDatabaseName;
    QString FSecret; // kept only to scrub it from driver messages
    bool FInTransaction = false;
};
