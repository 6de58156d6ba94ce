// Rows kept in order under every change, and the indexes that Locate and lookup fields search
// by, checked against a plain walk over the rows after every step of long random runs.
#include "platform/data/RowList.h"
#include "platform/data/VirtualTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

TEST(RowList, PositionsStayRightWhereverRowsComeAndGo) {
    TRowList<int> list;
    std::vector<int> expected;
    // A fixed seed makes every run take the same steps.
    std::mt19937 random(11);
    int next = 0;
    for (int step = 0; step < 4000; ++step) {
        // About two steps in three add a row, and every step adds one when the list is empty, so
        // the erase branch always has a row to take.
        const bool add = expected.empty() || random() % 3 != 0;
        if (add) {
            // Mostly at the front, as a load in front of the current row does.
            const int at = random() % 4 == 0 ? 0 : int(random() % (expected.size() + 1));
            list.Insert(at, next);
            expected.insert(expected.begin() + at, next++);
        } else {
            const int at = int(random() % expected.size());
            // Erase takes the node found by At, not an index.
            list.Erase(list.At(at));
            expected.erase(expected.begin() + at);
        }
        ASSERT_EQ(list.Size(), int(expected.size()));
        // The full walk runs every 97th step and on each of the last nine steps; it checks values
        // in order, IndexOf from a node alone, and At agreeing with both.
        if (step % 97 == 0 || step > 3990) {
            int index = 0;
            for (auto* node = list.First(); node; node = TRowList<int>::Next(node), ++index) {
                ASSERT_EQ(node->Value, expected[size_t(index)]);
                ASSERT_EQ(TRowList<int>::IndexOf(node), index);
                ASSERT_EQ(list.At(index), node);
            }
            ASSERT_EQ(index, int(expected.size()));
        }
    }
    // Any index outside 0..Size-1 gives nullptr.
    EXPECT_EQ(list.At(-1), nullptr);
    EXPECT_EQ(list.At(list.Size()), nullptr);
    list.Clear();
    EXPECT_TRUE(list.Empty());
}

namespace {

// The first row (1-based) whose fields hold the values, found by reading every row; a value
// not given is not compared.
int FirstMatch(TDataSet& ATable, const std::optional<QVariant>& AEvpno,
               const std::optional<qlonglong>& ALocno, bool ACaseInsensitive) {
    // FieldByName throws if either column is missing; the rows are then read through FieldValueAt,
    // which leaves the cursor alone so the Locate that follows starts from the same row.
    TField* evpno = ATable.FieldByName("Evpno");
    TField* locno = ATable.FieldByName("Locno");
    for (int row = 0; row < ATable.RecordCount(); ++row) {
        const QVariant text = ATable.FieldValueAt(row, evpno);
        const QVariant number = ATable.FieldValueAt(row, locno);
        // No value asked matches any row; a null asked matches only a null field; otherwise the
        // field must be non-null and equal under the chosen case rule, so "x" matches "X" only
        // when case-insensitive.
        const bool textMatches =
            !AEvpno ||
            (AEvpno->isNull()
                 ? text.isNull()
                 : !text.isNull() &&
                       text.toString().compare(AEvpno->toString(), ACaseInsensitive
                                                                       ? Qt::CaseInsensitive
                                                                       : Qt::CaseSensitive) == 0);
        // A null Locno never matches a number.
        const bool numberMatches = !ALocno || (!number.isNull() && number.toLongLong() == *ALocno);
        if (textMatches && numberMatches) {
            return row + 1;
        }
    }
    // 0 means no match, which is why callers compare with > 0.
    return 0;
}

} // namespace

TEST(KeyIndex, LocateFindsTheFirstMatchingRowWhateverChanged) {
    TVirtualTable t;
    t.AddField("Evpno", ftString, 15);
    t.AddField("Locno", ftLargeint);
    t.Open();
    // A small pool of keys in several letter cases, so that keys repeat.
    const QStringList pool = {"19-0001", "19-000A", "19-000a", "ÄRGER", "ärger", "X"};
    std::mt19937 random(5);
    const auto key = [&]() -> QVariant {
        // About one key in nine is null, so null matches are exercised too.
        return random() % 9 == 0 ? QVariant() : QVariant(pool[qsizetype(random() % pool.size())]);
    };
    int locates = 0;
    for (int step = 0; step < 3000; ++step) {
        const unsigned op = random() % 10;
        // Ops 0 to 3 add a row, and so does any step on an empty table so the later branches
        // always have a row; an odd op inserts before a random current row, an even one appends.
        if (op < 4 || t.IsEmpty()) {
            if (!t.IsEmpty()) {
                t.SetRecNo(int(random() % t.RecordCount()) + 1);
            }
            op % 2 ? t.Insert() : t.Append();
            t.FieldByName("Evpno")->SetAsVariant(key());
            t.FieldByName("Locno")->SetAsLargeInt(random() % 4);
            t.Post();
        } else if (op < 6) {
            t.SetRecNo(int(random() % t.RecordCount()) + 1);
            t.Edit();
            if (random() % 2) {
                t.FieldByName("Evpno")->SetAsVariant(key());
            } else {
                t.FieldByName("Locno")->SetAsLargeInt(random() % 4);
            }
            // One edit in five is cancelled, so a Locate must not see a change that was never
            // posted.
            random() % 5 ? t.Post() : t.Cancel();
        } else if (op < 7) {
            t.SetRecNo(int(random() % t.RecordCount()) + 1);
            t.Delete();
        } else {
            const QVariant evpno = key();
            const qlonglong number = qlonglong(random() % 4);
            const bool caseInsensitive = random() % 2;
            // Casting 0 gives no options, i.e. case-sensitive whole-value matching.
            const TLocateOptions options = caseInsensitive ? TLocateOptions(loCaseInsensitive) : 0;
            const int before = t.RecNo();
            int expected = 0;
            bool found = false;
            // Op 7 searches Evpno alone, op 8 Locno alone, op 9 both.
            if (op == 7) {
                expected = FirstMatch(t, evpno, std::nullopt, caseInsensitive);
                found = t.Locate("Evpno", evpno, options);
            } else if (op == 8) {
                // Numbers are found whether asked for as numbers or as text.
                expected = FirstMatch(t, std::nullopt, number, false);
                found = t.Locate("Locno", QString::number(number), 0);
            } else {
                expected = FirstMatch(t, evpno, number, caseInsensitive);
                found = t.Locate("Evpno;Locno", QVariantList{evpno, number}, options);
            }
            // Locate must succeed exactly when the row scan finds a row, and then sit on that
            // first match; a miss must leave the cursor where it was. The step number is printed
            // on failure.
            ASSERT_EQ(found, expected > 0) << step;
            ASSERT_EQ(t.RecNo(), found ? expected : before) << step;
            ++locates;
        }
    }
    // About three steps in ten search, so far more than 100 searches are expected.
    EXPECT_GT(locates, 100);
    // A partial key is searched row by row, as before.
    t.Append();
    t.FieldByName("Evpno")->SetAsString("PARTIAL-1");
    t.Post();
    // Lowercase "partial" finds PARTIAL-1 only because both case-insensitivity and partial
    // matching are on.
    EXPECT_TRUE(t.Locate("Evpno", QStringLiteral("partial"), loCaseInsensitive | loPartialKey));
    EXPECT_EQ(t.FieldByName("Evpno")->AsString(), QStringLiteral("PARTIAL-1"));
    // Emptied and filled again, the index starts over.
    t.Clear();
    // After Clear, a key that used to exist is no longer found.
    EXPECT_FALSE(t.Locate("Evpno", QStringLiteral("PARTIAL-1"), 0));
    t.Append();
    t.FieldByName("Evpno")->SetAsString("again");
    t.Post();
    // A case-insensitive search works again on the refilled table.
    EXPECT_TRUE(t.Locate("Evpno", QStringLiteral("AGAIN"), loCaseInsensitive));
}

// A lookup finds rows added to, changed in and taken from its source after it first looked.
TEST(KeyIndex, LookupFieldsFollowTheirSource) {
    TVirtualTable locs;
    locs.AddField("LOCNO", ftLargeint);
    locs.AddField("Description", ftString, 79);
    TVirtualTable items;
    items.AddField("Locno", ftInteger);
    items.AddLookupField("Location", ftString, 79, "Locno", &locs, "LOCNO", "Description");
    items.Open();
    // Opening items opened the lookup source as well.
    EXPECT_TRUE(locs.Active());
    const auto add = [](TDataSet& ATable, const QVariantList& AValues) {
        ATable.Append();
        for (int i = 0; i < AValues.size(); ++i) {
            // Values go to fields by position: for locs, LOCNO then Description; for items, Locno.
            ATable.Fields(i)->SetAsVariant(AValues[i]);
        }
        ATable.Post();
    };
    for (int locno = 1; locno <= 3; ++locno) {
        add(items, {locno});
    }
    TField* location = items.FieldByName("Location");
    const auto shown = [&] {
        QStringList texts;
        for (int row = 0; row < items.RecordCount(); ++row) {
            // Reads each row's lookup without moving the items cursor.
            texts.append(items.FieldValueAt(row, location).toString());
        }
        return texts;
    };
    // The source is still empty, and a null lookup reads as an empty string.
    EXPECT_EQ(shown(), (QStringList{"", "", ""}));
    add(locs, {2, "MAIN/2"});
    add(locs, {1, "MAIN/1"});
    add(locs, {2, "later duplicate"}); // the first row of a key counts
    // Item 3 has no source row with key 3.
    EXPECT_EQ(shown(), (QStringList{"MAIN/1", "MAIN/2", ""}));
    // The source's first row, key 2 with MAIN/2, is moved to key 3: item 3 now shows MAIN/2, and
    // item 2 falls to the remaining key-2 row.
    locs.First();
    locs.Edit();
    locs.FieldByName("LOCNO")->SetAsInteger(3);
    locs.Post();
    EXPECT_EQ(shown(), (QStringList{"MAIN/1", "later duplicate", "MAIN/2"}));
    locs.Last();
    // Deleting the last source row, the only key-2 row left, leaves item 2 blank.
    locs.Delete();
    EXPECT_EQ(shown(), (QStringList{"MAIN/1", "", "MAIN/2"}));
    locs.Close();
    // With the source closed, every lookup reads empty.
    EXPECT_EQ(shown(), (QStringList{"", "", ""}));
    locs.Open();
    // Reopened, the source still holds its rows, and the lookups show them again.
    EXPECT_EQ(shown(), (QStringList{"MAIN/1", "", "MAIN/2"}));
}
