/*
 * Tests the device file streams and the string-list load and save helpers against a test handheld
 * whose device paths lead to host files, plus two tests on a fake Remote API library that counts
 * device calls. Each fixture test writes or reads the backing host file directly and compares it
 * with what the stream side consumed or produced. The cases cover line breaks and byte order
 * marks, how open modes map to access and sharing, seeking and sizing, and the errors raised when
 * the device refuses, vanishes or fills up.
 */
#include "device/FakeRapiLibrary.h"
#include "device/UPocketPCStream.h"
#include "platform/runtime/Exception.h"
#include "support/TestHandheld.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// The same file named two ways: NotesPath as the device sees it, and NotesHost relative to the
// test handheld's host folder, the form that Write, Read and Host take.
const QString NotesPath = QStringLiteral("\\My Documents\\Notes.txt");
const QString NotesHost = QStringLiteral("My Documents/Notes.txt");

class DeviceStream : public ::testing::Test {
protected:
    // Every fixture test needs a connected handheld; the tests at the end of the file run on a
    // fake library and skip this.
    void SetUp() override { FHandheld.Connect(); }
    TTestHandheld FHandheld;
};

TEST_F(DeviceStream, LoadingAMissingFileLeavesTheListAlone) {
    QStringList list{QStringLiteral("A"), QStringLiteral("B")};
    // A load that cannot find its file must neither clear nor change the caller's list.
    LoadStringsFromDevice(list, QStringLiteral("\\My Documents\\Missing.txt"));
    EXPECT_EQ(list, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

TEST_F(DeviceStream, SavesEveryLineWithCrLfAndNoByteOrderMark) {
    SaveStringsToDevice({QStringLiteral("A"), QStringLiteral("B")}, NotesPath);
    EXPECT_EQ(FHandheld.Read(NotesHost), QByteArray("A\r\nB\r\n"));
    // Characters go out one byte each (é as E9, € as 80), not as UTF-8, and an empty string still
    // gets its CR LF.
    SaveStringsToDevice({QStringLiteral("caf\u00e9 \u20ac"), QString()}, NotesPath);
    EXPECT_EQ(FHandheld.Read(NotesHost), QByteArray("caf\xe9 \x80\r\n\r\n"));
    // Saving an empty list still creates the file, zero bytes long.
    SaveStringsToDevice({}, NotesPath);
    EXPECT_TRUE(QFile::exists(FHandheld.Host(NotesHost)));
    EXPECT_EQ(FHandheld.Read(NotesHost), QByteArray());
}

TEST_F(DeviceStream, LoadsLinesByTheFilesByteOrderMarkAndLineBreaks) {
    struct TCase {
        QByteArray Bytes;
        QStringList Lines;
    };
    // Lone CR, lone LF and CR LF each end a line, while LF then CR counts as two breaks. A
    // trailing break adds no empty line. Bytes with no mark are read one byte per character, a
    // mark selects UTF-8 or either UTF-16 byte order, and a zero character ends the text, as the
    // last two cases show.
    const TCase cases[] = {
        {"A\rB\nC", {"A", "B", "C"}},
        {"A\r\n\r\nB\r\n", {"A", "", "B"}},
        {"A\n\rB", {"A", "", "B"}},
        {"\r\n", {""}},
        {"", {}},
        {"caf\xe9", {"caf\u00e9"}},
        {"\xEF\xBB\xBF"
         "caf\xC3\xA9\r\nB",
         {"caf\u00e9", "B"}},
        {QByteArray("\xFF\xFE"
                    "A\0\r\0\n\0B\0",
                    10),
         {"A", "B"}},
        {QByteArray("\xFE\xFF\0A\0\r\0\n\0B", 10), {"A", "B"}},
        {QByteArray("A\r\nB\0C\r\nD", 9), {"A", "B"}},
        {QByteArray("\xFF\xFE"
                    "A\0\0\0B\0",
                    8),
         {"A"}},
    };
    for (const TCase& c : cases) {
        FHandheld.Write(NotesHost, c.Bytes);
        // The list starts non-empty, so each case also shows that loading replaces the old
        // contents instead of appending.
        QStringList lines{QStringLiteral("old")};
        LoadStringsFromDevice(lines, NotesPath);
        // The case's bytes are printed in hex so a failing case can be told apart.
        EXPECT_EQ(lines, c.Lines) << c.Bytes.toHex(' ').toStdString();
    }
}

TEST_F(DeviceStream, OpenModesMapToAccessAndSharing) {
    FHandheld.Write(NotesHost, "x");
    struct TCase {
        quint16 First;
        quint16 Second;
        bool SecondOpens;
    };
    // Each case holds the file open while opening it a second time. The second open succeeds only
    // when the first's sharing admits its access, so deny-write blocks a writer but not a reader,
    // and both exclusive and compat sharing refuse any second open.
    const TCase cases[] = {
        {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
        {fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyNone, false},
        {fmOpenRead | fmShareDenyNone, fmOpenWrite | fmShareDenyNone, true},
        {fmOpenWrite | fmShareDenyRead, fmOpenRead | fmShareDenyNone, false},
        {fmOpenWrite | fmShareDenyRead, fmOpenWrite | fmShareDenyNone, true},
        {fmOpenReadWrite | fmShareDenyNone, fmOpenRead | fmShareDenyNone, true},
        {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
        {fmOpenRead | fmShareCompat, fmOpenRead | fmShareDenyNone, false},
    };
    for (const TCase& c : cases) {
        // first is destroyed at the end of each iteration, so every case starts with the file
        // closed.
        TPocketPCFileStream first(NotesPath, c.First);
        bool opened = true;
        try {
            TPocketPCFileStream second(NotesPath, c.Second);
        } catch (const EFOpenError& e) {
            opened = false;
            // A refused open raises EFOpenError naming the device path, not the host path.
            EXPECT_EQ(e.Message(), QStringLiteral("Cannot open file \\My Documents\\Notes.txt"));
        }
        EXPECT_EQ(opened, c.SecondOpens) << std::hex << c.First << " then " << c.Second;
    }
}

TEST_F(DeviceStream, CreateFailsWhenTheFolderIsMissing) {
    const QString path = QStringLiteral("\\No Folder\\x.dat");
    try {
        // fmCreate makes no missing folder; the failure is a create error, not an open error, and
        // SaveStringsToDevice lets it through unchanged.
        TPocketPCFileStream stream(path, fmCreate);
        FAIL() << "no error raised";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot create file \\No Folder\\x.dat"));
    }
    EXPECT_THROW(SaveStringsToDevice({QStringLiteral("A")}, path), EFCreateError);
}

TEST_F(DeviceStream, SeeksAndSizesThroughTheDevice) {
    FHandheld.Write(NotesHost, "0123456789");
    TPocketPCFileStream stream(NotesPath, fmOpenReadWrite);
    EXPECT_EQ(stream.Seek(0, soEnd), 10);
    EXPECT_EQ(stream.Size(), 10);
    // From position 10, going back 30 would land at -20, before the start, so Seek reports
    // SeekFailed instead of a position.
    EXPECT_EQ(stream.Seek(-30, soCurrent), SeekFailed);
    // Shrinking to 4 truncates the host file and leaves the position at the new end.
    stream.SetSize(4);
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(FHandheld.Read(NotesHost), QByteArray("0123"));
    // A handle value no open returned makes Seek report failure rather than raise.
    TPocketPCHandleStream bogus(0x7777);
    EXPECT_EQ(bogus.Seek(0, soBeginning), SeekFailed);
}

TEST_F(DeviceStream, AFailedSetSizeRaisesTheDevicesError) {
    FHandheld.Write(NotesHost, "0123456789");
    // Opened read-only, so the device refuses the size change with code 5 and the file keeps all
    // ten bytes.
    TPocketPCFileStream stream(NotesPath, fmOpenRead);
    try {
        stream.SetSize(4);
        FAIL() << "no error raised";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), 5u);
        EXPECT_EQ(e.Message(), QStringLiteral("System Error.  Code: 5.\r\nAccess is denied"));
    }
    EXPECT_EQ(FHandheld.Read(NotesHost), QByteArray("0123456789"));
}

TEST_F(DeviceStream, ADeviceVanishingMidReadIsAnErrorNotAShortFile) {
    FHandheld.Write(NotesHost, "A\r\nB\r\n");
    TPocketPCFileStream stream(NotesPath, fmOpenRead);
    // Pull takes the device away after the open has succeeded.
    FHandheld.Pull();
    try {
        // Reading to the end must raise the device's error, not return the bytes read so far as if
        // the file had ended.
        ReadDeviceStreamToEnd(stream);
        FAIL() << "no error raised";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), 1167u);
        EXPECT_EQ(e.Message(),
                  QStringLiteral("System Error.  Code: 1167.\r\nThe device is not connected"));
    }
    char byte;
    // Once the read has failed, further reads give 0 bytes and ReadFailed tells this apart from
    // end of file.
    EXPECT_EQ(stream.Read(&byte, 1), 0);
    EXPECT_TRUE(stream.ReadFailed());
}

TEST_F(DeviceStream, ADeviceVanishingMidWriteRaisesAWriteError) {
    TPocketPCFileStream stream(NotesPath, fmCreate);
    // This first write reaches the device; the second, after Pull, must raise EWriteError with the
    // generic stream message.
    stream.WriteBuffer("A\r\n", 3);
    FHandheld.Pull();
    try {
        stream.WriteBuffer("B\r\n", 3);
        FAIL() << "no error raised";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Stream write error"));
    }
}

// The device fills up part-way through the file: the file must not be left behind looking
// complete.
TEST_F(DeviceStream, AFailedSaveLeavesNoPartialFile) {
    FHandheld.Write(NotesHost, "earlier content\r\n");
    QStringList lines;
    for (int i = 0; i < 2000; ++i) {
        lines.append(QStringLiteral("line %1").arg(i));
    }
    // Capping the process's file size at 4096 bytes makes writes past it fail, and ignoring
    // SIGXFSZ turns that into a write error instead of a signal that ends the process. The 2000
    // lines, about ten bytes each with CR LF, need far more than 4096.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    try {
        SaveStringsToDevice(lines, NotesPath);
    } catch (const EWriteError& e) {
        raised = true;
        EXPECT_EQ(e.Message(), QStringLiteral("Stream write error"));
    }
    // The limit and the signal handler are restored before any check so later tests can write
    // normally.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(raised);
    // The earlier content is gone as well: a failed save removes the file rather than leaving it
    // truncated.
    EXPECT_FALSE(QFile::exists(FHandheld.Host(NotesHost)));
}

TEST(DeviceStreamModes, AnUnknownAccessOrSharePartFailsWithoutADeviceCall) {
    TFakeRapi fake(FAKE_RAPI_OK);
    // Each mode has an access or share part outside the known values. OpenDeviceFile returns
    // INVALID_HANDLE_VALUE and the stream raises EFOpenError, both before any entry point is
    // reached, as the total of 0 calls shows.
    for (const quint16 mode : {quint16(0x0003), quint16(0x0050), quint16(0x00F2)}) {
        EXPECT_EQ(OpenDeviceFile(QStringLiteral("\\x"), mode), INVALID_HANDLE_VALUE);
        try {
            TPocketPCFileStream stream(QStringLiteral("\\x"), mode);
            ADD_FAILURE() << "no error for mode " << mode;
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Cannot open file \\x"));
        }
    }
    EXPECT_EQ(fake.TotalCalls(), 0);
}

TEST(DeviceStreamModes, AStreamWhoseOpenFailedClosesNothing) {
    TFakeRapi fake(FAKE_RAPI_OK);
    // The fake library fails every CeCreateFile. A stream whose constructor threw has no handle,
    // so CeCloseHandle is never called.
    EXPECT_THROW(TPocketPCFileStream(QStringLiteral("\\x"), fmOpenRead), EFOpenError);
    EXPECT_THROW(TPocketPCFileStream(QStringLiteral("\\x"), fmCreate), EFCreateError);
    EXPECT_EQ(fake.Calls("CeCreateFile"), 2);
    EXPECT_EQ(fake.Calls("CeCloseHandle"), 0);
}

} // namespace
