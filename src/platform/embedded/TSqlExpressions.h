#pragma once

#include <QString>

#include <vector>

// The expression and collation parts of the T-SQL rewriter: a level of a statement, already
// rewritten element by element, is joined into SQLite's text with T-SQL's "+" and its text
// comparisons kept. Plain functions of their arguments: any thread may call them.
namespace SqlRewrite {

// What an element of a rewritten level is to the expression around it.
enum class TRole { Operand, Binary, Unary, Other };

struct TElem {
    QString Text;
    TRole Role;
    QString Label = {}; // a plain column reference: the name as written
};

// GETDATE() and CURRENT_TIMESTAMP: the local time in the form T-SQL's DATETIME reads.
const QString& GetDateExpression();

// AOperand compared under the server's collation; APrimary when it is one operand that COLLATE
// may follow without parentheses.
QString Collated(const QString& AOperand, bool APrimary);

// The text of a level: every additive chain holding a "+" becomes calls of the runtime's
// addition, and the operands of comparisons, IN and BETWEEN that would compare as BINARY get the
// server's collation.
QString FoldAdditions(const std::vector<TElem>& AElems);

} // namespace SqlRewrite
