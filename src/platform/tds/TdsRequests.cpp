/*
 * Turns the payloads of client requests (PRELOGIN, LOGIN7, SQL batch, RPC, transaction manager)
 * into plain structs, and builds the PRELOGIN answer and a LOGIN7 record. Each reader walks its
 * payload from the start with one TTdsByteReader. The batch, RPC and transaction readers first
 * pass that reader to ReadAllHeaders and then read their own body from where it stopped. Offsets
 * and lengths sent by the client are checked against the payload before any slice is taken, and a
 * mismatch raises ETdsProtocolError.
 */
#include "platform/tds/TdsRequests.h"

namespace {

// Size of the LOGIN7 fixed part. No variable field may start before this offset, and Login7Payload
// writes exactly this many fixed bytes before its data.
constexpr int Login7FixedSize = 94;

// Undoes (or, being its own inverse after the swap, does) the client's password scrambling:
// each byte's halves swapped, then XOR 0xA5.
quint8 Unscramble(quint8 AByte) {
    // XOR first, then swap the halves: 0xB5 ^ 0xA5 = 0x10, and swapping gives 0x01.
    const quint8 b = AByte ^ 0xA5;
    return quint8((b << 4) | (b >> 4));
}

// Swap first, then XOR, the reverse order of Unscramble, so Unscramble(Scramble(x)) == x; for
// example 0x01 becomes 0x10 and then 0xB5.
quint8 Scramble(quint8 AByte) {
    return quint8(((AByte << 4) | (AByte >> 4)) ^ 0xA5);
}

// A variable part of LOGIN7: offset and count of characters (or bytes, AInBytes).
QByteArray Login7Field(const QByteArray& APayload, qsizetype ALength, TTdsByteReader& AReader,
                       bool AInBytes = false) {
    // Each call consumes the next 4 bytes of the fixed part, so callers must call it in the order
    // of the record's layout.
    const quint16 offset = AReader.U16();
    const quint16 count = AReader.U16();
    // Counts are UTF-16 characters unless AInBytes is set; a count of 5 means 10 bytes.
    const qsizetype bytes = AInBytes ? count : qsizetype(count) * 2;
    // An empty field returns before the bounds check, so its offset is accepted whatever it is.
    if (bytes == 0) {
        return QByteArray();
    }
    // The limit is ALength, the length the record declares, not the payload size. An offset below
    // 94 would point into the fixed part.
    if (offset < Login7FixedSize || offset + bytes > ALength) {
        throw ETdsProtocolError(QStringLiteral("LOGIN7 field outside the record"));
    }
    return APayload.mid(offset, bytes);
}

QString Ucs2Text(const QByteArray& ABytes) {
    // An odd trailing byte is dropped by the integer division.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(ABytes.constData()),
                              ABytes.size() / 2);
}

} // namespace

// Each option header is a token byte followed by a big-endian offset and a big-endian length,
// counted from the payload start. The list ends at 0xFF. A repeated token replaces the earlier one
// in Options. Encryption keeps its default when the option is missing or empty.
TTdsPrelogin ReadPrelogin(const QByteArray& APayload) {
    TTdsPrelogin prelogin;
    TTdsByteReader reader(APayload);
    for (;;) {
        const quint8 token = reader.U8();
        if (token == Tds::poTerminator) {
            break;
        }
        const quint16 offset = reader.U16BigEndian();
        const quint16 length = reader.U16BigEndian();
        if (offset + qsizetype(length) > APayload.size()) {
            throw ETdsProtocolError(QStringLiteral("PRELOGIN option outside the message"));
        }
        prelogin.Options.insert(token, APayload.mid(offset, length));
    }
    const QByteArray encryption = prelogin.Options.value(Tds::poEncryption);
    if (!encryption.isEmpty()) {
        prelogin.Encryption = quint8(encryption[0]);
    }
    return prelogin;
}

// The header table takes 5 bytes per option plus the terminator, and the option data follows it.
// With five options the table is 26 bytes, so the data offsets are 26, 32, 33, 34 and 34. The
// thread id option is empty and takes no bytes.
QByteArray PreloginReply(quint32 AVersion) {
    const QList<QPair<quint8, QByteArray>> options = {
        {Tds::poVersion, QByteArray::fromHex("0F0007D00000")},
        {Tds::poEncryption, QByteArray(1, char(Tds::enEncryptNotSupported))},
        {Tds::poInstance, QByteArray(1, '\0')},
        {Tds::poThreadId, QByteArray()},
        {Tds::poMars, QByteArray(1, '\0')},
    };
    Q_UNUSED(AVersion);
    QByteArray headers;
    QByteArray data;
    const int headerSize = int(options.size()) * 5 + 1;
    for (const auto& [token, value] : options) {
        const int offset = headerSize + int(data.size());
        headers.append(char(token));
        headers.append(char(offset >> 8));
        headers.append(char(offset & 0xFF));
        headers.append(char(value.size() >> 8));
        headers.append(char(value.size() & 0xFF));
        data.append(value);
    }
    headers.append(char(Tds::poTerminator));
    return headers + data;
}

// The first U32 is the record's own length. It must cover the fixed part and fit in the payload,
// and it then bounds every variable field. The fields are read in layout order because each
// Login7Field call advances the reader.
TTdsLogin7 ReadLogin7(const QByteArray& APayload) {
    TTdsByteReader reader(APayload);
    const quint32 length = reader.U32();
    if (length < Login7FixedSize || length > quint32(APayload.size())) {
        throw ETdsProtocolError(
            QStringLiteral("LOGIN7 length %1 does not fit the message").arg(length));
    }
    TTdsLogin7 login;
    login.TdsVersion = reader.U32();
    login.PacketSize = reader.U32();
    reader.U32(); // client program version
    login.ClientPid = reader.U32();
    reader.U32(); // connection id
    login.OptionFlags1 = reader.U8();
    login.OptionFlags2 = reader.U8();
    login.TypeFlags = reader.U8();
    login.OptionFlags3 = reader.U8();
    reader.U32(); // time zone
    login.ClientLcid = reader.U32();
    login.HostName = Ucs2Text(Login7Field(APayload, length, reader));
    login.UserName = Ucs2Text(Login7Field(APayload, length, reader));
    QByteArray password = Login7Field(APayload, length, reader);
    for (char& c : password) {
        c = char(Unscramble(quint8(c)));
    }
    login.Password = Ucs2Text(password);
    // The decoded password bytes in this buffer are overwritten once they have been copied into
    // the QString.
    password.fill('\0');
    login.AppName = Ucs2Text(Login7Field(APayload, length, reader));
    login.ServerName = Ucs2Text(Login7Field(APayload, length, reader));
    reader.U32(); // extension
    login.LibraryName = Ucs2Text(Login7Field(APayload, length, reader));
    login.Language = Ucs2Text(Login7Field(APayload, length, reader));
    login.Database = Ucs2Text(Login7Field(APayload, length, reader));
    // The reader skips the 6 bytes of client id here, so the next offset pair lines up.
    reader.Skip(6); // client id (a MAC address)
    // The SSPI count is in bytes, not characters, unlike the other fields.
    const QByteArray sspi = Login7Field(APayload, length, reader, true);
    // Read only to move past its offset pair; the content is discarded.
    Login7Field(APayload, length, reader); // database file to attach
    QByteArray change = Login7Field(APayload, length, reader);
    for (char& c : change) {
        c = char(Unscramble(quint8(c)));
    }
    login.ChangePassword = Ucs2Text(change);
    change.fill('\0');
    // Integrated security is flagged by bit 0x80 of OptionFlags2 or by any SSPI data.
    login.IntegratedSecurity = (login.OptionFlags2 & 0x80) != 0 || !sspi.isEmpty();
    return login;
}

// Builds the fixed part and the data side by side. The fixed part adds up to 94 bytes (24 + 4 + 8
// + 20 + 4 + 12 + 6 + 12 + 4), which the offsets written by field assume. The length is patched in
// last.
QByteArray Login7Payload(const TTdsLogin7& ALogin) {
    QByteArray fixed;
    QByteArray data;
    const auto field = [&](const QString& AText, bool AScramble) {
        QByteArray bytes(reinterpret_cast<const char*>(AText.utf16()), AText.size() * 2);
        if (AScramble) {
            for (char& c : bytes) {
                c = char(Scramble(quint8(c)));
            }
        }
        // The offset is taken before the append, so it points at where these bytes land.
        TdsWrite::U16(fixed, quint16(Login7FixedSize + data.size()));
        // The count is in UTF-16 characters, as ReadLogin7 expects for all text fields.
        TdsWrite::U16(fixed, quint16(AText.size()));
        data.append(bytes);
    };
    TdsWrite::U32(fixed, 0); // length, set below
    TdsWrite::U32(fixed, ALogin.TdsVersion);
    TdsWrite::U32(fixed, ALogin.PacketSize);
    TdsWrite::U32(fixed, 0);
    TdsWrite::U32(fixed, ALogin.ClientPid);
    TdsWrite::U32(fixed, 0);
    TdsWrite::U8(fixed, ALogin.OptionFlags1);
    TdsWrite::U8(fixed, ALogin.OptionFlags2);
    TdsWrite::U8(fixed, ALogin.TypeFlags);
    TdsWrite::U8(fixed, ALogin.OptionFlags3);
    TdsWrite::U32(fixed, 0);
    TdsWrite::U32(fixed, ALogin.ClientLcid);
    field(ALogin.HostName, false);
    field(ALogin.UserName, false);
    field(ALogin.Password, true);
    field(ALogin.AppName, false);
    field(ALogin.ServerName, false);
    TdsWrite::U32(fixed, 0);
    field(ALogin.LibraryName, false);
    field(ALogin.Language, false);
    field(ALogin.Database, false);
    fixed.append(6, '\0');
    // SSPI and the attach-file name are written empty, with the current data end as their offset.
    TdsWrite::U16(fixed, quint16(Login7FixedSize + data.size()));
    TdsWrite::U16(fixed, 0);
    TdsWrite::U16(fixed, quint16(Login7FixedSize + data.size()));
    TdsWrite::U16(fixed, 0);
    field(ALogin.ChangePassword, true);
    TdsWrite::U32(fixed, 0);
    QByteArray payload = fixed + data;
    const quint32 length = quint32(payload.size());
    // Little-endian length; a 130-byte payload starts with 82 00 00 00.
    for (int i = 0; i < 4; ++i) {
        payload[i] = char((length >> (8 * i)) & 0xFF);
    }
    return payload;
}

// The total length counts its own 4 bytes. Each header's length counts its 4-byte length and
// 2-byte type, hence the minimum of 6. Every header is checked to end inside the total, so the
// reader stops exactly at start + total.
TTdsHeaders ReadAllHeaders(TTdsByteReader& AReader) {
    TTdsHeaders headers;
    const qsizetype start = AReader.Position();
    const quint32 total = AReader.U32();
    // The 4 length bytes are already consumed, so the bound is Remaining() + 4. A total of 22
    // needs at least 18 bytes left.
    if (total < 4 || total > quint32(AReader.Remaining() + 4)) {
        throw ETdsProtocolError(QStringLiteral("ALL_HEADERS length %1 out of range").arg(total));
    }
    const qsizetype end = start + total;
    while (AReader.Position() < end) {
        const qsizetype at = AReader.Position();
        const quint32 length = AReader.U32();
        if (length < 6 || at + qsizetype(length) > end) {
            throw ETdsProtocolError(QStringLiteral("Header length %1 out of range").arg(length));
        }
        const quint16 type = AReader.U16();
        if (type == 2) {
            // A transaction header is 4 length + 2 type + 8 descriptor + 4 request count = 18
            // bytes.
            if (length != 18) {
                throw ETdsProtocolError(
                    QStringLiteral("Transaction header of %1 bytes").arg(length));
            }
            headers.HasTransaction = true;
            headers.TransactionDescriptor = AReader.U64();
            headers.OutstandingRequests = AReader.U32();
        } else {
            AReader.Skip(length - 6);
        }
    }
    return headers;
}

QByteArray AllHeaders(quint64 ADescriptor) {
    QByteArray headers;
    // 22 is the 4-byte total plus one 18-byte transaction header; the outstanding request count is
    // 1.
    TdsWrite::U32(headers, 22);
    TdsWrite::U32(headers, 18);
    TdsWrite::U16(headers, 2);
    TdsWrite::U64(headers, ADescriptor);
    TdsWrite::U32(headers, 1);
    return headers;
}

TTdsSqlBatch ReadSqlBatch(const QByteArray& APayload) {
    TTdsByteReader reader(APayload);
    TTdsSqlBatch batch;
    batch.Headers = ReadAllHeaders(reader);
    // The rest is UTF-16 text, so it must be an even number of bytes. Empty text is accepted.
    if (reader.Remaining() % 2 != 0) {
        throw ETdsProtocolError(QStringLiteral("Odd byte count in the statement text"));
    }
    batch.Text = reader.Ucs2(reader.Remaining() / 2);
    return batch;
}

// A request holds one or more calls. Each call starts with a name length, where 0xFFFF means a
// procedure number follows instead. Then come the options and the parameters, until a separator
// byte or the end of the payload.
TTdsRpcRequest ReadRpcRequest(const QByteArray& APayload) {
    TTdsByteReader reader(APayload);
    TTdsRpcRequest request;
    request.Headers = ReadAllHeaders(reader);
    while (!reader.AtEnd()) {
        TTdsRpcCall call;
        const quint16 nameLength = reader.U16();
        if (nameLength == 0xFFFF) {
            call.ProcId = reader.U16();
        } else {
            call.ProcName = reader.Ucs2(nameLength);
        }
        call.Options = reader.U16();
        while (!reader.AtEnd()) {
            // Peeks at the next byte without consuming it, since a byte that is not a separator
            // starts the next parameter's name.
            const quint8 next = quint8(APayload[reader.Position()]);
            // The separators between the calls of one request (0x80 was 7.1's and is a
            // possible name length now).
            if (next == 0xFF || next == 0xFE) {
                reader.U8();
                break;
            }
            TTdsRpcParam param;
            param.Name = reader.BVarChar();
            param.Status = reader.U8();
            param.Type = ReadTypeInfo(reader);
            param.Value = ReadValue(reader, param.Type);
            call.Params.append(param);
        }
        request.Calls.append(call);
    }
    // A payload that ends right after ALL_HEADERS yields no call and is refused.
    if (request.Calls.isEmpty()) {
        throw ETdsProtocolError(QStringLiteral("RPC request without a call"));
    }
    return request;
}

// The body after the request type depends on the type. For a commit or rollback with bit 0 of the
// flags set, the isolation level and name of the new transaction follow; that name is read only to
// consume it. For promote or an unknown type, nothing more is read.
TTdsTransactionRequest ReadTransactionRequest(const QByteArray& APayload) {
    TTdsByteReader reader(APayload);
    TTdsTransactionRequest request;
    request.Headers = ReadAllHeaders(reader);
    request.Request = reader.U16();
    switch (request.Request) {
    case Tds::trBegin:
        request.IsolationLevel = reader.U8();
        request.Name = reader.BVarChar();
        break;
    case Tds::trCommit:
    case Tds::trRollback:
        request.Name = reader.BVarChar();
        request.BeginAfter = (reader.U8() & 0x01) != 0;
        if (request.BeginAfter) {
            request.IsolationLevel = reader.U8();
            reader.BVarChar();
        }
        break;
    case Tds::trSave:
        request.Name = reader.BVarChar();
        break;
    default:
        break;
    }
    return request;
}

QString ProcNameOf(quint16 AProcId) {
    static const char* const names[] = {nullptr,
                                        "sp_cursor",
                                        "sp_cursoropen",
                                        "sp_cursorprepare",
                                        "sp_cursorexecute",
                                        "sp_cursorprepexec",
                                        "sp_cursorunprepare",
                                        "sp_cursorfetch",
                                        "sp_cursoroption",
                                        "sp_cursorclose",
                                        "sp_executesql",
                                        "sp_prepare",
                                        "sp_execute",
                                        "sp_prepexec",
                                        "sp_prepexecrpc",
                                        "sp_unprepare"};
    // Index 0 has no name, and the table ends at 15, so any number outside 1..15 gives an empty
    // string.
    if (AProcId == 0 || AProcId >= std::size(names)) {
        return QString();
    }
    return QLatin1String(names[AProcId]);
}
