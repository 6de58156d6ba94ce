/*
 * Starts a TDS server in front of an embedded server's folder for the tests, and builds the
 * connection strings that reach it. The constructor first calls RegisterFreeTdsForTests and gives
 * the folder its SQL login. It then wraps the folder in a backend and listens on a loopback port
 * the system picks. ProviderConnectionString picks between this front's string and the embedded
 * server's own.
 */
#include "support/TdsFront.h"

#include "platform/data/ConnectionString.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/SqlLogins.h"
#include "platform/tds/TdsEmbeddedBackend.h"
#include "support/OdbcSetup.h"

const QString TTdsFront::Login = QStringLiteral("tdsclient");
// A ";" and a blank, as the agency's strings must carry them.
const QString TTdsFront::Password = QStringLiteral("Tds;Pass 1");

// Gives gtest the suffix of each instance of a test run over both providers.
std::string ProviderTestName(const ::testing::TestParamInfo<TTestProvider>& AInfo) {
    return AInfo.param == TTestProvider::Odbc ? "Odbc" : "Embedded";
}

void PrintTo(TTestProvider AProvider, std::ostream* AOut) {
    *AOut << (AProvider == TTestProvider::Odbc ? "Odbc" : "Embedded");
}

TTdsFront::TTdsFront(const QString& AFolder) {
    RegisterFreeTdsForTests();
    // The login is stored in the folder before the server starts, so the first client can already
    // use it.
    SetSqlLogin(AFolder, Login, Password.toUtf8());
    FBackend = EmbeddedTdsBackend(AFolder);
    // FServer is built over the backend, and it is declared after FBackend. Members are destroyed
    // in reverse order, so the server always goes before the backend it uses.
    FServer = std::make_unique<TTdsServer>(*FBackend);
    // Port 0 lets the system choose a free port, which Port() then reports.
    FServer->Listen(QStringLiteral("127.0.0.1"), 0);
    FServer->Start();
}

TTdsFront::~TTdsFront() {
    // Stops the server first; the unique_ptrs then free the server and after it the backend.
    FServer->Stop();
}

QString TTdsFront::ConnectionString(const QString& ADatabase, const QString& AUser,
                                    const QString& APassword) const {
    TConnectionParams params;
    params.SetValue(QStringLiteral("Provider"), QStringLiteral("SQLOLEDB.1"));
    params.SetValue(QStringLiteral("Data Source"), QStringLiteral("127.0.0.1,%1").arg(Port()));
    params.SetValue(QStringLiteral("Initial Catalog"), ADatabase);
    params.SetValue(QStringLiteral("User ID"), AUser);
    params.SetValue(QStringLiteral("Password"), APassword);
    return params.ToString();
}

QString ProviderConnectionString(TTestProvider AProvider, const QString& AFolder,
                                 const QString& ADatabase, const TTdsFront* AFront) {
    if (AProvider == TTestProvider::Odbc) {
        // Without a front, the test is marked failed but keeps running with an empty string.
        if (!AFront) {
            ADD_FAILURE() << "no TDS front end for an ODBC connection";
            return QString();
        }
        return AFront->ConnectionString(ADatabase);
    }
    return TEmbeddedServer::ConnectionString(AFolder, ADatabase);
}
