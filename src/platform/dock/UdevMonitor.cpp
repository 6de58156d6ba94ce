/*
 * Reports whole USB devices by bus and device number through libudev. The constructor subscribes
 * to udev netlink events for USB devices and hooks its socket to Receive, which emits Added or
 * Removed; Present lists the devices plugged in already. A failed setup step leaves no notifier,
 * so no events arrive, while Present still works once udev_new succeeded.
 */
#include "platform/dock/UdevMonitor.h"

#include <cstdlib>
#include <cstring>
#include <libudev.h>

namespace {

// A missing property gives 0, as does non-numeric text; callers drop any device whose bus or
// address is not above 0.
int Number(const char* AText) {
    return AText ? std::atoi(AText) : 0;
}

} // namespace

TUdevMonitor::TUdevMonitor(QObject* AParent) : QObject(AParent) {
    FUdev = udev_new();
    if (!FUdev) {
        return;
    }
    FMonitor = udev_monitor_new_from_netlink(FUdev, "udev");
    if (!FMonitor) {
        return;
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(FMonitor) < 0) {
        // Nulled after release so the destructor does not release it a second time.
        udev_monitor_unref(FMonitor);
        FMonitor = nullptr;
        return;
    }
    FNotifier =
        std::make_unique<QSocketNotifier>(udev_monitor_get_fd(FMonitor), QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TUdevMonitor::Receive);
}

TUdevMonitor::~TUdevMonitor() {
    // The notifier goes first, so it stops watching the monitor's descriptor before the monitor is
    // released.
    FNotifier.reset();
    if (FMonitor) {
        udev_monitor_unref(FMonitor);
    }
    if (FUdev) {
        udev_unref(FUdev);
    }
}

void TUdevMonitor::Receive() {
    // Everything waiting is taken, so that the notifier does not fire again for old events.
    while (udev_device* device = udev_monitor_receive_device(FMonitor)) {
        const char* action = udev_device_get_action(device);
        const int bus = Number(udev_device_get_property_value(device, "BUSNUM"));
        const int address = Number(udev_device_get_property_value(device, "DEVNUM"));
        // Events lacking an action or a number are dropped, as are actions other than "add" and
        // "remove".
        if (action && bus > 0 && address > 0) {
            if (std::strcmp(action, "add") == 0) {
                Q_EMIT Added(bus, address);
            } else if (std::strcmp(action, "remove") == 0) {
                Q_EMIT Removed(bus, address);
            }
        }
        udev_device_unref(device);
    }
}

std::vector<TUdevMonitor::TUsbDevice> TUdevMonitor::Present() const {
    std::vector<TUsbDevice> devices;
    if (!FUdev) {
        return devices;
    }
    udev_enumerate* enumerate = udev_enumerate_new(FUdev);
    if (!enumerate) {
        return devices;
    }
    udev_enumerate_add_match_subsystem(enumerate, "usb");
    udev_enumerate_add_match_property(enumerate, "DEVTYPE", "usb_device");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        // A device that vanished since the scan yields null and is skipped.
        udev_device* device = udev_device_new_from_syspath(FUdev, udev_list_entry_get_name(entry));
        if (!device) {
            continue;
        }
        TUsbDevice usb;
        usb.Bus = Number(udev_device_get_property_value(device, "BUSNUM"));
        usb.Address = Number(udev_device_get_property_value(device, "DEVNUM"));
        const char* deviceClass = udev_device_get_sysattr_value(device, "bDeviceClass");
        // Class "09" is the USB hub class; a missing attribute counts as not a hub.
        usb.Hub = deviceClass && std::strcmp(deviceClass, "09") == 0;
        if (usb.Bus > 0 && usb.Address > 0) {
            devices.push_back(usb);
        }
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    return devices;
}
