/*
 * Accepts TDS clients on a TCP socket and runs one TTdsSession per connection, each on its own
 * thread. Listen resolves and binds the socket. Start creates a wake pipe and the accept thread.
 * Stop wakes that thread, shuts down every connection and joins all threads. The accept loop hands
 * each socket to Serve, which feeds received bytes to a packet reader, passes complete messages to
 * the session and logs how the connection ended. FMutex guards the connection list and the request
 * counts, and FClosed is notified whenever a connection finishes.
 */
#include "platform/tds/TdsServer.h"

#include "platform/tds/TdsPackets.h"
#include "platform/tds/TdsSession.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Shared by the connection list and the serving thread's lambda. Done is set by that thread after
// it has closed the socket, so Reap can join it promptly.
struct TTdsServer::TConnection {
    int Fd = -1;
    QString Peer;
    std::thread Thread;
    std::atomic<bool> Done{false};
};

namespace {

QString ErrnoText(int AError) {
    return QString::fromLocal8Bit(std::strerror(AError));
}

// send may write fewer bytes than asked, so the loop continues until all are sent. EINTR is
// retried. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Any other failure,
// or a zero write, raises TTdsConnectionLost, which Serve catches.
void SendAll(int AFd, const QByteArray& ABytes) {
    qsizetype sent = 0;
    while (sent < ABytes.size()) {
        const ssize_t n =
            ::send(AFd, ABytes.constData() + sent, size_t(ABytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw TTdsConnectionLost();
        }
        sent += n;
    }
}

// Waits for the socket to be readable; false when AMilliseconds passed first (-1: no limit).
bool WaitReadable(int AFd, int AMilliseconds) {
    pollfd p{AFd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, AMilliseconds);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // Poll errors other than EINTR return true, so the recv that follows reports them. A
        // timeout of 0 makes this a non-blocking check.
        return r != 0;
    }
}

QString PeerName(const sockaddr_storage& AAddress) {
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    // Numeric host and port only, so no DNS lookup is made. A failure gives "?".
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&AAddress), sizeof AAddress, host,
                      sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return QStringLiteral("?");
    }
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(host), QString::fromLatin1(port));
}

} // namespace

TTdsServer::TTdsServer(TTdsBackend& ABackend) : FBackend(ABackend) {}

TTdsServer::~TTdsServer() {
    Stop();
    if (FListenFd >= 0) {
        ::close(FListenFd);
    }
}

// "localhost" becomes 127.0.0.1. Any other address must be numeric (AI_NUMERICHOST), so no name
// lookup happens. Only the first address found is used.
void TTdsServer::Listen(const QString& AAddress, quint16 APort) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    const QByteArray host = AAddress == QLatin1String("localhost") ? QByteArrayLiteral("127.0.0.1")
                                                                   : AAddress.toLatin1();
    if (host != "127.0.0.1") {
        hints.ai_flags |= AI_NUMERICHOST;
    }
    addrinfo* found = nullptr;
    const QByteArray port = QByteArray::number(APort);
    const int rc = ::getaddrinfo(host.constData(), port.constData(), &hints, &found);
    if (rc != 0 || !found) {
        throw EOSError(QStringLiteral("Not an address to listen on: %1 (%2)")
                           .arg(AAddress, QString::fromLocal8Bit(gai_strerror(rc))),
                       quint32(rc));
    }
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        ::freeaddrinfo(found);
        throw EOSError(QStringLiteral("Cannot create a socket: %1").arg(ErrnoText(error)),
                       quint32(error));
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
        const int error = errno;
        ::close(fd);
        ::freeaddrinfo(found);
        throw EOSError(QStringLiteral("Cannot listen on %1 port %2: %3")
                           .arg(AAddress)
                           .arg(APort)
                           .arg(ErrnoText(error)),
                       quint32(error));
    }
    if (found->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        // IPv4 loopback is any address whose first octet is 127: 0x7F000001 >> 24 = 127.
        FLoopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        FLoopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    ::freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    // Read back from the bound socket, so a port of 0 gives the port the kernel chose.
    FPort = bound.ss_family == AF_INET
                ? ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port)
                : ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    // Stored last, so a throw above leaves the server without a socket.
    FListenFd = fd;
}

void TTdsServer::Start() {
    // Does nothing before Listen or while already running.
    if (FListenFd < 0 || FAcceptThread.joinable()) {
        return;
    }
    if (::pipe2(FWakeFds, O_CLOEXEC) != 0) {
        const int error = errno;
        throw EOSError(QStringLiteral("Cannot create a pipe: %1").arg(ErrnoText(error)),
                       quint32(error));
    }
    // Reset so Start works again after Stop.
    FStopping = false;
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

void TTdsServer::Stop() {
    if (!FAcceptThread.joinable()) {
        return;
    }
    // The byte in the pipe wakes the accept thread's poll at once instead of after its 1 s
    // timeout. The join comes before touching connections, so no new connection is added
    // afterwards.
    FStopping = true;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(FWakeFds[1], &wake, 1);
    FAcceptThread.join();
    {
        const std::lock_guard<std::mutex> lock(FMutex);
        // shutdown, not close: it makes blocked recv and poll calls in the serving threads return,
        // while each fd stays owned and closed by its Serve.
        for (const auto& c : FConnections) {
            ::shutdown(c->Fd, SHUT_RDWR);
        }
    }
    Reap(true);
    ::close(FWakeFds[0]);
    ::close(FWakeFds[1]);
    FWakeFds[0] = FWakeFds[1] = -1;
}

// Entries are moved out under the lock and joined outside it. Serve takes FMutex as it finishes,
// so joining while holding the lock could deadlock.
void TTdsServer::Reap(bool AAll) {
    std::vector<std::shared_ptr<TConnection>> finished;
    {
        const std::lock_guard<std::mutex> lock(FMutex);
        for (auto it = FConnections.begin(); it != FConnections.end();) {
            if (AAll || (*it)->Done) {
                finished.push_back(*it);
                it = FConnections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& c : finished) {
        if (c->Thread.joinable()) {
            c->Thread.join();
        }
    }
}

void TTdsServer::AcceptLoop() {
    pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FWakeFds[0], POLLIN, 0}};
    while (!FStopping) {
        fds[0].revents = fds[1].revents = 0;
        // The 1 s timeout lets finished connections be reaped even when no client connects. A
        // readable wake pipe only sends the loop back to check FStopping.
        const int r = ::poll(fds, 2, 1000);
        Reap(false);
        if (r <= 0 || (fds[1].revents & POLLIN)) {
            continue;
        }
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(FListenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const QString peerName = PeerName(peer);
        // Refused connections are closed without any TDS answer.
        if (FOpen.load() >= MaxConnections) {
            Log(QStringLiteral("%1: refused, %2 connections are open")
                    .arg(peerName)
                    .arg(MaxConnections));
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A client whose machine vanished without closing is noticed within a few minutes.
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        // Probing starts after 60 s of silence and sends 3 probes 10 s apart, so a dead peer is
        // dropped after about 90 s.
        const int idle = 60, interval = 10, probes = 3;
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
        auto connection = std::make_shared<TConnection>();
        connection->Fd = fd;
        connection->Peer = peerName;
        // Counted before the thread starts, so the limit check for the next accept includes this
        // connection.
        ++FOpen;
        // The lock is held until Thread is assigned. A Reap that finds this connection already
        // Done therefore joins a thread handle that is set.
        const std::lock_guard<std::mutex> lock(FMutex);
        FConnections.push_back(connection);
        connection->Thread = std::thread([this, connection] { Serve(connection); });
    }
}

void TTdsServer::Serve(const std::shared_ptr<TConnection>& AConnection) {
    const int fd = AConnection->Fd;
    const quint16 spid = FNextSpid++;
    TTdsPacketReader reader;
    QString ending = QStringLiteral("closed by the client");
    {
        // The session writes straight to the socket through SendAll. It lives in this inner block
        // so it is destroyed before the socket is closed.
        TTdsSession session(
            FBackend, [fd](const QByteArray& ABytes) { SendAll(fd, ABytes); }, spid);
        session.SetServerName(FServerName);
        session.SetCatalogProcedures(FCatalogProcedures);
        session.SetObserver([this](const QString& AKind) { Count(AKind); });
        bool broken = false;
        // Lets the session, during a long request, drain bytes that are already waiting without
        // blocking and ask the reader whether an attention arrived. After the reader rejects
        // input, broken stops further reads.
        session.SetPollAttention([&]() {
            char buffer[4096];
            while (!broken && WaitReadable(fd, 0)) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    throw TTdsConnectionLost();
                }
                try {
                    reader.Feed(buffer, n);
                } catch (const ETdsProtocolError&) {
                    broken = true; // reported when the reader is next fed
                    throw TTdsConnectionLost();
                }
            }
            return reader.TakeAttention();
        });
        char buffer[16384];
        try {
            for (;;) {
                TTdsMessage message;
                bool keep = true;
                // Handles every complete buffered message before reading more. The session's
                // message limit is reapplied after each one.
                while (keep && reader.Next(message)) {
                    const bool before = session.LoggedIn();
                    keep = session.Handle(message);
                    reader.SetMessageLimit(session.MessageLimit());
                    // Logged once, on the message that turns LoggedIn from false to true.
                    if (!before && session.LoggedIn()) {
                        Log(QStringLiteral("%1: %2 logged in to %3")
                                .arg(AConnection->Peer, session.UserName(),
                                     session.DatabaseName()));
                    }
                }
                if (!keep) {
                    ending =
                        QStringLiteral("login refused for '%1'").arg(session.AttemptedUserName());
                    break;
                }
                // Before login, or with half a message received, silence is limited to
                // FStallSeconds; 30 gives a 30000 ms poll. A logged-in client between requests may
                // stay idle without limit.
                const bool waiting = !session.LoggedIn() || reader.MidMessage();
                if (!WaitReadable(fd, waiting ? FStallSeconds * 1000 : -1)) {
                    ending = session.LoggedIn() ? QStringLiteral("stopped inside a request")
                                                : QStringLiteral("silent before login");
                    break;
                }
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                // A recv of 0 is an orderly close, and ending stays "closed by the client" unless
                // a message was half received.
                if (n <= 0) {
                    if (reader.MidMessage()) {
                        ending = QStringLiteral("went away inside a request");
                    }
                    break;
                }
                reader.Feed(buffer, n);
            }
        } catch (const ETdsProtocolError& e) {
            ending = QStringLiteral("protocol error: %1").arg(e.Message());
            // The session reports the protocol error to the client before the connection closes.
            session.ReportProtocolError(e.Message());
        } catch (const TTdsConnectionLost&) {
            ending = QStringLiteral("connection lost");
        } catch (const std::exception& e) {
            // One connection's failure is never the others': it is closed and logged.
            ending = QStringLiteral("closed after an internal error: %1")
                         .arg(QString::fromLocal8Bit(e.what()));
        }
        if (session.LoggedIn()) {
            Log(QStringLiteral("%1: %2 on %3 ended: %4")
                    .arg(AConnection->Peer, session.UserName(), session.DatabaseName(), ending));
        } else {
            Log(QStringLiteral("%1: %2").arg(AConnection->Peer, ending));
        }
        session.Close();
    }
    ::close(fd);
    // Set after the socket is closed, so Reap only joins a thread that is about to return.
    AConnection->Done = true;
    {
        const std::lock_guard<std::mutex> lock(FMutex);
        // Decremented under FMutex, the mutex WaitForConnections checks its predicate under, so
        // the notify below cannot be missed.
        --FOpen;
    }
    FClosed.notify_all();
}

// Called from the accept thread and from every serving thread without a lock. Does nothing when no
// log function is set.
void TTdsServer::Log(const QString& ALine) const {
    if (FLog) {
        FLog(ALine);
    }
}

// Called through each session's observer on its serving thread, hence the lock.
void TTdsServer::Count(const QString& AKind) {
    const std::lock_guard<std::mutex> lock(FMutex);
    ++FCounts[AKind];
}

QMap<QString, qint64> TTdsServer::RequestCounts() const {
    const std::lock_guard<std::mutex> lock(FMutex);
    // Returns a copy taken under the lock.
    return FCounts;
}

void TTdsServer::ResetRequestCounts() {
    const std::lock_guard<std::mutex> lock(FMutex);
    FCounts.clear();
}

bool TTdsServer::WaitForConnections(int AConnections, int AMilliseconds) const {
    std::unique_lock<std::mutex> lock(FMutex);
    // True once the open count is at or below AConnections, false on timeout; (0, 5000) waits up
    // to 5 s for every connection to close.
    return FClosed.wait_for(lock, std::chrono::milliseconds(AMilliseconds),
                            [&] { return FOpen.load() <= AConnections; });
}
