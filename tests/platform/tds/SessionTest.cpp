// A session on messages, over a back end that answers as a test tells it: what the engine
// cannot be made to do on demand.

#include "ReplyReader.h"
#include "platform/runtime/Exception.h"
#include "platform/tds/TdsRequests.h"
#include "platform/tds/TdsSession.h"

#include <gtest/gtest.h>

namespace {

// Answers every statement with the columns and rows it is given, and every procedure by
// setting its outputs to the value it is given.
class TScriptedDriver : public TDbDriver {
public:
    // These set what the next Execute returns; tests change them through FBackend.Driver.
    QList<TColumnInfo> Columns;
    std::vector<QList<QVariant>> Rows;
    // The value given to every input-output parameter of a procedure call.
    QVariant Output;

    void Open(const TConnectionParams&) override {}
    void Close() override {}
    bool IsOpen() const override { return true; }
    QString DatabaseName() const override { return QStringLiteral("EVIDENCE"); }
    void StartTransaction() override {}
    void Commit() override {}
    void Rollback() override {}
    bool InTransaction() const override { return false; }
    // Ignores the text and parameters: every statement gets the scripted columns and rows, even a
    // value that does not fit its column's type.
    TExecResult Execute(const QString&, const QList<TBoundValue>&) override {
        TExecResult r;
        r.HasResultSet = true;
        r.ResultSet.Columns = Columns;
        r.ResultSet.Rows = Rows;
        return r;
    }
    TExecResult ExecuteProcedure(const QString&, QList<TProcParam>& AParams) override {
        for (TProcParam& p : AParams) {
            // Only input-output parameters receive Output; the other parameters keep their values.
            if (p.Direction == ptInputOutput) {
                p.Value = Output;
            }
        }
        return TExecResult();
    }
    QStringList PrimaryKey(const QString&) override { return {}; }
};

class TScriptedBackend : public TTdsBackend {
public:
    // Points to the driver made by the latest Connect. The caller owns that driver through the
    // returned unique_ptr.
    TScriptedDriver* Driver = nullptr;
    // Accepts every login.
    bool CheckLogin(const QString&, const QString&) override { return true; }
    std::unique_ptr<TDbDriver> Connect(const QString&, const QString&) override {
        auto driver = std::make_unique<TScriptedDriver>();
        Driver = driver.get();
        return driver;
    }
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        TTdsLogin7 login;
        login.TdsVersion = Tds::Version74;
        login.PacketSize = 4096;
        login.UserName = QStringLiteral("test");
        // The tests use FBackend.Driver after this line, so handling the login must have made the
        // backend connect.
        ASSERT_TRUE(FSession.Handle(TTdsMessage{Tds::ptLogin7, 0, Login7Payload(login)}));
        // Drops the login reply so that the first Ask sees only its own bytes.
        FSent.clear();
    }

    // The reply to one request, its packets put together.
    QList<TReplyToken> Ask(quint8 AType, const QByteArray& APayload) {
        FSent.clear();
        FSession.Handle(TTdsMessage{AType, 0, APayload});
        QByteArray payload;
        // Walks the captured bytes packet by packet using each header's length and joins the
        // payloads: packets of 4096 and 100 bytes give 4088 + 92 payload bytes. A trailing piece
        // shorter than a header is ignored.
        for (qsizetype at = 0; at + 8 <= FSent.size();) {
            const int length = (quint8(FSent[at + 2]) << 8) | quint8(FSent[at + 3]);
            payload += FSent.mid(at + 8, length - 8);
            at += length;
        }
        return ReadReply(payload);
    }

    QList<TReplyToken> Batch(const QString& AText) {
        QByteArray payload = AllHeaders(0);
        TdsWrite::Ucs2(payload, AText);
        return Ask(Tds::ptSqlBatch, payload);
    }

    TScriptedBackend FBackend;
    QByteArray FSent;
    // Everything the session sends is appended to FSent, so replies are read back without a
    // socket.
    TTdsSession FSession{FBackend, [this](const QByteArray& ABytes) { FSent += ABytes; }, 60};
};

} // namespace

TEST_F(SessionTest, AValueItsColumnCannotHoldEndsTheResultWithSqlServersError) {
    TColumnInfo number;
    number.Name = QStringLiteral("N");
    number.DataType = ftInteger;
    FBackend.Driver->Columns = {number};
    // The second row's text cannot be an integer. The test expects only the first row, error 245,
    // and no third row.
    FBackend.Driver->Rows = {{1}, {QStringLiteral("seven")}, {3}};
    const QList<TReplyToken> reply = Batch(QStringLiteral("SELECT N FROM T"));
    EXPECT_EQ(RowsOf(reply), (QList<QList<QVariant>>{{1}}));
    EXPECT_EQ(ErrorNumbers(reply), QList<qint32>{245});
    // The last DONE status must carry the error bit.
    EXPECT_TRUE(DoneStatuses(reply).back() & Tds::dnError);
    // and the session takes the next request
    FBackend.Driver->Rows = {{2}};
    EXPECT_EQ(RowsOf(Batch(QStringLiteral("SELECT N FROM T"))), (QList<QList<QVariant>>{{2}}));
}

TEST_F(SessionTest, AnOutputItsTypeCannotHoldIsAnErrorOfTheCall) {
    // Found by fuzz_tds_packets: an output the reply could not encode ended the server.
    QByteArray payload = AllHeaders(0);
    // The length of the procedure name in characters: 4 for "proc".
    TdsWrite::U16(payload, 4);
    TdsWrite::Ucs2(payload, QStringLiteral("proc"));
    TdsWrite::U16(payload, 0);
    payload += QByteArray::fromHex("024000410001") /* "@A", an output */ +
               QByteArray::fromHex("6F0800"); // DATETIMN(8), NULL
    // A string that is not a date cannot fill the DATETIMN output and must give error 241; a QTime
    // converts and gives no error. In both cases the reply must end with DONEPROC.
    for (const QVariant& output : {QVariant(QStringLiteral("not a date")), QVariant(QTime(1, 2))}) {
        FBackend.Driver->Output = output;
        const QList<TReplyToken> reply = Ask(Tds::ptRpc, payload);
        const bool converts = output.typeId() == QMetaType::QTime;
        EXPECT_EQ(ErrorNumbers(reply), converts ? QList<qint32>{} : QList<qint32>{241});
        ASSERT_FALSE(reply.isEmpty());
        EXPECT_EQ(reply.back().Token, Tds::tkDoneProc);
    }
    // With no rows the next batch gets an empty answer. The test uses it to show the session still
    // serves requests after the failed output.
    FBackend.Driver->Rows.clear();
    EXPECT_EQ(ErrorNumbers(Batch(QStringLiteral("SELECT 1"))), QList<qint32>{});
}
