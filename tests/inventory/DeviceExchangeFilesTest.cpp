#include "inventory/DeviceExchangeFiles.h"

#include "device/TextEncoding.h"
#include "device/UPocketPCStream.h"
#include "platform/runtime/Exception.h"
#include "support/TestHandheld.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

const QString ItemsHost = QStringLiteral("My Documents/Evidence/Items.dat");
const QString InventoryHost = QStringLiteral("My Documents/Evidence/Inventory.dat");

TEST(ExchangeFiles, LocationLinesCarryTenDigitNumbers) {
    EXPECT_EQ(LocationLine(7), QStringLiteral("LOCNO0000000007"));
    EXPECT_EQ(LocationLine(42), QStringLiteral("LOCNO0000000042"));
    EXPECT_EQ(LocationLine(2147483647), QStringLiteral("LOCNO2147483647"));
    EXPECT_EQ(DeviceFolderOf(InventoryFilePath), QStringLiteral("\\My Documents\\Evidence"));
    EXPECT_EQ(DeviceRelativePath(InventoryFilePath), InventoryHost);
}

TEST(ExchangeFiles, ReadsLocationLinesInAnyCaseAndTheirNumbersOrZero) {
    struct TCase {
        QString Line;
        bool IsLocation;
        qint32 Number;
    };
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
    EXPECT_EQ(LocationNumberOf(LocationLine(7)), 7);
}

TEST(ExchangeFiles, ScansBelongToTheLocationAboveAndTheLastOfANumberIsKept) {
    const QList<TScan> scans = ScansFromLines({"A1", "LOCNO0000000005", "B2", "a1"});
    ASSERT_EQ(scans.size(), 3);
    EXPECT_EQ(scans[0].LocNo, 0);
    EXPECT_EQ(scans[0].EvpNo, QStringLiteral("A1"));
    const QList<TScan> kept = LastScanPerItem(scans);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].EvpNo, QStringLiteral("B2"));
    EXPECT_EQ(kept[0].LocNo, 5);
    EXPECT_EQ(kept[1].EvpNo, QStringLiteral("a1"));
    EXPECT_EQ(kept[1].LocNo, 5);

    // A blank line is a scan of an empty number; lines are not trimmed.
    const QList<TScan> blank = ScansFromLines({"locno3", "", " X "});
    ASSERT_EQ(blank.size(), 2);
    EXPECT_EQ(blank[0].EvpNo, QString());
    EXPECT_EQ(blank[1].EvpNo, QStringLiteral(" X "));
    EXPECT_EQ(blank[1].LocNo, 3);
}

TEST(ExchangeFiles, InventoryLinesListEveryLocationWithItsFlag) {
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
    void SetUp() override { FHandheld.Connect(); }
    TTestHandheld FHandheld;
};

TEST_F(ExchangeFilesOnDevice, MissingFilesReadAsNothing) {
    EXPECT_FALSE(HandheldAppInstalled());
    EXPECT_TRUE(ReadDeviceFileLines(ItemsFilePath).isEmpty());
    EXPECT_TRUE(ReadDeviceFileLines(InventoryFilePath).isEmpty());
    DeleteExchangeFiles();
    DeleteItemsFile();
    FHandheld.Write(QStringLiteral("Program Files/Quillet/Quillet.exe"), "MZ");
    EXPECT_TRUE(HandheldAppInstalled());
}

TEST_F(ExchangeFilesOnDevice, PreparingMakesTheFolderAndWritesAnsiWithoutAByteOrderMark) {
    const QList<TInventoryLocation> locations{{7, "MAIN/\u20ac/\u0101/\u4e2d", true}};
    WriteInventoryFile(InventoryFileLines("KEY", "Count", locations));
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
    ASSERT_TRUE(QDir(FHandheld.Host("My Documents")).removeRecursively());
    try {
        WriteInventoryFile({"KEY"});
        FAIL() << "no error raised";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), 3u);
        EXPECT_EQ(
            e.Message(),
            QStringLiteral("System Error.  Code: 3.\r\nThe system cannot find the path specified"));
    }
    EXPECT_FALSE(QFile::exists(FHandheld.Host(InventoryHost)));
}

TEST_F(ExchangeFilesOnDevice, ImportDeletesOnlyTheScans) {
    FHandheld.Write(InventoryHost, "KEY\r\n");
    FHandheld.Write(ItemsHost, "A1\r\n");
    DeleteItemsFile();
    EXPECT_FALSE(QFile::exists(FHandheld.Host(ItemsHost)));
    EXPECT_TRUE(QFile::exists(FHandheld.Host(InventoryHost)));
}

TEST_F(ExchangeFilesOnDevice, ScansInUtf16ReadLikeTheSameTextInAnsi) {
    const QString text = QStringLiteral("LOCNO0000000005\r\nCAF\u00c9-1\r\nB2\r\n");
    FHandheld.Write(ItemsHost,
                    QByteArray("\xFF\xFE") +
                        QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    const QStringList utf16 = ReadDeviceFileLines(ItemsFilePath);
    FHandheld.Write(ItemsHost, "LOCNO0000000005\r\nCAF\xc9-1\r\nB2\r\n");
    EXPECT_EQ(ReadDeviceFileLines(ItemsFilePath), utf16);
    EXPECT_EQ(utf16, QStringList({"LOCNO0000000005", "CAF\u00c9-1", "B2"}));
}

// Whatever the handheld left behind is read by the rules, never a crash.
TEST_F(ExchangeFilesOnDevice, ReadsHostileScanFilesByTheRules) {
    QByteArray huge;
    for (int i = 0; i < 1000000; ++i) {
        if (i % 1000 == 0) {
            huge += "LOCNO" + QByteArray::number(i) + "\r\n";
        } else {
            huge += "EVP" + QByteArray::number(i) + "\n";
        }
    }
    FHandheld.Write(ItemsHost, huge);
    const QList<TScan> scans = ScansFromLines(ReadDeviceFileLines(ItemsFilePath));
    EXPECT_EQ(scans.size(), 999000);
    EXPECT_EQ(scans.last().LocNo, 999000);
    EXPECT_EQ(scans.last().EvpNo, QStringLiteral("EVP999999"));

    const QByteArray longLine(100000, 'X');
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        QStringList Lines;
    };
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
        FHandheld.Write(ItemsHost, c.Bytes);
        EXPECT_EQ(ReadDeviceFileLines(ItemsFilePath), c.Lines) << c.Name;
    }
    EXPECT_EQ(ScansFromLines({"LOCNO99999999999999999999", "A1"}).value(0).LocNo, 0);

    QByteArray binary(65536, Qt::Uninitialized);
    QRandomGenerator random(5);
    for (char& b : binary) {
        b = static_cast<char>(random.bounded(1, 256));
    }
    FHandheld.Write(ItemsHost, binary);
    const QStringList lines = ReadDeviceFileLines(ItemsFilePath);
    EXPECT_FALSE(lines.isEmpty());
    EXPECT_EQ(ScansFromLines(lines).size() +
                  std::count_if(lines.begin(), lines.end(), IsLocationLine),
              lines.size());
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
    const TCase cases[] = {
        {"create:Inventory.dat:0", true},  {"write:Inventory.dat:0.5", true},
        {"create:Inventory.new:0", true},  {"write:Inventory.new:0", true},
        {"write:Inventory.new:0.5", true}, {"move:Inventory.dat:0", true},
        {"delete:Items.dat:0", false},     {"delete:Inventory.dat:0", false},
    };
    QStringList lines = InventoryFileLines("KEY", "Count", {});
    for (int i = 1; i <= 200; ++i) {
        lines += InventoryFileLines("", "", {{i, QStringLiteral("MAIN/%1").arg(i), true}}).mid(2);
    }
    const QByteArray whole = LinesToFileBytes(lines);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Fault);
        TTestHandheld handheld;
        qputenv("VARROWBY_RAPI_LIBRARY", VARROWBY_TEST_UNDOCK_RAPI);
        qputenv("VARROWBY_FAULT_UNDOCK", c.Fault);
        handheld.Connect();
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
            EXPECT_NE(failed, prepared);
            if (prepared) {
                EXPECT_EQ(ReadTestFile(where + InventoryHost), whole);
            }
        } else {
            handheld.Write(InventoryHost, "KEY\r\n");
            handheld.Write(ItemsHost, "A1\r\n");
            DeleteExchangeFiles();
            EXPECT_TRUE(QFile::exists(away + InventoryHost) || !QFile::exists(away + ItemsHost));
        }
        qunsetenv("VARROWBY_FAULT_UNDOCK");
    }
}

TEST_F(ExchangeFilesOnDevice, PrepareLeavesOnlyInventoryDatBehind) {
    FHandheld.Write(QStringLiteral("My Documents/Evidence/Inventory.new"),
                    "STALE, LONGER THAN THE NEW\r\n");
    WriteInventoryFile({"KEY"});
    EXPECT_EQ(FHandheld.Read(InventoryHost), QByteArray("KEY\r\n"));
    EXPECT_EQ(QDir(FHandheld.Host("My Documents/Evidence")).entryList(QDir::Files),
              QStringList({"Inventory.dat"}));
}
