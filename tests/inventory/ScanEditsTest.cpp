// The edits file on its own: what it keeps, what it refuses to read, and that a write killed at
// any moment leaves either the old edits or the new ones.
#include "inventory/ScanEdits.h"

#include "platform/runtime/Exception.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TScanEdit Edit(TScanEditKind AKind, const QString& AEvpno, qint64 AFound, QVariant AExpected,
               const QString& AUser = QStringLiteral("CUSTODIAN")) {
    TScanEdit edit;
    edit.Kind = AKind;
    edit.Evpno = AEvpno;
    edit.FoundLocno = AFound;
    edit.ExpectedLocno = AExpected;
    edit.UserName = AUser;
    edit.When = QDateTime(QDate(2025, 5, 2), QTime(10, 11, 12));
    return edit;
}

TEST(ScanEdits, KeepWhatWasWrittenForTheirKeyOnly) {
    QTemporaryDir dir;
    const QString key = QStringLiteral("../../etc/passwd\t\n");
    const QString file = ScanEditsFileName(dir.path(), key);
    EXPECT_TRUE(file.startsWith(dir.path() + QLatin1Char('/'))) << "the key never makes a path";
    EXPECT_NE(file, ScanEditsFileName(dir.path(), QStringLiteral("other")));
    // Numbers and names with the file's separators stay what they were.
    const QList<TScanEdit> edits = {
        Edit(ekDelete, QStringLiteral("A-1"), 1001, 1001),
        Edit(ekAcceptLocation, QStringLiteral("B\t2%0A"), 1001, 1002, QStringLiteral("O'Hara\n")),
        Edit(ekDelete, QStringLiteral("NOPE-9"), 0, QVariant()),
    };
    WriteScanEdits(file, key, edits);
    const QList<TScanEdit> read = ReadScanEdits(file, key);
    ASSERT_EQ(read.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read[i].Kind, edits[i].Kind);
        EXPECT_EQ(read[i].Evpno, edits[i].Evpno);
        EXPECT_EQ(read[i].FoundLocno, edits[i].FoundLocno);
        EXPECT_EQ(read[i].ExpectedLocno.isNull(), edits[i].ExpectedLocno.isNull());
        EXPECT_EQ(read[i].ExpectedLocno.toLongLong(), edits[i].ExpectedLocno.toLongLong());
        EXPECT_EQ(read[i].UserName, edits[i].UserName);
        EXPECT_EQ(read[i].When, edits[i].When);
    }
    EXPECT_TRUE(ReadScanEdits(file, QStringLiteral("other")).isEmpty()) << "kept for another key";

    // Lines that do not read are skipped, a file that is not ours is not read at all.
    QByteArray text = ReadTestFile(file);
    text += "Delete\tX-1\tnot a number\t\tU\t2025-05-02T10:11:12\nRename\tX-2\t1\t\tU\t\n";
    WriteTestFile(file, text);
    EXPECT_EQ(ReadScanEdits(file, key).size(), 3);
    WriteTestFile(file, "Something else\n" + text);
    EXPECT_TRUE(ReadScanEdits(file, key).isEmpty());

    // No edits: no file.
    WriteScanEdits(file, key, {});
    EXPECT_FALSE(QFile::exists(file));
}

TEST(ScanEdits, AWriteThatCannotBeDoneLeavesTheOldEdits) {
    QTemporaryDir dir;
    const QString file = ScanEditsFileName(dir.path(), QStringLiteral("K"));
    WriteScanEdits(file, QStringLiteral("K"), {Edit(ekDelete, QStringLiteral("A-1"), 1, 1)});
    if (::geteuid() == 0) {
        GTEST_SKIP() << "the superuser writes into any folder";
    }
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
    EXPECT_THROW(WriteScanEdits(file, QStringLiteral("K"),
                                {Edit(ekDelete, QStringLiteral("A-1"), 1, 1),
                                 Edit(ekDelete, QStringLiteral("B-2"), 1, 1)}),
                 Exception);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    EXPECT_EQ(ReadScanEdits(file, QStringLiteral("K")).size(), 1);
}

// A child rewrites the file with ever longer lists until it is killed; whatever moment the kill
// comes, the file holds one whole list.
TEST(ScanEdits, AKilledWriteLeavesOneWholeListOfEdits) {
    QTemporaryDir dir;
    const QString key = QStringLiteral("K");
    const QString file = ScanEditsFileName(dir.path(), key);
    for (int trial = 0; trial < 8; ++trial) {
        QFile::remove(file);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            QList<TScanEdit> edits;
            for (int n = 0;; ++n) {
                edits.append(Edit(ekDelete, QStringLiteral("E-%1").arg(n), n, n));
                WriteScanEdits(file, key, edits);
            }
        }
        // Killed after a different number of rewrites each trial, mid-write or between.
        const int changes = 1 + trial * 7;
        int seen = 0;
        qint64 lastSize = -1;
        int status = 0;
        while (seen < changes) {
            ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the writer ended by itself";
            const qint64 size = QFileInfo(file).size();
            if (QFile::exists(file) && size != lastSize) {
                lastSize = size;
                ++seen;
            }
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        const QList<TScanEdit> read = ReadScanEdits(file, key);
        ASSERT_FALSE(read.isEmpty());
        for (int i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].Evpno, QStringLiteral("E-%1").arg(i));
        }
        // Every line of the file is a whole edit.
        EXPECT_EQ(ReadTestFile(file).count('\n'), read.size() + 2);
    }
}

} // namespace
