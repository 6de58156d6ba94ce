#pragma once

#include "dbframework/WrenfoldCfg.h"

// Threads: GUI thread only, like every component; nothing here takes a lock.

// The connection library: per-program connection strings, help and log files from the table
// ConnectLib of the base database that the configuration file names. Every lookup reads the row
// again, so a changed row takes effect at the next lookup; the lookups of a burst (a program
// starting, a connect) share one connection, closed when the lookups pause.
class TQvConfigInfo : public TQvCustomConfigInfo {
public:
    explicit TQvConfigInfo(TComponent* AOwner = nullptr);
    ~TQvConfigInfo() override;

    QString QvVersion() const { return QStringLiteral("2.1"); }

    // AValueName is a column of ConnectLib ("ConnString", "HelpFile", "LogFile"). A row with
    // UseInitial gives ADefault; no row gives empty.
    QString GetProgramValue(const QString& AProgram, const QString& AValueName,
                            const QString& ADefault) override;
    // Every ProgramID, in ascending order.
    void GetProgramList(QStringList& AList) override;

private:
    QString LookUp(const QString& AProgram, const QString& AValueName, const QString& ADefault);
};
