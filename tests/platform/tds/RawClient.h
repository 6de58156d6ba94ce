#pragma once

#include "ReplyReader.h"

#include <QByteArray>
#include <QString>

// One TDS packet: the 8-byte header (type, status, length, zeros) and the payload. ALength, when
// given, is written as the length whatever the payload's size, for packets that lie about it.
QByteArray TdsPacket(quint8 AType, quint8 AStatus, const QByteArray& APayload, int ALength = -1);

// A TDS client on a bare socket, for what no well-behaved driver sends: broken packets,
// requests cut off in the middle, a connection dropped inside a transaction.
class TRawClient {
public:
    explicit TRawClient(quint16 APort);
    ~TRawClient();
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    // Sends bytes as they are.
    void Send(const QByteArray& ABytes);
    // Sends a request as packets of APacketSize.
    void SendMessage(quint8 AType, const QByteArray& APayload, int APacketSize = 4096);

    // The payload of the next reply; empty, with AClosed set, when the server closed the
    // connection first. A reply that does not come within ten seconds fails the test.
    QByteArray Reply(bool* AClosed = nullptr);
    // Whether the server closes the connection (within ten seconds), any reply read and dropped.
    bool ClosedByServer();

    // PRELOGIN and LOGIN7; true when the login was acknowledged.
    bool Login(const QString& AUser, const QString& APassword,
               const QString& ADatabase = QStringLiteral("EVIDENCE"));
    QList<TReplyToken> Batch(const QString& AText);
    // A transaction-manager request (begin, commit, rollback).
    QList<TReplyToken> Transaction(quint16 ARequest);

    // Drops the connection at once, as a killed process's does.
    void Abort();

private:
    int FFd = -1;
};

QByteArray SqlBatchPayload(const QString& AText);
