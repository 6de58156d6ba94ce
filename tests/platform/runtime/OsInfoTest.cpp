/*
 * Checks the operating-system helpers against the running process and a temporary folder. It
 * covers the program's own path, the user and host names, existence tests for files and folders,
 * and case-insensitive path lookup. Each lookup test writes its files with WriteTestFile under a
 * fresh QTemporaryDir and compares paths built with dir.filePath as plain strings.
 */
#include "platform/runtime/OsInfo.h"

#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(OsInfo, ProgramFilePathIsTheRunningProgram) {
    const QString path = ProgramFilePath();
    EXPECT_TRUE(QFileInfo(path).isAbsolute());
    // Both sides are canonicalised, so a symbolic link in either path does not make them differ.
    EXPECT_EQ(QFileInfo(path).canonicalFilePath(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}

TEST(OsInfo, UserAndComputerNames) {
    EXPECT_FALSE(CurrentUserName().isEmpty());
    const QString computer = ComputerName();
    EXPECT_FALSE(computer.isEmpty());
    // The computer name must be the bare host name, with no domain part after a dot.
    EXPECT_FALSE(computer.contains(QLatin1Char('.')));
}

TEST(OsInfo, FileAndDirectoryExistence) {
    QTemporaryDir dir;
    WriteTestFile(dir.filePath("a/b.txt"), "x");
    EXPECT_TRUE(FileExists(dir.filePath("a/b.txt")));
    // A folder does not count as a file, and an empty path is never found.
    EXPECT_FALSE(FileExists(dir.filePath("a")));
    EXPECT_FALSE(FileExists(dir.filePath("missing")));
    EXPECT_FALSE(FileExists(QString()));
    EXPECT_TRUE(DirectoryExists(dir.filePath("a")));
    EXPECT_FALSE(DirectoryExists(dir.filePath("a/b.txt")));
}

TEST(OsInfo, ResolvePathNoCaseFindsNamesInAnyCase) {
    QTemporaryDir dir;
    WriteTestFile(dir.filePath("Wrenfold.Cfg/WRENFOLD.INI"), "x");
    const QString real = dir.filePath("Wrenfold.Cfg/WRENFOLD.INI");
    EXPECT_EQ(ResolvePathNoCase(dir.filePath("wrenfold.cfg/wrenfold.ini")), real);
    EXPECT_EQ(ResolvePathNoCase(dir.filePath("WRENFOLD.CFG/Wrenfold.ini")), real);
    // A path already in the on-disk case comes back unchanged.
    EXPECT_EQ(ResolvePathNoCase(real), real);
    // A miss, whether in the last part or in a folder on the way, gives an empty string rather
    // than the input.
    EXPECT_EQ(ResolvePathNoCase(dir.filePath("Wrenfold.Cfg/other.ini")), QString());
    EXPECT_EQ(ResolvePathNoCase(dir.filePath("nope/WRENFOLD.INI")), QString());
}

TEST(OsInfo, ResolvePathNoCasePrefersTheExactName) {
    QTemporaryDir dir;
    WriteTestFile(dir.filePath("x/File.ini"), "1");
    // Two names that differ only in case can exist side by side only on a case-sensitive file
    // system. With no exact match, the test expects File.ini.
    WriteTestFile(dir.filePath("x/file.ini"), "2");
    EXPECT_EQ(ResolvePathNoCase(dir.filePath("x/file.ini")), dir.filePath("x/file.ini"));
    EXPECT_EQ(ResolvePathNoCase(dir.filePath("x/File.ini")), dir.filePath("x/File.ini"));
    EXPECT_EQ(ResolvePathNoCase(dir.filePath("x/FILE.INI")), dir.filePath("x/File.ini"));
}

TEST(OsInfo, ResolvePathNoCaseKeepsRelativePathsRelative) {
    QTemporaryDir dir;
    WriteTestFile(dir.filePath("Cfg/App.ini"), "x");
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString found = ResolvePathNoCase(QStringLiteral("cfg/app.INI"));
    // The current folder is restored before the checks, so later tests in the process do not start
    // inside the temporary folder.
    QDir::setCurrent(saved);
    // The result stays relative and takes the on-disk case of each part.
    EXPECT_EQ(found, QStringLiteral("Cfg/App.ini"));
}
