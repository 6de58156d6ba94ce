#pragma once

#include "platform/tds/TdsValues.h"

#include <QList>
#include <QVariant>

// The tokens of a reply as a client reads them, for tests: each token with the few fields the
// tests look at. Column values are read with the types of the last COLMETADATA.
struct TReplyToken {
    quint8 Token = 0;
    qint32 Number = 0;         // ERROR, INFO: message number; RETURNSTATUS: the status
    quint8 Class = 0;          // ERROR, INFO
    QString Text;              // ERROR, INFO: message; ENVCHANGE: new value; RETURNVALUE: name
    quint16 Status = 0;        // DONE*: status bits; ENVCHANGE: type
    quint64 Count = 0;         // DONE*: row count
    QList<QVariant> Values;    // ROW: the values; RETURNVALUE: the value
    QList<TTdsTypeInfo> Types; // COLMETADATA
    QStringList Names;         // COLMETADATA
};

// Reads a whole reply payload; a token it does not know fails the test.
QList<TReplyToken> ReadReply(const QByteArray& APayload);

// Shortcuts over a reply.
QList<qint32> ErrorNumbers(const QList<TReplyToken>& ATokens);
QList<QList<QVariant>> RowsOf(const QList<TReplyToken>& ATokens);
// The DONE, DONEPROC and DONEINPROC tokens' statuses in order.
QList<quint16> DoneStatuses(const QList<TReplyToken>& ATokens);
