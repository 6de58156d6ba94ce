#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A report receiver (SMTP, HTTP or FTP) from report_servers.py, listening on 127.0.0.1 on a port
// the system picked, for the lifetime of the object.
class TLoopbackServer {
public:
    TLoopbackServer(const QString& AKind, const QStringList& AOptions = {});
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    int Port() const { return FPort; }
    QString Folder() const { return FFolder.path(); }
    // One object per delivery the server logged, waiting up to ten seconds for ACount of them.
    QList<QJsonObject> Deliveries(int ACount = 1) const;
    // Everything logged so far, logins without a delivery included; no waiting.
    QList<QJsonObject> Log() const;

private:
    QTemporaryDir FFolder;
    QProcess FProcess;
    int FPort = 0;
};

// A self-signed certificate for 127.0.0.1 made now, with its key; both in AFolder.
struct TTestCertificate {
    QString Certificate;
    QString Key;
};
TTestCertificate MakeTestCertificate(const QString& AFolder);
