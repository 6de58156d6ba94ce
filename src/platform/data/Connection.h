#pragma once

#include "platform/data/DbDriver.h"
#include "platform/runtime/Component.h"

#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

// Threads: GUI thread only, like every component; nothing here takes a lock.

class TCustomMSDataSet;
class TMSQuery;

// The OLE DB provider kind a connection asks for when its string names none.
enum TOLEDBProvider { prAuto, prSQL, prNativeClient, prCompact };

// The provider name text of a kind ("SQLOLEDB.1" for prSQL), and the kind of a name text.
QString ProviderNameOf(TOLEDBProvider AProvider);
TOLEDBProvider ProviderKindOf(const QString& AProviderName);

class TMSConnectionOptions {
public:
    virtual ~TMSConnectionOptions();
    virtual void Assign(const TMSConnectionOptions& ASource);

    TOLEDBProvider Provider = prAuto;
    // Milliseconds; a positive value is issued as "SET LOCK_TIMEOUT n" after connecting.
    int DefaultLockTimeout = -1;
};

// A database connection made from a connection string of name=value pairs. It connects on
// demand (the first statement connects it) and keeps the connection until Disconnect, which
// also closes its datasets. The Provider of the string picks the driver; without one the
// options' provider kind is used.
class TMSConnection : public TComponent {
public:
    explicit TMSConnection(TComponent* AOwner = nullptr);
    ~TMSConnection() override;

    const QString& ConnectString() const { return FConnectString; }
    // A new string takes effect at the next connect; an open connection is closed.
    void SetConnectString(const QString& AValue);
    bool LoginPrompt() const { return FLoginPrompt; }
    void SetLoginPrompt(bool AValue) { FLoginPrompt = AValue; }

    TMSConnectionOptions& Options();
    void SetOptions(const TMSConnectionOptions& AOptions) { Options().Assign(AOptions); }

    bool Connected() const;
    void SetConnected(bool AValue);
    void Connect();
    void Disconnect();

    // The name of the database in use; before connecting, the string's Initial Catalog.
    QString Database() const;

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // Runs a statement without a result; ":Name" parameters take AValues in order.
    // Returns the number of rows changed (-1 when the statement changed none).
    qint64 ExecSQL(const QString& ASql, const QVariantList& AValues = {});

    // A new query on this connection, freed by AOwner.
    virtual TCustomMSDataSet* CreateDataSet(TComponent* AOwner);
    // A new query on this connection that the caller owns.
    std::unique_ptr<TCustomMSDataSet> CreateDataSet();

    // The driver of the open connection; connects first when needed.
    TDbDriver& Driver();

    std::function<void(TMSConnection*)> BeforeConnect, AfterConnect, AfterDisconnect;

protected:
    // The connect step: opens the driver for the current string.
    virtual void DoConnect();
    virtual std::unique_ptr<TMSConnectionOptions> CreateOptions();

private:
    friend class TCustomMSDataSet;
    void AttachDataSet(TCustomMSDataSet* ADataSet);
    void DetachDataSet(TCustomMSDataSet* ADataSet);

    QString FConnectString;
    bool FLoginPrompt = true;
    std::unique_ptr<TMSConnectionOptions> FOptions;
    std::unique_ptr<TDbDriver> FDriver;
    std::vector<TCustomMSDataSet*> FDataSets;
};
