#pragma once

#include "../embedded/TestServer.h"
#include "platform/data/OdbcDriver.h"
#include "support/TdsFront.h"

#include <memory>

// A temporary agency server (TTestServer) served over TDS (TTdsFront).
class TTdsTestServer {
public:
    static const QString& Login;
    static const QString& Password;

    explicit TTdsTestServer(bool ASeed = true);

    TTdsServer& Tds() { return FFront.Tds(); }
    const TTestServer& Embedded() const { return FEmbedded; }
    quint16 Port() const { return FFront.Port(); }

    // The agency's connection string for the server, the password last as sites write it.
    QString ConnectionString(const QString& ADatabase = QStringLiteral("EVIDENCE"),
                             const QString& AUser = Login,
                             const QString& APassword = Password) const;
    // A connection through Qt's ODBC driver, unixODBC and FreeTDS.
    std::unique_ptr<TOdbcDriver>
    Connect(const QString& ADatabase = QStringLiteral("EVIDENCE")) const;

private:
    TTestServer FEmbedded;
    TTdsFront FFront;
};
