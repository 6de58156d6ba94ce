// The in-memory table: everything a dataset does, without a database.
#include "platform/data/VirtualTable.h"

#include "DataFixture.h"
#include "platform/runtime/Exception.h"

namespace {
// Each test opens the table itself; the Evpno field is 15 characters long.
std::unique_ptr<TVirtualTable> ItemsTable() {
    auto t = std::make_unique<TVirtualTable>();
    t->AddField("Evpno", ftString, 15);
    t->AddField("FoundLocno", ftLargeint);
    t->AddField("Custody", ftBoolean);
    return t;
}
} // namespace

// Insert places the new row in front of the current one and makes it current, so inserting A, B, C
// reads back as C, B, A.
TEST(VirtualTable, InsertsInFrontOfTheCurrentRow) {
    auto t = ItemsTable();
    t->Open();
    EXPECT_TRUE(t->IsEmpty());
    for (const char* evpno : {"A", "B", "C"}) {
        t->Insert();
        t->FieldByName("Evpno")->SetAsString(evpno);
        t->Post();
    }
    QStringList order;
    for (t->First(); !t->Eof(); t->Next()) {
        order.append(t->FieldByName("Evpno")->AsString());
    }
    EXPECT_EQ(order, QStringList({"C", "B", "A"}));
    EXPECT_EQ(t->RecordCount(), 3);
}

// Append adds rows at the end. Deleting the first row moves the cursor to E1.
TEST(VirtualTable, DeleteClearAndReopenKeepsRows) {
    auto t = ItemsTable();
    t->Open();
    for (int i = 0; i < 3; ++i) {
        t->Append();
        t->FieldByName("Evpno")->SetAsString(QStringLiteral("E%1").arg(i));
        t->FieldByName("FoundLocno")->SetAsString(QString::number(i * 10));
        t->Post();
    }
    t->First();
    t->Delete();
    EXPECT_EQ(t->RecordCount(), 2);
    EXPECT_EQ(t->FieldByName("Evpno")->AsString(), QStringLiteral("E1"));
    // Rows outlive Close and Open. After reopening, the cursor is on E1, whose FoundLocno is 10
    // and whose unset Custody reads as null and false.
    t->Close();
    t->Open();
    EXPECT_EQ(t->RecordCount(), 2);
    EXPECT_EQ(t->FieldByName("FoundLocno")->AsLargeInt(), 10);
    EXPECT_TRUE(t->FieldByName("Custody")->IsNull());
    EXPECT_FALSE(t->FieldByName("Custody")->AsBoolean());
    // Clear empties the rows but keeps the table open, so a Delete with nothing to delete throws.
    t->Clear();
    EXPECT_TRUE(t->IsEmpty());
    EXPECT_TRUE(t->Active());
    EXPECT_THROW(t->Delete(), EDatabaseError);
}

// Close discards an unposted Edit or Insert: the edit to DROPPED and the inserted NEVER row are
// both lost.
TEST(VirtualTable, ClosingWhileChangingKeepsOnlyWhatWasPosted) {
    auto t = ItemsTable();
    t->Open();
    t->Append();
    t->FieldByName("Evpno")->SetAsString("KEPT");
    t->Post();
    t->Edit();
    t->FieldByName("Evpno")->SetAsString("DROPPED");
    t->Close();
    t->Open();
    EXPECT_EQ(t->FieldByName("Evpno")->AsString(), QStringLiteral("KEPT"));
    t->Insert();
    t->FieldByName("Evpno")->SetAsString("NEVER");
    t->Close();
    t->Open();
    EXPECT_EQ(t->RecordCount(), 1);
}

TEST(VirtualTable, EditLocateAndValueRules) {
    auto t = ItemsTable();
    t->Open();
    t->Edit(); // editing an empty table inserts
    EXPECT_EQ(t->State(), dsInsert);
    // The 18-character value is cut to the field size of 15, and an empty string makes a numeric
    // field null.
    t->FieldByName("Evpno")->SetAsString("0123456789ABCDEFGH");
    t->FieldByName("FoundLocno")->SetAsString("");
    t->Post();
    EXPECT_EQ(t->FieldByName("Evpno")->AsString(), QStringLiteral("0123456789ABCDE"));
    EXPECT_TRUE(t->FieldByName("FoundLocno")->IsNull());
    t->Edit();
    // Text that is not a number is rejected. 5000000000 exceeds the 32-bit range, so it reads back
    // through AsLargeInt while AsInteger throws.
    EXPECT_THROW(t->FieldByName("FoundLocno")->SetAsString("LOC"), EDatabaseError);
    t->FieldByName("FoundLocno")->SetAsLargeInt(5000000000LL);
    t->Post();
    EXPECT_EQ(t->FieldByName("FoundLocno")->AsLargeInt(), 5000000000LL);
    EXPECT_THROW(t->FieldByName("FoundLocno")->AsInteger(), EDatabaseError);
    // loCaseInsensitive lets the lowercase key match the stored uppercase value.
    EXPECT_TRUE(t->Locate("Evpno", QStringLiteral("0123456789abcde"), loCaseInsensitive));
}

// The lookup field maps FoundLocno through locs' LOCNO to Description, and OnCalcFields sets
// Status from that lookup. Opening the table also opens locs.
TEST_F(DataFixture, VirtualTableWithCalculatedAndLookupFields) {
    auto locs = Query("SELECT LOCNO, Description FROM Locs");
    TVirtualTable t;
    t.AddField("Evpno", ftString, 15);
    t.AddField("FoundLocno", ftLargeint);
    t.AddLookupField("FoundLocation", ftString, 79, "FoundLocno", locs.get(), "LOCNO",
                     "Description");
    t.AddCalcField("Status", ftString, 20);
    t.OnCalcFields = [](TDataSet* ADataSet) {
        ADataSet->FieldByName("Status")->SetAsString(
            ADataSet->FieldByName("FoundLocation")->IsNull() ? "Unknown" : "Known");
    };
    t.Open();
    EXPECT_TRUE(locs->Active());
    t.Insert();
    t.FieldByName("Evpno")->SetAsString("X");
    t.FieldByName("FoundLocno")->SetAsInteger(2);
    t.Post();
    t.Insert();
    t.FieldByName("Evpno")->SetAsString("Y");
    t.FieldByName("FoundLocno")->SetAsInteger(7);
    t.Post();
    // The cursor is on Y, which was inserted before X; its Locno 7 has no Locs row, so the lookup
    // is null and Status is Unknown. Next moves to X, whose Locno 2 resolves to MAIN/2.
    EXPECT_EQ(t.FieldByName("Status")->AsString(), QStringLiteral("Unknown"));
    t.Next();
    EXPECT_EQ(t.FieldByName("FoundLocation")->AsString(), QStringLiteral("MAIN/2"));
    EXPECT_EQ(t.FieldByName("Status")->AsString(), QStringLiteral("Known"));
}
