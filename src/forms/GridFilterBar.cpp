/*
 * Builds the filter row for a TDBGrid and turns its inputs into calls on the grid's filter model.
 * Search text waits on a 300 ms single-shot timer that each keystroke restarts, while Enter and
 * the value choice apply at once. The row-count label follows the grid's ShownRowsChanged signal
 * and is also filled once during construction, so it is right before any filter runs.
 */
#include "forms/GridFilterBar.h"

#include "forms/DBGrid.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>

namespace {

// A search box where Escape empties the box instead of closing anything.
class TSearchEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* AEvent) override {
        // Escape is swallowed only while the box has text; on an empty box it passes on to the
        // base class, so a dialog's own Escape still works.
        if (AEvent->key() == Qt::Key_Escape && !text().isEmpty()) {
            clear();
            AEvent->accept();
            return;
        }
        QLineEdit::keyPressEvent(AEvent);
    }
};

} // namespace

TGridFilterBar::TGridFilterBar(TDBGrid* AGrid, const QList<int>& ASearchColumns, int AValueColumn,
                               const QString& AValueCaption, const QStringList& AValues,
                               QWidget* AParent)
    : QWidget(AParent), cbValue(nullptr), FGrid(AGrid), FValueColumn(AValueColumn) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* searchLabel = new QLabel(QStringLiteral("&Find:"), this);
    edtSearch = new TSearchEdit(this);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setClearButtonEnabled(true);
    edtSearch->setPlaceholderText(
        QStringLiteral("Evidence number, description, status or location"));
    edtSearch->setToolTip(QStringLiteral(
        "Shows the rows whose evidence number, description, status or location contains "
        "the text (Escape empties the box)"));
    searchLabel->setBuddy(edtSearch);
    layout->addWidget(searchLabel);
    layout->addWidget(edtSearch, 1);
    if (AValueColumn >= 0) {
        auto* valueLabel = new QLabel(AValueCaption, this);
        cbValue = new QComboBox(this);
        cbValue->setObjectName(QStringLiteral("cbValue"));
        // The "All" entry carries an empty string as its data, and SetValueFilter receives that
        // string when "All" is chosen.
        cbValue->addItem(QStringLiteral("All"), QString());
        for (const QString& value : AValues) {
            cbValue->addItem(value, value);
        }
        valueLabel->setBuddy(cbValue);
        layout->addWidget(valueLabel);
        layout->addWidget(cbValue);
        connect(cbValue, &QComboBox::currentIndexChanged, this, [this] {
            FGrid->FilterModel()->SetValueFilter(FValueColumn, cbValue->currentData().toString());
        });
    }
    lblRows = new QLabel(this);
    lblRows->setObjectName(QStringLiteral("lblRows"));
    // Wide enough for a six-digit count over a six-digit total, so the label keeps its width as
    // the counts change.
    lblRows->setMinimumWidth(
        lblRows->fontMetrics().horizontalAdvance(QStringLiteral("250,000 of 250,000 rows")));
    lblRows->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(lblRows);

    FGrid->FilterModel()->SetSearchColumns(ASearchColumns);
    FDelay = new QTimer(this);
    FDelay->setSingleShot(true);
    FDelay->setInterval(300);
    connect(FDelay, &QTimer::timeout, this, &TGridFilterBar::ApplySearch);
    // Each textChanged restarts the timer, so the search runs 300 ms after the last keystroke;
    // qOverload picks start() without an interval.
    connect(edtSearch, &QLineEdit::textChanged, FDelay, qOverload<>(&QTimer::start));
    connect(edtSearch, &QLineEdit::returnPressed, this, &TGridFilterBar::ApplySearch);
    connect(FGrid, &TDBGrid::ShownRowsChanged, this, &TGridFilterBar::ShowRowCount);
    ShowRowCount();
}

void TGridFilterBar::ApplySearch() {
    // Stopping the timer keeps a pending delayed search from running again after Enter has already
    // applied the text.
    FDelay->stop();
    FGrid->FilterModel()->SetSearchText(edtSearch->text());
}

void TGridFilterBar::Reset() {
    edtSearch->clear();
    // Applied at once instead of being left to the timer that clear() started.
    ApplySearch();
    if (cbValue) {
        // Index 0 fires currentIndexChanged, which applies the empty value filter; nothing fires
        // when the index is already 0.
        cbValue->setCurrentIndex(0);
    }
}

void TGridFilterBar::ShowRowCount() {
    const QLocale locale;
    const int shown = FGrid->ShownRowCount();
    const int total = FGrid->TotalRowCount();
    // Example: 1234 shown of 5000 in an English locale reads "1,234 of 5,000 rows"; equal counts
    // give only "5,000 rows".
    lblRows->setText(
        shown == total
            ? QStringLiteral("%1 rows").arg(locale.toString(total))
            : QStringLiteral("%1 of %2 rows").arg(locale.toString(shown), locale.toString(total)));
}
