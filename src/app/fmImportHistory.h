#pragma once

#include <QDialog>

#include <memory>

// Threads: GUI thread only.

class QLabel;
class QPushButton;
class TDBGrid;
class TDataSource;
class TInventorySession;

// The earlier imports of an inventory (date, user, rows), newest first, and the report of the
// one the user picks. What it lists and writes is the session's; the dialog only shows and asks.
class TfrmImportHistory : public QDialog {
    Q_OBJECT

public:
    // Lists the imports of the inventory AInventoryKey, described as ADescription.
    TfrmImportHistory(TInventorySession* ASession, const QString& AInventoryKey,
                      const QString& ADescription, QWidget* AParent = nullptr);
    ~TfrmImportHistory() override;

    QLabel* lblInventory;
    TDBGrid* dbgImports;
    QPushButton* btnReport;
    QPushButton* btnClose;

private:
    void btnReportClick();

    TInventorySession* FSession;
    std::unique_ptr<TDataSource> FSource;
};
