/*
 * Turns an OLE DB style set of connection parameters into an ODBC connection string, opens it
 * through Qt's QODBC plug-in, and runs statements on the raw ODBC connection handle through
 * TOdbcStatement. Qt owns the connection and its transactions, while this driver owns the
 * statement objects allocated on that connection's handle. Texts with bound values go through a
 * most-recently-used cache of prepared statements: a list ordered by use plus a hash from text to
 * list node. Stored procedures become one T-SQL batch whose final SELECT returns the output
 * parameters. Close must free the cached statements before Qt drops the connection.
 */
#include "platform/data/OdbcDriver.h"

#include "platform/data/OdbcStatement.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Text.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>

// Used only when neither the parameters' "ODBC Driver" nor the environment variable names a
// driver.
const QString TOdbcDriver::DefaultDriverName = QStringLiteral("FreeTDS");

namespace {

// Numbers each connection so its Qt connection name is unique; it is atomic, so drivers opening on
// different threads never draw the same number.
QAtomicInteger<int> GConnectionCounter;

// ODBC values that hold ";", "{" or "}" go in braces, "}" doubled.
QString OdbcValue(const QString& AValue) {
    // Leading or trailing blanks also force braces, so the driver keeps them as part of the value.
    // Example: "a;b}" becomes "{a;b}}}", and "pw" is returned unchanged.
    if (AValue.contains(QLatin1Char(';')) || AValue.contains(QLatin1Char('{')) ||
        AValue.contains(QLatin1Char('}')) || AValue != AValue.trimmed()) {
        QString v = AValue;
        v.replace(QLatin1Char('}'), QLatin1String("}}"));
        return QLatin1Char('{') + v + QLatin1Char('}');
    }
    return AValue;
}

// Declares the T-SQL type of a procedure's output variable. Text sizes from 1 to 4000 give
// nvarchar(n); a size of 0, a negative size or one above 4000 gives nvarchar(max).
QString SqlTypeFor(TFieldType AType, int ASize) {
    switch (AType) {
    case ftInteger:
        return QStringLiteral("int");
    case ftLargeint:
        return QStringLiteral("bigint");
    case ftBoolean:
        return QStringLiteral("bit");
    case ftFloat:
        return QStringLiteral("float");
    case ftDateTime:
        return QStringLiteral("datetime");
    case ftBlob:
        return QStringLiteral("varbinary(max)");
    default:
        return ASize > 0 && ASize <= 4000 ? QStringLiteral("nvarchar(%1)").arg(ASize)
                                          : QStringLiteral("nvarchar(max)");
    }
}

// Quotes each dot-separated part of a procedure name, leaving parts that already sit in square
// brackets as they are. Example: "dbo.[My Proc]" keeps "[My Proc]" and passes "dbo" through
// BracketQuoted.
QString QuotedProcedureName(const QString& AName) {
    QStringList parts;
    for (QString part : AName.split(QLatin1Char('.'))) {
        part = part.trimmed();
        if (part.startsWith(QLatin1Char('[')) && part.endsWith(QLatin1Char(']'))) {
            parts.append(part);
        } else {
            parts.append(BracketQuoted(part));
        }
    }
    return parts.join(QLatin1Char('.'));
}

// The first server message number of an error Qt reports ("2714", "0;2714").
qint32 NativeOf(const QSqlError& AError) {
    // Parts that are not numbers, or are zero, are skipped, so "0;2714" gives 2714. When no part
    // qualifies the result is 0.
    for (const QString& part : AError.nativeErrorCode().split(QLatin1Char(';'))) {
        bool ok = false;
        const qint32 number = part.trimmed().toInt(&ok);
        if (ok && number != 0) {
            return number;
        }
    }
    return 0;
}

// Keeps the last result set it is given.
class TLastResultSink : public TRowSink {
public:
    // Each new result set replaces whatever came before, so after a multi-set run only the final
    // set's columns and rows remain.
    void Columns(const QList<TColumnInfo>& AColumns) override {
        FResult = TResultSet();
        FResult.Columns = AColumns;
    }
    void Row(const QList<QVariant>& AValues) override { FResult.Rows.push_back(AValues); }
    TResultSet FResult;
};

} // namespace

// The comparison ignores case and surrounding blanks, so " sqlncli11 " counts as a SQL Server
// provider.
bool IsSqlServerProvider(const QString& AProvider) {
    const QString p = AProvider.trimmed().toUpper();
    return p == QLatin1String("SQLOLEDB") || p == QLatin1String("SQLOLEDB.1") ||
           p.startsWith(QLatin1String("SQLNCLI")) || p.startsWith(QLatin1String("MSOLEDBSQL"));
}

TOdbcDriver::TOdbcDriver() = default;

TOdbcDriver::~TOdbcDriver() {
    Close();
}

// The parameter wins, then the environment variable, then DefaultDriverName. A blank value at
// either step counts as not given.
QString TOdbcDriver::DriverName(const TConnectionParams& AParams) {
    QString name = AParams.Value(QStringLiteral("ODBC Driver")).trimmed();
    if (name.isEmpty()) {
        name = qEnvironmentVariable("VARROWBY_ODBC_DRIVER").trimmed();
    }
    return name.isEmpty() ? DefaultDriverName : name;
}

// Worked example: Data Source "tcp:db1,1433" with FreeTDS gives
// "DRIVER={FreeTDS};SERVER=db1;PORT=1433;TDS_Version=7.4;ClientCharset=UTF-8;" followed by the
// other keys. With another driver it gives "SERVER=db1,1433". "." or "(local)" becomes
// "localhost". A "host\instance" name stays whole inside the host.
QString TOdbcDriver::OdbcConnectionString(const TConnectionParams& AParams) {
    const QString driver = DriverName(AParams);
    const bool freeTds = driver.contains(QLatin1String("FreeTDS"), Qt::CaseInsensitive) ||
                         driver.contains(QLatin1String("libtdsodbc"), Qt::CaseInsensitive);
    QStringList parts;
    // The driver name always goes in braces, with any "}" doubled, whatever characters it holds.
    parts.append(QStringLiteral("DRIVER={%1}")
                     .arg(QString(driver).replace(QLatin1Char('}'), QLatin1String("}}"))));

    // "Server" is read only when "Data Source" is blank.
    QString source = AParams.Value(QStringLiteral("Data Source")).trimmed();
    if (source.isEmpty()) {
        source = AParams.Value(QStringLiteral("Server")).trimmed();
    }
    if (source.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive)) {
        source = source.mid(4);
    }
    QString host = source;
    QString port;
    // Only the first comma splits the source. Everything after it, trimmed, is taken as the port.
    const qsizetype comma = source.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        host = source.left(comma).trimmed();
        port = source.mid(comma + 1).trimmed();
    }
    if (host == QLatin1String(".") ||
        host.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0) {
        host = QStringLiteral("localhost");
    }
    if (freeTds) {
        // FreeTDS takes the port apart; "host\instance" asks the server's browser service.
        parts.append(QStringLiteral("SERVER=%1").arg(OdbcValue(host)));
        if (!port.isEmpty()) {
            parts.append(QStringLiteral("PORT=%1").arg(OdbcValue(port)));
        }
        parts.append(QStringLiteral("TDS_Version=7.4"));
        parts.append(QStringLiteral("ClientCharset=UTF-8"));
    } else {
        // A driver other than FreeTDS takes the port inside SERVER, in the "host,port" form.
        parts.append(QStringLiteral("SERVER=%1")
                         .arg(OdbcValue(port.isEmpty() ? host : host + QLatin1Char(',') + port)));
    }
    const QString catalog = AParams.Value(QStringLiteral("Initial Catalog"));
    if (!catalog.isEmpty()) {
        parts.append(QStringLiteral("DATABASE=%1").arg(OdbcValue(catalog)));
    }
    const QString security = AParams.Value(QStringLiteral("Integrated Security")).trimmed();
    // Integrated security is on only for "SSPI", "true" or "yes", in any case. Any other value
    // falls back to UID and PWD.
    const bool trusted = security.compare(QLatin1String("SSPI"), Qt::CaseInsensitive) == 0 ||
                         security.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
                         security.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    if (trusted) {
        parts.append(QStringLiteral("Trusted_Connection=Yes"));
    } else {
        const QString user = AParams.Value(QStringLiteral("User ID"));
        if (!user.isEmpty()) {
            parts.append(QStringLiteral("UID=%1").arg(OdbcValue(user)));
        }
        // PWD is written whenever the key is present, even when its value is empty, while UID is
        // written only when it is non-empty.
        if (AParams.Contains(QStringLiteral("Password"))) {
            parts.append(
                QStringLiteral("PWD=%1").arg(OdbcValue(AParams.Value(QStringLiteral("Password")))));
        }
    }
    const QString application = AParams.Value(QStringLiteral("Application Name"));
    if (!application.isEmpty()) {
        parts.append(QStringLiteral("APP=%1").arg(OdbcValue(application)));
    }
    const QString workstation = AParams.Value(QStringLiteral("Workstation ID"));
    if (!workstation.isEmpty()) {
        parts.append(QStringLiteral("WSID=%1").arg(OdbcValue(workstation)));
    }
    // These two keys go through under their own names, and only when their values are non-empty.
    for (const char* passThrough : {"Encrypt", "TrustServerCertificate"}) {
        const QString value = AParams.Value(QLatin1String(passThrough));
        if (!value.isEmpty()) {
            parts.append(QStringLiteral("%1=%2").arg(QLatin1String(passThrough), OdbcValue(value)));
        }
    }
    // Qt's ODBC driver passes the string's length counting a terminating NUL, which the driver
    // then reads as part of the last value: a closing ";" keeps it out of the password.
    return parts.join(QLatin1Char(';')) + QLatin1Char(';');
}

QString TOdbcDriver::ProcedureBatch(const QString& AName, const QList<TProcParam>& AParams,
                                    QList<int>& ABoundParams) {
    // Outputs: ABoundParams lists the indices of AParams whose values fill the "?" placeholders,
    // in placeholder order. Worked example: for [result, input a, output b, in/out c] the batch
    // declares "@RETURN_VALUE int, @out2 <type>, @out3 <type> = ?" and executes "a = ?, b = @out2
    // OUTPUT, c = @out3 OUTPUT". ABoundParams becomes [3, 1].
    ABoundParams.clear();
    QStringList declares = {QStringLiteral("@RETURN_VALUE int")};
    QStringList arguments;
    QStringList outputs = {QStringLiteral("@RETURN_VALUE AS [RETURN_VALUE]")};
    for (int i = 0; i < AParams.size(); ++i) {
        const TProcParam& p = AParams[i];
        // The return value is not an argument; the EXEC assignment to @RETURN_VALUE fills it.
        if (p.Direction == ptResult) {
            continue;
        }
        // Not "@p<n>": FreeTDS names the batch's own parameters @P1, @P2, ... and the server
        // compares variable names without regard to case.
        const QString variable = QStringLiteral("@out%1").arg(i);
        // The parameter's name is written after "@" exactly as given, so it must not already carry
        // one.
        const QString name = QStringLiteral("@") + p.Name;
        // An input or a parameter of unknown direction is passed as a bare placeholder and needs
        // no variable.
        if (p.Direction == ptInput || p.Direction == ptUnknown) {
            arguments.append(name + QStringLiteral(" = ?"));
            ABoundParams.append(i);
            continue;
        }
        if (p.Direction == ptInputOutput) {
            declares.append(variable + QLatin1Char(' ') + SqlTypeFor(p.DataType, p.Size) +
                            QStringLiteral(" = ?"));
            ABoundParams.append(i);
        } else {
            declares.append(variable + QLatin1Char(' ') + SqlTypeFor(p.DataType, p.Size));
        }
        arguments.append(name + QStringLiteral(" = ") + variable + QStringLiteral(" OUTPUT"));
        // Each output variable becomes one column of the final SELECT, named after the parameter,
        // in parameter order after RETURN_VALUE.
        outputs.append(variable + QStringLiteral(" AS ") + BracketQuoted(p.Name));
    }
    // The bound in/out values are declared before the inputs of the call: reorder the list
    // of bound parameters to match the placeholders' order in the text.
    QList<int> ordered;
    for (int i : ABoundParams) {
        if (AParams[i].Direction == ptInputOutput) {
            ordered.append(i);
        }
    }
    for (int i : ABoundParams) {
        if (AParams[i].Direction != ptInputOutput) {
            ordered.append(i);
        }
    }
    ABoundParams = ordered;
    return QStringLiteral("SET NOCOUNT ON; DECLARE %1; EXEC @RETURN_VALUE = %2 %3; SELECT %4;")
        .arg(declares.join(QStringLiteral(", ")), QuotedProcedureName(AName),
             arguments.join(QStringLiteral(", ")), outputs.join(QStringLiteral(", ")));
}

// Appends the trimmed detail when there is one. A password of four or more characters is starred
// out wherever it appears in the message, while a shorter one is left in place. Always throws.
void TOdbcDriver::Raise(const QString& AWhat, const QString& ADetail, qint32 ANative) const {
    QString message = AWhat;
    if (!ADetail.trimmed().isEmpty()) {
        message += QStringLiteral(": ") + ADetail.trimmed();
    }
    if (FSecret.size() >= 4) {
        message.replace(FSecret, QStringLiteral("********"));
    }
    throw EDatabaseError(message, ANative);
}

void* TOdbcDriver::Handle() const {
    // For QODBC the driver's handle is the ODBC connection handle, carried in the variant as a
    // pointer. Any other payload, or no connection, throws instead of being read.
    const QVariant handle = QSqlDatabase::database(FConnectionName, false).driver()->handle();
    if (!handle.isValid() || handle.metaType().sizeOf() != sizeof(void*)) {
        throw EDatabaseError(QStringLiteral("The ODBC connection has no handle (%1)")
                                 .arg(QLatin1String(handle.typeName())));
    }
    return *static_cast<void* const*>(handle.constData());
}

void TOdbcDriver::DropStatements() {
    // The hash holds iterators into the list, so it is emptied first. Clearing the list then
    // destroys each TOdbcStatement, freeing its statement handle.
    FPreparedByText.clear();
    FPrepared.clear();
}

void TOdbcDriver::Open(const TConnectionParams& AParams) {
    // Reopening first closes any earlier connection, which also drops its prepared statements.
    Close();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC"))) {
        throw EDatabaseError(
            QStringLiteral("The ODBC database driver is not installed (Qt's QODBC plug-in)"));
    }
    // Stored before anything can fail, so that Raise can scrub the password from a connection
    // error.
    FSecret = AParams.Value(QStringLiteral("Password"));
    FConnectionName =
        QStringLiteral("varrowby-odbc-%1").arg(GConnectionCounter.fetchAndAddRelaxed(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), FConnectionName);
    db.setDatabaseName(OdbcConnectionString(AParams));
    if (!db.open()) {
        const QString detail = db.lastError().text();
        const qint32 native = NativeOf(db.lastError());
        // The local handle is released before removeDatabase, because Qt will not cleanly remove a
        // connection that a QSqlDatabase object still refers to.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(FConnectionName);
        FConnectionName.clear();
        Raise(QStringLiteral("Cannot connect to %1")
                  .arg(AParams.Value(QStringLiteral("Data Source"))),
              detail, native);
    }
    // The catalog asked for is kept as a fallback when the SELECT DB_NAME() query fails or returns
    // no row. With no catalog given, the server's default database is reported when the query
    // succeeds.
    FDatabaseName = AParams.Value(QStringLiteral("Initial Catalog"));
    try {
        const TExecResult r = Execute(QStringLiteral("SELECT DB_NAME()"), {});
        if (!r.ResultSet.Rows.empty() && !r.ResultSet.Rows.front().isEmpty()) {
            FDatabaseName = r.ResultSet.Rows.front().front().toString();
        }
    } catch (const EDatabaseError&) {
        // the name the connection string asked for stands
    }
}

// Does nothing when no connection is open, so it is safe to call from the destructor and from
// Open.
void TOdbcDriver::Close() {
    if (FConnectionName.isEmpty()) {
        return;
    }
    {
        QSqlDatabase db = QSqlDatabase::database(FConnectionName, false);
        if (FInTransaction) {
            db.rollback();
        }
        // The statements are freed while the connection handle they were allocated on still
        // exists, before Qt closes it.
        DropStatements();
        db.close();
    }
    QSqlDatabase::removeDatabase(FConnectionName);
    FConnectionName.clear();
    FInTransaction = false;
    FSecret.clear();
}

bool TOdbcDriver::IsOpen() const {
    return !FConnectionName.isEmpty() && QSqlDatabase::database(FConnectionName, false).isOpen();
}

void TOdbcDriver::StartTransaction() {
    QSqlDatabase db = QSqlDatabase::database(FConnectionName, false);
    if (FInTransaction) {
        throw EDatabaseError(QStringLiteral("A transaction is already active"));
    }
    // Qt's transaction call switches the connection out of autocommit until Commit or Rollback.
    if (!db.transaction()) {
        Raise(QStringLiteral("Cannot start a transaction"), db.lastError().text(),
              NativeOf(db.lastError()));
    }
    FInTransaction = true;
}

void TOdbcDriver::Commit() {
    QSqlDatabase db = QSqlDatabase::database(FConnectionName, false);
    if (!FInTransaction) {
        throw EDatabaseError(QStringLiteral("No transaction is active"));
    }
    // The flag stays set when the commit fails, so the caller can still roll back.
    const bool ok = db.commit();
    if (!ok) {
        Raise(QStringLiteral("Cannot commit the transaction"), db.lastError().text(),
              NativeOf(db.lastError()));
    }
    FInTransaction = false;
}

void TOdbcDriver::Rollback() {
    QSqlDatabase db = QSqlDatabase::database(FConnectionName, false);
    if (!FInTransaction) {
        throw EDatabaseError(QStringLiteral("No transaction is active"));
    }
    // The flag is cleared before the rollback is tried, so a failed rollback still leaves the
    // driver out of the transaction.
    FInTransaction = false;
    if (!db.rollback()) {
        Raise(QStringLiteral("Cannot roll back the transaction"), db.lastError().text(),
              NativeOf(db.lastError()));
    }
}

// AFirstOnly passes only the first result set to the sink. Later result sets are still read to the
// end.
TExecResult TOdbcDriver::Run(const QString& ASql, const QList<TBoundValue>& AValues,
                             TRowSink& ASink, bool AFirstOnly) {
    if (!IsOpen()) {
        throw EDatabaseError(QStringLiteral("Not connected"));
    }
    if (AValues.isEmpty()) {
        // Sent as it is: what the text makes lives as long as the connection.
        TOdbcStatement direct(Handle(), ASql, false);
        return direct.Run({}, ASink, AFirstOnly);
    }
    auto found = FPreparedByText.find(ASql);
    if (found == FPreparedByText.end()) {
        // The cache keeps the PreparedCapacity (64) texts used most recently. When a 65th new text
        // arrives, the one at the back, used longest ago, is freed first.
        if (FPrepared.size() >= size_t(PreparedCapacity)) {
            FPreparedByText.remove(FPrepared.back()->Sql());
            FPrepared.pop_back();
        }
        FPrepared.push_front(std::make_unique<TOdbcStatement>(Handle(), ASql, true));
        found = FPreparedByText.insert(ASql, FPrepared.begin());
    } else if (found.value() != FPrepared.begin()) {
        // Splice moves the node without invalidating iterators, so the hash's entry stays valid.
        // The assignment on the next line stores the same node again.
        FPrepared.splice(FPrepared.begin(), FPrepared, found.value());
        found.value() = FPrepared.begin();
    }
    try {
        return (*found.value())->Run(AValues, ASink, AFirstOnly);
    } catch (const EDatabaseError&) {
        // A statement that failed is prepared anew next time.
        FPrepared.erase(found.value());
        FPreparedByText.erase(found);
        throw;
    }
}

TExecResult TOdbcDriver::Execute(const QString& ASql, const QList<TBoundValue>& AValues) {
    // The first result set of a text, as the embedded driver keeps it.
    TLastResultSink sink;
    // AFirstOnly is true, so a text that returns several result sets yields only its first.
    TExecResult result = Run(ASql, AValues, sink, true);
    // When the text returns no result set the sink is empty, and ResultSet stays default.
    if (result.HasResultSet) {
        result.ResultSet = std::move(sink.FResult);
    }
    return result;
}

TExecResult TOdbcDriver::ExecuteRows(const QString& ASql, const QList<TBoundValue>& AValues,
                                     TRowSink& ASink) {
    // The sink chooses whether it sees every result set or only the first.
    return Run(ASql, AValues, ASink, !ASink.EveryResultSet());
}

TExecResult TOdbcDriver::ExecuteProcedure(const QString& AName, QList<TProcParam>& AParams) {
    QList<int> bound;
    const QString batch = ProcedureBatch(AName, AParams, bound);
    QList<TBoundValue> values;
    for (int i : bound) {
        values.append(TBoundValue{AParams[i].DataType, AParams[i].Size, AParams[i].Value});
    }
    // The outputs are the batch's last result set, after any the procedure returns.
    TLastResultSink sink;
    // Every result set is read so that the sink ends on the batch's final SELECT, whatever sets
    // the procedure itself returns before it.
    TExecResult r = Run(batch, values, sink, false);
    r.ResultSet = std::move(sink.FResult);
    if (!r.HasResultSet || r.ResultSet.Rows.empty()) {
        Raise(QStringLiteral("Stored procedure %1 returned no values").arg(AName), QString());
    }
    // Column 0 is RETURN_VALUE. Output and in/out parameters take columns 1, 2, ... in parameter
    // order. A missing column gives an invalid QVariant.
    const QList<QVariant>& row = r.ResultSet.Rows.front();
    int column = 1;
    for (TProcParam& p : AParams) {
        if (p.Direction == ptResult) {
            p.Value = row.value(0);
        } else if (p.Direction == ptOutput || p.Direction == ptInputOutput) {
            p.Value = row.value(column++);
        }
    }
    // Result sets and row counts from the call are not passed back; only the parameters in AParams
    // are updated.
    return TExecResult();
}

QStringList TOdbcDriver::PrimaryKey(const QString& ATable) {
    if (!IsOpen()) {
        throw EDatabaseError(QStringLiteral("Not connected"));
    }
    return TOdbcStatement::PrimaryKey(Handle(), ATable);
}
