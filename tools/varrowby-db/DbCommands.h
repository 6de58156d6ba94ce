#pragma once

#include "platform/data/DbTypes.h"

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

// Writes a result as sqlcmd shows it, a piece at a time to AOut: a header, a rule, the rows as
// they come and the count. Widths come from the column types, as sqlcmd's do, so that no row
// waits for the rest: text as wide as its declared width (256 when it states none), numbers,
// dates and bits as wide as sqlcmd shows them, and never narrower than the column's name.
class TResultTableWriter : public TRowSink {
public:
    explicit TResultTableWriter(std::function<void(const QString&)> AOut);
    void Columns(const QList<TColumnInfo>& AColumns) override;
    void Row(const QList<QVariant>& AValues) override;
    bool EveryResultSet() const override { return true; }
    // Writes the count of rows after the last one, and everything still held.
    void Finish();
    // Writes what is held.
    void Flush();
    // The characters a column of this type takes, before its name is counted.
    static int Width(const TColumnInfo& AColumn);

private:
    // One line of cells; numbers to the right when AAligned.
    void Line(const std::function<QString(qsizetype)>& ACell, bool AAligned = true);
    void RowsAffected();

    std::function<void(const QString&)> FOut;
    QStringList FNames;
    QList<qsizetype> FWidths;
    QList<bool> FRight;
    QString FBlock;
    qint64 FRows = 0;
    bool FStarted = false;
};
