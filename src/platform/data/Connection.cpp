/*
 * Opens a database driver from a connection string and keeps the list of datasets that use it. The
 * provider comes from the string, or from Options when the string names none. The driver is stored
 * only once it is fully opened, so Connected() stays false after any failure. Disconnecting closes
 * every attached dataset before the driver. Transactions go to the driver, and ExecSQL binds
 * values to named parameters by position.
 */
#include "platform/data/Connection.h"

#include "platform/data/MSDataSet.h"
#include "platform/data/SqlParams.h"
#include "platform/runtime/Exception.h"

#include <algorithm>

QString ProviderNameOf(TOLEDBProvider AProvider) {
    switch (AProvider) {
    case prSQL:
        return QStringLiteral("SQLOLEDB.1");
    case prNativeClient:
        return QStringLiteral("SQLNCLI");
    case prCompact:
        return QStringLiteral("Microsoft.SQLSERVER.CE.OLEDB.3.5");
    default:
        return QString();
    }
}

// The reverse of ProviderNameOf, by prefix, ignoring case and surrounding spaces. For example, "
// msoledbsql19 " gives prNativeClient, and any unknown name gives prAuto.
TOLEDBProvider ProviderKindOf(const QString& AProviderName) {
    const QString p = AProviderName.trimmed().toUpper();
    if (p.startsWith(QLatin1String("SQLOLEDB"))) {
        return prSQL;
    }
    if (p.startsWith(QLatin1String("SQLNCLI")) || p.startsWith(QLatin1String("MSOLEDBSQL"))) {
        return prNativeClient;
    }
    if (p.startsWith(QLatin1String("MICROSOFT.SQLSERVER.CE.OLEDB"))) {
        return prCompact;
    }
    return prAuto;
}

TMSConnectionOptions::~TMSConnectionOptions() = default;

// Copies only Provider and DefaultLockTimeout.
void TMSConnectionOptions::Assign(const TMSConnectionOptions& ASource) {
    Provider = ASource.Provider;
    DefaultLockTimeout = ASource.DefaultLockTimeout;
}

TMSConnection::TMSConnection(TComponent* AOwner) : TComponent(AOwner) {}

TMSConnection::~TMSConnection() {
    BeginDestruction();
    Disconnect();
    // Iterates a copy of the list so the loop still runs over every dataset even if the list
    // changes. Clearing each back pointer leaves no dataset pointing at this destroyed connection.
    for (TCustomMSDataSet* ds : std::vector<TCustomMSDataSet*>(FDataSets)) {
        ds->FConnection = nullptr;
    }
}

std::unique_ptr<TMSConnectionOptions> TMSConnection::CreateOptions() {
    return std::make_unique<TMSConnectionOptions>();
}

// Options are made on first use through the virtual CreateOptions, so a derived connection can
// supply its own options type.
TMSConnectionOptions& TMSConnection::Options() {
    if (!FOptions) {
        FOptions = CreateOptions();
    }
    return *FOptions;
}

// Setting the same string keeps the connection open; a different one closes it first.
void TMSConnection::SetConnectString(const QString& AValue) {
    if (AValue == FConnectString) {
        return;
    }
    Disconnect();
    FConnectString = AValue;
}

bool TMSConnection::Connected() const {
    return FDriver && FDriver->IsOpen();
}

void TMSConnection::SetConnected(bool AValue) {
    if (AValue) {
        Connect();
    } else {
        Disconnect();
    }
}

// The events fire only when a connection is actually made, not when one is already open.
void TMSConnection::Connect() {
    if (Connected()) {
        return;
    }
    if (BeforeConnect) {
        BeforeConnect(this);
    }
    DoConnect();
    if (AfterConnect) {
        AfterConnect(this);
    }
}

void TMSConnection::DoConnect() {
    if (FConnectString.trimmed().isEmpty()) {
        throw EDatabaseError(QStringLiteral("The connection string is empty"));
    }
    const TConnectionParams params = TConnectionParams::Parse(FConnectString);
    QString provider = params.Provider();
    // Without a provider in the string, SQLOLEDB is used unless Options asks for the Compact
    // provider.
    if (provider.isEmpty()) {
        provider = Options().Provider == prCompact ? ProviderNameOf(prCompact)
                                                   : QStringLiteral("SQLOLEDB");
    }
    std::unique_ptr<TDbDriver> driver = TProviderRegistry::CreateDriver(provider);
    try {
        driver->Open(params);
    } catch (const EConnectError&) {
        throw;
    } catch (const EDatabaseError& e) {
        throw EConnectError(
            QStringLiteral("The database could not be opened: %1\n\nCheck that the database "
                           "server is running and can be reached from this computer, and that "
                           "the connection the site's settings name is right; then try again.")
                .arg(e.Message()),
            e.NativeError());
    }
    try {
        if (Options().DefaultLockTimeout > 0) {
            driver->SetLockTimeout(Options().DefaultLockTimeout);
        }
    } catch (...) {
        driver->Close();
        throw;
    }
    FDriver = std::move(driver);
}

void TMSConnection::Disconnect() {
    if (!FDriver) {
        return;
    }
    for (TCustomMSDataSet* ds : std::vector<TCustomMSDataSet*>(FDataSets)) {
        ds->Close();
    }
    FDriver->Close();
    FDriver.reset();
    // AfterDisconnect is skipped while the connection is being destroyed.
    if (AfterDisconnect && !IsDestroying()) {
        AfterDisconnect(this);
    }
}

// Connects on demand, so StartTransaction and ExecSQL open the connection. Commit and Rollback
// check Connected themselves and raise an error instead of connecting.
TDbDriver& TMSConnection::Driver() {
    Connect();
    return *FDriver;
}

QString TMSConnection::Database() const {
    if (Connected()) {
        return FDriver->DatabaseName();
    }
    // While disconnected, the name is read from the "Initial Catalog" pair of the string.
    return TConnectionParams::Parse(FConnectString).Value(QStringLiteral("Initial Catalog"));
}

void TMSConnection::StartTransaction() {
    Driver().StartTransaction();
}

void TMSConnection::Commit() {
    if (!Connected()) {
        throw EDatabaseError(QStringLiteral("No transaction is active"));
    }
    FDriver->Commit();
}

void TMSConnection::Rollback() {
    if (!Connected()) {
        throw EDatabaseError(QStringLiteral("No transaction is active"));
    }
    FDriver->Rollback();
}

bool TMSConnection::InTransaction() const {
    return Connected() && FDriver->InTransaction();
}

qint64 TMSConnection::ExecSQL(const QString& ASql, const QVariantList& AValues) {
    const TParsedSql parsed = ParseSqlParams(ASql);
    QList<TBoundValue> values;
    // Each parameter name takes the value at its index. For ":a, :b" given one value, :b gets an
    // empty QVariant, and extra values are ignored.
    for (qsizetype i = 0; i < parsed.Names.size(); ++i) {
        values.append(TBoundValue{ftUnknown, 0, AValues.value(i)});
    }
    return Driver().Execute(parsed.Sql, values).RowsAffected;
}

TCustomMSDataSet* TMSConnection::CreateDataSet(TComponent* AOwner) {
    auto* query = new TMSQuery(AOwner);
    query->SetConnection(this);
    return query;
}

// The created query has no owner, so the caller owns it through the pointer.
std::unique_ptr<TCustomMSDataSet> TMSConnection::CreateDataSet() {
    return std::unique_ptr<TCustomMSDataSet>(CreateDataSet(nullptr));
}

void TMSConnection::AttachDataSet(TCustomMSDataSet* ADataSet) {
    // Attaching the same dataset twice adds it once.
    if (std::find(FDataSets.begin(), FDataSets.end(), ADataSet) == FDataSets.end()) {
        FDataSets.push_back(ADataSet);
    }
}

void TMSConnection::DetachDataSet(TCustomMSDataSet* ADataSet) {
    std::erase(FDataSets, ADataSet);
}
