/*
 * Runs a small batch of procedure calls without passing it to the engine as SQL: SET NOCOUNT,
 * DECLARE of typed variables, EXEC with named arguments, OUTPUT and a captured return value, and
 * SELECT of variables. RunProcedureBatch scans the text with ScanTSql, TParser turns the tokens
 * into statements and counts the "?" placeholders, then every declaration and use is checked
 * before anything runs. The statements then run in order against the driver, with variable values
 * kept in one map. Each EXEC that has a result set and each SELECT add one TExecResult; false
 * means the text is not such a batch.
 */
#include "platform/tds/TdsProcedureBatch.h"

#include "platform/tds/TdsStatements.h"

#include <QHash>

#include <optional>

namespace {

// A declared variable: its engine type, its size for strings and blobs (0 otherwise, and for MAX),
// and its current value, null until set.
struct TVariable {
    TFieldType Type = ftString;
    int Size = 0;
    QVariant Value;
};

// An operand: a "?" (its index among the values), a variable, or a literal.
struct TOperand {
    // -1 when the operand is no placeholder; an operand with neither placeholder nor variable is a
    // literal, null for NULL.
    int Placeholder = -1;
    QString Variable; // lower case, with "@"
    QVariant Literal;
};

struct TArgument {
    QString Name; // without "@"
    TOperand Value;
    bool Output = false;
};

struct TSelectItem {
    QString Variable;
    QString Alias;
};

// One statement of the batch, already checked.
struct TStatement {
    // Declared and Initial run in parallel, one entry per declared variable; ReturnVariable is
    // empty unless the statement is EXEC @v = name.
    enum TKind { skNoCount, skDeclare, skExec, skSelect } Kind = skNoCount;
    QList<QPair<QString, TVariable>> Declared;
    QList<std::optional<TOperand>> Initial;
    QString ReturnVariable;
    QString Procedure;
    QList<TArgument> Arguments;
    QList<TSelectItem> Items;
};

// A recursive-descent reader over the tokens. Symbol, Word, Variable and Number advance FAt only
// when the token has the asked kind. Parse returns false on the first statement it cannot read,
// which rejects the whole batch.
class TParser {
public:
    TParser(const QList<TTSqlToken>& ATokens) : FTokens(ATokens) {}

    bool Parse(QList<TStatement>& AStatements) {
        while (FAt < FTokens.size()) {
            // Empty statements, such as doubled semicolons, are skipped.
            if (Symbol(";")) {
                continue;
            }
            TStatement s;
            if (Word("SET")) {
                // Both ON and OFF are accepted; neither does anything at run time.
                if (!Word("NOCOUNT") || !(Word("ON") || Word("OFF"))) {
                    return false;
                }
                s.Kind = TStatement::skNoCount;
            } else if (Word("DECLARE")) {
                s.Kind = TStatement::skDeclare;
                // e.g. DECLARE @a int = ?, @b nvarchar(20) adds two entries, the first set from
                // the first placeholder.
                do {
                    QString name;
                    TVariable v;
                    if (!Variable(name) || !Type(v)) {
                        return false;
                    }
                    std::optional<TOperand> initial;
                    if (Symbol("=")) {
                        TOperand o;
                        if (!Operand(o)) {
                            return false;
                        }
                        initial = o;
                    }
                    s.Declared.append({name, v});
                    s.Initial.append(initial);
                } while (Symbol(","));
            } else if (Word("EXEC") || Word("EXECUTE")) {
                s.Kind = TStatement::skExec;
                // Tries EXEC @r = name; when no "=" follows the variable, FAt goes back and the
                // tokens are read as the procedure name.
                const qsizetype save = FAt;
                QString target;
                if (Variable(target) && Symbol("=")) {
                    s.ReturnVariable = target;
                } else {
                    FAt = save;
                }
                if (!ProcedureName(s.Procedure)) {
                    return false;
                }
                if (FAt < FTokens.size() && !IsSymbol(";")) {
                    do {
                        TArgument a;
                        QString name;
                        if (!Variable(name) || !Symbol("=")) {
                            return false; // arguments are named: the engine matches by name
                        }
                        a.Name = name.mid(1);
                        if (!Operand(a.Value)) {
                            return false;
                        }
                        // OUTPUT is accepted only on a variable, which receives the value after
                        // the call.
                        a.Output = Word("OUTPUT") || Word("OUT");
                        if (a.Output && a.Value.Variable.isEmpty()) {
                            return false;
                        }
                        s.Arguments.append(a);
                    } while (Symbol(","));
                }
            } else if (Word("SELECT")) {
                s.Kind = TStatement::skSelect;
                do {
                    TSelectItem item;
                    if (!Variable(item.Variable)) {
                        return false;
                    }
                    // AS is optional and the alias too: a word or quoted name after the variable
                    // becomes the alias, so SELECT @a b names the column b; without one the column
                    // name stays empty.
                    Word("AS");
                    if (FAt < FTokens.size() &&
                        (FTokens[FAt].Kind == TTSqlToken::tkQuotedName ||
                         FTokens[FAt].Kind == TTSqlToken::tkWord) &&
                        !IsSymbol(",")) {
                        item.Alias = FTokens[FAt++].Text;
                    }
                    s.Items.append(item);
                } while (Symbol(","));
            } else {
                return false;
            }
            AStatements.append(s);
            // After each statement the next token must be a semicolon or the end of the text.
            if (FAt < FTokens.size() && !Symbol(";")) {
                return false;
            }
        }
        return true;
    }

    int Placeholders() const { return FPlaceholders; }

private:
    bool IsSymbol(const char* AText) const {
        return FAt < FTokens.size() && FTokens[FAt].Kind == TTSqlToken::tkSymbol &&
               FTokens[FAt].Text == QLatin1String(AText);
    }
    bool Symbol(const char* AText) {
        if (IsSymbol(AText)) {
            ++FAt;
            return true;
        }
        return false;
    }
    bool Word(const char* AWord) {
        if (FAt < FTokens.size() && FTokens[FAt].IsWord(AWord)) {
            ++FAt;
            return true;
        }
        return false;
    }
    // Names starting with @@ are refused; names are lower-cased, so @Id and @id are one variable.
    bool Variable(QString& AName) {
        if (FAt < FTokens.size() && FTokens[FAt].Kind == TTSqlToken::tkVariable &&
            !FTokens[FAt].Text.startsWith(QLatin1String("@@"))) {
            AName = FTokens[FAt++].Text.toLower();
            return true;
        }
        return false;
    }
    bool Number(int& AValue) {
        if (FAt < FTokens.size() && FTokens[FAt].Kind == TTSqlToken::tkNumber) {
            bool ok = false;
            AValue = FTokens[FAt++].Text.toInt(&ok);
            return ok;
        }
        return false;
    }
    // Reads a type name with an optional (n), (MAX) or (p, s). Scale and MAX are read and dropped,
    // and only string and blob types keep the size: decimal(10,2) gives ftFloat with size 0,
    // nvarchar(MAX) gives ftString with size 0.
    bool Type(TVariable& AVariable) {
        if (FAt >= FTokens.size() || FTokens[FAt].Kind != TTSqlToken::tkWord) {
            return false;
        }
        const QString type = FTokens[FAt++].Text.toLower();
        int size = 0;
        if (Symbol("(")) {
            if (!Word("MAX") && !Number(size)) {
                return false;
            }
            int scale = 0;
            if (Symbol(",") && !Number(scale)) {
                return false;
            }
            if (!Symbol(")")) {
                return false;
            }
        }
        static const QHash<QString, TFieldType> types = {
            {QStringLiteral("int"), ftInteger},       {QStringLiteral("smallint"), ftInteger},
            {QStringLiteral("tinyint"), ftInteger},   {QStringLiteral("bigint"), ftLargeint},
            {QStringLiteral("bit"), ftBoolean},       {QStringLiteral("float"), ftFloat},
            {QStringLiteral("real"), ftFloat},        {QStringLiteral("decimal"), ftFloat},
            {QStringLiteral("numeric"), ftFloat},     {QStringLiteral("money"), ftFloat},
            {QStringLiteral("datetime"), ftDateTime}, {QStringLiteral("datetime2"), ftDateTime},
            {QStringLiteral("date"), ftDateTime},     {QStringLiteral("smalldatetime"), ftDateTime},
            {QStringLiteral("varbinary"), ftBlob},    {QStringLiteral("binary"), ftBlob},
            {QStringLiteral("image"), ftBlob},        {QStringLiteral("varchar"), ftString},
            {QStringLiteral("nvarchar"), ftString},   {QStringLiteral("char"), ftString},
            {QStringLiteral("nchar"), ftString},      {QStringLiteral("text"), ftString},
            {QStringLiteral("ntext"), ftString},
        };
        const auto found = types.constFind(type);
        if (found == types.constEnd()) {
            return false;
        }
        AVariable.Type = found.value();
        AVariable.Size = AVariable.Type == ftString || AVariable.Type == ftBlob ? size : 0;
        return true;
    }
    // A leading minus is only valid before a number. A number that does not fit a long long, e.g.
    // 1.5, becomes a double.
    bool Operand(TOperand& AOperand) {
        if (Symbol("?")) {
            AOperand.Placeholder = FPlaceholders++;
            return true;
        }
        if (Variable(AOperand.Variable)) {
            return true;
        }
        if (Word("NULL")) {
            return true;
        }
        const bool negative = Symbol("-");
        if (FAt < FTokens.size() && FTokens[FAt].Kind == TTSqlToken::tkNumber) {
            const QString text = (negative ? QStringLiteral("-") : QString()) + FTokens[FAt++].Text;
            bool ok = false;
            const qlonglong whole = text.toLongLong(&ok);
            AOperand.Literal = ok ? QVariant(whole) : QVariant(text.toDouble());
            return true;
        }
        if (!negative && FAt < FTokens.size() && FTokens[FAt].Kind == TTSqlToken::tkString) {
            AOperand.Literal = FTokens[FAt++].Text;
            return true;
        }
        return false;
    }
    // Joins the dotted parts, quoted names bracketed again with "]" doubled. Extra dots add empty
    // parts, so db..proc keeps its empty middle part. Fails when nothing was read or the last part
    // is empty.
    bool ProcedureName(QString& AName) {
        QStringList parts;
        while (FAt < FTokens.size() && (FTokens[FAt].Kind == TTSqlToken::tkWord ||
                                        FTokens[FAt].Kind == TTSqlToken::tkQuotedName)) {
            const TTSqlToken& t = FTokens[FAt++];
            parts.append(t.Kind == TTSqlToken::tkQuotedName
                             ? QLatin1Char('[') +
                                   QString(t.Text).replace(QLatin1Char(']'), QLatin1String("]]")) +
                                   QLatin1Char(']')
                             : t.Text);
            if (!Symbol(".")) {
                break;
            }
            while (Symbol(".")) {
                parts.append(QString());
            }
        }
        AName = parts.join(QLatin1Char('.'));
        return !parts.isEmpty() && !parts.back().isEmpty();
    }

    const QList<TTSqlToken>& FTokens;
    qsizetype FAt = 0;
    int FPlaceholders = 0;
};

} // namespace

bool RunProcedureBatch(TDbDriver& ADriver, const QString& AText, const QList<TBoundValue>& AValues,
                       std::vector<TExecResult>& AResults) {
    // Every request is asked: a text without EXEC is no call batch, and is not read whole.
    if (!AText.contains(QLatin1String("EXEC"), Qt::CaseInsensitive)) {
        return false;
    }
    const QList<TTSqlToken> tokens = ScanTSql(AText);
    QList<TStatement> statements;
    TParser parser(tokens);
    // The placeholder count must equal the number of bound values, so the n-th "?" takes
    // AValues[n].
    if (!parser.Parse(statements) || parser.Placeholders() != AValues.size()) {
        return false;
    }
    // Declarations are collected from the whole batch before anything runs, so a variable may be
    // used by a statement written before its DECLARE. A variable declared twice rejects the batch,
    // as does a batch with no EXEC.
    bool calls = false;
    QHash<QString, TVariable> variables;
    for (const TStatement& s : statements) {
        calls = calls || s.Kind == TStatement::skExec;
        for (const auto& declared : s.Declared) {
            if (variables.contains(declared.first)) {
                return false;
            }
            variables.insert(declared.first, declared.second);
        }
    }
    if (!calls) {
        return false;
    }
    // Every variable used is declared before the batch runs anything.
    for (const TStatement& s : statements) {
        for (const TArgument& a : s.Arguments) {
            if (!a.Value.Variable.isEmpty() && !variables.contains(a.Value.Variable)) {
                return false;
            }
        }
        for (const TSelectItem& i : s.Items) {
            if (!variables.contains(i.Variable)) {
                return false;
            }
        }
        if (!s.ReturnVariable.isEmpty() && !variables.contains(s.ReturnVariable)) {
            return false;
        }
    }
    // Resolves an operand: a placeholder yields its bound value as given, a variable its declared
    // type and size with its current value, a literal a type derived from its QVariant type with
    // size 0.
    const auto value = [&](const TOperand& AOperand) -> TBoundValue {
        if (AOperand.Placeholder >= 0) {
            return AValues[AOperand.Placeholder];
        }
        if (!AOperand.Variable.isEmpty()) {
            const TVariable& v = variables[AOperand.Variable];
            return TBoundValue{v.Type, v.Size, v.Value};
        }
        return TBoundValue{FieldTypeOfMetaType(AOperand.Literal.typeId()), 0, AOperand.Literal};
    };
    for (const TStatement& s : statements) {
        switch (s.Kind) {
        case TStatement::skNoCount:
            break;
        case TStatement::skDeclare:
            for (qsizetype i = 0; i < s.Declared.size(); ++i) {
                if (s.Initial[i]) {
                    // The initial value is taken when this DECLARE runs, so DECLARE @b int = @a
                    // sees @a as it is at that point.
                    variables[s.Declared[i].first].Value = value(*s.Initial[i]).Value;
                }
            }
            break;
        case TStatement::skExec: {
            QList<TProcParam> params;
            // The return value goes first, as a result parameter, so argument i sits at params[i +
            // 1].
            params.append(
                TProcParam{QStringLiteral("RETURN_VALUE"), ftInteger, 0, ptResult, QVariant()});
            for (const TArgument& a : s.Arguments) {
                const TBoundValue v = value(a.Value);
                params.append(TProcParam{a.Name, v.DataType, v.Size,
                                         a.Output ? ptInputOutput : ptInput, v.Value});
            }
            // An exception from the driver ends the batch; results already added stay in AResults.
            TExecResult result = ADriver.ExecuteProcedure(s.Procedure, params);
            if (result.HasResultSet) {
                AResults.push_back(std::move(result));
            }
            if (!s.ReturnVariable.isEmpty()) {
                // A null return value is stored as 0.
                variables[s.ReturnVariable].Value =
                    params.front().Value.isNull() ? QVariant(0) : params.front().Value;
            }
            for (qsizetype i = 0; i < s.Arguments.size(); ++i) {
                if (s.Arguments[i].Output) {
                    // Each OUTPUT argument's variable takes the Value of its parameter as it
                    // stands after the call.
                    variables[s.Arguments[i].Value.Variable].Value = params[i + 1].Value;
                }
            }
            break;
        }
        case TStatement::skSelect: {
            // A SELECT of variables yields one row whose columns take each variable's declared
            // type and size, named by its alias.
            TExecResult result;
            result.HasResultSet = true;
            QList<QVariant> row;
            for (const TSelectItem& item : s.Items) {
                const TVariable& v = variables[item.Variable];
                TColumnInfo column;
                column.Name = item.Alias;
                column.DataType = v.Type;
                column.Size = v.Size;
                result.ResultSet.Columns.append(column);
                row.append(v.Value);
            }
            result.ResultSet.Rows.push_back(row);
            AResults.push_back(std::move(result));
            break;
        }
        }
    }
    return true;
}
