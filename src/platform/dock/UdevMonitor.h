#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <vector>

struct udev;
struct udev_monitor;

// USB devices coming and going, from udev's "udev" source (events after udevd has set the device
// up, so that libusb can open it). Without udev (no netlink for us) the monitor stays quiet and
// Valid() is false. Emits for devices of type usb_device only.
//
// Threads: the thread that made it, from its event loop.
class TUdevMonitor : public QObject {
    Q_OBJECT

public:
    struct TUsbDevice {
        int Bus = 0;
        int Address = 0;
        bool Hub = false;
    };

    explicit TUdevMonitor(QObject* AParent = nullptr);
    ~TUdevMonitor() override;

    bool Valid() const { return FMonitor != nullptr; }
    // The USB devices present now.
    std::vector<TUsbDevice> Present() const;

Q_SIGNALS:
    void Added(int ABus, int AAddress);
    void Removed(int ABus, int AAddress);

private:
    void Receive();

    udev* FUdev = nullptr;
    udev_monitor* FMonitor = nullptr;
    std::unique_ptr<QSocketNotifier> FNotifier;
};
