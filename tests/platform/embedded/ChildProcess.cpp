/*
 * Runs the test child program as a second process and talks to it line by line. WaitFor collects
 * standard output in FPending and scans it for complete lines that begin with a prefix. Send
 * writes a line to the child's standard input, and Kill or the destructor end the child and reap
 * it.
 */
#include "ChildProcess.h"

TChildProcess::TChildProcess(const QStringList& AArguments) {
    FProcess.setProgram(QStringLiteral(EMBEDDED_TEST_CHILD));
    FProcess.setArguments(AArguments);
    FProcess.start();
    FProcess.waitForStarted();
}

TChildProcess::~TChildProcess() {
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.kill();
        FProcess.waitForFinished();
    }
}

QString TChildProcess::WaitFor(const QString& APrefix) {
    for (;;) {
        qsizetype end;
        // Lines already buffered are scanned before waiting for more, so output read by an earlier
        // call is not lost; every line consumed here is dropped with its newline, whether or not
        // it matches.
        while ((end = FPending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(FPending.left(end));
            FPending.remove(0, end + 1);
            if (line.startsWith(APrefix)) {
                return line;
            }
        }
        // Generous: the child may wait for a lock it is meant to get.
        if (!FProcess.waitForReadyRead(60000)) {
            return QString();
        }
        // A partial last line stays in FPending until its newline arrives.
        FPending += FProcess.readAllStandardOutput();
    }
}

void TChildProcess::Send(const QByteArray& ALine) {
    FProcess.write(ALine + '\n');
    FProcess.waitForBytesWritten();
}

void TChildProcess::Kill() {
    FProcess.kill();
    FProcess.waitForFinished();
}

int TChildProcess::WaitForExit() {
    FProcess.waitForFinished(60000);
    return FProcess.exitCode();
}

QString TChildProcess::Errors() {
    return QString::fromUtf8(FProcess.readAllStandardError());
}
