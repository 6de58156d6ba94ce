/*
 * Runs the handheld simulator program once with the given arguments and environment, waits up to
 * ten seconds for it to finish, and returns its exit code with its standard output and error
 * decoded as UTF-8.
 */
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// One run of the handheld simulator.
struct TSimRun {
    int ExitCode;
    QString Out;
    QString Err;
};

inline TSimRun
Sim(const QStringList& AArguments,
    const QProcessEnvironment& AEnvironment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(AEnvironment);
    process.start(QStringLiteral(VARROWBY_TEST_HANDHELD_SIM), AArguments);
    EXPECT_TRUE(process.waitForFinished(10000));
    return TSimRun{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                   QString::fromUtf8(process.readAllStandardError())};
}
