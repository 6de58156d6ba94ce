#pragma once

#include <QList>
#include <QString>

// Which handheld is served, shared by the docking notifier and the provider libraries. A
// handheld is an MTP device (by USB bus and address), a mounted storage device with the handheld
// application's folder on it, or the simulator's folder. Reads the environment and the kernel's
// mount table only: any thread may call these.
//
// Settings (environment):
//   VARROWBY_HANDHELD         any (the default), mtp, storage or folder: which kinds may dock.
//                             "any" takes an MTP device first, then a mounted storage device,
//                             then the simulator's folder.
//   VARROWBY_HANDHELD_FOLDER  the folder on the device's storage that stands for the handheld's
//                             root ("\My Documents\..." lies in it); "Quillet" by default, "/"
//                             for the storage's own root.
//   VARROWBY_HANDHELD_ROOT    the simulator's folder (DeviceRoot.h).

enum class THandheldKind { None, Mtp, Storage, Folder };

struct THandheld {
    THandheldKind Kind = THandheldKind::None;
    QString Root; // Storage and Folder: the host folder served as the device's root
    int Bus = 0;  // Mtp: USB bus number and device address
    int Address = 0;

    bool IsNone() const { return Kind == THandheldKind::None; }
    // "mtp:1:4", "storage:/media/x/Quillet", "folder:/home/u/.local/share/varrowby/handheld",
    // "none": what the notifier hands to the provider and what the log shows.
    QString Key() const;
    static THandheld FromKey(const QString& AKey);
    QString Description() const;
    friend bool operator==(const THandheld&, const THandheld&) = default;
};

enum class THandheldChoice { Any, Mtp, Storage, Folder };

THandheldChoice HandheldChoiceSetting();
bool ChoiceAllows(THandheldChoice AChoice, THandheldKind AKind);
// The folder on the device's storage, without leading or trailing slashes; empty for the root.
QString HandheldFolderSetting();

// A folder counts as a docked handheld only while it is a folder with something in it: a fixed
// mount point with nothing mounted on it is an empty folder, not a handheld.
bool FolderHoldsHandheld(const QString& APath);

// The mounted block devices (mount table order) that carry the handheld folder.
QList<THandheld> MountedStorageHandhelds(const QString& AMountInfo, const QString& AFolder);
QString ReadMountInfo();
