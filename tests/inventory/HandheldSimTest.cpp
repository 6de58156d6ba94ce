/*
 * Tests the handheld simulator program against the desktop's own device component and
 * exchange-file helpers. Every test starts with the handheld pulled and the simulator reset, then
 * initializes the ActiveSync unit and creates a TPocketPC; TearDown releases them in reverse
 * order. Dock and Undock run the simulator and then poll until the device component reports the
 * change. The tests cover a full scan cycle, errors after undocking, exit codes 1 for refused
 * values and 2 for usage mistakes, the encodings Items.dat may have, in-place appends, and refusal
 * to touch folders or links that are not the simulator's own.
 */
#include "device/UPocketPC.h"
#include "device/UPocketPCStream.h"
#include "inventory/DeviceExchangeFiles.h"
#include "inventory/HandheldSimRun.h"
#include "platform/runtime/Exception.h"
#include "support/TestHandheld.h"
#include "support/TestWait.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The simulator plays the handheld against the desktop's own device component and files.
class HandheldSim : public ::testing::Test {
protected:
    void SetUp() override {
        FHandheld.Pull(); // starts out of its cradle
        ASSERT_EQ(Sim({"reset"}).ExitCode, 0);
        // The ActiveSync unit is initialized before TPocketPC is created and finalized only after
        // it is destroyed.
        UActiveSync::initialization();
        FPocketPC = std::make_unique<TPocketPC>();
    }
    void TearDown() override {
        FPocketPC.reset();
        UActiveSync::finalization();
    }

    void Dock() {
        ASSERT_EQ(Sim({"dock"}).ExitCode, 0);
        // The simulator has already exited here, but the component only notices the dock later, so
        // the test polls instead of asserting at once.
        ASSERT_TRUE(WaitUntil([&] { return FPocketPC->Connected(); }));
    }
    void Undock() {
        ASSERT_EQ(Sim({"undock"}).ExitCode, 0);
        ASSERT_TRUE(WaitUntil([&] { return !FPocketPC->Connected(); }));
    }

    TTestHandheld FHandheld;
    std::unique_ptr<TPocketPC> FPocketPC;
};

TEST_F(HandheldSim, PlaysAWholeInventoryCycleWithTheDesktop) {
    Dock();
    EXPECT_FALSE(HandheldAppInstalled());
    EXPECT_EQ(Sim({"install"}).ExitCode, 0);
    EXPECT_TRUE(HandheldAppInstalled());
    WriteInventoryFile(InventoryFileLines("KEY", "Count", {{5, "MAIN", true}, {7, "ANNEX", true}}));
    Undock();

    // The second scan into location 5 adds no new location line, as the expected lines show: a
    // location line is written only when the location changes.
    EXPECT_EQ(Sim({"scan", "5", "A1", "B2"}).ExitCode, 0);
    EXPECT_EQ(Sim({"scan", "5", "C\u00c93"}).ExitCode, 0);
    EXPECT_EQ(Sim({"scan", "7", "a1"}).ExitCode, 0);
    Dock();
    const QStringList lines = ReadDeviceFileLines(ItemsFilePath);
    EXPECT_EQ(lines,
              QStringList({"LOCNO0000000005", "A1", "B2", "C\u00c93", "LOCNO0000000007", "a1"}));
    // The raw bytes show É stored as the single byte 0xC9 and every line ending in CR LF.
    EXPECT_EQ(FHandheld.Read("My Documents/Evidence/Items.dat"),
              QByteArray("LOCNO0000000005\r\nA1\r\nB2\r\nC\xc9"
                         "3\r\nLOCNO0000000007\r\na1\r\n"))
        << "the handheld writes what the desktop reads: ANSI, CR LF";
    // Four evidence numbers were scanned (A1, B2, CÉ3, a1) but three remain, so A1 and a1 count as
    // the same item.
    EXPECT_EQ(LastScanPerItem(ScansFromLines(lines)).size(), 3);

    const TSimRun show = Sim({"show"});
    EXPECT_TRUE(show.Out.contains("docked")) << show.Out.toStdString();
    EXPECT_TRUE(show.Out.contains("Application: installed"));
    EXPECT_TRUE(show.Out.contains("  LOCNO0000000007\n  a1\n"));
    EXPECT_TRUE(show.Out.contains("  KEY\n  Count\n"));

    // Deleting the exchange files from the desktop side is what the simulator reports afterwards.
    DeleteExchangeFiles();
    EXPECT_TRUE(Sim({"show"}).Out.contains("Items.dat: none"));
}

TEST_F(HandheldSim, UndockingLooksLikeAHandheldPulledFromItsCradle) {
    // The scan is made before the first dock, and its exit code is not checked here.
    Sim({"scan", "5", "A1"});
    Dock();
    // The stream is opened while docked and read only after the undock, so the read meets a device
    // that is already gone.
    TPocketPCFileStream stream(ItemsFilePath, fmOpenRead);
    int disconnects = 0;
    FPocketPC->SetOnDisconnect([&](TComponent*) { ++disconnects; });
    ASSERT_EQ(Sim({"undock"}).ExitCode, 0);
    // Before the desktop has even heard of it, the device no longer answers.
    try {
        ReadDeviceStreamToEnd(stream);
        FAIL() << "no error raised";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), 1167u);
    }
    ASSERT_TRUE(WaitUntil([&] { return !FPocketPC->Connected(); }));
    // Exactly one disconnect event reaches the component for the undock.
    EXPECT_EQ(disconnects, 1);
    // Docking again is a new connection, and the scans are still there.
    Dock();
    EXPECT_EQ(ReadDeviceFileLines(ItemsFilePath), QStringList({"LOCNO0000000005", "A1"}));
}

TEST_F(HandheldSim, RefusesWhatTheDesktopWouldMisread) {
    struct TCase {
        QStringList Arguments;
        int ExitCode;
    };
    // Exit code 1 marks a value the simulator refuses (non-numeric, negative or oversized
    // location, an evidence number that looks like a location line, an empty one, one holding a
    // line break); exit code 2 marks a wrong command line. Both also print to stderr.
    const TCase cases[] = {
        {{"scan", "abc", "A1"}, 1},
        {{"scan", "-5", "A1"}, 1},
        {{"scan", "99999999999", "A1"}, 1},
        {{"scan", "5"}, 2},
        {{"scan", "5", "LOCNO7"}, 1},
        {{"scan", "5", ""}, 1},
        {{"scan", "5", "A\r\nB"}, 1},
        {{"scan"}, 2},
        {{"fly"}, 2},
        {{"dock", "now"}, 2},
        {{}, 2},
    };
    for (const TCase& c : cases) {
        const TSimRun run = Sim(c.Arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Arguments.join(' ').toStdString();
        EXPECT_FALSE(run.Err.isEmpty()) << c.Arguments.join(' ').toStdString();
    }
    // None of the refused scans created Items.dat.
    EXPECT_TRUE(Sim({"show"}).Out.contains("Items.dat: none"));
}

// The simulator says a scan is recorded only when the desktop reads it back as one, and never
// waits on something that is no file.
TEST_F(HandheldSim, ReportsOnlyScansTheDesktopReadsAndNeverBlocksOnAPipe) {
    Dock();
    const QString items = QStringLiteral("My Documents/Evidence/Items.dat");
    // A line spoilt by a NUL loses only itself; scans after it are read.
    FHandheld.Write(items, QByteArray("LOCNO0000000005\r\nA1\r\nB") + '\0' + "2\r\n");
    EXPECT_EQ(Sim({"scan", "5", "C3"}).ExitCode, 0);
    const TScanFile file = ReadScannedItemsFile(1 << 20, {});
    ASSERT_EQ(file.Scans.size(), 2);
    EXPECT_EQ(file.Scans[1].EvpNo, QStringLiteral("C3"));
    // A number no label can be is refused, and the file is left as it was.
    const QByteArray before = FHandheld.Read(items);
    // One character over MaxScanLength is refused, and the byte comparison below proves the file
    // is untouched.
    const TSimRun tooLong = Sim({"scan", "5", QString(MaxScanLength + 1, QLatin1Char('X'))});
    EXPECT_EQ(tooLong.ExitCode, 1);
    EXPECT_TRUE(tooLong.Err.contains(QStringLiteral("nothing was recorded")));
    EXPECT_EQ(FHandheld.Read(items), before);

    // The file is replaced by a FIFO; both show and scan must fail with exit code 1 instead of
    // blocking while opening it.
    ASSERT_TRUE(QFile::remove(FHandheld.Host(items)));
    ASSERT_EQ(::mkfifo(QFile::encodeName(FHandheld.Host(items)).constData(), 0600), 0);
    for (const QStringList& arguments : {QStringList{"show"}, QStringList{"scan", "5", "D4"}}) {
        const TSimRun run = Sim(arguments);
        EXPECT_EQ(run.ExitCode, 1) << arguments.join(' ').toStdString();
        EXPECT_TRUE(run.Err.contains(QStringLiteral("is not a file"))) << run.Err.toStdString();
    }
}

TEST_F(HandheldSim, KeepsAUtf16ScanFileInItsOwnEncoding) {
    Dock();
    const QString text = QStringLiteral("LOCNO0000000005\r\nA1\r\n");
    // The FF FE prefix is a UTF-16 little-endian byte order mark; the scan of 中 must be appended
    // in UTF-16, or the desktop would not read it back as the third line.
    FHandheld.Write("My Documents/Evidence/Items.dat",
                    "\xFF\xFE" +
                        QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    EXPECT_EQ(Sim({"scan", "5", "\u4e2d"}).ExitCode, 0);
    EXPECT_EQ(ReadDeviceFileLines(ItemsFilePath), QStringList({"LOCNO0000000005", "A1", "\u4e2d"}));
}

TEST_F(HandheldSim, HelpSucceedsAndAMistakeSaysWhatWasWrongBeforeTheUsage) {
    const TSimRun help = Sim({"help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.startsWith("usage: handheld-sim")) << help.Out.toStdString();
    EXPECT_TRUE(help.Err.isEmpty());
    struct TCase {
        QStringList Arguments;
        const char* Told;
    };
    const TCase cases[] = {
        {{"fly"}, "unknown command \"fly\""},
        {{"dock", "now"}, "dock takes no arguments"},
        {{"reset", "all"}, "reset takes no arguments"},
        {{"scan"}, "scan takes a location number and one or more evidence numbers"},
        {{"scan", "5"}, "scan takes a location number and one or more evidence numbers"},
        {{}, "no command given"},
        {{"--root"}, "--root needs a folder"},
    };
    for (const TCase& c : cases) {
        const TSimRun run = Sim(c.Arguments);
        EXPECT_EQ(run.ExitCode, 2) << c.Told;
        // Each mistake gives exit code 2 and, on stderr, "handheld-sim: " plus the message and a
        // blank line, followed by exactly the help text.
        EXPECT_EQ(run.Err,
                  QStringLiteral("handheld-sim: %1\n\n").arg(QLatin1String(c.Told)) + help.Out);
    }
}

// What a mistyped --root or VARROWBY_HANDHELD_ROOT names must come out as it went in.
TEST_F(HandheldSim, ResetAndUndockRefuseAFolderThatIsNotASimulatedHandheld) {
    QTemporaryDir temp;
    const QString precious = temp.path() + "/precious";
    WriteTestFile(precious + "/letter.txt", "keep me");
    WriteTestFile(precious + "/photos/1.jpg", "keep me too");
    QProcessEnvironment mistyped = QProcessEnvironment::systemEnvironment();
    mistyped.insert("VARROWBY_HANDHELD_ROOT", precious);
    // Both ways of naming the root, --root and the environment variable, are tried for both
    // destructive commands.
    const TSimRun runs[] = {Sim({"--root", precious, "reset"}), Sim({"--root", precious, "undock"}),
                            Sim({"reset"}, mistyped), Sim({"undock"}, mistyped)};
    for (const TSimRun& run : runs) {
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_TRUE(run.Err.startsWith(QStringLiteral("handheld-sim: Refusing to ")))
            << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(precious + ": it is not a simulated handheld"))
            << run.Err.toStdString();
    }
    EXPECT_EQ(ReadTestFile(precious + "/letter.txt"), "keep me");
    EXPECT_EQ(ReadTestFile(precious + "/photos/1.jpg"), "keep me too");
    // Installing into a folder that was there before, perhaps a real handheld's, does not make
    // it the simulator's.
    EXPECT_EQ(Sim({"--root", precious, "install"}).ExitCode, 0);
    EXPECT_EQ(Sim({"--root", precious, "reset"}).ExitCode, 1);
    EXPECT_EQ(ReadTestFile(precious + "/letter.txt"), "keep me");

    // A link to it is refused too, even when it leads to a simulated handheld.
    ASSERT_EQ(Sim({"--root", temp.path() + "/sim", "dock"}).ExitCode, 0);
    ASSERT_TRUE(QFile::link(temp.path() + "/sim", temp.path() + "/link"));
    const TSimRun viaLink = Sim({"--root", temp.path() + "/link", "reset"});
    EXPECT_EQ(viaLink.ExitCode, 1);
    EXPECT_TRUE(viaLink.Err.contains("is a symbolic link")) << viaLink.Err.toStdString();
}

TEST_F(HandheldSim, ResetErasesItsOwnHandheldWithoutFollowingLinksOut) {
    QTemporaryDir temp;
    const QString precious = temp.path() + "/precious";
    WriteTestFile(precious + "/letter.txt", "keep me");
    const QString sim = temp.path() + "/sim";
    ASSERT_EQ(Sim({"--root", sim, "dock"}).ExitCode, 0);
    ASSERT_EQ(Sim({"--root", sim, "scan", "5", "A1"}).ExitCode, 0);
    // One link points from inside the handheld to a folder outside it, the other to a file outside
    // it.
    ASSERT_TRUE(QFile::link(precious, sim + "/outside"));
    ASSERT_TRUE(QFile::link(precious + "/letter.txt", sim + "/My Documents/letter.txt"));

    const TSimRun reset = Sim({"--root", sim, "reset"});
    EXPECT_EQ(reset.ExitCode, 0) << reset.Err.toStdString();
    // Reset removes the links themselves without following them, so their targets survive.
    EXPECT_EQ(ReadTestFile(precious + "/letter.txt"), "keep me");
    EXPECT_FALSE(QFileInfo(sim + "/outside").isSymLink());
    EXPECT_TRUE(Sim({"--root", sim, "show"}).Out.contains("Items.dat: none"));
    EXPECT_EQ(Sim({"--root", sim, "undock"}).ExitCode, 0);
    EXPECT_EQ(Sim({"--root", sim, "reset"}).ExitCode, 0) << "the parked handheld is its own too";

    // Nor does a scan write through a link out of the handheld.
    ASSERT_EQ(Sim({"--root", sim, "dock"}).ExitCode, 0);
    // My Documents is replaced by a link to the outside folder; the scan must refuse rather than
    // create Evidence inside it.
    ASSERT_TRUE(QDir(sim + "/My Documents").removeRecursively());
    ASSERT_TRUE(QFile::link(precious, sim + "/My Documents"));
    const TSimRun scan = Sim({"--root", sim, "scan", "5", "A1"});
    EXPECT_EQ(scan.ExitCode, 1);
    EXPECT_TRUE(scan.Err.contains("leads out of the handheld's folder")) << scan.Err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(precious + "/Evidence"));
}

TEST_F(HandheldSim, TheDefaultFolderIsItsOwnAlsoWithoutAMarker) {
    QTemporaryDir temp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With no root variable, the root is varrowby/handheld under XDG_DATA_HOME, and reset treats
    // it as the simulator's own even with no marker in it.
    environment.remove("VARROWBY_HANDHELD_ROOT");
    environment.insert("XDG_DATA_HOME", temp.path());
    const QString root = temp.path() + "/varrowby/handheld";
    WriteTestFile(root + "/My Documents/Evidence/Items.dat", "A1\r\n");
    EXPECT_EQ(Sim({"reset"}, environment).ExitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(root + "/My Documents/Evidence/Items.dat"));
}

ino_t InodeOf(const QString& APath) {
    // The stat buffer is zeroed, so a failed stat records a test failure and returns inode 0.
    struct stat st {};
    EXPECT_EQ(stat(QFile::encodeName(APath).constData(), &st), 0);
    return st.st_ino;
}

TEST_F(HandheldSim, AScanAppendsToTheFileAsItIs) {
    const QString items = "My Documents/Evidence/Items.dat";
    // An undefined byte and text after a NUL, which the desktop never reads, stay as they are.
    const QByteArray original("LOCNO0000000005\r\nA\x81\r\nB\0hidden\r\n", 30);
    FHandheld.Write(items, original);
    Dock();
    const ino_t inode = InodeOf(FHandheld.Host(items));
    EXPECT_EQ(Sim({"scan", "5", "C1"}).ExitCode, 0);
    // A scan into location 7 after location 5 first writes a LOCNO0000000007 line, then its two
    // numbers.
    EXPECT_EQ(Sim({"scan", "7", "D1", "E1"}).ExitCode, 0);
    EXPECT_EQ(FHandheld.Read(items), original + "C1\r\nLOCNO0000000007\r\nD1\r\nE1\r\n");
    // The same inode shows the scan appended to the existing file instead of writing a new file in
    // its place.
    EXPECT_EQ(InodeOf(FHandheld.Host(items)), inode);

    // A last line without its break gets one first; a lower-case location line counts.
    FHandheld.Write(items, "locno0000000005\r\nA1");
    EXPECT_EQ(Sim({"scan", "5", "B2"}).ExitCode, 0);
    EXPECT_EQ(FHandheld.Read(items), "locno0000000005\r\nA1\r\nB2\r\n");
    // Scans above the first location line are in location 0, but were never written as such.
    FHandheld.Write(items, "A1\r\n");
    // For example, a file "A1\r\n" has no location line, so a scan into location 0 still writes
    // LOCNO0000000000 before B2.
    EXPECT_EQ(Sim({"scan", "0", "B2"}).ExitCode, 0);
    EXPECT_EQ(FHandheld.Read(items), "A1\r\nLOCNO0000000000\r\nB2\r\n");
    // The location line may lie further back than one read goes.
    QByteArray many = "LOCNO0000000009\r\n";
    // Twenty thousand lines put the LOCNO0000000009 line far from the end, yet the scan into 9
    // appends only X1 with no new location line.
    for (int i = 0; i < 20000; ++i) {
        many += "EVP" + QByteArray::number(i) + "\r\n";
    }
    FHandheld.Write(items, many);
    EXPECT_EQ(Sim({"scan", "9", "X1"}).ExitCode, 0);
    EXPECT_EQ(FHandheld.Read(items), many + "X1\r\n");
}

TEST_F(HandheldSim, RefusesANumberTheFilesEncodingCannotHold) {
    Dock();
    const TSimRun chinese = Sim({"scan", "1", "\u4e2d\u6587"});
    EXPECT_EQ(chinese.ExitCode, 1);
    EXPECT_EQ(chinese.Err,
              "handheld-sim: \"\u4e2d\u6587\" cannot be written in Items.dat, whose text is in "
              "the ANSI code page CP1252: the handheld would store something else. Nothing was "
              "recorded.\n");
    // ā is refused too instead of being replaced by a similar CP1252 character.
    EXPECT_EQ(Sim({"scan", "1", "A1", "\u0101"}).ExitCode, 1) << "no best fit either";
    EXPECT_FALSE(QFileInfo::exists(FHandheld.Host("My Documents/Evidence/Items.dat")));

    // Where the file or the code page is UTF-8, the number is kept as it is.
    QProcessEnvironment utf8 = QProcessEnvironment::systemEnvironment();
    // Code page 65001 is UTF-8, so the Chinese number is written as UTF-8 bytes.
    utf8.insert("VARROWBY_ANSI_CODEPAGE", "65001");
    EXPECT_EQ(Sim({"scan", "1", "\u4e2d\u6587"}, utf8).ExitCode, 0);
    EXPECT_EQ(FHandheld.Read("My Documents/Evidence/Items.dat"),
              "LOCNO0000000001\r\n" + QStringLiteral("\u4e2d\u6587").toUtf8() + "\r\n");
    // The UTF-8 byte order mark makes the file UTF-8 even under the default code page, so é and 中
    // are both kept.
    FHandheld.Write("My Documents/Evidence/Items.dat", "\xEF\xBB\xBFLOCNO0000000001\r\n");
    EXPECT_EQ(Sim({"scan", "1", "\u00e9\u4e2d"}).ExitCode, 0);
    EXPECT_EQ(ReadDeviceFileLines(ItemsFilePath), QStringList({"LOCNO0000000001", "\u00e9\u4e2d"}));

    QProcessEnvironment typo = QProcessEnvironment::systemEnvironment();
    typo.insert("VARROWBY_ANSI_CODEPAGE", "1252x");
    FHandheld.Write("My Documents/Evidence/Items.dat", "");
    // A malformed code page value is refused with exit code 1 before anything is written, so the
    // empty file stays empty.
    const TSimRun bad = Sim({"scan", "1", "A1"}, typo);
    EXPECT_EQ(bad.ExitCode, 1);
    EXPECT_TRUE(bad.Err.startsWith("handheld-sim: VARROWBY_ANSI_CODEPAGE is \"1252x\""))
        << bad.Err.toStdString();
    EXPECT_EQ(FHandheld.Read("My Documents/Evidence/Items.dat"), "");
}

} // namespace
