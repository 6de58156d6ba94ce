#pragma once

#include "platform/embedded/TSqlExpressions.h"
#include "platform/embedded/TSqlRewriter.h"
#include "platform/embedded/TSqlSyntax.h"

// Writes one T-SQL statement of the rewriter's tree as SQLite runs it. A writer serves one
// statement on the thread that made it.
namespace SqlRewrite {

struct TTableName {
    QString Schema; // SQLite's schema name: main or an attached database
    QString Table;
    bool Temp = false;
    QString Derived; // a view the engine answers in place of a table, as a subquery

    QString Sql() const {
        return Derived.isEmpty() ? SchemaSql(Schema) + QLatin1Char('.') + SqliteQuoted(Table)
                                 : Derived;
    }
    static QString SchemaSql(const QString& ASchema) {
        return ASchema == QLatin1String("main") ? ASchema : SqliteQuoted(ASchema);
    }
};

enum class TTableContext { From, Into, UpdateTarget, DeleteTarget, CreateTarget, DropTarget };

// One level of a statement while it is written: the statement itself, or what a pair of
// parentheses or a CASE holds.
struct TLevel {
    TLevel(const TNodes& ANodes, size_t ABegin, size_t AEnd, bool AStatementLevel)
        : Nodes(ANodes), Begin(ABegin), End(AEnd), At(ABegin), StatementLevel(AStatementLevel) {}

    const TNode& Node() const { return Nodes[At]; }
    // Whether the node after the current one exists and is a parenthesised group.
    bool CallFollows() const { return At + 1 < End && Nodes[At + 1].Type == TNode::Paren; }
    // Whether the node after the current one is the operator "=".
    bool EqualsFollows() const {
        return At + 1 < End && Nodes[At + 1].Type == TNode::Leaf &&
               Nodes[At + 1].Token->IsOperator("=");
    }
    TRole LastRole() const { return Out.empty() ? TRole::Other : Out.back().Role; }
    void Push(const QString& AText, TRole ARole) { Out.push_back({AText, ARole}); }
    // A select-list item that is a plain column keeps the name as the list writes it, where
    // SQLite would give the declared spelling.
    void EndSelectItem();

    const TNodes& Nodes;
    const size_t Begin;
    const size_t End;
    size_t At;                 // the node being written
    const bool StatementLevel; // not inside parentheses or CASE
    std::vector<TElem> Out;
    bool TableNext = false; // the next node is a table reference, read in TableContext
    TTableContext TableContext = TTableContext::From;
    bool InFrom = false;
    bool InSelectList = false;
    bool ItemStart = false;   // the current node begins an item of the select list
    size_t ItemBegin = 0;     // where the current select-list item begins in Out
    bool Compound = false;    // UNION, EXCEPT or INTERSECT
    QString Limit;            // the count of TOP, for LIMIT
    bool DivisorNext = false; // the next operand follows / or %
    // Wraps the first operand written from AFrom on as a divisor, unless something else comes
    // first.
    void MarkDivisor(size_t AFrom);
};

class TWriter {
public:
    TWriter(const TSqlRewriter& ARewriter, TRewrittenStatement& AStatement)
        : FRewriter(ARewriter), FStatement(AStatement) {}

    void Write(const TNodes& ANodes);

private:
    // Expressions and queries, one handler per kind of element or clause.
    QString Sequence(const TNodes& ANodes, size_t ABegin, size_t AEnd);
    QString Sequence(const TNodes& ANodes) { return Sequence(ANodes, 0, ANodes.size()); }
    void Group(TLevel& ALevel);
    void Literal(TLevel& ALevel);
    void Operator(TLevel& ALevel);
    void Comma(TLevel& ALevel);
    void Keyword(TLevel& ALevel);
    void ReservedCall(TLevel& ALevel);
    void SelectClause(TLevel& ALevel);
    void FromClause(TLevel& ALevel);
    void JoinClause(TLevel& ALevel);
    void IntoClause(TLevel& ALevel);
    void DataChangeClause(TLevel& ALevel);
    void UpdateSetClause(TLevel& ALevel);
    void FilterClause(TLevel& ALevel);
    void SetOperator(TLevel& ALevel);
    void Constant(TLevel& ALevel);
    void NameOrCall(TLevel& ALevel);

    QString CaseBody(const TNodes& ANodes);
    static void CheckIsNull(const TNode& AArguments);
    size_t TableReference(const TNodes& ANodes, size_t AIndex, size_t AEnd, TTableContext AContext,
                          std::vector<TElem>& AOut);
    TTableName ResolveTable(const TNameChain& AChain, TTableContext AContext);
    QString ColumnName(const TNameChain& AChain);
    QString FunctionCall(const TNameChain& AChain, const TNode& AArguments);
    void CheckHints(const TNodes& AHints);
    QString TopCount(const TNodes& ANodes, size_t& AIndex, size_t AEnd);

    // Definitions and session statements.
    void CreateTable(const TNodes& ANodes);
    QString ColumnDefinition(const TNodes& AItem, const QString& ATable);
    QString TableConstraint(const TNodes& AItem);
    void CreateIndex(const TNodes& ANodes);
    void DropTable(const TNodes& ANodes);
    void SetStatement(const TNodes& ANodes);
    void TransactionStatement(const TNodes& ANodes);
    void Finish();

    const TSqlRewriter& FRewriter;
    TRewrittenStatement& FStatement;
    int FParamCount = 0;
    bool FUsesTemp = false;
    bool FUsesRegular = false;
    int FDepth = 0;
    QString FFirstWord;
};

} // namespace SqlRewrite
