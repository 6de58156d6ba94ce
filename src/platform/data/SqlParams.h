#pragma once

#include <QString>
#include <QStringList>

// Threads: any thread may call these; the parse cache is locked.

// A statement text with its ":Name" parameters found and replaced by "?". A colon inside a
// string literal, a quoted or bracketed name or a comment is text, not a parameter; "::"
// stands for one colon.
struct TParsedSql {
    QString Sql;       // the text with a "?" for each parameter
    QStringList Names; // the parameter of each "?", in order; a name may repeat
};

// Parsed texts are kept (the least recently used leaves first), so a text seen before is not
// scanned again.
TParsedSql ParseSqlParams(const QString& ASql);

// Whether a text is made for one use and not worth keeping in a cache: it names a global
// temporary table (##name), as a record lock names one table per locked row.
bool IsOneOffSql(const QString& ASql);

// The distinct parameter names of a text, in order of first use.
QStringList SqlParamNames(const QString& ASql);

// When a string literal, a quoted or bracketed name or a comment starts at AIndex, the index
// just after it (the end of the text when it is not closed); otherwise AIndex.
qsizetype SkipSqlQuotedOrComment(const QString& ASql, qsizetype AIndex);
