/*
 * Breaks T-SQL text into tokens and answers, from those tokens alone, the few questions the
 * session asks of a request's text. ScanTSql is the base: it turns text into words, quoted names,
 * strings, numbers, variables and one-character symbols, each with its offsets, and drops spaces
 * and comments. ParameterNames and PositionalText turn a named-parameter text into a text with "?"
 * placeholders and the parameter index of each one. CreatedLocalTempTables finds the #tables a
 * text creates, IsSessionOptionsOnly recognises batches made only of known SET options, and
 * ParseProcedureCall reads a bare procedure call with literal arguments. No function keeps state
 * between calls.
 */
#include "platform/tds/TdsStatements.h"

#include <QSet>

namespace {

// Because a word may start with '#', #temp and ##global names each scan as one word token.
bool IsNameStart(QChar AChar) {
    return AChar.isLetter() || AChar == QLatin1Char('_') || AChar == QLatin1Char('#');
}

// Allowing '@' inside a name means @@ROWCOUNT scans as one variable token: the first '@' starts it
// and the second continues it.
bool IsNamePart(QChar AChar) {
    return AChar.isLetterOrNumber() || AChar == QLatin1Char('_') || AChar == QLatin1Char('#') ||
           AChar == QLatin1Char('$') || AChar == QLatin1Char('@');
}

// The end of a quoted run that starts at AStart with AOpen and ends with AClose, the closing
// character doubled inside; the text between, undoubled, goes to AText.
qsizetype QuotedEnd(const QString& AText, qsizetype AStart, QChar AClose, QString& AValue) {
    // Scanning starts after the opening character. For 'it''s' at index 0, AValue becomes it's and
    // the result is the index after the last quote. Without a closing character the rest of the
    // text is taken and AText.size() is returned, so an unterminated literal ends the scan.
    qsizetype i = AStart + 1;
    AValue.clear();
    while (i < AText.size()) {
        if (AText[i] == AClose) {
            if (i + 1 < AText.size() && AText[i + 1] == AClose) {
                AValue += AClose;
                i += 2;
                continue;
            }
            return i + 1;
        }
        AValue += AText[i++];
    }
    return i;
}

// Statements of a token list, split at ";" and before each word that can only begin one
// (the few that matter here).
QList<QList<TTSqlToken>> Statements(const QList<TTSqlToken>& ATokens) {
    QList<QList<TTSqlToken>> statements;
    QList<TTSqlToken> current;
    for (const TTSqlToken& t : ATokens) {
        if (t.Kind == TTSqlToken::tkSymbol && t.Text == QLatin1String(";")) {
            // Empty pieces, as between ";;", are dropped rather than kept as empty statements.
            if (!current.isEmpty()) {
                statements.append(current);
                current.clear();
            }
            continue;
        }
        // A SET inside an UPDATE stays in that statement. Any other SET starts a new one, so "SET
        // NOCOUNT ON SET ANSI_NULLS ON" gives two statements even without a semicolon.
        if (t.IsWord("SET") && !current.isEmpty() && !current.front().IsWord("UPDATE")) {
            statements.append(current);
            current.clear();
        }
        current.append(t);
    }
    if (!current.isEmpty()) {
        statements.append(current);
    }
    return statements;
}

bool IsLocalTempName(const QString& AName) {
    return AName.startsWith(QLatin1Char('#')) && !AName.startsWith(QLatin1String("##"));
}

// The last part of a dotted name that starts at AIndex, and the index after it.
QString LastNamePart(const QList<TTSqlToken>& ATokens, qsizetype& AIndex) {
    // Each dot clears the part seen so far. So "dbo.#t (" yields #t with AIndex left on "(", and a
    // name that ends in a dot yields an empty string. The loop stops after a part that is not
    // followed by a dot.
    QString last;
    while (AIndex < ATokens.size()) {
        const TTSqlToken& t = ATokens[AIndex];
        if (t.Kind == TTSqlToken::tkWord || t.Kind == TTSqlToken::tkQuotedName) {
            last = t.Text;
            ++AIndex;
        } else if (t.Kind == TTSqlToken::tkSymbol && t.Text == QLatin1String(".")) {
            last.clear();
            ++AIndex;
            continue;
        } else {
            break;
        }
        if (AIndex < ATokens.size() && ATokens[AIndex].Kind == TTSqlToken::tkSymbol &&
            ATokens[AIndex].Text == QLatin1String(".")) {
            continue;
        }
        break;
    }
    return last;
}

} // namespace

// Only an unquoted word matches, ignoring case; a [SET] quoted name or a 'SET' string never does.
bool TTSqlToken::IsWord(const char* AWord) const {
    return Kind == tkWord && Text.compare(QLatin1String(AWord), Qt::CaseInsensitive) == 0;
}

// Begin and End are offsets into AText, with End exclusive; PositionalText uses them to splice the
// original text.
QList<TTSqlToken> ScanTSql(const QString& AText) {
    QList<TTSqlToken> tokens;
    qsizetype i = 0;
    const qsizetype n = AText.size();
    while (i < n) {
        const QChar c = AText[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        // The newline itself is left in place and is skipped as a space on the next pass.
        if (c == QLatin1Char('-') && i + 1 < n && AText[i + 1] == QLatin1Char('-')) {
            while (i < n && AText[i] != QLatin1Char('\n')) {
                ++i;
            }
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && AText[i + 1] == QLatin1Char('*')) {
            int depth = 0;
            while (i < n) {
                if (AText[i] == QLatin1Char('/') && i + 1 < n && AText[i + 1] == QLatin1Char('*')) {
                    ++depth;
                    i += 2;
                } else if (AText[i] == QLatin1Char('*') && i + 1 < n &&
                           AText[i + 1] == QLatin1Char('/')) {
                    i += 2;
                    if (--depth == 0) {
                        break;
                    }
                } else {
                    ++i;
                }
            }
            continue;
        }
        TTSqlToken token;
        token.Begin = i;
        // With an N prefix, Begin covers the N but Text holds only the unquoted content, so N'ab'
        // and 'ab' give equal Text.
        if (c == QLatin1Char('\'') || ((c == QLatin1Char('N') || c == QLatin1Char('n')) &&
                                       i + 1 < n && AText[i + 1] == QLatin1Char('\''))) {
            token.Kind = TTSqlToken::tkString;
            i = QuotedEnd(AText, c == QLatin1Char('\'') ? i : i + 1, QLatin1Char('\''), token.Text);
        } else if (c == QLatin1Char('[')) {
            token.Kind = TTSqlToken::tkQuotedName;
            i = QuotedEnd(AText, i, QLatin1Char(']'), token.Text);
        } else if (c == QLatin1Char('"')) {
            token.Kind = TTSqlToken::tkQuotedName;
            i = QuotedEnd(AText, i, QLatin1Char('"'), token.Text);
        } else if (c == QLatin1Char('@')) {
            token.Kind = TTSqlToken::tkVariable;
            ++i;
            while (i < n && IsNamePart(AText[i])) {
                ++i;
            }
            // A variable's Text keeps its leading '@', as do the names that ParameterNames
            // returns.
            token.Text = AText.mid(token.Begin, i - token.Begin);
        } else if (IsNameStart(c)) {
            token.Kind = TTSqlToken::tkWord;
            while (i < n && IsNamePart(AText[i])) {
                ++i;
            }
            token.Text = AText.mid(token.Begin, i - token.Begin);
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && AText[i + 1].isDigit())) {
            token.Kind = TTSqlToken::tkNumber;
            while (i < n && (AText[i].isLetterOrNumber() || AText[i] == QLatin1Char('.'))) {
                ++i;
            }
            token.Text = AText.mid(token.Begin, i - token.Begin);
        } else {
            // Every other character is its own symbol, so ">=" becomes two tokens.
            token.Kind = TTSqlToken::tkSymbol;
            token.Text = c;
            ++i;
        }
        token.End = i;
        tokens.append(token);
    }
    return tokens;
}

QStringList ParameterNames(const QString& ADeclaration) {
    QStringList names;
    // Commas inside parentheses do not start a new parameter, and only the first variable after
    // each top-level comma counts. Example: "@a int, @b decimal(10,2) OUTPUT" gives ["@a", "@b"].
    int depth = 0;
    bool expectName = true;
    for (const TTSqlToken& t : ScanTSql(ADeclaration)) {
        if (t.Kind == TTSqlToken::tkSymbol && t.Text == QLatin1String("(")) {
            ++depth;
        } else if (t.Kind == TTSqlToken::tkSymbol && t.Text == QLatin1String(")")) {
            --depth;
        } else if (depth == 0 && t.Kind == TTSqlToken::tkSymbol && t.Text == QLatin1String(",")) {
            expectName = true;
        } else if (expectName && t.Kind == TTSqlToken::tkVariable) {
            names.append(t.Text);
            expectName = false;
        }
    }
    return names;
}

// Example: the text "select @b, @a, @b" with names [@a, @b] gives "select ?, ?, ?" and AOrder [1,
// 0, 1]. A name may repeat, and each use gets its own "?".
QString PositionalText(const QString& AText, const QStringList& ANames, QList<int>& AOrder) {
    AOrder.clear();
    QString out;
    qsizetype copied = 0;
    for (const TTSqlToken& t : ScanTSql(AText)) {
        // Working on tokens means an @a inside a string or a comment is never replaced.
        if (t.Kind != TTSqlToken::tkVariable) {
            continue;
        }
        int index = -1;
        for (int i = 0; i < ANames.size(); ++i) {
            if (ANames[i].compare(t.Text, Qt::CaseInsensitive) == 0) {
                index = i;
                break;
            }
        }
        // Undeclared variables, such as @@ROWCOUNT or ones made by DECLARE, stay in the text as
        // written.
        if (index < 0) {
            continue;
        }
        // This copies the original text between placeholders unchanged, comments and spacing
        // included.
        out += QStringView(AText).mid(copied, t.Begin - copied);
        out += QLatin1Char('?');
        copied = t.End;
        AOrder.append(index);
    }
    out += QStringView(AText).mid(copied);
    return out;
}

QStringList CreatedLocalTempTables(const QString& AText) {
    QStringList names;
    const QList<TTSqlToken> tokens = ScanTSql(AText);
    for (qsizetype i = 0; i + 1 < tokens.size(); ++i) {
        qsizetype at = -1;
        // CREATE TABLE and SELECT ... INTO create tables, while INSERT INTO does not. Example:
        // "SELECT * INTO #a FROM t; CREATE TABLE dbo.#A (x int)" gives only ["#a"], keeping the
        // first spelling.
        if (tokens[i].IsWord("CREATE") && tokens[i + 1].IsWord("TABLE")) {
            at = i + 2;
        } else if (tokens[i].IsWord("INTO") && (i == 0 || !tokens[i - 1].IsWord("INSERT"))) {
            at = i + 1;
        }
        if (at < 0) {
            continue;
        }
        const QString name = LastNamePart(tokens, at);
        // ##global and permanent tables are skipped, and duplicates are compared ignoring case.
        if (IsLocalTempName(name) && !names.contains(name, Qt::CaseInsensitive)) {
            names.append(name);
        }
    }
    return names;
}

bool IsSessionOptionsOnly(const QString& AText) {
    static const QSet<QString> onOff = {
        QStringLiteral("QUOTED_IDENTIFIER"),
        QStringLiteral("ANSI_NULLS"),
        QStringLiteral("ANSI_PADDING"),
        QStringLiteral("ANSI_WARNINGS"),
        QStringLiteral("ANSI_NULL_DFLT_ON"),
        QStringLiteral("CONCAT_NULL_YIELDS_NULL"),
        QStringLiteral("ARITHABORT"),
        QStringLiteral("CURSOR_CLOSE_ON_COMMIT"),
        QStringLiteral("NOCOUNT"),
        QStringLiteral("NUMERIC_ROUNDABORT"),
        QStringLiteral("ANSI_NULL_DFLT_OFF"),
    };
    static const QSet<QString> valued = {
        QStringLiteral("TEXTSIZE"),          QStringLiteral("DATEFIRST"),
        QStringLiteral("DATEFORMAT"),        QStringLiteral("LANGUAGE"),
        QStringLiteral("DEADLOCK_PRIORITY"),
    };
    // Every request is asked: most are not, and say so without being read whole.
    if (!AText.contains(QLatin1String("SET"), Qt::CaseInsensitive)) {
        return false;
    }
    // No statements, as when "SET" appears only inside a comment, means no options and so false.
    const QList<QList<TTSqlToken>> statements = Statements(ScanTSql(AText));
    if (statements.isEmpty()) {
        return false;
    }
    for (const QList<TTSqlToken>& s : statements) {
        // Each statement must be SET, then an option word, then its value; any other statement
        // makes the whole text false.
        if (s.size() < 3 || !s[0].IsWord("SET") || s[1].Kind != TTSqlToken::tkWord) {
            return false;
        }
        const QString option = s[1].Text.toUpper();
        if (onOff.contains(option)) {
            if (s.size() != 3 || !(s[2].IsWord("ON") || s[2].IsWord("OFF"))) {
                return false;
            }
        } else if (valued.contains(option)) {
            // The value itself is not checked. It must be one token, or a minus and one token, as
            // in SET DEADLOCK_PRIORITY -5.
            if (s.size() != 3 && !(s.size() == 4 && s[2].Text == QLatin1String("-"))) {
                return false;
            }
        } else if (option == QLatin1String("TRANSACTION")) {
            // SET TRANSACTION ISOLATION LEVEL READ COMMITTED: the engine's only level.
            QStringList words;
            // The words are joined with single spaces, so the spacing and case of the input do not
            // matter, but any extra word fails the match.
            for (qsizetype i = 2; i < s.size(); ++i) {
                words.append(s[i].Text.toUpper());
            }
            if (words.join(QLatin1Char(' ')) != QLatin1String("ISOLATION LEVEL READ COMMITTED")) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

bool ParseProcedureCall(const QString& AText, TProcedureCall& ACall) {
    // Trailing semicolons are removed so that "EXEC p 1;" parses like "EXEC p 1".
    QList<TTSqlToken> tokens = ScanTSql(AText);
    while (!tokens.isEmpty() && tokens.back().Kind == TTSqlToken::tkSymbol &&
           tokens.back().Text == QLatin1String(";")) {
        tokens.removeLast();
    }
    qsizetype i = 0;
    if (i < tokens.size() && (tokens[i].IsWord("EXEC") || tokens[i].IsWord("EXECUTE"))) {
        ++i;
    }
    const qsizetype nameStart = i;
    const QString name = LastNamePart(tokens, i);
    // Fails when the text does not begin with a name, such as one starting with a string or a
    // symbol.
    if (name.isEmpty() || i == nameStart) {
        return false;
    }
    // ACall is written before the arguments are checked, so it holds partial content when false is
    // returned.
    ACall.Name = name;
    ACall.Arguments.clear();
    // Arguments are literals separated by commas. Numbers and strings keep only their text, so '5'
    // and 5 both give "5". NULL gives a null QString, and a leading minus is joined to its value.
    // Anything else, such as @name = value or a variable, rejects the call.
    bool expectValue = true;
    while (i < tokens.size()) {
        const TTSqlToken& t = tokens[i];
        if (!expectValue) {
            if (t.Kind != TTSqlToken::tkSymbol || t.Text != QLatin1String(",")) {
                return false;
            }
            expectValue = true;
            ++i;
            continue;
        }
        QString sign;
        if (t.Kind == TTSqlToken::tkSymbol && t.Text == QLatin1String("-") &&
            i + 1 < tokens.size()) {
            sign = QStringLiteral("-");
            ++i;
        }
        const TTSqlToken& v = tokens[i];
        if (v.Kind == TTSqlToken::tkNumber || v.Kind == TTSqlToken::tkString) {
            ACall.Arguments.append(sign + v.Text);
        } else if (v.IsWord("NULL") && sign.isEmpty()) {
            ACall.Arguments.append(QString());
        } else {
            return false;
        }
        expectValue = false;
        ++i;
    }
    // The first statement word of a plain text is a keyword, not a procedure, unless EXEC
    // came first.
    static const QSet<QString> keywords = {
        QStringLiteral("SELECT"),   QStringLiteral("INSERT"),  QStringLiteral("UPDATE"),
        QStringLiteral("DELETE"),   QStringLiteral("CREATE"),  QStringLiteral("DROP"),
        QStringLiteral("SET"),      QStringLiteral("BEGIN"),   QStringLiteral("COMMIT"),
        QStringLiteral("ROLLBACK"), QStringLiteral("DECLARE"), QStringLiteral("USE"),
        QStringLiteral("WITH"),     QStringLiteral("ALTER"),   QStringLiteral("TRUNCATE"),
    };
    // Without EXEC, the name must not be a statement keyword. Example: "sp_who" gives true, but
    // "SELECT 1" reads as name SELECT with argument "1" and then returns false.
    return nameStart > 0 || !keywords.contains(name.toUpper());
}
