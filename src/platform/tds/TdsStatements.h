#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Threads: plain functions; any thread may use them.

// What the front end needs to know of a statement text before it hands it to the engine:
// where its parameters stand, which local temporary tables it creates, whether it only sets
// session options or calls one of the system procedures that clients use for metadata. The
// texts are scanned, never rewritten by patterns: strings, quoted names and comments are
// skipped as T-SQL skips them.

struct TTSqlToken {
    enum TKind { tkWord, tkVariable, tkString, tkQuotedName, tkNumber, tkSymbol };
    TKind Kind = tkSymbol;
    QString Text; // a quoted name without its brackets or quotes; a string without quotes
    qsizetype Begin = 0;
    qsizetype End = 0;
    bool IsWord(const char* AWord) const;
};

// The tokens of a text, comments and white space left out. An unterminated string, name or
// comment ends at the end of the text.
QList<TTSqlToken> ScanTSql(const QString& AText);

// A parameter list as sp_executesql, sp_prepare and sp_prepexec take it: "@P1 int,@P2
// varchar(10) OUTPUT". Returns the names (with "@"), in order.
QStringList ParameterNames(const QString& ADeclaration);

// The text with each occurrence of a declared parameter replaced by "?", and for each "?" the
// index into ANames of the parameter it stands for. Names compare without regard to case.
QString PositionalText(const QString& AText, const QStringList& ANames, QList<int>& AOrder);

// The local temporary tables (#name, not ##name) that a text creates with CREATE TABLE or
// SELECT ... INTO, as written.
QStringList CreatedLocalTempTables(const QString& AText);

// Whether a text consists of SET statements of session options only (QUOTED_IDENTIFIER,
// ANSI_NULLS, TEXTSIZE, DATEFORMAT, ...), which the front end answers itself.
bool IsSessionOptionsOnly(const QString& AText);

// A call of a procedure written as a statement: "sp_datatype_info_100 93,3" or
// "EXEC name 1, 'x'". Arguments are numbers and strings only. Returns false for anything else.
struct TProcedureCall {
    QString Name;
    QStringList Arguments;
};
bool ParseProcedureCall(const QString& AText, TProcedureCall& ACall);
