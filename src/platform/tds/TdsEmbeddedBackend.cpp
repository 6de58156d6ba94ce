/*
 * Builds the back end for an embedded server folder: connections use the server's connection
 * string for its base database, and each login is checked against the folder's SQL logins.
 */
#include "platform/tds/TdsEmbeddedBackend.h"

#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/SqlLogins.h"

#include <QFileInfo>

std::unique_ptr<TTdsBackend> EmbeddedTdsBackend(const QString& AFolder) {
    // The folder is made absolute once, so neither the connection string nor the check depends on
    // later changes of the working directory.
    const QString folder = QFileInfo(AFolder).absoluteFilePath();
    return std::make_unique<TTdsDriverBackend>(
        TEmbeddedServer::ConnectionString(folder, TEmbeddedServer::BaseDatabase()),
        [folder](const QString& AUserName, const QString& APassword) {
            QByteArray password = APassword.toUtf8();
            const bool ok = CheckSqlLogin(folder, AUserName, password);
            // The UTF-8 copy of the password is overwritten with zeros once it has been checked.
            password.fill('\0');
            return ok;
        });
}
