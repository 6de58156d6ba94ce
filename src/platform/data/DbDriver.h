#pragma once

#include "platform/data/ConnectionString.h"
#include "platform/data/DbTypes.h"

#include <QStringList>

#include <functional>
#include <memory>

// Threads: a driver serves one connection on one thread at a time; the provider registry is
// changed at start only, before any other thread could ask it.

// The engine under a connection. One driver object serves one connection; the connection
// component turns its name=value string into TConnectionParams and asks the provider
// registry for a driver. Statement texts reach the driver with "?" for each parameter (the
// component has already resolved ":Name" parameters), and the values in the same order.
// Every failure is raised as EDatabaseError; messages never carry a password.
class TDbDriver {
public:
    virtual ~TDbDriver();

    virtual void Open(const TConnectionParams& AParams) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // The name of the database in use.
    virtual QString DatabaseName() const = 0;

    virtual void StartTransaction() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual bool InTransaction() const = 0;

    // Runs a statement text (possibly several statements) with its parameter values.
    virtual TExecResult Execute(const QString& ASql, const QList<TBoundValue>& AValues) = 0;

    // Runs a statement text as Execute does, handing the rows of the result set Execute would
    // return to ASink as they are read instead of keeping them: the result holds no rows, and
    // HasResultSet says whether ASink was given one. A failure after some rows may come after
    // ASink has taken them. The default runs Execute and hands over its rows.
    virtual TExecResult ExecuteRows(const QString& ASql, const QList<TBoundValue>& AValues,
                                    TRowSink& ASink);

    // Calls a stored procedure; inputs are bound, outputs and the return value come back in
    // AParams. The result set of the procedure, if any, is returned.
    virtual TExecResult ExecuteProcedure(const QString& AName, QList<TProcParam>& AParams) = 0;

    // The primary-key columns of a table, in key order; empty when it has none.
    virtual QStringList PrimaryKey(const QString& ATable) = 0;

    // Applies the connection's lock time-out in milliseconds (the component issues it after
    // connecting when it is positive). The default runs "SET LOCK_TIMEOUT n".
    virtual void SetLockTimeout(int AMilliseconds);

    // Whether the server runs inside this process, so that a request costs no round trip: work
    // that gathers many changes into one request only pays for it here. The default is a server
    // elsewhere.
    virtual bool InProcess() const { return false; }

    // A server that keeps record locks itself takes one without their statements: the lock
    // named ALockName ("##LOCK-..."), held by this connection, with AHolder (the seven values
    // the lock table's holder row binds) as its row, just as creating the lock's table and
    // inserting that row would; it raises what they would (2714 when the lock is taken). False
    // when the driver has no such way for that name: the caller then runs the statements. The
    // default has none.
    virtual bool TakeRecordLock(const QString& ALockName, const QList<TBoundValue>& AHolder);
    // Lets go of a lock TakeRecordLock took, as dropping its table would.
    virtual void ReleaseRecordLock(const QString& ALockName);
};

// Chooses the driver for a connection string by its Provider.
class TProviderRegistry {
public:
    using TFactory = std::function<std::unique_ptr<TDbDriver>()>;
    using TMatcher = std::function<bool(const QString& AProvider)>;

    // Registers a provider; later registrations are asked first.
    static void Register(const QString& ADescription, TMatcher AMatcher, TFactory AFactory);
    static void Unregister(const QString& ADescription);

    // A new driver for the provider, or EDatabaseError naming the provider when none serves it.
    static std::unique_ptr<TDbDriver> CreateDriver(const QString& AProvider);
};
