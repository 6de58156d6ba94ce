// The grid model follows the dataset, and its current row is the dataset's cursor.
#include "platform/data/DataSetModel.h"

#include "platform/data/VirtualTable.h"

#include <QSignalSpy>
#include <QSize>

#include <gtest/gtest.h>

namespace {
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
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::SizeHintRole).toSize().width(), 200);
    EXPECT_EQ(model.data(model.index(2, 1)).toString(), QStringLiteral("E2"));
    EXPECT_EQ(model.data(model.index(1, 2), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);

    TDataSetModel all(t.get());
    EXPECT_EQ(all.columnCount(), 3);
    EXPECT_EQ(all.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Article"));
}

TEST(DataSetModel, CurrentRowFollowsTheCursorBothWays) {
    auto t = Table(4);
    TDataSetModel model(t.get());
    QSignalSpy moved(&model, &TDataSetModel::CurrentRowChanged);
    EXPECT_EQ(model.CurrentRow(), 0);
    t->Next();
    t->Next();
    EXPECT_EQ(model.CurrentRow(), 2);
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(moved.last().at(0).toInt(), 2);
    model.SetCurrentRow(3);
    EXPECT_EQ(t->RecNo(), 4);
    EXPECT_EQ(t->FieldByName("Evpno")->AsString(), QStringLiteral("E3"));
    model.SetCurrentRow(99);
    EXPECT_EQ(t->RecNo(), 4);
}

TEST(DataSetModel, FollowsEveryChange) {
    auto t = Table(2);
    TDataSetModel model(t.get());
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    t->Edit();
    t->FieldByName("Evpno")->SetAsString("EDIT");
    t->Post();
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("EDIT"));
    t->Insert();
    t->FieldByName("Evpno")->SetAsString("NEW");
    t->Post();
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("NEW"));
    t->Delete();
    EXPECT_EQ(model.rowCount(), 2);
    t->Close();
    EXPECT_EQ(model.rowCount(), 0);
    t->Open();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_GE(reset.count(), 4);
    t.reset();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.Source(), nullptr);
}
