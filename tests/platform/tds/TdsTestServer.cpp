/*
 * Puts a TDS front end over a temporary embedded server and hands out ODBC connections to it.
 */
#include "TdsTestServer.h"

const QString& TTdsTestServer::Login = TTdsFront::Login;
const QString& TTdsTestServer::Password = TTdsFront::Password;

// FEmbedded is declared before FFront, so its folder exists when FFront is built from it.
TTdsTestServer::TTdsTestServer(bool ASeed) : FEmbedded(ASeed), FFront(FEmbedded.Folder()) {}

QString TTdsTestServer::ConnectionString(const QString& ADatabase, const QString& AUser,
                                         const QString& APassword) const {
    return FFront.ConnectionString(ADatabase, AUser, APassword);
}

// Connects with the default login and password.
std::unique_ptr<TOdbcDriver> TTdsTestServer::Connect(const QString& ADatabase) const {
    auto driver = std::make_unique<TOdbcDriver>();
    driver->Open(TConnectionParams::Parse(ConnectionString(ADatabase)));
    return driver;
}
