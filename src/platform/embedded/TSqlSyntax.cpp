/*
 * Builds the tree the rewriter walks and reads names from it. ParseGroup nests each "(" ... ")"
 * and CASE ... END into a node's Children, so a statement's own level is a flat list.
 * SplitStatements cuts that top level at semicolons and at statement-starting words, and Continues
 * decides when such a word still belongs to the current statement. Nodes point into the token
 * vector, so the tokens must outlive every tree built from them. Errors are raised as
 * EDatabaseError through Unsupported and SyntaxNear.
 */
#include "platform/embedded/TSqlSyntax.h"

#include "platform/embedded/TSqlKeywords.h"
#include "platform/runtime/Exception.h"

namespace SqlRewrite {

namespace {

QString FirstWord(const TNodes& AStatement) {
    // Only an unquoted Name counts; a quoted name, literal or group gives an empty string.
    return !AStatement.empty() && AStatement.front().Is(K::Name) ? Upper(AStatement.front())
                                                                 : QString();
}

bool HasTopLevelWord(const TNodes& AStatement, const char* AWord) {
    for (const TNode& n : AStatement) {
        // Only this level is searched; a word inside parentheses lies in a group's Children and is
        // not seen.
        if (n.IsWord(AWord)) {
            return true;
        }
    }
    return false;
}

// Whether a statement-starting word continues the statement gathered so far.
bool Continues(const TNodes& ACurrent, const QString& AWord) {
    const QString first = FirstWord(ACurrent);
    // ACurrent must not be empty; SplitStatements calls this only after checking that.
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
        // Example: "INSERT INTO t (a) SELECT 1" keeps SELECT, because the column list is a group,
        // but "INSERT INTO t VALUES (1) SELECT 1" cuts before SELECT.
        return first == QLatin1String("INSERT") && !HasTopLevelWord(ACurrent, "VALUES") &&
               !HasTopLevelWord(ACurrent, "SELECT");
    }
    if (AWord == QLatin1String("UPDATE") || AWord == QLatin1String("DELETE")) {
        // Example: in "ON DELETE CASCADE" the word DELETE follows ON and stays in the statement.
        return prevWord == QLatin1String("ON") || prevWord == QLatin1String("FOR");
    }
    if (AWord == QLatin1String("SET")) {
        // Example: "UPDATE t SET a = 1 SET NOCOUNT ON" keeps the first SET and cuts before the
        // second.
        return first == QLatin1String("UPDATE") && !HasTopLevelWord(ACurrent, "SET");
    }
    if (AWord == QLatin1String("IF")) {
        // So "DROP TABLE IF EXISTS t" stays one statement.
        return prevWord == QLatin1String("TABLE");
    }
    return false;
}

} // namespace

[[noreturn]] void Unsupported(const QString& AWhat) {
    throw EDatabaseError(
        QStringLiteral("Not supported by the embedded database server: %1").arg(AWhat));
}

[[noreturn]] void SyntaxNear(const QString& AText) {
    throw EDatabaseError(QStringLiteral("Incorrect syntax near '%1'.").arg(AText));
}

QString SqlString(const QString& AText) {
    QString escaped = AText;
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

bool IsReserved(const TNode& ANode) {
    // The upper-cased text is compared, so "select" is reserved too; a quoted name is never
    // reserved.
    return ANode.Is(K::Name) && ReservedWords().contains(ANode.Token->Text.toUpper());
}

bool IsIdentifier(const TNode& ANode) {
    return ANode.Is(K::QuotedName) || (ANode.Is(K::Name) && !IsReserved(ANode));
}

QString Upper(const TNode& ANode) {
    return ANode.Token->Text.toUpper();
}

QString NodeText(const TNode& ANode) {
    // A group's token is its opening token, but a Paren node is named by "(" alone.
    if (ANode.Type == TNode::Paren) {
        return QStringLiteral("(");
    }
    return ANode.Token->Text;
}

// Parentheses and CASE nest at most this deep: the parse and the rewrite recurse once per
// level, and a text of thousands of "(" would exhaust the stack.
constexpr int MaxNesting = 128;

TNodes ParseGroup(const std::vector<TSqlToken>& ATokens, size_t& AIndex, TNode::TType AClosing,
                  int ADepth) {
    // The root call has depth 0 and each group adds one, so 128 nested groups pass and the 129th
    // raises.
    if (ADepth > MaxNesting) {
        throw EDatabaseError(QStringLiteral(
            "Some part of your SQL statement is nested too deeply. Rewrite the query or break it "
            "up into smaller queries."));
    }
    TNodes out;
    while (AIndex < ATokens.size()) {
        const TSqlToken& tok = ATokens[AIndex];
        // A ")" while reading the whole text or a CASE is an error; inside a CASE, a "(" opens its
        // own Paren group, which consumes its ")".
        if (tok.Kind == K::RParen) {
            if (AClosing != TNode::Paren) {
                SyntaxNear(QStringLiteral(")"));
            }
            ++AIndex;
            return out;
        }
        // END closes only a CASE; an END at the top level or directly inside parentheses raises.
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
            // The pointer aims into ATokens, so that vector must stay alive and unchanged while
            // the tree is used.
            group.Token = &tok;
            ++AIndex;
            group.Children = ParseGroup(ATokens, AIndex, group.Type, ADepth + 1);
            out.push_back(std::move(group));
            continue;
        }
        out.push_back(TNode{TNode::Leaf, &tok, {}});
        ++AIndex;
    }
    // The tokens ran out while a group was still open.
    if (AClosing == TNode::Paren) {
        throw EDatabaseError(QStringLiteral("Incorrect syntax: a '(' is not closed."));
    }
    if (AClosing == TNode::Case) {
        throw EDatabaseError(QStringLiteral("Incorrect syntax: CASE without END."));
    }
    return out;
}

std::vector<TNodes> SplitStatements(const TNodes& ARoot) {
    std::vector<TNodes> statements;
    TNodes current;
    for (const TNode& node : ARoot) {
        // Semicolons are dropped, and repeated ones such as ";;" make no empty statements.
        if (node.Is(K::Semicolon)) {
            if (!current.empty()) {
                statements.push_back(std::move(current));
                current.clear();
            }
            continue;
        }
        // Only unquoted words at this level can cut, so a SELECT inside a subquery's parentheses
        // never splits the outer statement.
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

std::vector<TNodes> SplitArguments(const TNode& AArguments) {
    std::vector<TNodes> args;
    // "f()" gives no arguments rather than one empty argument; "f(a,)" ends with an empty one.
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

TNameChain ReadNameChain(const TNodes& ANodes, size_t AIndex, size_t AEnd) {
    TNameChain chain;
    // AIndex must be within ANodes; the first part is taken without checking its kind.
    chain.Parts.append(ANodes[AIndex].Token->Text);
    size_t i = AIndex + 1;
    while (i < AEnd && ANodes[i].Is(K::Dot)) {
        ++i;
        if (i < AEnd && ANodes[i].IsName()) {
            chain.Parts.append(ANodes[i].Token->Text);
            ++i;
        } else if (i < AEnd && ANodes[i].Is(K::Dot)) {
            // The index stays on the second dot so the next loop pass reads it, and "db..t"
            // becomes db, "", t.
            chain.Parts.append(QString()); // db..table: the next dot follows
        } else if (i < AEnd && ANodes[i].Type == TNode::Leaf && ANodes[i].Token->IsOperator("*")) {
            chain.Star = true;
            ++i;
            break;
        } else {
            // A dot followed by anything else, or by nothing, raises with the chain so far, e.g.
            // "a." for "a.1".
            SyntaxNear(chain.Parts.join(QLatin1Char('.')) + QLatin1Char('.'));
        }
    }
    chain.Next = i;
    return chain;
}

bool IsPlainColumn(const TNodes& ANodes, size_t ABegin, size_t AEnd) {
    if (ABegin >= AEnd || !IsIdentifier(ANodes[ABegin])) {
        return false;
    }
    const TNameChain chain = ReadNameChain(ANodes, ABegin, AEnd);
    // "t.*" and "t.c + 1" are not plain columns: the first has Star set, the second stops before
    // AEnd.
    return !chain.Star && chain.Next == AEnd;
}

bool SameName(const QString& A, const char* B) {
    // Compares without regard to case; B is read as Latin-1.
    return A.compare(QLatin1String(B), Qt::CaseInsensitive) == 0;
}

} // namespace SqlRewrite
