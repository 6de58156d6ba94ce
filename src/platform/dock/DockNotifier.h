#pragma once

#include "platform/dock/DccMan.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <sys/types.h>
#include <utility>
#include <vector>

// Threads: the notifier's own thread only, the GUI thread in the program.

// Stands in for the desktop's connection manager. The handheld counts as docked while its
// folder (the device root) exists: when it appears the sinks hear "answered" and "active", when
// it goes away or is replaced by another folder, "disconnection" and "listen". A watcher on the
// nearest existing parent notices changes at once; a slow poll catches mounts that raise no
// events. Nothing is watched while no sink is registered, so the notifier may be created before
// the event loop exists. Sinks are called on the notifier's thread, from its event loop.
class TDockNotifier : public QObject, public IDccMan {
    Q_OBJECT

public:
    explicit TDockNotifier(const QString& ADeviceRoot, QObject* AParent = nullptr);
    ~TDockNotifier() override;

    qint32 Advise(IDccManSink* ASink, quint32* AContext) override;
    qint32 Unadvise(quint32 AContext) override;

    const QString& DeviceRoot() const { return FDeviceRoot; }
    bool DevicePresent() const { return FPresent; }
    int SinkCount() const { return static_cast<int>(FSinks.size()); }

    int PollInterval() const { return FPoll.interval(); }
    void SetPollInterval(int AMilliseconds) { FPoll.setInterval(AMilliseconds); }

    // Whether the watcher looks out for changes beside the poll; true by default. Tests turn it
    // off to see the poll alone, as on a mount that raises no events. Read when the first sink
    // registers.
    bool WatchFolders() const { return FWatchFolders; }
    void SetWatchFolders(bool AValue) { FWatchFolders = AValue; }

    // Tells every registered sink; true when all of them answered 0. A sink that unregisters
    // (itself or another) during the round is not called afterwards.
    bool Notify(TDccNotification ANotification, quint32 AIpAddr = 0);

    // Looks at the device root now instead of waiting for the watcher or the poll.
    void CheckDevice();

private:
    struct TIdentity {
        bool Present = false;
        dev_t Dev = 0;
        ino_t Ino = 0;
    };
    TIdentity CurrentIdentity() const;
    void StartWatching();
    void StopWatching();
    void WatchNearestFolder();

    QString FDeviceRoot;
    std::unique_ptr<QFileSystemWatcher> FWatcher; // made when watching starts: it needs the loop
    QTimer FPoll;
    std::vector<std::pair<quint32, IDccManSink*>> FSinks;
    quint32 FNextCookie = 1;
    bool FPresent = false;
    bool FWatchFolders = true;
    TIdentity FIdentity;
};
