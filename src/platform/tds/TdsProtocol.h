#pragma once

#include "platform/runtime/Exception.h"

#include <QByteArray>
#include <QtGlobal>

// Threads: constants and plain values; any thread may use them.

// The numbers of the Tabular Data Stream protocol, version 7.4, that the front end speaks.
namespace Tds {

constexpr quint32 Version74 = 0x74000004;
constexpr int HeaderSize = 8;
constexpr int MinPacketSize = 512;
constexpr int MaxPacketSize = 32767;
constexpr int DefaultPacketSize = 4096;

// Packet types.
enum TPacketType : quint8 {
    ptSqlBatch = 1,
    ptRpc = 3,
    ptReply = 4,
    ptAttention = 6,
    ptBulkLoad = 7,
    ptTransactionManager = 14,
    ptLogin7 = 16,
    ptSspi = 17,
    ptPrelogin = 18,
};

// Packet status bits.
enum : quint8 {
    stEndOfMessage = 0x01,
    stIgnore = 0x02,
    stResetConnection = 0x08,
    stResetConnectionSkipTran = 0x10,
};

// Token types of a reply.
enum TToken : quint8 {
    tkReturnStatus = 0x79,
    tkColMetadata = 0x81,
    tkOrder = 0xA9,
    tkError = 0xAA,
    tkInfo = 0xAB,
    tkReturnValue = 0xAC,
    tkLoginAck = 0xAD,
    tkRow = 0xD1,
    tkNbcRow = 0xD2,
    tkEnvChange = 0xE3,
    tkDone = 0xFD,
    tkDoneProc = 0xFE,
    tkDoneInProc = 0xFF,
};

// DONE status bits.
enum : quint16 {
    dnFinal = 0x0000,
    dnMore = 0x0001,
    dnError = 0x0002,
    dnInTransaction = 0x0004,
    dnCount = 0x0010,
    dnAttention = 0x0020,
    dnServerError = 0x0100,
};

// ENVCHANGE types.
enum TEnvChange : quint8 {
    ecDatabase = 1,
    ecLanguage = 2,
    ecPacketSize = 4,
    ecCollation = 7,
    ecBeginTransaction = 8,
    ecCommitTransaction = 9,
    ecRollbackTransaction = 10,
    ecResetConnectionAck = 18,
};

// PRELOGIN options.
enum : quint8 {
    poVersion = 0,
    poEncryption = 1,
    poInstance = 2,
    poThreadId = 3,
    poMars = 4,
    poTraceId = 5,
    poFedAuthRequired = 6,
    poNonce = 7,
    poTerminator = 0xFF,
};

enum : quint8 {
    enEncryptOff = 0,
    enEncryptOn = 1,
    enEncryptNotSupported = 2,
    enEncryptRequired = 3,
};

// Data types (TYPE_INFO) of columns and parameters.
enum TDataType : quint8 {
    dtNull = 0x1F,
    dtImage = 0x22,
    dtText = 0x23,
    dtGuid = 0x24,
    dtIntN = 0x26,
    dtDateN = 0x28,
    dtTimeN = 0x29,
    dtDateTime2N = 0x2A,
    dtDateTimeOffsetN = 0x2B,
    dtInt1 = 0x30,
    dtBit = 0x32,
    dtInt2 = 0x34,
    dtInt4 = 0x38,
    dtDateTime4 = 0x3A,
    dtFloat4 = 0x3B,
    dtMoney = 0x3C,
    dtDateTime = 0x3D,
    dtFloat8 = 0x3E,
    dtMoney4 = 0x7A,
    dtInt8 = 0x7F,
    dtNText = 0x63,
    dtBitN = 0x68,
    dtDecimalN = 0x6A,
    dtNumericN = 0x6C,
    dtFloatN = 0x6D,
    dtMoneyN = 0x6E,
    dtDateTimeN = 0x6F,
    dtBigVarBinary = 0xA5,
    dtBigVarChar = 0xA7,
    dtBigBinary = 0xAD,
    dtBigChar = 0xAF,
    dtNVarChar = 0xE7,
    dtNChar = 0xEF,
};

// Stored procedures that an RPC names by number.
enum TProcId : quint16 {
    piCursor = 1,
    piCursorOpen = 2,
    piCursorPrepare = 3,
    piCursorExecute = 4,
    piCursorPrepExec = 5,
    piCursorUnprepare = 6,
    piCursorFetch = 7,
    piCursorOption = 8,
    piCursorClose = 9,
    piExecuteSql = 10,
    piPrepare = 11,
    piExecute = 12,
    piPrepExec = 13,
    piPrepExecRpc = 14,
    piUnprepare = 15,
};

// Transaction-manager request types.
enum TTransactionRequest : quint16 {
    trBegin = 5,
    trPromote = 6,
    trCommit = 7,
    trRollback = 8,
    trSave = 9,
};

// The collation the server announces: SQL_Latin1_General_CP1_CI_AS (code page 1252), as the
// agency's servers are installed.
inline QByteArray ServerCollation() {
    return QByteArray::fromHex("0904D00034");
}

} // namespace Tds

// A client sent what the protocol does not allow (a wrong length, a truncated token, an unknown
// packet type). The connection that sent it is answered with an error or closed.
class ETdsProtocolError : public Exception {
public:
    using Exception::Exception;
};

// One request of a client: the payload of its packets up to the end of the message.
struct TTdsMessage {
    quint8 Type = 0;
    quint8 Status = 0; // of the first packet (the reset-connection bits)
    QByteArray Payload;
};
