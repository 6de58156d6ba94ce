// What no well-behaved client sends, and clients that go away: each gets a clear error or a
// closed connection, the server goes on serving the others, and nothing half-written stays.

#include "RawClient.h"
#include "TdsTestServer.h"
#include "platform/tds/TdsRequests.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Returns the first column of the first row as text. After a rollback the tests expect "0" here.
QString Count(TDbDriver& ADriver, const QString& AKey) {
    return Rows(ADriver.Execute(QStringLiteral("SELECT COUNT(*) FROM EvidenceInv WHERE "
                                               "UniqueKey = ?"),
                                {TBoundValue{ftString, 0, AKey}}))
        .value(0);
}

QString InsertText(const QString& AKey) {
    return QStringLiteral("INSERT INTO EvidenceInv (UniqueKey, Description, DateStart, IsPartial) "
                          "VALUES ('%1', 'raw', '2026-01-01', 0)")
        .arg(AKey);
}

// Each key gets a global ## table in tempdb. Creating it a second time fails while another
// session's copy exists, and the tests use that failure to see whether the owner still holds it.
QString InventoryLockTable(const QString& AKey) {
    return QStringLiteral("[tempdb].[dbo].[##LOCK-EVIDENCE.EvidenceInv.%1]").arg(AKey);
}

} // namespace

TEST(TdsProtocol, BrokenRequestsCloseThatConnectionOnly) {
    TTdsTestServer server;
    // The bystander connects before any broken client and is queried after every case.
    auto bystander = server.Connect();
    QByteArray badLogin = Login7Payload(TTdsLogin7());
    badLogin[36] = char(0xF0); // the host name's offset, beyond the record

    struct TCase {
        const char* Name;
        bool LoggedIn;
        QByteArray Bytes;
    };
    // LoggedIn decides whether the raw client logs in first. Only logged-in clients have their
    // reply read.
    const QList<TCase> cases = {
        {"unknown packet type", false, TdsPacket(0x05, Tds::stEndOfMessage, "x")},
        {"length shorter than its header", false, TdsPacket(Tds::ptPrelogin, 1, "abc", 4)},
        {"length beyond the largest packet", false, TdsPacket(Tds::ptPrelogin, 1, "abc", 0xFFFF)},
        {"login record with a field outside it", false,
         TdsPacket(Tds::ptLogin7, Tds::stEndOfMessage, badLogin)},
        {"batch before login", false,
         TdsPacket(Tds::ptSqlBatch, Tds::stEndOfMessage,
                   SqlBatchPayload(QStringLiteral("SELECT 1")))},
        {"login larger than a login can be", false,
         QByteArray(TdsPacket(Tds::ptLogin7, 0, QByteArray(30000, 'a'))).repeated(6)},
        {"RPC whose parameter is cut off", true,
         TdsPacket(Tds::ptRpc, Tds::stEndOfMessage,
                   AllHeaders(0) + QByteArray::fromHex("0200730070000000") /* "sp", options */ +
                       QByteArray::fromHex("0000E70A00") + Tds::ServerCollation() +
                       QByteArray::fromHex("08006100"))},
        {"message that changes its type", true,
         TdsPacket(Tds::ptSqlBatch, 0, AllHeaders(0)) +
             TdsPacket(Tds::ptRpc, Tds::stEndOfMessage, QByteArray(4, 'a'))},
        {"statement text of an odd byte count", true,
         TdsPacket(Tds::ptSqlBatch, Tds::stEndOfMessage, AllHeaders(0) + "abc")},
    };
    for (const TCase& c : cases) {
        TRawClient client(server.Port());
        if (c.LoggedIn) {
            ASSERT_TRUE(client.Login(TTdsTestServer::Login, TTdsTestServer::Password)) << c.Name;
        }
        client.Send(c.Bytes);
        // A logged-in client hears why (4002) before the server closes the connection.
        bool closed = false;
        // The server may close before the reply can be read, in which case closed is set and the
        // error number check is skipped.
        const QByteArray reply = c.LoggedIn ? client.Reply(&closed) : QByteArray();
        if (c.LoggedIn && !closed) {
            EXPECT_EQ(ErrorNumbers(ReadReply(reply)), QList<qint32>{4002}) << c.Name;
        }
        // Every case, logged in or not, must end with the server closing that connection.
        EXPECT_TRUE(client.ClosedByServer()) << c.Name;
        // The others are served all along.
        EXPECT_EQ(Rows(bystander->Execute(QStringLiteral("SELECT COUNT(*) FROM EVP_PRP"), {})),
                  QStringList{"3"})
            << c.Name;
    }
    // Every broken connection must be gone within ten seconds, leaving only the bystander.
    EXPECT_TRUE(server.Tds().WaitForConnections(1, 10000));
}

TEST(TdsProtocol, ClientThatStopsInsideARequestIsDisconnectedAndRolledBack) {
    TTdsTestServer server;
    // A one-second stall limit keeps the wait for the rest of the request short.
    server.Tds().SetStallSeconds(1);
    auto observer = server.Connect();
    const QString key = QStringLiteral("RAWstall00000000000001");
    {
        TRawClient client(server.Port());
        ASSERT_TRUE(client.Login(TTdsTestServer::Login, TTdsTestServer::Password));
        EXPECT_EQ(ErrorNumbers(client.Transaction(Tds::trBegin)), QList<qint32>{});
        EXPECT_EQ(ErrorNumbers(client.Batch(InsertText(key))), QList<qint32>{});
        EXPECT_EQ(ErrorNumbers(client.Batch(
                      QStringLiteral("CREATE TABLE %1 (x INT)").arg(InventoryLockTable(key)))),
                  QList<qint32>{});
        // Half a packet of the next request, and then nothing.
        client.Send(TdsPacket(Tds::ptSqlBatch, Tds::stEndOfMessage,
                              SqlBatchPayload(QStringLiteral("COMMIT")))
                        .left(12));
        EXPECT_TRUE(client.ClosedByServer());
    }
    ASSERT_TRUE(server.Tds().WaitForConnections(1, 10000));
    // The insert must have been rolled back with the dropped connection.
    EXPECT_EQ(Count(*observer, key), QStringLiteral("0"));
    // The lock table went away with its session, so the observer can now create it.
    EXPECT_NO_THROW(observer->Execute(
        QStringLiteral("CREATE TABLE %1 (x INT)").arg(InventoryLockTable(key)), {}));
}

TEST(TdsProtocol, ClientKilledInsideATransactionIsRolledBack) {
    TTdsTestServer server;
    auto observer = server.Connect();
    const QString key = QStringLiteral("KILLED0000000000000001");
    QProcess child;
    // The child process connects with the key, opens a transaction and prints "ready" once the row
    // and the lock table exist.
    child.start(QStringLiteral(TDS_TEST_CHILD), {server.ConnectionString(), key});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(child.waitForReadyRead(30000)) << child.readAllStandardError().toStdString();
    ASSERT_EQ(child.readLine().trimmed(), QByteArrayLiteral("ready"));
    // The row and the lock are there, unseen by others until committed.
    EXPECT_THROW(
        observer->Execute(
            QStringLiteral("CREATE TABLE %1 (UserName VARCHAR(30))").arg(InventoryLockTable(key)),
            {}),
        EDatabaseError);
    // Killing the child gives the server no orderly close, only a lost connection.
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));
    ASSERT_TRUE(server.Tds().WaitForConnections(1, 10000));
    EXPECT_EQ(Count(*observer, key), QStringLiteral("0"));
    EXPECT_NO_THROW(observer->Execute(
        QStringLiteral("CREATE TABLE %1 (UserName VARCHAR(30))").arg(InventoryLockTable(key)), {}));
}

TEST(TdsProtocol, TransactionsAreAnnouncedAsSqlServerAnnouncesThem) {
    TTdsTestServer server;
    TRawClient client(server.Port());
    ASSERT_TRUE(client.Login(TTdsTestServer::Login, TTdsTestServer::Password));
    // For env change tokens, Status carries the change type, which is all this collects.
    const auto envChanges = [](const QList<TReplyToken>& ATokens) {
        QList<quint16> types;
        for (const TReplyToken& t : ATokens) {
            if (t.Token == Tds::tkEnvChange) {
                types.append(t.Status);
            }
        }
        return types;
    };
    EXPECT_EQ(envChanges(client.Transaction(Tds::trBegin)),
              QList<quint16>{Tds::ecBeginTransaction});
    EXPECT_EQ(envChanges(client.Transaction(Tds::trCommit)),
              QList<quint16>{Tds::ecCommitTransaction});
    EXPECT_EQ(envChanges(client.Transaction(Tds::trBegin)),
              QList<quint16>{Tds::ecBeginTransaction});
    EXPECT_EQ(envChanges(client.Transaction(Tds::trRollback)),
              QList<quint16>{Tds::ecRollbackTransaction});
    // A commit with no open transaction must be answered with error 3902.
    const QList<TReplyToken> commitAlone = client.Transaction(Tds::trCommit);
    EXPECT_EQ(ErrorNumbers(commitAlone), QList<qint32>{3902});
    // A batch: each statement's done token says more follows, the last does not.
    const QList<TReplyToken> batch = client.Batch(QStringLiteral("SELECT EVPNO FROM EVP_PRP"));
    const QList<quint16> dones = DoneStatuses(batch);
    ASSERT_FALSE(dones.isEmpty());
    // The last done token must not carry dnMore, and earlier ones are not checked.
    EXPECT_EQ(dones.back() & Tds::dnMore, 0);
    EXPECT_EQ(RowsOf(batch).size(), 3);
}

TEST(TdsProtocol, AttentionEndsTheReplyAndTheConnectionGoesOn) {
    TTdsTestServer server;
    {
        auto driver = server.Connect();
        // This fills 3000 rows of 150-character filler inside one transaction, so that selecting
        // them makes a long reply for the attention to cut into.
        driver->Execute(QStringLiteral("CREATE TABLE Many (Id INT, Filler VARCHAR(200))"), {});
        driver->StartTransaction();
        for (int i = 0; i < 3000; ++i) {
            driver->Execute(QStringLiteral("INSERT INTO Many (Id, Filler) VALUES (?, ?)"),
                            {TBoundValue{ftInteger, 0, i},
                             TBoundValue{ftString, 0, QString(150, QLatin1Char('f'))}});
        }
        driver->Commit();
    }
    TRawClient client(server.Port());
    ASSERT_TRUE(client.Login(TTdsTestServer::Login, TTdsTestServer::Password));
    // Cancelled while idle, and while a long result is on its way: either way the reply to the
    // attention is a done token that says so.
    for (const QString& text : {QString(), QStringLiteral("SELECT Id, Filler FROM Many")}) {
        if (!text.isEmpty()) {
            client.SendMessage(Tds::ptSqlBatch, SqlBatchPayload(text));
        }
        client.Send(TdsPacket(Tds::ptAttention, Tds::stEndOfMessage, QByteArray()));
        bool acknowledged = false;
        // Up to three replies are read, because rows already sent may come before the done token
        // that acknowledges the attention.
        for (int replies = 0; replies < 3 && !acknowledged; ++replies) {
            for (const TReplyToken& t : ReadReply(client.Reply())) {
                acknowledged =
                    acknowledged || (t.Status & Tds::dnAttention && (t.Token == Tds::tkDone));
            }
        }
        EXPECT_TRUE(acknowledged) << text.toStdString();
    }
    // After both attentions the same connection must still answer, and the count must show that no
    // row was lost.
    EXPECT_EQ(RowsOf(client.Batch(QStringLiteral("SELECT COUNT(*) FROM Many"))),
              (QList<QList<QVariant>>{{3000}}));
}
