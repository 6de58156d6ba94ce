#pragma once

#include <QString>
#include <QStringList>

// Plays the handheld and its application on the folder that the desktop's provider library
// serves as the device. Docked, the handheld's files are the device root; undocked, they are
// parked beside it under a hidden name, so the root disappears exactly as when a handheld is
// pulled from its cradle. Every docking brings a new folder, as a new connection would.
// Errors are raised as Exception with a message for the user. One thread.
//
// A handheld the simulator made carries a marker file. Only such a folder, or the default root
// in the user's data directory, is ever erased or moved aside: a mistyped --root or
// VARROWBY_HANDHELD_ROOT, or a real handheld's folder, is refused, and symbolic links are not
// followed out of the handheld's folder.
class THandheldSim {
public:
    static const QString MarkerName; // ".varrowby-handheld"

    explicit THandheldSim(const QString& ARoot);

    const QString& Root() const { return FRoot; }
    bool Docked() const;

    // Each returns what it tells the user.
    QString Dock();
    QString Undock();
    QString Install();
    QString Uninstall();
    // Records scans of evidence numbers in a location, as the handheld application writes them
    // to Items.dat: a location line when the location changes, then one line per number. The
    // lines are appended to the file as it is, in its own encoding; a number that encoding
    // cannot hold is refused and nothing is written.
    QString Scan(const QString& ALocNo, const QStringList& AEvpNos);
    QString Show() const;
    // Erases the handheld's files and the application; the dock state stays.
    QString Reset();

private:
    QString ParkedPath() const;
    QString StagingPath() const;
    // Where the handheld's files are now; a handheld that does not exist yet is made, undocked.
    QString Storage();
    // Whether AFolder is a handheld the simulator may erase or move.
    bool IsSimulated(const QString& AFolder) const;
    void RequireSimulated(const QString& AFolder, const QString& AAction) const;
    // The path of a file on the handheld, matching existing folders without letter case. A
    // symbolic link on the way must stay inside the handheld's folder.
    static QString HostPath(const QString& AStorage, const QString& ARelative);

    QString FRoot;
};
