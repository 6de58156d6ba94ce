/*
 * Speaks TDS to a test server over a plain loopback socket, with every byte under the test's
 * control. TdsPacket and SqlBatchPayload build the bytes, SendMessage splits a payload into
 * packets and hands each one to Send, and Reply reads packets back until the end-of-message
 * status, joining their payloads for ReadReply to turn into tokens. Login, Batch and Transaction
 * each send one request and then read one Reply, so requests and replies must alternate on the one
 * socket FFd. Abort sets FFd to -1 after closing it, so the destructor closes the socket only when
 * Abort has not.
 */
#include "RawClient.h"

#include "platform/tds/TdsRequests.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int TimeoutMs = 10000;

} // namespace

// The batch payload is the headers from AllHeaders(0) followed directly by the statement text.
QByteArray SqlBatchPayload(const QString& AText) {
    QByteArray payload = AllHeaders(0);
    TdsWrite::Ucs2(payload, AText);
    return payload;
}

QByteArray TdsPacket(quint8 AType, quint8 AStatus, const QByteArray& APayload, int ALength) {
    QByteArray p;
    // The length includes the 8 header bytes: a 20-byte payload gives 28, written big-endian as
    // 0x00 0x1C. Only the low 16 bits of a larger value are written.
    const int length = ALength >= 0 ? ALength : 8 + int(APayload.size());
    p.append(char(AType));
    p.append(char(AStatus));
    p.append(char((length >> 8) & 0xFF));
    p.append(char(length & 0xFF));
    p.append(QByteArray(4, '\0'));
    return p + APayload;
}

TRawClient::TRawClient(quint16 APort) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(APort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect only records a test failure; the object is still built.
    if (::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot connect to port " << APort;
    }
}

TRawClient::~TRawClient() {
    if (FFd >= 0) {
        ::close(FFd);
    }
}

void TRawClient::Send(const QByteArray& ABytes) {
    qsizetype sent = 0;
    while (sent < ABytes.size()) {
        const ssize_t n =
            ::send(FFd, ABytes.constData() + sent, size_t(ABytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            return; // the server may have closed already; the test looks at that
        }
        sent += n;
    }
}

void TRawClient::SendMessage(quint8 AType, const QByteArray& APayload, int APacketSize) {
    // Each packet carries APacketSize less its 8-byte header. With 4096, a 10000-byte payload goes
    // out as 4088, 4088 and 1824 bytes, and only the last one is marked end of message.
    const qsizetype chunk = APacketSize - 8;
    qsizetype at = 0;
    // The do-while loop means an empty payload still goes out as one empty end-of-message packet.
    do {
        const QByteArray part = APayload.mid(at, chunk);
        at += part.size();
        const bool last = at >= APayload.size();
        Send(TdsPacket(AType, last ? Tds::stEndOfMessage : 0, part));
    } while (at < APayload.size());
}

// The ten seconds apply to each wait for data, not to the whole reply, so a reply that keeps
// trickling in keeps the loop reading.
QByteArray TRawClient::Reply(bool* AClosed) {
    if (AClosed) {
        *AClosed = false;
    }
    QByteArray payload;
    for (;;) {
        QByteArray header;
        // recv may return only part of the header, so each call asks for just the missing bytes
        // and the loop repeats.
        while (header.size() < 8) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, TimeoutMs) <= 0) {
                ADD_FAILURE() << "no reply";
                return QByteArray();
            }
            char buffer[8];
            const ssize_t n = ::recv(FFd, buffer, size_t(8 - header.size()), 0);
            if (n <= 0) {
                if (AClosed) {
                    *AClosed = true;
                } else {
                    ADD_FAILURE() << "connection closed by the server";
                }
                return QByteArray();
            }
            header.append(buffer, n);
        }
        // The big-endian packet length, header included.
        const int length = (quint8(header[2]) << 8) | quint8(header[3]);
        QByteArray body;
        // Body reads ask for at most the rest of this packet, so bytes of the next packet are
        // never consumed here.
        while (body.size() < length - 8) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, TimeoutMs) <= 0) {
                ADD_FAILURE() << "reply cut off";
                return QByteArray();
            }
            char buffer[32768];
            const ssize_t n = ::recv(FFd, buffer, size_t(length - 8 - body.size()), 0);
            if (n <= 0) {
                ADD_FAILURE() << "reply cut off";
                return QByteArray();
            }
            body.append(buffer, n);
        }
        payload += body;
        if (quint8(header[1]) & Tds::stEndOfMessage) {
            return payload;
        }
    }
}

// Reads and drops whatever arrives. It returns true when recv reports end of stream or an error,
// and false when poll fails or nothing comes within TimeoutMs.
bool TRawClient::ClosedByServer() {
    for (;;) {
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, TimeoutMs) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return true;
        }
    }
}

bool TRawClient::Login(const QString& AUser, const QString& APassword, const QString& ADatabase) {
    // PRELOGIN: version, and no encryption asked.
    SendMessage(Tds::ptPrelogin, QByteArray::fromHex("00000B00060100110001FF") +
                                     QByteArray::fromHex("0F0000000000") + QByteArray(1, '\2'));
    bool closed = false;
    // The PRELOGIN reply's content is not checked. An empty reply, from a close or a timeout, ends
    // the login with false.
    if (Reply(&closed).isEmpty()) {
        return false;
    }
    TTdsLogin7 login;
    login.TdsVersion = Tds::Version74;
    login.PacketSize = 4096;
    login.HostName = QStringLiteral("raw");
    login.UserName = AUser;
    login.Password = APassword;
    login.AppName = QStringLiteral("raw client");
    login.Database = ADatabase;
    SendMessage(Tds::ptLogin7, Login7Payload(login));
    const QByteArray reply = Reply(&closed);
    // Any LOGINACK token counts as success, whatever else the reply holds.
    for (const TReplyToken& t : ReadReply(reply)) {
        if (t.Token == Tds::tkLoginAck) {
            return true;
        }
    }
    return false;
}

QList<TReplyToken> TRawClient::Batch(const QString& AText) {
    SendMessage(Tds::ptSqlBatch, SqlBatchPayload(AText));
    // Passing no AClosed means a server that closes instead of replying fails the test.
    return ReadReply(Reply());
}

QList<TReplyToken> TRawClient::Transaction(quint16 ARequest) {
    QByteArray payload = AllHeaders(0);
    TdsWrite::U16(payload, ARequest);
    if (ARequest == Tds::trBegin) {
        payload.append(char(0)); // isolation level: unchanged
        payload.append(char(0)); // no name
    } else {
        payload.append(char(0)); // no name
        payload.append(char(0)); // no new transaction
    }
    SendMessage(Tds::ptTransactionManager, payload);
    return ReadReply(Reply());
}

void TRawClient::Abort() {
    if (FFd < 0) {
        return;
    }
    // A zero linger time makes close discard unsent data and reset the connection at once.
    linger hard{1, 0}; // reset, not an orderly close
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(FFd);
    // Marks the socket as gone so the destructor does not close it a second time.
    FFd = -1;
}
