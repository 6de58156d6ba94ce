// A detail query takes same-named parameters from its master's current row when it opens.
#include "DataFixture.h"
#include "platform/data/DataSource.h"

using MasterDetail = DataFixture;

TEST_F(MasterDetail, DetailFollowsTheMasterWhenReopened) {
    auto inv = Query("select * from Inv order by UniqueKey");
    TDataSource dsInv;
    dsInv.SetDataSet(inv.get());
    // The :UniqueKey parameter takes the value of the master's same-named field when items opens.
    auto items = Query("select Evpno from InvItems where InvKey = :UniqueKey order by Evpno");
    items->SetDataSource(&dsInv);
    // The detail does not requery by itself; this handler closes and reopens it so the parameter
    // is read again from the master's new row. inv->Open also fires AfterScroll, which is what
    // opens items here.
    inv->AfterScroll = [&](TDataSet*) {
        items->Close();
        items->Open();
    };
    inv->Open();
    ASSERT_TRUE(items->Active());
    EXPECT_EQ(items->RecordCount(), 2);
    EXPECT_EQ(items->ParamByName("UniqueKey").AsString(), QStringLiteral("i1"));
    inv->Next();
    EXPECT_EQ(items->RecordCount(), 1);
    EXPECT_EQ(items->FieldByName("Evpno")->AsString(), QStringLiteral("E3"));

    // Parameters the master does not have keep their own values.
    auto other = Query("select * from InvItems where InvKey = :UniqueKey and Evpno = :Evpno");
    // Opened directly, not through AfterScroll, this query still takes UniqueKey from inv's
    // current (second) row, while Evpno keeps the value set below.
    other->SetDataSource(&dsInv);
    other->ParamByName("Evpno").SetAsString("E3");
    other->Open();
    EXPECT_EQ(other->RecordCount(), 1);
}

TEST_F(MasterDetail, ClosedOrMissingMasterLeavesParametersAlone) {
    auto inv = Query("select * from Inv");
    TDataSource dsInv;
    dsInv.SetDataSet(inv.get());
    auto items = Query("select * from InvItems where InvKey = :UniqueKey");
    items->SetDataSource(&dsInv);
    // inv is never opened, so the value set here is what the query uses.
    items->ParamByName("UniqueKey").SetAsString("i2");
    items->Open();
    EXPECT_EQ(items->RecordCount(), 1);
    items->Close();
    inv.reset(); // the data source forgets a freed dataset
    EXPECT_EQ(dsInv.DataSet(), nullptr);
    // With no dataset behind the data source, the open still uses "i2".
    items->Open();
    EXPECT_EQ(items->RecordCount(), 1);
}
