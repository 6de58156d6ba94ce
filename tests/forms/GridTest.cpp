#include "forms/DBGrid.h"
#include "platform/data/DataSource.h"
#include "platform/data/VirtualTable.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A table of five rows with a text and a flag, shown in a grid.
class Grid : public ::testing::Test {
protected:
    void SetUp() override {
        FTable.AddField(QStringLiteral("Name"), ftString, 40);
        FTable.AddField(QStringLiteral("Flag"), ftBoolean);
        FTable.Open();
        for (int i = 1; i <= 5; ++i) {
            FTable.Append();
            FTable.FieldByName(QStringLiteral("Name"))->SetValue(QStringLiteral("row %1").arg(i));
            FTable.FieldByName(QStringLiteral("Flag"))->SetValue(i % 2 == 0);
            FTable.Post();
        }
        FSource.SetDataSet(&FTable);
        FGrid.resize(400, 300);
        FGrid.SetDataSource(&FSource,
                            {{QStringLiteral("Name"), {}, 150}, {QStringLiteral("Flag"), {}, 0}});
        FGrid.show();
    }

    int GridRow() const { return FGrid.currentIndex().row(); }

    TVirtualTable FTable;
    TDataSource FSource;
    TDBGrid FGrid;
};

} // namespace

TEST_F(Grid, CurrentRowIsTheCursorBothWays) {
    FTable.SetRecNo(3);
    EXPECT_EQ(GridRow(), 2);
    EXPECT_TRUE(FGrid.selectionModel()->isRowSelected(2, QModelIndex())) << "the whole row";

    const QRect cell = FGrid.visualRect(FGrid.model()->index(4, 1));
    QTest::mouseClick(FGrid.viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(FTable.RecNo(), 5);

    QTest::keyClick(&FGrid, Qt::Key_Up);
    EXPECT_EQ(FTable.RecNo(), 4);

    // Rows that go keep the grid on the cursor.
    FTable.Delete();
    EXPECT_EQ(GridRow(), FTable.RecNo() - 1);
    FTable.Close();
    EXPECT_EQ(FGrid.model()->rowCount(), 0);
    EXPECT_FALSE(FGrid.currentIndex().isValid());
}

TEST_F(Grid, ReadOnlyWithWidthsThatSurviveAReset) {
    EXPECT_EQ(FGrid.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(FGrid.model()->flags(FGrid.model()->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_EQ(FGrid.columnWidth(0), 150);
    const int fitted = FGrid.columnWidth(1);
    EXPECT_GE(fitted, FGrid.horizontalHeader()->fontMetrics().horizontalAdvance("Flag"));
    EXPECT_GT(FGrid.horizontalHeader()->height(), FGrid.fontMetrics().height())
        << "the headers are tall enough for their captions";

    FTable.Close();
    FTable.Open();
    EXPECT_EQ(FGrid.columnWidth(0), 150) << "a reset of the rows keeps the widths";
    EXPECT_EQ(FGrid.columnWidth(1), fitted);

    // A column the user widened stays so.
    FGrid.horizontalHeader()->resizeSection(0, 220);
    FTable.Close();
    FTable.Open();
    EXPECT_EQ(FGrid.columnWidth(0), 220);
}

TEST_F(Grid, MenuIsAskedForAtThePointerOrBesideTheCurrentRow) {
    QList<QPoint> asked;
    QObject::connect(&FGrid, &TDBGrid::PopupRequested,
                     [&](const QPoint& APoint) { asked.append(APoint); });
    FTable.SetRecNo(2);

    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QApplication::sendEvent(&FGrid, &key);
    const QRect row = FGrid.visualRect(FGrid.model()->index(1, 0));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], FGrid.viewport()->mapToGlobal(row.bottomLeft() + QPoint(8, 0)));

    const QPoint pointer = FGrid.viewport()->mapToGlobal(QPoint(30, 40));
    QContextMenuEvent mouse(QContextMenuEvent::Mouse, QPoint(30, 40), pointer);
    QApplication::sendEvent(FGrid.viewport(), &mouse);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1], pointer);
}
