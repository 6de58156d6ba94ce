// Bytes from a TDS client: the packet reader cuts them into messages, and a session logged in
// over a back end that answers every statement answers them. Whatever the bytes, the reader
// refuses with ETdsProtocolError or yields messages no larger than what came in, every reply
// the session sends is a sequence of whole packets, and nothing but a protocol error escapes.
#include "FuzzInput.h"
#include "platform/runtime/Exception.h"
#include "platform/tds/TdsPackets.h"
#include "platform/tds/TdsRequests.h"
#include "platform/tds/TdsSession.h"

namespace {

// A connection that answers each statement with one row of its values, or fails it when the
// text asks to.
class TEchoDriver : public TDbDriver {
public:
    void Open(const TConnectionParams&) override {}
    void Close() override {}
    bool IsOpen() const override { return true; }
    QString DatabaseName() const override { return QStringLiteral("EVIDENCE"); }
    void StartTransaction() override {
        if (FInTransaction) {
            throw EDatabaseError(QStringLiteral("A transaction is already active"));
        }
        FInTransaction = true;
    }
    void Commit() override { FInTransaction = false; }
    void Rollback() override { FInTransaction = false; }
    bool InTransaction() const override { return FInTransaction; }
    TExecResult Execute(const QString& ASql, const QList<TBoundValue>& AValues) override {
        if (ASql.contains(QLatin1String("fail"))) {
            throw EDatabaseError(QStringLiteral("Invalid object name 'fail'."));
        }
        TExecResult r;
        r.HasResultSet = true;
        QList<QVariant> row;
        for (const TBoundValue& v : AValues) {
            TColumnInfo c;
            c.DataType = v.DataType;
            r.ResultSet.Columns.append(c);
            row.append(v.Value);
        }
        r.ResultSet.Rows.push_back(row);
        return r;
    }
    TExecResult ExecuteProcedure(const QString&, QList<TProcParam>&) override {
        return TExecResult();
    }
    QStringList PrimaryKey(const QString&) override { return {QStringLiteral("UniqueKey")}; }

private:
    bool FInTransaction = false;
};

class TEchoBackend : public TTdsBackend {
public:
    bool CheckLogin(const QString&, const QString&) override { return true; }
    std::unique_ptr<TDbDriver> Connect(const QString&, const QString&) override {
        return std::make_unique<TEchoDriver>();
    }
};

// Checks that what the session sent is whole packets of at most the packet size.
void CheckPackets(const QByteArray& ASent, int APacketSize) {
    qsizetype at = 0;
    while (at < ASent.size()) {
        FUZZ_CHECK(ASent.size() - at >= Tds::HeaderSize);
        const int length = (quint8(ASent[at + 2]) << 8) | quint8(ASent[at + 3]);
        FUZZ_CHECK(length >= Tds::HeaderSize && length <= APacketSize);
        FUZZ_CHECK(quint8(ASent[at]) == Tds::ptReply);
        at += length;
    }
    FUZZ_CHECK(at == ASent.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const QByteArray input = FuzzBytes(AData, ASize);
    TTdsPacketReader reader;
    reader.SetMessageLimit(1 << 20);
    QList<TTdsMessage> messages;
    try {
        reader.Feed(input);
        TTdsMessage m;
        while (reader.Next(m)) {
            messages.append(m);
        }
    } catch (const ETdsProtocolError&) {
        // refused: the connection would be closed
    }
    qsizetype total = 0;
    for (const TTdsMessage& m : messages) {
        total += m.Payload.size();
        // Each reader on its own: a refusal is the only failure allowed.
        try {
            switch (m.Type) {
            case Tds::ptPrelogin:
                ReadPrelogin(m.Payload);
                break;
            case Tds::ptLogin7:
                ReadLogin7(m.Payload);
                break;
            case Tds::ptSqlBatch:
                ReadSqlBatch(m.Payload);
                break;
            case Tds::ptRpc:
                ReadRpcRequest(m.Payload);
                break;
            case Tds::ptTransactionManager:
                ReadTransactionRequest(m.Payload);
                break;
            default:
                break;
            }
        } catch (const ETdsProtocolError&) {
        }
    }
    FUZZ_CHECK(total <= input.size());

    // The same messages to a session that has logged in.
    TEchoBackend backend;
    QByteArray sent;
    TTdsSession session(
        backend, [&](const QByteArray& ABytes) { sent += ABytes; }, 51);
    TTdsLogin7 login;
    login.TdsVersion = Tds::Version74;
    login.PacketSize = 512;
    login.UserName = QStringLiteral("fuzz");
    session.Handle(TTdsMessage{Tds::ptLogin7, 0, Login7Payload(login)});
    FUZZ_CHECK(session.LoggedIn());
    for (const TTdsMessage& m : messages) {
        sent.clear();
        try {
            if (!session.Handle(m)) {
                break;
            }
        } catch (const ETdsProtocolError&) {
            break;
        }
        CheckPackets(sent, 512);
    }
    session.Close();
    return 0;
}
