#include "app/InstanceBeacon.h"

#include "platform/runtime/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

QString InstanceBeaconPath(const QString& ALockName) {
    const QString folder = SingleInstanceFolder();
    return folder.isEmpty() ? QString()
                            : folder + QLatin1Char('/') + ALockName + QStringLiteral(".knock");
}

TInstanceBeacon::TInstanceBeacon() = default;

TInstanceBeacon::~TInstanceBeacon() = default;

bool TInstanceBeacon::Listen(const QString& ALockName) {
    const QString path = InstanceBeaconPath(ALockName);
    if (path.isEmpty()) {
        FErrorText = QStringLiteral("No private runtime folder for %1").arg(ALockName);
        return false;
    }
    delete FServer;
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!FServer->listen(path)) {
        FErrorText = FServer->errorString();
        return false;
    }
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
        if (OnKnock) {
            OnKnock();
        }
    });
    return true;
}

bool TInstanceBeacon::Knock(const QString& ALockName, int ATimeoutMs) {
    const QString path = InstanceBeaconPath(ALockName);
    if (path.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(ATimeoutMs)) {
        return false;
    }
    socket.disconnectFromServer();
    return true;
}
