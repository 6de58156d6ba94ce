// The packet and token codec on bytes, without sockets or sessions.

#include "RawClient.h"
#include "ReplyReader.h"
#include "platform/tds/TdsErrors.h"
#include "platform/tds/TdsPackets.h"
#include "platform/tds/TdsRequests.h"
#include "platform/tds/TdsStatements.h"
#include "platform/tds/TdsTokens.h"

#include <gtest/gtest.h>

namespace {

// Wraps TdsWrite::U16 so that an expected field can be built inline with `+`, using the same
// writer the codec itself uses.
QByteArray Le16(quint16 AValue) {
    QByteArray b;
    TdsWrite::U16(b, AValue);
    return b;
}

QByteArray Le32(quint32 AValue) {
    QByteArray b;
    TdsWrite::U32(b, AValue);
    return b;
}

// Writes two bytes per character. The PLP chunk below depends on this, since it declares 4 bytes
// for "ab" and 2 for "c".
QByteArray Ucs(const QString& AText) {
    QByteArray b;
    TdsWrite::Ucs2(b, AText);
    return b;
}

// Parameter names go through BVarChar. Every test here passes an empty QString, so the parameters
// are unnamed.
QByteArray BName(const QString& AName) {
    QByteArray b;
    TdsWrite::BVarChar(b, AName);
    return b;
}

// String TYPE_INFO cases embed the server collation so that the reader decodes their text the way
// the server does. The varchar case depends on it for its code page 1252 bytes.
QByteArray Collation() {
    return Tds::ServerCollation();
}

// An RPC parameter: name, status, TYPE_INFO and value bytes as written.
QByteArray Param(const QString& AName, const QByteArray& ATypeAndValue, quint8 AStatus = 0) {
    // The status byte sits between the name and the type bytes and defaults to 0, so no parameter
    // here is marked for output.
    return BName(AName) + QByteArray(1, char(AStatus)) + ATypeAndValue;
}

// The length field counts characters (AProc.size()), not bytes. For "p" it holds 1 and is followed
// by two name bytes, then a zero 16-bit options field, then the parameters exactly as given.
QByteArray RpcPayload(const QString& AProc, const QList<QByteArray>& AParams) {
    QByteArray p = AllHeaders(0);
    p += Le16(quint16(AProc.size())) + Ucs(AProc) + Le16(0);
    for (const QByteArray& param : AParams) {
        p += param;
    }
    return p;
}

// Feeds chunks of AStep bytes, with the last chunk possibly shorter. After each chunk it drains
// every completed message, so both a message ending inside a chunk and one spread across many
// chunks are collected. AStep must be positive, or the loop never advances.
QList<TTdsMessage> FeedAll(const QByteArray& ABytes, qsizetype AStep) {
    TTdsPacketReader reader;
    QList<TTdsMessage> messages;
    for (qsizetype at = 0; at < ABytes.size(); at += AStep) {
        reader.Feed(ABytes.mid(at, AStep));
        TTdsMessage m;
        while (reader.Next(m)) {
            messages.append(m);
        }
    }
    return messages;
}

} // namespace

// The batch payload spans three packets and only the last carries end-of-message, so they must
// join into 5000 bytes. The ignored RPC must produce no message, while the empty attention still
// counts, giving exactly two messages.
TEST(TdsPackets, MessagesAreAssembledWhateverTheChunksOfTheStream) {
    const QByteArray first = QByteArray(5000, 'a');
    QByteArray stream = TdsPacket(Tds::ptSqlBatch, 0, first.left(3000)) +
                        TdsPacket(Tds::ptSqlBatch, 0, first.mid(3000, 1000)) +
                        TdsPacket(Tds::ptSqlBatch, Tds::stEndOfMessage, first.mid(4000)) +
                        // withdrawn by the client: its last packet carries the ignore bit
                        TdsPacket(Tds::ptRpc, 0, "xx") +
                        TdsPacket(Tds::ptRpc, Tds::stEndOfMessage | Tds::stIgnore, "yy") +
                        TdsPacket(Tds::ptAttention, Tds::stEndOfMessage, QByteArray());
    // A step of 1 splits every 8-byte header, 7 splits headers at a different place each time,
    // 4096 cuts through payloads, and the whole stream arrives in one chunk.
    for (const qsizetype step : {qsizetype(1), qsizetype(7), qsizetype(4096), stream.size()}) {
        const QList<TTdsMessage> messages = FeedAll(stream, step);
        ASSERT_EQ(messages.size(), 2) << "step " << step;
        EXPECT_EQ(messages[0].Type, Tds::ptSqlBatch);
        EXPECT_EQ(messages[0].Payload, first);
        EXPECT_EQ(messages[1].Type, Tds::ptAttention);
    }
}

TEST(TdsPackets, HeadersTheProtocolDoesNotAllowAreRefused) {
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        qsizetype Limit;
    };
    const QByteArray ok = TdsPacket(Tds::ptSqlBatch, 0, "abcd");
    QByteArray shortLength = ok;
    // Bytes 2 and 3 hold the length high byte first (see the writer test). Byte 2 is zero here, so
    // the length becomes 7, which is below the header.
    shortLength[3] = 7;
    QByteArray longLength = ok;
    // Setting the high length byte to 0x90 makes the declared length at least 0x9000.
    longLength[2] = char(0x90);
    // In the last case each packet is 606 bytes, but the joined message is 1200 bytes, above the
    // limit of 1000. This shows that the limit applies to the assembled message.
    const QList<TCase> cases = {
        {"unknown packet type", TdsPacket(0x05, Tds::stEndOfMessage, "x"), 1000},
        {"reply type from a client", TdsPacket(Tds::ptReply, Tds::stEndOfMessage, "x"), 1000},
        {"length below the header", shortLength, 1000},
        {"length above the largest packet", longLength, 1000},
        {"type changes inside a message",
         TdsPacket(Tds::ptSqlBatch, 0, "ab") + TdsPacket(Tds::ptRpc, Tds::stEndOfMessage, "cd"),
         1000},
        {"message above the limit",
         TdsPacket(Tds::ptSqlBatch, 0, QByteArray(600, 'a')) +
             TdsPacket(Tds::ptSqlBatch, Tds::stEndOfMessage, QByteArray(600, 'a')),
         1000},
    };
    for (const TCase& c : cases) {
        TTdsPacketReader reader;
        reader.SetMessageLimit(c.Limit);
        // Refusal must happen inside Feed itself, before any call to Next.
        EXPECT_THROW(reader.Feed(c.Bytes), ETdsProtocolError) << c.Name;
    }
}

// With a 512-byte packet and an 8-byte header, each packet carries 504 payload bytes, so 1200 =
// 504 + 504 + 192. Flush(false) sends only the two full packets, and Flush(true) sends the
// 192-byte rest with end-of-message.
TEST(TdsPackets, RepliesAreCutIntoPacketsOfTheNegotiatedSize) {
    QList<QByteArray> sent;
    TTdsPacketWriter writer([&](const QByteArray& APacket) { sent.append(APacket); });
    writer.SetPacketSize(512);
    writer.SetSpid(77);
    writer.Buffer() = QByteArray(1200, 'z');
    writer.Flush(false);
    ASSERT_EQ(sent.size(), 2); // two full packets; the rest waits
    writer.Flush(true);
    ASSERT_EQ(sent.size(), 3);
    QByteArray payload;
    for (int i = 0; i < sent.size(); ++i) {
        const QByteArray& p = sent[i];
        // The packet length includes the header and is read high byte first. The spid in bytes 4
        // and 5 is read the same way.
        const int length = (quint8(p[2]) << 8) | quint8(p[3]);
        EXPECT_EQ(length, p.size());
        EXPECT_LE(length, 512);
        EXPECT_EQ(quint8(p[0]), Tds::ptReply);
        // Only the final packet, index 2, may carry end-of-message.
        EXPECT_EQ(quint8(p[1]) & Tds::stEndOfMessage, i == 2 ? Tds::stEndOfMessage : 0);
        EXPECT_EQ((quint8(p[4]) << 8) | quint8(p[5]), 77);
        payload += p.mid(8);
    }
    EXPECT_EQ(payload, QByteArray(1200, 'z'));
}

TEST(TdsLogin, Login7ReadsBackWithThePasswordScrambledAsClientsDo) {
    TTdsLogin7 login;
    login.TdsVersion = Tds::Version74;
    login.PacketSize = 4096;
    login.HostName = QStringLiteral("DESK-7");
    login.UserName = QStringLiteral("relay");
    // A single non-Latin character makes both the byte swap and the XOR visible in the scrambled
    // bytes.
    login.Password = QStringLiteral("\u0141");
    login.AppName = QStringLiteral("Varrowby");
    login.Database = QStringLiteral("EVIDENCE");
    const QByteArray payload = Login7Payload(login);
    // U+0141 is 41 01: halves swapped and XOR A5 give B1 B5.
    EXPECT_TRUE(payload.contains(QByteArray::fromHex("B1B5")));
    // The unscrambled form must not appear anywhere in the payload.
    EXPECT_FALSE(payload.contains(QByteArray::fromHex("4101")));
    const TTdsLogin7 read = ReadLogin7(payload);
    EXPECT_EQ(read.TdsVersion, Tds::Version74);
    EXPECT_EQ(read.UserName, login.UserName);
    EXPECT_EQ(read.Password, login.Password);
    EXPECT_EQ(read.Database, login.Database);
    EXPECT_EQ(read.HostName, login.HostName);
    // IntegratedSecurity is never set on the written record, so it must read back false.
    EXPECT_FALSE(read.IntegratedSecurity);
}

// Each damaged record must be refused rather than read past its end. The cases are: a cut to 50
// bytes, a raised byte 0, a user name of 127 characters (254 bytes) in a record far shorter, and
// an offset of 4 that points inside the fixed header.
TEST(TdsLogin, Login7WithLengthsOutsideTheRecordIsRefused) {
    TTdsLogin7 login;
    login.UserName = QStringLiteral("someone");
    const QByteArray good = Login7Payload(login);
    QByteArray bigLength = good;
    bigLength[0] = char(0xFF);
    QByteArray userOutside = good;
    userOutside[42] = char(0x7F); // the user name's count of characters
    QByteArray offsetInHeader = good;
    offsetInHeader[40] = 4; // the user name's offset
    for (const QByteArray& bad : {good.left(50), bigLength, userOutside, offsetInHeader}) {
        EXPECT_THROW(ReadLogin7(bad), ETdsProtocolError);
    }
}

TEST(TdsRequests, RpcParametersOfEveryTypeTheClientBinds) {
    // The bytes FreeTDS writes for the types the program binds.
    QByteArray plp = QByteArray::fromHex("E7FFFF") + Collation();
    // The declared total of 6 bytes equals the chunks, 4 bytes ("ab") plus 2 bytes ("c"), before
    // the zero terminator. The reader must join them into "abc".
    TdsWrite::U64(plp, 6);
    plp += Le32(4) + Ucs(QStringLiteral("ab")) + Le32(2) + Ucs(QStringLiteral("c")) + Le32(0);
    QByteArray dateTime2 = QByteArray::fromHex("2A0307");
    // 12:34:56.789 in milliseconds at scale 3, then the days since 0001-01-01 of 2026-05-17.
    const qint64 units = ((12 * 60 + 34) * 60 + 56) * 1000 + 789;
    for (int i = 0; i < 4; ++i) { // four bytes of time at scale 3
        dateTime2.append(char((units >> (8 * i)) & 0xFF));
    }
    // QDate counts the days, and the three low bytes are appended least significant first.
    const qint64 days = QDate(1, 1, 1).daysTo(QDate(2026, 5, 17));
    for (int i = 0; i < 3; ++i) {
        dateTime2.append(char((days >> (8 * i)) & 0xFF));
    }
    struct TCase {
        QByteArray Bytes;
        QVariant Expected;
    };
    // Each case pairs the type and value bytes with the QVariant the reader must produce.
    // quint32(-42) writes the two's complement, and the eight-byte case gives 5 + 2^32 =
    // 4294967301.
    const QList<TCase> cases = {
        {QByteArray::fromHex("260404") + Le32(quint32(-42)), -42},
        {QByteArray::fromHex("260808") + Le32(5) + Le32(1), qlonglong(5) + (qlonglong(1) << 32)},
        {QByteArray::fromHex("260400"), QVariant()},
        {QByteArray::fromHex("68010101"), true},
        {QByteArray::fromHex("6D0808") + QByteArray::fromHex("000000000000F83F"), 1.5},
        {dateTime2, QDateTime(QDate(2026, 5, 17), QTime(12, 34, 56, 789))},
        // varchar in code page 1252: E9 is é, 80 is €
        {QByteArray::fromHex("A70A00") + Collation() + Le16(3) + QByteArray::fromHex("41E980"),
         QStringLiteral("A\u00E9\u20AC")},
        {QByteArray::fromHex("E70A00") + Collation() + Le16(4) + Ucs(QStringLiteral("\u2713!")),
         QStringLiteral("\u2713!")},
        {QByteArray::fromHex("E70A00") + Collation() + QByteArray::fromHex("FFFF"), QVariant()},
        {plp, QStringLiteral("abc")},
        {QByteArray::fromHex("A50A00") + Le16(2) + QByteArray::fromHex("00FF"),
         QByteArray::fromHex("00FF")},
        {QByteArray::fromHex("23") + Le32(100) + Collation() + Le32(2) + "hi",
         QStringLiteral("hi")},
        {QByteArray::fromHex("22") + Le32(100) + Le32(quint32(-1)), QVariant()},
    };
    // All cases go into one call as consecutive parameters. If the reader mismeasures any one of
    // them, every later parameter shifts and fails too.
    QList<QByteArray> params;
    for (const TCase& c : cases) {
        params.append(Param(QString(), c.Bytes));
    }
    const TTdsRpcRequest request = ReadRpcRequest(RpcPayload(QStringLiteral("p"), params));
    ASSERT_EQ(request.Calls.size(), 1);
    ASSERT_EQ(request.Calls[0].Params.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const QVariant value = request.Calls[0].Params[i].Value;
        // Nulls are matched by isNull alone, whatever type the reader gives them. Values are
        // compared only when one is expected.
        EXPECT_EQ(value.isNull(), cases[i].Expected.isNull()) << "case " << i;
        if (!cases[i].Expected.isNull()) {
            EXPECT_EQ(value, cases[i].Expected) << "case " << i;
        }
    }
}

TEST(TdsRequests, RpcWithWrongLengthsIsRefused) {
    // The PLP declares 4 bytes in total, but its chunk claims 4000 bytes and only 4 follow.
    QByteArray badPlp = QByteArray::fromHex("E7FFFF") + Collation();
    TdsWrite::U64(badPlp, 4);
    badPlp += Le32(4000) + Ucs(QStringLiteral("ab"));
    // The declared total of 10 disagrees with the single 2-byte chunk before the terminator.
    QByteArray wrongTotal = QByteArray::fromHex("E7FFFF") + Collation();
    TdsWrite::U64(wrongTotal, 10);
    wrongTotal += Le32(2) + Ucs(QStringLiteral("a")) + Le32(0);
    const QList<QByteArray> bad = {
        QByteArray::fromHex("260403") + "abc",             // no integer has 3 bytes
        QByteArray::fromHex("260408") + Le32(1) + Le32(1), // longer than declared
        QByteArray::fromHex("A70400") + Collation() + Le16(9) + "123456789", // longer than declared
        QByteArray::fromHex("E70A00") + Collation() + Le16(3) + "abc",       // odd UCS-2
        QByteArray::fromHex("99"),                                           // unknown type
        QByteArray::fromHex("2A0905"),                                       // scale out of range
        badPlp,
        wrongTotal,
        QByteArray::fromHex("A70A00") + Collation() + Le16(8) + "ab", // truncated
    };
    // Each bad encoding is the only parameter of its call, so the refusal can come only from that
    // parameter.
    for (int i = 0; i < bad.size(); ++i) {
        EXPECT_THROW(ReadRpcRequest(RpcPayload(QStringLiteral("p"), {Param(QString(), bad[i])})),
                     ETdsProtocolError)
            << "case " << i;
    }
    // A request holding only ALL_HEADERS has no procedure name to read.
    EXPECT_THROW(ReadRpcRequest(AllHeaders(0)), ETdsProtocolError); // no call at all
    QByteArray headers = AllHeaders(0);
    headers[0] = char(0x7F); // ALL_HEADERS longer than the request
    // The SQL batch reader must apply the same header-length check as the RPC reader.
    EXPECT_THROW(ReadSqlBatch(headers + Ucs(QStringLiteral("SELECT 1"))), ETdsProtocolError);
}

TEST(TdsTokens, RowsReadBackAsWritten) {
    QList<TTdsColumn> columns;
    const QList<TFieldType> types = {ftInteger,  ftLargeint, ftBoolean, ftFloat,
                                     ftDateTime, ftString,   ftString,  ftBlob};
    // Only the first string column gets a size, 10. The second string column and the blob are
    // given size 0.
    const QList<int> sizes = {0, 0, 0, 0, 0, 10, 0, 0};
    for (int i = 0; i < types.size(); ++i) {
        TColumnInfo info;
        info.Name = QStringLiteral("c%1").arg(i);
        info.DataType = types[i];
        info.Size = sizes[i];
        columns.append(TdsColumnFor(info));
    }
    // The string and the blob are 20000 characters and 20000 bytes, twice the length of the other
    // values many times over, so long values are written and read back as well.
    const QByteArray big(20000, 'x');
    const QList<QVariant> row = {7,
                                 qlonglong(1) << 40,
                                 true,
                                 2.25,
                                 QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 120)),
                                 QStringLiteral("\u00E9t\u2713"),
                                 QString(20000, QLatin1Char('y')),
                                 big};
    // Default-constructed QVariants give a second row in which every column is null.
    const QList<QVariant> nulls(types.size());
    QByteArray out;
    TTdsTokenWriter writer(out);
    writer.ColMetadata(columns);
    writer.Row(columns, row);
    writer.Row(columns, nulls);
    // The done token reports a count of 2, one for each row written.
    writer.Done(Tds::tkDone, Tds::dnCount, 0, 2);
    const QList<QList<QVariant>> rows = RowsOf(ReadReply(out));
    ASSERT_EQ(rows.size(), 2);
    // The whole first row must compare equal to the row written, including the datetime's
    // milliseconds and the non-Latin text.
    EXPECT_EQ(rows[0], row);
    for (const QVariant& v : rows[1]) {
        EXPECT_TRUE(v.isNull());
    }
}

TEST(TdsTokens, ValuesThatDoNotFitTheirColumnAreSqlServersErrors) {
    // This builds a one-column list from a field type and size through TdsColumnFor, just as a
    // real result column is built.
    const auto column = [](TFieldType AType, int ASize) {
        TColumnInfo info;
        info.DataType = AType;
        info.Size = ASize;
        return QList<TTdsColumn>{TdsColumnFor(info)};
    };
    struct TCase {
        QList<TTdsColumn> Columns;
        QVariant Value;
        qint32 Number;
    };
    // The cases are: a 2^40 value in an integer column, text that is not a number, four characters
    // in a column of size 3, and text that is not a date. Each maps to its own error number.
    const QList<TCase> cases = {
        {column(ftInteger, 0), qlonglong(1) << 40, 8115},
        {column(ftInteger, 0), QStringLiteral("seven"), 245},
        {column(ftString, 3), QStringLiteral("abcd"), 8152},
        {column(ftDateTime, 0), QStringLiteral("not a date"), 241},
    };
    for (const TCase& c : cases) {
        QByteArray out;
        try {
            // The writer is a temporary, and Row must throw instead of writing. Reaching the next
            // line counts as a failure.
            TTdsTokenWriter(out).Row(c.Columns, {c.Value});
            ADD_FAILURE() << "accepted " << c.Value.toString().toStdString();
        } catch (const ETdsConversionError& e) {
            EXPECT_EQ(e.Number(), c.Number);
        }
        // The row must fail before any of its bytes reach the output.
        EXPECT_TRUE(out.isEmpty()) << "nothing of the row is written";
    }
}

TEST(TdsValues, DateTimeKeepsThreeHundredthsAsSqlServerDoes) {
    struct TCase {
        QTime In;
        QTime Out;
        int DayAdded;
    };
    // The expected times follow rounding to the nearest 1/300 second. 1 ms is 0.3 ticks and
    // becomes 0. 2 ms is 0.6, which becomes 1 tick, shown as 3 ms. 5 ms is 1.5, which becomes 2
    // ticks, shown as 7 ms. 999 ms rounds up to a full second and carries into the next day.
    const QList<TCase> cases = {
        {QTime(10, 0, 0, 0), QTime(10, 0, 0, 0), 0},
        {QTime(10, 0, 0, 1), QTime(10, 0, 0, 0), 0},
        {QTime(10, 0, 0, 2), QTime(10, 0, 0, 3), 0},
        {QTime(10, 0, 0, 5), QTime(10, 0, 0, 7), 0},
        {QTime(10, 0, 0, 123), QTime(10, 0, 0, 123), 0},
        {QTime(23, 59, 59, 999), QTime(0, 0), 1},
    };
    for (const TCase& c : cases) {
        qint32 days = 0;
        quint32 ticks = 0;
        const QDate date(2026, 3, 1);
        DateTimeParts(QDateTime(date, c.In), days, ticks);
        EXPECT_EQ(DateTimeFromParts(days, ticks), QDateTime(date.addDays(c.DayAdded), c.Out))
            << c.In.toString(QStringLiteral("HH:mm:ss.zzz")).toStdString();
    }
}

TEST(TdsValues, CodePage1252BothWays) {
    QByteArray all;
    // Every byte value from 0 to 255 is included, so decoding and re-encoding must be lossless
    // over the whole range.
    for (int b = 0; b < 256; ++b) {
        all.append(char(b));
    }
    const QString text = FromCp1252(all);
    EXPECT_EQ(text[0x80], QChar(0x20AC));
    EXPECT_EQ(text[0xE9], QChar(0xE9));
    QByteArray back;
    EXPECT_TRUE(ToCp1252(text, back));
    EXPECT_EQ(back, all);
    // The check mark has no byte in code page 1252, so encoding must report failure.
    EXPECT_FALSE(ToCp1252(QStringLiteral("check \u2713"), back));
}

TEST(TdsStatements, ParametersBecomePositionalOutsideStringsAndComments) {
    struct TCase {
        const char* Text;
        const char* Declared;
        const char* Expected;
        QList<int> Order;
    };
    // The order list gives, for each placeholder produced, the index of its declared name.
    // Matching ignores case, so @p2 finds @P2. Quotes, brackets and comments are left alone.
    // @@ROWCOUNT, @other and @P10 are not matches for @P1. A declared but unused @P2 leaves no
    // entry. Commas inside decimal(10,2) do not split the declared list.
    const QList<TCase> cases = {
        {"SELECT * FROM t WHERE a = @P1 AND b = @P2",
         "@P1 INT,@P2 VARCHAR(10)",
         "SELECT * FROM t WHERE a = ? AND b = ?",
         {0, 1}},
        {"SELECT @p2, @P1, @p2", "@P1 int, @P2 nvarchar(4000) OUTPUT", "SELECT ?, ?, ?", {1, 0, 1}},
        {"SELECT '@P1', [@P1], @P1 -- @P1\n/* @P1 */",
         "@P1 int",
         "SELECT '@P1', [@P1], ? -- @P1\n/* @P1 */",
         {0}},
        {"SELECT @@ROWCOUNT, @other, @P10", "@P1 int", "SELECT @@ROWCOUNT, @other, @P10", {}},
        {"DECLARE @x decimal(10, 2) = @P1",
         "@P1 decimal(10,2), @P2 int",
         "DECLARE @x decimal(10, 2) = ?",
         {0}},
    };
    for (const TCase& c : cases) {
        const QStringList names = ParameterNames(QLatin1String(c.Declared));
        QList<int> order;
        EXPECT_EQ(PositionalText(QLatin1String(c.Text), names, order), QLatin1String(c.Expected));
        EXPECT_EQ(order, c.Order) << c.Text;
    }
}

TEST(TdsStatements, LocalTemporaryTablesAStatementMakes) {
    struct TCase {
        const char* Text;
        QStringList Expected;
    };
    // Only CREATE TABLE and SELECT INTO count as making a table, and an INSERT does not. A
    // tempdb.. prefix and brackets are dropped from the name. Global ## names and text inside
    // strings or comments are ignored.
    const QList<TCase> cases = {
        {"CREATE TABLE #Scanned (Evpno VARCHAR(15))", {QStringLiteral("#Scanned")}},
        {"create table tempdb..#a (x int); SELECT x INTO #b FROM y",
         {QStringLiteral("#a"), QStringLiteral("#b")}},
        {"INSERT INTO #c VALUES (1)", {}},
        {"CREATE TABLE ##lock (x int)", {}},
        {"SELECT 'CREATE TABLE #s' -- CREATE TABLE #t", {}},
        {"CREATE TABLE [#q] (x int)", {QStringLiteral("#q")}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(CreatedLocalTempTables(QLatin1String(c.Text)), c.Expected) << c.Text;
    }
}

TEST(TdsStatements, SessionOptionsAndProcedureCalls) {
    EXPECT_TRUE(IsSessionOptionsOnly(QStringLiteral("SET QUOTED_IDENTIFIER ON")));
    EXPECT_TRUE(
        IsSessionOptionsOnly(QStringLiteral("set textsize 2147483647; SET ANSI_NULLS OFF")));
    EXPECT_TRUE(
        IsSessionOptionsOnly(QStringLiteral("SET TRANSACTION ISOLATION LEVEL READ COMMITTED")));
    // LOCK_TIMEOUT and IMPLICIT_TRANSACTIONS are SET statements too, yet they do not count as
    // session options only.
    EXPECT_FALSE(IsSessionOptionsOnly(QStringLiteral("SET LOCK_TIMEOUT 5000")));
    EXPECT_FALSE(IsSessionOptionsOnly(QStringLiteral("SET IMPLICIT_TRANSACTIONS ON")));
    EXPECT_FALSE(IsSessionOptionsOnly(QStringLiteral("SET NOCOUNT ON; SELECT 1")));
    // An empty statement is not a session option.
    EXPECT_FALSE(IsSessionOptionsOnly(QString()));

    TProcedureCall call;
    // A call without EXEC splits its arguments at commas.
    ASSERT_TRUE(ParseProcedureCall(QStringLiteral("sp_datatype_info_100 93,3"), call));
    EXPECT_EQ(call.Name, QStringLiteral("sp_datatype_info_100"));
    EXPECT_EQ(call.Arguments, (QStringList{QStringLiteral("93"), QStringLiteral("3")}));
    // EXEC and the master.. prefix are removed, the doubled quote collapses to one, and the
    // trailing semicolon is dropped.
    ASSERT_TRUE(ParseProcedureCall(QStringLiteral("EXEC master..sp_who 'a''b', -1;"), call));
    EXPECT_EQ(call.Name, QStringLiteral("sp_who"));
    EXPECT_EQ(call.Arguments, (QStringList{QStringLiteral("a'b"), QStringLiteral("-1")}));
    EXPECT_FALSE(ParseProcedureCall(QStringLiteral("SELECT 1"), call));
    // Arguments that are not separated by a comma make the text no call at all.
    EXPECT_FALSE(ParseProcedureCall(QStringLiteral("sp_x 1 2"), call));
}

TEST(TdsErrors, EngineErrorsTakeSqlServersNumbers) {
    struct TCase {
        EDatabaseError Error;
        qint32 Number;
        quint8 Class;
        const char* Text;
    };
    // The engine's text chooses the number. Anything after a CRLF, such as the statement, is cut
    // from the message. An explicit number, like 2714 or 50000, is kept. A locked database also
    // takes the replacement text. Unknown messages get 0 with class 16.
    const QList<TCase> cases = {
        {EDatabaseError(QStringLiteral("Invalid object name '#x'.\r\nStatement: SELECT * FROM #x")),
         208, 16, "Invalid object name '#x'."},
        {EDatabaseError(QStringLiteral("Invalid column name 'Nope'.")), 207, 16,
         "Invalid column name 'Nope'."},
        {EDatabaseError(QStringLiteral("There is already an object named '##L' in the database."),
                        2714),
         2714, 16, "There is already an object named '##L' in the database."},
        {EDatabaseError(QStringLiteral("UNIQUE constraint failed: EVP_PRP.UNIQUEKEY")), 2627, 14,
         "UNIQUE constraint failed: EVP_PRP.UNIQUEKEY"},
        {EDatabaseError(QStringLiteral("database is locked")), 1222, 16,
         "Lock request time out period exceeded."},
        {EDatabaseError(QStringLiteral("The user may not do that."), 50000), 50000, 16,
         "The user may not do that."},
        {EDatabaseError(QStringLiteral("Something else entirely")), 0, 16,
         "Something else entirely"},
    };
    for (const TCase& c : cases) {
        const TTdsError e = TdsErrorFor(c.Error);
        EXPECT_EQ(e.Number, c.Number) << c.Text;
        EXPECT_EQ(e.Class, c.Class) << c.Text;
        EXPECT_EQ(e.Text, QLatin1String(c.Text));
    }
}
