#pragma once

#include "platform/embedded/EmbeddedDriver.h"

#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// A temporary embedded server with the agency schema, the lowest password-hash cost and, when
// asked, a handful of rows in every table the agency's statements read.
class TTestServer {
public:
    explicit TTestServer(bool ASeed = true);

    const QString& Folder() const { return FFolder; }
    QString ConnectionString(const QString& ADatabase) const;
    std::unique_ptr<TEmbeddedDriver> Connect(const QString& ADatabase) const;

    // Keys of seeded rows the tests refer to.
    static const QString InvOpenFull;
    static const QString InvClosedPartial;
    static const QString InvOpenPartial;
    static const QString TypeFirearm;
    static const QString Password; // of CUSTODIAN and O'BRIEN
    // Every evidence number with its location, of the item master and the scanned items.
    static const QString ItemSnapshot;

private:
    QTemporaryDir FDir;
    QString FFolder;
};

// A value bound to a "?" of a statement, typed from the QVariant.
TBoundValue Bound(const QVariant& AValue);
QList<TBoundValue> Bound(const QVariantList& AValues);

// The rows of a result, each as its values joined by "|" (NULL for null, 1 and 0 for
// Booleans, dates as yyyy-MM-dd HH:mm:ss).
QStringList Rows(const TExecResult& AResult);
QStringList ColumnNames(const TExecResult& AResult);

// Runs a statement text with its values on a driver.
TExecResult Exec(TDbDriver& ADriver, const QString& ASql, const QVariantList& AValues = {});
