/*
 * Rewrites one T-SQL statement, given as a list of nodes, into SQLite text and records facts about
 * it in FStatement. A node is a leaf holding a token, a parenthesis group or a CASE group. Write
 * dispatches on the first word: SELECT, INSERT, UPDATE and DELETE go through Sequence, which walks
 * one level of nodes from left to right and hands each node to a handler. Each handler appends
 * elements with a role to the level's output, sets level flags (TableNext, InFrom, InSelectList,
 * DivisorNext) that steer how later nodes are read, and moves At forward. Groups and function
 * arguments recurse into Sequence. FDepth, FParamCount and the temp/regular table flags are shared
 * across the recursion and checked by Finish.
 */
#include "platform/embedded/TSqlWriter.h"

#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/TSqlKeywords.h"
#include "platform/runtime/Exception.h"

#include <QHash>
#include <QSet>

namespace SqlRewrite {

void TWriter::Write(const TNodes& ANodes) {
    // ANodes must not be empty, since front() is read before any other check.
    if (!ANodes.front().Is(K::Name)) {
        SyntaxNear(NodeText(ANodes.front()));
    }
    // Kept in a member because FromClause, IntoClause and TransactionStatement test it while
    // deeper levels are being written.
    FFirstWord = Upper(ANodes.front());
    const QString& w = FFirstWord;
    if (w == QLatin1String("SELECT")) {
        FStatement.Sql = Sequence(ANodes);
    } else if (w == QLatin1String("INSERT") || w == QLatin1String("UPDATE") ||
               w == QLatin1String("DELETE")) {
        FStatement.IsDml = true;
        FStatement.Sql = Sequence(ANodes);
    } else if (w == QLatin1String("CREATE")) {
        // Any CREATE other than CREATE TABLE is handed to CreateIndex.
        if (ANodes.size() > 1 && ANodes[1].IsWord("TABLE")) {
            CreateTable(ANodes);
        } else {
            CreateIndex(ANodes);
        }
    } else if (w == QLatin1String("DROP")) {
        DropTable(ANodes);
    } else if (w == QLatin1String("SET")) {
        SetStatement(ANodes);
    } else if (w == QLatin1String("BEGIN") || w == QLatin1String("COMMIT") ||
               w == QLatin1String("ROLLBACK")) {
        TransactionStatement(ANodes);
    } else {
        Unsupported(QStringLiteral("the statement %1").arg(w));
    }
    Finish();
}

void TWriter::Finish() {
    FStatement.ParamCount = FParamCount;
    // A local #table sets FUsesRegular, not FUsesTemp, so only ## tables and the tempdb catalog
    // view count as temp here.
    if (FUsesTemp && FUsesRegular) {
        Unsupported(QStringLiteral(
            "a statement that uses a global temporary table (##name) together with other tables"));
    }
    if (FUsesTemp && FStatement.ReadsRowCount) {
        Unsupported(QStringLiteral("@@ROWCOUNT in a statement on a global temporary table"));
    }
    // Only a plain statement becomes skGlobalTemp; SET and transaction statements have already set
    // a Kind of their own.
    if (FUsesTemp && FStatement.Kind == skSql) {
        FStatement.Kind = skGlobalTemp;
    }
}

void TLevel::EndSelectItem() {
    // Nothing is done outside a select list or for an empty item, for example when a comma follows
    // another comma.
    if (!InSelectList || Out.size() <= ItemBegin) {
        return;
    }
    const size_t count = Out.size() - ItemBegin;
    // A lone column keeps its T-SQL name: t.col is written as "t"."col" with Label col, which
    // becomes "t"."col" AS "col".
    if (count == 1 && !Out[ItemBegin].Label.isEmpty()) {
        Out[ItemBegin].Text += QStringLiteral(" AS ") + SqliteQuoted(Out[ItemBegin].Label);
        return;
    }
    if (!StatementLevel) {
        return; // only the statement's own columns reach the client
    }
    // SQL Server gives an expression without an alias no name, where SQLite would name it after
    // its rewritten text.
    const TElem& last = Out.back();
    // Star items are left as they are, since they expand to many columns.
    const bool star =
        count == 1 && (last.Text == QLatin1String("*") || last.Text.endsWith(QLatin1String(".*")));
    const TElem* before = count >= 2 ? &Out[Out.size() - 2] : nullptr;
    // An item counts as aliased when its element before last is AS, or when two operands stand
    // side by side and the last is a name or a string: in "a + 1 total", "1" and "total" are
    // adjacent operands and total has a Label.
    const bool aliased =
        before && (before->Text == QLatin1String("AS") ||
                   (before->Role == TRole::Operand && last.Role == TRole::Operand &&
                    (!last.Label.isEmpty() || last.Text.startsWith(QLatin1Char('\'')))));
    // For "a + 1" the element before last is "+", so AS "" is appended and the column stays
    // unnamed.
    if (!star && !aliased) {
        Push(QStringLiteral("AS"), TRole::Other);
        Push(QStringLiteral("\"\""), TRole::Other);
    }
}

QString TWriter::Sequence(const TNodes& ANodes, size_t ABegin, size_t AEnd) {
    struct TDepth {
        int& Depth;
        // Raises FDepth for the length of this call and lowers it again on return or on a throw,
        // so FDepth == 1 only in the outermost call.
        explicit TDepth(int& ADepth) : Depth(++ADepth) {}
        ~TDepth() { --Depth; }
    } depth(FDepth);
    // The last argument is true only for the outermost Sequence, the level whose columns reach the
    // client.
    TLevel level(ANodes, ABegin, AEnd, FDepth == 1);
    while (level.At < level.End) {
        // After / or %, the operand the step writes is the divisor.
        struct TDivisor {
            TLevel& Level;
            const size_t Before;
            const bool Active;
            // Active is read before the step runs, so the "/" step itself is never affected; the
            // step after it is. For "a / b", the step that writes b ends by wrapping b.
            ~TDivisor() {
                if (Active) {
                    Level.MarkDivisor(Before);
                }
            }
        } divisor{level, level.Out.size(), level.DivisorNext};
        // A table reference may span several nodes, such as a name chain, an alias and hints, so
        // TableReference returns the index to resume at.
        if (level.TableNext) {
            level.TableNext = false;
            level.At = TableReference(ANodes, level.At, level.End, level.TableContext, level.Out);
            continue;
        }
        const TNode& node = level.Node();
        // Non-leaf nodes are parenthesis or CASE groups, each written as one operand.
        if (node.Type != TNode::Leaf) {
            level.ItemStart = false;
            Group(level);
            continue;
        }
        switch (node.Token->Kind) {
        case K::String:
        case K::Number:
        case K::Parameter:
        case K::Variable:
        case K::SystemVariable:
            Literal(level);
            break;
        case K::Operator:
            Operator(level);
            break;
        case K::Comma:
            Comma(level);
            break;
        case K::Dot:
        case K::Semicolon:
        case K::LParen:
        case K::RParen:
            // A bare dot, semicolon or parenthesis leaf cannot begin a step at this point and is
            // refused.
            SyntaxNear(node.Token->Text);
        case K::Name:
        case K::QuotedName:
            if (IsReserved(node)) {
                Keyword(level);
            } else {
                NameOrCall(level);
            }
            break;
        }
    }
    // The last select item has no comma or clause after it to close it, so it is closed here.
    level.EndSelectItem();
    // "SELECT * FROM" ends with TableNext still set and fails here.
    if (level.TableNext) {
        throw EDatabaseError(QStringLiteral("Incorrect syntax: a table name is missing."));
    }
    QString text = FoldAdditions(level.Out);
    if (!level.Limit.isEmpty()) {
        // SQLite applies a trailing LIMIT to the whole compound, not to the one SELECT that
        // carried TOP.
        if (level.Compound) {
            Unsupported(QStringLiteral("TOP in a UNION, EXCEPT or INTERSECT"));
        }
        text += QStringLiteral(" LIMIT ") + level.Limit;
    }
    return text;
}

// Parentheses and CASE ... END: one operand, written as a level of its own.
void TWriter::Group(TLevel& ALevel) {
    const TNode& node = ALevel.Node();
    if (node.Type == TNode::Paren) {
        // The recursion runs at depth 2 or more, so items inside the group get no AS "".
        ALevel.Push(QLatin1Char('(') + Sequence(node.Children) + QLatin1Char(')'), TRole::Operand);
    } else {
        ALevel.Push(QStringLiteral("CASE ") + CaseBody(node.Children) + QStringLiteral(" END"),
                    TRole::Operand);
    }
    ++ALevel.At;
}

void TWriter::Literal(TLevel& ALevel) {
    const TSqlToken& token = *ALevel.Node().Token;
    const bool itemStart = ALevel.ItemStart;
    ALevel.ItemStart = false;
    switch (token.Kind) {
    case K::String:
        // Refuses "'alias' = expression" only at the start of a select item.
        if (itemStart && ALevel.EqualsFollows()) {
            Unsupported(QStringLiteral("the select-list alias form \"'alias' = expression\" "
                                       "(write expression AS alias)"));
        }
        ALevel.Push(SqlString(token.Text), TRole::Operand);
        break;
    case K::Number:
        if (token.Text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            Unsupported(QStringLiteral("the binary literal %1").arg(token.Text));
        }
        ALevel.Push(token.Text, TRole::Operand);
        break;
    case K::Parameter:
        // Each ? becomes an explicitly numbered ?1, ?2 and so on, in the order it is written,
        // sharing the counter with TopCount. In "SELECT TOP (?) a FROM t WHERE b = ?", TOP gets ?1
        // and b gets ?2, so the binding order holds even though LIMIT ?1 is moved to the end of
        // the text.
        ALevel.Push(QLatin1Char('?') + QString::number(++FParamCount), TRole::Operand);
        break;
    case K::SystemVariable:
        if (SameName(token.Text, "@@TRANCOUNT")) {
            ALevel.Push(QLatin1String(TSqlRewriter::TranCountFunction) + QStringLiteral("()"),
                        TRole::Operand);
            break;
        }
        if (!SameName(token.Text, "@@ROWCOUNT")) {
            Unsupported(token.Text.toUpper());
        }
        // Recorded so that Finish can refuse @@ROWCOUNT together with a global temporary table.
        FStatement.ReadsRowCount = true;
        ALevel.Push(QLatin1String(TSqlRewriter::RowCountFunction) + QStringLiteral("()"),
                    TRole::Operand);
        break;
    default:
        // Local variables (@name) reach this branch and are refused.
        Unsupported(QStringLiteral("the variable %1").arg(token.Text));
    }
    ++ALevel.At;
}

void TWriter::Operator(TLevel& ALevel) {
    ALevel.ItemStart = false;
    const QString& op = ALevel.Node().Token->Text;
    const bool afterOperand = ALevel.LastRole() == TRole::Operand;
    // A + or - right after an operand is binary; otherwise it is a sign, as in "-a" or "(-1)".
    if (op == QLatin1String("+") || op == QLatin1String("-")) {
        ALevel.Push(op, afterOperand ? TRole::Binary : TRole::Unary);
    } else if (op == QLatin1String("*")) {
        // A * that follows no operand is a star, as in "SELECT *" or "COUNT(*)", not a product.
        ALevel.Push(op, afterOperand ? TRole::Binary : TRole::Other);
    } else if (op == QLatin1String("/") || op == QLatin1String("%")) {
        ALevel.Push(op, TRole::Binary);
        // The operand written next is the divisor; Sequence wraps it through MarkDivisor.
        ALevel.DivisorNext = true;
    } else if (op == QLatin1String("!=")) {
        ALevel.Push(QStringLiteral("<>"), TRole::Other);
    } else if (op == QLatin1String("!<")) {
        // "!<" means not less than, which is ">=".
        ALevel.Push(QStringLiteral(">="), TRole::Other);
    } else if (op == QLatin1String("!>")) {
        ALevel.Push(QStringLiteral("<="), TRole::Other);
    } else if (op == QLatin1String("&") || op == QLatin1String("|") || op == QLatin1String("^") ||
               op == QLatin1String("~")) {
        Unsupported(QStringLiteral("the bitwise operator %1").arg(op));
    } else {
        ALevel.Push(op, TRole::Other);
    }
    ++ALevel.At;
}

// Separates the items of a select list, of a FROM clause and of everything else alike.
void TWriter::Comma(TLevel& ALevel) {
    ALevel.EndSelectItem();
    ALevel.Push(QStringLiteral(","), TRole::Other);
    // The next item is counted from just after the comma, which EndSelectItem depends on.
    ALevel.ItemBegin = ALevel.Out.size();
    if (ALevel.InFrom) {
        // In a FROM list the node after a comma is always read as a table reference.
        ALevel.TableNext = true;
        ALevel.TableContext = TTableContext::From;
    }
    ALevel.ItemStart = ALevel.InSelectList;
    ++ALevel.At;
}

void TWriter::Keyword(TLevel& ALevel) {
    ALevel.ItemStart = false;
    const QString word = Upper(ALevel.Node());
    static const QSet<QString> reservedFunctions = {
        QStringLiteral("COALESCE"), QStringLiteral("NULLIF"), QStringLiteral("LEFT"),
        QStringLiteral("RIGHT"), QStringLiteral("CONVERT")};
    // These words are calls only when an argument group follows; without one, as in "LEFT JOIN",
    // the word passes on as a plain keyword.
    if (ALevel.CallFollows() && reservedFunctions.contains(word)) {
        ReservedCall(ALevel);
        return;
    }
    using THandler = void (TWriter::*)(TLevel&);
    static const QHash<QString, THandler> clauses = {
        {QStringLiteral("SELECT"), &TWriter::SelectClause},
        {QStringLiteral("FROM"), &TWriter::FromClause},
        {QStringLiteral("JOIN"), &TWriter::JoinClause},
        {QStringLiteral("INTO"), &TWriter::IntoClause},
        {QStringLiteral("INSERT"), &TWriter::DataChangeClause},
        {QStringLiteral("UPDATE"), &TWriter::DataChangeClause},
        {QStringLiteral("DELETE"), &TWriter::DataChangeClause},
        {QStringLiteral("SET"), &TWriter::UpdateSetClause},
        {QStringLiteral("WHERE"), &TWriter::FilterClause},
        {QStringLiteral("GROUP"), &TWriter::FilterClause},
        {QStringLiteral("ORDER"), &TWriter::FilterClause},
        {QStringLiteral("HAVING"), &TWriter::FilterClause},
        {QStringLiteral("UNION"), &TWriter::SetOperator},
        {QStringLiteral("EXCEPT"), &TWriter::SetOperator},
        {QStringLiteral("INTERSECT"), &TWriter::SetOperator},
        {QStringLiteral("NULL"), &TWriter::Constant},
        {QStringLiteral("CURRENT_TIMESTAMP"), &TWriter::Constant},
    };
    const auto clause = clauses.constFind(word);
    if (clause != clauses.constEnd()) {
        (this->*clause.value())(ALevel);
        return;
    }
    if (word == QLatin1String("WITH")) {
        Unsupported(QStringLiteral("WITH here (common table expressions)"));
    }
    // TOP is taken only straight after SELECT, in SelectClause; anywhere else it is refused.
    if (word == QLatin1String("TOP")) {
        Unsupported(QStringLiteral("TOP here"));
    }
    // Any other keyword must be in PlainKeywords, and it is then written upper-cased as it stands.
    if (!PlainKeywords().contains(word)) {
        Unsupported(QStringLiteral("the keyword %1").arg(word));
    }
    ALevel.Push(word, TRole::Other);
    ++ALevel.At;
}

// COALESCE, NULLIF, LEFT, RIGHT and CONVERT are reserved words that are also functions.
void TWriter::ReservedCall(TLevel& ALevel) {
    TNameChain chain;
    chain.Parts.append(ALevel.Node().Token->Text);
    // The node after the word is its argument group, and both are consumed.
    ALevel.Push(FunctionCall(chain, ALevel.Nodes[ALevel.At + 1]), TRole::Operand);
    ALevel.At += 2;
}

void TWriter::SelectClause(TLevel& ALevel) {
    const TNodes& nodes = ALevel.Nodes;
    ALevel.Push(QStringLiteral("SELECT"), TRole::Other);
    ++ALevel.At;
    if (ALevel.At < ALevel.End &&
        (nodes[ALevel.At].IsWord("DISTINCT") || nodes[ALevel.At].IsWord("ALL"))) {
        ALevel.Push(Upper(nodes[ALevel.At]), TRole::Other);
        ++ALevel.At;
    }
    if (ALevel.At < ALevel.End && nodes[ALevel.At].IsWord("TOP")) {
        // A second TOP in the same level means a compound with TOP in more than one SELECT.
        if (!ALevel.Limit.isEmpty()) {
            Unsupported(QStringLiteral("TOP in a UNION, EXCEPT or INTERSECT"));
        }
        ++ALevel.At;
        // TopCount moves At past the count and any modifiers.
        ALevel.Limit = TopCount(nodes, ALevel.At, ALevel.End);
    }
    ALevel.InSelectList = true;
    ALevel.ItemStart = true;
    ALevel.ItemBegin = ALevel.Out.size();
}

void TWriter::FromClause(TLevel& ALevel) {
    ALevel.EndSelectItem();
    // Only "DELETE FROM t" qualifies: the statement level holds just the DELETE element. For
    // "DELETE t", DataChangeClause has already pushed FROM and the table, so a later FROM is a
    // join form.
    const bool deleteTarget =
        ALevel.StatementLevel && FFirstWord == QLatin1String("DELETE") && ALevel.Out.size() == 1;
    // Deeper levels, such as a subquery in the WHERE of an UPDATE, may use FROM freely.
    if (ALevel.StatementLevel && !deleteTarget &&
        (FFirstWord == QLatin1String("DELETE") || FFirstWord == QLatin1String("UPDATE"))) {
        Unsupported(QStringLiteral("%1 ... FROM with a join").arg(FFirstWord));
    }
    ALevel.InFrom = true;
    ALevel.InSelectList = false;
    ALevel.TableNext = true;
    ALevel.TableContext = deleteTarget ? TTableContext::DeleteTarget : TTableContext::From;
    ALevel.Push(QStringLiteral("FROM"), TRole::Other);
    ++ALevel.At;
}

void TWriter::JoinClause(TLevel& ALevel) {
    ALevel.TableNext = true;
    ALevel.TableContext = TTableContext::From;
    ALevel.Push(QStringLiteral("JOIN"), TRole::Other);
    ++ALevel.At;
}

void TWriter::IntoClause(TLevel& ALevel) {
    ALevel.EndSelectItem();
    // INTO is refused outside INSERT, which excludes SELECT ... INTO.
    if (FFirstWord != QLatin1String("INSERT")) {
        Unsupported(QStringLiteral("SELECT ... INTO"));
    }
    ALevel.TableNext = true;
    ALevel.TableContext = TTableContext::Into;
    ALevel.Push(QStringLiteral("INTO"), TRole::Other);
    ++ALevel.At;
}

// INSERT, UPDATE and DELETE open their statement and name its target; "INSERT t" and
// "DELETE t" get the INTO and FROM that SQLite needs.
void TWriter::DataChangeClause(TLevel& ALevel) {
    const TNodes& nodes = ALevel.Nodes;
    const QString word = Upper(ALevel.Node());
    // INSERT, UPDATE and DELETE must be the first node of the outermost level: "SELECT ... UPDATE"
    // or a nested DELETE is a syntax error.
    if (!ALevel.StatementLevel || ALevel.At != ALevel.Begin) {
        SyntaxNear(ALevel.Node().Token->Text);
    }
    ALevel.Push(word, TRole::Other);
    ++ALevel.At;
    if (ALevel.At < ALevel.End && nodes[ALevel.At].IsWord("TOP")) {
        Unsupported(QStringLiteral("TOP in %1").arg(word));
    }
    if (word == QLatin1String("INSERT")) {
        // INTO is always written, and a written INTO is skipped so that it does not appear twice.
        ALevel.Push(QStringLiteral("INTO"), TRole::Other);
        if (ALevel.At < ALevel.End && nodes[ALevel.At].IsWord("INTO")) {
            ++ALevel.At;
        }
        ALevel.TableNext = true;
        ALevel.TableContext = TTableContext::Into;
    } else if (word == QLatin1String("UPDATE")) {
        ALevel.TableNext = true;
        ALevel.TableContext = TTableContext::UpdateTarget;
    } else if (ALevel.At < ALevel.End && !nodes[ALevel.At].IsWord("FROM")) {
        ALevel.Push(QStringLiteral("FROM"), TRole::Other);
        ALevel.InFrom = true;
        ALevel.TableNext = true;
        ALevel.TableContext = TTableContext::DeleteTarget;
    }
}

void TWriter::UpdateSetClause(TLevel& ALevel) {
    // Clearing InFrom keeps the commas of the SET list from being read as table separators.
    ALevel.InFrom = false;
    ALevel.InSelectList = false;
    ALevel.Push(QStringLiteral("SET"), TRole::Other);
    ++ALevel.At;
}

// WHERE, GROUP BY, ORDER BY and HAVING end the select list and the FROM clause.
void TWriter::FilterClause(TLevel& ALevel) {
    ALevel.EndSelectItem();
    ALevel.InFrom = false;
    ALevel.InSelectList = false;
    ALevel.Push(Upper(ALevel.Node()), TRole::Other);
    ++ALevel.At;
}

void TWriter::SetOperator(TLevel& ALevel) {
    ALevel.EndSelectItem();
    ALevel.InFrom = false;
    ALevel.InSelectList = false;
    // Makes Sequence refuse a TOP in this level once it is finished.
    ALevel.Compound = true;
    ALevel.Push(Upper(ALevel.Node()), TRole::Other);
    ++ALevel.At;
}

void TLevel::MarkDivisor(size_t AFrom) {
    // Sign operators are skipped, so in "a / -b" the b is wrapped. When a step pushes only signs,
    // DivisorNext stays set and the next step tries again.
    for (size_t i = AFrom; i < Out.size(); ++i) {
        if (Out[i].Role == TRole::Unary) {
            continue; // the operand is still to come
        }
        if (Out[i].Role == TRole::Operand) {
            // "a / (b + c)" gives the division function applied to "(b + c)" as its divisor.
            Out[i].Text = QLatin1String(TSqlRewriter::DivisorFunction) + QLatin1Char('(') +
                          Out[i].Text + QLatin1Char(')');
        }
        // The first element that is not a sign ends the search, and it is wrapped only when it is
        // an operand.
        DivisorNext = false;
        return;
    }
}

void TWriter::Constant(TLevel& ALevel) {
    const QString word = Upper(ALevel.Node());
    // CURRENT_TIMESTAMP is written like GETDATE().
    ALevel.Push(word == QLatin1String("NULL") ? word : GetDateExpression(), TRole::Operand);
    ++ALevel.At;
}

// A name: a column, a function, or in a select list the T-SQL alias form "name = ...".
void TWriter::NameOrCall(TLevel& ALevel) {
    const TNodes& nodes = ALevel.Nodes;
    const bool itemStart = ALevel.ItemStart;
    ALevel.ItemStart = false;
    const TNameChain chain = ReadNameChain(nodes, ALevel.At, ALevel.End);
    // A name chain followed by an argument group is a function call, unless it ends in a star.
    if (!chain.Star && chain.Next < ALevel.End && nodes[chain.Next].Type == TNode::Paren) {
        ALevel.Push(FunctionCall(chain, nodes[chain.Next]), TRole::Operand);
        ALevel.At = chain.Next + 1;
        return;
    }
    // "name = expression" at the start of a select item is the T-SQL alias form and is refused;
    // "a.b = c" has two parts and is not checked.
    if (itemStart && chain.Parts.size() == 1 && chain.Next < ALevel.End &&
        nodes[chain.Next].Type == TNode::Leaf && nodes[chain.Next].Token->IsOperator("=")) {
        Unsupported(QStringLiteral(
            "the select-list alias form \"name = expression\" (write expression AS name)"));
    }
    // The last part becomes the Label that EndSelectItem turns into an alias; a star has none.
    ALevel.Out.push_back(
        {ColumnName(chain), TRole::Operand, chain.Star ? QString() : chain.Parts.back()});
    ALevel.At = chain.Next;
}

// CASE x WHEN y ... compares x with every y, as "=" would.
QString TWriter::CaseBody(const TNodes& ANodes) {
    size_t when = 0;
    while (when < ANodes.size() && !ANodes[when].IsWord("WHEN")) {
        ++when;
    }
    // With no WHEN, or a WHEN first (a searched CASE), the whole body is written as it stands.
    if (when == 0 || when == ANodes.size()) {
        return Sequence(ANodes);
    }
    const QString base = Sequence(ANodes, 0, when);
    // In a simple CASE the expression before the first WHEN is written once, and is passed through
    // Collated unless it is a plain column; the flag tells whether it is a single node.
    return (IsPlainColumn(ANodes, 0, when) ? base : Collated(base, when == 1)) + QLatin1Char(' ') +
           Sequence(ANodes, when, ANodes.size());
}

// T-SQL's ISNULL gives its result the first argument's type and width, which SQLite cannot
// know: only the forms whose result cannot depend on them are taken.
void TWriter::CheckIsNull(const TNode& AArguments) {
    const std::vector<TNodes> args = SplitArguments(AArguments);
    if (args.size() != 2) {
        throw EDatabaseError(QStringLiteral("The isnull function requires 2 argument(s)."));
    }
    const auto only = [](const TNodes& AArg, const auto& ATest) {
        return AArg.size() == 1 && ATest(AArg.front());
    };
    // The call is accepted when the first argument is literally NULL or the replacement is NULL or
    // ''. ISNULL(col, '') passes, and ISNULL(col, 0) is refused.
    const bool nullFirst = only(args[0], [](const TNode& n) { return n.IsWord("NULL"); });
    const bool plainReplacement = only(args[1], [](const TNode& n) {
        return n.IsWord("NULL") || (n.Is(K::String) && n.Token->Text.isEmpty());
    });
    if (!nullFirst && !plainReplacement) {
        Unsupported(QStringLiteral("ISNULL with a replacement other than '' or NULL (its result "
                                   "takes the first argument's type and width)"));
    }
}

QString TWriter::TopCount(const TNodes& ANodes, size_t& AIndex, size_t AEnd) {
    if (AIndex >= AEnd) {
        SyntaxNear(QStringLiteral("TOP"));
    }
    const TNode* count = &ANodes[AIndex];
    // TOP (n) may be wrapped in one pair of parentheses holding a single node.
    if (count->Type == TNode::Paren) {
        if (count->Children.size() != 1) {
            Unsupported(QStringLiteral("TOP with an expression"));
        }
        count = &count->Children.front();
    }
    QString limit;
    if (count->Is(K::Number)) {
        bool ok = false;
        // The count must parse as a 64-bit integer, so "1.5" or "1e3" are refused.
        count->Token->Text.toLongLong(&ok);
        if (!ok) {
            Unsupported(QStringLiteral("TOP %1").arg(count->Token->Text));
        }
        limit = count->Token->Text;
    } else if (count->Is(K::Parameter)) {
        limit = QLatin1Char('?') + QString::number(++FParamCount);
    } else {
        Unsupported(QStringLiteral("TOP with an expression"));
    }
    ++AIndex;
    if (AIndex < AEnd && ANodes[AIndex].IsWord("PERCENT")) {
        Unsupported(QStringLiteral("TOP ... PERCENT"));
    }
    // The index now stands past the count, so PERCENT and WITH TIES are looked for right after it.
    if (AIndex + 1 < AEnd && ANodes[AIndex].IsWord("WITH") && ANodes[AIndex + 1].IsWord("TIES")) {
        Unsupported(QStringLiteral("TOP ... WITH TIES"));
    }
    return limit;
}

TTableName TWriter::ResolveTable(const TNameChain& AChain, TTableContext AContext) {
    if (AChain.Star) {
        SyntaxNear(AChain.Written());
    }
    const QStringList& p = AChain.Parts;
    if (p.size() > 3) {
        Unsupported(QStringLiteral("the four-part (linked server) name %1").arg(AChain.Written()));
    }
    // Parts are read from the right: "db.dbo.t" gives database db, schema dbo and table t, and
    // "dbo.t" gives only schema dbo.
    const QString table = p.back();
    const QString database = p.size() == 3 ? p[0] : QString();
    const QString schema = p.size() >= 2 ? p[p.size() - 2] : QString();
    if (table.isEmpty()) {
        SyntaxNear(AChain.Written());
    }
    TTableName name;
    name.Table = table;
    // The catalog view of tempdb lists the global temporary tables that are held; it is read
    // where they are kept.
    if (SameName(database, "tempdb") && SameName(schema, "sys") &&
        (SameName(table, "tables") || SameName(table, "objects")) &&
        AContext == TTableContext::From) {
        name.Temp = true;
        name.Schema = QStringLiteral("main");
        // Record locks are kept apart from the schema; the connection lists them in a table of
        // its own before the statement runs.
        name.Derived = QStringLiteral("(SELECT name AS name, 'U' AS type FROM main.sqlite_schema "
                                      "WHERE type = 'table' UNION ALL SELECT name, 'U' FROM "
                                      "temp.\"##locknames\")");
        FUsesTemp = true;
        return name;
    }
    // An empty schema, as in db..t, is taken as dbo.
    if (!schema.isEmpty() && !SameName(schema, "dbo")) {
        Unsupported(QStringLiteral("the schema %1 (objects belong to dbo)").arg(schema));
    }
    // The engine's own tables are not the server's objects.
    if (table.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)) {
        throw EDatabaseError(QStringLiteral("Invalid object name '%1'.").arg(AChain.Written()),
                             208);
    }
    // ## tables resolve to main with Temp set, and any database part must be tempdb.
    if (table.startsWith(QLatin1String("##"))) {
        if (!database.isEmpty() && !SameName(database, "tempdb")) {
            throw EDatabaseError(
                QStringLiteral("Global temporary tables live in tempdb, not in %1.").arg(database));
        }
        name.Temp = true;
        name.Schema = QStringLiteral("main"); // of the connection that keeps tempdb
        FUsesTemp = true;
    } else if (table.startsWith(QLatin1Char('#'))) {
        // A local temporary table belongs to its connection and dies with it, as SQLite's
        // temp schema does.
        if (!database.isEmpty() && !SameName(database, "tempdb")) {
            throw EDatabaseError(
                QStringLiteral("Temporary tables live in tempdb, not in %1.").arg(database));
        }
        name.Schema = QStringLiteral("temp");
        FUsesRegular = true;
    } else {
        // Of tempdb, only the ## tables and the catalog view above are served.
        if (SameName(database, "tempdb")) {
            Unsupported(QStringLiteral("tables in tempdb other than global temporary tables"));
        }
        name.Schema = database.isEmpty() ? QStringLiteral("main") : FRewriter.SchemaOf(database);
        FUsesRegular = true;
    }
    // A write target records its schema, and its name when it is a ## table, in FStatement.
    if (AContext != TTableContext::From) {
        FStatement.WriteSchema = name.Schema;
        if (name.Temp) {
            FStatement.TempTable = table;
        }
    }
    return name;
}

size_t TWriter::TableReference(const TNodes& ANodes, size_t AIndex, size_t AEnd,
                               TTableContext AContext, std::vector<TElem>& AOut) {
    const TNode& node = ANodes[AIndex];
    size_t j = AIndex + 1;
    // A parenthesis group stands for a derived table only in a FROM clause.
    if (node.Type == TNode::Paren && AContext == TTableContext::From) {
        AOut.push_back(
            {QLatin1Char('(') + Sequence(node.Children) + QLatin1Char(')'), TRole::Other});
    } else if (IsIdentifier(node)) {
        const TNameChain chain = ReadNameChain(ANodes, AIndex, AEnd);
        const TTableName name = ResolveTable(chain, AContext);
        AOut.push_back({name.Sql(), TRole::Other});
        j = chain.Next;
    } else {
        SyntaxNear(NodeText(node));
    }
    if (AContext == TTableContext::From) {
        // A written AS must be followed by an identifier.
        if (j < AEnd && ANodes[j].IsWord("AS")) {
            AOut.push_back({QStringLiteral("AS"), TRole::Other});
            ++j;
            if (j >= AEnd || !IsIdentifier(ANodes[j])) {
                SyntaxNear(QStringLiteral("AS"));
            }
        }
        // A following identifier is taken as the alias unless a dot follows it, which would make
        // it the start of a qualified name.
        if (j < AEnd && IsIdentifier(ANodes[j]) && !(j + 1 < AEnd && ANodes[j + 1].Is(K::Dot))) {
            AOut.push_back({SqliteQuoted(ANodes[j].Token->Text), TRole::Other});
            ++j;
        }
    }
    if (AContext == TTableContext::From || AContext == TTableContext::UpdateTarget ||
        AContext == TTableContext::DeleteTarget) {
        // Hints, either WITH (...) or a bare (...), are checked and dropped: nothing is pushed for
        // them.
        if (j + 1 < AEnd && ANodes[j].IsWord("WITH") && ANodes[j + 1].Type == TNode::Paren) {
            CheckHints(ANodes[j + 1].Children);
            j += 2;
        } else if (j < AEnd && ANodes[j].Type == TNode::Paren) {
            CheckHints(ANodes[j].Children);
            ++j;
        }
    }
    // After an INSERT target, a parenthesis group is its column list and is written.
    if (AContext == TTableContext::Into && j < AEnd && ANodes[j].Type == TNode::Paren) {
        AOut.push_back(
            {QLatin1Char('(') + Sequence(ANodes[j].Children) + QLatin1Char(')'), TRole::Other});
        ++j;
    }
    return j;
}

void TWriter::CheckHints(const TNodes& AHints) {
    bool expectName = true;
    // Hints must alternate name, comma, name: "(a, b)" passes, "(a b)" fails at b, and "(a,)" ends
    // still expecting a name.
    for (const TNode& h : AHints) {
        if (expectName) {
            if (!h.Is(K::Name)) {
                Unsupported(QStringLiteral("table-valued functions and table hints other than "
                                           "locking hints"));
            }
            const QString hint = Upper(h);
            if (!AcceptedHints().contains(hint)) {
                Unsupported(QStringLiteral("the table hint %1").arg(hint));
            }
        } else if (!h.Is(K::Comma)) {
            Unsupported(QStringLiteral("the table hint %1").arg(NodeText(h)));
        }
        expectName = !expectName;
    }
    if (AHints.empty() || expectName) {
        SyntaxNear(QStringLiteral("("));
    }
}

QString TWriter::ColumnName(const TNameChain& AChain) {
    QStringList parts = AChain.Parts;
    // A leading dbo is dropped from three or more parts: "dbo.t.c" becomes "t.c".
    if (parts.size() >= 3 && SameName(parts.front(), "dbo")) {
        parts.removeFirst();
    }
    QString prefix;
    // Four parts (db.schema.table.column), or three with a star, carry a database, which becomes a
    // schema prefix: "db.dbo.t.c" gives the schema of db, then ".", then "t"."c".
    if (parts.size() == 4 || (AChain.Star && parts.size() == 3)) {
        if (!parts[1].isEmpty() && !SameName(parts[1], "dbo")) {
            Unsupported(QStringLiteral("the schema %1 (objects belong to dbo)").arg(parts[1]));
        }
        prefix = TTableName::SchemaSql(FRewriter.SchemaOf(parts[0])) + QLatin1Char('.');
        parts.remove(0, 2);
    }
    // What is left may be at most table.column, or table.* for a star.
    if (parts.size() > 2 || (AChain.Star && parts.size() > 1)) {
        Unsupported(QStringLiteral("the name %1").arg(AChain.Written()));
    }
    QStringList quoted;
    for (const QString& part : parts) {
        if (part.isEmpty()) {
            SyntaxNear(AChain.Written());
        }
        quoted.append(SqliteQuoted(part));
    }
    return prefix + quoted.join(QLatin1Char('.')) +
           (AChain.Star ? QStringLiteral(".*") : QString());
}

QString TWriter::FunctionCall(const TNameChain& AChain, const TNode& AArguments) {
    const QStringList& p = AChain.Parts;
    if (p.size() > 3) {
        Unsupported(QStringLiteral("the function %1").arg(AChain.Written()));
    }
    const QString name = p.back();
    const QString up = name.toUpper();
    const bool qualified = p.size() > 1;
    if (qualified && !p[p.size() - 2].isEmpty() && !SameName(p[p.size() - 2], "dbo")) {
        Unsupported(QStringLiteral("the schema %1 (objects belong to dbo)").arg(p[p.size() - 2]));
    }
    // Arguments are written before any check, so their parameters are numbered in text order.
    const QString arguments = Sequence(AArguments.Children);
    const auto call = [&](const char* AFunction) -> QString {
        return QLatin1String(AFunction) + QLatin1Char('(') + arguments + QLatin1Char(')');
    };
    const TEmbeddedServerModel& model = TEmbeddedServer::Model();
    if (model.HasFunction(name)) {
        // User functions are called with their schema, and belong to one database.
        const QString database = p.size() == 3 ? p[0] : FRewriter.Catalog();
        if (!qualified) {
            throw EDatabaseError(
                QStringLiteral("'%1' is not a recognized built-in function name.").arg(name));
        }
        const TEmbeddedServerModel::TFunction* function =
            model.FindFunction(TEmbeddedServer::CanonicalName(database), name);
        if (!function) {
            throw EDatabaseError(QStringLiteral("Cannot find the function dbo.%1 in database %2.")
                                     .arg(name, database));
        }
        // An empty argument group counts as zero arguments; otherwise the split arguments are
        // counted and must equal the function's arity.
        const qsizetype given =
            AArguments.Children.empty() ? 0 : qsizetype(SplitArguments(AArguments).size());
        if (given > function->Arity) {
            throw EDatabaseError(
                QStringLiteral("Procedure or function %1 has too many arguments specified.")
                    .arg(function->Name));
        }
        if (given < function->Arity) {
            throw EDatabaseError(QStringLiteral("An insufficient number of arguments were supplied "
                                                "for the procedure or function dbo.%1.")
                                     .arg(function->Name));
        }
        return TEmbeddedServerModel::SqliteFunctionName(*function) + QLatin1Char('(') + arguments +
               QLatin1Char(')');
    }
    if (qualified) {
        Unsupported(QStringLiteral("the function %1").arg(AChain.Written()));
    }
    if (up == QLatin1String("GETDATE")) {
        if (!AArguments.Children.empty()) {
            throw EDatabaseError(QStringLiteral("The getdate function requires 0 argument(s)."));
        }
        return GetDateExpression();
    }
    if (up == QLatin1String("ISNULL")) {
        CheckIsNull(AArguments);
    }
    if (up == QLatin1String("SUBSTRING") && SplitArguments(AArguments).size() != 3) {
        throw EDatabaseError(QStringLiteral("The substring function requires 3 argument(s)."));
    }
    // Maps the upper-cased T-SQL name to the SQLite function that is called; any name not listed
    // is refused.
    static const QHash<QString, const char*> functions = {
        {QStringLiteral("ISNULL"), "ifnull"},
        {QStringLiteral("COALESCE"), "coalesce"},
        {QStringLiteral("NULLIF"), "nullif"},
        {QStringLiteral("UPPER"), "tsql_upper"},
        {QStringLiteral("LOWER"), "tsql_lower"},
        {QStringLiteral("LTRIM"), "ltrim"},
        {QStringLiteral("RTRIM"), "rtrim"},
        {QStringLiteral("LEN"), "tsql_len"},
        {QStringLiteral("SUBSTRING"), "tsql_substring"},
        {QStringLiteral("ABS"), "abs"},
        {QStringLiteral("COUNT"), "count"},
        {QStringLiteral("SUM"), "sum"},
        {QStringLiteral("MIN"), "min"},
        {QStringLiteral("MAX"), "max"},
        {QStringLiteral("OBJECT_ID"), "tsql_object_id"},
        {QStringLiteral("COLUMNPROPERTY"), "tsql_columnproperty"},
    };
    const auto found = functions.constFind(up);
    if (found == functions.constEnd()) {
        Unsupported(QStringLiteral("the function %1").arg(up));
    }
    return call(found.value());
}

void TWriter::SetStatement(const TNodes& ANodes) {
    if (ANodes.size() >= 3 && ANodes[1].IsWord("LOCK_TIMEOUT")) {
        size_t i = 2;
        bool negative = false;
        // The guard above ensures ANodes[2] exists. "SET LOCK_TIMEOUT -1" sets negative and reads
        // 1, which gives -1.
        if (ANodes[i].Type == TNode::Leaf && ANodes[i].Token->IsOperator("-")) {
            negative = true;
            ++i;
        }
        bool ok = false;
        const int value =
            i < ANodes.size() && ANodes[i].Is(K::Number) ? ANodes[i].Token->Text.toInt(&ok) : 0;
        // The number must parse as an int and be the last node.
        if (!ok || i + 1 != ANodes.size()) {
            SyntaxNear(QStringLiteral("LOCK_TIMEOUT"));
        }
        FStatement.Kind = skLockTimeout;
        FStatement.LockTimeout = negative ? -value : value;
        return;
    }
    if (ANodes.size() == 3 && ANodes[1].IsWord("NOCOUNT") &&
        (ANodes[2].IsWord("ON") || ANodes[2].IsWord("OFF"))) {
        FStatement.Kind = skNoOp;
        return;
    }
    Unsupported(QStringLiteral("SET %1").arg(ANodes.size() > 1 ? NodeText(ANodes[1]).toUpper()
                                                               : QString()));
}

void TWriter::TransactionStatement(const TNodes& ANodes) {
    const QString& w = FFirstWord;
    size_t i = 1;
    // COMMIT and ROLLBACK may be followed by TRAN, TRANSACTION, WORK or nothing, but BEGIN needs
    // TRAN or TRANSACTION; a bare BEGIN would open a BEGIN ... END block.
    if (i < ANodes.size() && (ANodes[i].IsWord("TRAN") || ANodes[i].IsWord("TRANSACTION") ||
                              (w != QLatin1String("BEGIN") && ANodes[i].IsWord("WORK")))) {
        ++i;
    } else if (w == QLatin1String("BEGIN")) {
        Unsupported(QStringLiteral("BEGIN ... END blocks"));
    }
    // Anything after the keyword, as in "BEGIN TRAN t1", names a transaction or save point and is
    // refused.
    if (i != ANodes.size()) {
        Unsupported(QStringLiteral("named transactions and save points"));
    }
    FStatement.Kind = w == QLatin1String("BEGIN")    ? skBegin
                      : w == QLatin1String("COMMIT") ? skCommit
                                                     : skRollback;
}

} // namespace SqlRewrite
