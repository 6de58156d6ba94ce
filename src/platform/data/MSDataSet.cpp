/*
 * Reads a statement's rows through the connection's driver when the dataset opens, and writes row
 * changes back to one table with generated INSERT, UPDATE and DELETE statements whose values are
 * bound to placeholders. SetSQL parses the parameters and takes the first table the statement
 * reads as the default updating table. At the first change after opening, UpdateColumns picks the
 * writable fields and the key. UpdateStatement then builds and caches one statement per shape: a
 * kind letter followed by a '1' or '0' for each writable field. ForgetUpdateStatements drops both
 * caches whenever the SQL, table, key or open state changes. Posted inserts can be held and sent
 * in batches, and every other change sends them first. TMSStoredProc parses a call escape into a
 * procedure name and a parameter list and runs it through the driver's procedure call instead.
 */
#include "platform/data/MSDataSet.h"

#include "platform/data/DataSource.h"
#include "platform/data/SqlParams.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Text.h"

#include <QRegularExpression>

namespace {

// The parts of a dotted name, brackets removed: "[tempdb].dbo.[a.b]" gives tempdb, dbo, a.b.
QStringList NameParts(const QString& AName) {
    // A doubled "]]" inside brackets is one literal bracket, so "dbo.[a]]b]" gives dbo and a]b. A
    // dot inside brackets is kept as text, and only a bare dot splits. The result always has at
    // least one part, even for empty input.
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < AName.size(); ++i) {
        const QChar c = AName[i];
        if (c == QLatin1Char('[')) {
            for (++i; i < AName.size(); ++i) {
                if (AName[i] == QLatin1Char(']')) {
                    if (i + 1 < AName.size() && AName[i + 1] == QLatin1Char(']')) {
                        current += QLatin1Char(']');
                        ++i;
                        continue;
                    }
                    break;
                }
                current += AName[i];
            }
        } else if (c == QLatin1Char('.')) {
            parts.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.append(current);
    return parts;
}

// Passes each non-empty part to BracketQuoted and keeps empty parts empty, so "db..t" keeps its
// double dot and the empty owner is not turned into a quoted empty name.
QString QuotedName(const QString& AName) {
    QStringList quoted;
    for (const QString& part : NameParts(AName)) {
        quoted.append(part.isEmpty() ? QString() : BracketQuoted(part));
    }
    return quoted.join(QLatin1Char('.'));
}

// The first table a statement reads from, as written: the name after the first FROM that is
// not inside parentheses, a literal, a quoted name or a comment.
QString FirstTableOf(const QString& ASql) {
    // Example: "select (select x from a) from [dbo].[t] where" skips the inner FROM because depth
    // is 1 there, and returns "[dbo].[t]" with its brackets still in place.
    const qsizetype n = ASql.size();
    const auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    int depth = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // A literal, quoted name or comment is jumped over whole, so a "from" inside it is never
        // taken; the loop's ++i then lands just past it.
        const qsizetype skipped = SkipSqlQuotedOrComment(ASql, i);
        if (skipped != i) {
            i = skipped - 1;
            continue;
        }
        const QChar c = ASql[i];
        if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            // The word-boundary tests below stop "datefrom" or "fromage" from matching as the FROM
            // keyword.
            --depth;
        } else if (depth == 0 &&
                   ASql.mid(i, 4).compare(QLatin1String("from"), Qt::CaseInsensitive) == 0 &&
                   (i == 0 || !isNameChar(ASql[i - 1])) &&
                   (i + 4 >= n || !isNameChar(ASql[i + 4]))) {
            qsizetype j = i + 4;
            while (j < n && ASql[j].isSpace()) {
                ++j;
            }
            const qsizetype start = j;
            // The name runs over dotted, bracketed parts and over characters such as # and @,
            // which temporary tables and variables use, and ends at the first space, comma or
            // parenthesis.
            while (j < n) {
                if (ASql[j] == QLatin1Char('[')) {
                    j = SkipSqlQuotedOrComment(ASql, j);
                } else if (isNameChar(ASql[j]) || ASql[j] == QLatin1Char('.') ||
                           ASql[j] == QLatin1Char('#') || ASql[j] == QLatin1Char('$') ||
                           ASql[j] == QLatin1Char('@')) {
                    ++j;
                } else {
                    break;
                }
            }
            return ASql.mid(start, j - start);
        }
    }
    return QString();
}

// Table names are compared without regard to case, as in UpdateColumns, where a field's BaseTable
// is matched against the updating table's own name.
bool SameName(const QString& A, const QString& B) {
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// "{:RETURN_VALUE = CALL name (:A, :B)}"
const QRegularExpression& CallPattern() {
    // Capture 1 is the optional return parameter name, 2 the procedure name and 3 the raw argument
    // text. For "{:R = CALL dbo.p (:A, :B)}" these are R, dbo.p and ":A, :B".
    static const QRegularExpression pattern(
        QStringLiteral(
            "^\\s*\\{\\s*(?::(\\w+)\\s*=\\s*)?CALL\\s+([^\\s(}]+)\\s*(?:\\((.*)\\))?\\s*\\}\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

} // namespace

// Built once per open by UpdateColumns and cached even when it carries a KeyError, so later calls
// raise from the cache without asking the server again.
struct TCustomMSDataSet::TUpdateColumns {
    QString Table;                 // quoted for statements
    std::vector<TField*> Writable; // fields that belong to the table (read-only ones are left
                                   // out where they are used: that may change while open)
    std::vector<TField*> Key;      // fields that identify the row
    QString KeyError;              // why no field identifies the row, when none does
};

TCustomMSDataSet::TCustomMSDataSet(TComponent* AOwner)
    : TDataSet(AOwner), FOptions(std::make_unique<TMSDataSetOptions>()) {}

TCustomMSDataSet::~TCustomMSDataSet() {
    BeginDestruction();
    Close();
    if (FConnection) {
        FConnection->DetachDataSet(this);
    }
}

void TCustomMSDataSet::SetOptionsObject(std::unique_ptr<TMSDataSetOptions> AOptions) {
    FOptions = std::move(AOptions);
}

void TCustomMSDataSet::SetConnection(TMSConnection* AConnection) {
    if (AConnection == FConnection) {
        return;
    }
    // Closes first, so rows read through one connection never stay open after it is switched. The
    // old connection is detached and its free notification removed before the new one is attached.
    Close();
    if (FConnection) {
        FConnection->DetachDataSet(this);
        RemoveFreeNotification(FConnection);
    }
    FConnection = AConnection;
    if (FConnection) {
        FConnection->AttachDataSet(this);
        FreeNotification(FConnection);
    }
}

// Clears the connection or master pointer when that component is removed, so neither is used after
// it goes away.
void TCustomMSDataSet::Notification(TComponent* AComponent, TOperation AOperation) {
    TDataSet::Notification(AComponent, AOperation);
    if (AOperation == TOperation::Remove) {
        if (AComponent == FConnection) {
            FConnection = nullptr;
        }
        if (AComponent == FDataSource) {
            FDataSource = nullptr;
        }
    }
}

void TCustomMSDataSet::SetDataSource(TDataSource* ADataSource) {
    if (FDataSource) {
        RemoveFreeNotification(FDataSource);
    }
    FDataSource = ADataSource;
    if (FDataSource) {
        FreeNotification(FDataSource);
    }
}

void TCustomMSDataSet::SetSQL(const QString& AText) {
    Close();
    FSQL = AText;
    FParsedSQL = ParseSqlParams(AText);
    // The first table is worked out again for each new text. SetUpdatingTable is called with its
    // own value so that, when no table was set explicitly, UpdatingTableName follows the new
    // statement: "select * from dbo.Orders" gives Orders.
    FSqlTable = FirstTableOf(AText);
    FParams.SetOwnerName(Name());
    FParams.SetNames(SqlParamNames(AText));
    SetUpdatingTable(FUpdatingTable);
}

void TCustomMSDataSet::SetSQL(const QStringList& ALines) {
    // The lines are joined with CRLF into one text before parsing.
    SetSQL(ALines.join(QStringLiteral("\r\n")));
}

QString TCustomMSDataSet::UpdatingTable() const {
    return FUpdatingTable.isEmpty() ? FSqlTable : FUpdatingTable;
}

void TCustomMSDataSet::SetUpdatingTable(const QString& AValue) {
    FUpdatingTable = AValue;
    const QString table = UpdatingTable();
    // Only the last part is kept. "[tempdb].dbo.[Order Lines]" gives "Order Lines", the form that
    // UpdateColumns compares with each field's BaseTable.
    FUpdatingTableName = table.isEmpty() ? QString() : NameParts(table).constLast();
    ForgetUpdateStatements();
}

void TCustomMSDataSet::SetKeyFields(const QString& AValue) {
    FKeyFields = AValue;
    ForgetUpdateStatements();
}

void TCustomMSDataSet::ForgetUpdateStatements() {
    // The cached key, columns and statements depend on the SQL, the table, the key fields and the
    // open fields, so they are dropped whenever any of these may change.
    FFullInsert.clear();
    FUpdateColumns.reset();
    FUpdateStatements.clear();
}

TMSConnection& TCustomMSDataSet::CheckConnection() {
    if (!FConnection) {
        DatabaseError(QStringLiteral("Connection is not defined"));
    }
    // Connect is called on every use, so a connection that was closed since the last call is
    // opened again.
    FConnection->Connect();
    return *FConnection;
}

void TCustomMSDataSet::ApplyMasterParams() {
    if (!FDataSource || !FDataSource->DataSet() || !FDataSource->DataSet()->Active()) {
        return;
    }
    TDataSet* master = FDataSource->DataSet();
    // A parameter takes a value only when the master has a field of the same name. Its type is set
    // only while it is still unknown, so a type the caller chose is kept.
    for (int i = 0; i < FParams.Count(); ++i) {
        TParam& param = FParams[i];
        if (TField* field = master->FindField(param.Name())) {
            if (param.DataType() == ftUnknown) {
                param.SetDataType(field->DataType());
            }
            param.SetValue(field->AsVariant());
        }
    }
}

TExecResult TCustomMSDataSet::RunStatement() {
    TMSConnection& connection = CheckConnection();
    QList<TBoundValue> values;
    values.reserve(FParsedSQL.Names.size());
    // One bound value per entry of FParsedSQL.Names, in that order, matching the placeholders of
    // FParsedSQL.Sql.
    for (const QString& name : FParsedSQL.Names) {
        const TParam& p = FParams.ParamByName(name);
        values.append(TBoundValue{p.DataType(), p.Size(), p.Value()});
    }
    return connection.Driver().Execute(FParsedSQL.Sql, values);
}

void TCustomMSDataSet::InternalOpen() {
    ForgetUpdateStatements();
    FParams.SetOwnerName(Name());
    ApplyMasterParams();
    const TExecResult result = RunStatement();
    FRowsAffected = result.RowsAffected;
    // The whole result is read into the dataset here. TrimVarChar is passed on so each column can
    // apply it as it is defined.
    for (const TColumnInfo& column : result.ResultSet.Columns) {
        DefineColumn(column, FOptions->TrimVarChar);
    }
    for (const QList<QVariant>& row : result.ResultSet.Rows) {
        AddRow(row);
    }
}

void TCustomMSDataSet::InternalClose() {
    ForgetUpdateStatements();
    // Held rows and their shape are dropped without being sent.
    FHeldShape.clear();
    FHeldValues.clear();
    FHeldRows = 0;
}

void TCustomMSDataSet::SetInsertsPerRequest(int ARowsPerRequest) {
    // Held rows are sent under the old size. Otherwise, with 3 rows held and a new size of 2, the
    // count would never equal the size again and the rows would wait for some other change.
    SendHeldInserts();
    FInsertsPerRequest = ARowsPerRequest;
}

void TCustomMSDataSet::SendHeldInserts() {
    if (FHeldRows == 0) {
        return;
    }
    // The held state is taken and cleared before the request runs, so an Execute that raises
    // leaves nothing held to be sent a second time.
    const QList<TBoundValue> values = std::move(FHeldValues);
    const int rows = FHeldRows;
    FHeldValues.clear();
    FHeldRows = 0;
    // Only a full batch reuses the cached FFullInsert; a partial batch builds its text each time.
    // The values are the rows' values one after another, in the order of the repeated statements.
    if (rows == FInsertsPerRequest) {
        if (FFullInsert.isEmpty()) {
            FFullInsert = InsertRowsStatement(FHeldShape, rows);
        }
        CheckConnection().Driver().Execute(FFullInsert, values);
    } else {
        CheckConnection().Driver().Execute(InsertRowsStatement(FHeldShape, rows), values);
    }
}

QString TCustomMSDataSet::InsertRowsStatement(const QByteArray& AShape, int ARows) {
    // The row's own statement once for every row, in one text: a server that keeps compiled
    // statements runs each as the one it knows.
    const QString& one = UpdateStatement(AShape);
    // For 3 rows, the text is the single-row INSERT three times, each ended by ";\r\n", and the
    // bound values hold three rows' worth of columns.
    QString sql;
    sql.reserve((one.size() + 2) * ARows);
    for (int i = 0; i < ARows; ++i) {
        sql += one + QStringLiteral(";\r\n");
    }
    return sql;
}

void TCustomMSDataSet::ExecSQL() {
    FParams.SetOwnerName(Name());
    ApplyMasterParams();
    FRowsAffected = RunStatement().RowsAffected;
}

QString TCustomMSDataSet::FindKeyColumnsFor(const QString& ATable) {
    // Explicit KeyFields override the server. The driver's primary-key columns are joined with ';'
    // so the caller splits both forms the same way.
    if (!FKeyFields.isEmpty()) {
        return FKeyFields;
    }
    return CheckConnection().Driver().PrimaryKey(ATable).join(QLatin1Char(';'));
}

const TCustomMSDataSet::TUpdateColumns& TCustomMSDataSet::UpdateColumns(bool ARequireKey) {
    if (!FUpdateColumns) {
        auto columns = std::make_unique<TUpdateColumns>();
        const QString table = UpdatingTable();
        if (table.isEmpty()) {
            columns->KeyError = QStringLiteral("No table to update: the statement reads no table");
        } else {
            columns->Table = QuotedName(table);
            bool driverKnowsTables = false;
            // When no field reports a base table, every data field counts as writable. When any
            // field does, only the fields whose BaseTable matches the updating table's name are
            // written, so columns from a joined table are left out.
            for (int i = 0; i < FieldCount(); ++i) {
                driverKnowsTables = driverKnowsTables || !Fields(i)->BaseTable().isEmpty();
            }
            for (int i = 0; i < FieldCount(); ++i) {
                TField* field = Fields(i);
                if (field->FieldKind() != fkData) {
                    continue;
                }
                if (driverKnowsTables && !SameName(field->BaseTable(), FUpdatingTableName)) {
                    continue; // computed, or read from a joined table
                }
                columns->Writable.push_back(field);
            }
            // A data field named UniqueKey is used alone as the key and is preferred over the
            // table's key.
            TField* unique = FindField(QStringLiteral("UniqueKey"));
            if (unique && unique->FieldKind() == fkData) {
                columns->Key.push_back(unique);
            } else {
                // Asked of the server once per open, not at every change.
                for (const QString& name :
                     FindKeyColumnsFor(table).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                    TField* field = FindField(name.trimmed());
                    if (!field) {
                        // One missing key field voids the whole key, so a row is never identified
                        // by only part of its key.
                        columns->Key.clear();
                        columns->KeyError =
                            QStringLiteral("Key field '%1' is not part of the query").arg(name);
                        break;
                    }
                    columns->Key.push_back(field);
                }
                if (columns->Key.empty() && columns->KeyError.isEmpty()) {
                    columns->KeyError =
                        QStringLiteral("Table '%1' has no key to identify the row").arg(table);
                }
            }
        }
        FUpdateColumns = std::move(columns);
    }
    if (ARequireKey && !FUpdateColumns->KeyError.isEmpty()) {
        DatabaseError(FUpdateColumns->KeyError);
    }
    return *FUpdateColumns;
}

const QString& TCustomMSDataSet::UpdateStatement(const QByteArray& AShape) {
    // The cache entry is created empty on first lookup and filled below. This relies on
    // UpdateColumns having been built since the last ForgetUpdateStatements. Example: with
    // Writable ID, Name, Note, shape "I010" gives "INSERT INTO table ([Name]) VALUES (?)".
    QString& sql = FUpdateStatements[AShape];
    if (!sql.isEmpty()) {
        return sql;
    }
    const TUpdateColumns& columns = *FUpdateColumns;
    QStringList names;
    // A delete's shape is its kind alone: it writes no columns.
    for (size_t i = 0; i < columns.Writable.size() && qsizetype(i) + 1 < AShape.size(); ++i) {
        if (AShape.at(qsizetype(i) + 1) == '1') {
            names.append(BracketQuoted(columns.Writable[i]->BaseColumn()));
        }
    }
    QStringList where;
    // Each key column gets its own placeholder in the WHERE clause, joined with AND. The caller
    // binds the key values after any SET values.
    for (TField* key : columns.Key) {
        where.append(BracketQuoted(key->BaseColumn()) + QStringLiteral(" = ?"));
    }
    switch (AShape.at(0)) {
    case 'I':
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(columns.Table, names.join(QStringLiteral(", ")),
                       QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
        break;
    case 'U':
        for (QString& name : names) {
            name += QStringLiteral(" = ?");
        }
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                  .arg(columns.Table, names.join(QStringLiteral(", ")),
                       where.join(QStringLiteral(" AND ")));
        break;
    case 'S':
        sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                  .arg(names.join(QStringLiteral(", ")), columns.Table,
                       where.join(QStringLiteral(" AND ")));
        break;
    default:
        sql = QStringLiteral("DELETE FROM %1 WHERE %2")
                  .arg(columns.Table, where.join(QStringLiteral(" AND ")));
        break;
    }
    return sql;
}

void TCustomMSDataSet::InternalEdit() {
    // Held inserts are sent first, so the server sees them before this row is read again.
    SendHeldInserts();
    if (!(FRefreshOptions & roBeforeEdit)) {
        return;
    }
    // A row the query cannot identify is edited as read; its post says why it cannot be written.
    const TUpdateColumns& columns = UpdateColumns(false);
    if (columns.Key.empty()) {
        return;
    }
    // The SELECT lists the non-read-only writable fields in Writable order, so column i of the
    // returned row belongs to read[i].
    QByteArray shape(1, 'S');
    std::vector<const TField*> read;
    for (TField* field : columns.Writable) {
        shape += field->ReadOnly() ? '0' : '1';
        if (!field->ReadOnly()) {
            read.push_back(field);
        }
    }
    QList<TBoundValue> values;
    for (TField* key : columns.Key) {
        values.append(TBoundValue{key->DataType(), key->Size(), CurrentRowValue(key)});
    }
    const TExecResult result = CheckConnection().Driver().Execute(UpdateStatement(shape), values);
    // When the key no longer finds the row, for example because it was deleted elsewhere, the edit
    // is refused.
    if (result.ResultSet.Rows.empty()) {
        DatabaseError(QStringLiteral("Refresh failed. Found 0 records."));
    }
    const QList<QVariant>& row = result.ResultSet.Rows.front();
    QList<QPair<const TField*, QVariant>> fresh;
    for (size_t i = 0; i < read.size(); ++i) {
        const TField* field = read[i];
        QVariant value = row.value(qsizetype(i));
        // Only variable-length text has its trailing blanks removed, as at open. When a value does
        // not convert to the field's type, it is kept as the server returned it.
        if (FOptions->TrimVarChar && value.typeId() == QMetaType::QString &&
            !field->FixedLength()) {
            QString text = value.toString();
            while (text.endsWith(QLatin1Char(' '))) {
                text.chop(1);
            }
            value = text;
        }
        QVariant converted;
        fresh.append(
            {field, ConvertValue(value, field->DataType(), converted) ? converted : value});
    }
    ReplaceCurrentValues(fresh);
}

void TCustomMSDataSet::InternalPost() {
    const TUpdateColumns& columns = UpdateColumns();
    const bool inserting = State() == dsInsert;
    QByteArray shape(1, inserting ? 'I' : 'U');
    // A field counts as written only when it is not read-only and was changed in this edit or
    // insert. Its bit and its value are added in the same order, so the values line up with the
    // columns that UpdateStatement lists.
    shape.reserve(qsizetype(columns.Writable.size()) + 1);
    QList<TBoundValue> values;
    values.reserve(qsizetype(columns.Writable.size() + columns.Key.size()));
    for (TField* field : columns.Writable) {
        const bool written = !field->ReadOnly() && FieldModified(field);
        shape += written ? '1' : '0';
        if (written) {
            values.append(TBoundValue{field->DataType(), field->Size(), field->AsVariant()});
        }
    }
    if (inserting) {
        if (values.isEmpty()) {
            // An insert that sets no column is refused rather than sent with an empty column list.
            DatabaseError(QStringLiteral("No values to insert"));
        }
        if (FInsertsPerRequest > 1) {
            // A batch's text repeats one shape, so rows of another shape send the held ones first.
            // FFullInsert is dropped because it was built for the old shape.
            if (FHeldRows > 0 && shape != FHeldShape) {
                SendHeldInserts();
            }
            if (shape != FHeldShape) {
                FHeldShape = shape;
                FFullInsert.clear();
            }
            FHeldValues.append(values);
            if (++FHeldRows == FInsertsPerRequest) {
                SendHeldInserts();
            }
            return;
        }
        CheckConnection().Driver().Execute(UpdateStatement(shape), values);
        return;
    }
    // An edit that changed nothing is not sent to the server.
    if (values.isEmpty()) {
        return;
    }
    // Held inserts go first, so an update never reaches the server before an insert that was
    // posted earlier.
    SendHeldInserts();
    TDbDriver& driver = CheckConnection().Driver();
    for (TField* key : columns.Key) {
        // The row is found by the key it had before this edit.
        values.append(TBoundValue{key->DataType(), key->Size(), CurrentRowValue(key)});
    }
    const TExecResult result = driver.Execute(UpdateStatement(shape), values);
    // No affected row means the key matched nothing, so the change is reported as failed instead
    // of being lost silently.
    if (result.RowsAffected == 0) {
        DatabaseError(QStringLiteral("Record not found or changed by another user"));
    }
}

void TCustomMSDataSet::InternalDelete() {
    SendHeldInserts();
    const TUpdateColumns& columns = UpdateColumns();
    QList<TBoundValue> values;
    for (TField* key : columns.Key) {
        // A delete binds only the key values; its shape is the kind letter alone.
        values.append(TBoundValue{key->DataType(), key->Size(), key->AsVariant()});
    }
    const QByteArray shape(1, 'D');
    const TExecResult result = CheckConnection().Driver().Execute(UpdateStatement(shape), values);
    if (result.RowsAffected == 0) {
        DatabaseError(QStringLiteral("Record not found or changed by another user"));
    }
}

// ---------------------------------------------------------------------------------------------

void TMSStoredProc::SetStoredProcName(const QString& AName) {
    Close();
    // The name is trimmed, and Close runs first so open rows never belong to another procedure.
    FStoredProcName = AName.trimmed();
}

void TMSStoredProc::SetSQL(const QString& AText) {
    const QRegularExpressionMatch match = CallPattern().match(AText);
    if (!match.hasMatch()) {
        // A bare name names the procedure; its parameters are made by the caller.
        if (AText.trimmed().contains(QRegularExpression(QStringLiteral("\\s")))) {
            DatabaseError(QStringLiteral("Not a procedure call: %1").arg(AText.simplified()));
        }
        TCustomMSDataSet::SetSQL(QString());
        SetStoredProcName(AText);
        return;
    }
    TCustomMSDataSet::SetSQL(AText);
    // The names from the call text replace the ones the base SetSQL parsed: the return parameter
    // first, then each argument with its leading colon removed, and empty arguments skipped.
    FStoredProcName = match.captured(2);
    QStringList names;
    if (!match.captured(1).isEmpty()) {
        names.append(match.captured(1));
    }
    for (const QString& argument : match.captured(3).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString name = argument.trimmed();
        if (name.startsWith(QLatin1Char(':'))) {
            name = name.mid(1);
        }
        if (!name.isEmpty()) {
            names.append(name);
        }
    }
    Params().SetNames(names);
    if (!match.captured(1).isEmpty()) {
        TParam& result = Params().ParamByName(match.captured(1));
        // The return parameter is marked as a result and defaults to an integer type when no type
        // is set yet.
        result.SetParamType(ptResult);
        if (result.DataType() == ftUnknown) {
            result.SetDataType(ftInteger);
        }
    }
}

void TMSStoredProc::ExecProc() {
    // Closes first and runs the call without opening; the returned result set is not read into
    // rows.
    Close();
    RunStatement();
}

TExecResult TMSStoredProc::RunStatement() {
    if (FStoredProcName.isEmpty()) {
        DatabaseError(QStringLiteral("No stored procedure name"));
    }
    TMSConnection& connection = CheckConnection();
    Params().SetOwnerName(Name());
    QList<TProcParam> params;
    for (int i = 0; i < Params().Count(); ++i) {
        const TParam& p = Params()[i];
        params.append(TProcParam{p.Name(), p.DataType(), p.Size(),
                                 p.ParamType() == ptUnknown ? ptInput : p.ParamType(), p.Value()});
    }
    const TExecResult result = connection.Driver().ExecuteProcedure(FStoredProcName, params);
    // Copies params[i] back into parameter i, index for index, for output, in/out and result
    // parameters only; input parameters keep the values the caller set.
    for (int i = 0; i < Params().Count(); ++i) {
        TParam& p = Params()[i];
        if (p.ParamType() == ptOutput || p.ParamType() == ptInputOutput ||
            p.ParamType() == ptResult) {
            p.SetValue(params[i].Value);
        }
    }
    return result;
}
