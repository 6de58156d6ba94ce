// Where the configuration file is looked for, in which order, and what counts as a disk.
#include "dbframework/WrenfoldCfg.h"
#include "platform/runtime/Exception.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A machine in a temporary folder: the program's path, the current folder and the mount
// table are the test's; everything else is real files.
class ConfigSearch : public ::testing::Test {
protected:
    // The program sits under Wrenfold.App so the marker search applies. The only disk is an ext4
    // root at sys.
    void SetUp() override {
        FProgram = Path("opt/Wrenfold.App/Evidence/varrowby");
        FMounts = {{"/dev/vda1", Path("sys"), "ext4"}};
        Apply();
    }
    void TearDown() override { ResetConfigSearchPlaces(); }

    QString Path(const QString& ARelative) const { return FRoot.filePath(ARelative); }

    // Installs the hooks. The lambdas read the fixture's members whenever the search calls them,
    // and a device counts as removable only when it is listed in FRemovable.
    void Apply() {
        TConfigSearchPlaces places;
        places.ProgramFile = [this] { return FProgram; };
        places.CurrentDir = [this] { return Path("cwd"); };
        places.MountTable = [this] { return FMounts; };
        places.IsRemovable = [this](const QString& ADevice) {
            return FRemovable.contains(ADevice);
        };
        SetConfigSearchPlaces(places);
    }

    // Writes a minimal configuration file with a DataProvider section at the given place.
    void Config(const QString& ARelative) {
        WriteTestFile(Path(ARelative), "[DataProvider]\nConnStr=Provider=x\n");
    }

    QTemporaryDir FRoot;
    QString FProgram;
    QList<TMountEntry> FMounts;
    QStringList FRemovable;
};

} // namespace

// A TARNLINK.INI in the program's own folder is found before the Wrenfold.Cfg folder beside the
// marker. An ini object built afterwards reports itself as mobile.
TEST_F(ConfigSearch, MobileFileBesideTheProgramWinsAndMarksMobile) {
    Config("opt/Wrenfold.Cfg/Wrenfold.ini");
    Config("opt/Wrenfold.App/Evidence/TARNLINK.INI");
    EXPECT_EQ(TWrenfoldIni::FindConfigFile(), Path("opt/Wrenfold.App/Evidence/TARNLINK.INI"));
    TWrenfoldIni ini;
    EXPECT_TRUE(ini.IsMobile());
    EXPECT_EQ(ini.WrenfoldIni(), Path("opt/Wrenfold.App/Evidence/TARNLINK.INI"));
}

TEST_F(ConfigSearch, AppMarkerInAnyCaseLeadsToTheConfigFolderBesideIt) {
    // The marker is matched without regard to case. Each pass uses its own temporary root, so
    // files from earlier passes cannot be found.
    for (const char* folder : {"Wrenfold.App", "wrenfold.app", "WRENFOLD.APP"}) {
        QTemporaryDir root;
        FProgram = root.filePath(QStringLiteral("apps/%1/Evidence/varrowby").arg(folder));
        Apply();
        WriteTestFile(root.filePath("apps/Wrenfold.Cfg/Wrenfold.ini"),
                      "[DataProvider]\nConnStr=a\n");
        EXPECT_EQ(TWrenfoldIni::FindConfigFile(), root.filePath("apps/Wrenfold.Cfg/Wrenfold.ini"))
            << folder;
        TWrenfoldIni ini;
        EXPECT_FALSE(ini.IsMobile());
    }
}

TEST_F(ConfigSearch, OnlyTheFirstMarkerCounts) {
    // The path has two markers, and the search takes the one nearest the root, so a/Wrenfold.Cfg
    // wins over the deeper folder.
    FProgram = Path("a/Wrenfold.App/b/WRENFOLD.APP/c/varrowby");
    Apply();
    Config("a/Wrenfold.App/b/Wrenfold.Cfg/Wrenfold.ini");
    Config("a/Wrenfold.Cfg/Wrenfold.ini");
    EXPECT_EQ(TWrenfoldIni::FindConfigFile(), Path("a/Wrenfold.Cfg/Wrenfold.ini"));
}

TEST_F(ConfigSearch, MarkerAfterLettersThatGrowWhenUpperCased) {
    // 'ß' upper-cases to two letters, making the upper-cased path one character longer than the
    // original. The expected result shows that the marker is still placed correctly in the
    // original path.
    FProgram = Path(QString::fromUtf8("Straße/Wrenfold.App/Evidence/varrowby"));
    Apply();
    Config(QString::fromUtf8("Straße/Wrenfold.Cfg/Wrenfold.ini"));
    EXPECT_EQ(TWrenfoldIni::FindConfigFile(),
              Path(QString::fromUtf8("Straße/Wrenfold.Cfg/Wrenfold.ini")));
}

TEST_F(ConfigSearch, NamesCopiedFromWindowsInCapitalsAreFound) {
    // The folder name and the file name are both matched without regard to case.
    Config("opt/WRENFOLD.CFG/WRENFOLD.INI");
    EXPECT_EQ(TWrenfoldIni::FindConfigFile(), Path("opt/WRENFOLD.CFG/WRENFOLD.INI"));
}

TEST_F(ConfigSearch, WithoutMarkerTheConfigFolderIsRelativeToTheCurrentFolder) {
    // With no marker in the program path, the current folder's Wrenfold.Cfg is tried before any
    // disk.
    FProgram = Path("usr/bin/varrowby");
    Apply();
    Config("cwd/Wrenfold.Cfg/Wrenfold.ini");
    Config("sys/Wrenfold.Cfg/Wrenfold.ini");
    EXPECT_EQ(TWrenfoldIni::FindConfigFile(), Path("cwd/Wrenfold.Cfg/Wrenfold.ini"));
}

TEST_F(ConfigSearch, RootOfTheProgramsFileSystemComesBeforeOtherDisks) {
    // The program lives on the nfs mount at share. That mount's root is tried before sys, even
    // though sys comes first in the table.
    FProgram = Path("share/apps/varrowby");
    FMounts = {{"/dev/vda1", Path("sys"), "ext4"}, {"server:/apps", Path("share"), "nfs4"}};
    Apply();
    Config("sys/Wrenfold.Cfg/Wrenfold.ini");
    Config("share/Wrenfold.Cfg/Wrenfold.ini");
    EXPECT_EQ(TWrenfoldIni::FindConfigFile(), Path("share/Wrenfold.Cfg/Wrenfold.ini"));
}

TEST_F(ConfigSearch, DisksAreTriedInMountOrderSkippingRemovableOpticalAndPseudo) {
    FProgram = Path("usr/bin/varrowby");
    // The pseudo file systems (proc and tmpfs), the optical iso9660 disk and the removable stick
    // are passed over, even though each holds a configuration file.
    FMounts = {{"proc", Path("proc"), "proc"},         {"tmpfs", Path("tmp"), "tmpfs"},
               {"/dev/sr0", Path("cdrom"), "iso9660"}, {"/dev/sdb1", Path("usb"), "vfat"},
               {"/dev/vda1", Path("sys"), "ext4"},     {"//srv/share", Path("net"), "cifs"}};
    FRemovable = {"/dev/sdb1"};
    Apply();
    for (const char* skipped : {"proc", "tmp", "cdrom", "usb"}) {
        Config(QStringLiteral("%1/Wrenfold.Cfg/Wrenfold.ini").arg(skipped));
    }
    // Of the remaining disks, the later cifs share is found while sys has no file. Once sys has
    // one, it wins by coming first in mount order.
    Config("net/Wrenfold.Cfg/Wrenfold.ini");
    EXPECT_EQ(TWrenfoldIni::FindConfigFile(), Path("net/Wrenfold.Cfg/Wrenfold.ini"));
    Config("sys/Wrenfold.Cfg/Wrenfold.ini");
    EXPECT_EQ(TWrenfoldIni::FindConfigFile(), Path("sys/Wrenfold.Cfg/Wrenfold.ini"));
}

TEST_F(ConfigSearch, NothingFoundRaisesAndKeepsThePreviousFile) {
    EXPECT_THROW(
        {
            try {
                TWrenfoldIni::FindConfigFile();
            } catch (const EConfigFileError& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("Wrenfold.ini not found."));
                throw;
            }
        },
        EConfigFileError);

    // A later search that fails leaves the ini object pointing at the file it already had.
    Config("opt/Wrenfold.Cfg/Wrenfold.ini");
    TWrenfoldIni ini;
    const QString before = ini.WrenfoldIni();
    ASSERT_TRUE(QFile::remove(Path("opt/Wrenfold.Cfg/Wrenfold.ini")));
    EXPECT_THROW(ini.SetOverrideIniFileName(false), EConfigFileError);
    EXPECT_EQ(ini.WrenfoldIni(), before);
}

TEST_F(ConfigSearch, CreatingTheComponentWithoutAFileFails) {
    // The constructor runs the search, so it throws when nothing is found.
    EXPECT_THROW(TWrenfoldIni{}, EConfigFileError);
}

TEST(MountTable, ParsesEscapesAndPicksDisks) {
    // The escaped \040 stands for a space in a mount point. The garbage line is dropped, leaving
    // five entries.
    const QString text = QStringLiteral("/dev/vda1 / ext4 rw 0 0\n"
                                        "proc /proc proc rw 0 0\n"
                                        "/dev/sdc1 /media/My\\040Stick vfat rw 0 0\n"
                                        "/dev/vdb1 /srv/Agency\\040Data xfs rw 0 0\n"
                                        "srv:/x /mnt/x nfs rw 0 0\n"
                                        "garbage\n");
    const QList<TMountEntry> mounts = ParseMountTable(text);
    ASSERT_EQ(mounts.size(), 5);
    EXPECT_EQ(mounts[2].MountPoint, QStringLiteral("/media/My Stick"));
    // The disk roots leave out proc and the device the callback reports as removable, but keep the
    // network mount.
    const QStringList roots = DiskRoots(
        mounts, [](const QString& ADevice) { return ADevice == QLatin1String("/dev/sdc1"); });
    EXPECT_EQ(roots, QStringList({"/", "/srv/Agency Data", "/mnt/x"}));
    // A mount point matches only whole path components, so "/srv/Agency Database" falls back to
    // "/".
    EXPECT_EQ(MountPointOf(QStringLiteral("/srv/Agency Data/cfg/x.ini"), mounts),
              QStringLiteral("/srv/Agency Data"));
    EXPECT_EQ(MountPointOf(QStringLiteral("/srv/Agency Database/x"), mounts), QStringLiteral("/"));
}
