// The inventory session with a handheld that gives it trouble: files it cannot read, lines that
// are no scans, work the custodian stops. It always ends in a state the custodian can act on,
// says why, and keeps nothing half-read.
#include "inventory/InventorySession.h"

#include "device/UActiveSync.h"
#include "inventory/DeviceExchangeFiles.h"
#include "inventory/InventoryTestSupport.h"
#include "platform/runtime/Exception.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"
#include "support/TestHandheld.h"
#include "support/TestWait.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// This is the items file's path relative to the handheld root; the cases write and check the scans
// through it.
const QString ItemsHost = DeviceRelativePath(ItemsFilePath);

// The helpers build the session the way the program does, restart it, read tblItems and wait for a
// docked handheld to be read.
class InventorySessionTest : public InventoryServerTest {
protected:
    void SetUp() override {
        // Before any session starts, the handheld gets an application file and an inventory file
        // naming FullKey, so it looks prepared for the full inventory.
        InventoryServerTest::SetUp();
        FHandheld.Write(DeviceRelativePath(HandheldAppPath), "MZ");
        FHandheld.Write(DeviceRelativePath(InventoryFilePath), FullKey.toUtf8() + "\r\nTest\r\n");
        // The sync unit is initialized before the first session is made. TearDown finalizes it
        // only after the session is destroyed.
        UActiveSync::initialization();
        NewSession();
    }
    // As the program makes it at start; the edits are kept in a folder of the test's own.
    void NewSession() {
        // The session gets the module and the access object by raw pointer; the fixture keeps
        // ownership of both.
        FSession = std::make_unique<TInventorySession>(nullptr, FModule.get(), FAccess.get());
        FSession->SetEditsFolder(FEdits.path());
        FSession->OnLog = [this](const QString& AText) { FLog.append(AText); };
    }
    // The program closed and started again with the handheld still docked.
    void Restart() {
        // The session goes first because it points at the module that is replaced on the next
        // line.
        FSession.reset();
        FModule = NewInventoryModule();
        // The log is emptied so each restart's load messages are checked on their own.
        FLog.clear();
        NewSession();
        StartDocked();
    }
    // The evidence numbers of the scanned items, in the table's order.
    QStringList Numbers() {
        QStringList numbers;
        TVirtualTable* t = FModule->tblItems;
        for (int row = 0; row < t->RecordCount(); ++row) {
            numbers.append(t->FieldValueAt(row, t->FieldByName("Evpno")).toString());
        }
        return numbers;
    }
    TItemStatus Status(const QString& AEvpno) {
        // This locates the row and returns its status; later checks act on that row as the current
        // one.
        EXPECT_TRUE(FModule->tblItems->Locate("Evpno", AEvpno, 0)) << AEvpno.toStdString();
        return FModule->GetItemStatus(FModule->tblItems);
    }
    // The edits file is named per inventory key inside the test's own edits folder.
    QString EditsFile() const { return ScanEditsFileName(FEdits.path(), FullKey); }
    void TearDown() override {
        FSession.reset();
        UActiveSync::finalization();
        InventoryServerTest::TearDown();
    }
    // Starts the session with the handheld docked, and waits until it has been read.
    void StartDocked() {
        FSession->Start();
        // Reading is over once the state is neither ppNoDevice nor ppSynchronizing, whether or not
        // it succeeded.
        ASSERT_TRUE(WaitUntil([&] {
            return FSession->State() != ppNoDevice && FSession->State() != ppSynchronizing;
        }));
    }

    QTemporaryDir FEdits;
    TTestHandheld FHandheld;
    // Scripted answers for the session's questions; Shown keeps each question asked, with its text
    // and buttons.
    TScriptedDialogs FDialogs;
    std::unique_ptr<TInventorySession> FSession;
    QStringList FLog;
};

TEST_F(InventorySessionTest, AHandheldThatCannotBeReadIsShownWhyAndReadAgainOnRefresh) {
    // Over 4 KB of data against the 1 KB limit set next, so the read fails and the limit is named.
    FHandheld.Write(ItemsHost, "LOCNO1001\r\nA-1\r\n" + QByteArray(4096, 'x'));
    FSession->SetMaxScanFileBytes(1024);
    StartDocked();
    EXPECT_EQ(FSession->State(), ppNotRead);
    EXPECT_EQ(FSession->Title(), QStringLiteral("Varrowby - handheld not read"));
    EXPECT_TRUE(FSession->NotReadReason().contains(QStringLiteral("more than the 1 KB")));
    EXPECT_TRUE(FSession->ReadyText().startsWith(QStringLiteral("The handheld could not be read")));
    EXPECT_TRUE(
        FLog.contains(QStringLiteral("Reading the handheld failed: ") + FSession->NotReadReason()));
    EXPECT_EQ(FModule->DistinctScannedItems(), 0);
    // What the custodian can do: read it again, or clear it; not import.
    EXPECT_FALSE(FSession->CanImport());
    EXPECT_FALSE(FSession->CanPrepare());
    EXPECT_TRUE(FSession->CanRefresh());
    EXPECT_TRUE(FSession->CanClear());

    // The same fault again is shown again.
    FSession->Refresh();
    EXPECT_EQ(FSession->State(), ppNotRead);
    // Each failed read logs its reason, so two reads give two identical lines.
    EXPECT_EQ(
        FLog.count(QStringLiteral("Reading the handheld failed: ") + FSession->NotReadReason()), 2);

    // A file under the limit is read on Refresh: one item, and import becomes possible.
    FHandheld.Write(ItemsHost, "LOCNO1001\r\nA-1\r\n");
    FSession->Refresh();
    EXPECT_EQ(FSession->State(), ppReady);
    EXPECT_EQ(FModule->DistinctScannedItems(), 1);
    EXPECT_TRUE(FSession->CanImport());

    // Docked again with the file too large, it can be cleared; the question says what is lost.
    FHandheld.Pull();
    // Pulling the handheld drops the session to ppNoDevice before it is docked again.
    ASSERT_TRUE(WaitUntil([&] { return FSession->State() == ppNoDevice; }));
    const QString away = FHandheld.Root() + QStringLiteral(".away");
    // The oversized file is written into a folder beside the root and then renamed into place, so
    // the handheld reappears with the whole file in one step.
    WriteTestFile(away + QLatin1Char('/') + ItemsHost, QByteArray(4096, 'x'));
    ASSERT_TRUE(QDir().rename(away, FHandheld.Root()));
    ASSERT_TRUE(WaitUntil([&] { return FSession->State() == ppNotRead; }));
    // The scripted Yes lets Clear delete the unread file, after which the session is ready.
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FSession->Clear();
    EXPECT_TRUE(FDialogs.Shown.last().Text.contains(QStringLiteral("which could not be read")));
    EXPECT_FALSE(QFile::exists(FHandheld.Host(ItemsHost)));
    EXPECT_EQ(FSession->State(), ppReady);
}

TEST_F(InventorySessionTest, LinesThatAreNoScansAreCountedAndLogged) {
    // Eight lines: A-1 at 1001, a blank line, B-2 with a NUL byte inside, LOCNOX, C-3 under that
    // bad location, then B-2 at 1002. The four unread lines are the blank, the NUL line, LOCNOX
    // and C-3, which leaves A-1 and B-2.
    FHandheld.Write(ItemsHost, QByteArray("LOCNO1001\r\nA-1\r\n\r\nB-") + '\0' +
                                   "2\r\nLOCNOX\r\nC-3\r\nLOCNO1002\r\nB-2\r\n");
    StartDocked();
    ASSERT_EQ(FSession->State(), ppReady);
    EXPECT_EQ(FModule->DistinctScannedItems(), 2);
    EXPECT_EQ(FSession->UnreadLines().size(), 4);
    EXPECT_TRUE(FSession->ReadyText().endsWith(
        QStringLiteral("4 lines of Items.dat could not be read (see the log)")));
    // The log carries the same listing that UnreadLinesText builds from those lines.
    EXPECT_TRUE(FLog.contains(UnreadLinesText(FSession->UnreadLines())));
}

TEST_F(InventorySessionTest, StoppedWorkKeepsNothingOfIt) {
    FHandheld.Write(ItemsHost, "LOCNO1001\r\nA-1\r\nB-2\r\nLOCNO1002\r\nD-4\r\n");
    // The custodian stops the load as soon as it shows progress.
    FSession->OnProgress = [this](int, int) { FSession->RequestStop(); };
    // The first progress report stops the read, so the state is ppNotRead with the stop named as
    // the reason.
    StartDocked();
    EXPECT_EQ(FSession->State(), ppNotRead);
    EXPECT_EQ(FSession->NotReadReason(),
              QStringLiteral("Reading the scanned items was stopped; Refresh reads them again."));
    EXPECT_EQ(FModule->DistinctScannedItems(), 0) << "no scans half loaded";

    FSession->OnProgress = nullptr;
    // With no handler the same file loads fully: A-1, B-2 and D-4.
    FSession->Refresh();
    ASSERT_EQ(FSession->State(), ppReady);
    ASSERT_EQ(FModule->DistinctScannedItems(), 3);

    // Stopping the import takes back what it wrote.
    const QStringList before = Snapshot();
    // The import is stopped on its second progress report, after writing has begun.
    int steps = 0;
    FSession->OnProgress = [&](int, int) {
        if (++steps == 2) {
            FSession->RequestStop();
        }
    };
    FDialogs.SetNextAnswer(TModalResult::Yes);
    try {
        FSession->Import();
        ADD_FAILURE() << "imported";
    } catch (const EUserError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The import was stopped. Nothing was imported; the "
                                              "scans stay loaded and on the handheld."));
    }
    // The database matches the snapshot, the scans stay loaded, the handheld file stays, and the
    // session is idle again.
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(FModule->DistinctScannedItems(), 3);
    EXPECT_TRUE(QFile::exists(FHandheld.Host(ItemsHost)));
    EXPECT_FALSE(FSession->Busy());
}

TEST_F(InventorySessionTest, EditsLastAcrossARestartAndAreUndoneLastFirst) {
    // B-2 belongs in 1002 and was scanned in 1001, its label read in lower case.
    FHandheld.Write(ItemsHost, "LOCNO1001\r\nA-1\r\nb-2\r\nLOCNO1002\r\nD-4\r\n");
    // OnScansLoaded gets the count of distinct items after a load.
    int loaded = -1;
    FSession->OnScansLoaded = [&](int ACount) { loaded = ACount; };
    StartDocked();
    // Newest scan first: D-4 at 1002, then B-2 and A-1 at 1001. The scanned b-2 shows as B-2.
    const QStringList all = {"D-4", "B-2", "A-1"};
    EXPECT_EQ(Numbers(), all) << "stored as the records spell them";
    EXPECT_EQ(loaded, 3) << "docked with scans: the window shows them";
    EXPECT_TRUE(
        FLog.contains(QStringLiteral("Loaded 3 scanned items from the handheld (3 scans read)")));

    ASSERT_TRUE(FModule->tblItems->Locate("Evpno", "D-4", 0));
    FDialogs.SetNextAnswer(TModalResult::Yes);
    // Deleting D-4 keeps the total at 3 while the distinct count drops to 2, as the ready text
    // shows.
    FSession->DeleteItem();
    EXPECT_EQ(FDialogs.Shown.last().Text,
              QStringLiteral("Are you sure you want to delete the scanned item D-4?"));
    EXPECT_TRUE(
        FSession->ReadyText().endsWith(QStringLiteral("Scanned Items: 3 total, 2 distinct")));
    ASSERT_EQ(Status("B-2"), isWrongLocation);
    FDialogs.SetNextAnswer(TModalResult::Yes);
    // Accepting turns B-2 into isLocationUpdated. The question names the location the records give
    // and the one where it was found.
    FSession->UpdateLocation();
    EXPECT_EQ(FDialogs.Shown.last().Text,
              QStringLiteral("Move the item B-2 \r\nfrom location MAIN STATION/EVID-1/SHELF A/BAY 2"
                             "\r\nto location MAIN STATION/EVID-1/SHELF A/BAY 1?"));
    EXPECT_EQ(Status("B-2"), isLocationUpdated);
    EXPECT_EQ(FModule->tblItems->FieldByName("ExpectedLocno")->AsInteger(), 1002)
        << "the records' location is kept: the item was found misplaced";
    EXPECT_TRUE(FLog.last().startsWith(QStringLiteral("B-2: location ")));
    EXPECT_TRUE(FLog.last().contains(QStringLiteral("(1001) accepted instead of")));
    EXPECT_TRUE(FLog.last().contains(QStringLiteral("by CUSTODIAN")));

    // A restart, and a Refresh, read the handheld again and find the edits applied.
    for (int round = 0; round < 2; ++round) {
        // Round 0 makes a new module and session; round 1 reads the handheld again. Both times the
        // two stored edits are replayed on the three scans read.
        if (round == 0) {
            Restart();
        } else {
            FSession->Refresh();
        }
        EXPECT_EQ(Numbers(), QStringList({"B-2", "A-1"}));
        EXPECT_EQ(Status("B-2"), isLocationUpdated);
        EXPECT_TRUE(FLog.contains(QStringLiteral("Loaded 2 scanned items from the handheld (3 "
                                                 "scans read); 2 earlier edits applied again")))
            << FLog.join('\n').toStdString();
    }

    // Undo takes the newest edit first: the location update, then the deletion.
    EXPECT_EQ(FSession->UndoCaption(), QStringLiteral("Undo Update Location B-2"));
    FSession->Undo();
    EXPECT_EQ(Status("B-2"), isWrongLocation);
    EXPECT_EQ(FSession->UndoCaption(), QStringLiteral("Undo Delete Item D-4"));
    FSession->Undo();
    // D-4 returns to its old place with its item data, as its status and description show.
    EXPECT_EQ(Numbers(), all) << "back where it was";
    EXPECT_EQ(Status("D-4"), isNotInCustody);
    EXPECT_EQ(FModule->tblItems->FieldByName("Description")->AsString(),
              QStringLiteral("Released bicycle"));
    EXPECT_FALSE(FSession->CanUndo());
    // With no edits left the file is removed, so a restart loads all three scans untouched.
    EXPECT_FALSE(QFile::exists(EditsFile()));
    Restart();
    EXPECT_EQ(Numbers(), all);
}

TEST_F(InventorySessionTest, EditsThatNoLongerFitTheScansAreDropped) {
    FHandheld.Write(ItemsHost, "LOCNO1001\r\nA-1\r\nB-2\r\n");
    StartDocked();
    ASSERT_TRUE(FModule->tblItems->Locate("Evpno", "A-1", 0));
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FSession->DeleteItem();
    ASSERT_TRUE(FModule->tblItems->Locate("Evpno", "B-2", 0));
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FSession->UpdateLocation();
    // The custodian scanned both again elsewhere: the edits were about other scans.
    FHandheld.Write(ItemsHost, "LOCNO1001\r\nA-1\r\nB-2\r\nLOCNO1003\r\nA-1\r\nB-2\r\n");
    // The later scans at 1003 win, so B-2, expected at 1002, is Wrong Location again and A-1 is
    // back. Six lines give four scans.
    FSession->Refresh();
    EXPECT_EQ(Numbers(), QStringList({"B-2", "A-1"}));
    EXPECT_EQ(Status("B-2"), isWrongLocation);
    EXPECT_TRUE(FLog.contains(
        QStringLiteral("Loaded 2 scanned items from the handheld (4 scans read); 2 earlier edits "
                       "no longer fit the scans and were dropped")))
        << FLog.join('\n').toStdString();
    // Dropped edits leave no edits file behind.
    EXPECT_FALSE(QFile::exists(EditsFile()));
}

TEST_F(InventorySessionTest, AnEditThatCannotBeKeptIsNotMade) {
    FHandheld.Write(ItemsHost, "LOCNO1001\r\nA-1\r\n");
    StartDocked();
    // The data folder cannot take the edits file: a file stands where its folder should be.
    const QString blocked = FEdits.filePath(QStringLiteral("blocked"));
    WriteTestFile(blocked, "x");
    FSession->SetEditsFolder(blocked);
    FDialogs.SetNextAnswer(TModalResult::Yes);
    // Keeping the edit fails, so DeleteItem throws; the row stays and there is nothing to undo.
    EXPECT_THROW(FSession->DeleteItem(), Exception);
    EXPECT_EQ(FModule->DistinctScannedItems(), 1);
    EXPECT_FALSE(FSession->CanUndo());
}

TEST_F(InventorySessionTest, ImportSaysWhatWentWhereAndKeepsTheMisplacement) {
    // All three are found at 1002. A-1 belongs at 1001, so it is Wrong Location; B-2 matches;
    // NOPE-9 is unknown.
    FHandheld.Write(ItemsHost, "LOCNO1002\r\nA-1\r\nB-2\r\nNOPE-9\r\n");
    StartDocked();
    ASSERT_EQ(Status("A-1"), isWrongLocation);
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FSession->UpdateLocation();
    ASSERT_TRUE(QFile::exists(EditsFile()));

    // Asked with the count and the inventory; No imports nothing.
    FSession->Import();
    // With no Yes scripted, the question is shown but nothing is written.
    EXPECT_EQ(FDialogs.Shown.last().Text,
              QStringLiteral("Import 3 scanned items into Test full inventory?"));
    EXPECT_TRUE(Rows("SELECT Evpno FROM EvidenceInvItems").isEmpty());

    FDialogs.SetNextAnswer(TModalResult::Yes);
    FSession->Import();
    EXPECT_EQ(FDialogs.Shown.last().Text,
              QStringLiteral("Import successful! 3 rows were written to Test full inventory."));
    // The log gives the new and updated row counts and how many items were moved.
    EXPECT_TRUE(FLog.contains(
        QStringLiteral("Imported 3 rows into Test full inventory (key %1): 3 new, 0 updated; 1 "
                       "item moved to where it was found")
            .arg(FullKey)))
        << FLog.join('\n').toStdString();
    // The stored row keeps the expected 1001, while EVP_PRP now holds 1002.
    EXPECT_EQ(Rows("SELECT Evpno, FoundLocno, ExpectedLocno FROM EvidenceInvItems WHERE Evpno = "
                   "'A-1'"),
              QStringList({"A-1|1002|1001"}));
    EXPECT_EQ(Rows("SELECT LOCNO FROM EVP_PRP WHERE EVPNO = 'A-1'"), QStringList({"1002"}));
    EXPECT_FALSE(QFile::exists(EditsFile())) << "imported with the scans";
    EXPECT_FALSE(FSession->CanUndo());

    // The inventory's earlier imports, and the report of one.
    FHandheld.Write(ItemsHost, "LOCNO1001\r\nD-4\r\n");
    FSession->Refresh();
    // Back-dating the three stored rows separates them by scan date from the D-4 import that
    // follows, so the history lists two imports.
    Exec(QStringLiteral("EVIDENCE"), QStringLiteral("UPDATE EvidenceInvItems SET ScanDate = :D"),
         {QVariant(QDateTime(QDate(2025, 5, 1), QTime(10, 0)))});
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FSession->Import();
    EXPECT_EQ(FDialogs.Shown.last().Text,
              QStringLiteral("Import successful! 1 row was written to Test full inventory."));
    FSession->OpenImportHistory(FullKey);
    TQvMSQuery* imports = FSession->ImportHistory()->qryImports;
    // Two imports, newest first: D-4 alone, then the three earlier rows.
    ASSERT_EQ(imports->RecordCount(), 2);
    EXPECT_EQ(imports->FieldByName("Items")->AsInteger(), 1) << "newest first";
    EXPECT_EQ(imports->FieldByName("UserID")->AsString(), QStringLiteral("1001"));
    // Named as the window names the user, not by the stored number.
    EXPECT_EQ(imports->FieldByName("UserName")->AsString(), QStringLiteral("CUSTODIAN"));
    imports->Next();
    EXPECT_EQ(imports->FieldByName("Items")->AsInteger(), 3);
    EXPECT_EQ(imports->FieldByName("ScanDate")->AsDateTime(),
              QDateTime(QDate(2025, 5, 1), QTime(10, 0)));
    // The report is built for the history row now current, the three-item import, and lists its
    // rows in number order.
    const TReconciliationReport report =
        FSession->ImportHistory()->BuildReport(FSession->Reconciliation());
    EXPECT_EQ(report.Inventory.Key, FullKey);
    EXPECT_EQ(report.UserName, QStringLiteral("CUSTODIAN"))
        << "by login name, as the window names the user";
    ASSERT_EQ(report.Tables.size(), 2);
    const TReportTable& items = report.Tables[0];
    ASSERT_EQ(items.RowCount(), 3);
    QStringList rows;
    for (int row = 0; row < items.RowCount(); ++row) {
        rows.append(items.Text(row, rcEvpno) + "|" + items.Text(row, rcStatus));
    }
    // A-1 reports Location Updated but still counts under WrongLocation in the summary.
    EXPECT_EQ(rows, QStringList({"A-1|Location Updated", "B-2|Match", "NOPE-9|Unknown"}));
    EXPECT_EQ(report.Summary.WrongLocation, 1) << "found misplaced";
    EXPECT_EQ(report.Summary.Unknown, 1);
}

TEST_F(InventorySessionTest, ClearNamesWhatIsLostAndDefaultsToNo) {
    FHandheld.Write(ItemsHost, "LOCNO1001\r\nA-1\r\nB-2\r\n");
    StartDocked();
    ASSERT_TRUE(FModule->tblItems->Locate("Evpno", "A-1", 0));
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FSession->DeleteItem();
    ASSERT_TRUE(QFile::exists(EditsFile()));
    // Without a scripted Yes the handheld file stays.
    FSession->Clear();
    // One scanned item is left: B-2, after A-1 was deleted.
    EXPECT_EQ(FDialogs.Shown.last().Text,
              QStringLiteral("This will un-prepare the device and will delete 1 scanned item "
                             "that has not yet been imported. Do you wish to continue?"));
    EXPECT_TRUE(FDialogs.Shown.last().Buttons & mbDefaultNo);
    EXPECT_TRUE(QFile::exists(FHandheld.Host(ItemsHost)));
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FSession->Clear();
    EXPECT_FALSE(QFile::exists(FHandheld.Host(ItemsHost)));
    EXPECT_FALSE(QFile::exists(EditsFile())) << "the edits went with the scans";
    // Nothing to lose: the plain question, Yes by default.
    FHandheld.Write(DeviceRelativePath(InventoryFilePath), FullKey.toUtf8() + "\r\nTest\r\n");
    // A fresh inventory file and a Refresh leave nothing to lose, so the plain question comes with
    // Yes as its default.
    FSession->Refresh();
    FSession->Clear();
    EXPECT_EQ(FDialogs.Shown.last().Text,
              QStringLiteral("This will un-prepare the device. Do you wish to continue?"));
    EXPECT_FALSE(FDialogs.Shown.last().Buttons & mbDefaultNo);
}

TEST_F(InventorySessionTest, ClosingDuringAnImportWaitsForItsEnd) {
    FHandheld.Write(ItemsHost, "LOCNO1001\r\nA-1\r\nB-2\r\n");
    StartDocked();
    EXPECT_TRUE(FSession->RequestClose()) << "nothing runs";
    bool asked = false;
    // On the first progress report a close is requested; it is refused while the import runs and
    // is remembered.
    FSession->OnProgress = [&](int, int) {
        if (!asked) {
            asked = true;
            EXPECT_FALSE(FSession->RequestClose());
        }
    };
    FDialogs.SetNextAnswer(TModalResult::Yes);
    FSession->Import();
    EXPECT_TRUE(FLog.contains(
        QStringLiteral("Varrowby will close when this ends: Importing scanned items.")));
    // The request stays set after the import ends.
    EXPECT_TRUE(FSession->CloseRequested());
    EXPECT_EQ(Rows("SELECT Evpno FROM EvidenceInvItems ORDER BY Evpno"),
              QStringList({"A-1", "B-2"}))
        << "the import ran to its end";
}

TEST_F(InventorySessionTest, AFailedImportKeepsTheProgramOpen) {
    FHandheld.Write(ItemsHost, "LOCNO1001\r\nA-1\r\nB-2\r\n");
    StartDocked();
    int steps = 0;
    // On the first report a close is requested and refused; any later report stops the import,
    // which then fails.
    FSession->OnProgress = [&](int, int) {
        if (++steps == 1) {
            EXPECT_FALSE(FSession->RequestClose());
        } else {
            FSession->RequestStop();
        }
    };
    FDialogs.SetNextAnswer(TModalResult::Yes);
    EXPECT_THROW(FSession->Import(), EUserError);
    EXPECT_FALSE(FSession->CloseRequested()) << "its error is read first";
    EXPECT_TRUE(FLog.contains(QStringLiteral("The work did not end well; Varrowby stays open.")));
}

} // namespace
