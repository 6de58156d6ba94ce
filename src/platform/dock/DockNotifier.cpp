#include "platform/dock/DockNotifier.h"

#include "platform/dock/UdevMonitor.h"
#include "platform/rapi/HandheldExports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint32 E_POINTER_ = static_cast<qint32>(0x80004003u);
constexpr qint32 CONNECT_E_NOCONNECTION_ = static_cast<qint32>(0x80040200u);

} // namespace

TDockNotifier::TDockNotifier(const QString& ADeviceRoot, QObject* AParent)
    : QObject(AParent), FDeviceRoot(QDir::cleanPath(ADeviceRoot)), FChoice(HandheldChoiceSetting()),
      FStorageFolder(HandheldFolderSetting()) {
    FPoll.setInterval(2000);
    connect(&FPoll, &QTimer::timeout, this, [this] {
        ProbeUnknownUsb();
        CheckDevice();
    });
}

TDockNotifier::~TDockNotifier() {
    StopWatching();
}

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

// Handhelds docked now, in the order "any" takes them: MTP devices in order of arrival, then
// mounted storage devices, then the simulator's folder.
QList<THandheld> TDockNotifier::PresentHandhelds() const {
    QList<THandheld> present;
    if (ChoiceAllows(FChoice, THandheldKind::Mtp)) {
        for (const auto& [bus, address] : FMtp) {
            THandheld handheld;
            handheld.Kind = THandheldKind::Mtp;
            handheld.Bus = bus;
            handheld.Address = address;
            present.append(handheld);
        }
    }
    if (ChoiceAllows(FChoice, THandheldKind::Storage)) {
        present.append(MountedStorageHandhelds(ReadMountInfo(), FStorageFolder));
    }
    if (ChoiceAllows(FChoice, THandheldKind::Folder) && FolderHoldsHandheld(FDeviceRoot)) {
        THandheld handheld;
        handheld.Kind = THandheldKind::Folder;
        handheld.Root = FDeviceRoot;
        // The simulator's folder may itself be a mount point; it is served once.
        if (!present.contains(handheld) &&
            std::none_of(present.begin(), present.end(), [&](const THandheld& AOther) {
                return AOther.Kind == THandheldKind::Storage && AOther.Root == FDeviceRoot;
            })) {
            present.append(handheld);
        }
    }
    return present;
}

TDockNotifier::TIdentity TDockNotifier::IdentityOf(const THandheld& AHandheld) {
    if (AHandheld.Kind == THandheldKind::Mtp) {
        return TIdentity{true, 0, 0};
    }
    struct stat st {};
    if (stat(QFile::encodeName(AHandheld.Root).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return TIdentity{};
    }
    return TIdentity{true, st.st_dev, st.st_ino};
}

// Names the handheld to the provider; true when it is ready to be served. Without a provider
// that listens, a folder is ready as it is and an MTP device cannot be served.
bool TDockNotifier::DockFirstOf(const QList<THandheld>& AHandhelds) {
    for (const THandheld& candidate : AHandhelds) {
        const TIdentity identity = IdentityOf(candidate);
        if (identity.Present && TellProvider(candidate)) {
            qInfo("Handheld docked: %s", qPrintable(candidate.Description()));
            FCurrent = candidate;
            FIdentity = identity;
            FPresent = true;
            return true;
        }
    }
    return false;
}

bool TDockNotifier::TellProvider(const THandheld& AHandheld) {
    if (!FUseHandheld) {
        return AHandheld.Kind != THandheldKind::Mtp;
    }
    return FUseHandheld(AHandheld.Key().toUtf8().constData()) != 0;
}

void TDockNotifier::CheckDevice() {
    // Watch first, then look: a change between the two is then seen twice, never missed.
    if (FWatcher) {
        WatchNearestFolder();
    }
    const QList<THandheld> present = PresentHandhelds();
    if (FPresent) {
        const TIdentity now = IdentityOf(FCurrent);
        // A different folder under the same name is another docking, even when both changes
        // happened before this look.
        const bool still = present.contains(FCurrent) && now.Present && now.Dev == FIdentity.Dev &&
                           now.Ino == FIdentity.Ino;
        if (!still) {
            qInfo("Handheld undocked: %s", qPrintable(FCurrent.Description()));
            FPresent = false;
            FIdentity = TIdentity{};
            FCurrent = THandheld{};
            TellProvider(FCurrent);
            Notify(TDccNotification::Disconnection);
            Notify(TDccNotification::Listen);
        }
    }
    if (!FPresent) {
        if (DockFirstOf(present)) {
            FIgnored.removeAll(FCurrent);
            Notify(TDccNotification::Answered);
            Notify(TDccNotification::Active);
        }
    }
    for (const THandheld& other : present) {
        if (FPresent && !(other == FCurrent) && !FIgnored.contains(other)) {
            qInfo("Handheld ignored while %s is docked: %s", qPrintable(FCurrent.Description()),
                  qPrintable(other.Description()));
            FIgnored.append(other);
        }
    }
    FIgnored.erase(std::remove_if(FIgnored.begin(), FIgnored.end(),
                                  [&](const THandheld& A) { return !present.contains(A); }),
                   FIgnored.end());
}

// The provider library the desktop's binding loads, by the same name: loading it here too gives
// the one copy, through which the notifier names the handheld.
void TDockNotifier::LoadProvider() {
    QString name = qEnvironmentVariable("VARROWBY_RAPI_LIBRARY");
    if (name.isEmpty()) {
        name = QStringLiteral("libvarrowby-rapi.so");
    }
    QString path = name;
    if (!name.contains(QLatin1Char('/'))) {
        const QString beside =
            QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QLatin1Char('/') + name;
        if (QFileInfo::exists(beside)) {
            path = beside;
        }
    }
    FProvider = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!FProvider) {
        return;
    }
    FUseHandheld = reinterpret_cast<TVarrowbyRapiUseHandheldProc>(
        dlsym(FProvider, VarrowbyRapiUseHandheldName));
    FIsMtpDevice = reinterpret_cast<TVarrowbyRapiIsMtpDeviceProc>(
        dlsym(FProvider, VarrowbyRapiIsMtpDeviceName));
}

void TDockNotifier::UnloadProvider() {
    if (FUseHandheld) {
        // No notifier speaks any more: the provider decides by itself again.
        FUseHandheld(nullptr);
    }
    FUseHandheld = nullptr;
    FIsMtpDevice = nullptr;
    if (FProvider) {
        dlclose(FProvider);
        FProvider = nullptr;
    }
}

// libusb learns of the device from its own udev monitor, perhaps after this event: a device
// it does not know yet is asked again at the next few looks.
void TDockNotifier::UsbAdded(int ABus, int AAddress) {
    const std::pair<int, int> device{ABus, AAddress};
    if (FIsMtpDevice && std::find(FMtp.begin(), FMtp.end(), device) == FMtp.end()) {
        if (FIsMtpDevice(ABus, AAddress) == 1) {
            FMtp.push_back(device);
        } else {
            FUnknownUsb.push_back({ABus, AAddress, 3});
        }
    }
    CheckDevice();
}

void TDockNotifier::ProbeUnknownUsb() {
    for (auto it = FUnknownUsb.begin(); it != FUnknownUsb.end();) {
        if (FIsMtpDevice && FIsMtpDevice(it->Bus, it->Address) == 1) {
            FMtp.emplace_back(it->Bus, it->Address);
            it = FUnknownUsb.erase(it);
        } else if (--it->TriesLeft <= 0) {
            it = FUnknownUsb.erase(it);
        } else {
            ++it;
        }
    }
}

void TDockNotifier::UsbRemoved(int ABus, int AAddress) {
    FMtp.erase(std::remove(FMtp.begin(), FMtp.end(), std::pair<int, int>{ABus, AAddress}),
               FMtp.end());
    FUnknownUsb.erase(std::remove_if(FUnknownUsb.begin(), FUnknownUsb.end(),
                                     [&](const TUsbProbe& AProbe) {
                                         return AProbe.Bus == ABus && AProbe.Address == AAddress;
                                     }),
                      FUnknownUsb.end());
    CheckDevice();
}

void TDockNotifier::StartWatching() {
    LoadProvider();
    FMtp.clear();
    if (ChoiceAllows(FChoice, THandheldKind::Mtp) && FIsMtpDevice) {
        FUdev = std::make_unique<TUdevMonitor>();
        connect(FUdev.get(), &TUdevMonitor::Added, this, &TDockNotifier::UsbAdded);
        connect(FUdev.get(), &TUdevMonitor::Removed, this, &TDockNotifier::UsbRemoved);
        for (const TUdevMonitor::TUsbDevice& usb : FUdev->Present()) {
            if (!usb.Hub && FIsMtpDevice(usb.Bus, usb.Address) == 1) {
                FMtp.emplace_back(usb.Bus, usb.Address);
            }
        }
    }
    if (ChoiceAllows(FChoice, THandheldKind::Storage)) {
        // The kernel marks the mount table as an exceptional condition when it changes.
        FMountsFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (FMountsFd >= 0) {
            FMounts = std::make_unique<QSocketNotifier>(FMountsFd, QSocketNotifier::Exception);
            connect(FMounts.get(), &QSocketNotifier::activated, this, &TDockNotifier::CheckDevice);
        }
    }
    // What is docked when the first sink registers is docked already: no change is reported.
    FPresent = false;
    DockFirstOf(PresentHandhelds());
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
    // started, so the watchers are not deleted under their feet.
    if (FWatcher) {
        FWatcher->disconnect(this);
        FWatcher.release()->deleteLater();
    }
    if (FUdev) {
        FUdev->disconnect(this);
        FUdev.release()->deleteLater();
    }
    if (FMounts) {
        FMounts->setEnabled(false);
        FMounts->disconnect(this);
        FMounts.reset();
    }
    if (FMountsFd >= 0) {
        close(FMountsFd);
        FMountsFd = -1;
    }
    FMtp.clear();
    FUnknownUsb.clear();
    FIgnored.clear();
    UnloadProvider();
}

// The root's parent tells of the root appearing or going; while the parent is missing too, the
// nearest folder that exists on the way tells of it being made.
// The root itself is watched too while it is there: an empty folder becomes a handheld when
// something is put into it.
void TDockNotifier::WatchNearestFolder() {
    QString folder = QFileInfo(FDeviceRoot).absolutePath();
    while (!QFileInfo(folder).isDir() && folder != QDir::rootPath()) {
        folder = QFileInfo(folder).absolutePath();
    }
    QStringList wanted{folder};
    if (QFileInfo(FDeviceRoot).isDir()) {
        wanted.append(FDeviceRoot);
    }
    QStringList watched = FWatcher->directories();
    if (watched == wanted) {
        return;
    }
    if (!watched.isEmpty()) {
        FWatcher->removePaths(watched);
    }
    FWatcher->addPaths(wanted);
}
