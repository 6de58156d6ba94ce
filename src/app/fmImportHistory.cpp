/*
 * A modal list of an inventory's earlier imports. The constructor asks the session to open its
 * import history and binds the session's qryImports to a grid through a data source the dialog
 * owns. It sets the label text and the report button by whether that query has rows. The report
 * button hands the work to the session's ExportImportReport, and Close accepts the dialog.
 */
#include "app/fmImportHistory.h"

#include "forms/DBGrid.h"
#include "inventory/InventorySession.h"
#include "platform/data/DataSource.h"
#include "platform/runtime/UnhandledErrors.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfrmImportHistory::TfrmImportHistory(TInventorySession* ASession, const QString& AInventoryKey,
                                     const QString& ADescription, QWidget* AParent)
    : QDialog(AParent), FSession(ASession) {
    setObjectName(QStringLiteral("frmImportHistory"));
    setWindowTitle(QStringLiteral("Earlier Imports"));
    resize(520, 360);
    // Opened first, because the label text and the report button's state below both read this
    // query.
    FSession->OpenImportHistory(AInventoryKey);
    TQvMSQuery* imports = FSession->ImportHistory()->qryImports;

    auto* layout = new QVBoxLayout(this);
    lblInventory = new QLabel(this);
    lblInventory->setObjectName(QStringLiteral("lblInventory"));
    lblInventory->setWordWrap(true);
    lblInventory->setTextFormat(Qt::PlainText);
    lblInventory->setText(
        imports->IsEmpty()
            ? QStringLiteral("Nothing has been imported into %1 yet.").arg(ADescription)
            : QStringLiteral("Imports into %1, newest first. Rows a later import wrote again "
                             "count with the later one.")
                  .arg(ADescription));
    layout->addWidget(lblInventory);

    dbgImports = new TDBGrid(this);
    dbgImports->setObjectName(QStringLiteral("dbgImports"));
    dbgImports->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Unparented and owned by the unique_ptr, so its lifetime follows the dialog object and not
    // its widget tree.
    FSource = std::make_unique<TDataSource>(nullptr);
    FSource->SetDataSet(imports);
    dbgImports->SetDataSource(FSource.get(), {{QStringLiteral("ScanDate"), {}, 180},
                                              {QStringLiteral("UserName"), {}, 120},
                                              {QStringLiteral("Items"), {}, 80}});
    dbgImports->setAccessibleName(QStringLiteral("Earlier imports"));
    layout->addWidget(dbgImports, 1);

    auto* buttons = new QHBoxLayout();
    btnReport = new QPushButton(QStringLiteral("Save &Report..."), this);
    btnReport->setObjectName(QStringLiteral("btnReport"));
    btnReport->setToolTip(QStringLiteral("Save the report of the selected import as PDF"));
    btnReport->setEnabled(!imports->IsEmpty());
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    buttons->addStretch(1);
    buttons->addWidget(btnReport);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    connect(btnReport, &QPushButton::clicked, this, [this] { btnReportClick(); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    btnClose->setDefault(true);
    dbgImports->setFocus();
}

TfrmImportHistory::~TfrmImportHistory() {
    // FSource is destroyed right after this body, while the grid, a child widget, is deleted later
    // by QDialog's destructor. Without this detach the grid would keep pointing at a freed source.
    dbgImports->SetDataSource(nullptr, {});
}

void TfrmImportHistory::btnReportClick() {
    // Caught so that an export error is shown to the user and does not leave the Qt slot as an
    // exception.
    try {
        FSession->ExportImportReport();
    } catch (...) {
        HandleUnhandledError(std::current_exception());
    }
}
