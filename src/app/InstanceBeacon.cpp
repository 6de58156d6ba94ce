/*
 * Runs both ends of the single-instance knock over a Unix stream socket whose path
 * InstanceBeaconPath derives from the lock name. The lock holder calls Listen, which binds a
 * non-blocking socket, listens on it and hands it to a QSocketNotifier. On each wake-up
 * AcceptKnocks takes every pending connection and calls OnKnock at most once. Another copy calls
 * the static Knock, which only connects and closes. Close undoes Listen; it also runs from the
 * destructor and before each new Listen.
 */
#include "app/InstanceBeacon.h"

#include "platform/runtime/SingleInstance.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The socket's address; false when the path does not fit into one.
bool AddressOf(const QString& APath, sockaddr_un& AAddress) {
    const QByteArray path = QFile::encodeName(APath);
    AAddress = {};
    AAddress.sun_family = AF_UNIX;
    // The zeroed address keeps its last byte free, so the path must be shorter than sun_path to
    // leave room for the terminating NUL. An empty path, which InstanceBeaconPath returns for an
    // unusable folder, also fails here.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(AAddress.sun_path)) {
        return false;
    }
    std::memcpy(AAddress.sun_path, path.constData(), size_t(path.size()));
    return true;
}

QString SystemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString InstanceBeaconPath(const QString& ALockName) {
    const QString folder = SingleInstanceFolder();
    return folder.isEmpty() ? QString()
                            : folder + QLatin1Char('/') + ALockName + QStringLiteral(".knock");
}

TInstanceBeacon::TInstanceBeacon() = default;

TInstanceBeacon::~TInstanceBeacon() {
    Close();
}

void TInstanceBeacon::Close() {
    // The notifier goes before the descriptor, so it never watches a closed one. The socket file
    // is removed only when this object had bound it.
    delete FNotifier;
    FNotifier = nullptr;
    if (FSocket >= 0) {
        ::close(FSocket);
        FSocket = -1;
        ::unlink(QFile::encodeName(FPath).constData());
    }
    FPath.clear();
}

bool TInstanceBeacon::Listen(const QString& ALockName) {
    Close();
    const QString path = InstanceBeaconPath(ALockName);
    if (path.isEmpty()) {
        FErrorText = QStringLiteral("No private runtime folder for %1").arg(ALockName);
        return false;
    }
    sockaddr_un address;
    if (!AddressOf(path, address)) {
        FErrorText = QStringLiteral("The socket path %1 is too long").arg(path);
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        FErrorText = QStringLiteral("Cannot make a socket: %1").arg(SystemError());
        return false;
    }
    // Only the lock's holder gets here, so a socket on the path is one a copy that died left.
    ::unlink(address.sun_path);
    // The socket file gets read and write for its owner alone, so other accounts cannot connect to
    // it.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 16) != 0) {
        FErrorText = QStringLiteral("Cannot listen on %1: %2").arg(path, SystemError());
        ::close(fd);
        return false;
    }
    FSocket = fd;
    FPath = path;
    FNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { AcceptKnocks(); });
    return true;
}

void TInstanceBeacon::AcceptKnocks() {
    bool knocked = false;
    for (;;) {
        // The listening socket is non-blocking, so accept4 fails once the queue is empty and the
        // loop ends there. Several knocks that wait together give one OnKnock.
        const int peer = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        ::close(peer);
        knocked = true;
    }
    if (knocked && OnKnock) {
        OnKnock();
    }
}

bool TInstanceBeacon::Knock(const QString& ALockName, int ATimeoutMs) {
    sockaddr_un address;
    if (!AddressOf(InstanceBeaconPath(ALockName), address)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // A connect waits only while the listener's queue is full, and no longer than the time given.
    timeval timeout{ATimeoutMs / 1000, (ATimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}
