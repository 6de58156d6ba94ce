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

TEST_F(Grid, HeaderClicksSortAndTheCursorFollowsTheRowShown) {
    // Each click somewhere else on the header, so that two are not taken for a double click.
    int clicks = 0;
    const auto headerClick = [this, &clicks](int AColumn) {
        QHeaderView* header = FGrid.horizontalHeader();
        const int x = header->sectionViewportPosition(AColumn) + 10 + (clicks++ % 3) * 40;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    };
    const auto shownNames = [this] {
        QStringList names;
        for (int row = 0; row < FGrid.model()->rowCount(); ++row) {
            names.append(FGrid.model()->index(row, 0).data().toString());
        }
        return names;
    };
    FTable.SetRecNo(2);
    headerClick(0);
    EXPECT_EQ(shownNames(), (QStringList{"row 1", "row 2", "row 3", "row 4", "row 5"}));
    headerClick(0);
    EXPECT_EQ(shownNames(), (QStringList{"row 5", "row 4", "row 3", "row 2", "row 1"}));
    // The current row stays the one the cursor is on, now shown fourth.
    EXPECT_EQ(GridRow(), 3);
    EXPECT_EQ(FTable.RecNo(), 2);
    // Moving in the sorted grid moves the cursor to the row shown there.
    QTest::keyClick(&FGrid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(FTable.FieldByName(QStringLiteral("Name"))->AsString(), QStringLiteral("row 5"));
    QTest::keyClick(&FGrid, Qt::Key_Down);
    EXPECT_EQ(FTable.FieldByName(QStringLiteral("Name"))->AsString(), QStringLiteral("row 4"));
    // A third click puts the dataset's order back.
    headerClick(0);
    EXPECT_EQ(shownNames(), (QStringList{"row 1", "row 2", "row 3", "row 4", "row 5"}));
    EXPECT_EQ(GridRow(), 3);

    // A filter that hides the current row: the first row shown becomes current, the cursor
    // with it; one that hides every row leaves no current row.
    FGrid.FilterModel()->SetSearchText(QStringLiteral("row 2"));
    EXPECT_EQ(shownNames(), (QStringList{"row 2"}));
    EXPECT_TRUE(FGrid.HasCurrentRow());
    EXPECT_EQ(FTable.RecNo(), 2);
    FGrid.FilterModel()->SetSearchText(QStringLiteral("nothing"));
    EXPECT_FALSE(FGrid.HasCurrentRow());
    EXPECT_EQ(FGrid.ShownRowCount(), 0);
    EXPECT_EQ(FGrid.TotalRowCount(), 5);
    FGrid.FilterModel()->SetSearchText(QString());
    EXPECT_TRUE(FGrid.HasCurrentRow());

    // The cursor moved by the program to a row the filter hides comes back to a row shown.
    FGrid.FilterModel()->SetSearchText(QStringLiteral("row 3"));
    FTable.SetRecNo(5);
    EXPECT_EQ(FTable.FieldByName(QStringLiteral("Name"))->AsString(), QStringLiteral("row 3"));
    EXPECT_EQ(GridRow(), 0);
}
