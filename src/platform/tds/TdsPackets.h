#pragma once

#include "platform/tds/TdsProtocol.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// Threads: one object per connection, used by that connection's thread.

// Cuts the byte stream of a client into packets and packets into messages. Every header is
// checked before its packet is taken: a type the server does not accept, a length below the
// header's or above the largest packet, a message that changes its type midway or grows beyond
// the limit raise ETdsProtocolError, after which the stream cannot be trusted any more.
class TTdsPacketReader {
public:
    // Before login a client has no business sending more than a login's worth.
    static constexpr qsizetype LoginMessageLimit = 128 * 1024;
    static constexpr qsizetype DefaultMessageLimit = 256 * 1024 * 1024;

    TTdsPacketReader();

    void SetMessageLimit(qsizetype ABytes) { FMessageLimit = ABytes; }

    // Takes bytes as they arrive.
    void Feed(const char* AData, qsizetype ASize);
    void Feed(const QByteArray& AData) { Feed(AData.constData(), AData.size()); }

    // The next complete message; false when none is complete yet. A message whose last
    // packet carries the ignore bit was withdrawn by the client and is skipped.
    bool Next(TTdsMessage& AMessage);

    // Takes a complete attention out of the messages waiting, if one is there: the client
    // wants the request being answered cut short.
    bool TakeAttention();

    // Whether bytes of an incomplete packet or message are held: a client that goes away now
    // stopped in the middle of a request.
    bool MidMessage() const { return !FBuffer.isEmpty() || FInMessage; }

private:
    void TakePacket();

    QByteArray FBuffer; // bytes not yet cut into packets
    qsizetype FBufferStart = 0;
    QByteArray FMessage;
    quint8 FMessageType = 0;
    quint8 FMessageStatus = 0;
    bool FInMessage = false;
    bool FIgnore = false;
    qsizetype FMessageLimit = LoginMessageLimit;
    QList<TTdsMessage> FReady;
};

// Cuts a reply into packets of the negotiated size. Written bytes are held until a packet is
// full; Flush(true) sends the rest as the message's last packet.
class TTdsPacketWriter {
public:
    using TSend = std::function<void(const QByteArray& ABytes)>;

    explicit TTdsPacketWriter(TSend ASend);

    void SetPacketSize(int ASize) { FPacketSize = ASize; }
    int PacketSize() const { return FPacketSize; }
    void SetSpid(quint16 ASpid) { FSpid = ASpid; }

    // The bytes of the reply being written.
    QByteArray& Buffer() { return FBuffer; }
    // Sends the full packets held; with ALast, everything, the last packet marked as the end.
    void Flush(bool ALast, quint8 AType = Tds::ptReply);

private:
    void SendPacket(quint8 AType, quint8 AStatus, const char* AData, qsizetype ASize);

    TSend FSend;
    QByteArray FBuffer;
    int FPacketSize = Tds::DefaultPacketSize;
    quint16 FSpid = 0;
    quint8 FPacketId = 1;
};
