#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The test's second process (embedded_test_child), started with arguments; WaitFor reads its
// output up to a line that begins with the given text.
class TChildProcess {
public:
    explicit TChildProcess(const QStringList& AArguments);
    ~TChildProcess();

    // The first line beginning with APrefix; empty when the child ended or stayed silent.
    QString WaitFor(const QString& APrefix);
    void Send(const QByteArray& ALine);
    // SIGKILL, then reaped.
    void Kill();
    int WaitForExit();
    QString Errors();

private:
    QProcess FProcess;
    QByteArray FPending;
};
