/*
 * Reads the version block built into an executable and checks it on the test program itself, on a
 * renamed copy, and on files that lack one. A failed read returns false and leaves the
 * TVersionInfo emptied, not holding what the caller put in.
 */
#include "platform/runtime/VersionBlock.h"

#include "platform/runtime/OsInfo.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(VersionBlock, TheRunningProgramCarriesItsBlock) {
    TVersionInfo info;
    ASSERT_TRUE(ReadVersionBlock(ProgramFilePath(), info));
    EXPECT_EQ(info.ProductName, QStringLiteral("Varrowby"));
    EXPECT_EQ(info.FileDescription, QStringLiteral("Varrowby test platform_runtime_tests"));
    // Three dots mean a four-part version number.
    EXPECT_EQ(info.FileVersion.count(QLatin1Char('.')), 3) << qPrintable(info.FileVersion);
    // ProgramVersionBlock gives the same block for the running program.
    EXPECT_EQ(ProgramVersionBlock().FileVersion, info.FileVersion);
}

TEST(VersionBlock, ACopyOfTheFileReadsTheSame) {
    QTemporaryDir dir;
    const QString copy = dir.filePath("renamed-program");
    ASSERT_TRUE(QFile::copy(ProgramFilePath(), copy));
    TVersionInfo original;
    TVersionInfo copied;
    ASSERT_TRUE(ReadVersionBlock(ProgramFilePath(), original));
    ASSERT_TRUE(ReadVersionBlock(copy, copied));
    // The block comes from the file's bytes, not from its name or location.
    EXPECT_EQ(copied.FileDescription, original.FileDescription);
}

TEST(VersionBlock, FilesWithoutABlockGiveNothing) {
    QTemporaryDir dir;
    const QByteArray program = ReadTestFile(ProgramFilePath());
    // The program must be longer than every slice taken from it below, so each slice is really cut
    // short.
    ASSERT_GT(program.size(), 4096);
    struct TCase {
        const char* Name;
        QByteArray Bytes;
    };
    const TCase cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("hello, world\n")},
        {"elf header only", program.left(64)},
        {"truncated elf", program.left(200)},
        {"corrupt section table",
         [&] {
             QByteArray b = program;
             // In a 64-bit ELF header, these bytes hold the section-header table's offset and the
             // fields after it up to the header's end, so the section table can no longer be
             // found.
             for (int i = 0x28; i < 0x40; ++i) {
                 b[i] = char(0xFF);
             }
             return b;
         }()},
    };
    for (const TCase& c : cases) {
        const QString path = dir.filePath(QString::fromUtf8(c.Name));
        WriteTestFile(path, c.Bytes);
        TVersionInfo info;
        // The field is seeded so the check below proves that a failed read clears it.
        info.ProductName = QStringLiteral("stale");
        EXPECT_FALSE(ReadVersionBlock(path, info)) << c.Name;
        EXPECT_TRUE(info.ProductName.isEmpty()) << c.Name;
    }
    TVersionInfo info;
    EXPECT_FALSE(ReadVersionBlock(dir.filePath("missing"), info));
}
