#pragma once

#include "platform/tds/TdsBackend.h"

#include <QMap>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Threads: Listen, Start and Stop from one controlling thread; the server accepts on a thread
// of its own and gives each client connection a thread of its own. The log function and the
// counters are called and read from any of them.

// A TDS 7.4 server on a TCP address over a back end. Each connection is read into packets and
// messages and answered by its own session; a connection that breaks the protocol, stops in
// the middle of a request or goes away is closed and its session ended (rolled back, its
// tables dropped) while the others go on.
class TTdsServer {
public:
    using TLog = std::function<void(const QString& ALine)>;

    // A client that stays silent this long before logging in, or that stops this long inside
    // a request, is disconnected.
    static constexpr int DefaultStallSeconds = 60;
    static constexpr int MaxConnections = 128;

    explicit TTdsServer(TTdsBackend& ABackend);
    ~TTdsServer();
    TTdsServer(const TTdsServer&) = delete;
    TTdsServer& operator=(const TTdsServer&) = delete;

    // Binds AAddress (a numeric IPv4 or IPv6 address, or "localhost") and APort (0: a free port
    // the system chooses). Raises EOSError when the address cannot be bound.
    void Listen(const QString& AAddress, quint16 APort);
    quint16 Port() const { return FPort; }
    // Whether the bound address is a loopback address.
    bool IsLoopback() const { return FLoopback; }

    void SetLog(TLog ALog) { FLog = std::move(ALog); }
    void SetStallSeconds(int ASeconds) { FStallSeconds = ASeconds; }
    void SetServerName(const QString& AName) { FServerName = AName; }
    // See TTdsSession::SetCatalogProcedures; for sessions that start afterwards.
    void SetCatalogProcedures(bool AValue) { FCatalogProcedures = AValue; }

    // Accepts connections until Stop.
    void Start();
    // Stops accepting, closes every connection (their sessions roll back) and waits for them.
    void Stop();

    // Requests handled by kind ("SQLBatch", "sp_prepexec", "TM commit", ...), over all
    // sessions since the last reset.
    QMap<QString, qint64> RequestCounts() const;
    void ResetRequestCounts();
    // Connections open now.
    int OpenConnections() const { return FOpen.load(); }
    // Waits until no more than AConnections are open, at most AMilliseconds; true when reached.
    bool WaitForConnections(int AConnections, int AMilliseconds) const;

private:
    struct TConnection;

    void AcceptLoop();
    void Serve(const std::shared_ptr<TConnection>& AConnection);
    void Log(const QString& ALine) const;
    void Count(const QString& AKind);
    void Reap(bool AAll);

    TTdsBackend& FBackend;
    TLog FLog;
    QString FServerName;
    int FListenFd = -1;
    int FWakeFds[2] = {-1, -1};
    quint16 FPort = 0;
    bool FLoopback = true;
    int FStallSeconds = DefaultStallSeconds;
    std::atomic<bool> FCatalogProcedures{true};
    std::thread FAcceptThread;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FOpen{0};
    std::atomic<quint16> FNextSpid{51};
    mutable std::mutex FMutex; // guards FConnections, FCounts and the decrease of FOpen
    mutable std::condition_variable FClosed;
    std::vector<std::shared_ptr<TConnection>> FConnections;
    QMap<QString, qint64> FCounts;
};
