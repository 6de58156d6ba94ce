/*
 * Tests the exchange files shared with the handheld: the text form of location lines, reading
 * Items.dat lines into scans and reported lines, writing Inventory.dat lines, and the device
 * operations that prepare, read and clear the files. Pure line tests need no device. The
 * ExchangeFilesOnDevice fixture connects a TTestHandheld whose Write, Read and Host calls reach
 * the device's files through a host folder, under the relative paths below. The pulled-handheld
 * test instead picks a provider library and a fault through environment variables before
 * connecting, then checks what the device is left holding.
 */
#include "inventory/DeviceExchangeFiles.h"

#include "device/TextEncoding.h"
#include "device/UPocketPCStream.h"
#include "platform/runtime/Exception.h"
#include "support/TestHandheld.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Host-relative paths of the two files on the test handheld, with forward slashes, as
// FHandheld.Write and Read take them.
const QString ItemsOnHandheld = QStringLiteral("My Documents/Evidence/Items.dat");
const QString InventoryHost = QStringLiteral("My Documents/Evidence/Inventory.dat");

TEST(ExchangeFiles, LocationLinesCarryTenDigitNumbers) {
    // Numbers are padded to ten digits; 2147483647, the largest qint32, fills them exactly.
    EXPECT_EQ(LocationLine(7), QStringLiteral("LOCNO0000000007"));
    EXPECT_EQ(LocationLine(42), QStringLiteral("LOCNO0000000042"));
    EXPECT_EQ(LocationLine(2147483647), QStringLiteral("LOCNO2147483647"));
    // The device folder has backslashes and a leading one, while the relative path matches the
    // host path.
    EXPECT_EQ(DeviceFolderOf(InventoryFilePath), QStringLiteral("\\My Documents\\Evidence"));
    EXPECT_EQ(DeviceRelativePath(InventoryFilePath), InventoryHost);
}

TEST(ExchangeFiles, ReadsLocationLinesInAnyCaseAndTheirNumbersOrZero) {
    struct TCase {
        QString Line;
        bool IsLocation;
        qint32 Number;
    };
    // The prefix in any case makes a location line. The number is 0 when the rest is empty, holds
    // anything but digits or exceeds qint32, as 2147483648 does. A leading space makes no location
    // line at all.
    const TCase cases[] = {
        {"LOCNO0000000007", true, 7},
        {"locno12", true, 12},
        {"LocNo0000000042", true, 42},
        {"LOCNOxyz", true, 0},
        {"LOCNO", true, 0},
        {"LOCNO99999999999", true, 0},
        {"LOCNO2147483647", true, 2147483647},
        {"LOCNO2147483648", true, 0},
        {"LOCNO 12", true, 0},
        {"LOCN", false, 0},
        {" LOCNO12", false, 0},
        {"", false, 0},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(IsLocationLine(c.Line), c.IsLocation) << c.Line.toStdString();
        if (c.IsLocation) {
            EXPECT_EQ(LocationNumberOf(c.Line), c.Number) << c.Line.toStdString();
        }
    }
    // A number written by LocationLine reads back unchanged.
    EXPECT_EQ(LocationNumberOf(LocationLine(7)), 7);
}

// Every line is a location line, a scan in the location above it, or a line reported with its
// number and why it was not read; nothing that is no scan is ever read as one.
TEST(ExchangeFiles, ScansBelongToTheLocationAboveAndEveryOtherLineIsReported) {
    // Exactly MaxScanLength characters is still read; one more is reported, as the last case
    // shows.
    const QString longest(MaxScanLength, QLatin1Char('x'));
    struct TCase {
        const char* Name;
        QStringList Lines;
        QStringList Scans;  // "location:number"
        QStringList Unread; // "line:reason"
    };
    // Line numbers count from 1. In the first case A1 sits above any location and is reported, a1
    // is a scan, locno12 is a location, and " X " keeps its spaces.
    const TCase cases[] = {
        {"scans below their location; none above the first",
         {"A1", "LOCNO0000000005", "B2", "a1", "locno12", " X "},
         {"5:B2", "5:a1", "12: X "},
         {"1:no location line above it"}},
        {"blank lines", {"LOCNO3", "", "   ", "C"}, {"3:C"}, {"2:blank", "3:blank"}},
        {"lines of other white space only: a no-break space, an ideographic space",
         {"LOCNO3", QStringLiteral("\u00A0"), QStringLiteral("\u00A0 \u3000"),
          QStringLiteral("\u00A0C")},
         {QStringLiteral("3:\u00A0C")},
         {"2:blank", "3:blank"}},
        {"control characters, a NUL among them",
         {"LOCNO1", QStringLiteral("A%1B").arg(QChar(0)), "C\tD", "E"},
         {"1:E"},
         {"2:a control character", "3:a control character"}},
        {"a location line that does not read, and the scans below it",
         {"LOCNO1", "A", "LOCNOxyz", "B", "LOCNO99999999999999999999", "C", "LOCNO2", "D"},
         {"1:A", "2:D"},
         {"3:\"LOCNOxyz\" is no location", "4:below line 3, which is no location",
          "5:\"LOCNO99999999999999999999\" is no location",
          "6:below line 5, which is no location"}},
        {"a line longer than a label",
         {"LOCNO1", longest + "y", longest},
         {"1:" + longest},
         {"2:longer than 255 characters"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TScanFile file = ScanFileFromLines(c.Lines);
        QStringList scans;
        for (const TScan& scan : file.Scans) {
            // Flattened to strings so each whole list compares in one expectation and a mismatch
            // shows which entry differs.
            scans.append(QStringLiteral("%1:%2").arg(scan.LocNo).arg(scan.EvpNo));
        }
        QStringList unread;
        for (const TUnreadLine& line : file.Unread) {
            unread.append(QStringLiteral("%1:%2").arg(line.Line).arg(line.Reason));
        }
        EXPECT_EQ(scans, c.Scans);
        EXPECT_EQ(unread, c.Unread);
    }

    // a1 and A1 count as one item: the later one, at location 6, is kept, and B2 comes first.
    const QList<TScan> kept =
        LastScanPerItem(ScansFromLines({"LOCNO5", "B2", "a1", "LOCNO6", "A1"}));
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].EvpNo, QStringLiteral("B2"));
    EXPECT_EQ(kept[1].EvpNo, QStringLiteral("A1"));
    EXPECT_EQ(kept[1].LocNo, 6);

    QList<TUnreadLine> many;
    for (int i = 1; i <= 12; ++i) {
        // Twelve unread lines, numbered 2, 4 and so on up to 24.
        many.append(TUnreadLine{i * 2, QStringLiteral("blank")});
    }
    EXPECT_EQ(UnreadLinesText(many.mid(0, 1)),
              QStringLiteral("1 line of Items.dat could not be read: line 2 (blank)"));
    EXPECT_TRUE(UnreadLinesText(many).endsWith(QStringLiteral("line 20 (blank) and 2 more")));
}

TEST(ExchangeFiles, InventoryLinesListEveryLocationWithItsFlag) {
    // A location with an empty name still gets its three lines; the flag is written as 1 or 0.
    const QList<TInventoryLocation> locations{
        {1, "MAIN/2/SHELF A", true}, {2, "", true}, {42, "ANNEX", false}};
    const QStringList lines =
        InventoryFileLines("0123456789ABCDEFGHIJKL", "Spring count", locations);
    const QStringList expected{"0123456789ABCDEFGHIJKL",
                               "Spring count",
                               "LOCNO0000000001",
                               "MAIN/2/SHELF A",
                               "1",
                               "LOCNO0000000002",
                               "",
                               "1",
                               "LOCNO0000000042",
                               "ANNEX",
                               "0"};
    EXPECT_EQ(lines, expected);
}

class ExchangeFilesOnDevice : public ::testing::Test {
protected:
    // Each test starts from a connected handheld, so device calls reach its host folder.
    void SetUp() override { FHandheld.Connect(); }
    TTestHandheld FHandheld;
};

TEST_F(ExchangeFilesOnDevice, MissingFilesReadAsNothing) {
    // On an empty handheld, reads return no lines and deleting absent files raises nothing.
    EXPECT_FALSE(HandheldAppInstalled());
    EXPECT_TRUE(ReadDeviceFileLines(ItemsFilePath).isEmpty());
    EXPECT_TRUE(ReadDeviceFileLines(InventoryFilePath).isEmpty());
    DeleteExchangeFiles();
    DeleteItemsFile();
    // Writing the program's executable at this path is what makes HandheldAppInstalled true.
    FHandheld.Write(QStringLiteral("Program Files/Quillet/Quillet.exe"), "MZ");
    EXPECT_TRUE(HandheldAppInstalled());
}

TEST_F(ExchangeFilesOnDevice, PreparingMakesTheFolderAndWritesAnsiWithoutAByteOrderMark) {
    const QList<TInventoryLocation> locations{{7, "MAIN/\u20ac/\u0101/\u4e2d", true}};
    WriteInventoryFile(InventoryFileLines("KEY", "Count", locations));
    // Lines end in CR LF, no byte order mark comes first, and characters outside the ANSI code
    // page come out as the bytes shown.
    EXPECT_EQ(FHandheld.Read(InventoryHost),
              QByteArray("KEY\r\nCount\r\nLOCNO0000000007\r\nMAIN/\x80/a/?\r\n1\r\n"));
    EXPECT_EQ(ReadDeviceFileLines(InventoryFilePath).value(0), QStringLiteral("KEY"));

    // Preparing again replaces the whole file.
    WriteInventoryFile({"OTHER"});
    EXPECT_EQ(FHandheld.Read(InventoryHost), QByteArray("OTHER\r\n"));

    DeleteExchangeFiles();
    EXPECT_FALSE(QFile::exists(FHandheld.Host(InventoryHost)));
}

TEST_F(ExchangeFilesOnDevice, AFolderThatCannotBeMadeStopsPrepareWithTheDeviceError) {
    // Removing the parent folder makes creating the device folder fail, so the error comes from
    // the device call.
    ASSERT_TRUE(QDir(FHandheld.Host("My Documents")).removeRecursively());
    try {
        WriteInventoryFile({"KEY"});
        FAIL() << "no error raised";
    } catch (const EOSError& e) {
        // The device's error code and system message are passed on unchanged.
        EXPECT_EQ(e.ErrorCode(), 3u);
        EXPECT_EQ(
            e.Message(),
            QStringLiteral("System Error.  Code: 3.\r\nThe system cannot find the path specified"));
    }
    EXPECT_FALSE(QFile::exists(FHandheld.Host(InventoryHost)));
}

TEST_F(ExchangeFilesOnDevice, ImportDeletesOnlyTheScans) {
    FHandheld.Write(InventoryHost, "KEY\r\n");
    FHandheld.Write(ItemsOnHandheld, "A1\r\n");
    // Only Items.dat goes; Inventory.dat stays for the next import.
    DeleteItemsFile();
    EXPECT_FALSE(QFile::exists(FHandheld.Host(ItemsOnHandheld)));
    EXPECT_TRUE(QFile::exists(FHandheld.Host(InventoryHost)));
}

TEST_F(ExchangeFilesOnDevice, ScansInUtf16ReadLikeTheSameTextInAnsi) {
    const QString text = QStringLiteral("LOCNO0000000005\r\nCAF\u00c9-1\r\nB2\r\n");
    // UTF-16 little endian after a byte order mark; the ANSI copy below writes the accented letter
    // as one byte.
    FHandheld.Write(ItemsOnHandheld,
                    QByteArray("\xFF\xFE") +
                        QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    const QStringList utf16 = ReadDeviceFileLines(ItemsFilePath);
    FHandheld.Write(ItemsOnHandheld, "LOCNO0000000005\r\nCAF\xc9-1\r\nB2\r\n");
    EXPECT_EQ(ReadDeviceFileLines(ItemsFilePath), utf16);
    EXPECT_EQ(utf16, QStringList({"LOCNO0000000005", "CAF\u00c9-1", "B2"}));
}

// Whatever the handheld left behind is read by the rules, never a crash.
TEST_F(ExchangeFilesOnDevice, ReadsHostileScanFilesByTheRules) {
    // A million lines, every thousandth a location: 1,000 locations and 999,000 scans, with CR LF
    // after locations and a bare LF after scans.
    QByteArray huge;
    for (int i = 0; i < 1000000; ++i) {
        if (i % 1000 == 0) {
            huge += "LOCNO" + QByteArray::number(i) + "\r\n";
        } else {
            huge += "EVP" + QByteArray::number(i) + "\n";
        }
    }
    FHandheld.Write(ItemsOnHandheld, huge);
    const QList<TScan> scans = ScansFromLines(ReadDeviceFileLines(ItemsFilePath));
    EXPECT_EQ(scans.size(), 999000);
    // The last location line is LOCNO999000, so the last scan, EVP999999, sits under it.
    EXPECT_EQ(scans.last().LocNo, 999000);
    EXPECT_EQ(scans.last().EvpNo, QStringLiteral("EVP999999"));

    const QByteArray longLine(100000, 'X');
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        QStringList Lines;
    };
    // ReadDeviceFileLines stops at a NUL and so drops D4. An odd trailing UTF-16 byte is dropped.
    // CR, CR LF and LF each end one line, so four bytes of breaks give three empty lines.
    const TCase cases[] = {
        {"NUL in the middle", QByteArray("A1\r\nB2\0C3\r\nD4\r\n", 15), {"A1", "B2"}},
        {"UTF-16 with an odd byte count",
         QByteArray("\xFF\xFE"
                    "A\0\n\0B\0C",
                    9),
         {"A", "B"}},
        {"a line of 100,000 characters", longLine + "\r\nLOCNO1\r\nA", {longLine, "LOCNO1", "A"}},
        {"overflowing location",
         "LOCNO99999999999999999999\r\nA1",
         {"LOCNO99999999999999999999", "A1"}},
        {"only line breaks", "\r\r\n\n", {"", "", ""}},
    };
    for (const TCase& c : cases) {
        FHandheld.Write(ItemsOnHandheld, c.Bytes);
        EXPECT_EQ(ReadDeviceFileLines(ItemsFilePath), c.Lines) << c.Name;
    }

    // Items.dat as the load reads it: a NUL spoils its own line only, every line is a scan, a
    // location line or reported.
    FHandheld.Write(ItemsOnHandheld, QByteArray("LOCNO1\r\nA1\r\nB2\0C3\r\nD4\r\n", 22));
    // 1 << 20 bytes is the size limit; no progress callback is given.
    const TScanFile withNul = ReadScannedItemsFile(1 << 20, {});
    ASSERT_EQ(withNul.Scans.size(), 2);
    EXPECT_EQ(withNul.Scans[1].EvpNo, QStringLiteral("D4"));
    ASSERT_EQ(withNul.Unread.size(), 1);
    EXPECT_EQ(withNul.Unread[0].Line, 3);

    QByteArray binary(65536, Qt::Uninitialized);
    // A fixed seed keeps the random bytes the same on every run.
    QRandomGenerator random(5);
    for (char& b : binary) {
        b = static_cast<char>(random.bounded(0, 256));
    }
    FHandheld.Write(ItemsOnHandheld, binary);
    const TScanFile file = ReadScannedItemsFile(1 << 20, {});
    const QStringList lines = SplitLines(DecodeWholeFileText(binary));
    EXPECT_FALSE(lines.isEmpty());
    // Each line is a scan, a reported line or a location line without a NUL, so the three counts
    // add up to the line count.
    EXPECT_EQ(file.Scans.size() + file.Unread.size() +
                  std::count_if(lines.begin(), lines.end(),
                                [](const QString& ALine) {
                                    return IsLocationLine(ALine) && !ALine.contains(QChar(0));
                                }),
              lines.size());
}

// A file too large, or something that is no file, is refused before it is read; a reader is
// never made to wait on a pipe.
TEST_F(ExchangeFilesOnDevice, ScanFilesTooLargeOrNotFilesAreRefused) {
    // 4,096 bytes against a 1,024-byte limit is refused before reading, with both sizes given in
    // KB.
    FHandheld.Write(ItemsOnHandheld, QByteArray(4096, 'x'));
    try {
        ReadScannedItemsFile(1024, {});
        ADD_FAILURE() << "read";
    } catch (const EUserError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral(
            "The handheld's \\My Documents\\Evidence\\Items.dat holds 4 KB, more than the 1 KB "
            "the program reads")))
            << e.Message().toStdString();
    }
    int steps = 0;
    // With 8,192 allowed the file is read: its one long line has no location above it and is
    // reported, and progress is called at least before and after.
    EXPECT_EQ(ReadScannedItemsFile(8192, [&](int, int) { ++steps; }).Unread.size(), 1);
    EXPECT_GE(steps, 2) << "progress before and after";

    ASSERT_TRUE(QFile::remove(FHandheld.Host(ItemsOnHandheld)));
    // A FIFO in the file's place must raise EFOpenError rather than block the read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(FHandheld.Host(ItemsOnHandheld)).constData(), 0600), 0);
    EXPECT_THROW(ReadScannedItemsFile(1 << 20, {}), EFOpenError);
}

} // namespace

// The handheld pulled in the middle of Prepare's write or between Clear's deletes: what it keeps
// reads as before or as after, never as prepared with part of the locations, and never as scans
// without Inventory.dat, which no command offers to clear.
TEST(ExchangeFilesPulled, AHandheldPulledInTheMiddleKeepsNoPartOfAnOperation) {
    struct TCase {
        const char* Fault;
        bool Prepare; // else Clear
    };
    // Each Fault string is handed to the undocking provider; Prepare cases run WriteInventoryFile,
    // the others DeleteExchangeFiles.
    const TCase cases[] = {
        {"create:Inventory.dat:0", true},  {"write:Inventory.dat:0.5", true},
        {"create:Inventory.new:0", true},  {"write:Inventory.new:0", true},
        {"write:Inventory.new:0.5", true}, {"move:Inventory.dat:0", true},
        {"delete:Items.dat:0", false},     {"delete:Inventory.dat:0", false},
    };
    // Key and title, then 200 locations of three lines each; mid(2) drops the empty key and title,
    // so a write is long enough to be cut part way.
    QStringList lines = InventoryFileLines("KEY", "Count", {});
    for (int i = 1; i <= 200; ++i) {
        lines += InventoryFileLines("", "", {{i, QStringLiteral("MAIN/%1").arg(i), true}}).mid(2);
    }
    // The exact bytes a complete Prepare must leave.
    const QByteArray whole = LinesToFileBytes(lines);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Fault);
        TTestHandheld handheld;
        // Set before Connect, so the handheld is reached through the undocking provider with this
        // fault.
        qputenv("VARROWBY_RAPI_LIBRARY", VARROWBY_TEST_UNDOCK_RAPI);
        qputenv("VARROWBY_FAULT_UNDOCK", c.Fault);
        handheld.Connect();
        // Where the device's files are after the simulated pull, if that folder exists; otherwise
        // they stay under the root.
        const QString away = handheld.Root() + QStringLiteral(".away/");
        if (c.Prepare) {
            bool failed = false;
            try {
                WriteInventoryFile(lines);
            } catch (const Exception&) {
                failed = true;
            }
            const QString where = QDir(away).exists() ? away : handheld.Root() + '/';
            const bool prepared = QFile::exists(where + InventoryHost);
            // Exactly one holds: a failed Prepare leaves no Inventory.dat, and a successful one
            // leaves it whole.
            EXPECT_NE(failed, prepared);
            if (prepared) {
                EXPECT_EQ(ReadTestFile(where + InventoryHost), whole);
            }
        } else {
            handheld.Write(InventoryHost, "KEY\r\n");
            handheld.Write(ItemsOnHandheld, "A1\r\n");
            DeleteExchangeFiles();
            // Either Inventory.dat remains or Items.dat is gone, never scans without the
            // inventory.
            EXPECT_TRUE(QFile::exists(away + InventoryHost) ||
                        !QFile::exists(away + ItemsOnHandheld));
        }
        // Cleared so the next case runs with its own fault and later tests run without one.
        qunsetenv("VARROWBY_FAULT_UNDOCK");
    }
}

TEST_F(ExchangeFilesOnDevice, PrepareLeavesOnlyInventoryDatBehind) {
    // The stale Inventory.new is longer than the new content, so none of it may show in the
    // result, and it must not stay behind.
    FHandheld.Write(QStringLiteral("My Documents/Evidence/Inventory.new"),
                    "STALE, LONGER THAN THE NEW\r\n");
    WriteInventoryFile({"KEY"});
    EXPECT_EQ(FHandheld.Read(InventoryHost), QByteArray("KEY\r\n"));
    EXPECT_EQ(QDir(FHandheld.Host("My Documents/Evidence")).entryList(QDir::Files),
              QStringList({"Inventory.dat"}));
}
