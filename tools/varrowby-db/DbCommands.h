#pragma once

#include <QStringList>

#include <functional>

// Threads: the tool's one thread.

// A subcommand of varrowby-db: its arguments (after the command name) in, the exit code out.
// Errors are raised as Exception; EUsageError means the command line itself is wrong.
struct TDbCommand {
    const char* Name;
    const char* Usage;
    const char* Summary;
    int (*Run)(const QStringList& AArgs);
};

class EUsageError : public std::exception {
public:
    explicit EUsageError(QString AMessage) : FMessage(std::move(AMessage)) {}
    const QString& Message() const { return FMessage; }

private:
    QString FMessage;
};

const QList<TDbCommand>& DbCommands();

// Writes the rows of a result as sqlcmd shows them, a piece at a time to AOut: a header, a rule,
// the rows and the count.
struct TResultSet;
void WriteResultTable(const TResultSet& AResult, const std::function<void(const QString&)>& AOut);
