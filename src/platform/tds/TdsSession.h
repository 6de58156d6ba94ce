#pragma once

#include "platform/tds/TdsBackend.h"
#include "platform/tds/TdsErrors.h"
#include "platform/tds/TdsPackets.h"
#include "platform/tds/TdsRequests.h"
#include "platform/tds/TdsTokens.h"

#include <QHash>

#include <functional>
#include <memory>
#include <vector>

// Threads: one session per client connection, used by that connection's thread only.

// Raised by a session's sending function when the client is gone; it passes through the
// engine and ends the session. It is not an Exception, so that nothing on the way mistakes it
// for an error of a statement.
struct TTdsConnectionLost {};

// One client's session: the login, then its requests, answered as SQL Server answers them.
// The session owns one connection of the back end, opened at login. It keeps SQL Server's
// rules for temporary tables: a #table lives as long as the session, except one created
// inside a prepared or parameterised execution (sp_prepexec, sp_execute, sp_executesql),
// which is dropped when that execution ends; ##tables live until the session ends. Ending the
// session (the client logging out, vanishing or breaking the protocol) rolls back what it had
// open and drops its tables.
class TTdsSession {
public:
    using TSend = std::function<void(const QByteArray& ABytes)>;
    // Asked while a result is being sent: whether the client has sent an attention.
    using TPollAttention = std::function<bool()>;
    // Told the kind of every request handled ("SQLBatch", "sp_prepexec", "TM begin", ...).
    using TObserver = std::function<void(const QString& AKind)>;

    TTdsSession(TTdsBackend& ABackend, TSend ASend, quint16 ASpid);
    ~TTdsSession();
    TTdsSession(const TTdsSession&) = delete;
    TTdsSession& operator=(const TTdsSession&) = delete;

    void SetServerName(const QString& AName) { FServerName = AName; }
    void SetPollAttention(TPollAttention APoll) { FPollAttention = std::move(APoll); }
    void SetObserver(TObserver AObserver) { FObserver = std::move(AObserver); }
    // Whether the session answers the catalog procedures of ODBC drivers (sp_datatype_info_100,
    // sp_columns, sp_pkeys, sp_special_columns) itself; without, they go to the engine as any
    // procedure call does. On by default.
    void SetCatalogProcedures(bool AValue) { FCatalogProcedures = AValue; }

    // Answers one message. Returns false when the connection is to be closed (a refused
    // login). Raises ETdsProtocolError for a message that breaks the protocol.
    bool Handle(const TTdsMessage& AMessage);
    // Tells a logged-in client that its request broke the protocol, before the connection is
    // closed.
    void ReportProtocolError(const QString& AText);
    // Ends the session: rolls back and closes its connection.
    void Close();

    bool LoggedIn() const { return FPhase == phReady; }
    const QString& UserName() const { return FUserName; }
    // The login name the client gave, accepted or not.
    const QString& AttemptedUserName() const { return FAttemptedUserName; }
    const QString& DatabaseName() const { return FDatabase; }
    // The largest request the session accepts now: small before login.
    qsizetype MessageLimit() const;

private:
    enum TPhase { phPrelogin, phLogin, phReady, phClosed };

    struct TPrepared {
        QString Text;      // with "?" for the parameters
        QStringList Names; // the declared parameters
        QList<int> Order;  // for each "?", the index of its parameter in Names
        QStringList CreatedTemps;
    };

    struct TCursor {
        QList<TTdsColumn> Columns;
        std::vector<QList<QVariant>> Rows;
        qsizetype Position = -1; // the row before the next fetch
    };

    class TResultWriter;
    friend class TResultWriter;

    void Prelogin(const TTdsMessage& AMessage);
    bool Login(const TTdsMessage& AMessage);
    void SqlBatch(const TTdsMessage& AMessage);
    void Rpc(const TTdsMessage& AMessage);
    void TransactionRequest(const TTdsMessage& AMessage);
    void Attention();

    // One RPC call; ALast says whether it ends the request.
    void RpcCall(const TTdsRpcCall& ACall, bool ALast);
    void PrepareCall(const TTdsRpcCall& ACall, bool AExecute, bool ALast);
    void ExecuteCall(const TTdsRpcCall& ACall, bool ALast);
    void UnprepareCall(const TTdsRpcCall& ACall, bool ALast);
    void ExecuteSqlCall(const TTdsRpcCall& ACall, bool ALast);
    void CursorOpenCall(const TTdsRpcCall& ACall, bool ALast);
    void CursorFetchCall(const TTdsRpcCall& ACall, bool ALast);
    void CursorCloseCall(const TTdsRpcCall& ACall, bool ALast);
    void CursorOptionCall(const TTdsRpcCall& ACall, bool ALast);
    void ProcedureCall(const QString& AName, const TTdsRpcCall& ACall, bool ALast);
    bool SystemProcedure(const QString& AName, const QStringList& AArguments,
                         const QHash<QString, QString>& ANamed, quint8 ADoneToken, bool ALast);

    // Runs a text and writes its result and a done token of ADoneToken (DONE_MORE unless
    // ALast). Returns false when it failed (an error token was written).
    bool Run(const QString& AText, const QList<TBoundValue>& AValues, quint8 ADoneToken,
             bool ALast);
    // A prepared or parameterised statement run with the values of its declared parameters;
    // #tables it creates are dropped when it ends.
    bool RunPrepared(const TPrepared& AStatement, const QList<TBoundValue>& ADeclared);
    void WriteRows(const QList<TTdsColumn>& AColumns, const std::vector<QList<QVariant>>& ARows,
                   quint8 ADoneToken, bool ALast);
    void WriteError(const TTdsError& AError);
    void WriteDone(quint8 AToken, quint16 AStatus, quint64 ARows, bool ALast);
    void EndProcedure(qint32 AStatus, bool AFailed, bool ALast);
    // Announces a transaction that began or ended during a request.
    void TransactionChanged(bool AEndedByRollback);
    // Sends what is complete; with ALast, the whole reply.
    void Flush(bool ALast);
    void Observe(const QString& AKind);

    TTdsBackend& FBackend;
    TTdsPacketWriter FWriter;
    quint16 FSpid;
    TPhase FPhase = phPrelogin;
    QString FServerName;
    QString FUserName;
    QString FAttemptedUserName;
    QString FDatabase;
    std::unique_ptr<TDbDriver> FDriver;
    TPollAttention FPollAttention;
    TObserver FObserver;
    bool FAttention = false; // an attention came while a reply was being sent
    bool FCatalogProcedures = true;
    bool FInTransaction = false;
    quint64 FTransactionDescriptor = 0;
    quint64 FNextDescriptor = 1;
    QHash<int, TPrepared> FPrepared;
    int FNextHandle = 1;
    QHash<int, std::shared_ptr<TCursor>> FCursors;
    int FNextCursor = 180150001; // SQL Server's cursor ids look like this
};
