/*
 * Implements the driver-backed back end: logins go to the stored check function, and each Connect
 * parses the stored connection string, replaces its Initial Catalog when a database is named, and
 * opens a new driver from the provider registry.
 */
#include "platform/tds/TdsBackend.h"

#include "platform/runtime/Exception.h"

TTdsBackend::~TTdsBackend() = default;

TTdsDriverBackend::TTdsDriverBackend(QString AConnectionString, TCheckLogin ACheckLogin)
    : FConnectionString(std::move(AConnectionString)), FCheckLogin(std::move(ACheckLogin)) {}

bool TTdsDriverBackend::CheckLogin(const QString& AUserName, const QString& APassword) {
    // An empty check function refuses every login.
    return FCheckLogin && FCheckLogin(AUserName, APassword);
}

std::unique_ptr<TDbDriver> TTdsDriverBackend::Connect(const QString& ADatabase,
                                                      const QString& AUserName) {
    Q_UNUSED(AUserName);
    TConnectionParams params = TConnectionParams::Parse(FConnectionString);
    // An empty database keeps the catalog the connection string names.
    if (!ADatabase.isEmpty()) {
        params.SetValue(QStringLiteral("Initial Catalog"), ADatabase);
    }
    std::unique_ptr<TDbDriver> driver = TProviderRegistry::CreateDriver(params.Provider());
    driver->Open(params);
    return driver;
}
