#pragma once

#include "../embedded/TestServer.h"
#include "platform/data/OdbcDriver.h"
#include "platform/tds/TdsServer.h"

#include <memory>

// A temporary agency server (TTestServer) served over TDS on a free loopback port, with a SQL
// login, and the FreeTDS ODBC driver registered for the test process (RegisterFreeTdsForTests).
class TTdsTestServer {
public:
    static const QString Login;
    static const QString Password;

    explicit TTdsTestServer(bool ASeed = true);
    ~TTdsTestServer();

    TTdsServer& Tds() { return *FServer; }
    const TTestServer& Embedded() const { return FEmbedded; }
    quint16 Port() const { return FServer->Port(); }

    // The agency's connection string for the server, the password last as sites write it.
    QString ConnectionString(const QString& ADatabase = QStringLiteral("EVIDENCE"),
                             const QString& AUser = Login,
                             const QString& APassword = Password) const;
    // A connection through Qt's ODBC driver, unixODBC and FreeTDS.
    std::unique_ptr<TOdbcDriver>
    Connect(const QString& ADatabase = QStringLiteral("EVIDENCE")) const;

private:
    TTestServer FEmbedded;
    std::unique_ptr<TTdsBackend> FBackend;
    std::unique_ptr<TTdsServer> FServer;
};
