/*
 * Answers the messages of one client connection, moving from prelogin through login to a ready
 * phase in which SQL batches, RPC calls, transaction-manager requests and attentions are served
 * through the back end's driver. Each reply is built as tokens in FWriter's buffer and goes out in
 * packets. Flush(false) sends only once a packet is full, and Flush(true) ends the message. The
 * session keeps prepared statements by handle, cursors by id, the transaction state last reported
 * to the client and an attention flag; the flag is set while rows stream and unwinds the running
 * statement with TAttentionCaught. Close, also run by the destructor, closes the driver and ends
 * the session.
 */
#include "platform/tds/TdsSession.h"

#include "platform/runtime/Text.h"
#include "platform/tds/TdsErrors.h"
#include "platform/tds/TdsProcedureBatch.h"
#include "platform/tds/TdsStatements.h"

namespace {

constexpr quint32 ProgramVersion = 0x0F0007D0; // reported as 15.0.2000
// Command numbers carried by done tokens: a DONEPROC token gets ExecuteCommand, and any other done
// token that carries a row count gets SelectCommand.
constexpr quint16 SelectCommand = 0xC1;
constexpr quint16 ExecuteCommand = 0xE0;
// Rows written between two attention polls. With 64, the poll runs after rows 64, 128, 192 and so
// on.
constexpr int AttentionPollRows = 64;

// The product name in the login acknowledgement: ODBC drivers report it as the DBMS name, and
// clients such as Qt's ODBC driver take SQL Server's ways (quoted identifiers, @@IDENTITY) only
// when it names SQL Server.
const char* const ProductName = "Microsoft SQL Server";

// Ends the reply to a request at once: the client sent an attention.
struct TAttentionCaught {};

// The column type used for handles, options and counts returned to the client as output values.
TTdsColumn IntColumn(const QString& AName, quint32 ABytes = 4) {
    return TdsColumn(AName, Tds::dtIntN, ABytes);
}

QString NormalProcName(const QString& AName) {
    // "master..sp_columns", "[sys].[sp_executesql]", "dbo.x": the last part decides.
    QString name = AName.trimmed();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        name = name.mid(dot + 1);
    }
    // Brackets are removed only when both ends have one, so "[x" stays "[x". A dot is looked for
    // before brackets, so in "[sys].[sp_x]" only "[sp_x]" is left to strip.
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']'))) {
        name = name.mid(1, name.size() - 2);
    }
    return name;
}

// Maps an RPC parameter to a bound value, and a type with no field type becomes a string. For
// character types Size counts characters. A Unicode type of 100 bytes gives 50, and a PLP type or
// one over 8000 bytes gives 0. Other types keep TBoundValue's own Size.
TBoundValue BoundOf(const TTdsRpcParam& AParam) {
    TBoundValue v;
    v.DataType = FieldTypeOf(AParam.Type);
    if (v.DataType == ftUnknown) {
        v.DataType = ftString;
    }
    if (AParam.Type.IsCharacter()) {
        v.Size = AParam.Type.IsPlp() || AParam.Type.MaxLength > 8000
                     ? 0
                     : int(AParam.Type.MaxLength / (AParam.Type.IsUnicode() ? 2 : 1));
    }
    v.Value = AParam.Value;
    return v;
}

// A null or non-numeric value yields 0, so a missing handle or option reads as 0.
int IntOf(const TTdsRpcParam& AParam) {
    bool ok = false;
    const int v = AParam.Value.toInt(&ok);
    return ok ? v : 0;
}

// Values for the declared parameters ANames: by name when the call names its values, in
// order otherwise.
QList<TBoundValue> DeclaredValues(const QStringList& ANames, const TTdsRpcCall& ACall,
                                  int AFirstValue) {
    QList<TBoundValue> values;
    // Values count as named only when at least one is given and every one of them has a name. A
    // mix of named and unnamed values falls back to order. For example, with names (@a, @b),
    // AFirstValue 2 and three params, @a gets Params[2] and @b gets a null string.
    const qsizetype given = qMax<qsizetype>(0, ACall.Params.size() - AFirstValue);
    bool named = given > 0;
    for (qsizetype i = AFirstValue; i < ACall.Params.size(); ++i) {
        named = named && !ACall.Params[i].Name.isEmpty();
    }
    for (qsizetype n = 0; n < ANames.size(); ++n) {
        TTdsRpcParam found;
        bool has = false;
        if (named) {
            for (qsizetype i = AFirstValue; i < ACall.Params.size(); ++i) {
                // Names match without regard to case, and the first match wins.
                if (ACall.Params[i].Name.compare(ANames[n], Qt::CaseInsensitive) == 0) {
                    found = ACall.Params[i];
                    has = true;
                    break;
                }
            }
        } else if (AFirstValue + n < ACall.Params.size()) {
            found = ACall.Params[AFirstValue + n];
            has = true;
        }
        // A declared parameter with no value is bound as a null string of size 0.
        values.append(has ? BoundOf(found) : TBoundValue{ftString, 0, QVariant()});
    }
    return values;
}

// AOrder gives, for each placeholder in the positional text, the index of its declared value, so a
// name used twice appears twice. QList::value yields a default TBoundValue for an index out of
// range.
QList<TBoundValue> PositionalValues(const QList<TBoundValue>& ADeclared, const QList<int>& AOrder) {
    QList<TBoundValue> values;
    for (int index : AOrder) {
        values.append(ADeclared.value(index));
    }
    return values;
}

// A row sink that keeps the rows (for cursors and metadata answers).
class TCollectingSink : public TRowSink {
public:
    void Columns(const QList<TColumnInfo>& AColumns) override { FColumns = AColumns; }
    void Row(const QList<QVariant>& AValues) override { FRows.push_back(AValues); }
    QList<TColumnInfo> FColumns;
    std::vector<QList<QVariant>> FRows;
};

} // namespace

// Writes a result as its rows come: the column description first, each row as it is read.
class TTdsSession::TResultWriter : public TRowSink {
public:
    TResultWriter(TTdsSession& ASession, quint8 ADoneToken)
        : FSession(ASession), FDoneToken(ADoneToken) {}
    // FStarted means an earlier result set is still open. It is closed with a counted done
    // carrying the more bit before the new description is written. For example, results of 3 then
    // 5 rows give done(3, more), metadata, 5 rows, and Run writes the closing done(5).
    void Columns(const QList<TColumnInfo>& AColumns) override {
        // The result set before this one is done, and more follows.
        if (FStarted) {
            FSession.WriteDone(FDoneToken, Tds::dnCount, quint64(FRows), false);
            FRows = 0;
        }
        FColumns.clear();
        for (const TColumnInfo& c : AColumns) {
            FColumns.append(TdsColumnFor(c));
        }
        TTdsTokenWriter(FSession.FWriter.Buffer()).ColMetadata(FColumns);
        FStarted = true;
    }
    // Each row is flushed as packets fill, so a large result never sits whole in the buffer. Every
    // AttentionPollRows rows the poll runs, and an attention sets FAttention and throws out of the
    // driver's execution back into Run.
    void Row(const QList<QVariant>& AValues) override {
        TTdsTokenWriter(FSession.FWriter.Buffer()).Row(FColumns, AValues);
        ++FRows;
        FSession.Flush(false);
        if (FRows % AttentionPollRows == 0 && FSession.FPollAttention &&
            FSession.FPollAttention()) {
            FSession.FAttention = true;
            throw TAttentionCaught();
        }
    }
    bool EveryResultSet() const override { return true; }
    bool Started() const { return FStarted; }
    qint64 Rows() const { return FRows; }

private:
    TTdsSession& FSession;
    quint8 FDoneToken;
    QList<TTdsColumn> FColumns;
    bool FStarted = false;
    qint64 FRows = 0;
};

// The writer is given the SPID so the packets it sends carry it.
TTdsSession::TTdsSession(TTdsBackend& ABackend, TSend ASend, quint16 ASpid)
    : FBackend(ABackend), FWriter(std::move(ASend)), FSpid(ASpid) {
    FWriter.SetSpid(ASpid);
}

// Closing here ends the driver connection however the session is dropped.
TTdsSession::~TTdsSession() {
    Close();
}

// Sets the phase to closed, so Handle answers false afterwards. A second call only clears the
// already empty maps, since FDriver is null by then.
void TTdsSession::Close() {
    FPhase = phClosed;
    FPrepared.clear();
    FCursors.clear();
    if (FDriver) {
        // Closing the connection rolls back what is open and drops the session's tables.
        try {
            FDriver->Close();
        } catch (const Exception&) {
            // the connection is gone either way
        }
        // Reset even when Close threw, so a later Close does not try again.
        FDriver.reset();
    }
}

// Before the session is ready, messages are held to the login limit, and after login to the
// default one.
qsizetype TTdsSession::MessageLimit() const {
    return FPhase == phReady ? TTdsPacketReader::DefaultMessageLimit
                             : TTdsPacketReader::LoginMessageLimit;
}

// Feeds the request kind to the observer when one is set, and does nothing otherwise.
void TTdsSession::Observe(const QString& AKind) {
    if (FObserver) {
        FObserver(AKind);
    }
}

// With ALast false, a partial packet stays in the buffer until more tokens fill it. Only ALast
// true sends the remainder and ends the message.
void TTdsSession::Flush(bool ALast) {
    if (ALast || FWriter.Buffer().size() >= FWriter.PacketSize()) {
        FWriter.Flush(ALast);
    }
}

// Returns false only for a closed session or a refused login. ETdsProtocolError leaves to the
// caller, and any other Exception from a request becomes an error reply.
bool TTdsSession::Handle(const TTdsMessage& AMessage) {
    switch (FPhase) {
    // Prelogin may be skipped: a Login7 is accepted as the first message too.
    case phPrelogin:
        if (AMessage.Type == Tds::ptPrelogin) {
            Prelogin(AMessage);
            return true;
        }
        if (AMessage.Type == Tds::ptLogin7) {
            return Login(AMessage);
        }
        throw ETdsProtocolError(
            QStringLiteral("Request of type %1 before login").arg(AMessage.Type));
    case phLogin:
        if (AMessage.Type == Tds::ptLogin7) {
            return Login(AMessage);
        }
        throw ETdsProtocolError(
            QStringLiteral("Request of type %1 before login").arg(AMessage.Type));
    case phClosed:
        return false;
    case phReady:
        break;
    }
    // Cleared for each request so the new reply's done tokens do not carry the attention bit from
    // an earlier one.
    FAttention = false;
    // The reset acknowledgement is put in the buffer first, ahead of every token of this request's
    // reply.
    if (AMessage.Status & (Tds::stResetConnection | Tds::stResetConnectionSkipTran)) {
        TTdsTokenWriter(FWriter.Buffer()).EnvChangeBytes(Tds::ecResetConnectionAck, {}, {});
    }
    try {
        switch (AMessage.Type) {
        case Tds::ptSqlBatch:
            SqlBatch(AMessage);
            break;
        case Tds::ptRpc:
            Rpc(AMessage);
            break;
        case Tds::ptTransactionManager:
            TransactionRequest(AMessage);
            break;
        case Tds::ptAttention:
            Attention();
            break;
        default:
            throw ETdsProtocolError(
                QStringLiteral("Request of type %1 is not served").arg(AMessage.Type));
        }
    } catch (const ETdsProtocolError&) {
        // Protocol errors pass through untouched so the connection, not just the request, is
        // ended.
        throw;
    } catch (const Exception& e) {
        // Whatever escaped a request ends that request with an error, never the server: the
        // reply holds whole tokens only, so an error and a final done token can follow.
        WriteError(TdsError(0, e.Message()));
        // Cleared before the done token so the error reply carries no attention bit.
        FAttention = false;
        WriteDone(Tds::tkDone, Tds::dnError, 0, true);
        Flush(true);
    }
    return true;
}

// Moves to the login phase, so a second prelogin then draws a protocol error.
void TTdsSession::Prelogin(const TTdsMessage& AMessage) {
    Observe(QStringLiteral("PRELOGIN"));
    ReadPrelogin(AMessage.Payload);
    // Whatever the client asks, the link is not encrypted: a client that insists gives up here.
    FWriter.Buffer().append(PreloginReply(Tds::Version74));
    FWriter.Flush(true);
    FPhase = phLogin;
}

bool TTdsSession::Login(const TTdsMessage& AMessage) {
    Observe(QStringLiteral("LOGIN7"));
    TTdsLogin7 login = ReadLogin7(AMessage.Payload);
    FAttemptedUserName = login.UserName;
    TTdsTokenWriter tokens(FWriter.Buffer());
    // Shared end of every refusal: an error, a final error done, the password copy blanked and the
    // session closed. It returns false so Handle's caller drops the connection.
    const auto refuse = [&](const TTdsError& AError) {
        WriteError(AError);
        WriteDone(Tds::tkDone, Tds::dnError, 0, true);
        Flush(true);
        login.Password.fill(QLatin1Char(' '));
        FPhase = phClosed;
        return false;
    };
    // Checks run in order: protocol version, integrated security, credentials, then database. The
    // first failure decides the reply.
    if (login.TdsVersion < Tds::Version74) {
        return refuse(TdsError(TdsMessages::LoginFailed,
                               QStringLiteral("The server speaks TDS 7.4; the client asked for "
                                              "version %1.")
                                   .arg(login.TdsVersion, 8, 16, QLatin1Char('0'))));
    }
    if (login.IntegratedSecurity) {
        return refuse(TdsError(TdsMessages::UntrustedDomain,
                               QStringLiteral("Login failed. The login is from an untrusted "
                                              "domain and cannot be used with Integrated "
                                              "authentication.")));
    }
    // The refusal names the login as given and nothing else: not whether it exists, not
    // whether the password was the wrong part.
    const TTdsError refused =
        TdsError(TdsMessages::LoginFailed,
                 QStringLiteral("Login failed for user '%1'.").arg(login.UserName));
    bool accepted = false;
    try {
        // An empty user name is refused without asking the back end, and an exception from
        // CheckLogin counts as a refusal.
        accepted = !login.UserName.isEmpty() && FBackend.CheckLogin(login.UserName, login.Password);
    } catch (const Exception&) {
        accepted = false;
    }
    // Blanked right after the check, so the password copy does not live on through the rest of the
    // login.
    login.Password.fill(QLatin1Char(' '));
    if (!accepted) {
        return refuse(refused);
    }
    try {
        FDriver = FBackend.Connect(login.Database, login.UserName);
    } catch (const Exception&) {
        // The database error goes out ahead of the generic login failure, so the client receives
        // both messages.
        WriteError(TdsError(TdsMessages::CannotOpenDatabase,
                            QStringLiteral("Cannot open database \"%1\" requested by the login. "
                                           "The login failed.")
                                .arg(login.Database)));
        return refuse(refused);
    }
    FUserName = login.UserName;
    FDatabase = FDriver->DatabaseName();
    // 0 asks for the default size, and any other value is clamped. For example, a request larger
    // than Tds::MaxPacketSize becomes that maximum.
    int packetSize = int(login.PacketSize);
    if (packetSize == 0) {
        packetSize = Tds::DefaultPacketSize;
    }
    packetSize = qBound(Tds::MinPacketSize, packetSize, Tds::MaxPacketSize);

    // Reported as a change from "master" to the database the driver opened, which may differ from
    // the one the login named.
    tokens.EnvChange(Tds::ecDatabase, FDatabase, QStringLiteral("master"));
    tokens.Message(false, 5701, 2, 0,
                   QStringLiteral("Changed database context to '%1'.").arg(FDatabase), FServerName);
    tokens.EnvChangeBytes(Tds::ecCollation, Tds::ServerCollation(), QByteArray());
    tokens.EnvChange(Tds::ecLanguage, QStringLiteral("us_english"), QString());
    tokens.Message(false, 5703, 1, 0, QStringLiteral("Changed language setting to us_english."),
                   FServerName);
    tokens.LoginAck(QLatin1String(ProductName), ProgramVersion);
    // Carries the new size and the writer's current one. The writer switches only after the login
    // reply is flushed, so that reply still goes out at the old size.
    tokens.EnvChange(Tds::ecPacketSize, QString::number(packetSize),
                     QString::number(FWriter.PacketSize()));
    WriteDone(Tds::tkDone, Tds::dnFinal, 0, true);
    Flush(true);
    FWriter.SetPacketSize(packetSize);
    FPhase = phReady;
    return true;
}

// Only a ready session gets an error reply. Before login the connection is just dropped by the
// caller.
void TTdsSession::ReportProtocolError(const QString& AText) {
    if (FPhase != phReady) {
        return;
    }
    try {
        // Tokens of the broken request still in the buffer are thrown away, so the error reply
        // holds only the error and its done token.
        FWriter.Buffer().clear();
        WriteError(TdsError(TdsMessages::ProtocolStream,
                            QStringLiteral("The incoming tabular data stream (TDS) protocol "
                                           "stream is incorrect. %1")
                                .arg(AText)));
        WriteDone(Tds::tkDone, Tds::dnError, 0, true);
        Flush(true);
    } catch (const TTdsConnectionLost&) {
        // nobody left to tell
    }
}

void TTdsSession::WriteError(const TTdsError& AError) {
    TTdsTokenWriter(FWriter.Buffer())
        .Message(true, AError.Number, AError.State, AError.Class, AError.Text, FServerName);
}

// Adds the more bit unless ALast and the attention bit while FAttention is set. For example,
// WriteDone(tkDone, dnCount, 5, false) writes status dnCount|dnMore with SelectCommand and 5 rows.
void TTdsSession::WriteDone(quint8 AToken, quint16 AStatus, quint64 ARows, bool ALast) {
    quint16 status = AStatus;
    if (!ALast) {
        status |= Tds::dnMore;
    }
    if (FAttention) {
        status |= Tds::dnAttention;
    }
    TTdsTokenWriter(FWriter.Buffer())
        .Done(AToken, status,
              AToken == Tds::tkDoneProc ? ExecuteCommand
                                        : (status & Tds::dnCount ? SelectCommand : 0),
              ARows);
}

// Reports a transaction change only when the driver's state differs from the last one reported, so
// extra calls are harmless. A begin gets a fresh descriptor from FNextDescriptor, and its end
// sends that same descriptor as the old value, then resets it to 0.
void TTdsSession::TransactionChanged(bool AEndedByRollback) {
    const bool now = FDriver && FDriver->InTransaction();
    if (now == FInTransaction) {
        return;
    }
    TTdsTokenWriter tokens(FWriter.Buffer());
    QByteArray descriptor;
    if (now) {
        FTransactionDescriptor = FNextDescriptor++;
        TdsWrite::U64(descriptor, FTransactionDescriptor);
        tokens.EnvChangeBytes(Tds::ecBeginTransaction, descriptor, QByteArray());
    } else {
        TdsWrite::U64(descriptor, FTransactionDescriptor);
        tokens.EnvChangeBytes(AEndedByRollback ? Tds::ecRollbackTransaction
                                               : Tds::ecCommitTransaction,
                              QByteArray(), descriptor);
        FTransactionDescriptor = 0;
    }
    FInTransaction = now;
}

// Returns false when the request failed or was cut off by an attention. Every path except an
// attention ends with exactly one done token for the last result, carrying ALast.
bool TTdsSession::Run(const QString& AText, const QList<TBoundValue>& AValues, quint8 ADoneToken,
                      bool ALast) {
    // Session options the engine has no use for are taken as SQL Server takes them.
    if (AValues.isEmpty() && IsSessionOptionsOnly(AText)) {
        WriteDone(ADoneToken, Tds::dnFinal, 0, ALast);
        return true;
    }
    TResultWriter result(*this, ADoneToken);
    bool failed = false;
    bool rollback = false;
    try {
        std::vector<TExecResult> called;
        // A text the procedure batch runner takes produces already collected result sets. Each
        // gets its own done token, only the last carries ALast, and with none a single final done
        // is written.
        if (RunProcedureBatch(*FDriver, AText, AValues, called)) {
            for (size_t i = 0; i < called.size(); ++i) {
                QList<TTdsColumn> columns;
                for (const TColumnInfo& c : called[i].ResultSet.Columns) {
                    columns.append(TdsColumnFor(c));
                }
                WriteRows(columns, called[i].ResultSet.Rows, ADoneToken,
                          ALast && i + 1 == called.size());
            }
            if (called.empty()) {
                WriteDone(ADoneToken, Tds::dnFinal, 0, ALast);
            }
            TransactionChanged(false);
            return true;
        }
        const TExecResult r = FDriver->ExecuteRows(AText, AValues, result);
        // A result set announced by the driver with no columns streamed still gets an empty
        // description, so the client sees a result set with 0 rows.
        if (result.Started() || r.HasResultSet) {
            if (!result.Started()) {
                result.Columns({});
            }
            WriteDone(ADoneToken, Tds::dnCount, quint64(result.Rows()), ALast);
        } else if (r.RowsAffected >= 0) {
            WriteDone(ADoneToken, Tds::dnCount, quint64(r.RowsAffected), ALast);
        } else {
            WriteDone(ADoneToken, Tds::dnFinal, 0, ALast);
        }
    } catch (const TAttentionCaught&) {
        // What is written stays (the client reads past whole tokens to the acknowledgement);
        // the request's reply ends with the done token that acknowledges the attention.
        failed = true;
    } catch (const ETdsConversionError& e) {
        // A conversion error does not mark a rollback, so a transaction change after it is
        // reported as a commit.
        WriteError(TdsError(e.Number(), e.Message()));
        WriteDone(ADoneToken, Tds::dnError, 0, ALast);
        failed = true;
    } catch (const Exception& e) {
        const TTdsError error = TdsErrorFor(e);
        WriteError(error);
        WriteDone(ADoneToken, Tds::dnError, 0, ALast);
        failed = true;
        rollback = true;
    } catch (const std::bad_alloc&) {
        WriteError(TdsError(701, QStringLiteral("There is insufficient system memory to run "
                                                "this query.")));
        WriteDone(ADoneToken, Tds::dnError, 0, ALast);
        failed = true;
        rollback = true;
    }
    // How a transaction ended matters only when one did: the text is read for a ROLLBACK then.
    if (!FAttention && (FDriver && FDriver->InTransaction()) != FInTransaction) {
        bool rolledBack = rollback;
        // The substring test is a quick filter, and only a scanned ROLLBACK word token makes the
        // change count as a rollback.
        if (!rolledBack && AText.contains(QLatin1String("ROLLBACK"), Qt::CaseInsensitive)) {
            for (const TTSqlToken& t : ScanTSql(AText)) {
                if (t.IsWord("ROLLBACK")) {
                    rolledBack = true;
                    break;
                }
            }
        }
        TransactionChanged(rolledBack);
    }
    return !failed;
}

// Writes a result that is already in memory: description, rows flushed as packets fill, then a
// done counting the rows. Unlike TResultWriter, it does not poll for attention.
void TTdsSession::WriteRows(const QList<TTdsColumn>& AColumns,
                            const std::vector<QList<QVariant>>& ARows, quint8 ADoneToken,
                            bool ALast) {
    TTdsTokenWriter tokens(FWriter.Buffer());
    tokens.ColMetadata(AColumns);
    for (const QList<QVariant>& row : ARows) {
        tokens.Row(AColumns, row);
        Flush(false);
    }
    WriteDone(ADoneToken, Tds::dnCount, ARows.size(), ALast);
}

// An attention arriving with no request running is acknowledged with a final done carrying the
// attention bit. The flag is then cleared so the next reply is clean.
void TTdsSession::Attention() {
    Observe(QStringLiteral("ATTENTION"));
    // Nothing is running between requests: the attention is acknowledged at once.
    FAttention = true;
    WriteDone(Tds::tkDone, Tds::dnFinal, 0, true);
    Flush(true);
    FAttention = false;
}

void TTdsSession::SqlBatch(const TTdsMessage& AMessage) {
    const TTdsSqlBatch batch = ReadSqlBatch(AMessage.Payload);
    Observe(QStringLiteral("SQLBatch"));
    TProcedureCall call;
    // A batch that parses as a procedure call is first offered to the system procedures, and it
    // runs as plain text when parsing fails or no system procedure takes it.
    if (!ParseProcedureCall(batch.Text, call) ||
        !SystemProcedure(call.Name.toLower(), call.Arguments, {}, Tds::tkDone, true)) {
        Run(batch.Text, {}, Tds::tkDone, true);
    }
    // After an attention, the reply ends with a final done carrying the attention bit, after
    // whatever rows were already written.
    if (FAttention) {
        WriteDone(Tds::tkDone, Tds::dnFinal, 0, true);
        FAttention = false;
    }
    Flush(true);
}

void TTdsSession::TransactionRequest(const TTdsMessage& AMessage) {
    const TTdsTransactionRequest request = ReadTransactionRequest(AMessage.Payload);
    TTdsTokenWriter tokens(FWriter.Buffer());
    bool failed = false;
    try {
        switch (request.Request) {
        case Tds::trBegin:
            Observe(QStringLiteral("TM begin"));
            // Each state change is reported as it happens, so commit with BeginAfter sends a
            // commit change and then a begin change.
            FDriver->StartTransaction();
            TransactionChanged(false);
            break;
        case Tds::trCommit:
            Observe(QStringLiteral("TM commit"));
            // Committing with no open transaction is an error, and nothing is committed.
            if (!FDriver->InTransaction()) {
                WriteError(TdsError(TdsMessages::CommitWithoutBegin,
                                    QStringLiteral("The COMMIT TRANSACTION request has no "
                                                   "corresponding BEGIN TRANSACTION.")));
                failed = true;
                break;
            }
            FDriver->Commit();
            TransactionChanged(false);
            if (request.BeginAfter) {
                FDriver->StartTransaction();
                TransactionChanged(false);
            }
            break;
        case Tds::trRollback:
            Observe(QStringLiteral("TM rollback"));
            // Rolling back when nothing is open is how clients make sure of it: no error.
            if (FDriver->InTransaction()) {
                FDriver->Rollback();
                TransactionChanged(true);
            }
            if (request.BeginAfter) {
                FDriver->StartTransaction();
                TransactionChanged(false);
            }
            break;
        default:
            Observe(QStringLiteral("TM %1").arg(request.Request));
            WriteError(TdsError(0, QStringLiteral("The transaction request %1 is not supported.")
                                       .arg(request.Request)));
            failed = true;
            break;
        }
    } catch (const Exception& e) {
        // Any driver failure is reported as a rollback, but only if the driver's transaction state
        // actually changed.
        WriteError(TdsErrorFor(e));
        TransactionChanged(true);
        failed = true;
    }
    // Every transaction-manager request ends with exactly one final done, marked as an error when
    // it failed.
    WriteDone(Tds::tkDone, failed ? Tds::dnError : Tds::dnFinal, 0, true);
    Flush(true);
}

void TTdsSession::Rpc(const TTdsMessage& AMessage) {
    const TTdsRpcRequest request = ReadRpcRequest(AMessage.Payload);
    // Calls run in order, and only the last is told it ends the reply. An attention stops the
    // remaining calls.
    for (qsizetype i = 0; i < request.Calls.size(); ++i) {
        RpcCall(request.Calls[i], i + 1 == request.Calls.size());
        if (FAttention) {
            break;
        }
    }
    if (FAttention) {
        WriteDone(Tds::tkDone, Tds::dnFinal, 0, true);
        FAttention = false;
    }
    Flush(true);
}

// A procedure's reply ends with its return status followed by a DONEPROC token.
void TTdsSession::EndProcedure(qint32 AStatus, bool AFailed, bool ALast) {
    TTdsTokenWriter(FWriter.Buffer()).ReturnStatus(AStatus);
    WriteDone(Tds::tkDoneProc, AFailed ? Tds::dnError : Tds::dnFinal, 0, ALast);
}

void TTdsSession::RpcCall(const TTdsRpcCall& ACall, bool ALast) {
    // A call without a name is identified by its procedure id. An id with no name, and any
    // unhandled sp_cursor name, gets the unknown-procedure error.
    const QString name =
        ACall.ProcName.isEmpty() ? ProcNameOf(ACall.ProcId) : NormalProcName(ACall.ProcName);
    const QString lower = name.toLower();
    Observe(lower.isEmpty() ? QStringLiteral("RPC %1").arg(ACall.ProcId) : lower);
    if (lower == QLatin1String("sp_prepexec")) {
        PrepareCall(ACall, true, ALast);
    } else if (lower == QLatin1String("sp_prepare")) {
        PrepareCall(ACall, false, ALast);
    } else if (lower == QLatin1String("sp_execute")) {
        ExecuteCall(ACall, ALast);
    } else if (lower == QLatin1String("sp_unprepare")) {
        UnprepareCall(ACall, ALast);
    } else if (lower == QLatin1String("sp_executesql")) {
        ExecuteSqlCall(ACall, ALast);
    } else if (lower == QLatin1String("sp_cursoropen")) {
        CursorOpenCall(ACall, ALast);
    } else if (lower == QLatin1String("sp_cursorfetch")) {
        CursorFetchCall(ACall, ALast);
    } else if (lower == QLatin1String("sp_cursorclose")) {
        CursorCloseCall(ACall, ALast);
    } else if (lower == QLatin1String("sp_cursoroption")) {
        CursorOptionCall(ACall, ALast);
    } else if (lower.isEmpty() || lower.startsWith(QLatin1String("sp_cursor"))) {
        WriteError(TdsError(TdsMessages::UnknownProcedure,
                            QStringLiteral("Could not find stored procedure '%1'.")
                                .arg(name.isEmpty() ? QString::number(ACall.ProcId) : name)));
        EndProcedure(0, true, ALast);
    } else {
        QStringList arguments;
        QHash<QString, QString> named;
        // Unnamed values become positional arguments. Named ones are keyed by their name without
        // its first character, in lower case, and a null value becomes a null string.
        for (const TTdsRpcParam& p : ACall.Params) {
            const QString text = p.Value.isNull() ? QString() : p.Value.toString();
            if (p.Name.isEmpty()) {
                arguments.append(text);
            } else {
                named.insert(p.Name.mid(1).toLower(), text);
            }
        }
        // SystemProcedure returns false for names it does not serve. ProcedureCall then writes the
        // call's whole ending itself, hence the return.
        if (!SystemProcedure(lower, arguments, named, Tds::tkDoneInProc, false)) {
            ProcedureCall(name, ACall, ALast);
            return;
        }
        EndProcedure(0, false, ALast);
    }
}

// Returns whether the statement ran without error. The probe selects no rows: if it fails, the
// table is taken as not yet existing and recorded as fresh. For example, a statement creating #t
// in a session without #t has #t dropped after the run, while an existing #t is kept.
bool TTdsSession::RunPrepared(const TPrepared& AStatement, const QList<TBoundValue>& ADeclared) {
    // A #table made inside the execution belongs to it. Those the session had already are
    // not touched, even if the execution tries to make them again.
    QStringList fresh;
    for (const QString& name : AStatement.CreatedTemps) {
        TCollectingSink probe;
        try {
            FDriver->ExecuteRows(QStringLiteral("SELECT 1 FROM %1 WHERE 1 = 0").arg(name), {},
                                 probe);
        } catch (const Exception&) {
            fresh.append(name);
        }
    }
    const bool ok = Run(AStatement.Text, PositionalValues(ADeclared, AStatement.Order),
                        Tds::tkDoneInProc, false);
    for (const QString& name : fresh) {
        try {
            // A failed drop is ignored, since the run may have ended before creating the table.
            FDriver->Execute(QStringLiteral("DROP TABLE %1").arg(name), {});
        } catch (const Exception&) {
            // it was never made
        }
    }
    return ok;
}

// Parameters: 0 receives the handle, 1 holds the declarations, 2 the text, and values start at 3
// for sp_prepexec. The handle is stored before any execution, so it stays valid even when the run
// fails.
void TTdsSession::PrepareCall(const TTdsRpcCall& ACall, bool AExecute, bool ALast) {
    TPrepared statement;
    statement.Names = ParameterNames(ACall.Param(1).Value.toString());
    const QStringList& names = statement.Names;
    statement.Text = PositionalText(ACall.Param(2).Value.toString(), names, statement.Order);
    statement.CreatedTemps = CreatedLocalTempTables(statement.Text);
    // Handles count up from FNextHandle and are never reused within the session.
    const int handle = FNextHandle++;
    FPrepared.insert(handle, statement);
    bool ok = true;
    if (AExecute) {
        ok = RunPrepared(statement, DeclaredValues(names, ACall, 3));
    }
    // After an attention, no return status or done is written here, since Rpc ends the reply.
    if (FAttention) {
        return;
    }
    TTdsTokenWriter tokens(FWriter.Buffer());
    tokens.ReturnStatus(0);
    // The new handle goes back as output value 0 under the name the client gave parameter 0.
    tokens.ReturnValue(0, ACall.Param(0).Name, IntColumn(QString()), handle);
    WriteDone(Tds::tkDoneProc, ok ? Tds::dnFinal : Tds::dnError, 0, ALast);
}

void TTdsSession::ExecuteCall(const TTdsRpcCall& ACall, bool ALast) {
    // Parameter 0 is the handle, and declared values start at parameter 1.
    const int handle = IntOf(ACall.Param(0));
    const auto found = FPrepared.constFind(handle);
    if (found == FPrepared.constEnd()) {
        WriteError(TdsError(
            TdsMessages::PreparedHandle,
            QStringLiteral("Could not find prepared statement with handle %1.").arg(handle)));
        EndProcedure(0, true, ALast);
        return;
    }
    const TPrepared statement = found.value();
    const bool ok = RunPrepared(statement, DeclaredValues(statement.Names, ACall, 1));
    if (!FAttention) {
        EndProcedure(0, !ok, ALast);
    }
}

void TTdsSession::UnprepareCall(const TTdsRpcCall& ACall, bool ALast) {
    // An unknown handle is ignored and still reported as success.
    FPrepared.remove(IntOf(ACall.Param(0)));
    EndProcedure(0, false, ALast);
}

// Parameter 0 is the text, 1 the declarations, and values start at 2. Nothing is stored in
// FPrepared.
void TTdsSession::ExecuteSqlCall(const TTdsRpcCall& ACall, bool ALast) {
    TPrepared statement;
    statement.Names = ParameterNames(ACall.Param(1).Value.toString());
    statement.Text =
        PositionalText(ACall.Param(0).Value.toString(), statement.Names, statement.Order);
    statement.CreatedTemps = CreatedLocalTempTables(statement.Text);
    const bool ok = RunPrepared(statement, DeclaredValues(statement.Names, ACall, 2));
    if (!FAttention) {
        EndProcedure(0, !ok, ALast);
    }
}

// Parameters: 0 returns the cursor id, 1 is the text, 2 the scroll options, 3 the concurrency and
// 4 returns the row count.
void TTdsSession::CursorOpenCall(const TTdsRpcCall& ACall, bool ALast) {
    const QString text = ACall.Param(1).Value.toString();
    const int scrollOptions = IntOf(ACall.Param(2));
    const int concurrency = IntOf(ACall.Param(3));
    QList<TBoundValue> values;
    QString positional = text;
    // With bit 0x1000 of the scroll options set, parameter 5 holds declarations and values start
    // at parameter 6. Without it, the text runs with no values.
    if (scrollOptions & 0x1000) {
        const QStringList names = ParameterNames(ACall.Param(5).Value.toString());
        QList<int> order;
        positional = PositionalText(text, names, order);
        values = PositionalValues(DeclaredValues(names, ACall, 6), order);
    }
    // As SQL Server does, only a query gets a cursor; anything else runs as it is, its result
    // coming back at once, and the client is told so.
    const QList<TTSqlToken> words = ScanTSql(positional);
    // A statement counts as a query only when its first word is SELECT and it has no INTO word and
    // no semicolon anywhere. For example, "SELECT a INTO #t FROM b" runs directly.
    bool query = !words.isEmpty() && words.front().IsWord("SELECT");
    for (const TTSqlToken& t : words) {
        if (t.IsWord("INTO") || (t.Kind == TTSqlToken::tkSymbol && t.Text == QLatin1String(";"))) {
            query = false;
        }
    }
    if (!query) {
        // An informational message precedes the direct run. The outputs then give cursor id 0, the
        // options as requested and a row count of -1.
        TTdsTokenWriter(FWriter.Buffer())
            .Message(false, 16954, 1, 10, QStringLiteral("Executing SQL directly; no cursor."),
                     FServerName);
        const bool ran = Run(positional, values, Tds::tkDoneInProc, false);
        if (FAttention) {
            return;
        }
        TTdsTokenWriter tokens(FWriter.Buffer());
        tokens.ReturnStatus(0);
        tokens.ReturnValue(0, ACall.Param(0).Name, IntColumn(QString()), 0);
        tokens.ReturnValue(2, ACall.Param(2).Name, IntColumn(QString()), scrollOptions);
        tokens.ReturnValue(3, ACall.Param(3).Name, IntColumn(QString()), concurrency);
        tokens.ReturnValue(4, ACall.Param(4).Name, IntColumn(QString()), -1);
        WriteDone(Tds::tkDoneProc, ran ? Tds::dnFinal : Tds::dnError, 0, ALast);
        return;
    }
    // The whole result is read into memory now, and the cursor keeps those rows until it is closed
    // or the session ends.
    auto cursor = std::make_shared<TCursor>();
    TCollectingSink rows;
    bool ok = true;
    try {
        FDriver->ExecuteRows(positional, values, rows);
        for (const TColumnInfo& c : rows.FColumns) {
            cursor->Columns.append(TdsColumnFor(c));
        }
        cursor->Rows = std::move(rows.FRows);
    } catch (const Exception& e) {
        WriteError(TdsErrorFor(e));
        ok = false;
    }
    // A failed open is reported as a rollback if the transaction state changed.
    TransactionChanged(!ok);
    TTdsTokenWriter tokens(FWriter.Buffer());
    int id = 0;
    if (ok) {
        // Cursor ids count up from FNextCursor. The description goes out at open time, with a
        // counted done of 0 rows carrying the more bit.
        id = FNextCursor++;
        FCursors.insert(id, cursor);
        tokens.ColMetadata(cursor->Columns);
        WriteDone(Tds::tkDoneInProc, Tds::dnCount, 0, false);
    }
    tokens.ReturnStatus(0);
    tokens.ReturnValue(0, ACall.Param(0).Name, IntColumn(QString()), id);
    // A read-only static cursor is what the server gives, whatever was asked.
    tokens.ReturnValue(2, ACall.Param(2).Name, IntColumn(QString()), ok ? 0x0008 : scrollOptions);
    // On success only bit 0x2000 of the requested concurrency is kept, alongside 0x0001. On
    // failure the request is echoed.
    tokens.ReturnValue(3, ACall.Param(3).Name, IntColumn(QString()),
                       ok ? 0x0001 | (concurrency & 0x2000) : concurrency);
    tokens.ReturnValue(4, ACall.Param(4).Name, IntColumn(QString()),
                       ok ? int(cursor->Rows.size()) : 0);
    WriteDone(Tds::tkDoneProc, ok ? Tds::dnFinal : Tds::dnError, 0, ALast);
}

void TTdsSession::CursorFetchCall(const TTdsRpcCall& ACall, bool ALast) {
    // Parameters: 0 is the cursor id, 1 the fetch type, 2 the row number, and 3 the number of rows
    // wanted, raised to at least 1.
    const int id = IntOf(ACall.Param(0));
    const auto found = FCursors.constFind(id);
    if (found == FCursors.constEnd()) {
        WriteError(TdsError(TdsMessages::CursorHandle,
                            QStringLiteral("A cursor with the name '%1' does not exist.").arg(id)));
        EndProcedure(0, true, ALast);
        return;
    }
    TCursor& cursor = *found.value();
    const int fetchType = IntOf(ACall.Param(1));
    const int rowNumber = IntOf(ACall.Param(2));
    const int wanted = qMax(1, IntOf(ACall.Param(3)));
    const qsizetype count = qsizetype(cursor.Rows.size());
    TTdsTokenWriter tokens(FWriter.Buffer());
    // These fetch types only report: the position as a 1-based row clamped to 0..count, and the
    // row count.
    if (fetchType & 0x100 || fetchType == 0x80) {
        // Where the cursor stands, and how many rows it has.
        tokens.ReturnStatus(0);
        tokens.ReturnValue(2, ACall.Param(2).Name, IntColumn(QString()),
                           int(qBound<qsizetype>(0, cursor.Position + 1, count)));
        tokens.ReturnValue(3, ACall.Param(3).Name, IntColumn(QString()), int(count));
        WriteDone(Tds::tkDoneProc, Tds::dnFinal, 0, ALast);
        return;
    }
    // Position is the 0-based index of the last row fetched, so the default start is the row after
    // it.
    qsizetype start = cursor.Position + 1;
    switch (fetchType & 0xFF) {
    case 0x01: // first
        start = 0;
        break;
    case 0x02: // next
        break;
    case 0x04: // previous
        // For example, Position 9 with 5 wanted starts at 4 and returns rows 4 to 8.
        start = cursor.Position - wanted;
        break;
    case 0x08: // last
        start = count - wanted;
        break;
    case 0x10: // absolute, from 1; negative from the end
        // For example, row 3 starts at index 2, and row -1 of 10 rows starts at index 9.
        start = rowNumber > 0 ? rowNumber - 1 : count + rowNumber;
        break;
    case 0x20: // relative
        start = cursor.Position + rowNumber;
        break;
    case 0x40: // refresh
        start = qMax<qsizetype>(0, cursor.Position - wanted + 1);
        break;
    default:
        break;
    }
    // Starts are clamped into 0..count, and a start equal to count returns no rows.
    start = qBound<qsizetype>(0, start, count);
    const qsizetype end = qMin(count, start + wanted);
    // The rows follow the description the cursor was opened with.
    TdsWrite::U8(FWriter.Buffer(), Tds::tkColMetadata);
    TdsWrite::U16(FWriter.Buffer(), 0xFFFF);
    bool failed = false;
    try {
        for (qsizetype i = start; i < end; ++i) {
            tokens.Row(cursor.Columns, cursor.Rows[size_t(i)]);
            Flush(false);
        }
    } catch (const ETdsConversionError& e) {
        WriteError(TdsError(e.Number(), e.Message()));
        failed = true;
    }
    // With rows fetched, Position becomes the last one. With none, a start at or past the end
    // leaves Position at count, so the next "next" stays empty. For example, with 10 rows and
    // start 10, Position becomes 10.
    cursor.Position = end > start ? end - 1 : (start >= count ? count : start - 1);
    // A counted done for the rows sent, then the procedure's own ending marked failed on a
    // conversion error.
    WriteDone(Tds::tkDoneInProc, Tds::dnCount, quint64(end - start), false);
    EndProcedure(0, failed, ALast);
}

void TTdsSession::CursorCloseCall(const TTdsRpcCall& ACall, bool ALast) {
    // An unknown cursor id is ignored and reported as success.
    FCursors.remove(IntOf(ACall.Param(0)));
    EndProcedure(0, false, ALast);
}

void TTdsSession::CursorOptionCall(const TTdsRpcCall& ACall, bool ALast) {
    // Options are accepted and ignored, and the call always succeeds.
    Q_UNUSED(ACall);
    EndProcedure(0, false, ALast);
}

void TTdsSession::ProcedureCall(const QString& AName, const TTdsRpcCall& ACall, bool ALast) {
    QList<TProcParam> params;
    // RETURN_VALUE sits at index 0, ahead of the call's parameters. That offset is why an output
    // at index i maps to the RPC parameter i - 1 below.
    params.append(TProcParam{QStringLiteral("RETURN_VALUE"), ftInteger, 0, ptResult, QVariant()});
    for (const TTdsRpcParam& p : ACall.Params) {
        TProcParam param;
        param.Name = p.Name.startsWith(QLatin1Char('@')) ? p.Name.mid(1) : p.Name;
        const TBoundValue bound = BoundOf(p);
        param.DataType = bound.DataType;
        param.Size = bound.Size;
        // Output parameters go in as input-output, so the driver can both read and replace their
        // values.
        param.Direction = p.IsOutput() ? ptInputOutput : ptInput;
        param.Value = p.Value;
        params.append(param);
    }
    bool ok = true;
    TExecResult result;
    try {
        result = FDriver->ExecuteProcedure(AName, params);
        if (result.HasResultSet) {
            QList<TTdsColumn> columns;
            for (const TColumnInfo& c : result.ResultSet.Columns) {
                columns.append(TdsColumnFor(c));
            }
            WriteRows(columns, result.ResultSet.Rows, Tds::tkDoneInProc, false);
        }
    } catch (const ETdsConversionError& e) {
        WriteError(TdsError(e.Number(), e.Message()));
        ok = false;
    } catch (const Exception& e) {
        WriteError(TdsErrorFor(e));
        ok = false;
    }
    TransactionChanged(!ok);
    TTdsTokenWriter tokens(FWriter.Buffer());
    bool statusOk = false;
    // The return status is taken from RETURN_VALUE only on success and when it converts to an
    // integer, and is 0 otherwise.
    const int status = ok ? params.front().Value.toInt(&statusOk) : 0;
    tokens.ReturnStatus(statusOk ? status : 0);
    if (ok) {
        try {
            for (qsizetype i = 1; i < params.size(); ++i) {
                if (params[i].Direction != ptInputOutput) {
                    continue;
                }
                TColumnInfo info;
                info.DataType = params[i].DataType;
                info.Size = params[i].Size;
                // Outputs are numbered by their place in the RPC call and sent under the names the
                // client gave them.
                tokens.ReturnValue(quint16(i - 1), ACall.Params[i - 1].Name, TdsColumnFor(info),
                                   params[i].Value);
            }
        } catch (const ETdsConversionError& e) {
            // An output the declared type cannot hold.
            WriteError(TdsError(e.Number(), e.Message()));
            // An output value its declared type cannot hold turns the whole call into an error.
            ok = false;
        }
    }
    WriteDone(Tds::tkDoneProc, ok ? Tds::dnFinal : Tds::dnError, 0, ALast);
}
