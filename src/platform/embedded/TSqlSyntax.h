#pragma once

#include "platform/embedded/TSqlTokenizer.h"

#include <QString>
#include <QStringList>

#include <vector>

// The tree the T-SQL rewriter works on: a statement text's tokens with parentheses and
// CASE ... END grouped, cut into statements, and the names read from it. Plain functions of
// their arguments: any thread may call them.
namespace SqlRewrite {

using K = TSqlTokenKind;

[[noreturn]] void Unsupported(const QString& AWhat);
[[noreturn]] void SyntaxNear(const QString& AText);

// A string literal for SQLite: in single quotes, inner quotes doubled.
QString SqlString(const QString& AText);

struct TNode {
    enum TType { Leaf, Paren, Case };
    TType Type = Leaf;
    const TSqlToken* Token = nullptr; // the token, or the opening token of a group
    std::vector<TNode> Children;

    bool Is(K AKind) const { return Type == Leaf && Token->Kind == AKind; }
    bool IsWord(const char* AWord) const { return Type == Leaf && Token->IsWord(AWord); }
    bool IsName() const { return Is(K::Name) || Is(K::QuotedName); }
};
using TNodes = std::vector<TNode>;

bool IsReserved(const TNode& ANode);
// An identifier: a quoted name, or an unquoted word that is not reserved.
bool IsIdentifier(const TNode& ANode);
QString Upper(const TNode& ANode);
// The text of a node as an error names it.
QString NodeText(const TNode& ANode);
bool SameName(const QString& A, const char* B);

// Groups parentheses and CASE ... END of ATokens from AIndex on, so a level of the tree is one
// list of operands; AClosing is the group being read (Leaf for the whole text).
TNodes ParseGroup(const std::vector<TSqlToken>& ATokens, size_t& AIndex, TNode::TType AClosing,
                  int ADepth = 0);

// T-SQL needs no separator between statements: a statement's first word starts the next one.
std::vector<TNodes> SplitStatements(const TNodes& ARoot);

// The arguments of a call, split at the commas of its own level.
std::vector<TNodes> SplitArguments(const TNode& AArguments);

struct TNameChain {
    QStringList Parts;
    bool Star = false;
    size_t Next = 0;

    QString Written() const {
        return Parts.join(QLatin1Char('.')) + (Star ? QStringLiteral(".*") : QString());
    }
};

// Reads name[.name...][.*], with empty parts for "db..table"; AIndex stands on a name.
TNameChain ReadNameChain(const TNodes& ANodes, size_t AIndex, size_t AEnd);

// Whether ANodes[ABegin, AEnd) is nothing but a column name.
bool IsPlainColumn(const TNodes& ANodes, size_t ABegin, size_t AEnd);

} // namespace SqlRewrite
