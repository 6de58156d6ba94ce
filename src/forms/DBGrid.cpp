#include "forms/DBGrid.h"

#include "platform/data/DataSource.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>

namespace {
// Column headers whose height follows the font, whatever height a model's size hint gives:
// the width is the model's to say, the height is the grid's.
class TGridHeader : public QHeaderView {
public:
    explicit TGridHeader(QWidget* AParent) : QHeaderView(Qt::Horizontal, AParent) {}

protected:
    QSize sectionSizeFromContents(int ALogicalIndex) const override {
        QSize size = QHeaderView::sectionSizeFromContents(ALogicalIndex);
        size.setHeight(qMax(size.height(), fontMetrics().height() + 8));
        return size;
    }
};
} // namespace

TDBGrid::TDBGrid(QWidget* AParent) : QTableView(AParent) {
    setHorizontalHeader(new TGridHeader(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time; dragging with the button held moves the current row with the mouse.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Tab leaves the grid instead of walking its cells.
    setTabKeyNavigation(false);
    setAlternatingRowColors(true);
    verticalHeader()->hide();
    // Fixed row heights keep scrolling through a few hundred thousand rows cheap: no row is
    // measured.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int AColumn, int, int ANewSize) {
                if (!FApplyingWidths) {
                    FUserWidths[AColumn] = ANewSize;
                }
            });
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    FFilter = new TDataSetFilterModel(this);
    setModel(FFilter);
    // Unsorted until the user clicks a header; a third click puts the dataset's order back.
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorClearable(true);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    horizontalHeader()->setSortIndicatorShown(true);
    setSortingEnabled(true);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& ACurrent, const QModelIndex&) {
                ViewCurrentRowChanged(ACurrent);
            });
    const auto shownRowsChanged = [this] {
        KeepCurrentShown();
        Q_EMIT ShownRowsChanged();
    };
    connect(FFilter, &QAbstractItemModel::modelReset, this, shownRowsChanged);
    connect(FFilter, &QAbstractItemModel::layoutChanged, this, shownRowsChanged);
    connect(FFilter, &QAbstractItemModel::rowsRemoved, this, shownRowsChanged);
    connect(FFilter, &QAbstractItemModel::rowsInserted, this, shownRowsChanged);
}

void TDBGrid::SetDataSource(TDataSource* ADataSource, const QList<TGridColumn>& AColumns) {
    TDataSetModel* oldModel = FModel;
    FModel = nullptr;
    if (ADataSource && ADataSource->DataSet()) {
        FModel = new TDataSetModel(ADataSource->DataSet(), AColumns, this);
    }
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    FFilter->sort(-1);
    FFilter->setSourceModel(FModel);
    delete oldModel;
    FColumns = AColumns;
    FUserWidths.clear();
    if (!FModel) {
        return;
    }
    FitColumns();
    connect(FModel, &QAbstractItemModel::modelReset, this, &TDBGrid::FitColumns);
    connect(FModel, &TDataSetModel::CurrentRowChanged, this, &TDBGrid::ModelCurrentRowChanged);
    ModelCurrentRowChanged(FModel->CurrentRow());
}

bool TDBGrid::HasCurrentRow() const {
    return FModel && currentIndex().isValid();
}

int TDBGrid::ShownRowCount() const {
    return FModel ? FFilter->rowCount() : 0;
}

int TDBGrid::TotalRowCount() const {
    return FModel ? FModel->rowCount() : 0;
}

void TDBGrid::KeepCurrentShown() {
    // A row being inserted or edited keeps the cursor: moving it would post or cancel the row.
    if (!FModel || FFollowing || !FModel->Source() || FModel->Source()->State() != dsBrowse) {
        return;
    }
    const int cursor = FModel->CurrentRow();
    if (FFilter->ViewRow(cursor) >= 0) {
        ModelCurrentRowChanged(cursor);
        return;
    }
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        // The grid shows a current row the cursor is not on: the cursor follows the grid.
        ViewCurrentRowChanged(current);
    } else if (FFilter->rowCount() > 0) {
        const QModelIndex first = FFilter->index(0, 0);
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
        scrollTo(first);
    }
}

// A reset of the model brings the header's default widths back: the grid puts its own back.
// Columns without a width of their own take the width of their caption or of what the rows in
// view show, whichever is wider. A column's own width was chosen for a narrower face than many
// desktops use: it grows to what the rows in view show, up to twice itself, so that a status or
// a location is not cut off. A column the user resized keeps the user's width.
void TDBGrid::FitColumns() {
    if (!FModel) {
        return;
    }
    FApplyingWidths = true;
    for (int i = 0; i < FColumns.size() && i < FModel->columnCount(); ++i) {
        const int design = FColumns[i].Width;
        // Only the rows in view are measured, so this stays cheap at any number of rows.
        const int content = sizeHintForColumn(i);
        int width;
        if (FUserWidths.contains(i)) {
            width = FUserWidths[i];
        } else if (design <= 0) {
            width = qMax(horizontalHeader()->sectionSizeHint(i), content);
        } else {
            width = qMax(design, qMin(content, 2 * design));
        }
        setColumnWidth(i, width);
    }
    FApplyingWidths = false;
}

void TDBGrid::ModelCurrentRowChanged(int ARow) {
    if (FFollowing || !FModel) {
        return;
    }
    const int shown = FFilter->ViewRow(ARow);
    if (ARow >= 0 && shown < 0) {
        // The cursor went to a row the sort or the filter hides: it comes back to a row the
        // user sees.
        KeepCurrentShown();
        return;
    }
    FFollowing = true;
    const QModelIndex current = currentIndex();
    if (ARow < 0) {
        selectionModel()->clearCurrentIndex();
        selectionModel()->clearSelection();
    } else if (!current.isValid() || current.row() != shown) {
        const QModelIndex target = FFilter->index(shown, current.isValid() ? current.column() : 0);
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
        scrollTo(target);
    } else if (!selectionModel()->isRowSelected(shown, QModelIndex())) {
        selectionModel()->select(current,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    FFollowing = false;
}

void TDBGrid::ViewCurrentRowChanged(const QModelIndex& ACurrent) {
    if (FFollowing || !FModel || !ACurrent.isValid()) {
        return;
    }
    FFollowing = true;
    FModel->SetCurrentRow(FFilter->SourceRow(ACurrent.row()));
    FFollowing = false;
}

void TDBGrid::contextMenuEvent(QContextMenuEvent* AEvent) {
    QPoint where = AEvent->globalPos();
    if (AEvent->reason() != QContextMenuEvent::Mouse) {
        // From the keyboard: beside the current row, or the grid's top-left corner without one.
        const QRect row = visualRect(currentIndex());
        const QPoint local = currentIndex().isValid() && viewport()->rect().intersects(row)
                                 ? row.bottomLeft() + QPoint(8, 0)
                                 : QPoint(8, 8);
        where = viewport()->mapToGlobal(local);
    }
    AEvent->accept();
    Q_EMIT PopupRequested(where);
}
