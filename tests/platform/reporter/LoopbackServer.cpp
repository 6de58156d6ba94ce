#include "LoopbackServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

TLoopbackServer::TLoopbackServer(const QString& AKind, const QStringList& AOptions) {
    // Debian's python has the server packages; a python earlier on the path may not.
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start(QStringLiteral(VARROWBY_TEST_PYTHON),
                   QStringList{QStringLiteral(REPORT_SERVERS_SCRIPT), AKind, FFolder.path()} +
                       AOptions);
    if (!FProcess.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start the " << AKind.toStdString() << " server";
        return;
    }
    QByteArray line;
    QDeadlineTimer deadline(20000);
    while (!line.endsWith('\n') && !deadline.hasExpired()) {
        if (FProcess.canReadLine() || FProcess.waitForReadyRead(int(deadline.remainingTime()))) {
            line += FProcess.readLine();
        } else if (FProcess.state() != QProcess::Running) {
            break;
        }
    }
    if (line.startsWith("PORT ")) {
        FPort = line.mid(5).trimmed().toInt();
    }
    if (FPort <= 0) {
        ADD_FAILURE() << "the " << AKind.toStdString()
                      << " server did not start: " << line.toStdString();
    }
}

TLoopbackServer::~TLoopbackServer() {
    FProcess.closeWriteChannel();
    if (!FProcess.waitForFinished(5000)) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}

QList<QJsonObject> TLoopbackServer::Log() const {
    QList<QJsonObject> out;
    QFile log(FFolder.filePath(QStringLiteral("log.jsonl")));
    if (log.open(QIODevice::ReadOnly)) {
        while (!log.atEnd()) {
            const QByteArray line = log.readLine().trimmed();
            if (!line.isEmpty()) {
                out << QJsonDocument::fromJson(line).object();
            }
        }
    }
    return out;
}

QList<QJsonObject> TLoopbackServer::Deliveries(int ACount) const {
    QList<QJsonObject> out;
    QDeadlineTimer deadline(10000);
    do {
        out.clear();
        for (const QJsonObject& entry : Log()) {
            if (!entry[QStringLiteral("kind")].toString().endsWith(QLatin1String("-login"))) {
                out << entry;
            }
        }
        if (out.size() >= ACount) {
            break;
        }
        // The server writes its log after the client saw the transfer end.
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return out;
}

TTestCertificate MakeTestCertificate(const QString& AFolder) {
    TTestCertificate c{AFolder + QStringLiteral("/cert.pem"), AFolder + QStringLiteral("/key.pem")};
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", c.Key, "-out", c.Certificate, "-days", "1", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        ADD_FAILURE() << "openssl could not make a test certificate: "
                      << openssl.readAll().toStdString();
    }
    return c;
}
