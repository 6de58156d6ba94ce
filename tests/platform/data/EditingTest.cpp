// Edits, inserts and deletes written back to the table by key.
#include "DataFixture.h"
#include "platform/data/SqliteDriver.h"
#include "platform/runtime/Exception.h"

using Editing = DataFixture;

TEST_F(Editing, EditPostWritesOnlyChangedColumnsByKey) {
    // The rows sorted by key are k1, k2, k3, so Next puts the cursor on k2.
    auto q = Query("SELECT * FROM Items ORDER BY UniqueKey");
    q->Open();
    q->Next();
    q->Edit();
    EXPECT_EQ(q->State(), dsEdit);
    q->FieldByName("Note")->SetAsString("edited");
    // The text "7" is assigned to the integer Locno column and read back as 7 after the post.
    q->FieldByName("Locno")->SetAsString("7");
    // Before Post nothing has reached the file.
    EXPECT_EQ(Scalar("SELECT Note FROM Items WHERE UniqueKey = 'k2'"), QVariant());
    q->Post();
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(Scalar("SELECT Note || '/' || Locno FROM Items WHERE UniqueKey = 'k2'").toString(),
              QStringLiteral("edited/7"));
    // Only k2 gets the new Note, because the update is matched by key.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Items WHERE Note = 'edited'").toInt(), 1);
    EXPECT_EQ(q->FieldByName("Note")->AsString(), QStringLiteral("edited"));
}

TEST_F(Editing, TextLongerThanTheFieldIsCut) {
    auto q = Query("SELECT * FROM Items WHERE UniqueKey = 'k1'");
    q->Open();
    q->Edit();
    q->FieldByName("Note")->SetAsString("0123456789ABC");
    // Note is VARCHAR(10), so the 13-character text is cut to 10 characters as soon as it is
    // assigned, before the post.
    EXPECT_EQ(q->FieldByName("Note")->AsString(), QStringLiteral("0123456789"));
    q->Post();
    EXPECT_EQ(Scalar("SELECT Note FROM Items WHERE UniqueKey = 'k1'").toString(),
              QStringLiteral("0123456789"));
}

TEST_F(Editing, InsertGoesInFrontOfTheCurrentRowAppendAtTheEnd) {
    auto q = Query("SELECT UniqueKey, Evpno FROM Items ORDER BY UniqueKey");
    q->Open();
    q->Next();
    q->Insert();
    EXPECT_EQ(q->State(), dsInsert);
    q->FieldByName("UniqueKey")->SetAsString("n1");
    q->FieldByName("Evpno")->SetAsString("NEW");
    q->Post();
    // The cursor was on k2 (RecNo 2), so n1 takes RecNo 2 and k2 moves to 3.
    EXPECT_EQ(q->RecNo(), 2);
    q->Append();
    q->FieldByName("UniqueKey")->SetAsString("n2");
    q->FieldByName("Evpno")->SetAsString("LAST");
    q->Post();
    QStringList order;
    for (q->First(); !q->Eof(); q->Next()) {
        order.append(q->FieldByName("UniqueKey")->AsString());
    }
    // Append adds at the end, and the buffer is not sorted again: n1 stays between k1 and k2
    // although the query has ORDER BY.
    EXPECT_EQ(order, QStringList({"k1", "n1", "k2", "k3", "n2"}));
    EXPECT_EQ(Scalar("SELECT Evpno FROM Items WHERE UniqueKey = 'n1'").toString(),
              QStringLiteral("NEW"));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Items").toInt(), 5);
}

TEST_F(Editing, DeleteAndCancel) {
    auto q = Query("SELECT * FROM Items ORDER BY UniqueKey");
    q->Open();
    q->Next();
    q->Delete();
    EXPECT_EQ(q->RecordCount(), 2);
    // After a delete the cursor moves to the following row, k3.
    EXPECT_EQ(q->FieldByName("UniqueKey")->AsString(), QStringLiteral("k3"));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Items WHERE UniqueKey = 'k2'").toInt(), 0);

    q->Edit();
    q->FieldByName("Note")->SetAsString("dropped");
    q->Cancel();
    // Cancel restores the value the row had before Edit.
    EXPECT_EQ(q->FieldByName("Note")->AsString(), QStringLiteral("three"));
    q->Insert();
    // Cancelling an insert discards the blank row, and the cursor returns to k3.
    q->Cancel();
    EXPECT_EQ(q->RecordCount(), 2);
    EXPECT_EQ(q->FieldByName("UniqueKey")->AsString(), QStringLiteral("k3"));
    EXPECT_EQ(Scalar("SELECT Note FROM Items WHERE UniqueKey = 'k3'").toString(),
              QStringLiteral("three"));
}

TEST_F(Editing, FailingPostWritesNothingAndKeepsTheRowInEdit) {
    auto q = Query("SELECT * FROM Items ORDER BY UniqueKey");
    q->Open();
    q->Insert();
    q->FieldByName("UniqueKey")->SetAsString("k1"); // taken
    q->FieldByName("Evpno")->SetAsString("DUP");
    // The duplicate key makes the write fail, and Post rethrows the error.
    EXPECT_THROW(q->Post(), EDatabaseError);
    EXPECT_EQ(q->State(), dsInsert);
    EXPECT_EQ(q->FieldByName("Evpno")->AsString(), QStringLiteral("DUP"));
    // The row stays in insert mode with its values, and is not counted until a post succeeds;
    // after fixing the key the same row posts normally.
    EXPECT_EQ(q->RecordCount(), 3);
    q->FieldByName("UniqueKey")->SetAsString("k9");
    q->Post();
    EXPECT_EQ(Scalar("SELECT Evpno FROM Items WHERE UniqueKey = 'k9'").toString(),
              QStringLiteral("DUP"));

    q->Locate("UniqueKey", QStringLiteral("k2"), 0);
    q->Edit();
    q->FieldByName("Note")->SetAsString("kept");
    q->FieldByName("Evpno")->Clear(); // NOT NULL
    EXPECT_THROW(q->Post(), EDatabaseError);
    EXPECT_EQ(q->State(), dsEdit);
    EXPECT_EQ(q->FieldByName("Note")->AsString(), QStringLiteral("kept"));
    // Note stays null and Evpno stays E2, so none of the failed update was written: the result is
    // "noneE2".
    EXPECT_EQ(Scalar("SELECT COALESCE(Note, 'none') || Evpno FROM Items WHERE UniqueKey = 'k2'")
                  .toString(),
              QStringLiteral("noneE2"));
    q->Cancel();
    EXPECT_EQ(q->FieldByName("Evpno")->AsString(), QStringLiteral("E2"));
}

TEST_F(Editing, StateErrors) {
    auto q = Query("SELECT * FROM Items", "qryItems");
    q->Open();
    try {
        q->Post();
        FAIL();
    } catch (const EDatabaseError& e) {
        // The message begins with the name given to Query.
        EXPECT_EQ(e.Message(), QStringLiteral("qryItems: Dataset not in edit or insert mode"));
    }
    // Field values cannot be set while the query is in browse mode.
    EXPECT_THROW(q->FieldByName("Note")->SetAsString("x"), EDatabaseError);
    q->SetReadOnly(true);
    EXPECT_THROW(q->Edit(), EDatabaseError);
    EXPECT_THROW(q->Insert(), EDatabaseError);
    EXPECT_THROW(q->Delete(), EDatabaseError);
    // The refused calls leave the query in browse mode.
    EXPECT_EQ(q->State(), dsBrowse);
    q->Close();
    EXPECT_THROW(q->Edit(), EDatabaseError);
}

TEST_F(Editing, RowIsReadAgainBeforeAnEdit) {
    auto q = Query("SELECT * FROM Items ORDER BY UniqueKey");
    // roBeforeEdit makes Edit read the row from the table again before editing begins.
    q->SetRefreshOptions(roBeforeEdit);
    q->Open();
    FConnection->ExecSQL(
        QStringLiteral("UPDATE Items SET Note = 'elsewhere' WHERE UniqueKey = 'k1'"));
    // Without that reread the buffer still holds the old value, including its trailing blanks.
    EXPECT_EQ(q->FieldByName("Note")->AsString(), QStringLiteral("one  "));
    q->Edit();
    EXPECT_EQ(q->FieldByName("Note")->AsString(), QStringLiteral("elsewhere"));
    q->Cancel();
    // Cancel goes back to the reread value, not to the older buffered one.
    EXPECT_EQ(q->FieldByName("Note")->AsString(), QStringLiteral("elsewhere"));

    FConnection->ExecSQL(QStringLiteral("DELETE FROM Items WHERE UniqueKey = 'k1'"));
    // If the row is gone, Edit throws and the query stays in browse mode.
    EXPECT_THROW(q->Edit(), EDatabaseError);
    EXPECT_EQ(q->State(), dsBrowse);

    // A row the query cannot identify is edited as read; only its post fails.
    auto noKey = Query("SELECT Note FROM Items");
    noKey->SetRefreshOptions(roBeforeEdit);
    noKey->Open();
    noKey->Edit();
    EXPECT_EQ(noKey->State(), dsEdit);
    noKey->FieldByName("Note")->SetAsString("x");
    EXPECT_THROW(noKey->Post(), EDatabaseError);
}

TEST_F(Editing, RowGoneBeforePostIsAnError) {
    auto q = Query("SELECT * FROM Items ORDER BY UniqueKey");
    q->Open();
    q->Edit();
    q->FieldByName("Note")->SetAsString("late");
    FConnection->ExecSQL(QStringLiteral("DELETE FROM Items WHERE UniqueKey = 'k1'"));
    // Without the reread, a row deleted elsewhere is found only at Post, and the query stays in
    // edit mode.
    EXPECT_THROW(q->Post(), EDatabaseError);
    EXPECT_EQ(q->State(), dsEdit);
}

TEST_F(Editing, DeletingARowSomeoneElseRemovedIsAnError) {
    auto q = Query("SELECT * FROM Items ORDER BY UniqueKey");
    q->Open();
    FConnection->ExecSQL(QStringLiteral("DELETE FROM Items WHERE UniqueKey = 'k1'"));
    EXPECT_THROW(q->Delete(), EDatabaseError);
    // The refused delete leaves the row in the buffer and keeps the cursor on it.
    EXPECT_EQ(q->RecordCount(), 3);
    EXPECT_EQ(q->FieldByName("UniqueKey")->AsString(), QStringLiteral("k1"));
}

// Plain has no UniqueKey column, so rows are matched by its Id primary key, and only Id 2 is
// changed.
TEST_F(Editing, TablesWithoutUniqueKeyUseTheirPrimaryKey) {
    auto q = Query("select * from Plain order by Id");
    q->Open();
    q->Last();
    q->Edit();
    q->FieldByName("Name")->SetAsString("renamed");
    q->Post();
    EXPECT_EQ(Scalar("SELECT Name FROM Plain WHERE Id = 2").toString(), QStringLiteral("renamed"));
    EXPECT_EQ(Scalar("SELECT Name FROM Plain WHERE Id = 1").toString(), QStringLiteral("a"));

    auto noKey = Query("SELECT Name FROM Plain");
    noKey->Open();
    noKey->Edit();
    noKey->FieldByName("Name")->SetAsString("x");
    // Without the Id column the row cannot be identified, so Post fails.
    EXPECT_THROW(noKey->Post(), EDatabaseError);
}

namespace {
// Counts how often the server is asked for a table's primary key.
class TCountingDriver : public TSqliteDriver {
public:
    // The counter is static, shared by every driver instance, and reset just before the Open being
    // measured.
    static inline int PrimaryKeyCalls = 0;
    QStringList PrimaryKey(const QString& ATable) override {
        ++PrimaryKeyCalls;
        return TSqliteDriver::PrimaryKey(ATable);
    }
};
} // namespace

TEST_F(Editing, TheKeyOfATableIsAskedOncePerOpen) {
    const QString provider = QStringLiteral("Varrowby.CountingSQLite");
    // The registered predicate accepts only this exact name, and the factory returns the counting
    // driver.
    TProviderRegistry::Register(
        provider, [&](const QString& AProvider) { return AProvider == provider; },
        [] { return std::make_unique<TCountingDriver>(); });
    TMSConnection connection;
    connection.SetConnectString(QStringLiteral("Provider=%1;Data Source=%2").arg(provider, FFile));
    TMSQuery q;
    q.SetConnection(&connection);
    q.SetSQL(QStringLiteral("select * from Plain order by Id"));
    TCountingDriver::PrimaryKeyCalls = 0;
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
        q.Edit();
        q.FieldByName("Name")->SetAsString(q.FieldByName("Name")->AsString() + "!");
        q.Post();
    }
    for (int id = 3; id <= 5; ++id) {
        q.Append();
        q.FieldByName("Id")->SetAsInteger(id);
        q.FieldByName("Name")->SetAsString(QStringLiteral("n%1").arg(id));
        q.Post();
    }
    // The last post left the cursor on appended row 5, so Delete removes n5. With two edits, three
    // appends and one delete, the key is still asked for only once.
    q.Delete();
    EXPECT_EQ(TCountingDriver::PrimaryKeyCalls, 1);
    EXPECT_EQ(Scalar("SELECT group_concat(Name, ',') FROM (SELECT Name FROM Plain ORDER BY Id)")
                  .toString(),
              QStringLiteral("a!,b!,n3,n4"));
    // The table may have changed between two opens.
    q.Close();
    // Close forgets the cached key, so the next change after Open asks for it again, which makes 2
    // calls.
    q.Open();
    q.Edit();
    q.FieldByName("Name")->SetAsString("again");
    q.Post();
    EXPECT_EQ(TCountingDriver::PrimaryKeyCalls, 2);
    TProviderRegistry::Unregister(provider);
}

TEST_F(Editing, JoinedAndComputedColumnsAreNotWritten) {
    auto q = Query("SELECT I.UniqueKey, I.Note, L.Description, I.Locno + 1 AS NextLoc "
                   "FROM Items I LEFT JOIN Locs L ON L.LOCNO = I.Locno ORDER BY I.UniqueKey");
    q->Open();
    q->Edit();
    q->FieldByName("Note")->SetAsString("n");
    q->FieldByName("Description")->SetAsString("not mine");
    q->FieldByName("NextLoc")->SetAsInteger(5);
    // Post writes only Items.Note. The joined Description and the computed NextLoc may change in
    // the buffer but are never written.
    q->Post();
    EXPECT_EQ(Scalar("SELECT Note FROM Items WHERE UniqueKey = 'k1'").toString(),
              QStringLiteral("n"));
    EXPECT_EQ(Scalar("SELECT Description FROM Locs WHERE LOCNO = 1").toString(),
              QStringLiteral("MAIN/1"));
}

TEST_F(Editing, NamesAndValuesWithQuotesAndBracketsAreData) {
    auto q = Query("SELECT * FROM Items WHERE UniqueKey = :Key");
    // The key arrives as a bound parameter, and the stored Note below is bound as data too.
    q->ParamByName("Key").SetAsString("k1");
    q->Open();
    q->Edit();
    q->FieldByName("Note")->SetAsString("a'];--");
    q->Post();
    EXPECT_EQ(Scalar("SELECT Note FROM Items WHERE UniqueKey = 'k1'").toString(),
              QStringLiteral("a'];--"));
    // A quote, a bracket, ';' and '--' are stored as plain text, and no row is lost.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Items").toInt(), 3);
}

namespace {
// Extends the steps the way the record locks do, recording the state each step ran in.
class TRecordingQuery : public TMSQuery {
public:
    using TMSQuery::TMSQuery;
    // The destructor calls Close while the derived object still exists, so the InternalClose
    // override runs and is recorded. A close left to the base destructor would not reach the
    // override.
    ~TRecordingQuery() override { Close(); }
    // Each entry is a step name followed by the State() number seen at the moment it was recorded.
    QStringList Steps;
    bool FailEdit = false;

protected:
    void InternalEdit() override {
        // The entry is made before the base call, so it shows the state before the change, which
        // is browse.
        Steps.append(QStringLiteral("edit:%1").arg(State()));
        if (FailEdit) {
            // Throwing before the base edit shows how a refused edit leaves the query.
            throw EDatabaseError(QStringLiteral("refused"));
        }
        TMSQuery::InternalEdit();
    }
    void InternalPost() override {
        TMSQuery::InternalPost();
        // The entry is made after the base post, and the expected list shows the state is still
        // edit or insert at that point.
        Steps.append(QStringLiteral("post:%1").arg(State()));
    }
    void InternalCancel() override {
        TMSQuery::InternalCancel();
        Steps.append(QStringLiteral("cancel:%1").arg(State()));
    }
    void InternalDelete() override {
        Steps.append(QStringLiteral("delete:%1").arg(State()));
        TMSQuery::InternalDelete();
    }
    void InternalClose() override {
        TMSQuery::InternalClose();
        Steps.append(QStringLiteral("close"));
    }
};
} // namespace

TEST_F(Editing, SubclassStepsRunInTheStateOfTheChange) {
    TRecordingQuery q;
    q.SetConnection(FConnection.get());
    q.SetSQL(QStringLiteral("SELECT * FROM Items ORDER BY UniqueKey"));
    q.Open();
    q.Edit();
    q.FieldByName("Note")->SetAsString("x");
    q.Post();
    q.Insert();
    q.FieldByName("UniqueKey")->SetAsString("z");
    q.FieldByName("Evpno")->SetAsString("Z");
    q.Post();
    q.Edit();
    q.Cancel();
    q.Delete();
    q.Edit();
    q.Close();
    const QString browse = QString::number(dsBrowse);
    const QString edit = QString::number(dsEdit);
    const QString insert = QString::number(dsInsert);
    // Insert adds no entry because it has no override. The final Close from edit mode records only
    // "close", with no cancel step.
    EXPECT_EQ(q.Steps,
              QStringList({"edit:" + browse, "post:" + edit, "post:" + insert, "edit:" + browse,
                           "cancel:" + edit, "delete:" + browse, "edit:" + browse, "close"}));

    q.Open();
    q.FailEdit = true;
    EXPECT_THROW(q.Edit(), EDatabaseError);
    // A refusal inside InternalEdit leaves the query in browse mode.
    EXPECT_EQ(q.State(), dsBrowse);
}

// Held inserts go to the server several to a request, and any other change sends them first,
// so the table sees every change in the order it was posted.
TEST_F(Editing, HeldInsertsReachTheTableInOrderAndWhole) {
    auto q = Query("SELECT UniqueKey, Evpno, Locno FROM Items ORDER BY UniqueKey");
    q->Open();
    // From here on, appended rows are held and sent three to a request.
    q->SetInsertsPerRequest(3);
    const auto append = [&](const QString& AKey, const QVariant& ALocno) {
        q->Append();
        q->FieldByName("UniqueKey")->SetAsString(AKey);
        q->FieldByName("Evpno")->SetAsString(AKey.toUpper());
        if (!ALocno.isNull()) {
            q->FieldByName("Locno")->SetAsInteger(ALocno.toInt());
        }
        q->Post();
    };
    const auto stored = [&] { return Scalar("SELECT COUNT(*) FROM Items").toInt(); };
    append("n1", 1);
    append("n2", 2);
    // The two held rows have not reached the file, which still holds only its 3 rows.
    EXPECT_EQ(stored(), 3) << "held";
    append("n3", 3);
    // The third held row fills a request, so n1 to n3 are sent together.
    EXPECT_EQ(stored(), 6) << "a full request";
    append("n4", 4);
    append("n5", QVariant()); // another set of columns: the rows held before go first
    // n5 leaves Locno unset, so its set of columns differs. Held n4 is sent first, giving 7 stored
    // rows, and n5 is held.
    EXPECT_EQ(stored(), 7);
    // Editing a held row sends it before the edit's own statement.
    q->Last();
    q->Edit();
    q->FieldByName("Locno")->SetAsInteger(55);
    q->Post();
    // Editing held n5 sends it before the update, so the update finds the row.
    EXPECT_EQ(Scalar("SELECT Locno FROM Items WHERE UniqueKey = 'n5'").toInt(), 55);
    append("n6", 6);
    q->SendHeldInserts();
    EXPECT_EQ(Scalar("SELECT group_concat(UniqueKey || ':' || IFNULL(Locno, '-'), ' ') FROM "
                     "(SELECT * FROM Items WHERE UniqueKey LIKE 'n%' ORDER BY UniqueKey)")
                  .toString(),
              QStringLiteral("n1:1 n2:2 n3:3 n4:4 n5:55 n6:6"));

    // A held row's error comes with the request that sends it; closing drops what is held.
    append("k1", 1); // the key is taken
    // The duplicate k1 raises no error at Append or Post; the error comes only with the request
    // that sends it.
    EXPECT_THROW(q->SendHeldInserts(), EDatabaseError);
    append("n7", 7);
    q->Close();
    q->Open();
    // Closing dropped held n7, so it never reached the table.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Items WHERE UniqueKey = 'n7'").toInt(), 0);
}
