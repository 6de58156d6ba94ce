#include "platform/dock/DockNotifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

namespace {

constexpr qint32 E_POINTER_ = static_cast<qint32>(0x80004003u);
constexpr qint32 CONNECT_E_NOCONNECTION_ = static_cast<qint32>(0x80040200u);

} // namespace

TDockNotifier::TDockNotifier(const QString& ADeviceRoot, QObject* AParent)
    : QObject(AParent), FDeviceRoot(QDir::cleanPath(ADeviceRoot)) {
    FPoll.setInterval(2000);
    connect(&FPoll, &QTimer::timeout, this, &TDockNotifier::CheckDevice);
}

TDockNotifier::~TDockNotifier() = default;

qint32 TDockNotifier::Advise(IDccManSink* ASink, quint32* AContext) {
    if (!ASink || !AContext) {
        return E_POINTER_;
    }
    const quint32 cookie = FNextCookie++;
    FSinks.emplace_back(cookie, ASink);
    if (FSinks.size() == 1) {
        try {
            StartWatching();
        } catch (...) {
            // A sink whose registration failed must not be called later.
            FSinks.pop_back();
            StopWatching();
            throw;
        }
    }
    *AContext = cookie;
    return 0;
}

qint32 TDockNotifier::Unadvise(quint32 AContext) {
    const auto it = std::find_if(FSinks.begin(), FSinks.end(),
                                 [&](const auto& AEntry) { return AEntry.first == AContext; });
    if (it == FSinks.end()) {
        return CONNECT_E_NOCONNECTION_;
    }
    FSinks.erase(it);
    if (FSinks.empty()) {
        StopWatching();
    }
    return 0;
}

bool TDockNotifier::Notify(TDccNotification ANotification, quint32 AIpAddr) {
    const auto sinks = FSinks;
    bool allOk = true;
    for (const auto& [cookie, sink] : sinks) {
        const bool stillRegistered =
            std::any_of(FSinks.begin(), FSinks.end(),
                        [key = cookie](const auto& AEntry) { return AEntry.first == key; });
        if (!stillRegistered) {
            continue;
        }
        qint32 result = 0;
        switch (ANotification) {
        case TDccNotification::IpAddr:
            result = sink->OnLogIpAddr(AIpAddr);
            break;
        case TDccNotification::Terminated:
            result = sink->OnLogTerminated();
            break;
        case TDccNotification::Active:
            result = sink->OnLogActive();
            break;
        case TDccNotification::Inactive:
            result = sink->OnLogInactive();
            break;
        case TDccNotification::Answered:
            result = sink->OnLogAnswered();
            break;
        case TDccNotification::Listen:
            result = sink->OnLogListen();
            break;
        case TDccNotification::Disconnection:
            result = sink->OnLogDisconnection();
            break;
        case TDccNotification::Error:
            result = sink->OnLogError();
            break;
        }
        allOk = allOk && result == 0;
    }
    return allOk;
}

void TDockNotifier::CheckDevice() {
    // Watch first, then look: a change between the two is then seen twice, never missed.
    if (FWatcher) {
        WatchNearestFolder();
    }
    const TIdentity now = CurrentIdentity();
    const bool wasPresent = FPresent;
    // A different folder under the same name is another docking, even when both changes
    // happened before this look.
    const bool replaced =
        wasPresent && now.Present && (now.Dev != FIdentity.Dev || now.Ino != FIdentity.Ino);
    FIdentity = now;
    if (wasPresent && (!now.Present || replaced)) {
        FPresent = false;
        Notify(TDccNotification::Disconnection);
        Notify(TDccNotification::Listen);
    }
    if (now.Present && (!wasPresent || replaced)) {
        FPresent = true;
        Notify(TDccNotification::Answered);
        Notify(TDccNotification::Active);
    }
}

TDockNotifier::TIdentity TDockNotifier::CurrentIdentity() const {
    struct stat st {};
    if (stat(QFile::encodeName(FDeviceRoot).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return TIdentity{};
    }
    return TIdentity{true, st.st_dev, st.st_ino};
}

void TDockNotifier::StartWatching() {
    FIdentity = CurrentIdentity();
    FPresent = FIdentity.Present;
    if (FWatchFolders) {
        FWatcher = std::make_unique<QFileSystemWatcher>();
        connect(FWatcher.get(), &QFileSystemWatcher::directoryChanged, this,
                &TDockNotifier::CheckDevice);
        WatchNearestFolder();
    }
    FPoll.start();
}

void TDockNotifier::StopWatching() {
    FPoll.stop();
    // The last sink may unregister from inside a notification that the watcher's own signal
    // started, so the watcher is not deleted under its feet.
    if (FWatcher) {
        FWatcher->disconnect(this);
        FWatcher.release()->deleteLater();
    }
}

// The root's parent tells of the root appearing or going; while the parent is missing too, the
// nearest folder that exists on the way tells of it being made.
void TDockNotifier::WatchNearestFolder() {
    QString folder = QFileInfo(FDeviceRoot).absolutePath();
    while (!QFileInfo(folder).isDir() && folder != QDir::rootPath()) {
        folder = QFileInfo(folder).absolutePath();
    }
    const QStringList watched = FWatcher->directories();
    if (watched.size() == 1 && watched.first() == folder) {
        return;
    }
    if (!watched.isEmpty()) {
        FWatcher->removePaths(watched);
    }
    FWatcher->addPath(folder);
}
