// Sorting and filtering a grid's rows without touching the dataset: keys read once, a sort that
// stays in force while single rows come and go, and filters on text and on a column's value.
#include "platform/data/DataSetFilterModel.h"

#include "platform/data/VirtualTable.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace {

struct TRow {
    const char* Evpno;
    const char* Status;
    QVariant Locno; // null for none
    bool Archive;
};

class DataSetFilterModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        FTable.AddField("Evpno", ftString, 15);
        FTable.AddField("Status", ftString, 20);
        FTable.AddField("Locno", ftLargeint);
        FTable.AddField("Archive", ftBoolean);
        FTable.Open();
        const TRow rows[] = {
            {"ev-10", "Match", 1002, false},        {"EV-2", "Wrong Location", 9, true},
            {"ab-7", "Unknown", QVariant(), false}, {"Ev-1", "Match", 1001, false},
            {"zz-3", "Not In Custody", 30, false},
        };
        for (const TRow& r : rows) {
            Append(r);
        }
        FTable.First();
        FModel = std::make_unique<TDataSetModel>(&FTable, QList<TGridColumn>{{"Evpno", "", 0},
                                                                             {"Status", "", 0},
                                                                             {"Locno", "", 0},
                                                                             {"Archive", "", 0}});
        FFilter.setSourceModel(FModel.get());
    }
    void Append(const TRow& ARow) {
        FTable.Append();
        FTable.FieldByName("Evpno")->SetAsString(QLatin1String(ARow.Evpno));
        FTable.FieldByName("Status")->SetAsString(QLatin1String(ARow.Status));
        FTable.FieldByName("Locno")->SetValue(ARow.Locno);
        FTable.FieldByName("Archive")->SetAsBoolean(ARow.Archive);
        FTable.Post();
    }
    // The evidence numbers as the view shows them.
    QStringList Shown() const {
        QStringList shown;
        for (int row = 0; row < FFilter.rowCount(); ++row) {
            shown.append(FFilter.index(row, 0).data().toString());
        }
        return shown;
    }

    TVirtualTable FTable;
    std::unique_ptr<TDataSetModel> FModel;
    TDataSetFilterModel FFilter;
};

} // namespace

TEST_F(DataSetFilterModelTest, SortsByTheColumnsTypeAndPutsTheDataSetsOrderBack) {
    QAbstractItemModelTester tester(&FFilter,
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    struct TCase {
        int Column;
        Qt::SortOrder Order;
        QStringList Shown;
    };
    const TCase cases[] = {
        // Text without regard to letter case.
        {0, Qt::AscendingOrder, {"ab-7", "Ev-1", "ev-10", "EV-2", "zz-3"}},
        {0, Qt::DescendingOrder, {"zz-3", "EV-2", "ev-10", "Ev-1", "ab-7"}},
        // Numbers as numbers (9 before 30 before 1001), an empty value first.
        {2, Qt::AscendingOrder, {"ab-7", "EV-2", "zz-3", "Ev-1", "ev-10"}},
        // Flags: No before Yes; rows that compare equal keep the order they were shown in.
        {3, Qt::AscendingOrder, {"ab-7", "zz-3", "Ev-1", "ev-10", "EV-2"}},
        {-1, Qt::AscendingOrder, {"ev-10", "EV-2", "ab-7", "Ev-1", "zz-3"}},
    };
    for (const TCase& c : cases) {
        FFilter.sort(c.Column, c.Order);
        EXPECT_EQ(Shown(), c.Shown) << c.Column << " " << int(c.Order);
    }
    // The dataset itself keeps its order and its cursor.
    FFilter.sort(0, Qt::AscendingOrder);
    EXPECT_EQ(FTable.RecNo(), 1);
    EXPECT_EQ(FFilter.SourceRow(0), 2);
    EXPECT_EQ(FFilter.ViewRow(2), 0);
}

TEST_F(DataSetFilterModelTest, TheSortStaysInForceWhileRowsComeGoAndChange) {
    QAbstractItemModelTester tester(&FFilter,
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    FFilter.sort(0, Qt::AscendingOrder);
    // Inserted in front of the current row, as the scans are.
    FTable.SetRecNo(2);
    FTable.Insert();
    FTable.FieldByName("Evpno")->SetAsString(QStringLiteral("EV-15"));
    FTable.Post();
    EXPECT_EQ(Shown(), (QStringList{"ab-7", "Ev-1", "ev-10", "EV-15", "EV-2", "zz-3"}));
    // A row deleted: the keys of the rows after it move up with them.
    ASSERT_TRUE(FTable.Locate("Evpno", QStringLiteral("ab-7"), 0));
    FTable.Delete();
    EXPECT_EQ(Shown(), (QStringList{"Ev-1", "ev-10", "EV-15", "EV-2", "zz-3"}));
    // A row changed moves to its new place.
    ASSERT_TRUE(FTable.Locate("Evpno", QStringLiteral("zz-3"), 0));
    FTable.Edit();
    FTable.FieldByName("Evpno")->SetAsString(QStringLiteral("a-0"));
    FTable.Post();
    EXPECT_EQ(Shown(), (QStringList{"a-0", "Ev-1", "ev-10", "EV-15", "EV-2"}));
    // A reload: the keys are read anew.
    FTable.DisableControls();
    FTable.Last();
    FTable.Edit();
    FTable.FieldByName("Evpno")->SetAsString(QStringLiteral("0-first"));
    FTable.Post();
    FTable.EnableControls();
    EXPECT_EQ(Shown().value(0), QStringLiteral("0-first"));
}

TEST_F(DataSetFilterModelTest, FiltersBySearchTextAndByAColumnsValue) {
    QAbstractItemModelTester tester(&FFilter,
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    FFilter.SetSearchColumns({0, 1});
    struct TCase {
        const char* Search;
        const char* Status;
        QStringList Shown;
    };
    const TCase cases[] = {
        {"", "", {"ev-10", "EV-2", "ab-7", "Ev-1", "zz-3"}},
        // Anywhere in the text, letter case ignored, in any searched column.
        {"ev-1", "", {"ev-10", "Ev-1"}},
        {"location", "", {"EV-2"}},
        {"  CUSTODY ", "", {"zz-3"}},
        // The value must be the whole value; together with a search both must hold.
        {"", "Match", {"ev-10", "Ev-1"}},
        {"", "Matc", {}},
        {"10", "Match", {"ev-10"}},
        // A column not searched is not looked in (1001 is a location number).
        {"1001", "", {}},
    };
    for (const TCase& c : cases) {
        FFilter.SetSearchText(QLatin1String(c.Search));
        FFilter.SetValueFilter(1, QLatin1String(c.Status));
        EXPECT_EQ(Shown(), c.Shown) << c.Search << " / " << c.Status;
    }
    // Filtered and sorted together; a row the filter takes appears in its sorted place.
    FFilter.SetSearchText(QStringLiteral("ev"));
    FFilter.SetValueFilter(1, QString());
    FFilter.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"EV-2", "ev-10", "Ev-1"}));
    FTable.Append();
    FTable.FieldByName("Evpno")->SetAsString(QStringLiteral("EV-11"));
    FTable.Post();
    EXPECT_EQ(Shown(), (QStringList{"EV-2", "EV-11", "ev-10", "Ev-1"}));
    EXPECT_TRUE(FFilter.Filtered());
    EXPECT_EQ(FFilter.ViewRow(2), -1) << "ab-7 is filtered out";
}
