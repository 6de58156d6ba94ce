/*
 * Splits a T-SQL statement text into a flat list of tokens in one left-to-right pass, and each
 * token keeps its kind, its text and the offset where it starts. The main loop looks at the
 * character at i, and at the one after it to spot comments, national strings, leading-dot numbers
 * and two-character operators. It then moves i past one token or one stretch of blanks or comment.
 * The quoted helper shares i with the loop and reads strings and bracketed or double-quoted names.
 * Any text that cannot be split raises EDatabaseError at once.
 */
#include "platform/embedded/TSqlTokenizer.h"

#include "platform/runtime/Exception.h"

namespace {

// Digits and @ cannot start a word: a leading digit makes a number, and a leading @ makes a
// variable.
bool IsWordStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('#');
}

// Inside a word, digits, @ and $ are also allowed, so "#tmp$1" is one word.
bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('#') ||
           c == QLatin1Char('@') || c == QLatin1Char('$');
}

// Only ASCII 0-9 count here, unlike QChar::isDigit, which also accepts decimal digits of other
// scripts.
bool IsDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Keeps error messages short: text over 40 characters is cut to its first 40 plus "...".
QString Excerpt(const QString& AText) {
    return AText.size() > 40 ? AText.left(40) + QStringLiteral("...") : AText;
}

} // namespace

std::vector<TSqlToken> TokenizeTSql(const QString& ASql) {
    std::vector<TSqlToken> tokens;
    const qsizetype n = ASql.size();
    qsizetype i = 0;
    const auto add = [&](TSqlTokenKind AKind, const QString& AText, qsizetype AStart) {
        tokens.push_back(TSqlToken{AKind, AText, AStart});
    };
    // Reads a quoted run whose closer is escaped by doubling; i stands on the opener.
    const auto quoted = [&](QChar AClose, QString& AValue) {
        // Starts one past the opener. On success i is left just past the closer, so the main loop
        // resumes there. It returns false when the text ends first, and AValue then holds what was
        // read, which the caller quotes in its error.
        for (++i; i < n; ++i) {
            // SQLite ends a statement text at a NUL: the rest of a string or name would be lost.
            if (ASql[i].isNull()) {
                throw EDatabaseError(
                    QStringLiteral("The statement text holds a NUL character at position %1: "
                                   "strings and names cannot hold one; pass such a value as a "
                                   "parameter.")
                        .arg(i));
            }
            if (ASql[i] == AClose) {
                // A doubled closer stands for one literal closer: 'it''s' gives it's, and [a]]b]
                // gives a]b.
                if (i + 1 < n && ASql[i + 1] == AClose) {
                    AValue += AClose;
                    ++i;
                    continue;
                }
                ++i;
                return true;
            }
            AValue += ASql[i];
        }
        return false;
    };
    // Each branch either moves i forward by at least one or throws, so the loop always ends.
    while (i < n) {
        const QChar c = ASql[i];
        // Past the end this is a null QChar, which matches none of the characters tested below.
        const QChar next = i + 1 < n ? ASql[i + 1] : QChar();
        const qsizetype start = i;
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            // The newline itself is left for the next pass, which skips it as a blank; the end of
            // the text also ends the comment.
            while (i < n && ASql[i] != QLatin1Char('\n')) {
                ++i;
            }
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            int depth = 0;
            while (i < n) {
                if (ASql[i] == QLatin1Char('/') && i + 1 < n && ASql[i + 1] == QLatin1Char('*')) {
                    ++depth;
                    i += 2;
                } else if (ASql[i] == QLatin1Char('*') && i + 1 < n &&
                           ASql[i + 1] == QLatin1Char('/')) {
                    i += 2;
                    if (--depth == 0) {
                        break;
                    }
                } else {
                    ++i;
                }
            }
            if (depth != 0) {
                throw EDatabaseError(QStringLiteral("Missing end comment mark '*/'."));
            }
        } else if (c == QLatin1Char('\'') || ((c == QLatin1Char('N') || c == QLatin1Char('n')) &&
                                              next == QLatin1Char('\''))) {
            // For N'...' the N is skipped so that quoted starts on the quote, while start still
            // points at the N.
            if (c != QLatin1Char('\'')) {
                ++i; // national strings are the same text here
            }
            QString value;
            if (!quoted(QLatin1Char('\''), value)) {
                throw EDatabaseError(
                    QStringLiteral("Unclosed quotation mark after the character string '%1'.")
                        .arg(Excerpt(value)));
            }
            add(TSqlTokenKind::String, value, start);
        } else if (c == QLatin1Char('[') || c == QLatin1Char('"')) {
            QString value;
            if (!quoted(c == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('"'), value)) {
                throw EDatabaseError(QStringLiteral("Unclosed quotation mark after the name %1%2.")
                                         .arg(c)
                                         .arg(Excerpt(value)));
            }
            // An empty string '' is a valid token, but an empty [] or "" name is refused.
            if (value.isEmpty()) {
                throw EDatabaseError(QStringLiteral(
                    "An object or column name is missing or empty (a zero-length quoted name)."));
            }
            add(TSqlTokenKind::QuotedName, value, start);
        } else if (IsDigit(c) || (c == QLatin1Char('.') && IsDigit(next))) {
            // After 0x, every following letter and digit is taken without checking that it is a
            // hex digit, so "0xZZ" is still a Number here.
            if (c == QLatin1Char('0') && (next == QLatin1Char('x') || next == QLatin1Char('X'))) {
                i += 2;
                while (i < n && ASql[i].isLetterOrNumber()) {
                    ++i;
                }
            } else {
                while (i < n && IsDigit(ASql[i])) {
                    ++i;
                }
                // "12." is taken with no fraction digits; ".5" starts at the dot through the
                // branch condition above.
                if (i < n && ASql[i] == QLatin1Char('.')) {
                    ++i;
                    while (i < n && IsDigit(ASql[i])) {
                        ++i;
                    }
                }
                // The exponent is taken only when a digit follows e and its optional sign; for
                // "1e+x" i stays on the e, which the check below then refuses.
                if (i < n && (ASql[i] == QLatin1Char('e') || ASql[i] == QLatin1Char('E'))) {
                    qsizetype j = i + 1;
                    if (j < n && (ASql[j] == QLatin1Char('+') || ASql[j] == QLatin1Char('-'))) {
                        ++j;
                    }
                    if (j < n && IsDigit(ASql[j])) {
                        i = j;
                        while (i < n && IsDigit(ASql[i])) {
                            ++i;
                        }
                    }
                }
            }
            // A number glued to a word character is an error that quotes one character past the
            // number: for "12abc", start is 0 and i is 2, so the message shows "12a".
            if (i < n && IsWordChar(ASql[i])) {
                throw EDatabaseError(QStringLiteral("Incorrect syntax near '%1'.")
                                         .arg(ASql.mid(start, i - start + 1)));
            }
            add(TSqlTokenKind::Number, ASql.mid(start, i - start), start);
        } else if (c == QLatin1Char('@')) {
            // The token text keeps its @ signs; a lone "@" becomes a Variable whose text is "@".
            const bool system = next == QLatin1Char('@');
            i += system ? 2 : 1;
            while (i < n && IsWordChar(ASql[i])) {
                ++i;
            }
            add(system ? TSqlTokenKind::SystemVariable : TSqlTokenKind::Variable,
                ASql.mid(start, i - start), start);
        } else if (IsWordStart(c)) {
            while (i < n && IsWordChar(ASql[i])) {
                ++i;
            }
            add(TSqlTokenKind::Name, ASql.mid(start, i - start), start);
        } else if (c == QLatin1Char('?')) {
            ++i;
            add(TSqlTokenKind::Parameter, QStringLiteral("?"), start);
        } else if (c == QLatin1Char('(')) {
            ++i;
            add(TSqlTokenKind::LParen, QStringLiteral("("), start);
        } else if (c == QLatin1Char(')')) {
            ++i;
            add(TSqlTokenKind::RParen, QStringLiteral(")"), start);
        } else if (c == QLatin1Char(',')) {
            ++i;
            add(TSqlTokenKind::Comma, QStringLiteral(","), start);
        } else if (c == QLatin1Char('.')) {
            ++i;
            add(TSqlTokenKind::Dot, QStringLiteral("."), start);
        } else if (c == QLatin1Char(';')) {
            ++i;
            add(TSqlTokenKind::Semicolon, QStringLiteral(";"), start);
        } else {
            // Two-character operators are tried first so that "<=" is one token and not "<"
            // followed by "=". A lone "!" matches neither list and is refused.
            static const QString twoChar[] = {QStringLiteral("<="), QStringLiteral(">="),
                                              QStringLiteral("<>"), QStringLiteral("!="),
                                              QStringLiteral("!<"), QStringLiteral("!>")};
            const QString pair = ASql.mid(i, 2);
            bool matched = false;
            for (const QString& op : twoChar) {
                if (pair == op) {
                    add(TSqlTokenKind::Operator, op, start);
                    i += 2;
                    matched = true;
                    break;
                }
            }
            if (matched) {
                continue;
            }
            // A '-' or '/' reaches this point only when it does not open a comment.
            if (QStringLiteral("=<>+-*/%&|^~").contains(c)) {
                add(TSqlTokenKind::Operator, QString(c), start);
                ++i;
                continue;
            }
            throw EDatabaseError(QStringLiteral("Incorrect syntax near '%1'.").arg(c));
        }
    }
    return tokens;
}
