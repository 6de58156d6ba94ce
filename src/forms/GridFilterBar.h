#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

// Threads: GUI thread only.

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class TDBGrid;

// The row above a grid that narrows what it shows: a search box (the grid's search columns,
// letter case ignored, anywhere in the text), and a choice of one value of a column (a status),
// with the count of the rows shown. Typing waits a moment before the grid is filtered, so a
// large grid is not filtered once per key; Enter filters at once and Escape empties the box.
class TGridFilterBar : public QWidget {
    Q_OBJECT

public:
    // AValueCaption and AValues: the caption of the choice and its values ("All" is added in
    // front); no choice when AValueColumn is -1.
    TGridFilterBar(TDBGrid* AGrid, const QList<int>& ASearchColumns, int AValueColumn,
                   const QString& AValueCaption, const QStringList& AValues,
                   QWidget* AParent = nullptr);

    QLineEdit* edtSearch;
    QComboBox* cbValue; // null without a choice
    QLabel* lblRows;

    // Applies what the box holds now instead of waiting.
    void ApplySearch();
    // Empties the box and the choice.
    void Reset();

private:
    void ShowRowCount();

    TDBGrid* FGrid;
    int FValueColumn;
    QTimer* FDelay;
};
