// The grid model follows the dataset, and its current row is the dataset's cursor.
#include "platform/data/DataSetModel.h"

#include "platform/data/VirtualTable.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSize>

#include <gtest/gtest.h>

namespace {
// Builds a table whose row i holds Evpno "E<i>", Locno i and Archive true for odd i, with the
// cursor left on the first row. The "Article" label is what column headers show when no caption is
// given.
std::unique_ptr<TVirtualTable> Table(int ARows) {
    auto t = std::make_unique<TVirtualTable>();
    t->AddField("Evpno", ftString, 15)->SetDisplayLabel("Article");
    t->AddField("Locno", ftInteger);
    t->AddField("Archive", ftBoolean);
    t->Open();
    for (int i = 0; i < ARows; ++i) {
        t->Append();
        t->FieldByName("Evpno")->SetAsString(QStringLiteral("E%1").arg(i));
        t->FieldByName("Locno")->SetAsInteger(i);
        t->FieldByName("Archive")->SetAsBoolean(i % 2 == 1);
        t->Post();
    }
    t->First();
    return t;
}
} // namespace

TEST(DataSetModel, ShowsChosenColumnsWithCaptionsAndWidths) {
    auto t = Table(3);
    TDataSetModel model(t.get(),
                        {{"Locno", "Location", 200}, {"Evpno", "", 0}, {"Archive", "", 0}});
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Location"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Article"));
    // The width from the column list is reported as the width of the SizeHintRole header.
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::SizeHintRole).toSize().width(), 200);
    EXPECT_EQ(model.data(model.index(2, 1)).toString(), QStringLiteral("E2"));
    // Boolean fields appear as check states; row 1 comes from i = 1, which is odd, so it is
    // Checked.
    EXPECT_EQ(model.data(model.index(1, 2), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);

    // Without a column list the model shows every field in dataset order.
    TDataSetModel all(t.get());
    EXPECT_EQ(all.columnCount(), 3);
    EXPECT_EQ(all.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Article"));
}

TEST(DataSetModel, CurrentRowFollowsTheCursorBothWays) {
    auto t = Table(4);
    TDataSetModel model(t.get());
    QSignalSpy moved(&model, &TDataSetModel::CurrentRowChanged);
    // CurrentRow counts from 0, while RecNo counts from 1.
    EXPECT_EQ(model.CurrentRow(), 0);
    t->Next();
    t->Next();
    EXPECT_EQ(model.CurrentRow(), 2);
    // Each Next emits exactly one CurrentRowChanged, carrying the new row.
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(moved.last().at(0).toInt(), 2);
    model.SetCurrentRow(3);
    // Going the other way, row 3 puts the dataset cursor on RecNo 4, the row holding E3.
    EXPECT_EQ(t->RecNo(), 4);
    EXPECT_EQ(t->FieldByName("Evpno")->AsString(), QStringLiteral("E3"));
    model.SetCurrentRow(99);
    // A row outside the data is ignored and leaves the cursor where it was.
    EXPECT_EQ(t->RecNo(), 4);
}

TEST(DataSetModel, FollowsEveryChangeRowByRow) {
    auto t = Table(2);
    TDataSetModel model(t.get());
    // In Fatal mode the tester aborts the test on any signal or index that disagrees with the
    // model's counts.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy current(&model, &TDataSetModel::CurrentRowChanged);
    t->Edit();
    t->FieldByName("Evpno")->SetAsString("EDIT");
    t->Post();
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("EDIT"));
    t->Next();
    // The cursor is on row 1, so Insert places the new row in front of E1, at row 1.
    t->Insert();
    t->FieldByName("Evpno")->SetAsString("NEW");
    t->Post();
    // One row announced where it went; the cursor is on it.
    ASSERT_EQ(inserted.count(), 1);
    // Argument 1 of rowsInserted is the first inserted row.
    EXPECT_EQ(inserted.last().at(1).toInt(), 1);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), QStringLiteral("NEW"));
    EXPECT_EQ(current.last().at(0).toInt(), 1);
    t->First();
    t->Delete();
    ASSERT_EQ(removed.count(), 1);
    // Deleting row 0 removes row 0, and NEW moves up into its place.
    EXPECT_EQ(removed.last().at(1).toInt(), 0);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("NEW"));
    // Edit, insert and delete have all been reported row by row, without a reset.
    EXPECT_EQ(reset.count(), 0);
    t->Close();
    EXPECT_EQ(model.rowCount(), 0);
    t->Open();
    EXPECT_EQ(model.rowCount(), 2);
    // Close and Open each reset the model once, giving two resets.
    EXPECT_EQ(reset.count(), 2);
    t.reset();
    EXPECT_EQ(model.rowCount(), 0);
    // When the dataset is destroyed the model drops it and shows no rows, instead of keeping a
    // dangling source.
    EXPECT_EQ(model.Source(), nullptr);
}

// Bulk work with the controls disabled: nothing is announced on the way, and the model reads
// the dataset once when they are enabled again.
TEST(DataSetModel, DisabledControlsAreReadOnceWhenEnabled) {
    auto t = Table(3);
    TDataSetModel model(t.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy any(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy current(&model, &TDataSetModel::CurrentRowChanged);
    int scrolled = 0;
    t->AfterScroll = [&](TDataSet*) { ++scrolled; };
    t->DisableControls();
    t->DisableControls(); // calls nest
    // Each insert goes in front of the current row, and the cursor stays on the new row. The rows
    // therefore end up N4 to N0 followed by E0 to E2. Delete on Last then removes E2, leaving 3 +
    // 5 - 1 = 7 rows, and First lands on N4, whose Locno becomes 99.
    for (int i = 0; i < 5; ++i) {
        t->Insert();
        t->FieldByName("Evpno")->SetAsString(QStringLiteral("N%1").arg(i));
        t->Post();
    }
    t->Last();
    t->Delete();
    t->First();
    t->Edit();
    t->FieldByName("Locno")->SetAsInteger(99);
    t->Post();
    t->EnableControls();
    // After two DisableControls calls, a single EnableControls still leaves controls disabled.
    EXPECT_TRUE(t->ControlsDisabled());
    EXPECT_EQ(reset.count() + inserted.count() + removed.count() + changed.count() +
                  current.count() + any.count(),
              0);
    EXPECT_EQ(scrolled, 3); // events still fire: Last, Delete, First
    t->EnableControls();
    EXPECT_FALSE(t->ControlsDisabled());
    // The last EnableControls reports all the changes as a single reset.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 7);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("N4"));
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), QStringLiteral("99"));
    // The current row is reported again after the reset: the cursor is on N4, which is row 0.
    EXPECT_EQ(current.last().at(0).toInt(), 0);
    // Closed and opened while disabled, the model sees it when enabled.
    t->DisableControls();
    t->Close();
    t->Open();
    t->EnableControls();
    // Close and Open while disabled give one reset on enable, and the table comes back with the
    // same 7 rows.
    EXPECT_EQ(model.rowCount(), 7);
    EXPECT_EQ(reset.count(), 3);
    // Enabling once too often changes nothing.
    t->EnableControls();
    EXPECT_FALSE(t->ControlsDisabled());
}
