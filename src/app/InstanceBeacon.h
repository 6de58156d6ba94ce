#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Threads: GUI thread only.

class QSocketNotifier;

// How a second copy of the program asks the running one to come forward: the running copy, which
// holds the single-instance lock, listens on a local socket beside the lock file (in the
// session's private runtime folder); a second copy connects and goes. Nothing is sent or read:
// a connection is the whole request, so there is nothing to parse. A plain Unix socket, so that
// starting the program does not load a network library for it.
class TInstanceBeacon : public QObject {
public:
    TInstanceBeacon();
    ~TInstanceBeacon() override;

    // Listens under ALockName. Only the holder of the lock may call it: a socket left by a copy
    // that died is replaced. False, with ErrorText, when it cannot listen.
    bool Listen(const QString& ALockName);
    const QString& ErrorText() const { return FErrorText; }

    // Asks the copy that listens under ALockName to come forward; false when none answers.
    static bool Knock(const QString& ALockName, int ATimeoutMs = 2000);

    // A second copy knocked.
    std::function<void()> OnKnock;

private:
    void Close();
    void AcceptKnocks();

    int FSocket = -1;
    QString FPath;
    QSocketNotifier* FNotifier = nullptr;
    QString FErrorText;
};

// The socket of ALockName; empty when the session's folder is unusable.
QString InstanceBeaconPath(const QString& ALockName);
