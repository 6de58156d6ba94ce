// Lookup and calculated fields.
#include "DataFixture.h"
#include "platform/runtime/Exception.h"

using LookupCalc = DataFixture;

TEST_F(LookupCalc, LookupOpensItsSourceOnceAndFindsByKey) {
    auto locs = Query("SELECT LOCNO, Description FROM Locs");
    auto items = Query("SELECT UniqueKey, Locno FROM Items ORDER BY UniqueKey");
    items->AddField("UniqueKey", ftString, 22);
    items->AddField("Locno", ftLargeint);
    items->AddLookupField("Location", ftString, 79, "Locno", locs.get(), "LOCNO", "Description");
    int sourceOpens = 0;
    locs->AfterOpen = [&](TDataSet*) { ++sourceOpens; };
    items->Open();
    EXPECT_TRUE(locs->Active());
    EXPECT_EQ(items->FieldByName("Location")->AsString(), QStringLiteral("MAIN/1"));
    items->Next();
    EXPECT_EQ(items->FieldByName("Location")->AsString(), QStringLiteral("MAIN/2"));
    items->Next();
    EXPECT_TRUE(items->FieldByName("Location")->IsNull()); // location 9 is unknown
    items->Close();
    items->Open();
    EXPECT_EQ(sourceOpens, 1);

    // A location added later is seen only when the source is read again.
    FConnection->ExecSQL(QStringLiteral("INSERT INTO Locs VALUES (9, 'ANNEX')"));
    // Re-reading the third row after the insert still gives null, so the lookup answers from what
    // it read when locs opened, not from a new query for each row.
    items->Last();
    EXPECT_TRUE(items->FieldByName("Location")->IsNull());
    // Reopening only the source is enough: items stays open on its last row, and its Location now
    // shows the inserted row's description.
    locs->Close();
    locs->Open();
    EXPECT_EQ(items->FieldByName("Location")->AsString(), QStringLiteral("ANNEX"));
}

TEST_F(LookupCalc, LookupFollowsTheKeyWhileEditing) {
    auto locs = Query("SELECT LOCNO, Description FROM Locs");
    auto items = Query("SELECT UniqueKey, Locno FROM Items ORDER BY UniqueKey");
    items->AddField("UniqueKey", ftString, 22);
    items->AddField("Locno", ftInteger);
    items->AddLookupField("Location", ftString, 79, "Locno", locs.get(), "LOCNO", "Description");
    items->Open();
    items->Edit();
    // A new key typed during Edit changes the lookup value at once, before Post, using the source
    // rows already read.
    items->FieldByName("Locno")->SetAsInteger(2);
    EXPECT_EQ(items->FieldByName("Location")->AsString(), QStringLiteral("MAIN/2"));
    // A lookup field is read-only: writing it throws EDatabaseError even while the dataset is in
    // edit state.
    EXPECT_THROW(items->FieldByName("Location")->SetAsString("x"), EDatabaseError);
    // Cancel puts Locno back to 1, and the lookup follows it back to MAIN/1.
    items->Cancel();
    EXPECT_EQ(items->FieldByName("Location")->AsString(), QStringLiteral("MAIN/1"));
}

TEST_F(LookupCalc, CalculatedFieldsAreWorkedOutInTheirOwnState) {
    auto q = Query("SELECT UniqueKey, Locno, Archive FROM Items ORDER BY UniqueKey");
    q->AddField("UniqueKey", ftString, 22);
    q->AddField("Locno", ftInteger);
    q->AddField("Archive", ftBoolean);
    q->AddCalcField("Status", ftString, 20);
    QList<TDataSetState> states;
    int calls = 0;
    // The handler works through the ADataSet it is given and records the state at each call, so
    // the test can check that every call ran in dsCalcFields.
    q->OnCalcFields = [&](TDataSet* ADataSet) {
        ++calls;
        states.append(ADataSet->State());
        const bool archived = ADataSet->FieldByName("Archive")->AsBoolean();
        ADataSet->FieldByName("Status")->SetAsString(
            archived ? QStringLiteral("Archived")
                     : QStringLiteral("At %1").arg(ADataSet->FieldByName("Locno")->AsInteger()));
    };
    q->Open();
    EXPECT_EQ(q->FieldByName("Status")->AsString(), QStringLiteral("At 1"));
    // FieldValueAt reads row index 1 (0-based, so the second row) without moving the cursor, as
    // the next check shows, and it does not call the handler again, since calls stays at 2.
    EXPECT_EQ(q->FieldValueAt(1, q->FieldByName("Status")).toString(), QStringLiteral("Archived"));
    EXPECT_EQ(q->FieldByName("Status")->AsString(), QStringLiteral("At 1"));
    EXPECT_EQ(calls, 2); // each row once
    EXPECT_TRUE(std::all_of(states.begin(), states.end(),
                            [](TDataSetState s) { return s == dsCalcFields; }));
    // After the calculations the dataset is back in browse state.
    EXPECT_EQ(q->State(), dsBrowse);

    q->Edit();
    q->FieldByName("Locno")->SetAsInteger(4);
    // Editing Locno works the calculated field out again at once, before Post.
    EXPECT_EQ(q->FieldByName("Status")->AsString(), QStringLiteral("At 4"));
    q->Post();
    EXPECT_EQ(q->FieldByName("Status")->AsString(), QStringLiteral("At 4"));
    // In browse state after Post, writing the calculated field throws, although the handler may
    // write it.
    EXPECT_THROW(q->FieldByName("Status")->SetAsString("x"), EDatabaseError);
}
