// The scanned-items grid at the size of a full property room (250,000 rows, the eleven columns
// the main window shows): paging down through it with the keyboard (the dataset's cursor follows
// the grid) and jumping to places with the scroll bar, each step painted, against a plain
// QTableView over a vector of the same texts. Memory: what the grid adds to the loaded table.
//
// Sort and filter: the same number of rows in a table shaped like the scanned items (evidence
// number, description, two location numbers with their descriptions looked up in a table of
// 2,000 locations, a calculated status), shown in the grid; a click on a header's sort, a
// search text, a status choice, each painted, against std::stable_sort of the same texts
// (letter case folded beforehand) and a linear pass over them.
#include "../BenchSupport.h"
#include "forms/DBGrid.h"
#include "platform/data/DataSetFilterModel.h"
#include "platform/data/DataSource.h"
#include "platform/data/VirtualTable.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <array>
#include <malloc.h>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace {

// The row count of every table and vector in both halves, and the modulus of EvidenceNumber.
constexpr int Rows = 250000;
// Page Down presses per Scroll, each followed by a paint.
constexpr int Pages = 300;
// Scroll bar jumps per Scroll, made after the paging.
constexpr int Jumps = 300;
// The order of these names is the field order of ItemsTable, the column order of TRawModel and the
// index Cell switches on, so 0 is the status and 3 and 4 the two locations.
const char* const Columns[] = {
    "Status", "Article", "Description", "FoundLocation", "ExpectedLocation", "Archive", "Custody",
    "Serno",  "OAN",     "Modelno",     "Brand"};
// Must equal the number of names in Columns: TRawModel's std::array and the Fields(c) loop are
// sized by it, while the loops over Columns use the array's own length.
constexpr int ColumnCount = 11;

// Gives both sides the same text for a cell, so the grid and the plain view paint identical
// strings. For row 14, column 0 is "Wrong Location" (14 % 7 is 0), column 3 is "MAIN
// STATION/EVID-1/SHELF 2/BAY 4" (14 % 6 and 14 % 5), column 5 is "False" and column 1 is "Article
// 14".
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
        // Columns 1, 2 and 7 to 10 hold the column's name and the row number.
        return QStringLiteral("%1 %2").arg(QLatin1String(Columns[AColumn])).arg(ARow);
    }
}

// Fills a dataset with one string field of width 200 per name in Columns, in that order, and
// leaves it on its first record. The benches call it outside their timed loops.
std::unique_ptr<TVirtualTable> ItemsTable() {
    auto table = std::make_unique<TVirtualTable>();
    for (const char* name : Columns) {
        table->AddField(QLatin1String(name), ftString, 200);
    }
    table->Open();
    // Paired with EnableControls after the loop, so the 250,000 appends and posts run between the
    // two.
    table->DisableControls();
    for (int row = 0; row < Rows; ++row) {
        table->Append();
        for (int c = 0; c < ColumnCount; ++c) {
            // Fields are taken by position, which follows the AddField order above.
            table->Fields(c)->SetAsString(Cell(row, c));
        }
        table->Post();
    }
    table->EnableControls();
    // BM_ItemsGridScroll relies on starting here: a record number still at 1 after scrolling means
    // the grid never moved the cursor.
    table->First();
    return table;
}

// The yardstick model: every text is made once in the constructor, and data() answers by plain
// indexing with no dataset behind it.
class TRawModel : public QAbstractTableModel {
public:
    TRawModel() {
        // One allocation for all 250,000 rows, instead of regrowth during the fill.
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
    // Only the display role carries text; other roles get an empty QVariant, which Qt views treat
    // as no value.
    QVariant data(const QModelIndex& AIndex, int ARole) const override {
        if (ARole != Qt::DisplayRole) {
            return {};
        }
        return FRows[AIndex.row()][AIndex.column()];
    }
    // Gives column titles only; the vertical header gets no text from here.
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
    // Each call starts from the same place, the top with row 0 current, so every iteration pages
    // and jumps through the same rows.
    AView.scrollToTop();
    AView.setCurrentIndex(AView.model()->index(0, 0));
    for (int i = 0; i < Pages; ++i) {
        // sendEvent delivers the key at once, which moves the current row a page down. repaint
        // then paints synchronously instead of scheduling a paint, so the paint falls inside the
        // timed step.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(&AView, &key);
        AView.viewport()->repaint();
    }
    // A fixed seed gives the same sequence of numbers on every call and on both sides.
    std::mt19937 random(7);
    QScrollBar* bar = AView.verticalScrollBar();
    for (int i = 0; i < Jumps; ++i) {
        // Taking the draw modulo maximum + 1 keeps the value in 0..maximum inclusive. With a
        // maximum of 1,000, a draw of 2,503 becomes 2,503 % 1,001 = 501.
        bar->setValue(int(random() % unsigned(bar->maximum() + 1)));
        AView.viewport()->repaint();
    }
}

// Both views get the same size and row selection, so they paint the same area. processEvents
// handles the events that show() queued, the first paint among them, before timing begins.
void Prepare(QTableView& AView) {
    AView.resize(760, 420);
    AView.setSelectionBehavior(QAbstractItemView::SelectRows);
    AView.show();
    QApplication::processEvents();
}

// Binds the table to the grid through the data source, with one column per name at width 120, the
// width the plain view is given.
void ShowInGrid(TVirtualTable* ATable, TDataSource& ASource, TDBGrid& AGrid) {
    ASource.SetDataSet(ATable);
    QList<TGridColumn> columns;
    for (const char* name : Columns) {
        columns.append({QLatin1String(name), {}, 120});
    }
    AGrid.SetDataSource(&ASource, columns);
    Prepare(AGrid);
}

// Building the table and showing the grid happen once, before the loop, so they are not timed.
void BM_ItemsGridScroll(benchmark::State& AState) {
    auto table = ItemsTable();
    TDataSource source;
    TDBGrid grid;
    ShowInGrid(table.get(), source, grid);
    for (auto _ : AState) {
        Scroll(grid);
    }
    // Page Down moves the grid's current row. If the dataset still sits on its first record, the
    // grid's moves never reached it and the figure is marked as an error.
    if (table->RecNo() <= 1) {
        AState.SkipWithError("the dataset's cursor did not follow the grid");
    }
}
BENCHMARK(BM_ItemsGridScroll)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the same Scroll over TRawModel in a plain QTableView with the same column widths.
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

// Uses glibc's mallinfo2: uordblks counts bytes in chunks in use and hblkhd counts bytes in blocks
// obtained with mmap. Large allocations land in the second, so the sum covers both.
double HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

// What showing the loaded table in the grid costs beyond the table itself.
void BM_ItemsGridMemory(benchmark::State& AState) {
    // Runs once, as set by Iterations(1). The heap is sampled before the table, after it, and
    // after the grid has been shown and scrolled; the two differences are reported in MiB of
    // 1,048,576 bytes.
    for (auto _ : AState) {
        const double start = HeapInUse();
        auto table = ItemsTable();
        const double loaded = HeapInUse();
        TDataSource source;
        TDBGrid grid;
        ShowInGrid(table.get(), source, grid);
        // Scrolls first, so the rows the grid has painted are counted in its share.
        Scroll(grid);
        const double shown = HeapInUse();
        AState.counters["table_MiB"] = (loaded - start) / 1048576.0;
        AState.counters["grid_MiB"] = (shown - loaded) / 1048576.0;
    }
}
BENCHMARK(BM_ItemsGridMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Sort and filter ------------------------------------------------------------------------

constexpr int Locations = 2000;

// 7919 has no factor 2 or 5, the only prime factors of 250,000, so row times 7919 modulo Rows
// gives every number exactly once. Row 1 gives "EV-007919"; row 32 gives 253,408 % 250,000, which
// is "EV-003408" after padding to six digits.
QString EvidenceNumber(int ARow) {
    // Not in row order: a sort has work to do.
    return QStringLiteral("EV-%1").arg((qint64(ARow) * 7919) % Rows, 6, 10, QLatin1Char('0'));
}
// Cycles through nine words and adds a number below 1,000: row 5 is "ring 5" and row 1,012 is
// "Phone 12" (1,012 % 9 = 4). Rows with row % 9 equal to 5 and row % 1,000 of 12 or 120 to 129
// contain "ring 12", the text the search below looks for.
QString Description(int ARow) {
    static const char* const words[] = {"Bicycle", "wallet", "Laptop", "knife", "Phone",
                                        "ring",    "Camera", "bag",    "Tablet"};
    return QStringLiteral("%1 %2").arg(QLatin1String(words[ARow % 9])).arg(ARow % 1000);
}
// For location 1,234: 1,234 / 400 = 3; the letter is A + 1,234 / 20 % 20 = A + 1 = B; the bay is
// 1,234 % 20 = 14. That gives "MAIN STATION/EVID-3/SHELF B/BAY 14", and the 2,000 numbers give
// 2,000 different texts.
QString LocationName(int ALocno) {
    return QStringLiteral("MAIN STATION/EVID-%1/SHELF %2/BAY %3")
        .arg(ALocno / 400)
        .arg(QChar(QLatin1Char('A').unicode() + ALocno / 20 % 20))
        .arg(ALocno % 20);
}

// Items' lookup fields point at Locations. Members are destroyed in reverse order of declaration,
// so Items goes before the table it looks up in.
struct TItemsTable {
    TVirtualTable Locations;
    TVirtualTable Items;
};

std::unique_ptr<TItemsTable> ScannedItemsTable() {
    auto t = std::make_unique<TItemsTable>();
    // Holds location numbers 0 to 1,999 with their texts; the items' two number fields refer to
    // these.
    t->Locations.AddField(QStringLiteral("LOCNO"), ftLargeint);
    t->Locations.AddField(QStringLiteral("Description"), ftString, 79);
    t->Locations.Open();
    for (int l = 0; l < Locations; ++l) {
        t->Locations.Append();
        t->Locations.Fields(0)->SetAsLargeInt(l);
        t->Locations.Fields(1)->SetAsString(LocationName(l));
        t->Locations.Post();
    }
    TVirtualTable& items = t->Items;
    items.AddField(QStringLiteral("Evpno"), ftString, 15);
    items.AddField(QStringLiteral("Description"), ftString, 50);
    items.AddField(QStringLiteral("FoundLocno"), ftLargeint);
    items.AddField(QStringLiteral("ExpectedLocno"), ftLargeint);
    // Both lookups read Locations by number, so the item rows hold only the numbers.
    items.AddLookupField(QStringLiteral("FoundLocation"), ftString, 79,
                         QStringLiteral("FoundLocno"), &t->Locations, QStringLiteral("LOCNO"),
                         QStringLiteral("Description"));
    items.AddLookupField(QStringLiteral("ExpectedLocation"), ftString, 79,
                         QStringLiteral("ExpectedLocno"), &t->Locations, QStringLiteral("LOCNO"),
                         QStringLiteral("Description"));
    // Status is not stored: OnCalcFields fills it from the two location numbers, with "Match" when
    // they are equal.
    items.AddCalcField(QStringLiteral("Status"), ftString, 20);
    items.OnCalcFields = [](TDataSet* ADataSet) {
        const qint64 found = ADataSet->FieldByName(QStringLiteral("FoundLocno"))->AsLargeInt();
        const qint64 expected =
            ADataSet->FieldByName(QStringLiteral("ExpectedLocno"))->AsLargeInt();
        ADataSet->FieldByName(QStringLiteral("Status"))
            ->SetAsString(found == expected ? QStringLiteral("Match")
                                            : QStringLiteral("Wrong Location"));
    };
    items.Open();
    items.DisableControls();
    for (int row = 0; row < Rows; ++row) {
        items.Append();
        items.Fields(0)->SetAsString(EvidenceNumber(row));
        items.Fields(1)->SetAsString(Description(row));
        // Row 0 has expected 0 and found 1, so it is "Wrong Location"; row 1 has both at 1, so it
        // is "Match". Every 20th row differs, 12,500 of the 250,000.
        const int expected = row % Locations;
        // Fields(2) is FoundLocno and Fields(3) is ExpectedLocno, by the AddField order; the
        // lookup and calculated fields are not written.
        items.Fields(2)->SetAsLargeInt(row % 20 == 0 ? (expected + 1) % Locations : expected);
        items.Fields(3)->SetAsLargeInt(expected);
        items.Post();
    }
    items.EnableControls();
    items.First();
    return t;
}

// The grid's columns, the evidence number first as the window shows it.
const QList<TGridColumn> ItemColumns = {{QStringLiteral("Evpno"), {}, 120},
                                        {QStringLiteral("Status"), {}, 100},
                                        {QStringLiteral("Description"), {}, 200},
                                        {QStringLiteral("FoundLocation"), {}, 200},
                                        {QStringLiteral("ExpectedLocation"), {}, 200}};

// Members are made in declaration order, so Table exists before the constructor binds Source and
// Grid to it, and Grid is destroyed first.
struct TShownItems {
    std::unique_ptr<TItemsTable> Table = ScannedItemsTable();
    TDataSource Source;
    TDBGrid Grid;
    TShownItems() {
        Source.SetDataSet(&Table->Items);
        Grid.SetDataSource(&Source, ItemColumns);
        Prepare(Grid);
    }
};

// Made once, freed before the application.
std::unique_ptr<TShownItems> GShown;
// Made on the first call, which comes before the timed loop of whichever sort or filter bench runs
// first. All four benches then share one grid, so each one undoes the sort or filter it set.
TShownItems& Shown() {
    if (!GShown) {
        GShown = std::make_unique<TShownItems>();
    }
    return *GShown;
}

// A header's sort, both ways, as clicks do it; the dataset's order comes back between runs.
void SortBench(benchmark::State& AState, int AColumn) {
    // Each iteration times an ascending and a descending sort of the same column, each painted;
    // the "sorts" counter of 2 shows that the time covers two sorts.
    TDBGrid& grid = Shown().Grid;
    for (auto _ : AState) {
        grid.sortByColumn(AColumn, Qt::AscendingOrder);
        grid.viewport()->repaint();
        grid.sortByColumn(AColumn, Qt::DescendingOrder);
        grid.viewport()->repaint();
        // Kept out of the timing, so only the two sorts count and the next iteration again starts
        // from the dataset's order.
        AState.PauseTiming();
        grid.horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        grid.FilterModel()->sort(-1);
        AState.ResumeTiming();
    }
    AState.counters["sorts"] = 2;
}
void BM_GridSortNumber(benchmark::State& AState) {
    // Grid column 0 is Evpno in ItemColumns; it is paired with the raw sort of Texts[0].
    SortBench(AState, 0);
}
BENCHMARK(BM_GridSortNumber)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
void BM_GridSortLocation(benchmark::State& AState) {
    // Grid column 3 is FoundLocation, a looked-up text with only 2,000 distinct values; it is
    // paired with the raw sort of Texts[3].
    SortBench(AState, 3);
}
BENCHMARK(BM_GridSortLocation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A search as the filter box applies it, then the box emptied; and a status choice.
void BM_GridFilterSearch(benchmark::State& AState) {
    TDBGrid& grid = Shown().Grid;
    // Searches all five grid columns, the same five texts per row that the raw search goes
    // through.
    grid.FilterModel()->SetSearchColumns({0, 1, 2, 3, 4});
    int shown = 0;
    for (auto _ : AState) {
        // Only descriptions can hold "ring 12"; no evidence number, status or location text does.
        // So the count read below should equal the raw search's.
        grid.FilterModel()->SetSearchText(QStringLiteral("ring 12"));
        grid.viewport()->repaint();
        shown = grid.ShownRowCount();
        // Emptying the box is timed too, with its repaint.
        grid.FilterModel()->SetSearchText(QString());
        grid.viewport()->repaint();
    }
    AState.counters["shown"] = shown;
}
BENCHMARK(BM_GridFilterSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_GridFilterStatus(benchmark::State& AState) {
    TDBGrid& grid = Shown().Grid;
    int shown = 0;
    for (auto _ : AState) {
        // Column 1 is Status. Every 20th row, 12,500 in all, has "Wrong Location", so "shown"
        // should read 12,500.
        grid.FilterModel()->SetValueFilter(1, QStringLiteral("Wrong Location"));
        grid.viewport()->repaint();
        shown = grid.ShownRowCount();
        // Set back to an empty text and repainted within the timing, as the search box is emptied
        // above.
        grid.FilterModel()->SetValueFilter(1, QString());
        grid.viewport()->repaint();
    }
    AState.counters["shown"] = shown;
}
BENCHMARK(BM_GridFilterStatus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The raw side: the same texts in vectors, folded once, sorted both ways with std::stable_sort
// over row numbers; a search as one pass over five texts a row, and back.
struct TRawItems {
    // Kept in ItemColumns order, so index 0 is the evidence number and index 3 the found location,
    // matching the grid's sort columns.
    std::vector<QString> Texts[5];
    TRawItems() {
        for (auto& column : Texts) {
            column.reserve(Rows);
        }
        for (int row = 0; row < Rows; ++row) {
            const int expected = row % Locations;
            const int found = row % 20 == 0 ? (expected + 1) % Locations : expected;
            Texts[0].push_back(EvidenceNumber(row));
            // Uses the same rule as OnCalcFields, so the status texts agree with the grid's.
            Texts[1].push_back(found == expected ? QStringLiteral("Match")
                                                 : QStringLiteral("Wrong Location"));
            Texts[2].push_back(Description(row));
            // The text that a lookup of this number shows in the grid.
            Texts[3].push_back(LocationName(found));
            Texts[4].push_back(LocationName(expected));
        }
    }
};
// Built on the first call, before the loop of the first raw bench, so it is not timed.
TRawItems& Raw() {
    static TRawItems raw;
    return raw;
}

// Folding runs inside each iteration, once for both sorts. std::stable_sort keeps equal keys in
// row order in both directions; this matters for the location column, where 250,000 rows share
// 2,000 texts.
void RawSortBench(benchmark::State& AState, int AColumn) {
    const std::vector<QString>& texts = Raw().Texts[AColumn];
    for (auto _ : AState) {
        std::vector<QString> keys;
        keys.reserve(texts.size());
        for (const QString& t : texts) {
            keys.push_back(t.toCaseFolded());
        }
        std::vector<int> order(texts.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
        // DoNotOptimize keeps the computed order from being discarded as unused.
        benchmark::DoNotOptimize(order.data());
        // Resets to row order, so the descending sort starts from the same order the ascending one
        // did.
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return keys[size_t(b)] < keys[size_t(a)]; });
        benchmark::DoNotOptimize(order.data());
    }
}
void BM_RawSortNumber(benchmark::State& AState) {
    RawSortBench(AState, 0);
}
BENCHMARK(BM_RawSortNumber)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
void BM_RawSortLocation(benchmark::State& AState) {
    RawSortBench(AState, 3);
}
BENCHMARK(BM_RawSortLocation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_RawFilterSearch(benchmark::State& AState) {
    const TRawItems& raw = Raw();
    const QString search = QStringLiteral("ring 12");
    int shown = 0;
    for (auto _ : AState) {
        std::vector<int> rows;
        // A row counts once: the first of its five texts that contains the search, in any letter
        // case, adds the row and stops the inner loop.
        for (int row = 0; row < Rows; ++row) {
            for (const auto& column : raw.Texts) {
                if (column[size_t(row)].contains(search, Qt::CaseInsensitive)) {
                    rows.push_back(row);
                    break;
                }
            }
        }
        shown = int(rows.size());
        benchmark::DoNotOptimize(rows.data());
    }
    AState.counters["shown"] = shown;
}
BENCHMARK(BM_RawFilterSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

// The QApplication exists before any bench makes a widget. Both grid filter benches are read
// against the one raw pass.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int result = RunWithRatios(argc, argv,
                                     {{"BM_ItemsGridScroll", "BM_RawGridScroll"},
                                      {"BM_GridSortNumber", "BM_RawSortNumber"},
                                      {"BM_GridSortLocation", "BM_RawSortLocation"},
                                      {"BM_GridFilterSearch", "BM_RawFilterSearch"},
                                      {"BM_GridFilterStatus", "BM_RawFilterSearch"}});
    // Destroys the shared grid while the QApplication still exists; as a global it would otherwise
    // outlive main's QApplication.
    GShown.reset();
    return result;
}
