#pragma once

#include "platform/tds/TdsValues.h"

#include <QList>
#include <QMap>

// Threads: plain values and functions; any thread may use them.

// The requests a client sends, read from a message's payload. Every reader raises
// ETdsProtocolError for a payload that does not hold what its type promises.

struct TTdsPrelogin {
    QMap<quint8, QByteArray> Options; // by option token
    quint8 Encryption = Tds::enEncryptNotSupported;
};
TTdsPrelogin ReadPrelogin(const QByteArray& APayload);
// The server's PRELOGIN answer: its version, no encryption, no instance, no MARS.
QByteArray PreloginReply(quint32 AVersion);

struct TTdsLogin7 {
    quint32 TdsVersion = 0;
    quint32 PacketSize = 0;
    quint32 ClientPid = 0;
    quint8 OptionFlags1 = 0;
    quint8 OptionFlags2 = 0;
    quint8 TypeFlags = 0;
    quint8 OptionFlags3 = 0;
    quint32 ClientLcid = 0;
    QString HostName;
    QString UserName;
    QString Password; // the client's obfuscation undone
    QString AppName;
    QString ServerName;
    QString LibraryName;
    QString Language;
    QString Database;
    QString ChangePassword;
    bool IntegratedSecurity = false;
};
TTdsLogin7 ReadLogin7(const QByteArray& APayload);
// A LOGIN7 payload, for tests and the fuzz corpus; the password is obfuscated as clients do.
QByteArray Login7Payload(const TTdsLogin7& ALogin);

// What the ALL_HEADERS of a batch, RPC or transaction request say.
struct TTdsHeaders {
    bool HasTransaction = false;
    quint64 TransactionDescriptor = 0;
    quint32 OutstandingRequests = 1;
};
// Reads ALL_HEADERS, which every batch, RPC and transaction request of TDS 7.2 and later has.
TTdsHeaders ReadAllHeaders(TTdsByteReader& AReader);
// ALL_HEADERS with the transaction descriptor alone.
QByteArray AllHeaders(quint64 ADescriptor);

struct TTdsSqlBatch {
    TTdsHeaders Headers;
    QString Text;
};
TTdsSqlBatch ReadSqlBatch(const QByteArray& APayload);

struct TTdsRpcParam {
    QString Name; // with its "@", or empty
    quint8 Status = 0;
    TTdsTypeInfo Type;
    QVariant Value;
    bool IsOutput() const { return Status & 0x01; }
    bool IsDefault() const { return Status & 0x02; }
};

struct TTdsRpcCall {
    QString ProcName; // empty when ProcId names it
    quint16 ProcId = 0;
    quint16 Options = 0;
    QList<TTdsRpcParam> Params;
    // The parameter at AIndex, or a null one.
    TTdsRpcParam Param(qsizetype AIndex) const { return Params.value(AIndex); }
};

struct TTdsRpcRequest {
    TTdsHeaders Headers;
    QList<TTdsRpcCall> Calls;
};
TTdsRpcRequest ReadRpcRequest(const QByteArray& APayload);

struct TTdsTransactionRequest {
    TTdsHeaders Headers;
    quint16 Request = 0; // Tds::TTransactionRequest
    quint8 IsolationLevel = 0;
    QString Name;
    bool BeginAfter = false; // a commit or rollback that begins a new transaction
};
TTdsTransactionRequest ReadTransactionRequest(const QByteArray& APayload);

// The name of a procedure an RPC calls by number ("sp_prepexec"), empty for an unknown number.
QString ProcNameOf(quint16 AProcId);
