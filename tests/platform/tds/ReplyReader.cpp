/*
 * Decodes reply payloads into TReplyToken values for test assertions and filters the result.
 * ReadReply walks the tokens in order and keeps the column types of the latest COLMETADATA so that
 * later ROW tokens can be read. A token it cannot read becomes a test failure rather than an
 * exception, and the tokens read before it are still returned.
 */
#include "ReplyReader.h"

#include <gtest/gtest.h>

QList<TReplyToken> ReadReply(const QByteArray& APayload) {
    QList<TReplyToken> tokens;
    TTdsByteReader r(APayload);
    QList<TTdsTypeInfo> columns;
    try {
        while (!r.AtEnd()) {
            TReplyToken t;
            t.Token = r.U8();
            switch (t.Token) {
            case Tds::tkError:
            case Tds::tkInfo: {
                const qsizetype end = r.U16() + r.Position();
                t.Number = qint32(r.U32());
                r.U8(); // state
                t.Class = r.U8();
                t.Text = r.UsVarChar();
                // Two more strings and a number follow the message; they are read only to move
                // past them.
                r.BVarChar();
                r.BVarChar();
                r.U32();
                // Checks that the fields read use up exactly the length the token declared.
                EXPECT_EQ(r.Position(), end) << "message token length";
                break;
            }
            case Tds::tkEnvChange:
            case Tds::tkLoginAck: {
                const qsizetype length = r.U16();
                // Both tokens are length-prefixed, so after the fields of interest the reader
                // seeks to start + length. This skips whatever was not read, including the whole
                // body of LOGINACK.
                const qsizetype start = r.Position();
                if (t.Token == Tds::tkEnvChange) {
                    t.Status = r.U8();
                    // The new value is read as a byte-length string only for these ENVCHANGE
                    // types; the others leave Text empty.
                    if (t.Status != Tds::ecCollation && t.Status < Tds::ecBeginTransaction) {
                        t.Text = r.BVarChar();
                    }
                }
                r.Seek(start + length);
                break;
            }
            case Tds::tkDone:
            case Tds::tkDoneProc:
            case Tds::tkDoneInProc:
                t.Status = r.U16();
                r.U16();
                t.Count = r.U64();
                break;
            case Tds::tkReturnStatus:
                t.Number = qint32(r.U32());
                break;
            case Tds::tkColMetadata: {
                const quint16 count = r.U16();
                columns.clear();
                // A count of 0xFFFF is taken as no columns, so the ROW tokens that follow read no
                // values.
                if (count != 0xFFFF) {
                    for (int i = 0; i < count; ++i) {
                        // Two leading fields of each column are skipped before its type and name.
                        r.U32();
                        r.U16();
                        columns.append(ReadTypeInfo(r));
                        t.Names.append(r.BVarChar());
                    }
                }
                t.Types = columns;
                break;
            }
            case Tds::tkRow:
                // A ROW is read with the types of the latest COLMETADATA; a ROW before any
                // COLMETADATA holds no values.
                for (const TTdsTypeInfo& type : columns) {
                    t.Values.append(ReadValue(r, type));
                }
                break;
            case Tds::tkReturnValue: {
                r.U16();
                t.Text = r.BVarChar();
                r.U8();
                r.U32();
                r.U16();
                const TTdsTypeInfo type = ReadTypeInfo(r);
                t.Values.append(ReadValue(r, type));
                break;
            }
            default:
                // Without the token's layout the rest of the payload cannot be located, so reading
                // stops and returns the tokens read so far.
                ADD_FAILURE() << "unknown token 0x" << std::hex << int(t.Token);
                return tokens;
            }
            tokens.append(t);
        }
    } catch (const ETdsProtocolError& e) {
        ADD_FAILURE() << "reply does not read: " << e.Message().toStdString();
    }
    return tokens;
}

QList<qint32> ErrorNumbers(const QList<TReplyToken>& ATokens) {
    QList<qint32> numbers;
    for (const TReplyToken& t : ATokens) {
        // Collects ERROR tokens only; INFO messages are left out.
        if (t.Token == Tds::tkError) {
            numbers.append(t.Number);
        }
    }
    return numbers;
}

QList<QList<QVariant>> RowsOf(const QList<TReplyToken>& ATokens) {
    QList<QList<QVariant>> rows;
    for (const TReplyToken& t : ATokens) {
        if (t.Token == Tds::tkRow) {
            rows.append(t.Values);
        }
    }
    return rows;
}

QList<quint16> DoneStatuses(const QList<TReplyToken>& ATokens) {
    QList<quint16> statuses;
    for (const TReplyToken& t : ATokens) {
        if (t.Token == Tds::tkDone || t.Token == Tds::tkDoneProc || t.Token == Tds::tkDoneInProc) {
            statuses.append(t.Status);
        }
    }
    return statuses;
}
