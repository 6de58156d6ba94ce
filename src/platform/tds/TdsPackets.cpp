/*
 * Splits client bytes into TDS packets and messages, and cuts replies into packets. Feed appends
 * to a buffer, checks the header of each complete packet and hands it to TakePacket, which joins
 * payloads of one type into a message until the end-of-message bit and queues it for Next or
 * TakeAttention. The writer holds reply bytes in its buffer; Flush sends them in packets of the
 * negotiated size, each with a header of type, status, length, spid, packet id and a zero byte.
 */
#include "platform/tds/TdsPackets.h"

namespace {

bool IsRequestType(quint8 AType) {
    switch (AType) {
    case Tds::ptSqlBatch:
    case Tds::ptRpc:
    case Tds::ptAttention:
    case Tds::ptBulkLoad:
    case Tds::ptTransactionManager:
    case Tds::ptLogin7:
    case Tds::ptSspi:
    case Tds::ptPrelogin:
        return true;
    default:
        return false;
    }
}

} // namespace

TTdsPacketReader::TTdsPacketReader() = default;

void TTdsPacketReader::Feed(const char* AData, qsizetype ASize) {
    FBuffer.append(AData, ASize);
    for (;;) {
        const qsizetype available = FBuffer.size() - FBufferStart;
        if (available < Tds::HeaderSize) {
            break;
        }
        const auto* header = reinterpret_cast<const uchar*>(FBuffer.constData() + FBufferStart);
        const quint8 type = header[0];
        // The length is big-endian in bytes 2 and 3 and includes the header, e.g. 0x02 0x00 means
        // 512 bytes.
        const qsizetype length = (qsizetype(header[2]) << 8) | header[3];
        if (!IsRequestType(type)) {
            throw ETdsProtocolError(QStringLiteral("Unknown packet type %1").arg(type));
        }
        // The largest packet a client may use, whatever it asked for: the server's packet size
        // only bounds what the server sends.
        if (length < Tds::HeaderSize || length > Tds::MaxPacketSize + 1) {
            throw ETdsProtocolError(QStringLiteral("Packet length %1 out of range").arg(length));
        }
        // The header passed its checks but the packet is incomplete: FBufferStart stays on the
        // header until more bytes arrive.
        if (available < length) {
            break;
        }
        TakePacket();
    }
    // Consumed bytes are dropped when all are consumed, or once more than 64 KiB of them lie in
    // front, so the buffer does not grow without bound and is not copied for every packet.
    if (FBufferStart > 0 && FBufferStart == FBuffer.size()) {
        FBuffer.clear();
        FBufferStart = 0;
    } else if (FBufferStart > 64 * 1024) {
        FBuffer.remove(0, FBufferStart);
        FBufferStart = 0;
    }
}

void TTdsPacketReader::TakePacket() {
    const auto* header = reinterpret_cast<const uchar*>(FBuffer.constData() + FBufferStart);
    const quint8 type = header[0];
    const quint8 status = header[1];
    const qsizetype length = (qsizetype(header[2]) << 8) | header[3];
    // The first packet fixes the message's type and status; each later packet must repeat the
    // type.
    if (!FInMessage) {
        FInMessage = true;
        FMessageType = type;
        FMessageStatus = status;
        FIgnore = false;
        FMessage.clear();
    } else if (type != FMessageType) {
        throw ETdsProtocolError(QStringLiteral("Packet of type %1 inside a message of type %2")
                                    .arg(type)
                                    .arg(FMessageType));
    }
    // Checked before appending, so a message is refused as soon as its payload would pass the
    // limit.
    if (FMessage.size() + length - Tds::HeaderSize > FMessageLimit) {
        throw ETdsProtocolError(QStringLiteral("Request larger than %1 bytes").arg(FMessageLimit));
    }
    FMessage.append(FBuffer.constData() + FBufferStart + Tds::HeaderSize, length - Tds::HeaderSize);
    FBufferStart += length;
    // The ignore bit on any packet of the message drops the whole message when it ends.
    if (status & Tds::stIgnore) {
        FIgnore = true;
    }
    if (status & Tds::stEndOfMessage) {
        FInMessage = false;
        if (!FIgnore) {
            FReady.append(TTdsMessage{FMessageType, FMessageStatus, FMessage});
        }
        FMessage.clear();
    }
}

bool TTdsPacketReader::Next(TTdsMessage& AMessage) {
    if (FReady.isEmpty()) {
        return false;
    }
    AMessage = FReady.takeFirst();
    return true;
}

// Only a complete attention is removed; the other messages keep their order.
bool TTdsPacketReader::TakeAttention() {
    for (qsizetype i = 0; i < FReady.size(); ++i) {
        if (FReady[i].Type == Tds::ptAttention) {
            FReady.removeAt(i);
            return true;
        }
    }
    return false;
}

TTdsPacketWriter::TTdsPacketWriter(TSend ASend) : FSend(std::move(ASend)) {}

void TTdsPacketWriter::SendPacket(quint8 AType, quint8 AStatus, const char* AData,
                                  qsizetype ASize) {
    QByteArray packet;
    packet.reserve(Tds::HeaderSize + ASize);
    const qsizetype length = Tds::HeaderSize + ASize;
    packet.append(char(AType));
    packet.append(char(AStatus));
    packet.append(char((length >> 8) & 0xFF));
    packet.append(char(length & 0xFF));
    packet.append(char((FSpid >> 8) & 0xFF));
    packet.append(char(FSpid & 0xFF));
    // The packet id is a quint8, so it wraps from 255 to 0.
    packet.append(char(FPacketId++));
    packet.append(char(0));
    packet.append(AData, ASize);
    FSend(packet);
}

void TTdsPacketWriter::Flush(bool ALast, quint8 AType) {
    const qsizetype payload = FPacketSize - Tds::HeaderSize;
    qsizetype at = 0;
    // Without ALast a packet that is exactly full is sent too; with ALast it is held so the
    // end-of-message bit travels on it. With a payload of 100 and 250 bytes held, ALast sends 100,
    // 100 and a final 50; without it, 100 and 100 go and 50 stay held.
    while (FBuffer.size() - at > payload || (!ALast && FBuffer.size() - at == payload)) {
        SendPacket(AType, 0, FBuffer.constData() + at, payload);
        at += payload;
    }
    if (ALast) {
        // With ALast and an empty buffer this still sends a header-only end-of-message packet.
        SendPacket(AType, Tds::stEndOfMessage, FBuffer.constData() + at, FBuffer.size() - at);
        at = FBuffer.size();
    }
    FBuffer.remove(0, at);
}
