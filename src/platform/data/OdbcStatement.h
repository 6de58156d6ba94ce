#pragma once

#include "platform/data/DbTypes.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// Threads: a statement is used by the thread of its connection only.

// One ODBC statement on a connection handle that Qt's ODBC driver opened. The driver's own
// statements go through here rather than through QSqlQuery, whose binding the SQL Server ODBC
// drivers turn into a new preparation on every execution and whose strings reach FreeTDS in
// the server's code page. Here:
// - a text without values is sent as it is (one batch, no preparation), so what it makes, a
//   #table among others, lives on;
// - a text with values is prepared once and its values are bound once; executing it again
//   only changes the bound bytes, so each execution is one round trip;
// - text that is plain ASCII is bound as VARCHAR (every code page holds it, and a VARCHAR
//   column's index still serves the comparison), any other text as NVARCHAR, so nothing is
//   lost or refused on the way to a server of any code page;
// - date-times are bound with their milliseconds, whatever the driver reports;
// - an error carries the server's message number.
class TOdbcStatement {
public:
    // AConnection is the SQLHDBC of an open connection.
    TOdbcStatement(void* AConnection, QString ASql, bool APrepared);
    ~TOdbcStatement();
    TOdbcStatement(const TOdbcStatement&) = delete;
    TOdbcStatement& operator=(const TOdbcStatement&) = delete;

    const QString& Sql() const { return FSql; }

    // Runs the statement with its values. The rows of one result set go to ASink: the first
    // (AFirstOnly) or each in turn, the caller keeping the last. Returns the rows changed by
    // the last statement that changed any (-1 when none did) and whether a result set came.
    // Raises EDatabaseError with the server's number; the statement is then closed again and
    // may be run anew.
    TExecResult Run(const QList<TBoundValue>& AValues, TRowSink& ASink, bool AFirstOnly);

    // The primary-key columns of a table, asked of the driver's catalog function.
    static QStringList PrimaryKey(void* AConnection, const QString& ATable);

    // The message of the last failure on a handle with the server's numbers, for errors
    // raised outside a statement. ANative receives the first nonzero native error.
    static QString Diagnostics(short AHandleType, void* AHandle, qint32& ANative);

private:
    struct TBinding;

    void Bind(const QList<TBoundValue>& AValues);
    void ReadResults(TRowSink& ASink, bool AFirstOnly, TExecResult& AResult);
    [[noreturn]] void Fail(const QString& AWhat);
    void Close();

    void* FHandle = nullptr;
    QString FSql;
    bool FPrepared;
    bool FPreparedOnce = false;
    std::vector<std::unique_ptr<TBinding>> FBindings;
};
