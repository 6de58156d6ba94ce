#include "platform/embedded/TSqlRewriter.h"

#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/TSqlTokenizer.h"
#include "platform/runtime/Exception.h"

#include <QCache>
#include <QSet>

#include <mutex>

const char* const TSqlRewriter::CollationName = "TSQL_CI";
const char* const TSqlRewriter::AddFunction = "tsql_add";
const char* const TSqlRewriter::RowCountFunction = "tsql_rowcount";

QString SqliteQuoted(const QString& AName) {
    QString escaped = AName;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

namespace {

using K = TSqlTokenKind;

[[noreturn]] void Unsupported(const QString& AWhat) {
    throw EDatabaseError(
        QStringLiteral("Not supported by the embedded database server: %1").arg(AWhat));
}

[[noreturn]] void SyntaxNear(const QString& AText) {
    throw EDatabaseError(QStringLiteral("Incorrect syntax near '%1'.").arg(AText));
}

// A set of upper-case words.
QSet<QString> Words(std::initializer_list<const char*> AWords) {
    QSet<QString> set;
    for (const char* w : AWords) {
        set.insert(QString::fromLatin1(w));
    }
    return set;
}

// T-SQL's reserved words: unquoted, they are never names.
const QSet<QString>& ReservedWords() {
    static const QSet<QString> words = Words({"ADD",
                                              "ALL",
                                              "ALTER",
                                              "AND",
                                              "ANY",
                                              "AS",
                                              "ASC",
                                              "AUTHORIZATION",
                                              "BACKUP",
                                              "BEGIN",
                                              "BETWEEN",
                                              "BREAK",
                                              "BROWSE",
                                              "BULK",
                                              "BY",
                                              "CASCADE",
                                              "CASE",
                                              "CHECK",
                                              "CHECKPOINT",
                                              "CLOSE",
                                              "CLUSTERED",
                                              "COALESCE",
                                              "COLLATE",
                                              "COLUMN",
                                              "COMMIT",
                                              "COMPUTE",
                                              "CONSTRAINT",
                                              "CONTAINS",
                                              "CONTAINSTABLE",
                                              "CONTINUE",
                                              "CONVERT",
                                              "CREATE",
                                              "CROSS",
                                              "CURRENT",
                                              "CURRENT_DATE",
                                              "CURRENT_TIME",
                                              "CURRENT_TIMESTAMP",
                                              "CURRENT_USER",
                                              "CURSOR",
                                              "DATABASE",
                                              "DBCC",
                                              "DEALLOCATE",
                                              "DECLARE",
                                              "DEFAULT",
                                              "DELETE",
                                              "DENY",
                                              "DESC",
                                              "DISK",
                                              "DISTINCT",
                                              "DISTRIBUTED",
                                              "DOUBLE",
                                              "DROP",
                                              "DUMP",
                                              "ELSE",
                                              "END",
                                              "ERRLVL",
                                              "ESCAPE",
                                              "EXCEPT",
                                              "EXEC",
                                              "EXECUTE",
                                              "EXISTS",
                                              "EXIT",
                                              "EXTERNAL",
                                              "FETCH",
                                              "FILE",
                                              "FILLFACTOR",
                                              "FOR",
                                              "FOREIGN",
                                              "FREETEXT",
                                              "FREETEXTTABLE",
                                              "FROM",
                                              "FULL",
                                              "FUNCTION",
                                              "GOTO",
                                              "GRANT",
                                              "GROUP",
                                              "HAVING",
                                              "HOLDLOCK",
                                              "IDENTITY",
                                              "IDENTITY_INSERT",
                                              "IDENTITYCOL",
                                              "IF",
                                              "IN",
                                              "INDEX",
                                              "INNER",
                                              "INSERT",
                                              "INTERSECT",
                                              "INTO",
                                              "IS",
                                              "JOIN",
                                              "KEY",
                                              "KILL",
                                              "LEFT",
                                              "LIKE",
                                              "LINENO",
                                              "LOAD",
                                              "MERGE",
                                              "NATIONAL",
                                              "NOCHECK",
                                              "NONCLUSTERED",
                                              "NOT",
                                              "NULL",
                                              "NULLIF",
                                              "OF",
                                              "OFF",
                                              "OFFSETS",
                                              "ON",
                                              "OPEN",
                                              "OPENDATASOURCE",
                                              "OPENQUERY",
                                              "OPENROWSET",
                                              "OPENXML",
                                              "OPTION",
                                              "OR",
                                              "ORDER",
                                              "OUTER",
                                              "OVER",
                                              "PERCENT",
                                              "PIVOT",
                                              "PLAN",
                                              "PRECISION",
                                              "PRIMARY",
                                              "PRINT",
                                              "PROC",
                                              "PROCEDURE",
                                              "PUBLIC",
                                              "RAISERROR",
                                              "READ",
                                              "READTEXT",
                                              "RECONFIGURE",
                                              "REFERENCES",
                                              "REPLICATION",
                                              "RESTORE",
                                              "RESTRICT",
                                              "RETURN",
                                              "REVERT",
                                              "REVOKE",
                                              "RIGHT",
                                              "ROLLBACK",
                                              "ROWCOUNT",
                                              "ROWGUIDCOL",
                                              "RULE",
                                              "SAVE",
                                              "SCHEMA",
                                              "SECURITYAUDIT",
                                              "SELECT",
                                              "SESSION_USER",
                                              "SET",
                                              "SETUSER",
                                              "SHUTDOWN",
                                              "SOME",
                                              "STATISTICS",
                                              "SYSTEM_USER",
                                              "TABLE",
                                              "TABLESAMPLE",
                                              "TEXTSIZE",
                                              "THEN",
                                              "TO",
                                              "TOP",
                                              "TRAN",
                                              "TRANSACTION",
                                              "TRIGGER",
                                              "TRUNCATE",
                                              "TRY_CONVERT",
                                              "TSEQUAL",
                                              "UNION",
                                              "UNIQUE",
                                              "UNPIVOT",
                                              "UPDATE",
                                              "UPDATETEXT",
                                              "USE",
                                              "USER",
                                              "VALUES",
                                              "VARYING",
                                              "VIEW",
                                              "WAITFOR",
                                              "WHEN",
                                              "WHERE",
                                              "WHILE",
                                              "WITH",
                                              "WITHIN",
                                              "WRITETEXT"});
    return words;
}

// Reserved words that pass to SQLite as they are.
const QSet<QString>& PlainKeywords() {
    static const QSet<QString> words = Words(
        {"ALL",  "AND",    "AS",     "ASC",   "BETWEEN", "BY",    "CROSS",  "DESC", "DISTINCT",
         "ELSE", "ESCAPE", "EXISTS", "FULL",  "IN",      "INNER", "IS",     "LEFT", "LIKE",
         "NOT",  "ON",     "OR",     "OUTER", "RIGHT",   "THEN",  "VALUES", "WHEN", "DEFAULT"});
    return words;
}

const QSet<QString>& StatementStarters() {
    static const QSet<QString> words =
        Words({"SELECT",  "INSERT", "UPDATE", "DELETE",     "CREATE",    "DROP",     "ALTER",
               "SET",     "BEGIN",  "COMMIT", "ROLLBACK",   "SAVE",      "DECLARE",  "EXEC",
               "EXECUTE", "IF",     "WHILE",  "PRINT",      "RETURN",    "TRUNCATE", "MERGE",
               "USE",     "GRANT",  "REVOKE", "DENY",       "RAISERROR", "THROW",    "GOTO",
               "WAITFOR", "BULK",   "DBCC",   "BACKUP",     "RESTORE",   "KILL",     "CHECKPOINT",
               "OPEN",    "CLOSE",  "FETCH",  "DEALLOCATE", "WITH"});
    return words;
}

// Table hints that change only how SQL Server locks: SQLite reads a committed snapshot and
// lets one writer at a time, which the results cannot tell apart.
const QSet<QString>& AcceptedHints() {
    static const QSet<QString> words = Words(
        {"NOLOCK", "READUNCOMMITTED", "READCOMMITTED", "READCOMMITTEDLOCK", "ROWLOCK", "PAGLOCK",
         "UPDLOCK", "HOLDLOCK", "SERIALIZABLE", "REPEATABLEREAD", "TABLOCK", "TABLOCKX", "XLOCK"});
    return words;
}

const QSet<QString>& TextTypes() {
    static const QSet<QString> words =
        Words({"CHAR", "VARCHAR", "NCHAR", "NVARCHAR", "TEXT", "NTEXT"});
    return words;
}

const QSet<QString>& OtherTypes() {
    static const QSet<QString> words =
        Words({"BIGINT",  "INT",      "SMALLINT",  "TINYINT",       "BIT",
               "DECIMAL", "NUMERIC",  "MONEY",     "SMALLMONEY",    "FLOAT",
               "REAL",    "DATETIME", "DATETIME2", "SMALLDATETIME", "DATE",
               "TIME",    "BINARY",   "VARBINARY", "IMAGE",         "UNIQUEIDENTIFIER"});
    return words;
}

const QString& GetDateExpression() {
    static const QString text = QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')");
    return text;
}

QString SqlString(const QString& AText) {
    QString escaped = AText;
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

struct TNode {
    enum TType { Leaf, Paren, Case };
    TType Type = Leaf;
    const TSqlToken* Tok = nullptr; // the token, or the opening token of a group
    std::vector<TNode> Children;

    bool Is(K AKind) const { return Type == Leaf && Tok->Kind == AKind; }
    bool IsWord(const char* AWord) const { return Type == Leaf && Tok->IsWord(AWord); }
    bool IsName() const { return Is(K::Name) || Is(K::QuotedName); }
};
using TNodes = std::vector<TNode>;

bool IsReserved(const TNode& ANode) {
    return ANode.Is(K::Name) && ReservedWords().contains(ANode.Tok->Text.toUpper());
}

// An identifier: a quoted name, or an unquoted word that is not reserved.
bool IsIdentifier(const TNode& ANode) {
    return ANode.Is(K::QuotedName) || (ANode.Is(K::Name) && !IsReserved(ANode));
}

QString Upper(const TNode& ANode) {
    return ANode.Tok->Text.toUpper();
}

QString NodeText(const TNode& ANode) {
    if (ANode.Type == TNode::Paren) {
        return QStringLiteral("(");
    }
    return ANode.Tok->Text;
}

// Parentheses and CASE nest at most this deep: the parse and the rewrite recurse once per
// level, and a text of thousands of "(" would exhaust the stack.
constexpr int MaxNesting = 128;

// Groups parentheses and CASE ... END, so a level of the tree is one list of operands.
TNodes ParseGroup(const std::vector<TSqlToken>& ATokens, size_t& AIndex, TNode::TType AClosing,
                  int ADepth = 0) {
    if (ADepth > MaxNesting) {
        throw EDatabaseError(QStringLiteral(
            "Some part of your SQL statement is nested too deeply. Rewrite the query or break it "
            "up into smaller queries."));
    }
    TNodes out;
    while (AIndex < ATokens.size()) {
        const TSqlToken& tok = ATokens[AIndex];
        if (tok.Kind == K::RParen) {
            if (AClosing != TNode::Paren) {
                SyntaxNear(QStringLiteral(")"));
            }
            ++AIndex;
            return out;
        }
        if (tok.IsWord("END")) {
            if (AClosing != TNode::Case) {
                SyntaxNear(QStringLiteral("END"));
            }
            ++AIndex;
            return out;
        }
        if (tok.Kind == K::LParen || tok.IsWord("CASE")) {
            TNode group;
            group.Type = tok.Kind == K::LParen ? TNode::Paren : TNode::Case;
            group.Tok = &tok;
            ++AIndex;
            group.Children = ParseGroup(ATokens, AIndex, group.Type, ADepth + 1);
            out.push_back(std::move(group));
            continue;
        }
        out.push_back(TNode{TNode::Leaf, &tok, {}});
        ++AIndex;
    }
    if (AClosing == TNode::Paren) {
        throw EDatabaseError(QStringLiteral("Incorrect syntax: a '(' is not closed."));
    }
    if (AClosing == TNode::Case) {
        throw EDatabaseError(QStringLiteral("Incorrect syntax: CASE without END."));
    }
    return out;
}

QString FirstWord(const TNodes& AStatement) {
    return !AStatement.empty() && AStatement.front().Is(K::Name) ? Upper(AStatement.front())
                                                                 : QString();
}

bool HasTopLevelWord(const TNodes& AStatement, const char* AWord) {
    for (const TNode& n : AStatement) {
        if (n.IsWord(AWord)) {
            return true;
        }
    }
    return false;
}

// Whether a statement-starting word continues the statement gathered so far.
bool Continues(const TNodes& ACurrent, const QString& AWord) {
    const QString first = FirstWord(ACurrent);
    const TNode& prev = ACurrent.back();
    const QString prevWord = prev.Is(K::Name) ? Upper(prev) : QString();
    if (AWord == QLatin1String("WITH")) {
        return true; // table hints; a common table expression begins its own statement
    }
    if (AWord == QLatin1String("SELECT")) {
        if (prevWord == QLatin1String("UNION") || prevWord == QLatin1String("ALL") ||
            prevWord == QLatin1String("EXCEPT") || prevWord == QLatin1String("INTERSECT")) {
            return true;
        }
        return first == QLatin1String("INSERT") && !HasTopLevelWord(ACurrent, "VALUES") &&
               !HasTopLevelWord(ACurrent, "SELECT");
    }
    if (AWord == QLatin1String("UPDATE") || AWord == QLatin1String("DELETE")) {
        return prevWord == QLatin1String("ON") || prevWord == QLatin1String("FOR");
    }
    if (AWord == QLatin1String("SET")) {
        return first == QLatin1String("UPDATE") && !HasTopLevelWord(ACurrent, "SET");
    }
    if (AWord == QLatin1String("IF")) {
        return prevWord == QLatin1String("TABLE");
    }
    return false;
}

// T-SQL needs no separator between statements: a statement's first word starts the next one.
std::vector<TNodes> SplitStatements(const TNodes& ARoot) {
    std::vector<TNodes> statements;
    TNodes current;
    for (const TNode& node : ARoot) {
        if (node.Is(K::Semicolon)) {
            if (!current.empty()) {
                statements.push_back(std::move(current));
                current.clear();
            }
            continue;
        }
        if (!current.empty() && node.Is(K::Name) && StatementStarters().contains(Upper(node)) &&
            !Continues(current, Upper(node))) {
            statements.push_back(std::move(current));
            current.clear();
        }
        current.push_back(node);
    }
    if (!current.empty()) {
        statements.push_back(std::move(current));
    }
    return statements;
}

// The arguments of a call, split at the commas of its own level.
std::vector<TNodes> SplitArguments(const TNode& AArguments) {
    std::vector<TNodes> args;
    if (AArguments.Children.empty()) {
        return args;
    }
    args.emplace_back();
    for (const TNode& n : AArguments.Children) {
        if (n.Is(K::Comma)) {
            args.emplace_back();
        } else {
            args.back().push_back(n);
        }
    }
    return args;
}

enum class TRole { Operand, Binary, Unary, Other };

struct TElem {
    QString Text;
    TRole Role;
    QString Label = {}; // a plain column reference: the name as written
};

QString Join(const std::vector<TElem>& AElems, size_t ABegin, size_t AEnd) {
    QString text;
    for (size_t i = ABegin; i < AEnd; ++i) {
        if (!text.isEmpty()) {
            text += QLatin1Char(' ');
        }
        text += AElems[i].Text;
    }
    return text;
}

bool IsComparison(const QString& AOperator) {
    return AOperator == QLatin1String("=") || AOperator == QLatin1String("<>") ||
           AOperator == QLatin1String("<") || AOperator == QLatin1String(">") ||
           AOperator == QLatin1String("<=") || AOperator == QLatin1String(">=");
}

// SQL Server compares text under its case-insensitive default collation wherever it comes
// from; SQLite compares as BINARY unless a column's collation applies.
QString Collated(const QString& AOperand, bool APrimary) {
    return (APrimary ? AOperand : QLatin1Char('(') + AOperand + QLatin1Char(')')) +
           QStringLiteral(" COLLATE ") + QLatin1String(TSqlRewriter::CollationName);
}

// A level of an expression after the additions are folded: operands and what lies between.
struct TPiece {
    QString Text;
    bool Operand = false;
    bool Primary = false;     // one operand without operators, which COLLATE can follow
    bool PlainColumn = false; // compares under its column's collation
};

// The operands of a comparison, IN and BETWEEN that would compare as BINARY get the server's
// collation; an operand that is a plain column keeps its own.
void CollateComparisons(std::vector<TPiece>& APieces) {
    const auto collate = [&](size_t AIndex) {
        TPiece& p = APieces[AIndex];
        p.Text = Collated(p.Text, p.Primary);
        p.Primary = true;
    };
    for (size_t k = 1; k < APieces.size(); ++k) {
        const TPiece& op = APieces[k];
        if (op.Operand) {
            continue;
        }
        const TPiece& left = APieces[k - 1];
        if (IsComparison(op.Text)) {
            if (k + 1 < APieces.size() && left.Operand && APieces[k + 1].Operand &&
                !left.PlainColumn && !APieces[k + 1].PlainColumn) {
                collate(k - 1);
            }
        } else if (op.Text == QLatin1String("IN") || op.Text == QLatin1String("BETWEEN")) {
            size_t l = k - 1;
            if (!left.Operand && left.Text == QLatin1String("NOT") && l > 0) {
                --l;
            }
            if (APieces[l].Operand && !APieces[l].PlainColumn) {
                collate(l);
            }
        }
    }
}

// T-SQL's "+" adds numbers and concatenates text, which SQLite's "+" does not: every additive
// chain holding a "+" becomes nested calls of the runtime function, left to right, so the
// precedence of "*", "/" and "%" and the order of "-" stay as written. The chains are the
// operands of the comparisons, which then get their collation.
QString FoldAdditions(const std::vector<TElem>& AElems) {
    std::vector<TPiece> pieces;
    size_t k = 0;
    const auto term = [&](size_t& APos) {
        size_t q = APos;
        while (q < AElems.size() && AElems[q].Role == TRole::Unary) {
            ++q;
        }
        if (q < AElems.size() && AElems[q].Role == TRole::Operand) {
            APos = q + 1;
            return true;
        }
        return false;
    };
    while (k < AElems.size()) {
        size_t p = k;
        if (!term(p)) {
            pieces.push_back({AElems[k].Text});
            ++k;
            continue;
        }
        std::vector<std::pair<QString, QString>> terms; // operator before the term, term
        QString op;
        QString current = Join(AElems, k, p);
        bool hasPlus = false;
        while (p < AElems.size() && AElems[p].Role == TRole::Binary) {
            size_t q = p + 1;
            if (!term(q)) {
                break;
            }
            const QString& binary = AElems[p].Text;
            const QString operand = Join(AElems, p + 1, q);
            if (binary == QLatin1String("+") || binary == QLatin1String("-")) {
                terms.emplace_back(op, current);
                op = binary;
                current = operand;
                hasPlus = hasPlus || binary == QLatin1String("+");
            } else {
                current += QLatin1Char(' ') + binary + QLatin1Char(' ') + operand;
            }
            p = q;
        }
        terms.emplace_back(op, current);
        TPiece piece;
        piece.Operand = true;
        if (!hasPlus) {
            piece.Text = Join(AElems, k, p);
            piece.Primary = p == k + 1;
            piece.PlainColumn = piece.Primary && !AElems[k].Label.isEmpty();
        } else {
            QString acc = terms.front().second;
            for (size_t t = 1; t < terms.size(); ++t) {
                if (terms[t].first == QLatin1String("+")) {
                    acc = QLatin1String(TSqlRewriter::AddFunction) + QLatin1Char('(') + acc +
                          QStringLiteral(", ") + terms[t].second + QLatin1Char(')');
                } else {
                    acc += QStringLiteral(" - ") + terms[t].second;
                }
            }
            piece.Text = acc;
            piece.Primary = terms.back().first == QLatin1String("+"); // one call
        }
        pieces.push_back(std::move(piece));
        k = p;
    }
    CollateComparisons(pieces);
    QStringList result;
    for (const TPiece& piece : pieces) {
        result.append(piece.Text);
    }
    return result.join(QLatin1Char(' '));
}

struct TNameChain {
    QStringList Parts;
    bool Star = false;
    size_t Next = 0;

    QString Written() const {
        return Parts.join(QLatin1Char('.')) + (Star ? QStringLiteral(".*") : QString());
    }
};

// Reads name[.name...][.*], with empty parts for "db..table"; AIndex stands on a name.
TNameChain ReadNameChain(const TNodes& ANodes, size_t AIndex, size_t AEnd) {
    TNameChain chain;
    chain.Parts.append(ANodes[AIndex].Tok->Text);
    size_t i = AIndex + 1;
    while (i < AEnd && ANodes[i].Is(K::Dot)) {
        ++i;
        if (i < AEnd && ANodes[i].IsName()) {
            chain.Parts.append(ANodes[i].Tok->Text);
            ++i;
        } else if (i < AEnd && ANodes[i].Is(K::Dot)) {
            chain.Parts.append(QString()); // db..table: the next dot follows
        } else if (i < AEnd && ANodes[i].Type == TNode::Leaf && ANodes[i].Tok->IsOperator("*")) {
            chain.Star = true;
            ++i;
            break;
        } else {
            SyntaxNear(chain.Parts.join(QLatin1Char('.')) + QLatin1Char('.'));
        }
    }
    chain.Next = i;
    return chain;
}

// Whether ANodes[ABegin, AEnd) is nothing but a column name.
bool IsPlainColumn(const TNodes& ANodes, size_t ABegin, size_t AEnd) {
    if (ABegin >= AEnd || !IsIdentifier(ANodes[ABegin])) {
        return false;
    }
    const TNameChain chain = ReadNameChain(ANodes, ABegin, AEnd);
    return !chain.Star && chain.Next == AEnd;
}

bool SameName(const QString& A, const char* B) {
    return A.compare(QLatin1String(B), Qt::CaseInsensitive) == 0;
}

struct TTableName {
    QString Schema; // SQLite's schema name: main or an attached database
    QString Table;
    bool Temp = false;

    QString Sql() const { return SchemaSql(Schema) + QLatin1Char('.') + SqliteQuoted(Table); }
    static QString SchemaSql(const QString& ASchema) {
        return ASchema == QLatin1String("main") ? ASchema : SqliteQuoted(ASchema);
    }
};

enum class TTableContext { From, Into, UpdateTarget, DeleteTarget, CreateTarget, DropTarget };

class TWriter {
public:
    TWriter(const TSqlRewriter& ARewriter, TRewrittenStatement& AStatement)
        : R(ARewriter), S(AStatement) {}

    void Write(const TNodes& ANodes);

private:
    QString Sequence(const TNodes& ANodes, size_t ABegin, size_t AEnd);
    QString Sequence(const TNodes& ANodes) { return Sequence(ANodes, 0, ANodes.size()); }
    QString CaseBody(const TNodes& ANodes);
    static void CheckIsNull(const TNode& AArguments);
    size_t TableReference(const TNodes& ANodes, size_t AIndex, size_t AEnd, TTableContext AContext,
                          std::vector<TElem>& AOut);
    TTableName ResolveTable(const TNameChain& AChain, TTableContext AContext);
    QString ColumnName(const TNameChain& AChain);
    QString FunctionCall(const TNameChain& AChain, const TNode& AArguments);
    void CheckHints(const TNodes& AHints);
    QString TopCount(const TNodes& ANodes, size_t& AIndex, size_t AEnd);
    void CreateTable(const TNodes& ANodes);
    QString ColumnDefinition(const TNodes& AItem);
    void CreateIndex(const TNodes& ANodes);
    void DropTable(const TNodes& ANodes);
    void SetStatement(const TNodes& ANodes);
    void TransactionStatement(const TNodes& ANodes);
    void Finish();

    const TSqlRewriter& R;
    TRewrittenStatement& S;
    int FParam = 0;
    bool FUsesTemp = false;
    bool FUsesRegular = false;
    int FDepth = 0;
    QString FFirstWord;
};

void TWriter::Write(const TNodes& ANodes) {
    if (!ANodes.front().Is(K::Name)) {
        SyntaxNear(NodeText(ANodes.front()));
    }
    FFirstWord = Upper(ANodes.front());
    const QString& w = FFirstWord;
    if (w == QLatin1String("SELECT")) {
        S.Sql = Sequence(ANodes);
    } else if (w == QLatin1String("INSERT") || w == QLatin1String("UPDATE") ||
               w == QLatin1String("DELETE")) {
        S.IsDml = true;
        S.Sql = Sequence(ANodes);
    } else if (w == QLatin1String("CREATE")) {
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
    S.ParamCount = FParam;
    if (FUsesTemp && FUsesRegular) {
        Unsupported(QStringLiteral(
            "a statement that uses a global temporary table (##name) together with other tables"));
    }
    if (FUsesTemp && S.ReadsRowCount) {
        Unsupported(QStringLiteral("@@ROWCOUNT in a statement on a global temporary table"));
    }
    if (FUsesTemp && S.Kind == skSql) {
        S.Kind = skGlobalTemp;
    }
}

QString TWriter::Sequence(const TNodes& N, size_t ABegin, size_t AEnd) {
    struct TDepth {
        int& Depth;
        explicit TDepth(int& ADepth) : Depth(++ADepth) {}
        ~TDepth() { --Depth; }
    } depth(FDepth);
    const bool statementLevel = FDepth == 1;
    std::vector<TElem> out;
    bool tableNext = false;
    TTableContext context = TTableContext::From;
    bool inFrom = false;
    bool compound = false;
    bool inSelectList = false;
    bool selectItemStart = false; // at the start of an item of a select list
    size_t itemBegin = 0;         // where the current select-list item begins in out
    QString limit;
    const auto prevRole = [&] { return out.empty() ? TRole::Other : out.back().Role; };
    // SQL Server names a column read without an alias as the select list writes it; SQLite
    // would give the declared spelling.
    const auto endSelectItem = [&] {
        if (inSelectList && out.size() == itemBegin + 1 && !out[itemBegin].Label.isEmpty()) {
            out[itemBegin].Text += QStringLiteral(" AS ") + SqliteQuoted(out[itemBegin].Label);
        }
    };
    size_t i = ABegin;
    while (i < AEnd) {
        const TNode& node = N[i];
        if (tableNext) {
            tableNext = false;
            i = TableReference(N, i, AEnd, context, out);
            continue;
        }
        const bool itemStart = selectItemStart;
        selectItemStart = false;
        if (node.Type == TNode::Paren) {
            out.push_back(
                {QLatin1Char('(') + Sequence(node.Children) + QLatin1Char(')'), TRole::Operand});
            ++i;
            continue;
        }
        if (node.Type == TNode::Case) {
            out.push_back(
                {QStringLiteral("CASE ") + CaseBody(node.Children) + QStringLiteral(" END"),
                 TRole::Operand});
            ++i;
            continue;
        }
        const TSqlToken& t = *node.Tok;
        switch (t.Kind) {
        case K::String:
            if (itemStart && i + 1 < AEnd && N[i + 1].Type == TNode::Leaf &&
                N[i + 1].Tok->IsOperator("=")) {
                Unsupported(QStringLiteral("the select-list alias form \"'alias' = expression\" "
                                           "(write expression AS alias)"));
            }
            out.push_back({SqlString(t.Text), TRole::Operand});
            ++i;
            continue;
        case K::Number:
            if (t.Text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
                Unsupported(QStringLiteral("the binary literal %1").arg(t.Text));
            }
            out.push_back({t.Text, TRole::Operand});
            ++i;
            continue;
        case K::Parameter:
            out.push_back({QLatin1Char('?') + QString::number(++FParam), TRole::Operand});
            ++i;
            continue;
        case K::Variable:
            Unsupported(QStringLiteral("the variable %1").arg(t.Text));
        case K::SystemVariable:
            if (!SameName(t.Text, "@@ROWCOUNT")) {
                Unsupported(t.Text.toUpper());
            }
            S.ReadsRowCount = true;
            out.push_back({QLatin1String(TSqlRewriter::RowCountFunction) + QStringLiteral("()"),
                           TRole::Operand});
            ++i;
            continue;
        case K::Operator: {
            const QString& op = t.Text;
            if (op == QLatin1String("+") || op == QLatin1String("-")) {
                out.push_back({op, prevRole() == TRole::Operand ? TRole::Binary : TRole::Unary});
            } else if (op == QLatin1String("*")) {
                out.push_back({op, prevRole() == TRole::Operand ? TRole::Binary : TRole::Other});
            } else if (op == QLatin1String("/") || op == QLatin1String("%")) {
                out.push_back({op, TRole::Binary});
            } else if (op == QLatin1String("!=")) {
                out.push_back({QStringLiteral("<>"), TRole::Other});
            } else if (op == QLatin1String("!<")) {
                out.push_back({QStringLiteral(">="), TRole::Other});
            } else if (op == QLatin1String("!>")) {
                out.push_back({QStringLiteral("<="), TRole::Other});
            } else if (op == QLatin1String("&") || op == QLatin1String("|") ||
                       op == QLatin1String("^") || op == QLatin1String("~")) {
                Unsupported(QStringLiteral("the bitwise operator %1").arg(op));
            } else {
                out.push_back({op, TRole::Other});
            }
            ++i;
            continue;
        }
        case K::Comma:
            endSelectItem();
            out.push_back({QStringLiteral(","), TRole::Other});
            itemBegin = out.size();
            if (inFrom) {
                tableNext = true;
                context = TTableContext::From;
            }
            selectItemStart = inSelectList;
            ++i;
            continue;
        case K::Dot:
        case K::Semicolon:
        case K::LParen:
        case K::RParen:
            SyntaxNear(t.Text);
        case K::Name:
        case K::QuotedName:
            break;
        }

        if (IsReserved(node)) {
            const QString word = Upper(node);
            const bool call = i + 1 < AEnd && N[i + 1].Type == TNode::Paren;
            if (call && (word == QLatin1String("COALESCE") || word == QLatin1String("NULLIF") ||
                         word == QLatin1String("LEFT") || word == QLatin1String("RIGHT") ||
                         word == QLatin1String("CONVERT"))) {
                TNameChain chain;
                chain.Parts.append(t.Text);
                out.push_back({FunctionCall(chain, N[i + 1]), TRole::Operand});
                i += 2;
                continue;
            }
            if (word == QLatin1String("SELECT")) {
                out.push_back({word, TRole::Other});
                ++i;
                if (i < AEnd && (N[i].IsWord("DISTINCT") || N[i].IsWord("ALL"))) {
                    out.push_back({Upper(N[i]), TRole::Other});
                    ++i;
                }
                if (i < AEnd && N[i].IsWord("TOP")) {
                    if (!limit.isEmpty()) {
                        Unsupported(QStringLiteral("TOP in a UNION, EXCEPT or INTERSECT"));
                    }
                    ++i;
                    limit = TopCount(N, i, AEnd);
                }
                inSelectList = true;
                selectItemStart = true;
                itemBegin = out.size();
                continue;
            }
            if (word == QLatin1String("FROM") || word == QLatin1String("INTO") ||
                word == QLatin1String("WHERE") || word == QLatin1String("GROUP") ||
                word == QLatin1String("ORDER") || word == QLatin1String("HAVING") ||
                word == QLatin1String("UNION") || word == QLatin1String("EXCEPT") ||
                word == QLatin1String("INTERSECT")) {
                endSelectItem();
            }
            if (word == QLatin1String("FROM")) {
                const bool deleteTarget =
                    statementLevel && FFirstWord == QLatin1String("DELETE") && out.size() == 1;
                if (statementLevel && !deleteTarget &&
                    (FFirstWord == QLatin1String("DELETE") ||
                     FFirstWord == QLatin1String("UPDATE"))) {
                    Unsupported(QStringLiteral("%1 ... FROM with a join").arg(FFirstWord));
                }
                inFrom = true;
                inSelectList = false;
                tableNext = true;
                context = deleteTarget ? TTableContext::DeleteTarget : TTableContext::From;
                out.push_back({word, TRole::Other});
                ++i;
                continue;
            }
            if (word == QLatin1String("JOIN")) {
                tableNext = true;
                context = TTableContext::From;
                out.push_back({word, TRole::Other});
                ++i;
                continue;
            }
            if (word == QLatin1String("INTO")) {
                if (FFirstWord != QLatin1String("INSERT")) {
                    Unsupported(QStringLiteral("SELECT ... INTO"));
                }
                tableNext = true;
                context = TTableContext::Into;
                out.push_back({word, TRole::Other});
                ++i;
                continue;
            }
            if (word == QLatin1String("INSERT") || word == QLatin1String("UPDATE") ||
                word == QLatin1String("DELETE")) {
                if (!statementLevel || i != ABegin) {
                    SyntaxNear(t.Text);
                }
                out.push_back({word, TRole::Other});
                ++i;
                if (i < AEnd && N[i].IsWord("TOP")) {
                    Unsupported(QStringLiteral("TOP in %1").arg(word));
                }
                if (word == QLatin1String("INSERT")) {
                    out.push_back({QStringLiteral("INTO"), TRole::Other});
                    if (i < AEnd && N[i].IsWord("INTO")) {
                        ++i;
                    }
                    tableNext = true;
                    context = TTableContext::Into;
                } else if (word == QLatin1String("UPDATE")) {
                    tableNext = true;
                    context = TTableContext::UpdateTarget;
                } else if (i < AEnd && !N[i].IsWord("FROM")) {
                    out.push_back({QStringLiteral("FROM"), TRole::Other});
                    inFrom = true;
                    tableNext = true;
                    context = TTableContext::DeleteTarget;
                }
                continue;
            }
            if (word == QLatin1String("WHERE") || word == QLatin1String("GROUP") ||
                word == QLatin1String("ORDER") || word == QLatin1String("HAVING") ||
                word == QLatin1String("SET")) {
                inFrom = false;
                inSelectList = false;
                out.push_back({word, TRole::Other});
                ++i;
                continue;
            }
            if (word == QLatin1String("UNION") || word == QLatin1String("EXCEPT") ||
                word == QLatin1String("INTERSECT")) {
                inFrom = false;
                inSelectList = false;
                compound = true;
                out.push_back({word, TRole::Other});
                ++i;
                continue;
            }
            if (word == QLatin1String("NULL")) {
                out.push_back({word, TRole::Operand});
                ++i;
                continue;
            }
            if (word == QLatin1String("CURRENT_TIMESTAMP")) {
                out.push_back({GetDateExpression(), TRole::Operand});
                ++i;
                continue;
            }
            if (word == QLatin1String("WITH")) {
                Unsupported(QStringLiteral("WITH here (common table expressions)"));
            }
            if (word == QLatin1String("TOP")) {
                Unsupported(QStringLiteral("TOP here"));
            }
            if (PlainKeywords().contains(word)) {
                out.push_back({word, TRole::Other});
                ++i;
                continue;
            }
            Unsupported(QStringLiteral("the keyword %1").arg(word));
        }

        // A name: a column, a function, or in a select list the T-SQL alias form "name = ...".
        const TNameChain chain = ReadNameChain(N, i, AEnd);
        if (!chain.Star && chain.Next < AEnd && N[chain.Next].Type == TNode::Paren) {
            out.push_back({FunctionCall(chain, N[chain.Next]), TRole::Operand});
            i = chain.Next + 1;
            continue;
        }
        if (itemStart && chain.Parts.size() == 1 && chain.Next < AEnd &&
            N[chain.Next].Type == TNode::Leaf && N[chain.Next].Tok->IsOperator("=")) {
            Unsupported(QStringLiteral(
                "the select-list alias form \"name = expression\" (write expression AS name)"));
        }
        out.push_back(
            {ColumnName(chain), TRole::Operand, chain.Star ? QString() : chain.Parts.back()});
        i = chain.Next;
    }
    endSelectItem();
    if (tableNext) {
        throw EDatabaseError(QStringLiteral("Incorrect syntax: a table name is missing."));
    }
    QString text = FoldAdditions(out);
    if (!limit.isEmpty()) {
        if (compound) {
            Unsupported(QStringLiteral("TOP in a UNION, EXCEPT or INTERSECT"));
        }
        text += QStringLiteral(" LIMIT ") + limit;
    }
    return text;
}

// CASE x WHEN y ... compares x with every y, as "=" would.
QString TWriter::CaseBody(const TNodes& N) {
    size_t when = 0;
    while (when < N.size() && !N[when].IsWord("WHEN")) {
        ++when;
    }
    if (when == 0 || when == N.size()) {
        return Sequence(N);
    }
    const QString base = Sequence(N, 0, when);
    return (IsPlainColumn(N, 0, when) ? base : Collated(base, when == 1)) + QLatin1Char(' ') +
           Sequence(N, when, N.size());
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
    const bool nullFirst = only(args[0], [](const TNode& n) { return n.IsWord("NULL"); });
    const bool plainReplacement = only(args[1], [](const TNode& n) {
        return n.IsWord("NULL") || (n.Is(K::String) && n.Tok->Text.isEmpty());
    });
    if (!nullFirst && !plainReplacement) {
        Unsupported(QStringLiteral("ISNULL with a replacement other than '' or NULL (its result "
                                   "takes the first argument's type and width)"));
    }
}

QString TWriter::TopCount(const TNodes& N, size_t& AIndex, size_t AEnd) {
    if (AIndex >= AEnd) {
        SyntaxNear(QStringLiteral("TOP"));
    }
    const TNode* count = &N[AIndex];
    if (count->Type == TNode::Paren) {
        if (count->Children.size() != 1) {
            Unsupported(QStringLiteral("TOP with an expression"));
        }
        count = &count->Children.front();
    }
    QString limit;
    if (count->Is(K::Number)) {
        bool ok = false;
        count->Tok->Text.toLongLong(&ok);
        if (!ok) {
            Unsupported(QStringLiteral("TOP %1").arg(count->Tok->Text));
        }
        limit = count->Tok->Text;
    } else if (count->Is(K::Parameter)) {
        limit = QLatin1Char('?') + QString::number(++FParam);
    } else {
        Unsupported(QStringLiteral("TOP with an expression"));
    }
    ++AIndex;
    if (AIndex < AEnd && N[AIndex].IsWord("PERCENT")) {
        Unsupported(QStringLiteral("TOP ... PERCENT"));
    }
    if (AIndex + 1 < AEnd && N[AIndex].IsWord("WITH") && N[AIndex + 1].IsWord("TIES")) {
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
    const QString table = p.back();
    const QString database = p.size() == 3 ? p[0] : QString();
    const QString schema = p.size() >= 2 ? p[p.size() - 2] : QString();
    if (table.isEmpty()) {
        SyntaxNear(AChain.Written());
    }
    if (!schema.isEmpty() && !SameName(schema, "dbo")) {
        Unsupported(QStringLiteral("the schema %1 (objects belong to dbo)").arg(schema));
    }
    TTableName name;
    name.Table = table;
    if (table.startsWith(QLatin1String("##"))) {
        if (!database.isEmpty() && !SameName(database, "tempdb")) {
            throw EDatabaseError(
                QStringLiteral("Global temporary tables live in tempdb, not in %1.").arg(database));
        }
        name.Temp = true;
        name.Schema = QStringLiteral("main"); // of the connection that keeps tempdb
        FUsesTemp = true;
    } else if (table.startsWith(QLatin1Char('#'))) {
        Unsupported(QStringLiteral("the local temporary table %1").arg(table));
    } else {
        if (SameName(database, "tempdb")) {
            Unsupported(QStringLiteral("tables in tempdb other than global temporary tables"));
        }
        name.Schema = database.isEmpty() ? QStringLiteral("main") : R.SchemaOf(database);
        FUsesRegular = true;
    }
    if (AContext != TTableContext::From) {
        S.WriteSchema = name.Schema;
        if (name.Temp) {
            S.TempTable = table;
        }
    }
    return name;
}

size_t TWriter::TableReference(const TNodes& N, size_t AIndex, size_t AEnd, TTableContext AContext,
                               std::vector<TElem>& AOut) {
    const TNode& node = N[AIndex];
    size_t j = AIndex + 1;
    if (node.Type == TNode::Paren && AContext == TTableContext::From) {
        AOut.push_back(
            {QLatin1Char('(') + Sequence(node.Children) + QLatin1Char(')'), TRole::Other});
    } else if (IsIdentifier(node)) {
        const TNameChain chain = ReadNameChain(N, AIndex, AEnd);
        const TTableName name = ResolveTable(chain, AContext);
        AOut.push_back({name.Sql(), TRole::Other});
        j = chain.Next;
    } else {
        SyntaxNear(NodeText(node));
    }
    if (AContext == TTableContext::From) {
        if (j < AEnd && N[j].IsWord("AS")) {
            AOut.push_back({QStringLiteral("AS"), TRole::Other});
            ++j;
            if (j >= AEnd || !IsIdentifier(N[j])) {
                SyntaxNear(QStringLiteral("AS"));
            }
        }
        if (j < AEnd && IsIdentifier(N[j]) && !(j + 1 < AEnd && N[j + 1].Is(K::Dot))) {
            AOut.push_back({SqliteQuoted(N[j].Tok->Text), TRole::Other});
            ++j;
        }
    }
    if (AContext == TTableContext::From || AContext == TTableContext::UpdateTarget ||
        AContext == TTableContext::DeleteTarget) {
        if (j + 1 < AEnd && N[j].IsWord("WITH") && N[j + 1].Type == TNode::Paren) {
            CheckHints(N[j + 1].Children);
            j += 2;
        } else if (j < AEnd && N[j].Type == TNode::Paren) {
            CheckHints(N[j].Children);
            ++j;
        }
    }
    if (AContext == TTableContext::Into && j < AEnd && N[j].Type == TNode::Paren) {
        AOut.push_back(
            {QLatin1Char('(') + Sequence(N[j].Children) + QLatin1Char(')'), TRole::Other});
        ++j;
    }
    return j;
}

void TWriter::CheckHints(const TNodes& AHints) {
    bool expectName = true;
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
    if (parts.size() >= 3 && SameName(parts.front(), "dbo")) {
        parts.removeFirst();
    }
    QString prefix;
    if (parts.size() == 4 || (AChain.Star && parts.size() == 3)) {
        if (!parts[1].isEmpty() && !SameName(parts[1], "dbo")) {
            Unsupported(QStringLiteral("the schema %1 (objects belong to dbo)").arg(parts[1]));
        }
        prefix = TTableName::SchemaSql(R.SchemaOf(parts[0])) + QLatin1Char('.');
        parts.remove(0, 2);
    }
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
    const QString arguments = Sequence(AArguments.Children);
    const auto call = [&](const char* AFunction) -> QString {
        return QLatin1String(AFunction) + QLatin1Char('(') + arguments + QLatin1Char(')');
    };
    if (up.startsWith(QLatin1String("FNQV_"))) {
        // The agency's functions belong to the user database, and T-SQL calls user functions
        // only with their schema.
        const QString database = p.size() == 3 ? p[0] : R.Catalog();
        if (!qualified) {
            throw EDatabaseError(
                QStringLiteral("'%1' is not a recognized built-in function name.").arg(name));
        }
        if (TEmbeddedServer::CanonicalName(database) != QLatin1String("EmpMast")) {
            throw EDatabaseError(QStringLiteral("Cannot find the function dbo.%1 in database %2.")
                                     .arg(name, database));
        }
        if (up == QLatin1String("FNQV_CHECKPASSWORD")) {
            return call("fnqv_CheckPassword");
        }
        if (up == QLatin1String("FNQV_ENCRYPTPASSWORD")) {
            return call("fnqv_EncryptPassword");
        }
        Unsupported(QStringLiteral("the function %1").arg(AChain.Written()));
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

void TWriter::CreateTable(const TNodes& N) {
    if (N.size() < 3 || !IsIdentifier(N[2])) {
        SyntaxNear(QStringLiteral("TABLE"));
    }
    const TNameChain chain = ReadNameChain(N, 2, N.size());
    const TTableName name = ResolveTable(chain, TTableContext::CreateTarget);
    if (chain.Next + 1 != N.size() || N[chain.Next].Type != TNode::Paren) {
        SyntaxNear(chain.Next < N.size() ? NodeText(N[chain.Next]) : chain.Written());
    }
    const TNodes& body = N[chain.Next].Children;
    QStringList items;
    size_t start = 0;
    for (size_t i = 0; i <= body.size(); ++i) {
        if (i == body.size() || body[i].Is(K::Comma)) {
            if (i == start) {
                SyntaxNear(QStringLiteral(","));
            }
            items.append(ColumnDefinition(
                TNodes(body.begin() + qsizetype(start), body.begin() + qsizetype(i))));
            start = i + 1;
        }
    }
    S.Sql = QStringLiteral("CREATE TABLE ") + name.Sql() + QStringLiteral(" (") +
            items.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (name.Temp) {
        S.Kind = skGlobalTempCreate;
    }
}

QString TWriter::ColumnDefinition(const TNodes& AItem) {
    QStringList out;
    size_t i = 0;
    const auto keyColumns = [&](const char* AKeyword) {
        out.append(QLatin1String(AKeyword));
        while (i < AItem.size() &&
               (AItem[i].IsWord("CLUSTERED") || AItem[i].IsWord("NONCLUSTERED"))) {
            ++i;
        }
        if (i >= AItem.size() || AItem[i].Type != TNode::Paren) {
            SyntaxNear(QLatin1String(AKeyword));
        }
        out.append(QLatin1Char('(') + Sequence(AItem[i].Children) + QLatin1Char(')'));
        ++i;
    };
    const TNode& first = AItem.front();
    if (first.IsWord("CONSTRAINT") || first.IsWord("PRIMARY") || first.IsWord("UNIQUE") ||
        IsReserved(first)) {
        if (first.IsWord("CONSTRAINT")) {
            if (AItem.size() < 2 || !IsIdentifier(AItem[1])) {
                SyntaxNear(QStringLiteral("CONSTRAINT"));
            }
            out.append(QStringLiteral("CONSTRAINT ") + SqliteQuoted(AItem[1].Tok->Text));
            i = 2;
        }
        if (i + 1 < AItem.size() && AItem[i].IsWord("PRIMARY") && AItem[i + 1].IsWord("KEY")) {
            i += 2;
            keyColumns("PRIMARY KEY");
        } else if (i < AItem.size() && AItem[i].IsWord("UNIQUE")) {
            ++i;
            keyColumns("UNIQUE");
        } else {
            Unsupported(QStringLiteral("the table constraint %1")
                            .arg(i < AItem.size() ? NodeText(AItem[i]) : QString()));
        }
        if (i != AItem.size()) {
            SyntaxNear(NodeText(AItem[i]));
        }
        return out.join(QLatin1Char(' '));
    }
    if (!IsIdentifier(first)) {
        SyntaxNear(NodeText(first));
    }
    out.append(SqliteQuoted(first.Tok->Text));
    i = 1;
    if (i >= AItem.size() || !AItem[i].Is(K::Name)) {
        throw EDatabaseError(QStringLiteral("Column '%1' has no data type.").arg(first.Tok->Text));
    }
    QString type = Upper(AItem[i]);
    if (type == QLatin1String("INTEGER")) {
        type = QStringLiteral("INT"); // SQLite would make "INTEGER PRIMARY KEY" the row id
    }
    const bool text = TextTypes().contains(type);
    if (!text && !OtherTypes().contains(type)) {
        Unsupported(QStringLiteral("the data type %1").arg(AItem[i].Tok->Text));
    }
    ++i;
    if (i < AItem.size() && AItem[i].Type == TNode::Paren) {
        QStringList sizes;
        for (const TNode& s : AItem[i].Children) {
            if (s.Is(K::Number) || s.IsWord("MAX")) {
                sizes.append(s.Tok->Text.toUpper());
            } else if (!s.Is(K::Comma)) {
                SyntaxNear(NodeText(s));
            }
        }
        type += QLatin1Char('(') + sizes.join(QLatin1Char(',')) + QLatin1Char(')');
        ++i;
    }
    out.append(type);
    bool collated = false;
    while (i < AItem.size()) {
        const TNode& n = AItem[i];
        if (n.IsWord("NULL")) {
            out.append(QStringLiteral("NULL"));
            ++i;
        } else if (n.IsWord("NOT") && i + 1 < AItem.size() && AItem[i + 1].IsWord("NULL")) {
            out.append(QStringLiteral("NOT NULL"));
            i += 2;
        } else if (n.IsWord("PRIMARY") && i + 1 < AItem.size() && AItem[i + 1].IsWord("KEY")) {
            out.append(QStringLiteral("PRIMARY KEY"));
            i += 2;
            while (i < AItem.size() &&
                   (AItem[i].IsWord("CLUSTERED") || AItem[i].IsWord("NONCLUSTERED"))) {
                ++i;
            }
        } else if (n.IsWord("UNIQUE")) {
            out.append(QStringLiteral("UNIQUE"));
            ++i;
            while (i < AItem.size() &&
                   (AItem[i].IsWord("CLUSTERED") || AItem[i].IsWord("NONCLUSTERED"))) {
                ++i;
            }
        } else if (n.IsWord("CONSTRAINT") && i + 1 < AItem.size() && IsIdentifier(AItem[i + 1])) {
            out.append(QStringLiteral("CONSTRAINT ") + SqliteQuoted(AItem[i + 1].Tok->Text));
            i += 2;
        } else if (n.IsWord("DEFAULT")) {
            size_t end = ++i;
            while (end < AItem.size() && !(AItem[end].IsWord("NULL") && end > i) &&
                   !AItem[end].IsWord("NOT") && !AItem[end].IsWord("PRIMARY") &&
                   !AItem[end].IsWord("UNIQUE") && !AItem[end].IsWord("CONSTRAINT") &&
                   !AItem[end].IsWord("COLLATE")) {
                ++end;
            }
            if (end == i) {
                SyntaxNear(QStringLiteral("DEFAULT"));
            }
            out.append(QStringLiteral("DEFAULT (") + Sequence(AItem, i, end) + QLatin1Char(')'));
            i = end;
        } else if (n.IsWord("COLLATE") && i + 1 < AItem.size() && AItem[i + 1].Is(K::Name)) {
            const QString collation = Upper(AItem[i + 1]);
            if (collation.contains(QLatin1String("_CI"))) {
                out.append(QStringLiteral("COLLATE ") + QLatin1String(TSqlRewriter::CollationName));
            } else if (collation.contains(QLatin1String("_CS")) ||
                       collation.contains(QLatin1String("_BIN"))) {
                out.append(QStringLiteral("COLLATE BINARY"));
            } else {
                Unsupported(QStringLiteral("the collation %1").arg(AItem[i + 1].Tok->Text));
            }
            collated = true;
            i += 2;
        } else if (n.IsWord("IDENTITY")) {
            Unsupported(QStringLiteral("IDENTITY columns"));
        } else {
            Unsupported(QStringLiteral("the column option %1").arg(NodeText(n)));
        }
    }
    if (text && !collated) {
        // Text compares as under SQL Server's default collation: letter case and trailing
        // blanks do not count.
        out.append(QStringLiteral("COLLATE ") + QLatin1String(TSqlRewriter::CollationName));
    }
    return out.join(QLatin1Char(' '));
}

void TWriter::CreateIndex(const TNodes& N) {
    size_t i = 1;
    bool unique = false;
    if (i < N.size() && N[i].IsWord("UNIQUE")) {
        unique = true;
        ++i;
    }
    if (i < N.size() && (N[i].IsWord("CLUSTERED") || N[i].IsWord("NONCLUSTERED"))) {
        ++i;
    }
    if (i >= N.size() || !N[i].IsWord("INDEX")) {
        Unsupported(QStringLiteral("CREATE %1").arg(i < N.size() ? NodeText(N[i]) : QString()));
    }
    ++i;
    if (i + 2 >= N.size() || !IsIdentifier(N[i]) || !N[i + 1].IsWord("ON")) {
        SyntaxNear(QStringLiteral("INDEX"));
    }
    const QString index = N[i].Tok->Text;
    const TNameChain chain = ReadNameChain(N, i + 2, N.size());
    const TTableName table = ResolveTable(chain, TTableContext::CreateTarget);
    if (table.Temp) {
        Unsupported(QStringLiteral("indexes on global temporary tables"));
    }
    if (chain.Next + 1 != N.size() || N[chain.Next].Type != TNode::Paren) {
        SyntaxNear(chain.Written());
    }
    S.Sql = QStringLiteral("CREATE %1INDEX ").arg(unique ? QStringLiteral("UNIQUE ") : QString()) +
            TTableName::SchemaSql(table.Schema) + QLatin1Char('.') + SqliteQuoted(index) +
            QStringLiteral(" ON ") + SqliteQuoted(table.Table) + QStringLiteral(" (") +
            Sequence(N[chain.Next].Children) + QLatin1Char(')');
}

void TWriter::DropTable(const TNodes& N) {
    if (N.size() < 3 || !N[1].IsWord("TABLE")) {
        Unsupported(QStringLiteral("DROP %1").arg(N.size() > 1 ? NodeText(N[1]) : QString()));
    }
    size_t i = 2;
    if (i + 1 < N.size() && N[i].IsWord("IF") && N[i + 1].IsWord("EXISTS")) {
        S.IfExists = true;
        i += 2;
    }
    if (i >= N.size() || !IsIdentifier(N[i])) {
        SyntaxNear(QStringLiteral("TABLE"));
    }
    const TNameChain chain = ReadNameChain(N, i, N.size());
    const TTableName name = ResolveTable(chain, TTableContext::DropTarget);
    if (chain.Next != N.size()) {
        if (N[chain.Next].Is(K::Comma)) {
            Unsupported(QStringLiteral("DROP TABLE of several tables in one statement"));
        }
        SyntaxNear(NodeText(N[chain.Next]));
    }
    S.Sql = QStringLiteral("DROP TABLE ") +
            (S.IfExists ? QStringLiteral("IF EXISTS ") : QString()) + name.Sql();
    if (name.Temp) {
        S.Kind = skGlobalTempDrop;
    }
}

void TWriter::SetStatement(const TNodes& N) {
    if (N.size() >= 3 && N[1].IsWord("LOCK_TIMEOUT")) {
        size_t i = 2;
        bool negative = false;
        if (N[i].Type == TNode::Leaf && N[i].Tok->IsOperator("-")) {
            negative = true;
            ++i;
        }
        bool ok = false;
        const int value = i < N.size() && N[i].Is(K::Number) ? N[i].Tok->Text.toInt(&ok) : 0;
        if (!ok || i + 1 != N.size()) {
            SyntaxNear(QStringLiteral("LOCK_TIMEOUT"));
        }
        S.Kind = skLockTimeout;
        S.LockTimeout = negative ? -value : value;
        return;
    }
    if (N.size() == 3 && N[1].IsWord("NOCOUNT") && (N[2].IsWord("ON") || N[2].IsWord("OFF"))) {
        S.Kind = skNoOp;
        return;
    }
    Unsupported(QStringLiteral("SET %1").arg(N.size() > 1 ? NodeText(N[1]).toUpper() : QString()));
}

void TWriter::TransactionStatement(const TNodes& N) {
    const QString& w = FFirstWord;
    size_t i = 1;
    if (i < N.size() && (N[i].IsWord("TRAN") || N[i].IsWord("TRANSACTION") ||
                         (w != QLatin1String("BEGIN") && N[i].IsWord("WORK")))) {
        ++i;
    } else if (w == QLatin1String("BEGIN")) {
        Unsupported(QStringLiteral("BEGIN ... END blocks"));
    }
    if (i != N.size()) {
        Unsupported(QStringLiteral("named transactions and save points"));
    }
    S.Kind = w == QLatin1String("BEGIN")    ? skBegin
             : w == QLatin1String("COMMIT") ? skCommit
                                            : skRollback;
}

QString CacheKey(const QString& ACatalog, const QString& ASql) {
    return ACatalog + QChar(0x1F) + ASql;
}

} // namespace

TSqlRewriter::TSqlRewriter(const QString& ACatalog) : FCatalog(ACatalog) {}

QString TSqlRewriter::SchemaOf(const QString& ADatabase) const {
    const QString name = TEmbeddedServer::CanonicalName(ADatabase);
    if (name.isEmpty() || name == TEmbeddedServer::TempDatabase) {
        throw EDatabaseError(QStringLiteral("Database '%1' does not exist. Make sure that the name "
                                            "is entered correctly.")
                                 .arg(ADatabase));
    }
    return name.compare(FCatalog, Qt::CaseInsensitive) == 0 ? QStringLiteral("main") : name;
}

TRewrittenBatch TSqlRewriter::RewriteUncached(const QString& ASql) const {
    const std::vector<TSqlToken> tokens = TokenizeTSql(ASql);
    size_t index = 0;
    const TNodes root = ParseGroup(tokens, index, TNode::Leaf);
    TRewrittenBatch batch;
    for (const TNodes& nodes : SplitStatements(root)) {
        TRewrittenStatement statement;
        TWriter(*this, statement).Write(nodes);
        if (statement.ReadsRowCount &&
            (batch.Statements.empty() || !batch.Statements.back().IsDml)) {
            Unsupported(QStringLiteral(
                "@@ROWCOUNT other than right after an INSERT, UPDATE or DELETE of the same text"));
        }
        batch.ParamCount += statement.ParamCount;
        batch.Statements.push_back(std::move(statement));
    }
    if (batch.Statements.empty()) {
        throw EDatabaseError(QStringLiteral("The statement text is empty."));
    }
    return batch;
}

std::shared_ptr<const TRewrittenBatch> TSqlRewriter::Rewrite(const QString& ASql) const {
    // Process-wide, so connections opened for one lookup profit from the texts seen before.
    static QCache<QString, std::shared_ptr<const TRewrittenBatch>> cache(1024);
    static std::mutex lock;
    const QString key = CacheKey(FCatalog, ASql);
    {
        std::lock_guard<std::mutex> guard(lock);
        if (const auto* found = cache.object(key)) {
            return *found;
        }
    }
    auto batch = std::make_shared<const TRewrittenBatch>(RewriteUncached(ASql));
    std::lock_guard<std::mutex> guard(lock);
    cache.insert(key, new std::shared_ptr<const TRewrittenBatch>(batch));
    return batch;
}

void TSqlRewriter::ResolveTable(const QString& AName, QString& ASchema, QString& ATable) const {
    const std::vector<TSqlToken> tokens = TokenizeTSql(AName);
    size_t index = 0;
    const TNodes nodes = ParseGroup(tokens, index, TNode::Leaf);
    if (nodes.empty() || !IsIdentifier(nodes.front())) {
        throw EDatabaseError(QStringLiteral("Invalid object name '%1'.").arg(AName));
    }
    const TNameChain chain = ReadNameChain(nodes, 0, nodes.size());
    if (chain.Next != nodes.size()) {
        throw EDatabaseError(QStringLiteral("Invalid object name '%1'.").arg(AName));
    }
    const QStringList& p = chain.Parts;
    const QString database = p.size() == 3 ? p[0] : QString();
    if (p.size() > 3 || p.back().isEmpty() ||
        (p.size() >= 2 && !p[p.size() - 2].isEmpty() && !SameName(p[p.size() - 2], "dbo")) ||
        p.back().startsWith(QLatin1Char('#'))) {
        throw EDatabaseError(QStringLiteral("Invalid object name '%1'.").arg(AName));
    }
    ASchema = database.isEmpty() ? QStringLiteral("main") : SchemaOf(database);
    ATable = p.back();
}
