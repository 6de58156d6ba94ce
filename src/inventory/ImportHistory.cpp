/*
 * Lists an inventory's stored scan rows grouped into imports by ScanDate and user, and builds a
 * reconciliation report for the import selected in that list. The constructor sets up two
 * read-only queries on the given connection. qryImports holds one row per ScanDate and UserID pair
 * with its row count, newest first. qryImportItems holds the rows of one such pair joined to the
 * item master and the property type configuration, each row with a calculated Status. Open must
 * run before BuildReport, because BuildReport reads the current row of qryImports and the
 * inventory key that Open stored.
 */
#include "inventory/ImportHistory.h"

#include "inventory/ItemColumns.h"
#include "inventory/Reconciliation.h"

namespace {

// The user by the login name the window shows; the stored PerNo when no user has it.
const QString ImportsSql = QStringLiteral(
    "select I.ScanDate, I.UserID, coalesce((select min(U.UserName) from EmpMast..Users U "
    "where U.PerNo = I.UserID), I.UserID) as UserName, I.Items "
    "from (select S.ScanDate, coalesce(S.UserID, '') as UserID, count(*) as Items "
    "from EvidenceInvItems S "
    "where S.EvidenceInvKey = :InventoryKey "
    "group by S.ScanDate, coalesce(S.UserID, '')) I "
    "order by I.ScanDate desc");

// Matches UserID through the same coalesce to '' that ImportsSql groups by, so an import whose
// rows have a null UserID is found again through the empty string passed as :UserID. The left
// joins keep rows whose evidence number has no item, and those rows have a null ItemKey.
const QString ImportItemsSql = QStringLiteral(
    "select S.Evpno, S.FoundLocno, S.ExpectedLocno, S.Archive, S.Custody, S.ScanDate, S.UserID, "
    "Cfg.Description as Article, P.DESCRIPT as Description, P.SERNO as Serno, "
    "P.UNIQUEKEY as ItemKey, P.LOCNO as ItemLocno "
    "from EvidenceInvItems S "
    "left join EVP_PRP P on P.EVPNO = S.Evpno "
    "left join Cfg..CfgPropertyType Cfg on Cfg.UniqueKey = P.FK_PropertyType "
    "where S.EvidenceInvKey = :InventoryKey and S.ScanDate = :ScanDate "
    "and coalesce(S.UserID, '') = :UserID "
    "order by S.Evpno");

} // namespace

TImportHistory::TImportHistory(TComponent* AOwner, TMSConnection* AConnection,
                               TDataSet* ALocationLookup)
    : TComponent(AOwner), FConnection(AConnection) {
    qryImports = new TQvMSQuery(this);
    qryImports->SetName(QStringLiteral("qryImports"));
    qryImports->SetConnection(AConnection);
    qryImports->SetReadOnly(true);
    qryImports->SetSQL(ImportsSql);
    qryImports->AddField(QStringLiteral("ScanDate"), ftDateTime)
        ->SetDisplayLabel(QStringLiteral("Imported"));
    qryImports->AddField(QStringLiteral("UserID"), ftString, 10);
    qryImports->AddField(QStringLiteral("UserName"), ftString, 15)
        ->SetDisplayLabel(QStringLiteral("User"));
    qryImports->AddField(QStringLiteral("Items"), ftInteger)
        ->SetDisplayLabel(QStringLiteral("Rows"));

    qryImportItems = new TQvMSQuery(this);
    qryImportItems->SetName(QStringLiteral("qryImportItems"));
    qryImportItems->SetConnection(AConnection);
    qryImportItems->SetReadOnly(true);
    qryImportItems->SetSQL(ImportItemsSql);
    // Each report column gets its field through AddItemField, in this order. Description is given
    // 100 and the others pass -1.
    for (const TReportColumn c :
         {rcStatus, rcEvpno, rcFoundLocno, rcExpectedLocno, rcArchive, rcCustody, rcScanDate,
          rcUserID, rcArticle, rcDescription, rcSerno}) {
        AddItemField(qryImportItems, c, ALocationLookup, c == rcDescription ? 100 : -1);
    }
    // ItemKey and ItemLocno are not report columns; they feed the Status calculation below, and
    // BuildReport also hands ItemKey to Summarize.
    qryImportItems->AddField(QStringLiteral("ItemKey"), ftString, 22);
    qryImportItems->AddField(QStringLiteral("ItemLocno"), ftLargeint);
    AddItemField(qryImportItems, rcFoundLocation, ALocationLookup);
    AddItemField(qryImportItems, rcExpectedLocation, ALocationLookup);
    // Runs for each record and reads only fields of that record, so Status depends on nothing
    // outside the row.
    qryImportItems->OnCalcFields = [](TDataSet* ADataSet) {
        const auto field = [ADataSet](const char* AName) {
            return ADataSet->FieldByName(QLatin1String(AName));
        };
        // An evidence number the item master does not know has no item key.
        TItemStatus status =
            field("ItemKey")->IsNull()
                ? isUnknown
                : ScannedItemStatus(field("Archive")->AsBoolean(), field("Custody")->AsBoolean(),
                                    field("FoundLocno")->AsString(),
                                    field("ExpectedLocno")->AsString());
        // Found elsewhere, and the item is where it was found: the import moved it.
        if (status == isWrongLocation && !field("ItemLocno")->IsNull() &&
            field("ItemLocno")->AsString() == field("FoundLocno")->AsString()) {
            // Example: ExpectedLocno 12, FoundLocno 40 and the item master's LOCNO now 40; if
            // ScannedItemStatus gives isWrongLocation, the match turns it into isLocationUpdated.
            // If LOCNO is still 12, the status stays a wrong location.
            status = isLocationUpdated;
        }
        field("Status")->SetAsString(ItemStatusText(status));
    };
}

// Stores the key for BuildReport, then closes the query before setting the parameter so it runs
// again even when it was already open.
void TImportHistory::Open(const QString& AInventoryKey) {
    FInventoryKey = AInventoryKey;
    qryImports->Close();
    qryImports->ParamByName(QStringLiteral("InventoryKey")).SetAsString(AInventoryKey);
    qryImports->Open();
}

TReconciliationReport TImportHistory::BuildReport(TReconciliation* AReconciliation) {
    // Without an open, non-empty qryImports there is no current import to read; DatabaseError
    // reports that through the query.
    if (!qryImports->Active() || qryImports->IsEmpty()) {
        qryImports->DatabaseError(QStringLiteral("No import is selected"));
    }
    const QDateTime scanDate = qryImports->FieldByName(QStringLiteral("ScanDate"))->AsDateTime();
    // This is the coalesced UserID from the grouped query, so an import with no user passes '' and
    // ImportItemsSql's coalesce matches it.
    const QString user = qryImports->FieldByName(QStringLiteral("UserID"))->AsString();
    qryImportItems->Close();
    qryImportItems->ParamByName(QStringLiteral("InventoryKey")).SetAsString(FInventoryKey);
    qryImportItems->ParamByName(QStringLiteral("ScanDate")).SetAsDateTime(scanDate);
    qryImportItems->ParamByName(QStringLiteral("UserID")).SetAsString(user);
    qryImportItems->Open();
    // The missing items are found for the whole inventory as of now, whichever import is selected;
    // MissingTable below reads that result.
    AReconciliation->FindMissingStoredItems(FInventoryKey);

    TReconciliationReport report;
    report.Agency = AReconciliation->AgencyName();
    report.Inventory = AReconciliation->InventoryFacts(FInventoryKey);
    report.ScanDate = scanDate;
    // Named by login name, as the program names the user who makes a report.
    report.UserName = AReconciliation->UserNameByPerNo(user);
    report.MissingScope = AReconciliation->MissingScope();
    report.Summary = AReconciliation->Summarize(qryImportItems, QStringLiteral("ItemKey"),
                                                qryImportItems->RecordCount());
    TReportTable items;
    items.Title = QStringLiteral("Imported Items");
    items.DataSet = qryImportItems;
    // Fields is indexed by the report column's value, from 0 up to rcColumnCount - 1, and each
    // entry is looked up by that column's name.
    for (int c = 0; c < rcColumnCount; ++c) {
        items.Fields[size_t(c)] = qryImportItems->FindField(ItemColumn(TReportColumn(c)).Name);
    }
    // Two tables, in this order: the import's rows, then the missing items.
    report.Tables = {items, AReconciliation->MissingTable()};
    return report;
}
