#pragma once

#include "platform/dock/DccMan.h"
#include "platform/rapi/Handheld.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <memory>
#include <sys/types.h>
#include <utility>
#include <vector>

// Threads: the notifier's own thread only, the GUI thread in the program.

class TUdevMonitor;

// Stands in for the desktop's connection manager. Three kinds of handheld can dock (which of them
// may is the VARROWBY_HANDHELD setting, Handheld.h): an MTP device plugged into USB (udev tells
// of it, and the provider's libmtp says whether it speaks MTP), a mounted storage device with the
// handheld application's folder on it (the kernel's mount table tells), and the simulator's
// folder (the device root given here). A folder counts only while it has something in it: a
// mount point with nothing mounted is an empty folder, not a handheld.
//
// One handheld at a time: the first one docked is used and told to the provider library
// (VarrowbyRapiUseHandheld); another one docked beside it is ignored, with a line in the log,
// until the first goes. When a handheld docks the sinks hear "answered" and "active", when it
// goes away or its folder is replaced by another, "disconnection" and "listen". A watcher on the
// folders, the mount table and udev notice changes at once; a slow poll catches what raises no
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
    // The handheld docked now; none while DevicePresent is false.
    const THandheld& Handheld() const { return FCurrent; }

    // Which kinds may dock, and the folder on a storage device that stands for the handheld;
    // the settings by default. Read when the first sink registers.
    THandheldChoice Choice() const { return FChoice; }
    void SetChoice(THandheldChoice AValue) { FChoice = AValue; }
    const QString& StorageFolder() const { return FStorageFolder; }
    void SetStorageFolder(const QString& AValue) { FStorageFolder = AValue; }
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
    static TIdentity IdentityOf(const THandheld& AHandheld);
    QList<THandheld> PresentHandhelds() const;
    bool TellProvider(const THandheld& AHandheld);
    // Docks the first of AHandhelds that answers and that the provider takes; false if none.
    bool DockFirstOf(const QList<THandheld>& AHandhelds);
    void LoadProvider();
    void UnloadProvider();
    void StartWatching();
    void StopWatching();
    void WatchNearestFolder();
    void UsbAdded(int ABus, int AAddress);
    void UsbRemoved(int ABus, int AAddress);
    void ProbeUnknownUsb();

    QString FDeviceRoot;
    std::unique_ptr<QFileSystemWatcher> FWatcher; // made when watching starts: it needs the loop
    QTimer FPoll;
    std::vector<std::pair<quint32, IDccManSink*>> FSinks;
    quint32 FNextCookie = 1;
    bool FPresent = false;
    bool FWatchFolders = true;
    TIdentity FIdentity;
    THandheld FCurrent;
    THandheldChoice FChoice;
    QString FStorageFolder;
    QList<THandheld> FIgnored;             // logged as ignored once each
    std::vector<std::pair<int, int>> FMtp; // MTP devices plugged in, in order of arrival
    struct TUsbProbe {
        int Bus = 0;
        int Address = 0;
        int TriesLeft = 0;
    };
    std::vector<TUsbProbe> FUnknownUsb;  // plugged in, not (yet) known to libusb as MTP
    std::unique_ptr<TUdevMonitor> FUdev; // made when watching starts: it needs the loop
    int FMountsFd = -1;
    std::unique_ptr<QSocketNotifier> FMounts; // the mount table changed
    void* FProvider = nullptr;                // the provider library, while watching
    int (*FUseHandheld)(const char*) = nullptr;
    int (*FIsMtpDevice)(int, int) = nullptr;
};
