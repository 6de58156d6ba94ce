#pragma once

#include "platform/runtime/Component.h"

#include <QString>
#include <QStringList>

#include <functional>

// Threads: GUI thread only: the search places and the shared SkipLookups flag are process-wide and
// unlocked.

class Exception;

// One line of the mount table.
struct TMountEntry {
    QString Device;
    QString MountPoint;
    QString FileSystemType;
};

// Where the configuration search looks on this machine. The defaults ask the system; tests
// and tools may put other places in force.
struct TConfigSearchPlaces {
    std::function<QString()> ProgramFile;            // full path of the program file
    std::function<QString()> CurrentDir;             // folder relative names resolve from
    std::function<QList<TMountEntry>()> MountTable;  // every mounted file system, in order
    std::function<bool(const QString&)> IsRemovable; // the device is removable media
};

const TConfigSearchPlaces& ConfigSearchPlaces();
// Puts APlaces in force; members left empty keep the system's answer.
void SetConfigSearchPlaces(const TConfigSearchPlaces& APlaces);
void ResetConfigSearchPlaces();

// Parses the text of /proc/self/mounts (octal escapes such as \040 decoded).
QList<TMountEntry> ParseMountTable(const QString& AText);

// The mount points that stand in for the desktop's fixed and network drives: local disk
// and network file systems, in mount-table order. Removable media, optical discs and
// pseudo file systems are left out, as removable and CD drives are skipped there.
QStringList DiskRoots(const QList<TMountEntry>& AMounts,
                      const std::function<bool(const QString&)>& AIsRemovable);

// The mount point of the file system that holds APath (the counterpart of a path's drive).
QString MountPointOf(const QString& APath, const QList<TMountEntry>& AMounts);

// LibPath made absolute against the configuration file AIniFile: Windows forms ("\\server\..."
// and "X:\...") and absolute paths stay as written; "\lib" lies on the configuration file's
// file system; anything else is relative to its folder. Backslashes count as separators.
QString ExpandLibPath(const QString& ALibPath, const QString& AIniFile,
                      const QList<TMountEntry>& AMounts);

// The agency configuration file: found by its search, read once, offered as properties.
class TWrenfoldIni : public TComponent {
public:
    explicit TWrenfoldIni(TComponent* AOwner = nullptr);

    bool OverrideIniFileName() const { return FOverrideIniFileName; }
    void SetOverrideIniFileName(bool AValue);

    bool OverrideSettings() const { return FOverrideSettings; }
    void SetOverrideSettings(bool AValue);

    bool PagingEnabled() const { return FPagingEnabled; }
    void SetPagingEnabled(bool AValue);

    bool IsMobile() const { return FIsMobile; }
    void SetIsMobile(bool AValue);

    const QString& WrenfoldIni() const { return FWrenfoldIni; }
    void SetWrenfoldIni(const QString& AValue);

    // The base connection string with the overlay laid over it, worked out on each read.
    QString ConnectionString() const;
    void SetConnectionString(const QString& AValue);

    const QString& ConnectionStringOverlay() const { return FConnectionStringOverlay; }
    void SetConnectionStringOverlay(const QString& AValue);

    const QString& HelpFilePath() const { return FHelpFilePath; }
    void SetHelpFilePath(const QString& AValue);

    const QString& LogFilePath() const { return FLogFilePath; }
    void SetLogFilePath(const QString& AValue);

    const QString& ServerKey() const { return FServerKey; }
    void SetServerKey(const QString& AValue);

    const QString& LibPathUnexpanded() const { return FLibPathUnexpanded; }
    void SetLibPathUnexpanded(const QString& AValue);

    QString LibPath() const;

    // Lays the overlay's name=value pairs over the base: replaced in place, appended, or
    // removed when the overlay's value is empty. Names compare without regard to case.
    static QString ApplyConnectionStringOverlay(const QString& ABase, const QString& AOverlay);

    // The configuration file this program would use; raises EConfigFileError when none.
    static QString FindConfigFile();
    // The same search for a program in AProgramDir; AMobileMissing and AMissing are the texts
    // of its two not-found errors.
    static QString FindConfigFileFrom(const QString& AProgramDir, const QString& AMobileMissing,
                                      const QString& AMissing);
    // True when the mobile configuration file lies beside the program.
    static bool MobileConfigPresent();

    void DetectMobile();
    void ReadSettings();

protected:
    void Loaded() override;

private:
    void EndOfLoading();
    void RequireOverrideSettings(const char* AProperty) const;

    bool FOverrideIniFileName = false;
    bool FOverrideSettings = false;
    bool FPagingEnabled = false;
    bool FIsMobile = false;
    QString FWrenfoldIni;
    QString FConnectionStringBase;
    QString FConnectionStringOverlay;
    QString FHelpFilePath;
    QString FLogFilePath;
    QString FServerKey;
    QString FLibPathUnexpanded;
};

// A setting of the program in the agency configuration file this program would use; ADefault when
// there is no such file, the file cannot be read, or it lacks the key.
QString SiteSetting(const QString& ASection, const QString& AKey, const QString& ADefault);

// Adds the per-program questions a database component asks; the connection library answers
// them from the database.
class TQvCustomConfigInfo : public TWrenfoldIni {
public:
    explicit TQvCustomConfigInfo(TComponent* AOwner = nullptr);

    // Design mode only: one flag shared by every configuration-info component of the process.
    bool SkipLookups() const;
    void SetSkipLookups(bool AValue);

    virtual QString GetProgramValue(const QString& AProgram, const QString& AValueName,
                                    const QString& ADefault) = 0;
    virtual QString GetConnectString(const QString& AProgram);
    virtual QString GetHelpPath(const QString& AProgram);
    virtual QString GetLogPath(const QString& AProgram);
    virtual void GetProgramList(QStringList& AList) = 0;

    // Outside design mode the error passes on (false). In design mode the user is asked
    // whether to skip further lookups, and the error is swallowed (true).
    bool HandleLookupError(const Exception& AError);
};
