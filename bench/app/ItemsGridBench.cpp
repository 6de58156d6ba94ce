// The scanned-items grid at the size of a full property room (250,000 rows, the eleven columns
// the main window shows): paging down through it with the keyboard (the dataset's cursor follows
// the grid) and jumping to places with the scroll bar, each step painted, against a plain
// QTableView over a vector of the same texts. Memory: what the grid adds to the loaded table.
#include "../BenchSupport.h"
#include "forms/DBGrid.h"
#include "platform/data/DataSource.h"
#include "platform/data/VirtualTable.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTableView>

#include <array>
#include <malloc.h>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int Rows = 250000;
constexpr int Pages = 300;
constexpr int Jumps = 300;
const char* const Columns[] = {
    "Status", "Article", "Description", "FoundLocation", "ExpectedLocation", "Archive", "Custody",
    "Serno",  "OAN",     "Modelno",     "Brand"};
constexpr int ColumnCount = 11;

QString Cell(int ARow, int AColumn) {
    switch (AColumn) {
    case 0:
        return ARow % 7 == 0 ? QStringLiteral("Wrong Location") : QStringLiteral("Match");
    case 3:
    case 4:
        return QStringLiteral("MAIN STATION/EVID-1/SHELF %1/BAY %2").arg(ARow % 6).arg(ARow % 5);
    case 5:
    case 6:
        return ARow % 3 == 0 ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return QStringLiteral("%1 %2").arg(QLatin1String(Columns[AColumn])).arg(ARow);
    }
}

std::unique_ptr<TVirtualTable> ItemsTable() {
    auto table = std::make_unique<TVirtualTable>();
    for (const char* name : Columns) {
        table->AddField(QLatin1String(name), ftString, 200);
    }
    table->Open();
    table->DisableControls();
    for (int row = 0; row < Rows; ++row) {
        table->Append();
        for (int c = 0; c < ColumnCount; ++c) {
            table->Fields(c)->SetAsString(Cell(row, c));
        }
        table->Post();
    }
    table->EnableControls();
    table->First();
    return table;
}

class TRawModel : public QAbstractTableModel {
public:
    TRawModel() {
        FRows.reserve(Rows);
        for (int row = 0; row < Rows; ++row) {
            std::array<QString, ColumnCount> cells;
            for (int c = 0; c < ColumnCount; ++c) {
                cells[c] = Cell(row, c);
            }
            FRows.push_back(std::move(cells));
        }
    }
    int rowCount(const QModelIndex&) const override { return int(FRows.size()); }
    int columnCount(const QModelIndex&) const override { return ColumnCount; }
    QVariant data(const QModelIndex& AIndex, int ARole) const override {
        if (ARole != Qt::DisplayRole) {
            return {};
        }
        return FRows[AIndex.row()][AIndex.column()];
    }
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override {
        if (ARole != Qt::DisplayRole || AOrientation != Qt::Horizontal) {
            return {};
        }
        return QLatin1String(Columns[ASection]);
    }

private:
    std::vector<std::array<QString, ColumnCount>> FRows;
};

// Pages down from the top, then jumps to places spread over the rows, painting each step.
void Scroll(QTableView& AView) {
    AView.scrollToTop();
    AView.setCurrentIndex(AView.model()->index(0, 0));
    for (int i = 0; i < Pages; ++i) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(&AView, &key);
        AView.viewport()->repaint();
    }
    std::mt19937 random(7);
    QScrollBar* bar = AView.verticalScrollBar();
    for (int i = 0; i < Jumps; ++i) {
        bar->setValue(int(random() % unsigned(bar->maximum() + 1)));
        AView.viewport()->repaint();
    }
}

void Prepare(QTableView& AView) {
    AView.resize(760, 420);
    AView.setSelectionBehavior(QAbstractItemView::SelectRows);
    AView.show();
    QApplication::processEvents();
}

void ShowInGrid(TVirtualTable* ATable, TDataSource& ASource, TDBGrid& AGrid) {
    ASource.SetDataSet(ATable);
    QList<TGridColumn> columns;
    for (const char* name : Columns) {
        columns.append({QLatin1String(name), {}, 120});
    }
    AGrid.SetDataSource(&ASource, columns);
    Prepare(AGrid);
}

void BM_ItemsGridScroll(benchmark::State& AState) {
    auto table = ItemsTable();
    TDataSource source;
    TDBGrid grid;
    ShowInGrid(table.get(), source, grid);
    for (auto _ : AState) {
        Scroll(grid);
    }
    if (table->RecNo() <= 1) {
        AState.SkipWithError("the dataset's cursor did not follow the grid");
    }
}
BENCHMARK(BM_ItemsGridScroll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawGridScroll(benchmark::State& AState) {
    TRawModel model;
    QTableView view;
    view.setModel(&model);
    for (int c = 0; c < ColumnCount; ++c) {
        view.setColumnWidth(c, 120);
    }
    Prepare(view);
    for (auto _ : AState) {
        Scroll(view);
    }
}
BENCHMARK(BM_RawGridScroll)->Unit(benchmark::kMillisecond)->UseRealTime();

double HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

// What showing the loaded table in the grid costs beyond the table itself.
void BM_ItemsGridMemory(benchmark::State& AState) {
    for (auto _ : AState) {
        const double start = HeapInUse();
        auto table = ItemsTable();
        const double loaded = HeapInUse();
        TDataSource source;
        TDBGrid grid;
        ShowInGrid(table.get(), source, grid);
        Scroll(grid);
        const double shown = HeapInUse();
        AState.counters["table_MiB"] = (loaded - start) / 1048576.0;
        AState.counters["grid_MiB"] = (shown - loaded) / 1048576.0;
    }
}
BENCHMARK(BM_ItemsGridMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return RunWithRatios(argc, argv, {{"BM_ItemsGridScroll", "BM_RawGridScroll"}});
}
