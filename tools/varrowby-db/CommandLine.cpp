/*
 * Splits a command's arguments into options and positional words in one pass, checking each option
 * name against the value and flag lists the caller passes, then checking the positional count at
 * the end. Any mismatch raises EUsageError, whose message is what the user sees. A repeated option
 * keeps its last value, because the hash insert replaces the earlier one.
 */
#include "CommandLine.h"

#include <QRegularExpression>

TCommandLine ParseArgs(const QStringList& AArgs, const QStringList& AValueOptions,
                       const QStringList& AFlags, int APositional) {
    TCommandLine line;
    // An option is "--", a letter, then letters or hyphens, with an optional "=value" that may
    // hold anything, newlines included. So "--items=5" is an option, while "-x", "--5" and "---a"
    // are taken as positional words.
    static const QRegularExpression optionForm(QStringLiteral("^--[A-Za-z][A-Za-z-]*(=.*)?$"),
                                               QRegularExpression::DotMatchesEverythingOption);
    bool optionsEnded = false;
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        const QString& a = AArgs[i];
        if (!optionsEnded && a == QLatin1String("--")) {
            optionsEnded = true; // what follows is positional, even a T-SQL comment
        } else if (!optionsEnded && optionForm.match(a).hasMatch()) {
            const qsizetype eq = a.indexOf(QLatin1Char('='));
            const QString name = eq > 0 ? a.mid(2, eq - 2) : a.mid(2);
            // A flag written with "=value" is not accepted as a flag. Unless the name is also a
            // value option, it is refused: "--ask-password=x" gives "unknown option
            // --ask-password=x".
            if (AFlags.contains(name) && eq < 0) {
                line.Options.insert(name, QString());
            } else if (AValueOptions.contains(name)) {
                if (eq > 0) {
                    line.Options.insert(name, a.mid(eq + 1));
                } else if (i + 1 < AArgs.size()) {
                    // The next word is taken as the value even when it looks like an option, so
                    // "--group --items" sets group to "--items".
                    line.Options.insert(name, AArgs[++i]);
                } else {
                    throw EUsageError(QStringLiteral("--%1 needs a value").arg(name));
                }
            } else {
                throw EUsageError(QStringLiteral("unknown option %1").arg(a));
            }
        } else {
            line.Positional.append(a);
        }
    }
    if (line.Positional.size() != APositional) {
        throw EUsageError(QStringLiteral("expected %1 argument(s), got %2")
                              .arg(APositional)
                              .arg(line.Positional.size()));
    }
    return line;
}
