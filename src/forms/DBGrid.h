#pragma once

#include "platform/data/DataSetFilterModel.h"
#include "platform/data/DataSetModel.h"

#include <QHash>
#include <QList>
#include <QTableView>

// Threads: GUI thread only.

class QContextMenuEvent;
class TDataSource;

// A read-only grid over a data source: whole rows selected, no editing, inserting or deleting in
// the grid, one row current. The grid's current row is the dataset's cursor both ways, and the
// focused row follows the mouse while the button is held. The context-menu key opens the
// grid's menu beside the current row, the mouse at the pointer.
//
// A click on a column's header sorts the rows by it (again: the other way round; a third time:
// the dataset's own order), and FilterModel() narrows them; the dataset keeps its order. The
// dataset's cursor is always on the row the user sees as current: when a sort or a filter hides
// it, the grid's current row becomes the first row shown and the cursor follows.
class TDBGrid : public QTableView {
    Q_OBJECT

public:
    explicit TDBGrid(QWidget* AParent = nullptr);

    // Shows the data source's dataset in the given columns; the widths are pixels, 0 taking the
    // field's display width.
    void SetDataSource(TDataSource* ADataSource, const QList<TGridColumn>& AColumns);
    TDataSetModel* DataModel() const { return FModel; }
    // The sorted and filtered rows the grid shows.
    TDataSetFilterModel* FilterModel() const { return FFilter; }
    // The grid shows a current row (false when the filter hides every row).
    bool HasCurrentRow() const;
    // Rows shown, and rows of the dataset.
    int ShownRowCount() const;
    int TotalRowCount() const;
    // Puts the columns' widths back: their own, grown to what the rows in view show (up to
    // twice their own), or the user's. Done by itself when the rows are read anew.
    void FitColumns();

Q_SIGNALS:
    // The grid's menu was asked for, by the mouse or the keyboard, at a point on the screen.
    void PopupRequested(const QPoint& AGlobalPos);
    // The rows shown changed in number (a filter, a load).
    void ShownRowsChanged();

protected:
    void contextMenuEvent(QContextMenuEvent* AEvent) override;

private:
    void ModelCurrentRowChanged(int ARow);
    void ViewCurrentRowChanged(const QModelIndex& ACurrent);
    // After rows were hidden or shown: a current row the user sees, and the cursor on it.
    void KeepCurrentShown();

    TDataSetModel* FModel = nullptr;
    TDataSetFilterModel* FFilter = nullptr;
    QList<TGridColumn> FColumns;
    QHash<int, int> FUserWidths; // columns the user resized
    bool FApplyingWidths = false;
    bool FFollowing = false;
};
