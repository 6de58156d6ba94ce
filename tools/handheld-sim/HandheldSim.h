#pragma once

#include <QString>
#include <QStringList>

// Plays the handheld and its application on the folder that the desktop's provider library
// serves as the device. Docked, the handheld's files are the device root; undocked, they are
// parked beside it under a hidden name, so the root disappears exactly as when a handheld is
// pulled from its cradle. Every docking brings a new folder, as a new connection would.
// Errors are raised as Exception with a message for the user.
class THandheldSim {
public:
    explicit THandheldSim(const QString& ARoot);

    const QString& Root() const { return FRoot; }
    bool Docked() const;

    // Each returns what it tells the user.
    QString Dock();
    QString Undock();
    QString Install();
    QString Uninstall();
    // Records scans of evidence numbers in a location, as the handheld application writes them
    // to Items.dat: a location line when the location changes, then one line per number.
    QString Scan(const QString& ALocNo, const QStringList& AEvpNos);
    QString Show() const;
    // Erases the handheld's files and the application; the dock state stays.
    QString Reset();

private:
    QString ParkedPath() const;
    QString StagingPath() const;
    // Where the handheld's files are now; a handheld that does not exist yet is made, undocked.
    QString Storage();
    // The path of a file on the handheld, matching existing folders without letter case.
    static QString HostPath(const QString& AStorage, const QString& ARelative);

    QString FRoot;
};
