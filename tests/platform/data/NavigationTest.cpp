// Opening, moving, finding rows and reading fields.
#include "DataFixture.h"
#include "platform/runtime/Exception.h"

using Navigation = DataFixture;

TEST_F(Navigation, CursorMovesAndFlags) {
    auto q = Query("SELECT * FROM Items ORDER BY UniqueKey");
    int scrolls = 0;
    // Open lands on the first row and counts as one scroll, hence 1 below.
    q->AfterScroll = [&](TDataSet*) { ++scrolls; };
    q->Open();
    EXPECT_EQ(scrolls, 1);
    EXPECT_TRUE(q->Bof());
    EXPECT_FALSE(q->Eof());
    EXPECT_EQ(q->RecordCount(), 3);
    EXPECT_EQ(q->RecNo(), 1);
    QStringList seen;
    // The loop ends when Next finds no further row: Eof becomes true while the cursor stays on row
    // 3.
    while (!q->Eof()) {
        seen.append(q->FieldByName("UniqueKey")->AsString());
        q->Next();
    }
    EXPECT_EQ(seen, QStringList({"k1", "k2", "k3"}));
    EXPECT_EQ(q->RecNo(), 3);
    EXPECT_EQ(scrolls, 3); // the Next at the end does not move
    // Prior from the Eof state moves back to k2 and clears Eof.
    q->Prior();
    EXPECT_FALSE(q->Eof());
    EXPECT_EQ(q->FieldByName("UniqueKey")->AsString(), QStringLiteral("k2"));
    q->First();
    // Prior on the first row does not move but sets Bof.
    q->Prior();
    EXPECT_TRUE(q->Bof());
    q->Last();
    // Last moves to row 3 and also sets Eof.
    EXPECT_TRUE(q->Eof());
    EXPECT_EQ(q->RecNo(), 3);
    // Record numbers are 1-based.
    q->SetRecNo(2);
    EXPECT_EQ(q->FieldByName("UniqueKey")->AsString(), QStringLiteral("k2"));
    q->Close();
    EXPECT_FALSE(q->Active());
    // Closing drops the fields made from the result; persistent fields stay, as the later test
    // shows.
    EXPECT_EQ(q->FieldCount(), 0);
}

TEST_F(Navigation, EmptyResult) {
    auto q = Query("SELECT * FROM Items WHERE 1 = 0");
    // With no rows the dataset is both Bof and Eof at RecNo 0, yet its fields exist and read as
    // null, giving an empty string.
    q->Open();
    EXPECT_TRUE(q->IsEmpty());
    EXPECT_TRUE(q->Eof());
    EXPECT_TRUE(q->Bof());
    EXPECT_EQ(q->RecNo(), 0);
    EXPECT_TRUE(q->FieldByName("Evpno")->IsNull());
    EXPECT_EQ(q->FieldByName("Evpno")->AsString(), QString());
    q->Next();
    EXPECT_TRUE(q->Eof());
}

TEST_F(Navigation, LocateByOneOrSeveralFields) {
    auto q = Query("SELECT * FROM Items ORDER BY UniqueKey");
    q->Open();
    // Matching is case-sensitive by default, and a failed Locate leaves the cursor where it was;
    // the same value found case-insensitively below shows row 3 differs only in letter case. The
    // field name itself matches in any case.
    EXPECT_FALSE(q->Locate("Evpno", QStringLiteral("E3"), 0));
    EXPECT_EQ(q->RecNo(), 1);
    EXPECT_TRUE(q->Locate("evpno", QStringLiteral("E3"), loCaseInsensitive));
    EXPECT_EQ(q->RecNo(), 3);
    // Several fields are joined by ';' and take a QVariantList in the same order; every field must
    // match.
    EXPECT_TRUE(q->Locate("Evpno;Locno", QVariantList({QStringLiteral("E2"), 2}), 0));
    EXPECT_EQ(q->RecNo(), 2);
    EXPECT_FALSE(q->Locate("Evpno;Locno", QVariantList({QStringLiteral("E2"), 3}), 0));
    // Text "9" matches the numeric Locno 9.
    EXPECT_TRUE(q->Locate("Locno", QStringLiteral("9"), 0));
    EXPECT_EQ(q->RecNo(), 3);
    // A null QVariant finds a row whose field is null; row 2 is the first such row.
    EXPECT_TRUE(q->Locate("Note", QVariant(), 0));
    EXPECT_EQ(q->RecNo(), 2);
    // loPartialKey lets the given text match only the start of the field; together with
    // loCaseInsensitive it reaches row 3.
    EXPECT_TRUE(q->Locate("Note", QStringLiteral("TH"), loCaseInsensitive | loPartialKey));
    EXPECT_EQ(q->RecNo(), 3);
    // An unknown field name throws instead of returning false.
    EXPECT_THROW(q->Locate("Nope", 1, 0), EDatabaseError);
}

TEST_F(Navigation, FieldsByNameAndValueConversions) {
    // The second argument names the dataset, and that name opens its error messages.
    auto q = Query("SELECT * FROM Items WHERE UniqueKey = 'k1'", "qryItems");
    q->Open();
    // Field names match in any letter case and return the same TField object.
    EXPECT_EQ(q->FieldByName("uniquekey"), q->FieldByName("UNIQUEKEY"));
    EXPECT_EQ(q->FindField("Missing"), nullptr);
    try {
        q->FieldByName("Missing");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("qryItems: Field 'Missing' not found"));
    }
    TField* locno = q->FieldByName("Locno");
    EXPECT_EQ(locno->AsInteger(), 1);
    EXPECT_EQ(locno->AsLargeInt(), 1);
    EXPECT_EQ(locno->AsString(), QStringLiteral("1"));
    EXPECT_FALSE(q->FieldByName("Archive")->AsBoolean());
    // A false boolean reads as the text "False".
    EXPECT_EQ(q->FieldByName("Archive")->AsString(), QStringLiteral("False"));
    EXPECT_EQ(q->FieldByName("ScanDate")->AsDateTime(),
              QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(q->FieldByName("Evpno")->Size(), 15);
    // Text that is not a number throws when read as an integer.
    EXPECT_THROW(q->FieldByName("Evpno")->AsInteger(), EDatabaseError);
}

TEST_F(Navigation, TrailingBlanksOfVariableTextAreTrimmedOnRequest) {
    auto q = Query("SELECT Note, Code FROM Items WHERE UniqueKey = 'k1'");
    q->Open();
    // By default the trailing blanks are kept.
    EXPECT_EQ(q->FieldByName("Note")->AsString(), QStringLiteral("one  "));
    q->Close();
    // The option takes effect at Open, so the dataset is closed first; afterwards Note loses its
    // blanks while Code keeps them.
    q->Options().TrimVarChar = true;
    q->Open();
    EXPECT_EQ(q->FieldByName("Note")->AsString(), QStringLiteral("one"));
    EXPECT_EQ(q->FieldByName("Code")->AsString(), QStringLiteral("AB  "));
}

TEST_F(Navigation, PersistentFieldsChooseColumnsAndTypes) {
    auto q = Query("SELECT UniqueKey, Locno, Evpno FROM Items ORDER BY UniqueKey");
    // Once persistent fields are added, only those columns get fields, matched in any letter case,
    // and the type given wins: Locno reads as a qlonglong.
    q->AddField("UniqueKey", ftString, 22);
    q->AddField("LOCNO", ftLargeint);
    q->Open();
    EXPECT_EQ(q->FieldCount(), 2);
    EXPECT_EQ(q->FieldByName("Locno")->AsVariant(), QVariant(qlonglong(1)));
    EXPECT_EQ(q->FindField("Evpno"), nullptr);
    q->Close();
    // Persistent fields outlive Close, unlike the result fields dropped earlier.
    EXPECT_EQ(q->FieldCount(), 2);

    auto bad = Query("SELECT UniqueKey FROM Items");
    // A persistent field with no matching column makes Open throw and leaves the dataset closed.
    bad->AddField("Description", ftString, 10);
    EXPECT_THROW(bad->Open(), EDatabaseError);
    EXPECT_FALSE(bad->Active());
}

TEST_F(Navigation, StatementWithoutRowsOpensWithoutFields) {
    auto q = Query("UPDATE Items SET Note = 'n' WHERE UniqueKey = 'none'");
    q->Open();
    EXPECT_TRUE(q->Active());
    EXPECT_EQ(q->FieldCount(), 0);
    EXPECT_TRUE(q->IsEmpty());
}

TEST_F(Navigation, FailingOpenLeavesTheDatasetClosed) {
    // After a failed Open the same object can take new SQL and open normally.
    auto q = Query("SELECT * FROM NoSuchTable", "qryBad");
    EXPECT_THROW(q->Open(), EDatabaseError);
    EXPECT_FALSE(q->Active());
    EXPECT_EQ(q->FieldCount(), 0);
    q->SetSQL(QStringLiteral("SELECT * FROM Plain"));
    q->Open();
    EXPECT_EQ(q->RecordCount(), 2);
}
