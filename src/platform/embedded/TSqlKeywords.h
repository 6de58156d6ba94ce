#pragma once

#include <QSet>
#include <QString>

// The word tables of the T-SQL rewriter, upper case. Built on first use and read-only after, so
// any thread may read them.
namespace SqlRewrite {

// T-SQL's reserved words: unquoted, they are never names.
const QSet<QString>& ReservedWords();
// Reserved words that pass to SQLite as they are.
const QSet<QString>& PlainKeywords();
// Words that begin a statement, and so may end the one before.
const QSet<QString>& StatementStarters();
// Table hints that change only how SQL Server locks.
const QSet<QString>& AcceptedHints();
// The data types of a column: text, and the others the agency's tables use.
const QSet<QString>& TextTypes();
const QSet<QString>& OtherTypes();

} // namespace SqlRewrite
