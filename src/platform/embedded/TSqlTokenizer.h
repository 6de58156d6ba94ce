#pragma once

#include <QString>

#include <vector>

// Threads: any thread may call this.

enum class TSqlTokenKind {
    Name,           // unquoted word: keyword or identifier (may begin with # or ##)
    QuotedName,     // [name] or "name"; Text holds the name without its quotes
    String,         // 'text' or N'text'; Text holds the value with quotes undoubled
    Number,         // as written; "0x..." binary literals included
    Parameter,      // ?
    Variable,       // @name
    SystemVariable, // @@name
    Operator,       // = <> != < > <= >= !< !> + - * / % & | ^ ~
    LParen,
    RParen,
    Comma,
    Dot,
    Semicolon,
};

struct TSqlToken {
    TSqlTokenKind Kind = TSqlTokenKind::Name;
    QString Text;
    qsizetype Position = 0; // offset in the statement text

    bool IsWord(const char* AUpperWord) const {
        return Kind == TSqlTokenKind::Name &&
               Text.compare(QLatin1String(AUpperWord), Qt::CaseInsensitive) == 0;
    }
    bool IsOperator(const char* AOperator) const {
        return Kind == TSqlTokenKind::Operator && Text == QLatin1String(AOperator);
    }
};

// Splits a T-SQL text into tokens; blanks and comments (-- to the end of the line, nested
// /* */) separate tokens and are dropped. Raises EDatabaseError for an unterminated string,
// name or comment, for a NUL character in a string or name and for a character T-SQL does not
// use.
std::vector<TSqlToken> TokenizeTSql(const QString& ASql);
