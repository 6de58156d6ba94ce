#include "TdsTestServer.h"

#include "OdbcSetup.h"
#include "platform/embedded/SqlLogins.h"
#include "platform/tds/TdsEmbeddedBackend.h"

const QString TTdsTestServer::Login = QStringLiteral("tdsclient");
const QString TTdsTestServer::Password = QStringLiteral("Tds;Pass 1");

TTdsTestServer::TTdsTestServer(bool ASeed) : FEmbedded(ASeed) {
    RegisterFreeTdsForTests();
    SetSqlLogin(FEmbedded.Folder(), Login, Password.toUtf8());
    FBackend = EmbeddedTdsBackend(FEmbedded.Folder());
    FServer = std::make_unique<TTdsServer>(*FBackend);
    FServer->Listen(QStringLiteral("127.0.0.1"), 0);
    FServer->Start();
}

TTdsTestServer::~TTdsTestServer() {
    FServer->Stop();
}

QString TTdsTestServer::ConnectionString(const QString& ADatabase, const QString& AUser,
                                         const QString& APassword) const {
    TConnectionParams params;
    params.SetValue(QStringLiteral("Provider"), QStringLiteral("SQLOLEDB.1"));
    params.SetValue(QStringLiteral("Data Source"), QStringLiteral("127.0.0.1,%1").arg(Port()));
    params.SetValue(QStringLiteral("Initial Catalog"), ADatabase);
    params.SetValue(QStringLiteral("User ID"), AUser);
    params.SetValue(QStringLiteral("Password"), APassword);
    return params.ToString();
}

std::unique_ptr<TOdbcDriver> TTdsTestServer::Connect(const QString& ADatabase) const {
    auto driver = std::make_unique<TOdbcDriver>();
    driver->Open(TConnectionParams::Parse(ConnectionString(ADatabase)));
    return driver;
}
